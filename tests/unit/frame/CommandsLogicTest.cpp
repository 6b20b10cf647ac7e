/*
 * Checks the decisions behind the main frame's commands without a window: whether a command is
 * enabled, why a join or an invitation is refused, and which names the choice lists offer. A test
 * builds a World of tree items, points a CommandState at them and changes a few fields between
 * expectations. The state holds plain pointers, so a change to an item shows at once, and settings
 * made earlier in a test still hold further down.
 */
#include "lobby/frame/CGPMainFrameCommandsLogic.h"
#include "session/CTreeItemData.h"

#include <gtest/gtest.h>

namespace {

using namespace vnw;

struct World {
    CRoomItemData room;
    CRoomItemData other;
    CGameItemData game;
    CMemberItemData member;
    CRootItemData root;
    // Sets kinds and names plus one minimum player count; the other fields keep their defaults,
    // which the first expectations of the tests rely on.
    World()
    {
        room.m_nKind = ITEMKIND_ROOM;
        room.m_strName = "Main";
        room.m_nMinPlayers = 2;
        other.m_nKind = ITEMKIND_ROOM;
        other.m_strName = "Other";
        game.m_nKind = ITEMKIND_GAME;
        game.m_strName = "Chess";
        member.m_nKind = ITEMKIND_MEMBER;
        member.m_strName = "bob";
        root.m_nKind = ITEMKIND_ROOT;
    }
};

TEST(CommandsLogic, EnableRules)
{
    World w;
    CommandState s;
    s.currentRoom = &w.room;
    s.ownName = "Me";
    EXPECT_EQ(CommandEnabled(kCmdChangePassword, s), false);
    EXPECT_EQ(CommandEnabled(kCmdCreateRoom, s), true);
    // An empty optional means the function has no answer for this command. That differs from
    // false, since an empty optional never compares equal to false.
    EXPECT_FALSE(CommandEnabled(kCmdExit, s).has_value());
    // Nothing selected disables the selection-bound items.
    EXPECT_EQ(CommandEnabled(kCmdJoinRoom, s), false);
    s.selected = &w.room;
    EXPECT_EQ(CommandEnabled(kCmdJoinRoom, s), false); // already there
    EXPECT_EQ(CommandEnabled(kCmdCreateGame, s), true);
    // The room is both current and selected, and udpWorks is unset, so the change of kind alone
    // turns game creation off.
    w.room.m_nRoomKind = ROOMKIND_UDP;
    EXPECT_EQ(CommandEnabled(kCmdCreateGame, s), false);
    s.selected = &w.other;
    EXPECT_EQ(CommandEnabled(kCmdJoinRoom, s), true);
    EXPECT_EQ(CommandEnabled(kCmdViewPlayers, s), true);
    s.viewKind = 1;
    EXPECT_EQ(CommandEnabled(kCmdViewGames, s), false);
    EXPECT_EQ(CommandEnabled(kCmdSortRoomContents, s), false);
    // viewKind stays 1, so sortTree alone switches the sort command on. The default is therefore a
    // value other than 0.
    s.sortTree = 0;
    EXPECT_EQ(CommandEnabled(kCmdSortRoomContents, s), true);
    // A full game that has not started: the menu item is off.
    s.selected = &w.game;
    w.game.m_bFull = true;
    EXPECT_EQ(CommandEnabled(kCmdJoinGame, s), false);
    w.game.m_bFull = false;
    EXPECT_EQ(CommandEnabled(kCmdJoinGame, s), true);
    // Waste 'Em! needs a moderator.
    s.selected = &w.member;
    EXPECT_EQ(CommandEnabled(kCmdRemoveFromGame, s), false);
    s.administrator = true;
    EXPECT_EQ(CommandEnabled(kCmdRemoveFromGame, s), true);
}

TEST(CommandsLogic, JoinGameRefusalsInOrder)
{
    World w;
    CommandState s;
    EXPECT_EQ(JoinGameRefusal(s), "You may not join a Game if you have not yet joined a Room!");
    s.currentRoom = &w.room;
    s.inGame = true;
    EXPECT_EQ(JoinGameRefusal(s), "You may not change Games without first exiting your current Game!");
    s.inGame = false;
    w.room.m_nRoomKind = ROOMKIND_UDP;
    EXPECT_EQ(JoinGameRefusal(s),
        "You may not join a game because your current \nInternet connection does not allow UDP messaging.");
    s.udpWorks = true;
    s.selected = &w.game;
    // Both flags are set so that the order shows: the start is reported ahead of the full game,
    // which comes up once m_bStarted is cleared.
    w.game.m_bStarted = true;
    w.game.m_bFull = true;
    EXPECT_EQ(JoinGameRefusal(s), "You may not join this Game after it has started!");
    w.game.m_bStarted = false;
    EXPECT_EQ(JoinGameRefusal(s), "You may not join a Game that is full!");
    w.game.m_bFull = false;
    w.game.m_nJoinProhibited = 1;
    EXPECT_EQ(JoinGameRefusal(s), "Joining this Game is prohibited at this time!");
    w.game.m_nJoinProhibited = 0;
    EXPECT_FALSE(JoinGameRefusal(s));
}

TEST(CommandsLogic, InviteRefusalsInOrder)
{
    World w;
    CommandState s;
    CMemberItemData own;
    own.m_nKind = ITEMKIND_OWN_MEMBER;
    s.selected = &own;
    // The state is not in a game either, so this text also proves that the self check comes before
    // the game check.
    EXPECT_EQ(InviteRefusal(s), "You can't invite yourself to play!");
    s.selected = &w.member;
    EXPECT_EQ(InviteRefusal(s), "You may not invite a Player if you have not yet created a Game!");
    s.inGame = true;
    EXPECT_EQ(InviteRefusal(s), "You may not invite a Player if you are not your current Game's captain!");
}

TEST(CommandsLogic, ChoicesAndTexts)
{
    World w;
    w.member.m_bInGame = true;
    const std::vector<const CTreeItemData*> entries {&w.root, &w.room, &w.other, &w.game, &w.member};
    EXPECT_EQ(RoomChoices(entries, &w.room), std::vector<std::string> {"Other"});
    EXPECT_EQ(GameChoices(entries), std::vector<std::string> {"Chess"});
    EXPECT_TRUE(InviteChoices(entries).empty());
    // The member bob is also in the given list, yet appears once; zed has no tree entry and is
    // kept. Room and game names stay out.
    EXPECT_EQ(PreferenceNames(entries, {"bob", "zed"}), (std::vector<std::string> {"bob", "zed"}));
    EXPECT_NE(NoBrowserText(true).find("view QOR.NET online help."), std::string::npos);
    EXPECT_NE(NoBrowserText(false).find("view Varnholt's home page."), std::string::npos);
}

} // namespace
