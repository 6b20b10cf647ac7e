// The rules of the room, game, preferences and member dialogs that need no display: the field
// checks in their order, the list texts, the sorted order of the lists, the skill codes and the
// rebuilding of the mute and preferred lists. The dialogs on wx (RoomDialogs.h, Preferences.h,
// MemberDialogs.h) read their controls into these structures and apply the first problem found.
//
// Texts are Windows-1252 byte strings; lengths count those bytes, as the limits count characters.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roomdlg {

// The first failed check of a dialog: the box to show and the control that gets the focus
// (0: none moves).
struct Problem {
    int field = 0;
    std::string message;
    unsigned flags = 0; // box flags: MB_OK, or MB_ICONEXCLAMATION where the dialog asks for it
};

// Whether an entry of the lobby tree has exactly this name.
using NameTaken = std::function<bool(const std::string&)>;

// White space (blank, tab, line breaks, vertical tab, form feed) removed at one end or both.
std::string TrimRight(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string Trim(std::string_view text);

// The integer check of the exchange: blanks around an optional sign and digits, within int.
bool ParseInteger(std::string_view text, int& value);
extern const char* const kNotIntegerMessage; // "Please enter an integer."
// "Please enter no more than %1 characters." with the limit filled in.
std::string TooLongMessage(std::size_t limit);
// The exchange's length check of one text field.
std::optional<Problem> CheckLength(int field, const std::string& text, std::size_t limit);

// The order of the sorted lists: bytes compared without regard to ASCII letter case; equal
// names keep the order they were added in.
bool NameLess(const std::string& a, const std::string& b);
std::vector<std::string> SortedNames(std::vector<std::string> names);
// The index of the first entry equal to `name` (bytes, case-sensitive), or -1.
int FindExact(const std::vector<std::string>& entries, const std::string& name);

// --- Create Room (221) ---

constexpr int IDC_ROOM_NAME = 1003;
constexpr int IDC_ROOM_DESCRIPTION = 1041;
constexpr int IDC_MAX_GAMERS = 1042;
constexpr int IDC_ROOM_PRIVATE = 1029;
constexpr int IDC_ROOM_PASSWORD = 1165;
constexpr int IDC_GAME_TYPE = 1102;
constexpr int IDC_PROMPT = 1172;
constexpr std::size_t kRoomNameMax = 50;
constexpr std::size_t kRoomDescriptionMax = 1000;

struct CreateRoomFields {
    std::string roomName, description, maxGamers, password;
    bool privateRoom = false;
};
struct CreateRoomValues {
    std::string roomName, description, password;
    int maxGamers = 0;
    char roomFlag = 0;
};
// The checks of OK in their order. `out` is filled as far as the checks got (the room flag is set
// before the password is looked at), and wholly when no problem is returned.
std::optional<Problem> CheckCreateRoom(
    const CreateRoomFields& in, const NameTaken& taken, CreateRoomValues& out);
// The entry of the sorted game types selected at the start: the current room's game title (exact),
// unless forced or outside a room; else, or when not found, the first.
int InitialGameType(
    const std::vector<std::string>& sortedTypes, const std::string* currentRoomTitle, bool forced);

// --- Create Game (114) ---

constexpr int IDC_GAME_NAME = 1003;
constexpr int IDC_MAX_PLAYERS = 1102;
constexpr int IDC_MAX_PING = 1186;
constexpr std::size_t kGameNameMax = 50;
// The largest number of entries the player list offers; room settings come from the server.
constexpr int kMaxPlayerEntries = 1000;

// The entries of the maximum-players list in ascending order; one "... Only" entry when both are
// equal. The last entry is the one selected.
std::vector<std::string> PlayerCountEntries(int minPlayers, int maxPlayers);
// " Allow All Players to Join", then "%5i ms" for 100 to 1000.
std::vector<std::string> PingEntries();
// The maximum chosen through the list's selected index (none: 0).
int ChosenMaximum(int minPlayers, int maxPlayers, int selectedIndex);
// The checks of OK; `outName` is the name with white space removed at both ends.
std::optional<Problem> CheckCreateGame(
    const std::string& gameName, const NameTaken& taken, std::string& outName);

// --- List choice (347) ---

constexpr int IDC_CHOICE_LIST = 1193;
constexpr int IDC_CHOICE_SECOND = 1194;
// Esc (and the close box) end the list choice only while its second button reads "&Cancel".
bool ListChoiceEscEnds(const std::string& secondButtonText);

// --- Room password (357) ---

std::optional<Problem> CheckRoomPassword(const std::string& typed, const std::string& roomPassword);

// --- View (371) ---

constexpr int IDC_VIEW_LIST = 1175;
constexpr int IDC_VIEW_JOIN = 1204;
constexpr int IDC_JOIN_ROOM = 1045; // the lobby window's Join Room button

// --- Preferences (398, 399, 397) ---

constexpr int IDC_PREF_TABS = 1216;
constexpr int IDC_PREF_OTHER_PAGE = 1108;
constexpr int IDC_JUST_NEW_MESSAGES = 1221;
constexpr int IDC_SHOW_TOOLTIPS = 1233;
constexpr int IDC_SORT_TREE = 1217;
constexpr int IDC_EXPAND_GAMES = 1218;
constexpr int IDC_NO_JOIN_DURING_GAME = 1229;
constexpr int IDC_INVITES_ALL = 1222;
constexpr int IDC_INVITES_NONE = 1224;
constexpr int IDC_INVITES_PREFERRED = 1223;
constexpr int IDC_JOINS_ALL = 1225;
constexpr int IDC_JOINS_NONE = 1227;
constexpr int IDC_JOINS_PREFERRED = 1226;
constexpr int IDC_MUTE_OFF = 1236;
constexpr int IDC_MUTE_ALL = 1230;
constexpr int IDC_MUTE_SPECIFIC = 1231;
constexpr int IDC_MUTE_LIST = 1159;
constexpr int IDC_MASK_OBSCENITIES = 1232;

// The General page's values, as the registry keeps them (check states and radio indices).
struct PrefGeneralValues {
    int expandGames = 1;
    int justNewMessages = 1;
    int noJoinDuringGame = 0;
    int refuseInvites = 0;
    int refuseJoins = 0;
    int showToolTips = 1;
    int sortTree = 1;
};
// Reads and writes the logged-on member's values (CLobbyApp's member accessors).
PrefGeneralValues LoadPrefGeneral();
void SavePrefGeneral(const PrefGeneralValues& values);

extern const char* const kNoSpecificMembersMessage;
// The Chat page's check: mode 2 needs at least one checked entry.
std::optional<Problem> CheckPrefChat(int muteMode, bool anyChecked);
// The check state of each entry (in list order): the first entry equal to each muted name.
std::vector<bool> ChecksFromList(
    const std::vector<std::string>& entries, const std::vector<std::string>& list);
// The mute list rebuilt from the checked entries, from the last entry of the list to the first.
std::vector<std::string> MuteListFromChecks(
    const std::vector<std::string>& entries, const std::vector<bool>& checked);
// The checked entries in list order (the preferred opponents).
std::vector<std::string> CheckedInOrder(
    const std::vector<std::string>& entries, const std::vector<bool>& checked);

// --- Gaming profile (125) ---

constexpr int IDC_PROFILE_LOCATION = 1106;
constexpr int IDC_PROFILE_DESCRIPTION = 1016;
constexpr int IDC_SKILL_NOVICE = 1013;
constexpr int IDC_SKILL_INTERMEDIATE = 1014;
constexpr int IDC_SKILL_ADVANCED = 1015;
constexpr int IDC_SKILL_GURU = 1107;
constexpr std::size_t kLocationMax = 25;
constexpr std::size_t kProfileDescriptionMax = 200;

// The button a skill code checks (codes outside 1 to 4 check "Novice") and the code of a checked
// button (none checked: 1).
int SkillIndexFromCode(int code);
int SkillCodeFromIndex(int index);

// --- Find opponent (363) ---

constexpr int IDC_FIND_NAME = 1173;
constexpr std::size_t kMemberNameMax = 25;
std::optional<Problem> CheckFindOpponent(const std::string& name);

// --- Preferred opponents (350) ---

constexpr int IDC_CHECK_ALL = 1156;
constexpr int IDC_UNCHECK_ALL = 5;

// --- Complaint (349) ---

constexpr int IDC_REGARDS_PLAYER = 1215;
constexpr int IDC_REGARDS_SERVICE = 1214;
constexpr int IDC_COMPLAINT_LIST = 1157;
constexpr int IDC_COMPLAINT_TEXT = 1155;
constexpr std::size_t kComplaintMax = 1000;

// The checks of Send: the target is "QOR.NET" or the selected name (empty: none selected).
std::optional<Problem> CheckComplaint(
    const std::string& comment, bool regardsService, const std::string& selected, std::string& target);

} // namespace roomdlg
