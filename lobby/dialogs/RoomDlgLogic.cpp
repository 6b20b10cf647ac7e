/*
 * Holds the rules behind the dialogs as functions on plain strings, numbers and vectors, so they
 * run without a window. The Check functions test fields in a fixed order and return the first
 * Problem, or nullopt once everything passes; cleaned values leave through out parameters. List
 * builders and index decoders work in pairs and must agree on where a list starts:
 * PlayerCountEntries with ChosenMaximum, ChecksFromList with MuteListFromChecks. Nothing is kept
 * between calls; only the two PrefGeneral functions reach outside, to theApp's member values.
 */
#include "lobby/dialogs/RoomDlgLogic.h"

#include "session/CLobbyApp.h"
#include "session/ui/MessageBoxes.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace roomdlg {

namespace {

bool IsSpace(char c)
{
    // Literal comparisons do not depend on the locale and stay defined for bytes above 127, which
    // std::isspace does not accept as negative chars.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

unsigned char Folded(char c)
{
    // Unsigned, so that bytes above 127 sort after the ASCII ones even where char is signed. Only
    // A to Z are folded; accented letters keep their case.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// A server that names a huge range must not freeze the dialog: the top of the range is kept,
// since its last entry is the one offered first.
long long FirstPlayerEntry(int minPlayers, int maxPlayers)
{
    long long first = minPlayers;
    // Computed in long long because the difference of two ints can overflow. With 1 and 5000 there
    // would be 5000 entries, so the start moves to 4001 and exactly 1000 remain.
    if (static_cast<long long>(maxPlayers) - first + 1 > kMaxPlayerEntries)
        first = static_cast<long long>(maxPlayers) - kMaxPlayerEntries + 1;
    return first;
}

} // namespace

std::string TrimRight(std::string_view text)
{
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string TrimLeft(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    return std::string(text);
}

std::string Trim(std::string_view text)
{
    return TrimLeft(TrimRight(text));
}

const char* const kNotIntegerMessage = "Please enter an integer.";

bool ParseInteger(std::string_view text, int& value)
{
    // Only blanks and tabs are skipped here, fewer characters than IsSpace knows. A blank between
    // sign and digits is refused, and `value` is left alone on every failure.
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty())
        return false;
    long long n = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
        // Checked at each digit, so a long run of digits cannot overflow n. The extra 1 lets
        // 2147483648 through, which is valid only with a minus sign; the range check after the
        // loop refuses it without one.
        if (n > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX || n < INT_MIN)
        return false;
    value = static_cast<int>(n);
    return true;
}

std::string TooLongMessage(std::size_t limit)
{
    return "Please enter no more than " + std::to_string(limit) + " characters.";
}

std::optional<Problem> CheckLength(int field, const std::string& text, std::size_t limit)
{
    // The limit itself is allowed: 50 bytes pass a limit of 50, 51 do not.
    if (text.size() > limit)
        return Problem {field, TooLongMessage(limit), MB_ICONEXCLAMATION};
    return std::nullopt;
}

bool NameLess(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Folded(x) < Folded(y); });
}

std::vector<std::string> SortedNames(std::vector<std::string> names)
{
    // Must be stable: NameLess treats "Chess" and "chess" as equal, and only a stable sort keeps
    // them in the order given.
    std::stable_sort(names.begin(), names.end(), NameLess);
    return names;
}

int FindExact(const std::vector<std::string>& entries, const std::string& name)
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == name)
            return static_cast<int>(i);
    return -1;
}

std::optional<Problem> CheckCreateRoom(
    const CreateRoomFields& in, const NameTaken& taken, CreateRoomValues& out)
{
    // The exchange, in the order of the members.
    if (auto p = CheckLength(IDC_ROOM_NAME, in.roomName, kRoomNameMax))
        return p;
    // Lengths are measured before trimming, so a name of 48 letters followed by 3 blanks is
    // refused at 51.
    if (auto p = CheckLength(IDC_ROOM_DESCRIPTION, in.description, kRoomDescriptionMax))
        return p;
    if (!ParseInteger(in.maxGamers, out.maxGamers))
        return Problem {IDC_MAX_GAMERS, kNotIntegerMessage, MB_ICONEXCLAMATION};
    out.description = in.description;

    // Trimming the right end empties a name made only of white space, so the test for empty can
    // come before the left trim. The uniqueness check needs the fully trimmed name, since that is
    // the one handed out.
    out.roomName = TrimRight(in.roomName);
    if (out.roomName.empty())
        return Problem {IDC_ROOM_NAME, "Please enter a Room name", MB_OK};
    out.roomName = TrimLeft(out.roomName);
    if (taken && taken(out.roomName))
        return Problem {IDC_ROOM_NAME, "Room name must be unique.\nPlease try again", MB_OK};
    out.roomFlag = 1;
    out.password = TrimRight(in.password);
    if (in.privateRoom && out.password.empty())
        return Problem {IDC_ROOM_PASSWORD,
            "Please enter a Password for a Private Room.\nIf you want the room to be Public, uncheck the "
            "Password box.",
            MB_OK};
    out.password = TrimLeft(out.password);
    return std::nullopt;
}

int InitialGameType(
    const std::vector<std::string>& sortedTypes, const std::string* currentRoomTitle, bool forced)
{
    if (sortedTypes.empty())
        return -1;
    // The match is case-sensitive although the list is sorted without regard to case; a title
    // differing only in case falls back to entry 0.
    if (!forced && currentRoomTitle) {
        const int found = FindExact(sortedTypes, *currentRoomTitle);
        if (found >= 0)
            return found;
    }
    return 0;
}

std::vector<std::string> PlayerCountEntries(int minPlayers, int maxPlayers)
{
    std::vector<std::string> entries;
    char text[64];
    if (minPlayers == maxPlayers) {
        std::snprintf(
            text, sizeof text, minPlayers == 1 ? "%4d Player Only" : "%4d Players Only", minPlayers);
        entries.emplace_back(text);
        return entries;
    }
    // The counter is wider than int so that the loop also ends when maxPlayers is INT_MAX. A
    // minimum above the maximum gives an empty list.
    for (long long n = FirstPlayerEntry(minPlayers, maxPlayers); n <= maxPlayers; ++n) {
        std::snprintf(text, sizeof text, "%4lld Player Maximum", n);
        entries.emplace_back(text);
    }
    return entries;
}

std::vector<std::string> PingEntries()
{
    std::vector<std::string> entries {" Allow All Players to Join"};
    char text[32];
    // Entry 0 is the one without a limit, so entry i stands for i * 100 ms, up to entry 10 for
    // 1000 ms.
    for (int ms = 100; ms <= 1000; ms += 100) {
        std::snprintf(text, sizeof text, "%5i ms", ms);
        entries.emplace_back(text);
    }
    return entries;
}

int ChosenMaximum(int minPlayers, int maxPlayers, int selectedIndex)
{
    // Has to start at the same number as PlayerCountEntries, and the index must come from the list
    // built with the same two bounds. For 1 and 5000 the list starts at 4001, so index 999 gives
    // 5000; index -1 counts as 0.
    const long long first = minPlayers == maxPlayers ? minPlayers : FirstPlayerEntry(minPlayers, maxPlayers);
    return static_cast<int>(first + std::max(selectedIndex, 0));
}

std::optional<Problem> CheckCreateGame(
    const std::string& gameName, const NameTaken& taken, std::string& outName)
{
    if (auto p = CheckLength(IDC_GAME_NAME, gameName, kGameNameMax))
        return p;
    // From here on outName is written even when a problem follows, so callers should use it only
    // when nullopt is returned.
    outName = TrimRight(gameName);
    if (outName.empty())
        return Problem {IDC_GAME_NAME, "Please enter a Game name", MB_OK};
    outName = TrimLeft(outName);
    if (taken && taken(outName))
        return Problem {IDC_GAME_NAME, "Game name must be unique.\nPlease try again", MB_OK};
    return std::nullopt;
}

bool ListChoiceEscEnds(const std::string& secondButtonText)
{
    // The whole text must match, including the ampersand: "Cancel" alone gives false.
    return secondButtonText == "&Cancel";
}

std::optional<Problem> CheckRoomPassword(const std::string& typed, const std::string& roomPassword)
{
    const std::string password = TrimRight(typed);
    if (password.empty())
        return Problem {IDC_ROOM_PASSWORD, "Please enter the password.", MB_OK};
    // Only the typed text is trimmed; roomPassword is compared as given, with case.
    // CheckCreateRoom trims a new room's password at both ends too, so blanks typed around it do
    // not matter.
    if (TrimLeft(password) != roomPassword)
        return Problem {IDC_ROOM_PASSWORD, "That is not the correct password.\nPlease try again", MB_OK};
    return std::nullopt;
}

PrefGeneralValues LoadPrefGeneral()
{
    PrefGeneralValues v;
    v.expandGames = theApp.GetMemberInt("ExpandGames");
    v.justNewMessages = theApp.GetMemberInt("JustNewMessages");
    v.noJoinDuringGame = theApp.GetMemberInt("NoJoinDuringGame");
    v.refuseInvites = theApp.GetMemberInt("RefuseInvites");
    v.refuseJoins = theApp.GetMemberInt("RefuseJoins");
    v.showToolTips = theApp.GetMemberInt("ShowToolTips");
    v.sortTree = theApp.GetMemberInt("SortTree");
    return v;
}

void SavePrefGeneral(const PrefGeneralValues& v)
{
    // The keys must stay the same as those in LoadPrefGeneral, or a saved setting would not be
    // read back.
    theApp.WriteMemberInt("JustNewMessages", v.justNewMessages);
    theApp.WriteMemberInt("ShowToolTips", v.showToolTips);
    theApp.WriteMemberInt("SortTree", v.sortTree);
    theApp.WriteMemberInt("ExpandGames", v.expandGames);
    theApp.WriteMemberInt("NoJoinDuringGame", v.noJoinDuringGame);
    theApp.WriteMemberInt("RefuseInvites", v.refuseInvites);
    theApp.WriteMemberInt("RefuseJoins", v.refuseJoins);
}

const char* const kNoSpecificMembersMessage = "You have not selected any specific Members to mute!";

std::optional<Problem> CheckPrefChat(int muteMode, bool anyChecked)
{
    // Field 0 leaves the focus where it is. Modes 0 and 1 pass whatever is checked.
    if (muteMode == 2 && !anyChecked)
        return Problem {0, kNoSpecificMembersMessage, MB_OK};
    return std::nullopt;
}

std::vector<bool> ChecksFromList(
    const std::vector<std::string>& entries, const std::vector<std::string>& list)
{
    std::vector<bool> checked(entries.size(), false);
    for (const std::string& name : list) {
        // Names without an entry are skipped, so they vanish when the list is rebuilt from the
        // checks. With entries Ann, Bob, Cy and the list Cy, Zed, Ann, the checks are true, false,
        // true, and MuteListFromChecks returns Cy, Ann.
        const int i = FindExact(entries, name);
        if (i >= 0)
            checked[static_cast<std::size_t>(i)] = true;
    }
    return checked;
}

std::vector<std::string> MuteListFromChecks(
    const std::vector<std::string>& entries, const std::vector<bool>& checked)
{
    std::vector<std::string> list;
    // The index is unsigned, so it is tested before being decremented: the body sees size - 1 down
    // to 0, and empty input never enters it.
    for (std::size_t i = std::min(entries.size(), checked.size()); i-- > 0;)
        if (checked[i])
            list.push_back(entries[i]);
    return list;
}

std::vector<std::string> CheckedInOrder(
    const std::vector<std::string>& entries, const std::vector<bool>& checked)
{
    std::vector<std::string> list;
    for (std::size_t i = 0; i < std::min(entries.size(), checked.size()); ++i)
        if (checked[i])
            list.push_back(entries[i]);
    return list;
}

int SkillIndexFromCode(int code)
{
    // Codes run from 1 and button indices from 0: code 3 is index 2. An unknown code such as 9
    // becomes index 0, which SkillCodeFromIndex turns into 1 and not back into 9.
    return (code >= 1 && code <= 4) ? code - 1 : 0;
}

int SkillCodeFromIndex(int index)
{
    return (index >= 0 && index <= 3) ? index + 1 : 1;
}

std::optional<Problem> CheckFindOpponent(const std::string& name)
{
    if (auto p = CheckLength(IDC_FIND_NAME, name, kMemberNameMax))
        return p;
    // Trimmed only for this test; the caller's name keeps its blanks.
    if (TrimRight(name).empty())
        return Problem {
            IDC_FIND_NAME, "You have not entered a Member name in the Find Opponent window!", MB_OK};
    return std::nullopt;
}

std::optional<Problem> CheckComplaint(
    const std::string& comment, bool regardsService, const std::string& selected, std::string& target)
{
    if (auto p = CheckLength(IDC_COMPLAINT_TEXT, comment, kComplaintMax))
        return p;
    if (comment.empty())
        // The focus goes back to the comment, which is what is missing.
        return Problem {IDC_COMPLAINT_TEXT, "You have not entered a comment in the Complaint window!",
            MB_ICONEXCLAMATION};
    // A complaint about the service ignores `selected`, so no player has to be chosen. `target` is
    // written only when the checks pass.
    if (regardsService) {
        target = "QOR.NET";
        return std::nullopt;
    }
    if (selected.empty())
        return Problem {IDC_COMPLAINT_LIST, "You have not selected a Player!", MB_ICONEXCLAMATION};
    target = selected;
    return std::nullopt;
}

} // namespace roomdlg
