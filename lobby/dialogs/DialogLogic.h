// The rules of the log-on dialogs that need no display: the game request countdown, the list of
// remembered members, the field checks, the profile's code tables and the profile defaults
// file "VARNHOLT.INI". The dialogs on wx (lobby/dialogs/Cdlg*.h) apply them.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vnw {
class ProfileFile;
}

namespace dlg {

// --- game request ---

constexpr int kGameRequestSeconds = 30;
constexpr int GAMEREQUEST_TIMER_ID = 1034;

// The countdown line for `secondsLeft`.
std::string CountdownText(int secondsLeft);

// m_nSeconds and m_nTicks of the game request.
struct GameRequestCountdown {
    int seconds = kGameRequestSeconds;
    int ticks = 0;
    // The line shown now.
    std::string Text() const { return CountdownText(seconds - ticks); }
    // One timer tick; true when the time is up.
    bool Tick() { return ++ticks >= seconds; }
};

// --- log-in dialog ---

constexpr std::size_t kMemberNameMax = 25;
constexpr std::size_t kPasswordMax = 20;
constexpr int kMaxRememberedAgeDays = 180;
constexpr std::size_t kRememberedShown = 10;

struct CRememberedMember {
    std::string m_strName;
    int32_t m_nTimeStamp = 0;
};

struct RememberedList {
    std::vector<std::string> shown; // newest first, at most 10
    std::vector<std::string> forget; // too old: their keys go
};

// Ages the members as they were enumerated (registry order) against `now`; a name longer than the
// member-name limit is neither listed nor deleted, since cut short it may name another member.
RememberedList SelectRememberedMembers(const std::vector<CRememberedMember>& enumerated, int64_t now);

// The ordering of the list: the greater time stamp first.
bool CompareRememberedMembers(const CRememberedMember& a, const CRememberedMember& b);

// Blanks, tabs and line breaks at the end removed.
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

// The class library's length message ("%1" filled), shown when a text is over its limit.
std::string TooLongMessage(std::size_t limit);

// --- membership profile ---

// "Assigned via Email": both password fields of a new member.
extern const char* const kAssignedViaEmail;

// The radio groups of the profile pages, each with its code per button (in button order), the
// code of "none checked", and the button an unknown code selects.
enum class Group { Age, Sex, Speed, Cpu, Ram, Monitor, Microphone, CdRom, Hours, Months };

int CodeFromIndex(Group group, int index);
int IndexFromCode(Group group, int code);
int ButtonCount(Group group);

// The Internet services, in the order of the page's check boxes (AOL, Compuserve, Genie, MSN,
// Other, Prodigy, WOW), and their bits.
constexpr int kProviderCount = 7;
int ProviderBit(int box);
int ProvidersFromChecks(const bool (&checked)[kProviderCount]);
bool ProviderChecked(int providers, int box);

// What a new member's pages take from "VARNHOLT.INI".
struct ProfileDefaults {
    std::string realName; // empty: keep the one given
    bool haveAddress = false; // the address defaults apply only when "Address" is not empty
    std::string address1, address2, city, country, postalCode, email;
    int cdRomIndex = 1; // "No"
    int ramIndex = 0;
};
ProfileDefaults ReadProfileDefaults(const vnw::ProfileFile& ini);
// The file, in its folder (a setting).
std::string ProfileDefaultsPath();

// CPU button from the processor type (386, 486, anything else).
int CpuIndexForProcessor(int processorType);
// RAM button from "MemKB"; CD-ROM button from "CDRomDetected".
int RamIndexForKb(int kb);
int CdRomIndexFor(std::string_view detected);

// The e-mail checks in their order; the message of the first one failed, or none.
std::optional<std::string> CheckEmail(const std::string& email, const std::string& supportEmail);
// The question asked before a changed address is accepted (string 306 or 308).
std::string EmailConfirmQuestion(bool newMember, const std::string& email);

// The check of the Log In page: the message and the field (1111, 1088, 1079, 1090) of the first
// empty one, then the verification; field 0 for the mismatch, which moves no focus.
struct LogInPageProblem {
    std::string message;
    int field = 0;
};
std::optional<LogInPageProblem> CheckLogInPage(const std::string& memberName, const std::string& realName,
    const std::string& password, const std::string& verifyPassword);

// --- membership policy ---

// The text of the policy and of the e-mail notice (strings 303 + 304, and 305 + the help page).
std::string PolicyText();
std::string EmailVerificationText(const std::string& emailHelpPage);

} // namespace dlg

namespace dlg {

// The clock of the log-in dialog and the processor the Computer page asks for; tests set them
// (a negative value goes back to the system's).
int64_t NowSeconds();
void SetNowForTest(int64_t seconds);
// 386, 486, or 0 for any other processor (as on every machine this library runs on).
int SystemProcessorType();
void SetProcessorTypeForTest(int type);

} // namespace dlg
