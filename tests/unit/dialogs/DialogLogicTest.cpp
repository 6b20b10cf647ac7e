/*
 * Checks the decisions behind several dialogs without opening them: the request countdown, the
 * list of remembered members, the profile button codes and defaults, and the checks and texts for
 * email and log-in. Profile defaults are read from INI text parsed in memory, so no file on disk
 * is needed. The remembered-member tests pass in a fixed current time, which keeps ages
 * independent of the clock. The message tests compare whole strings and also fix which problem is
 * reported first when an input has several.
 */
#include "lobby/dialogs/DialogLogic.h"

#include "platform/ProfileFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dlg;

namespace {

// Tick returns false until the tick that uses up the last second. One call precedes the loop,
// which adds ticks 2 to 29, so the text stands at 1 second before the 30th tick reports the
// timeout.
TEST(GameRequestCountdown, CountsThirtySecondsDownThenTimesOut)
{
    GameRequestCountdown c;
    EXPECT_EQ(c.Text(), "You have 30 seconds to respond to this request.");
    EXPECT_FALSE(c.Tick());
    EXPECT_EQ(c.Text(), "You have 29 seconds to respond to this request.");
    for (int i = 2; i <= 29; ++i)
        ASSERT_FALSE(c.Tick()) << i;
    EXPECT_EQ(c.Text(), "You have 1 seconds to respond to this request.");
    EXPECT_TRUE(c.Tick()); // the 30th tick
}

constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 1'000'000'000;

TEST(RememberedMembers, TenNewestAreShownNewestFirst)
{
    std::vector<CRememberedMember> members;
    // 7 and 12 share no factor, so i * 7 % 12 yields the ages 0 to 11 days once apiece but out of
    // order: m1 is 7 days old, m2 is 2. The ten newest leave out m10 and m5, at 10 and 11 days,
    // yet being left out does not make a member forgotten.
    for (int i = 0; i < 12; ++i)
        members.push_back({"m" + std::to_string(i), static_cast<int32_t>(kNow - (i * 7 % 12) * kDay)});
    const RememberedList list = SelectRememberedMembers(members, kNow);
    ASSERT_EQ(list.shown.size(), 10u);
    EXPECT_TRUE(list.forget.empty());
    // Starts one second past kNow so that m0, stamped exactly kNow, passes the strict comparison.
    int64_t last = kNow + 1;
    for (const std::string& name : list.shown) {
        const auto it = std::find_if(
            members.begin(), members.end(), [&](const CRememberedMember& m) { return m.m_strName == name; });
        EXPECT_LT(it->m_nTimeStamp, last) << name;
        last = it->m_nTimeStamp;
    }
    EXPECT_EQ(list.shown.front(), "m0");
}

// Age counts in whole days and 180 is still kept: 180 days plus 86399 seconds rounds down to 180,
// while 181 is forgotten. A zero stamp counts as very old, and a future stamp sorts as the newest.
TEST(RememberedMembers, AgeDecidesWhoIsForgotten)
{
    const std::vector<CRememberedMember> members = {
        {"old181", static_cast<int32_t>(kNow - 181 * kDay)},
        {"kept180", static_cast<int32_t>(kNow - 180 * kDay - kDay + 1)}, // 180 days and 23:59:59
        {"noStamp", 0}, {"future", static_cast<int32_t>(kNow + 30 * kDay)},
        {"an-overlong-member-name-xyz", 0}, // cut to 25 it could name someone else: left alone
    };
    const RememberedList list = SelectRememberedMembers(members, kNow);
    EXPECT_EQ(list.shown, (std::vector<std::string> {"future", "kept180"}));
    EXPECT_EQ(list.forget, (std::vector<std::string> {"noStamp", "old181"}));
}

TEST(Texts, TrimRightKeepsLeadingBlanks)
{
    EXPECT_EQ(TrimRight("  "), "");
    EXPECT_EQ(TrimRight(" bob \t\r\n"), " bob");
    EXPECT_EQ(Trim("  Ann  Lee "), "Ann  Lee");
    EXPECT_EQ(TooLongMessage(25), "Please enter no more than 25 characters.");
}

// The position in codes is the button index. none is the code expected for index -1, and
// unknownIndex the button expected for a code that is not in the table. In every row that button
// is the one whose code is none, which need not be the last: Speed falls back to code 4 at index
// 3, though 9 follows it.
struct GroupCase {
    Group group;
    std::vector<int> codes; // per button
    int none;
    int unknownIndex;
};

TEST(ProfileCodes, OneTableServesBothDirections)
{
    const GroupCase cases[] = {
        {Group::Age, {1, 2, 3, 4, 5, 6, 7, 99}, 99, 7},
        {Group::Sex, {1, 2, 9}, 9, 2},
        {Group::Speed, {1, 2, 3, 4, 5, 9}, 4, 3},
        {Group::Cpu, {1, 2, 3, 4, 9}, 3, 2},
        {Group::Ram, {1, 2, 3}, 2, 1},
        {Group::Monitor, {1, 2, 3, 4}, 3, 2},
        {Group::Microphone, {1, 0}, 0, 1},
        {Group::CdRom, {1, 0}, 1, 0},
        {Group::Hours, {1, 2, 3, 4}, 1, 0},
        {Group::Months, {1, 2, 3, 4, 5, 6, 7}, 1, 0},
    };
    for (const GroupCase& c : cases) {
        const int g = static_cast<int>(c.group);
        ASSERT_EQ(ButtonCount(c.group), static_cast<int>(c.codes.size())) << g;
        for (int i = 0; i < ButtonCount(c.group); ++i) {
            EXPECT_EQ(CodeFromIndex(c.group, i), c.codes[i]) << g << " " << i;
            EXPECT_EQ(IndexFromCode(c.group, c.codes[i]), i) << g << " " << i;
        }
        EXPECT_EQ(CodeFromIndex(c.group, -1), c.none) << g;
        EXPECT_EQ(IndexFromCode(c.group, 12345), c.unknownIndex) << g;
    }
}

// Button order is not bit order. Buttons 0 and 4 carry bits 4 and 1, which combine to 5, and
// button 6 carries 8, which is not part of 5.
TEST(ProfileCodes, ProviderBits)
{
    // AOL, Compuserve, Genie, MSN, Other, Prodigy, WOW
    const int bits[] = {4, 16, 64, 2, 1, 32, 8};
    bool checked[kProviderCount] = {};
    for (int i = 0; i < kProviderCount; ++i)
        EXPECT_EQ(ProviderBit(i), bits[i]);
    checked[0] = checked[4] = true;
    EXPECT_EQ(ProvidersFromChecks(checked), 5);
    EXPECT_TRUE(ProviderChecked(5, 0));
    EXPECT_TRUE(ProviderChecked(5, 4));
    EXPECT_FALSE(ProviderChecked(5, 6));
}

// Without Address the email stays empty even though both its parts are present, while the real
// name is still read. With it, EmailName and Provider are joined by an @ and the remark after the
// host name is dropped. The section name matches in either case, and a missing LastName leaves no
// trailing blank.
TEST(ProfileDefaults, AddressAndEmailComeOnlyWithAnAddress)
{
    auto read = [](const char* text) { return ReadProfileDefaults(vnw::ProfileFile::Parse(text)); };
    ProfileDefaults d = read("[UserInfo]\nEmailName=ann\nProvider=example.net\nFirstName= Ann\n");
    EXPECT_FALSE(d.haveAddress);
    EXPECT_EQ(d.email, "");
    EXPECT_EQ(d.realName, "Ann");

    d = read("[userinfo]\nAddress=1 Main St\nAddress2=Flat 2\nCity=Leeds\nCountry=UK\nZipCode=LS1\n"
             "EmailName=ann\nProvider=mail.example.net (dial-up)\nFirstName=Ann\nLastName=Lee\n");
    EXPECT_TRUE(d.haveAddress);
    EXPECT_EQ(d.address1, "1 Main St");
    EXPECT_EQ(d.address2, "Flat 2");
    EXPECT_EQ(d.city, "Leeds");
    EXPECT_EQ(d.country, "UK");
    EXPECT_EQ(d.postalCode, "LS1");
    EXPECT_EQ(d.email, "ann@mail.example.net");
    EXPECT_EQ(d.realName, "Ann Lee");

    EXPECT_EQ(read("").realName, "");
}

TEST(ProfileDefaults, CdRomAndRamFromTheFile)
{
    // Index 0 does not need the full word TRUE, as E, U and Rxx give it too, but case matters:
    // lower-case true gives 1.
    const std::pair<const char*, int> cdRom[]
        = {{"TRUE", 0}, {"E", 0}, {"Rxx", 0}, {"U", 0}, {"true", 1}, {"FALSE", 1}, {"", 1}};
    for (auto [value, index] : cdRom) {
        EXPECT_EQ(CdRomIndexFor(value), index) << value;
        const std::string ini = std::string("[Last Test]\nCDRomDetected=") + value + "\n";
        EXPECT_EQ(ReadProfileDefaults(vnw::ProfileFile::Parse(ini)).cdRomIndex, index) << value;
    }
    EXPECT_EQ(ReadProfileDefaults(vnw::ProfileFile::Parse("")).cdRomIndex, 1); // "FALSE"

    // The upper limits are inclusive: 8000 KB still gives index 0 and 12000 still gives 1, and one
    // more KB moves to the next button.
    const std::pair<int, int> ram[] = {{0, 0}, {8000, 0}, {8001, 1}, {12000, 1}, {12001, 2}, {64000, 2}};
    for (auto [kb, index] : ram) {
        EXPECT_EQ(RamIndexForKb(kb), index) << kb;
        const std::string ini = "[Config]\nMemKB=" + std::to_string(kb) + "\n";
        EXPECT_EQ(ReadProfileDefaults(vnw::ProfileFile::Parse(ini)).ramIndex, index) << kb;
    }
    EXPECT_EQ(CpuIndexForProcessor(386), 0);
    EXPECT_EQ(CpuIndexForProcessor(486), 1);
    EXPECT_EQ(CpuIndexForProcessor(0), 2);
}

TEST(EmailCheck, MessagesInTheirOrder)
{
    const std::string tail
        = "\n\nIf you are sure you have entered a valid Email address, please send email to help@x.";
    const std::pair<const char*, std::string> cases[] = {
        {"a b@@c",
            "QOR.NET only allows letters, numbers, periods, tildes, hyphens, underscores, and @ symbols in "
            "Member Email addresses!"},
        {"ann+x@example.net",
            "QOR.NET only allows letters, numbers, periods, tildes, hyphens, underscores, and @ "
            "symbols in Member Email addresses!"},
        {"ann.example.net", "Your Email address must contain an @ symbol!"},
        {"@ann@example.net", "Your Email address may contain only one @ symbol!"},
        {"@example.net", "Your Email address contains no user name to the left of the @ symbol!"},
        {"ann@", "Your Email address contains no host name to the right of the @ symbol!"},
    };
    for (const auto& [email, message] : cases) {
        const auto problem = CheckEmail(email, "help@x");
        ASSERT_TRUE(problem) << email;
        EXPECT_EQ(*problem, message + tail) << email;
    }
    EXPECT_FALSE(CheckEmail("Ann_Lee-1~x@mail.example.net", "help@x"));
}

TEST(EmailCheck, QuestionForANewMemberAndForAChange)
{
    const std::string asNew = EmailConfirmQuestion(true, "ann@x.net");
    const std::string asChange = EmailConfirmQuestion(false, "ann@x.net");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this phrase.
    EXPECT_EQ(asNew.rfind("Your initial password will be assigned automatically", 0), 0u);
    EXPECT_EQ(asChange.rfind("You have entered a new Email address.", 0), 0u);
    for (const std::string& q : {asNew, asChange}) {
        EXPECT_NE(q.find("was entered as ann@x.net.  Do you wish to continue?"), std::string::npos);
        EXPECT_EQ(q.find("%s"), std::string::npos);
    }
}

// Fields are checked in the order name, real name, password, verification, and one holding only
// blanks or tabs counts as empty. The two entries are compared only once all four are filled in,
// with case and trailing blanks significant, and a mismatch reports field 0 instead of a field's
// own number.
TEST(LogInPageCheck, FirstEmptyFieldThenVerification)
{
    struct Case {
        const char *name, *real, *password, *verify;
        std::string message;
        int field;
    };
    const Case cases[] = {
        {" ", "", "", "", "Please Enter: Member Name", 1111},
        {"ann", "\t", "", "", "Please Enter: Real Name", 1088},
        {"ann", "Ann", "  ", "x", "Please Enter: Password", 1079},
        {"ann", "Ann", "pw", "", "Please Enter: Verify Password", 1090},
        {"ann", "Ann", "pw", "PW", "Password verification doesn't match Password.", 0},
        {"ann", "Ann", "pw ", "pw", "Password verification doesn't match Password.", 0},
    };
    for (const Case& c : cases) {
        const auto problem = CheckLogInPage(c.name, c.real, c.password, c.verify);
        ASSERT_TRUE(problem) << c.message;
        EXPECT_EQ(problem->message, c.message);
        EXPECT_EQ(problem->field, c.field) << c.message;
    }
    EXPECT_FALSE(CheckLogInPage("ann ", "Ann", kAssignedViaEmail, kAssignedViaEmail));
}

TEST(PolicyTexts, PolicyAndNoticeAreWhole)
{
    const std::string policy = PolicyText();
    EXPECT_NE(policy.find("Profanity"), std::string::npos);
    EXPECT_NE(policy.find("policies may change"), std::string::npos);
    const std::string notice = EmailVerificationText("https://help.example/email/");
    EXPECT_EQ(
        notice.rfind("As a security precaution, we must verify the identity of all new Members", 0), 0u);
    EXPECT_NE(
        notice.find("please visit our web page at:\r\n\r\nhttps://help.example/email/"), std::string::npos);
}

} // namespace
