/*
 * Decides from a CommandState whether a command is enabled, which refusal it meets and which names
 * a choice list offers. The functions keep no state and take no lock; they follow entry pointers,
 * so the caller must hold the model lock during the call, while the strings they return are copies
 * that outlive it. Enabling and refusing are separate passes over the same state, because a
 * command can also come from a button or be posted without its menu item. A change to one pass
 * usually needs a look at the other.
 */
#include "lobby/frame/CGPMainFrameCommandsLogic.h"

#include "session/CTreeItemData.h"

#include <algorithm>

namespace vnw {

namespace {

// This and the two casts below test the kind tag before the static_cast and give null for a null
// entry or another kind, so callers need a single check.
const CRoomItemData* AsRoom(const CTreeItemData* e)
{
    return e && e->m_nKind == ITEMKIND_ROOM ? static_cast<const CRoomItemData*>(e) : nullptr;
}

const CGameItemData* AsGame(const CTreeItemData* e)
{
    return e && e->m_nKind == ITEMKIND_GAME ? static_cast<const CGameItemData*>(e) : nullptr;
}

// The member's own entry has a different kind and gives null here, which keeps it out of
// invitations, removals and the name lists.
const CMemberItemData* AsMember(const CTreeItemData* e)
{
    return e && e->m_nKind == ITEMKIND_MEMBER ? static_cast<const CMemberItemData*>(e) : nullptr;
}

// Only a room of the UDP kind can block; without a current room nothing is blocked.
bool UdpBlocked(const CommandState& s)
{
    return s.currentRoom && s.currentRoom->m_nRoomKind == ROOMKIND_UDP && !s.udpWorks;
}

// Captaincy is decided by comparing names, so ownName must be filled in the state.
bool OwnCaptain(const CommandState& s)
{
    return s.currentGame && s.currentGame->GetCaptain() == s.ownName;
}

bool Busy(const CommandState& s)
{
    return s.inGame || s.StartedOrRunning();
}

} // namespace

// False means disabled, while nullopt means that the id is not decided here, so the two must not
// be merged.
std::optional<bool> CommandEnabled(int id, const CommandState& s)
{
    const CTreeItemData* sel = s.selected;
    switch (id) {
    case kCmdChangePassword:
        return false;
    case kCmdCreateRoom:
        return !Busy(s);
    case kCmdJoinRoom:
        // Any selected entry except the current room will do, not just a room: with a player
        // selected the command stays enabled and its handler offers the list of rooms.
        return sel && !Busy(s) && sel != s.currentRoom;
    case kCmdCreateGame:
        // A game is created in the current room, so that very room must be the selected entry.
        return sel && !Busy(s) && s.currentRoom && sel == s.currentRoom && !UdpBlocked(s);
    case kCmdJoinGame: {
        const CGameItemData* g = AsGame(sel);
        // A game that has started or is in progress stays open only if it allows joining after the
        // start; being full or prohibited closes it in either case.
        return sel && s.currentRoom && !Busy(s) && sel != s.currentGame && g && !g->IsFull()
            && !g->IsJoinProhibited()
            && (g->IsJoinAfterStartAllowed() || (!g->IsStarted() && !g->IsInProgress()));
    }
    case kCmdStartGame: {
        const CGameItemData* g = AsGame(sel);
        // The selected game needs the room's minimum of players. With m_nMinPlayers at 2, a
        // captain alone in the game finds the command disabled, and a second member enables it.
        return sel && !s.StartedOrRunning() && s.inGame && g && g->GetCaptain() == s.ownName && s.currentRoom
            && g->GetMemberCount() >= s.currentRoom->m_nMinPlayers;
    }
    case kCmdLeaveGame:
        return sel && !s.StartedOrRunning() && s.inGame && sel == s.currentGame;
    case kCmdInvitePlayer: {
        const CMemberItemData* m = AsMember(sel);
        return sel && !s.StartedOrRunning() && s.inGame && m && !m->IsInGame() && OwnCaptain(s);
    }
    case kCmdViewPlayers:
    case kCmdViewGames:
        // Disabled while a view request is pending, so a second one cannot be started from the
        // menu meanwhile.
        return AsRoom(sel) && sel != s.currentRoom && s.viewKind == 0;
    case kCmdSortRoomContents:
        return s.sortTree == 0;
    case kCmdRemoveFromGame:
        // Only a moderator may remove a member, whatever menu the item came from.
        return s.administrator && AsMember(sel);
    default:
        return std::nullopt;
    }
}

std::optional<std::string> CreateRoomRefusal(const CommandState& s)
{
    if (Busy(s))
        return "You may not create a Room if you have joined a Game!\nYou must leave your current Game "
               "before "
               "creating a Room.";
    return std::nullopt;
}

std::optional<std::string> JoinRoomRefusal(const CommandState& s)
{
    if (Busy(s))
        return "You may not join a Room if you have already joined a Game!\nYou must leave your current Game "
               "before changing Rooms.";
    return std::nullopt;
}

// The first check that applies gives the text, so the member's own state is reported before the
// game's. A game that is both started and full is reported as started, unless it allows late
// joining.
std::optional<std::string> JoinGameRefusal(const CommandState& s)
{
    if (!s.currentRoom)
        return "You may not join a Game if you have not yet joined a Room!";
    if (Busy(s))
        return "You may not change Games without first exiting your current Game!";
    if (UdpBlocked(s))
        return "You may not join a game because your current \nInternet connection does not allow UDP "
               "messaging.";
    // Skipped when no other game is selected; the result is then nullopt and the caller can go on
    // to offer a list.
    if (const CGameItemData* g = AsGame(s.selected); g && g != s.currentGame) {
        if (!g->IsJoinAfterStartAllowed() && (g->IsStarted() || g->IsInProgress()))
            return "You may not join this Game after it has started!";
        if (g->IsFull())
            return "You may not join a Game that is full!";
        if (g->IsJoinProhibited())
            return "Joining this Game is prohibited at this time!";
    }
    return std::nullopt;
}

// The own entry is tested first, so selecting oneself gets that answer even outside a game. The
// captain test comes before the started test, so someone who is not captain is told that first.
std::optional<std::string> InviteRefusal(const CommandState& s)
{
    if (s.selected && s.selected->m_nKind == ITEMKIND_OWN_MEMBER)
        return "You can't invite yourself to play!";
    if (!s.inGame)
        return "You may not invite a Player if you have not yet created a Game!";
    if (!OwnCaptain(s))
        return "You may not invite a Player if you are not your current Game's captain!";
    if (s.StartedOrRunning())
        return "You may not invite a Player into a Game that has already started!";
    if (const CMemberItemData* m = AsMember(s.selected); m && m->IsInGame())
        return "You may not invite a Player that is currently in a Game!";
    return std::nullopt;
}

bool LeaveGameAsks(const CommandState& s)
{
    return OwnCaptain(s);
}

std::vector<std::string> RoomChoices(
    const std::vector<const CTreeItemData*>& entries, const CTreeItemData* currentRoom)
{
    std::vector<std::string> out;
    for (const CTreeItemData* e : entries)
        if (const CRoomItemData* r = AsRoom(e); r && e != currentRoom)
            out.push_back(r->m_strName);
    return out;
}

// Full and started games are listed too; JoinGameRefusal judges the one picked when the command
// runs again.
std::vector<std::string> GameChoices(const std::vector<const CTreeItemData*>& entries)
{
    std::vector<std::string> out;
    for (const CTreeItemData* e : entries)
        if (const CGameItemData* g = AsGame(e))
            out.push_back(g->m_strName);
    return out;
}

std::vector<std::string> InviteChoices(const std::vector<const CTreeItemData*>& entries)
{
    std::vector<std::string> out;
    for (const CTreeItemData* e : entries)
        if (const CMemberItemData* m = AsMember(e); m && !m->IsInGame())
            out.push_back(m->m_strName);
    return out;
}

// Each muted name is looked up in the output built so far, so a name repeated in the mute list is
// added once. Members A and B with muted B, C, C give A, B, C.
std::vector<std::string> PreferenceNames(
    const std::vector<const CTreeItemData*>& entries, const std::vector<std::string>& muted)
{
    std::vector<std::string> out;
    for (const CTreeItemData* e : entries)
        if (const CMemberItemData* m = AsMember(e))
            out.push_back(m->m_strName);
    for (const std::string& name : muted)
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    return out;
}

std::string NoBrowserText(bool onlineHelp)
{
    std::string text
        = "A default web browser has not been detected on your system.\nIf you have a web browser, "
          "make sure that it is set as the default\napplication for file type \"URL:HyperText "
          "Transfer Protocol.\"\nIf not, you must obtain a browser in order to view ";
    text += onlineHelp ? "QOR.NET online help." : "Varnholt's home page.";
    return text;
}

} // namespace vnw
