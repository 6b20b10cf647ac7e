/*
 * Checks how an advertisement list is fetched, followed from source to source and turned into
 * entries, along with the small parsers this rests on: colours, profile values, dates and URL
 * encoding. The parser tests call their functions directly. The list tests run on AdFixture: they
 * script answers by URL in m_downloads, load the list, then compare the recorded requests, the
 * entries and the list file in m_dir. LoadAdList answers TRUE after failed and aborted fetches
 * too, so those tests look at m_nAdCount instead.
 */
#include "../platform/ScopedEnv.h"
#include "AdTestSupport.h"

#include "web/AdList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using adtest::AdFixture;
using adtest::Script;

namespace {

// One background value and the four fields it must set. The colour holds red in the lowest byte,
// so "0,128,255" gives 0x00FF8000. 0xFFFFFFFF means no colour, which is what the tile forms and
// the empty text leave; x and y are then a CORNER_ marker, a pixel position, or -1 for neither.
struct ColourCase {
    const char* value;
    uint32_t colour;
    int x, y, tile;
};

class BackgroundColourTest : public ::testing::TestWithParam<ColourCase> { };

// Each check streams the value, since a failing row is otherwise known only by its index.
TEST_P(BackgroundColourTest, ParsesColourOrTile)
{
    const ColourCase& c = GetParam();
    CAdEntry entry;
    ParseBackgroundColor(c.value, entry);
    EXPECT_EQ(entry.m_crBackground, c.colour) << c.value;
    EXPECT_EQ(entry.m_nX, c.x) << c.value;
    EXPECT_EQ(entry.m_nY, c.y) << c.value;
    EXPECT_EQ(entry.m_nTileSize, c.tile) << c.value;
}

// A tile size that is not accepted falls back to 1: "(10,20),3" gives 1 while "(10,20),2" gives 2.
// The comma before the size may be missing, as in "(LL)2". An opening bracket alone already
// selects the tile form, with missing coordinates read as 0, so "(7" is the pixel 7,0.
INSTANTIATE_TEST_SUITE_P(Forms, BackgroundColourTest,
    ::testing::Values(ColourCase {"255,0,0", 0x000000FF, -1, -1, 1},
        ColourCase {"0,128,255", 0x00FF8000, -1, -1, 1},
        // each part modulo 256: -1 is 255, so "none" can never come out of a colour
        ColourCase {"300,0,0", 0x0000002C, -1, -1, 1}, ColourCase {"-1,-1,-1", 0x00FFFFFF, -1, -1, 1},
        // numbers that are missing are 0, and the parse stops at the end of the text
        ColourCase {"12", 0x0000000C, -1, -1, 1}, ColourCase {"1,2", 0x00000201, -1, -1, 1},
        ColourCase {"(LR),4", 0xFFFFFFFF, CORNER_LR, CORNER_LR, 4},
        ColourCase {"(UR)", 0xFFFFFFFF, CORNER_UR, CORNER_UR, 1},
        ColourCase {"(UL),8", 0xFFFFFFFF, CORNER_UL, CORNER_UL, 8},
        ColourCase {"(LL)2", 0xFFFFFFFF, CORNER_LL, CORNER_LL, 2},
        // markers are found anywhere in the value, in the order UL, UR, LL, LR
        ColourCase {"(x(LR)(UR)", 0xFFFFFFFF, CORNER_UR, CORNER_UR, 1},
        ColourCase {"(10,20),3", 0xFFFFFFFF, 10, 20, 1}, ColourCase {"(10,20),2", 0xFFFFFFFF, 10, 20, 2},
        ColourCase {"(7", 0xFFFFFFFF, 7, 0, 1}, ColourCase {"(", 0xFFFFFFFF, 0, 0, 1},
        ColourCase {"", 0xFFFFFFFF, -1, -1, 1}));

// Case does not matter, but the text must match as a whole: "1" is true and "01" is not. A key
// that is present but empty is FALSE and does not fall back to the default.
TEST(ProfileReaderTest, BooleansFollowTheProfileWords)
{
    struct {
        const char* value;
        BOOL expected;
    } cases[] = {{"yes", TRUE}, {"y", TRUE}, {"True", TRUE}, {"T", TRUE}, {"1", TRUE}, {"01", FALSE},
        {"on", FALSE}, {"no", FALSE}, {"", FALSE}};
    for (const auto& c : cases) {
        // The default passed is TRUE, so a FALSE answer must come from the text and not from a key
        // that was missed.
        auto reader = CProfileReader::FromText(std::string("[S]\nk=") + c.value + "\n", "S");
        EXPECT_EQ(reader.GetBool("k", TRUE), c.expected) << '"' << c.value << '"';
    }
    auto reader = CProfileReader::FromText("[S]\n", "S");
    EXPECT_EQ(reader.GetBool("absent", FALSE), FALSE);
    EXPECT_EQ(reader.GetBool("absent", TRUE), TRUE);
}

TEST(ProfileReaderTest, IntegersAndLongValues)
{
    // Longer than the reader's buffer, so the value is cut to 1023 characters, which leaves one
    // byte for the terminator.
    std::string big(1500, 'v');
    auto reader = CProfileReader::FromText("[S]\nn=250ms\nz=abc\nlong=" + big + "\nsemi=a ; b\n", "S");
    // Reading stops at the first character that is not a digit, so the unit is ignored. The
    // default 7 is for an absent key alone; text without digits counts as 0.
    EXPECT_EQ(reader.GetInt("n", 7), 250);
    EXPECT_EQ(reader.GetInt("z", 7), 0); // present without digits
    EXPECT_EQ(reader.GetInt("absent", 7), 7);
    EXPECT_EQ(reader.GetString("long", "").size(), 1023u); // the 1024-byte buffer
    EXPECT_EQ(reader.GetString("semi", ""), "a ; b"); // no inline comments
    // Without a file every key reads as its default.
    CProfileReader none;
    EXPECT_EQ(none.GetString("k", "dflt"), "dflt");
    EXPECT_EQ(none.GetInt("k", 3), 3);
}

// The order is month, day, year. Two-digit years fall on both sides of 2000: 97 is 1997 and 03 is
// 2003.
TEST(AdDateTest, TwoDigitYearsAndLocalTime)
{
    // The parser works in local time, so the expected seconds hold only with a fixed zone. tzset
    // makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(ParseAdDateTime("12/31/97", "23:59"), 883612740); // 31 Dec 1997 23:59:00
    EXPECT_EQ(ParseAdDateTime("12/31/1997", "23:59"), 883612740);
    EXPECT_EQ(ParseAdDateTime("1/2/03", "0:00"), 1041465600); // 2 Jan 2003
    // An empty date is month 0, day 0 of 2000, which the calendar makes 30 Nov 1999.
    EXPECT_EQ(ParseAdDateTime("", "0:00"), 943920000);
    // Short or odd texts never read past their end.
    (void)ParseAdDateTime("12", "");
    (void)ParseAdDateTime("99999999999999999999/-99999999999/4294967296", "2147483647:2147483647");
    unsetenv("TZ");
    tzset();
}

TEST(ServerQueryTest, EncodesEveryByteButLettersAndDigits)
{
    // The Z also ends the hex escape: a hex digit in its place would be read as part of the
    // character. The byte 0xE9 is above 127 and must come out as two upper-case digits, without
    // sign extension.
    std::string text = "a b-._~\xE9Z9";
    UrlEncode(text);
    EXPECT_EQ(text, "a%20b%2D%2E%5F%7E%E9Z9");
    std::string empty;
    UrlEncode(empty);
    EXPECT_EQ(empty, "");
}

class AdListTest : public AdFixture {
protected:
    // m_dir ends in a slash, so the name can be appended as it is.
    std::string ListPath() const { return m_dir + "AdBanner.adl"; }
};

// Empty fields keep their names in the query, so the server sees the same four parameters in the
// same order whatever is known.
TEST_F(AdListTest, QueryCarriesMemberGameSkuAndMachine)
{
    CAdBannerList list;
    list.m_strUserName = "a b";
    list.m_strGameId = "QOR";
    EXPECT_EQ(list.GetServerQuery(), "user=a%20b&gp=QOR&sku=&machine=");

    // The registry starts empty, hence the empty machine field above. The value is set after the
    // list was made and still shows up, so it is looked up when the query is built.
    vnw::RegKey key(vnw::RegRoot::LocalMachine, {"SOFTWARE", "Varnholt OnLine"});
    m_registry->SetValue(key, "MachineID", vnw::RegValue::String("m-1\xE9"));
    EXPECT_EQ(list.GetServerQuery(), "user=a%20b&gp=QOR&sku=&machine=m%2D1%E9");
    m_registry->SetValue(key, "MachineID", vnw::RegValue::String(std::string(300, 'x')));
    // A 300-character value is cut to 259, and a value of another type than string reads as empty.
    EXPECT_EQ(GetMachineID().size(), 259u);
    m_registry->SetValue(key, "MachineID", vnw::RegValue::Dword(5));
    EXPECT_EQ(GetMachineID(), "");
}

// The host and port are set before the list is constructed, because its server address is checked
// straight afterwards and must already carry them.
TEST_F(AdListTest, ListIsFetchedFromTheServerWithTheQuery)
{
    vnw::GetSettings().httpHost = "ads.example";
    vnw::GetSettings().httpPort = 8080;
    CAdBannerList list;
    list.m_strGameId = "QOR";
    EXPECT_EQ(list.m_strCacheDir, m_dir);
    EXPECT_EQ(list.m_strAdServerURL, "http://ads.example:8080/cgi-bin/AdDriver.exe");
    m_downloads.Set(list.m_strAdServerURL, {Script::Kind::Deliver, "[AdList]\nFile00=a.jpg\n"});
    EXPECT_TRUE(list.LoadAdList());
    ASSERT_EQ(m_downloads.requests.size(), 1u);
    // The query travels apart from the address, so the fake finds its script by the bare URL. The
    // login is the anonymous one and has nothing to do with m_strUserName.
    const AdDownloadRequest& r = m_downloads.requests[0];
    EXPECT_EQ(r.directory, m_dir);
    EXPECT_EQ(r.fileName, "AdBanner.adl");
    EXPECT_EQ(r.query, "user=&gp=QOR&sku=&machine=");
    EXPECT_EQ(r.userName, "anonymous");
    EXPECT_EQ(r.password, vnw::GetSettings().ftpAnonymousPassword);
    EXPECT_EQ(list.m_strListPath, ListPath());
    EXPECT_EQ(list.m_nAdCount, 1);
}

TEST_F(AdListTest, EntriesAreFilledFromTheirKeys)
{
    // Long enough to show that popup text is not cut at 259 characters like the machine number,
    // yet within the reader's 1023.
    std::string longText(300, 'p');
    // Keys carry a two-digit entry number. The second entry writes its keys in lower case and must
    // be read just the same. File03 follows the empty File02 and must not be reached.
    const std::string text = "[AdList]\n"
                             "File00=one.jpg\nSrcPath00=http://h/img\nURL00=http://h/click\n"
                             "PopupText00="
        + longText
        + "\nAppendInfo00=yes\nDate00=12/31/97\nTime00=23:59\n"
          "BackgroundColor00=255,0,0\nVisibleTime00=4000\nSize00=1234\n"
          "file01=two.bmp\nsrcpath01=ftp://h/d/\nBackgroundColor01=(LR),4\n"
          "File02=\nFile03=never.jpg\n";
    std::vector<CAdEntry> entries = ReadAdEntries(CProfileReader::FromText(text, "AdList"));
    ASSERT_EQ(entries.size(), 2u); // the first empty File ends the list
    const CAdEntry& a = entries[0];
    EXPECT_EQ(a.m_strFile, "one.jpg");
    // A missing slash at the end of the source path is added; the second entry already has one and
    // must not get another.
    EXPECT_EQ(a.m_strSrcPath, "http://h/img/");
    EXPECT_EQ(a.m_strURL, "http://h/click");
    EXPECT_EQ(a.m_strPopupText, longText);
    EXPECT_EQ(a.m_bAppendInfo, TRUE);
    EXPECT_EQ(a.m_tDateTime, 883612740);
    EXPECT_EQ(a.m_crBackground, 0x000000FFu);
    EXPECT_EQ(a.m_nVisibleTime, 4000);
    EXPECT_EQ(a.m_nSize, 1234);
    const CAdEntry& b = entries[1];
    EXPECT_EQ(b.m_strSrcPath, "ftp://h/d/");
    EXPECT_EQ(b.m_strURL, "");
    EXPECT_EQ(b.m_bAppendInfo, FALSE);
    // The same value an empty date with time 0:00 gives in AdDateTest, so an undated entry has a
    // fixed old time and not 0.
    EXPECT_EQ(b.m_tDateTime, 943920000); // no date
    EXPECT_EQ(b.m_crBackground, 0xFFFFFFFFu);
    EXPECT_EQ(b.m_nX, CORNER_LR);
    EXPECT_EQ(b.m_nTileSize, 4);
    EXPECT_EQ(b.m_nVisibleTime, 0);
    EXPECT_EQ(b.m_bExamined, FALSE);
}

// Five files are offered with a limit of three: reading stops at the limit and keeps the first
// entries without reporting an error.
TEST_F(AdListTest, EntryCountIsCapped)
{
    vnw::GetSettings().adListMaxEntries = 3;
    std::string text = "[AdList]\n";
    for (int i = 0; i < 5; ++i)
        text += "File0" + std::to_string(i) + "=f\n";
    EXPECT_EQ(ReadAdEntries(CProfileReader::FromText(text, "AdList")).size(), 3u);
}

TEST_F(AdListTest, NoListOrNoFirstFileGivesNoEntries)
{
    CAdBannerList list;
    // The server is unknown to the fake: every download fails, and a stale list goes.
    WriteFile(ListPath(), "[AdList]\nFile00=stale.jpg\n");
    EXPECT_TRUE(list.LoadAdList());
    EXPECT_EQ(list.m_nAdCount, 0);
    // With no entries the array pointer is null, so callers must go by m_nAdCount before they
    // index it.
    EXPECT_EQ(list.m_pAds, nullptr);
    EXPECT_FALSE(std::filesystem::exists(ListPath()));
    EXPECT_EQ(m_downloads.requests.size(), 3u); // three attempts

    // An empty File00 ends the list at once, so File01 is not read although it names a file.
    m_downloads.Set(list.m_strAdServerURL, {Script::Kind::Deliver, "[AdList]\nFile00=\nFile01=x.jpg\n"});
    EXPECT_TRUE(list.LoadAdList());
    EXPECT_EQ(list.m_nAdCount, 0);
}

TEST_F(AdListTest, NewSourcesAreFollowed)
{
    CAdBannerList list;
    m_downloads.Set(
        list.m_strAdServerURL, {Script::Kind::Deliver, "[NewSourcePath]\nAdBanner=http://b/list\n"});
    // The key is in lower case here and must be found as well.
    m_downloads.Set("http://b/list", {Script::Kind::Deliver, "[NewSourcePath]\nadbanner=http://c/list\n"});
    m_downloads.Set("http://c/list", {Script::Kind::Deliver, "[AdList]\nFile00=c.jpg\n"});
    EXPECT_TRUE(list.LoadAdList());
    EXPECT_EQ(m_downloads.Urls(),
        (std::vector<std::string> {list.m_strAdServerURL, "http://b/list", "http://c/list"}));
    ASSERT_EQ(list.m_nAdCount, 1);
    EXPECT_EQ(list.m_pAds[0].m_strFile, "c.jpg");
    // The last source is kept for the next start.
    EXPECT_EQ(list.m_strListSourceURL, "http://c/list");
    // Clearing the log leaves the second load's requests alone in it. That load must go straight
    // to the third address without passing the first two.
    m_downloads.requests.clear();
    list.LoadAdList();
    EXPECT_EQ(m_downloads.Urls(), (std::vector<std::string> {"http://c/list"}));
}

// Each list names a next one, so only the visited-address check or the cap ends the walk. In the
// ring a leads to b, and b names a, which was already fetched: two fetches. The chain never
// repeats an address and stops at eight.
TEST_F(AdListTest, LoopsOfSourcesEnd)
{
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> lists; // url, names
        size_t fetches;
    } cases[] = {
        {"self", {{"http://a/l", "http://a/l"}}, 1},
        {"ring", {{"http://a/l", "http://b/l"}, {"http://b/l", "http://a/l"}}, 2},
        {"chain longer than the cap", {}, 8},
    };
    // Twenty linked lists, well above the cap of eight, so the chain cannot end by running out of
    // scripts.
    for (int i = 0; i < 20; ++i)
        cases[2].lists.push_back({"http://n/" + std::to_string(i), "http://n/" + std::to_string(i + 1)});
    for (auto& c : cases) {
        CAdBannerList list;
        // The walk starts from the kept source address, so setting it stands in for an earlier
        // session that ended there.
        list.m_strListSourceURL = c.lists.front().first;
        m_downloads.requests.clear();
        for (const auto& [url, next] : c.lists)
            m_downloads.Set(url,
                {Script::Kind::Deliver, "[NewSourcePath]\nAdBanner=" + next + "\n[AdList]\nFile00=x.jpg\n"});
        EXPECT_TRUE(list.FetchAdList()) << c.name;
        EXPECT_EQ(m_downloads.requests.size(), c.fetches) << c.name;
        // What was fetched last is the list.
        EXPECT_TRUE(std::filesystem::exists(ListPath())) << c.name;
    }
}

// A list that names a new source is given up for it: its own File00 must not be used when the new
// source fails. The failed address still becomes the kept source.
TEST_F(AdListTest, FailedNewSourceLeavesNoList)
{
    CAdBannerList list;
    m_downloads.Set(list.m_strAdServerURL,
        {Script::Kind::Deliver, "[NewSourcePath]\nAdBanner=http://gone/\n[AdList]\nFile00=a\n"});
    EXPECT_TRUE(list.LoadAdList());
    EXPECT_EQ(list.m_nAdCount, 0);
    EXPECT_EQ(list.m_strListSourceURL, "http://gone/");
}

// The fixture's clock stands still, so the time limit cannot end this stalled transfer; the abort
// has to, and it must also prevent the second and third attempts.
TEST_F(AdListTest, AbortEndsTheFetchAtOnce)
{
    CAdBannerList list;
    list.m_bAbort = TRUE;
    m_downloads.Set(list.m_strAdServerURL, {Script::Kind::Stall, ""});
    EXPECT_TRUE(list.LoadAdList());
    EXPECT_EQ(m_downloads.requests.size(), 1u);
    EXPECT_EQ(list.m_nAdCount, 0);
}

} // namespace

TEST_F(AdListTest, CacheInTheTemporaryFolderIsPrivateAndNeverSomeoneElses)
{
    // With no configured folder and neither XDG_CACHE_HOME nor HOME to go by, the cache falls back
    // to TMPDIR. The user number in the name keeps users of a shared temporary folder apart.
    vnw::GetSettings().adCacheDir.clear();
    const std::string tmp = m_dir + "tmp";
    std::filesystem::create_directories(tmp);
    vnwtest::ScopedEnv noXdg("XDG_CACHE_HOME", nullptr);
    vnwtest::ScopedEnv noHome("HOME", nullptr);
    vnwtest::ScopedEnv temp("TMPDIR", tmp.c_str());
    const std::string base = tmp + "/VarnholtNW-" + std::to_string(::getuid());

    // Made afresh: for the user alone.
    EXPECT_EQ(AdCacheDir(), base + "/vhlcache/");
    struct stat st { };
    // lstat looks at the entry itself; stat would follow a link and report its target.
    ASSERT_EQ(::lstat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link put in its place (to a folder someone else reads) is refused, and so is the list.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(m_dir + "elsewhere");
    std::filesystem::create_directory_symlink(m_dir + "elsewhere", base);
    EXPECT_EQ(AdCacheDir(), "");
    CAdBannerList list;
    EXPECT_TRUE(list.LoadAdList());
    EXPECT_EQ(list.m_nAdCount, 0);
    EXPECT_FALSE(list.DownloadFile("http://ads.test/a.jpg", "a.jpg"));
    // Nothing may have been written through the link, neither by the list nor by the single file.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir + "elsewhere"));

    // A folder of another user's.
    std::filesystem::remove(base);
    // Only root can give a folder away, so other users skip this part. The mode is 0700 as in the
    // accepted case, which leaves the owner as the sole reason for the refusal.
    if (::getuid() == 0) {
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
        EXPECT_EQ(AdCacheDir(), "");
    }
}
