/*
 * Checks the decisions behind the lobby tree without a window: sort order, labels, icons, the
 * double-click action and which session buttons are on. The tests build item data with Member,
 * Game and Own, pass it to free functions and compare plain results, mostly row by row from
 * tables. Items are owned by unique_ptr in the test body, while the tables and input structs hold
 * raw pointers to them, so the items must outlive the tables.
 */
#include "lobby/tree/CGPTreeCtrlLogic.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace vnw;

// A member without a player number gets -1 for both parts; just the player number test passes real
// ones.
std::unique_ptr<CMemberItemData> Member(const std::string& name, int a = -1, int b = -1)
{
    auto m = std::make_unique<CMemberItemData>();
    m->Set(ITEMKIND_MEMBER, name, "", a, b);
    return m;
}

std::unique_ptr<CGameItemData> Game(const std::string& name)
{
    auto g = std::make_unique<CGameItemData>();
    g->Set(ITEMKIND_GAME, name, 4, 4, 0, 10, false, "127.0.0.1", 0);
    return g;
}

std::unique_ptr<COwnMemberItemData> Own()
{
    auto o = std::make_unique<COwnMemberItemData>();
    o->Set(ITEMKIND_OWN_MEMBER, "Me", "");
    return o;
}

// Reduces a comparison result to -1, 0 or 1, so the table fixes the order and not the size of the
// number returned.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

// The level decides which rules apply. The own member leads at every level tried, even 10. At
// levels 2 and 3 members come before games in both sorts, and names count only in ByName: Alice
// against bob gives -1 there and 0 in ByKind. Levels 1 and 10 leave other pairs equal.
TEST(TreeSort, ComparatorTable)
{
    auto bob = Member("bob");
    auto alice = Member("Alice");
    auto chess = Game("Chess");
    auto arena = Game("arena");
    auto me = Own();
    struct Case {
        const CTreeItemData* a;
        const CTreeItemData* b;
        int level;
        int byName;
        int byKind;
    };
    const Case cases[] = {
        {me.get(), chess.get(), 1, -1, -1}, // the own member first at every level
        {chess.get(), me.get(), 2, 1, 1},
        {bob.get(), chess.get(), 1, 0, 0}, // the root's children keep their order
        {bob.get(), alice.get(), 1, 0, 0},
        {chess.get(), bob.get(), 2, 1, 1}, // members before games
        {bob.get(), chess.get(), 3, -1, -1},
        {alice.get(), bob.get(), 3, -1, 0}, // names without regard to case
        {bob.get(), alice.get(), 2, 1, 0},
        {chess.get(), arena.get(), 2, 1, 0},
        {bob.get(), chess.get(), 10, 0, 0}, // any other level: equal
        {me.get(), bob.get(), 10, -1, -1},
    };
    // Both sort modes run on the same pair, so one row shows where they agree and where only the
    // name makes the difference.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a->GetName()) + " " + c.b->GetName() + " " + std::to_string(c.level));
        EXPECT_EQ(Sign(CompareTreeEntries(*c.a, *c.b, c.level, TreeSort::ByName)), c.byName);
        EXPECT_EQ(Sign(CompareTreeEntries(*c.a, *c.b, c.level, TreeSort::ByKind)), c.byKind);
    }
}

TEST(TreeSort, PlayerNumberOrder)
{
    // With a factor of 10 the number is A x 10 + B: x is 12, y is 5 and z is 20, so the order is
    // y, x, z.
    std::vector<std::unique_ptr<CMemberItemData>> members;
    members.push_back(Member("x", 1, 2));
    members.push_back(Member("y", 0, 5));
    members.push_back(Member("z", 2, 0));
    std::vector<const CTreeItemData*> order {members[0].get(), members[1].get(), members[2].get()};
    // std::sort needs a strict order, so only a result below 0 counts as less; equal numbers give
    // false both ways.
    std::sort(order.begin(), order.end(),
        [](const CTreeItemData* a, const CTreeItemData* b) { return CompareByPlayerNumber(*a, *b, 10) < 0; });
    EXPECT_STREQ(order[0]->GetName(), "y");
    EXPECT_STREQ(order[1]->GetName(), "x");
    EXPECT_STREQ(order[2]->GetName(), "z");
    // The own member's number comes from the local member's parts.
    g_LocalMember.m_nPlayerNumberA = 0;
    g_LocalMember.m_nPlayerNumberB = 7;
    auto me = Own();
    // The own number is 0 x 10 + 7 = 7, which lies after y with 5 and before x with 12.
    EXPECT_GT(CompareByPlayerNumber(*me, *members[1], 10), 0);
    EXPECT_LT(CompareByPlayerNumber(*me, *members[0], 10), 0);
    // Numbers past 32 bits wrap as the player list's do: 65536 x 65536 + 7 is 7.
    auto wrapped = Member("w", 65536, 7);
    auto eight = Member("v", 0, 8);
    // Without the wrap the first number would be far above 8 and the order would turn round.
    EXPECT_LT(CompareByPlayerNumber(*wrapped, *eight, 65536), 0);
}

TEST(TreeLabels, RootAndRooms)
{
    EXPECT_EQ(RootLabel(0), "Gaming Rooms");
    // A count of 0 is left out altogether; any other shown here follows after two spaces, in
    // brackets.
    EXPECT_EQ(RootLabel(7), "Gaming Rooms  (7)");
    EXPECT_EQ(RoomLabel("Main Hall", 0), "Main Hall");
    EXPECT_EQ(RoomLabel("Main Hall", 3), "Main Hall  (3)");
    EXPECT_EQ(TreeImageIndex(TREEIMG_MEMBER, OVERLAY_NONE), TREEIMG_MEMBER);
    // Without an overlay the index is the image itself; with one it must be a different picture.
    EXPECT_NE(TreeImageIndex(TREEIMG_GAME_GREEN, OVERLAY_NO_ENTRY),
        TreeImageIndex(TREEIMG_GAME_GREEN, OVERLAY_NONE));
    EXPECT_GE(TreeImageIndex(TREEIMG_ROOT, OVERLAY_ADMINISTRATOR), 9);
}

TEST(TreeIcons, GameIconTable)
{
    // The white icon belongs to a game with none of the four conditions set. A full game refuses
    // entry even if it admits members after the start, and a started one refuses entry unless it
    // does.
    struct Case {
        const char* what;
        bool full, started, joinAfterStart;
        int prohibited;
        int image, overlay;
    };
    const Case cases[] = {
        {"open", false, false, false, 0, TREEIMG_GAME_WHITE, OVERLAY_NONE},
        {"admits after start", false, false, true, 0, TREEIMG_GAME_GREEN, OVERLAY_NONE},
        {"full, even admitting after start", true, false, true, 0, TREEIMG_GAME_GREEN, OVERLAY_NO_ENTRY},
        {"started, admits nobody", false, true, false, 0, TREEIMG_GAME_GREEN, OVERLAY_NO_ENTRY},
        {"started, admits members", false, true, true, 0, TREEIMG_GAME_GREEN, OVERLAY_NONE},
        {"prohibited", false, false, false, 1, TREEIMG_GAME_GREEN, OVERLAY_NO_ENTRY},
    };
    for (const Case& c : cases) {
        // A new game is built for each row and all four flags are set, so no row depends on the
        // one before or on defaults.
        auto g = Game("G");
        g->m_bFull = c.full;
        g->m_bStarted = c.started;
        g->m_bJoinAfterStart = c.joinAfterStart;
        g->m_nJoinProhibited = c.prohibited;
        const TreeIcon icon = GameIcon(*g);
        EXPECT_EQ(icon.image, c.image) << c.what;
        EXPECT_EQ(icon.overlay, c.overlay) << c.what;
    }
}

TEST(TreeDoubleClick, ActionsAndRefusalsInOrder)
{
    // What a double click should lead to: a command to post, with 0 for none, a refusal text or a
    // question. No row expects more than one of them.
    struct Case {
        const char* what;
        DoubleClickInputs in;
        int post;
        std::string refusal;
        bool asks;
    };
    // Makes the input for a double click on Bob. Each refusal row leaves the later obstacles in
    // place too, so it proves the order: with no game of my own, the started game and Bob's own
    // game are not mentioned.
    auto member = [](bool ownInGame, bool captain, bool started, bool memberInGame) {
        DoubleClickInputs in;
        in.kind = ITEMKIND_MEMBER;
        in.name = "Bob";
        in.ownInGame = ownInGame;
        in.ownIsCaptain = captain;
        in.ownGameStartedOrRunning = started;
        in.memberInGame = memberInGame;
        return in;
    };
    DoubleClickInputs root;
    root.kind = ITEMKIND_ROOT;
    DoubleClickInputs room;
    room.kind = ITEMKIND_ROOM;
    DoubleClickInputs currentRoom = room;
    currentRoom.isCurrentRoom = true;
    DoubleClickInputs game;
    game.kind = ITEMKIND_GAME;
    DoubleClickInputs ownGame = game;
    ownGame.isOwnGame = true;
    DoubleClickInputs own;
    own.kind = ITEMKIND_OWN_MEMBER;
    const Case cases[] = {
        {"root", root, IDC_CREATE_ROOM, "", false},
        {"another room", room, IDC_JOIN_ROOM, "", false},
        {"the current room", currentRoom, 0, "", false},
        {"another game", game, IDC_JOIN_GAME, "", false},
        {"the own game", ownGame, 0, "", false},
        {"the own member", own, 0, "", false},
        {"no entry", DoubleClickInputs {}, 0, "", false},
        {"no game of my own", member(false, true, true, true), 0,
            "You may not invite a Player if you have not yet created a Game!", false},
        {"not the captain", member(true, false, true, true), 0,
            "You may not invite a Player if you are not your current Game's captain!", false},
        {"started", member(true, true, true, true), 0,
            "You may not invite a Player into a Game that has already started!", false},
        {"member in a game", member(true, true, false, true), 0,
            "You may not invite a Player that is currently in a Game!", false},
        {"invite", member(true, true, false, false), 0, "", true},
    };
    for (const Case& c : cases) {
        const DoubleClickAction a = ChooseDoubleClick(c.in);
        EXPECT_EQ(a.postCommand, c.post) << c.what;
        EXPECT_EQ(a.refusal, c.refusal) << c.what;
        EXPECT_EQ(!a.question.empty(), c.asks) << c.what;
    }
    // The table only checks that a question exists; its text, with the player's name in it, is
    // compared here.
    EXPECT_EQ(ChooseDoubleClick(member(true, true, false, false)).question,
        "Do you wish to invite Player Bob to join your Game?");
}

TEST(TreeButtons, SessionButtonTable)
{
    auto room = std::make_unique<CRoomItemData>();
    room->Set(ITEMKIND_ROOM, "Hall", 1, "Chess", "", 0, "", "127.0.0.1", 0);
    auto other = std::make_unique<CRoomItemData>();
    other->Set(ITEMKIND_ROOM, "Den", 2, "Chess", "", 0, "", "127.0.0.1", 0);
    auto game = Game("G");
    // The own name is among the game's members, while Bob belongs to no game and can still be
    // invited.
    game->m_astrMembers = {"Me"};
    auto idle = Member("Bob");
    const std::vector<const CTreeItemData*> entries {room.get(), other.get(), game.get(), idle.get()};

    ButtonInputs lobby;
    lobby.currentRoom = room.get();
    lobby.ownName = "Me";
    // The inputs are built up by copying. captain must be complete before playing copies it, or
    // the running game would lack its game and captain.
    ButtonInputs captain = lobby;
    captain.inGame = true;
    captain.currentGame = game.get();
    captain.captain = "Me";
    ButtonInputs udp = lobby;
    udp.currentRoomKind = ROOMKIND_UDP;
    ButtonInputs down = lobby;
    down.connected = false;
    ButtonInputs playing = captain;
    playing.startedOrRunning = true;

    // A row gives the whole set of buttons, so one that is wrongly on fails as well. In a room the
    // first four are on and the last three off; for a captain it is the reverse. With the current
    // room as the only entry, the second and fourth go off too.
    struct Case {
        const char* what;
        ButtonInputs in;
        std::vector<const CTreeItemData*> entries;
        SessionButtons on;
    };
    const Case cases[] = {
        {"in a room", lobby, entries, {true, true, true, true, false, false, false}},
        {"only the current room", lobby, {room.get()}, {true, false, true, false, false, false, false}},
        {"UDP room without UDP", udp, entries, {true, true, false, true, false, false, false}},
        {"captain of a game", captain, entries, {false, false, false, false, true, true, true}},
        {"disconnected", down, entries, {}},
        {"game running", playing, entries, {}},
    };
    // The entries belong to the input as much as the state does: the first two rows differ in
    // nothing else.
    for (const Case& c : cases)
        EXPECT_EQ(ChooseSessionButtons(c.in, c.entries), c.on) << c.what;
}

} // namespace
