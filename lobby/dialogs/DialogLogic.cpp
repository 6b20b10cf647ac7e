/*
 * Computes what the log-on dialogs show and accept with no window involved: plain strings, codes
 * and button indexes go in, and texts, indexes or the first problem found come back. Radio groups
 * go through one table in both directions and the service boxes through one bit map, so loading
 * and saving a page use the same mapping. Some texts come from the resource strings, with a
 * fallback where one is not found. The only changeable state is a pair of atomics that stand in
 * for the clock and the processor type.
 */
#include "lobby/dialogs/DialogLogic.h"

#include "lobby/look/Resources.h"
#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cstdio>

namespace dlg {

std::string CountdownText(int secondsLeft)
{
    // The fixed words take 45 characters and an int at most 11, so the line fits with room to
    // spare.
    char text[80];
    std::snprintf(text, sizeof text, "You have %d seconds to respond to this request.", secondsLeft);
    return text;
}

bool CompareRememberedMembers(const CRememberedMember& a, const CRememberedMember& b)
{
    // Strictly greater, as the sort requires: two equal stamps must compare false both ways.
    return a.m_nTimeStamp > b.m_nTimeStamp;
}

RememberedList SelectRememberedMembers(const std::vector<CRememberedMember>& enumerated, int64_t now)
{
    RememberedList out;
    std::vector<CRememberedMember> kept;
    // From the last sub-key down to the first, as the keys are walked.
    for (auto it = enumerated.rbegin(); it != enumerated.rend(); ++it) {
        if (it->m_strName.empty() || it->m_strName.size() > kMemberNameMax)
            continue;
        // At 180 days and 23 hours the quotient is still 180 and the member stays; from 181 full
        // days on it is forgotten. A stamp in the future gives a zero or negative age and is kept.
        const int64_t ageDays = (now - it->m_nTimeStamp) / 86400; // truncates toward zero
        if (ageDays > kMaxRememberedAgeDays)
            out.forget.push_back(it->m_strName);
        else
            kept.push_back(*it);
    }
    // Stable, so members with equal stamps keep the order of the backward walk: the one enumerated
    // later comes first.
    std::stable_sort(kept.begin(), kept.end(), CompareRememberedMembers);
    // Members past the tenth are left out of the list but not put into `forget`, so they can show
    // again once newer ones go.
    for (std::size_t i = 0; i < kept.size() && i < kRememberedShown; ++i)
        out.shown.push_back(kept[i].m_strName);
    return out;
}

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

}

std::string TrimRight(std::string_view text)
{
    const std::size_t end = text.find_last_not_of(kBlanks);
    // `end` is the position of the last character kept, so the length is one more: "ab  " gives 1
    // and keeps 2. Text of blanks only has no such position and becomes empty.
    return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

std::string Trim(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(kBlanks);
    return begin == std::string_view::npos ? std::string() : TrimRight(text.substr(begin));
}

std::string TooLongMessage(std::size_t limit)
{
    return "Please enter no more than " + std::to_string(limit) + " characters.";
}

const char* const kAssignedViaEmail = "Assigned via Email";

namespace {

// `noneCode` is a code, while `unknownIndex` is a position in `codes`. In the connection speed row
// the 4 and the 3 mean the same button.
struct GroupTable {
    std::vector<int> codes; // per button
    int noneCode;
    int unknownIndex;
};

const GroupTable& TableOf(Group group)
{
    // The rows stand in the order of `Group`, whose value is the subscript below; a group added or
    // moved there needs the same change here.
    static const GroupTable tables[] = {
        {{1, 2, 3, 4, 5, 6, 7, 99}, 99, 7}, // age
        {{1, 2, 9}, 9, 2}, // sex
        {{1, 2, 3, 4, 5, 9}, 4, 3}, // connection speed
        {{1, 2, 3, 4, 9}, 3, 2}, // CPU
        {{1, 2, 3}, 2, 1}, // RAM
        {{1, 2, 3, 4}, 3, 2}, // monitor
        {{1, 0}, 0, 1}, // microphone
        {{1, 0}, 1, 0}, // CD-ROM
        {{1, 2, 3, 4}, 1, 0}, // hours a month
        {{1, 2, 3, 4, 5, 6, 7}, 1, 0}, // months on the Internet
    };
    return tables[static_cast<int>(group)];
}

} // namespace

int CodeFromIndex(Group group, int index)
{
    const GroupTable& t = TableOf(group);
    // Takes in the -1 that stands for no checked button.
    if (index < 0 || index >= static_cast<int>(t.codes.size()))
        return t.noneCode;
    return t.codes[index];
}

int IndexFromCode(Group group, int code)
{
    const GroupTable& t = TableOf(group);
    const auto it = std::find(t.codes.begin(), t.codes.end(), code);
    // For the connection speed, code 9 is found at index 5, but code 7 is not in the row and
    // selects button 3. Reading that button back gives 4, so an unknown code does not survive the
    // round trip.
    return it == t.codes.end() ? t.unknownIndex : static_cast<int>(it - t.codes.begin());
}

int ButtonCount(Group group)
{
    return static_cast<int>(TableOf(group).codes.size());
}

int ProviderBit(int box)
{
    // AOL, Compuserve, Genie, MSN, Other, Prodigy, WOW
    static const int bits[kProviderCount] = {4, 16, 64, 2, 1, 32, 8};
    // Outside the range the answer is 0, which adds nothing to a set and tests as unchecked.
    return box >= 0 && box < kProviderCount ? bits[box] : 0;
}

int ProvidersFromChecks(const bool (&checked)[kProviderCount])
{
    // Each box has a bit of its own, so boxes 0 and 3 give 4 | 2 = 6.
    int providers = 0;
    for (int i = 0; i < kProviderCount; ++i)
        if (checked[i])
            providers |= ProviderBit(i);
    return providers;
}

bool ProviderChecked(int providers, int box)
{
    return (providers & ProviderBit(box)) != 0;
}

namespace {

std::string Capped(const vnw::ProfileFile& ini, std::string_view section, std::string_view key,
    std::string_view defaultValue, std::size_t cap)
{
    std::string value = ini.GetString(section, key, defaultValue);
    if (value.size() > cap)
        value.resize(cap);
    return value;
}

} // namespace

ProfileDefaults ReadProfileDefaults(const vnw::ProfileFile& ini)
{
    ProfileDefaults d;
    const std::string first = Capped(ini, "UserInfo", "FirstName", "", 255);
    // The last name counts only beside a first name. Trimming removes the joining blank when the
    // last name is empty.
    if (!first.empty())
        d.realName = Trim(first + " " + Capped(ini, "UserInfo", "LastName", "", 255));
    d.address1 = Capped(ini, "UserInfo", "Address", "", 255);
    d.haveAddress = !d.address1.empty();
    if (d.haveAddress) {
        d.address2 = Capped(ini, "UserInfo", "Address2", "", 255);
        d.city = Capped(ini, "UserInfo", "City", "", 255);
        d.country = Capped(ini, "UserInfo", "Country", "", 255);
        d.postalCode = Capped(ini, "UserInfo", "ZipCode", "", 255);
        d.email = Capped(ini, "UserInfo", "EmailName", "", 255) + "@"
            + Capped(ini, "UserInfo", "Provider", "", 255);
        const std::size_t blank = d.email.find(' ');
        if (blank != std::string::npos)
            d.email.resize(blank);
    }
    // The cap cuts the default to "FALS", which changes nothing because only the first character
    // is looked at.
    d.cdRomIndex = CdRomIndexFor(Capped(ini, "Last Test", "CDRomDetected", "FALSE", 4));
    d.ramIndex = RamIndexForKb(ini.GetInt("Config", "MemKB", 0));
    return d;
}

std::string ProfileDefaultsPath()
{
    std::string folder = vnw::GetSettings().profileDefaultsDir;
    if (folder.empty())
        folder = vnw::ConfigFolder();
    return folder + "/VARNHOLT.INI";
}

int CpuIndexForProcessor(int processorType)
{
    switch (processorType) {
    case 386:
        return 0;
    case 486:
        return 1;
    default:
        return 2;
    }
}

int RamIndexForKb(int kb)
{
    // Both limits belong to the lower button: 8000 gives 0, 8001 and 12000 give 1, 12001 gives 2.
    // A "MemKB" that is absent reads as 0 and selects button 0.
    if (kb <= 8000)
        return 0;
    return kb <= 12000 ? 1 : 2;
}

int CdRomIndexFor(std::string_view detected)
{
    if (detected.empty())
        return 1;
    const char c = detected[0];
    return c == 'T' || c == 'R' || c == 'U' || c == 'E' ? 0 : 1;
}

std::optional<std::string> CheckEmail(const std::string& email, const std::string& supportEmail)
{
    const std::string tail
        = "\n\nIf you are sure you have entered a valid Email address, please send email to " + supportEmail
        + ".";
    const std::string* allowed = vnw::OwnResources().FindString(311);
    // String 311 is the set of characters allowed. When it is not found, every address is refused
    // with this message. An empty address passes here and fails the next check.
    if (!allowed || email.find_first_not_of(*allowed) != std::string::npos)
        return "QOR.NET only allows letters, numbers, periods, tildes, hyphens, underscores, and @ symbols "
               "in Member Email addresses!"
            + tail;
    const std::size_t first = email.find('@');
    if (first == std::string::npos)
        return "Your Email address must contain an @ symbol!" + tail;
    if (first != email.rfind('@'))
        return "Your Email address may contain only one @ symbol!" + tail;
    // "@" alone is reported here, since the user name is checked before the host name.
    if (first == 0)
        return "Your Email address contains no user name to the left of the @ symbol!" + tail;
    if (first == email.size() - 1)
        return "Your Email address contains no host name to the right of the @ symbol!" + tail;
    return std::nullopt;
}

std::string EmailConfirmQuestion(bool newMember, const std::string& email)
{
    const std::string* format = vnw::OwnResources().FindString(newMember ? 306 : 308);
    // Without the resource string the question is just the address.
    std::string text = format ? *format : std::string("%s");
    const std::size_t at = text.find("%s");
    // A plain replacement of the first "%s", not a printf call, so other percent signs in the
    // string or the address stay as they are.
    if (at != std::string::npos)
        text.replace(at, 2, email);
    return text;
}

std::optional<LogInPageProblem> CheckLogInPage(const std::string& memberName, const std::string& realName,
    const std::string& password, const std::string& verifyPassword)
{
    // The order decides which problem is reported when several fields are empty.
    const std::pair<const std::string*, LogInPageProblem> checks[] = {
        {&memberName, {"Please Enter: Member Name", 1111}},
        {&realName, {"Please Enter: Real Name", 1088}},
        {&password, {"Please Enter: Password", 1079}},
        {&verifyPassword, {"Please Enter: Verify Password", 1090}},
    };
    // Trimmed only for this test, so a field of blanks counts as empty.
    for (const auto& [value, problem] : checks)
        if (TrimRight(*value).empty())
            return problem;
    // Compared untrimmed: a trailing blank in just one of the two is a mismatch.
    if (password != verifyPassword)
        return LogInPageProblem {"Password verification doesn't match Password.", 0};
    return std::nullopt;
}

std::string PolicyText()
{
    const vnw::ResourceModule& own = vnw::OwnResources();
    const std::string* a = own.FindString(303);
    const std::string* b = own.FindString(304);
    return (a ? *a : std::string()) + (b ? *b : std::string());
}

std::string EmailVerificationText(const std::string& emailHelpPage)
{
    const std::string* text = vnw::OwnResources().FindString(305);
    return (text ? *text : std::string()) + emailHelpPage;
}

} // namespace dlg

#include <atomic>
#include <ctime>

namespace dlg {

namespace {

// Negative means no override, so 0 is a usable fixed time. Atomic because the readers may run on
// any thread.
std::atomic<int64_t> g_testNow {-1};
std::atomic<int> g_testProcessor {-1};

} // namespace

int64_t NowSeconds()
{
    const int64_t fixed = g_testNow.load();
    return fixed >= 0 ? fixed : static_cast<int64_t>(std::time(nullptr));
}

void SetNowForTest(int64_t seconds)
{
    g_testNow = seconds;
}

int SystemProcessorType()
{
    const int fixed = g_testProcessor.load();
    // The 0 leads `CpuIndexForProcessor` to its last button, index 2.
    return fixed >= 0 ? fixed : 0;
}

void SetProcessorTypeForTest(int type)
{
    g_testProcessor = type;
}

} // namespace dlg
