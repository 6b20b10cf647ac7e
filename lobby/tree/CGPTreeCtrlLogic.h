// The display-free rules of the lobby tree: the sort order of its items, their labels and
// pictures, what a double click does, and which session buttons the tree's content enables.
//
// Threads: any. The functions that read entries expect the caller to hold TreeModelLock().
#pragma once

#include <array>
#include <string>
#include <vector>

class CTreeItemData;
class CGameItemData;

enum : int {
    TREEIMG_ROOT = 0,
    TREEIMG_ROOM_ENTERED = 1,
    TREEIMG_ROOM = 2,
    TREEIMG_GAME_WHITE = 3,
    TREEIMG_GAME_GREEN = 4,
    TREEIMG_MEMBER = 5,
    TREEIMG_OWN_MEMBER = 6,
};

enum : int {
    OVERLAY_NONE = 0,
    OVERLAY_NO_ENTRY = 1,
    OVERLAY_ADMINISTRATOR = 2,
};

enum : int {
    AUTOJOIN_NONE = 0,
    AUTOJOIN_RUNNING = 1,
    AUTOJOIN_DONE = 2,
};

// Command ids of the lobby frame's buttons that the tree posts or enables.
enum : int {
    IDC_CREATE_ROOM = 1044,
    IDC_JOIN_ROOM = 1045,
    IDC_CREATE_GAME = 1046,
    IDC_JOIN_GAME = 1047,
    IDC_INVITE_PLAYER = 1048,
    IDC_START_GAME = 1049,
    IDC_LEAVE_GAME = 1050,
    IDC_CLOSE = 1051,
    IDC_HOME_PAGE = 1052,
    IDC_PUBLIC = 1053,
    IDC_PRIVATE = 1054,
    IDC_AD_BANNER = 1064,
    IDC_TREE = 1065,
    IDC_PLAYER_CHAT_LIST = 1066,
    IDC_CHAT_DISPLAY = 1067,
    IDC_CHAT_ENTRY = 1068,
    ID_BUILD_TREE = 1024,
};

// The bitmap resources of the image list, by image index 0 to 8 (7 and 8 are the overlays).
constexpr std::array<unsigned, 9> kTreeBitmapIds = {219, 217, 214, 216, 213, 218, 215, 394, 395};

// The index in the control's image list of a picture with an overlay: 0 to 6 without one, and
// the precomposed pictures after the two overlay images (the toolkit's tree has no overlays).
int TreeImageIndex(int image, int overlay);

namespace vnw {

enum class TreeSort { ByName, ByKind };

// CompareEntriesByName / CompareEntriesByKind: negative when `a` goes before `b`.
int CompareTreeEntries(const CTreeItemData& a, const CTreeItemData& b, int level, TreeSort sort);
// The members of a game by a * N + b, the own member's parts taken from g_LocalMember.
int CompareByPlayerNumber(const CTreeItemData& a, const CTreeItemData& b, int factor);
// Case-insensitive comparison of two names' bytes (ASCII letters folded).
int CompareNamesNoCase(const char* a, const char* b);

std::string RootLabel(int totalMembers);
std::string RoomLabel(const std::string& name, int memberCount);

struct TreeIcon {
    int image = TREEIMG_GAME_WHITE;
    int overlay = OVERLAY_NONE;
};
TreeIcon GameIcon(const CGameItemData& game);

// What a double click on an entry does.
struct DoubleClickAction {
    int postCommand = 0; // a button command posted to the frame, or 0
    std::string refusal; // a box shown instead, or empty
    std::string question; // asked with Yes/No; Yes posts IDC_INVITE_PLAYER
};

struct DoubleClickInputs {
    int kind = 0; // the entry's kind; 0 for no entry
    bool isCurrentRoom = false;
    bool isOwnGame = false;
    std::string name; // the entry's name
    bool memberInGame = false; // the clicked member is in a game
    bool ownInGame = false; // g_LocalMember.m_bInGame
    bool ownIsCaptain = false; // the own game's captain is the own member
    bool ownGameStartedOrRunning = false;
};
DoubleClickAction ChooseDoubleClick(const DoubleClickInputs& in);

// The enabled state of the session buttons 1044 to 1050, in that order.
using SessionButtons = std::array<bool, 7>;

struct ButtonInputs {
    bool connected = true;
    bool inGame = false;
    bool startedOrRunning = false;
    const CTreeItemData* currentRoom = nullptr;
    const CGameItemData* currentGame = nullptr;
    int currentRoomKind = 0;
    bool udpWorks = false;
    std::string ownName;
    std::string captain; // the current game's captain
};
// `entries` in the order of the tree's entry list.
SessionButtons ChooseSessionButtons(const ButtonInputs& in, const std::vector<const CTreeItemData*>& entries);

} // namespace vnw
