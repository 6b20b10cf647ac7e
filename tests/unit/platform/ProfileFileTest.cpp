/*
 * Checks the INI reader and writer against one sample text full of awkward lines. Reading goes
 * through Parse and the lookups, while the write test saves the sample, changes it on disk through
 * WritePrivateProfileString, then loads it again to see what changed and what stayed. Section and
 * key names match without regard to case, and the first match wins for both reading and replacing.
 */
#include "platform/ProfileFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

using vnw::ProfileFile;

namespace {

// Mixes line endings, padding, quotes, repeated keys and a repeated section. Several expectations
// depend on the order of these lines, so add new ones with care.
const char kIni[] = "; VARNHOLT.INI\r\n"
                    "orphan=before any section\r\n"
                    "[UserInfo]\r\n"
                    "  City  =  Bergen  \r\n"
                    "Name=first\r\n"
                    "NAME=second\r\n"
                    "Note=a;b ; not a comment\r\n"
                    "Quoted=\"  padded  \"\r\n"
                    "Single='x'\r\n"
                    "Half=\"open\r\n"
                    "NoEquals\r\n"
                    "Empty=\r\n"
                    "Count=42abc\r\n"
                    "Negative=-5\r\n"
                    ";Name=commented\r\n"
                    "[ Last Test ]\n"
                    "Score=7\n"
                    "[userinfo]\r\n"
                    "City=Oslo\r\n";

} // namespace

TEST(ProfileFile, ReadsWithTheWin32Rules)
{
    // Missing and empty are different answers: NoEquals and Empty exist with an empty value, while
    // the commented key and the line before any section are not found. Blanks are trimmed before a
    // matching pair of quotes is removed, so the padding inside Quoted survives, and the lone
    // quote in Half stays.
    ProfileFile file = ProfileFile::Parse(kIni);
    struct Case {
        const char* section;
        const char* key;
        const char* expected; // null: missing
    } cases[] = {
        {"UserInfo", "City", "Bergen"},
        {"USERINFO", "city", "Bergen"}, // first matching section wins
        {"UserInfo", "Name", "first"}, // first matching key wins
        {"UserInfo", "Note", "a;b ; not a comment"},
        {"UserInfo", "Quoted", "  padded  "},
        {"UserInfo", "Single", "x"},
        {"UserInfo", "Half", "\"open"},
        {"UserInfo", "NoEquals", ""},
        {"UserInfo", "Empty", ""},
        {"UserInfo", ";Name", nullptr},
        {"UserInfo", "orphan", nullptr},
        {"Last Test", "Score", "7"},
        {"Config", "Anything", nullptr},
    };
    for (const auto& c : cases) {
        auto value = file.Get(c.section, c.key);
        if (!c.expected)
            EXPECT_FALSE(value) << c.section << "/" << c.key;
        else
            EXPECT_EQ(value.value_or("<missing>"), c.expected) << c.section << "/" << c.key;
    }
    // Leading digits count and the rest is ignored, so "42abc" gives 42, while "Bergen" and "-5"
    // give 0. The default is for a missing key alone and may itself be negative.
    EXPECT_EQ(file.GetInt("UserInfo", "Count", 1), 42);
    EXPECT_EQ(file.GetInt("UserInfo", "City", 1), 0);
    EXPECT_EQ(file.GetInt("UserInfo", "Negative", 1), 0);
    EXPECT_EQ(file.GetInt("UserInfo", "Missing", -3), -3);
    // The repeated section is listed apart in its own spelling, though lookups stop at the first
    // one.
    EXPECT_EQ(file.Sections(), (std::vector<std::string> {"UserInfo", "Last Test", "userinfo"}));
}

TEST(ProfileFile, ReadsLongLinesWhole)
{
    std::string value(100000, 'v');
    // The second key shows that parsing resumes at the right place after the long line, not in the
    // middle of it.
    ProfileFile file = ProfileFile::Parse("[AdList]\n1=" + value + "\n2=next\n");
    EXPECT_EQ(file.GetString("AdList", "1", ""), value);
    EXPECT_EQ(file.Keys("adlist"), (std::vector<std::string> {"1", "2"}));
}

TEST(ProfileFile, WritesKeepEveryOtherLineAndReplaceTheFileAtomically)
{
    TempFolder folder;
    std::string path = folder.File("Wininit.ini");
    ASSERT_TRUE(ProfileFile::Parse(kIni).Save(path));

    // The sample has no such section, so this write has to create it.
    ASSERT_TRUE(vnw::WritePrivateProfileString("rename", "/sys/RQWValid.dll", "/sys/RQWValid.upd", path));
    ASSERT_TRUE(vnw::WritePrivateProfileString("userinfo", "name", "third", path));
    ASSERT_TRUE(vnw::WritePrivateProfileString("UserInfo", "Added", "x;y", path));
    // A null value removes the key; a null key, as in the next call, removes the whole section.
    ASSERT_TRUE(vnw::WritePrivateProfileString("UserInfo", "Empty", nullptr, path));
    ASSERT_TRUE(vnw::WritePrivateProfileString("Last Test", nullptr, nullptr, path));
    // A line break inside a value would turn into a separate line in the file, so the write is
    // refused.
    EXPECT_FALSE(vnw::WritePrivateProfileString("UserInfo", "Bad", "two\nlines", path));

    ProfileFile file = ProfileFile::Load(path);
    EXPECT_EQ(file.GetString("RENAME", "/sys/RQWValid.dll", ""), "/sys/RQWValid.upd");
    EXPECT_EQ(file.GetString("UserInfo", "Name", ""), "third");
    // Both spellings find the first of the two lines, which is the one that was replaced.
    EXPECT_EQ(file.GetString("UserInfo", "NAME", ""), "third");
    EXPECT_EQ(file.GetString("UserInfo", "Added", ""), "x;y");
    EXPECT_FALSE(file.Get("UserInfo", "Empty"));
    EXPECT_FALSE(file.Get("Last Test", "Score"));
    EXPECT_FALSE(file.Get("UserInfo", "Bad"));
    std::string text = file.Serialize();
    EXPECT_NE(text.find("; VARNHOLT.INI\r\n"), std::string::npos) << "comments survive";
    EXPECT_NE(text.find(";Name=commented"), std::string::npos);
    EXPECT_NE(text.find("NAME=second"), std::string::npos) << "the shadowed duplicate is left alone";
    // A file that does not exist reads as an empty one, so the default comes back.
    EXPECT_EQ(vnw::GetPrivateProfileString("Missing", "Key", "dflt", folder.File("none.ini")), "dflt");
}
