// The display-free rules of the lobby frame's commands: which menu items and posted commands are
// enabled for the member's state and the tree's selection, and which refusal a session command
// shows before it acts.
//
// Threads: any. The caller holds TreeModelLock() while the entries given are read.
#pragma once

#include <optional>
#include <string>
#include <vector>

class CTreeItemData;
class CRoomItemData;
class CGameItemData;

namespace vnw {

// Command ids of the frame's menus (the buttons' ids are in CGPTreeCtrlLogic.h).
enum CommandId : int {
    kCmdExit = 57667,
    kCmdOnlineHelp = 57669,
    kCmdAbout = 57673,
    kCmdChangeGamingProfile = 57678,
    kCmdFindOpponent = 57680,
    kCmdComplaint = 57681,
    kCmdChangeMembershipProfile = 57686,
    kCmdChangePassword = 57687,
    kCmdCompanyHomePage = 57688,
    kCmdHomePage = 57689,
    kCmdForum = 57690,
    kCmdJoinRoom = 57694,
    kCmdInvitePlayer = 57697,
    kCmdJoinGame = 57701,
    kCmdNews = 57705,
    kCmdFaqs = 57706,
    kCmdStartGame = 57710,
    kCmdCreateRoom = 57711,
    kCmdLeaveGame = 57713,
    kCmdCreateGame = 57714,
    kCmdViewGames = 57718,
    kCmdViewPlayers = 57720,
    kCmdPreferredOpponent = 57722,
    kCmdSortRoomContents = 57748,
    kCmdPreferredOpponents = 57754,
    kCmdPreferences = 57766,
    kCmdShowGameChat = 57767,
    kCmdMembershipPolicy = 57768,
    kCmdRemoveFromGame = 1084,
};

// What the enable rules and refusals read: the own member's state and the tree's selection.
struct CommandState {
    const CTreeItemData* selected = nullptr;
    bool inGame = false;
    bool started = false;
    bool running = false;
    const CRoomItemData* currentRoom = nullptr;
    const CGameItemData* currentGame = nullptr;
    bool udpWorks = false;
    bool administrator = false;
    int viewKind = 0; // a view request is pending when not 0
    int sortTree = 1; // the member's "SortTree" value
    std::string ownName;
    bool StartedOrRunning() const { return started || running; }
};

// The update rule of a menu command; nullopt for ids these rules do not decide.
std::optional<bool> CommandEnabled(int id, const CommandState& s);

// The boxes a refused session command shows; nullopt when it goes on.
std::optional<std::string> CreateRoomRefusal(const CommandState& s);
std::optional<std::string> JoinRoomRefusal(const CommandState& s);
// Join Game: the checks in their order, those on the selected game included.
std::optional<std::string> JoinGameRefusal(const CommandState& s);
// Invite Player: the checks in their order, those on the selected member included.
std::optional<std::string> InviteRefusal(const CommandState& s);

// Leave Game asks first when the own member leads the current game.
bool LeaveGameAsks(const CommandState& s);

// The names the list-choice steps offer, in the entries' order.
std::vector<std::string> RoomChoices(
    const std::vector<const CTreeItemData*>& entries, const CTreeItemData* currentRoom);
std::vector<std::string> GameChoices(const std::vector<const CTreeItemData*>& entries);
std::vector<std::string> InviteChoices(const std::vector<const CTreeItemData*>& entries);
// The member entries' names, then the muted names not among them (the Preferences dialog's list).
std::vector<std::string> PreferenceNames(
    const std::vector<const CTreeItemData*>& entries, const std::vector<std::string>& muted);

// The no-browser box of a web link: the help link names the online help, all others the maker.
std::string NoBrowserText(bool onlineHelp);

inline constexpr const char* kRemovedByModerator
    = "You are being removed from this game by an authorized QOR.NET moderator.";
inline constexpr const char* kRemoveFailed = "Unable to issue command to server.\nPlease try again.";
inline constexpr const char* kLeaveAsCaptain
    = "You are the captain of this game!\nAre you sure you want to leave it?";

} // namespace vnw
