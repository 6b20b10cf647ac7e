#include "lobby/tree/CGPTreeCtrlLogic.h"

#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"

#include <cstdint>

int TreeImageIndex(int image, int overlay)
{
    // Overlay pictures come in pairs from index 9, one pair per image. Image 4 with overlay 1
    // gives 9 + 8 + 0 = 17, and with overlay 2 gives 18.
    if (overlay != OVERLAY_NO_ENTRY && overlay != OVERLAY_ADMINISTRATOR)
        return image;
    return 9 + image * 2 + (overlay - 1);
}

namespace vnw {

namespace {

unsigned char Fold(unsigned char c)
{
    // Folds A to Z alone, independent of the locale; bytes of other characters stay as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// a x N + b as the player list numbers the players: wrapping in 32 bits, whatever the server sent.
int Wrapped(int a, int factor, int b)
{
    return static_cast<int32_t>(
        static_cast<uint32_t>(a) * static_cast<uint32_t>(factor) + static_cast<uint32_t>(b));
}

int PlayerNumber(const CTreeItemData& entry, int factor)
{
    if (entry.m_nKind == ITEMKIND_OWN_MEMBER)
        return Wrapped(g_LocalMember.m_nPlayerNumberA.load(), factor, g_LocalMember.m_nPlayerNumberB.load());
    if (entry.m_nKind == ITEMKIND_MEMBER) {
        const auto& member = static_cast<const CMemberItemData&>(entry);
        return Wrapped(member.GetPlayerNumberA(), factor, member.GetPlayerNumberB());
    }
    return 0;
}

} // namespace

int CompareNamesNoCase(const char* a, const char* b)
{
    // Both strings must be non-null and end with a zero byte. A name that is the start of another
    // goes first: "Ann" precedes "Anna" because 0 is less than 'a'.
    for (;; ++a, ++b) {
        const unsigned char ca = Fold(static_cast<unsigned char>(*a));
        const unsigned char cb = Fold(static_cast<unsigned char>(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

int CompareTreeEntries(const CTreeItemData& a, const CTreeItemData& b, int level, TreeSort sort)
{
    // Tested before the level, so the own member leads its siblings at any depth and in both sort
    // modes.
    if (a.m_nKind == ITEMKIND_OWN_MEMBER)
        return -1;
    if (b.m_nKind == ITEMKIND_OWN_MEMBER)
        return 1;
    if (level != 2 && level != 3)
        return 0;
    const bool aMember = a.m_nKind == ITEMKIND_MEMBER;
    const bool bMember = b.m_nKind == ITEMKIND_MEMBER;
    // Members go before other kinds on levels 2 and 3; names matter just within the same group.
    if (aMember != bMember)
        return aMember ? -1 : 1;
    if (sort == TreeSort::ByKind)
        return 0;
    return CompareNamesNoCase(a.GetName(), b.GetName());
}

int CompareByPlayerNumber(const CTreeItemData& a, const CTreeItemData& b, int factor)
{
    const int na = PlayerNumber(a, factor);
    const int nb = PlayerNumber(b, factor);
    if (nb < na)
        return 1;
    if (nb > na)
        return -1;
    return 0;
}

std::string RootLabel(int totalMembers)
{
    if (totalMembers == 0)
        return "Gaming Rooms";
    return "Gaming Rooms  (" + std::to_string(totalMembers) + ")";
}

std::string RoomLabel(const std::string& name, int memberCount)
{
    // A negative count also gives the plain name, while RootLabel hides a count of exactly 0.
    if (memberCount > 0)
        return name + "  (" + std::to_string(memberCount) + ")";
    return name;
}

TreeIcon GameIcon(const CGameItemData& game)
{
    // This test comes first, so a full game gets the no-entry overlay even if it allows joining
    // after the start.
    if (game.IsFull() || game.IsJoinProhibited() || (game.IsStarted() && !game.IsJoinAfterStartAllowed()))
        return {TREEIMG_GAME_GREEN, OVERLAY_NO_ENTRY};
    if (game.IsJoinAfterStartAllowed())
        return {TREEIMG_GAME_GREEN, OVERLAY_NONE};
    return {TREEIMG_GAME_WHITE, OVERLAY_NONE};
}

DoubleClickAction ChooseDoubleClick(const DoubleClickInputs& in)
{
    DoubleClickAction action;
    switch (in.kind) {
    case ITEMKIND_ROOT:
        action.postCommand = IDC_CREATE_ROOM;
        break;
    case ITEMKIND_ROOM:
        if (!in.isCurrentRoom)
            action.postCommand = IDC_JOIN_ROOM;
        break;
    case ITEMKIND_GAME:
        if (!in.isOwnGame)
            action.postCommand = IDC_JOIN_GAME;
        break;
    case ITEMKIND_MEMBER:
        // The first reason that applies is shown, so the order sets which message wins. The
        // question is asked when none applies.
        if (!in.ownInGame)
            action.refusal = "You may not invite a Player if you have not yet created a Game!";
        else if (!in.ownIsCaptain)
            action.refusal = "You may not invite a Player if you are not your current Game's captain!";
        else if (in.ownGameStartedOrRunning)
            action.refusal = "You may not invite a Player into a Game that has already started!";
        else if (in.memberInGame)
            action.refusal = "You may not invite a Player that is currently in a Game!";
        else
            action.question = "Do you wish to invite Player " + in.name + " to join your Game?";
        break;
    default:
        break;
    }
    return action;
}

SessionButtons ChooseSessionButtons(const ButtonInputs& in, const std::vector<const CTreeItemData*>& entries)
{
    // Starts with all buttons off; index i belongs to command 1044 + i.
    SessionButtons on {};
    if (!in.connected || in.startedOrRunning)
        return on;
    const bool captain = in.currentGame && !in.captain.empty() && in.captain == in.ownName;
    auto any = [&](auto pred) {
        for (const CTreeItemData* e : entries)
            if (pred(*e))
                return true;
        return false;
    };
    on[0] = !in.inGame;
    // Needs a room other than the current one, told apart by address.
    on[1] = !in.inGame
        && any([&](const CTreeItemData& e) { return e.m_nKind == ITEMKIND_ROOM && &e != in.currentRoom; });
    on[2] = in.currentRoom && !in.inGame && !(in.currentRoomKind == ROOMKIND_UDP && !in.udpWorks);
    on[3] = !in.inGame && in.currentRoom && any([](const CTreeItemData& e) {
        if (e.m_nKind != ITEMKIND_GAME)
            return false;
        const auto& g = static_cast<const CGameItemData&>(e);
        if (g.IsJoinProhibited())
            return false;
        // A running game counts as joinable only if it allows late joins and has a free place.
        const bool running = g.IsStarted() || g.IsInProgress();
        return !running || (g.IsJoinAfterStartAllowed() && !g.IsFull());
    });
    on[4] = in.inGame && captain && any([](const CTreeItemData& e) {
        // The own member has a different kind and so does not count as someone to invite.
        return e.m_nKind == ITEMKIND_MEMBER && !static_cast<const CMemberItemData&>(e).IsInGame();
    });
    on[5] = in.inGame && captain;
    on[6] = in.inGame;
    return on;
}

} // namespace vnw
