/*
 * Checks the status texts, member counts and start rules of the lobby tree entries. A test fills
 * an entry, makes it the shown one with SetInfoItem and compares the whole list of recorded UI
 * calls, so a missing call and a surplus one both fail. Entries also read the globals, such as the
 * own member, its current room and its current game, so each case has to set these first and clear
 * pointers to its locals afterwards.
 */
#include "session/CTreeItemData.h"

#include "SessionFixture.h"

namespace {

class TreeEntries : public SessionTest {
protected:
    // Picks out the status texts alone, so that other UI calls, such as icon updates, cannot upset
    // a comparison of the whole list.
    std::vector<std::string> Info() { return m_ui.CallsStartingWith("StatusInfo"); }
};

} // namespace

TEST_F(TreeEntries, RootRoomAndMemberTexts)
{
    CRootItemData root;
    root.Set(ITEMKIND_ROOT, "QOR.NET");
    root.ShowInfo();
    EXPECT_TRUE(Info().empty()) << "an entry that is not shown calls nothing";

    // Choosing the shown entry sends no text by itself: the list below holds exactly one call, the
    // one from ShowInfo.
    m_ui.SetInfoItem(&root);
    root.ShowInfo();
    EXPECT_EQ(Info(),
        std::vector<std::string> {
            "StatusInfo|0|Qorhaven|Click on a tree item to display information about it here."});

    CRoomItemData room;
    room.Set(ITEMKIND_ROOM, "Lounge", 4, "Chess", "Casual games", 0, "secret", "127.0.0.1", 0);
    m_ui.SetInfoItem(&room);
    // SetMemberCount refreshes the shown entry without a call to ShowInfo. Only 1 takes the
    // singular, so 0 must read "0 Players".
    for (int count : {0, 1, 2}) {
        m_ui.ClearCalls();
        room.SetMemberCount(count);
        std::string expected = "StatusInfo|1|Game: Chess|Casual games|" + std::to_string(count)
            + (count == 1 ? " Player" : " Players");
        EXPECT_EQ(Info(), std::vector<std::string> {expected});
    }

    CMemberItemData member;
    member.Set(ITEMKIND_MEMBER, "Bob", "", -1, -1);
    m_ui.SetInfoItem(&member);
    struct Level {
        int level;
        const char* text;
    } levels[]
        = {{-1, "Novice"}, {1, "Novice"}, {2, "Intermediate"}, {3, "Advanced"}, {4, "Guru"}, {7, "Novice"}};
    // Levels 2 to 4 have their own words; 1 and the values outside the range, here -1 and 7, all
    // read "Novice".
    for (const auto& l : levels) {
        m_ui.ClearCalls();
        member.Update(l.level, "Oslo", "Plays fast", 0x0100007F, 5000);
        EXPECT_EQ(Info(),
            std::vector<std::string> {
                std::string("StatusInfo|3|Skill Level: ") + l.text + "|Location: Oslo|Plays fast"});
    }

    // The own entry takes its text from this profile: level 4 gives "Guru" and the place is
    // "Bergen", although Set below passes neither.
    g_LocalMember.SetGamingProfile(4, "Bergen", "Guru here");
    COwnMemberItemData own;
    m_ui.SetInfoItem(&own);
    own.Set(ITEMKIND_OWN_MEMBER, "Alice", "");
    m_ui.ClearCalls();
    own.SetGamingProfile(-1, "ignored", "ignored");
    EXPECT_EQ(Info(), std::vector<std::string> {"StatusInfo|3|Skill Level: Guru|Location: Bergen|Guru here"})
        << "a negative level keeps the profile and still refreshes";
}

TEST_F(TreeEntries, GameLinesFollowTheFirstRuleThatApplies)
{
    // The expected numbers come from three limits. Before the start up to 4 members count, so 1
    // member leaves 4 - 1 = 3 places; after it up to 6, so 4 members leave 6 - 4 = 2. The room's
    // first setting, 3, is the number needed to start, so 1 member leaves 3 - 1 = 2 still needed.
    CRoomItemData room;
    room.SetSettings(3, 8, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0);
    g_LocalMember.m_pCurrentRoom = &room;
    struct Case {
        const char* what;
        bool own;
        const char* captain;
        int members;
        bool started;
        bool joinAfterStart;
        const char* first;
        const char* second;
    } cases[] = {
        {"a: own game short of players", true, "Alice", 1, false, false, "3 more Players can join.",
            "2 Players needed to start game."},
        {"a: singular", true, "Alice", 2, false, false, "2 more Players can join.",
            "1 Player needed to start game."},
        {"b: captain with enough players", true, "Alice", 3, false, false, "1 more Player can join.",
            "Press \"Start Game\" to begin playing!"},
        {"b: captain compared with case", false, "alice", 3, false, false, "1 more Player can join.",
            "No Players may join at this time."},
        {"c: started, join after start", false, "Bob", 4, true, true, "Game In Progress",
            "2 more Players can join."},
        {"c: singular", false, "Bob", 5, true, true, "Game In Progress", "1 more Player can join."},
        {"d: started without join after start", false, "Bob", 4, true, false, "Game In Progress",
            "No Players may join at this time."},
    };
    for (const auto& c : cases) {
        CGameItemData game;
        game.Set(ITEMKIND_GAME, "Match", 4, 6, 0, 4, c.joinAfterStart, "127.0.0.1", 0);
        // The first name added becomes the captain. The fixture names the own member "Alice", so a
        // captain "alice" does not count as the own one.
        for (int i = 0; i < c.members; ++i)
            game.AddMember(i == 0 ? c.captain : "P" + std::to_string(i));
        if (c.started)
            game.SetStarted();
        g_LocalMember.m_pCurrentGame = c.own ? &game : nullptr;
        m_ui.SetInfoItem(&game);
        m_ui.ClearCalls();
        game.ShowInfo();
        EXPECT_EQ(Info(), std::vector<std::string> {std::string("StatusInfo|2|") + c.first + "|" + c.second})
            << c.what;
        // The game is destroyed at the end of this pass, so neither the UI nor the own member may
        // keep a pointer to it.
        m_ui.SetInfoItem(nullptr);
        g_LocalMember.m_pCurrentGame = nullptr;
    }
}

TEST_F(TreeEntries, AddMemberFillsTheGameAndStartsTheOwnGameOnlyBeforeItsStart)
{
    struct Case {
        const char* what;
        bool own;
        bool alreadyStarted;
        bool startRequested;
    } cases[] = {
        {"own unstarted game", true, false, true},
        {"own game already started", true, true, false},
        {"another game", false, false, false},
    };
    // The second member fills the game, since its limit is 2. That updates the icon once in every
    // row, but requests a start and shows the wait cursor only if the game is the own one and has
    // not started.
    for (const auto& c : cases) {
        CGameItemData game;
        game.Set(ITEMKIND_GAME, "Match", 2, 2, 0, 2, false, "127.0.0.1", 0);
        g_LocalMember.m_pCurrentGame = c.own ? &game : nullptr;
        g_LocalMember.m_bGameStarted = c.alreadyStarted;
        // The flag is global and the first row sets it, so without this reset it would carry over
        // into the next rows.
        g_LocalMember.m_bStartRequested = false;
        m_ui.ClearCalls();
        game.AddMember("Alice");
        EXPECT_FALSE(game.IsFull());
        game.AddMember("Bob");
        EXPECT_TRUE(game.IsFull()) << c.what;
        EXPECT_EQ(g_LocalMember.m_bStartRequested.load(), c.startRequested) << c.what;
        EXPECT_EQ(m_ui.CallsStartingWith("WaitCursor|1").size(), c.startRequested ? 1u : 0u) << c.what;
        EXPECT_EQ(m_ui.CallsStartingWith("UpdateGameIcon|Match").size(), 1u) << c.what;
        theApp.DoWaitCursor(-1);
        g_LocalMember.m_pCurrentGame = nullptr;
    }
    g_LocalMember.m_bGameStarted = false;
}

TEST_F(TreeEntries, RemoveMemberSubtractsWhatItRemovedAndClearsFullOnlyAfterTheStart)
{
    struct Case {
        const char* what;
        std::vector<std::string> members;
        const char* leaving;
        bool started;
        int countAfter;
        bool fullAfter;
    } cases[] = {
        {"before the start a full game stays full", {"A", "B"}, "B", false, 1, true},
        {"after the start it is no longer full", {"A", "B"}, "B", true, 1, false},
        {"an absent name changes no count", {"A", "B"}, "Z", false, 2, true},
        {"a name listed twice goes twice", {"A", "B", "B"}, "B", false, 1, true},
        {"case-sensitive", {"A", "B"}, "b", false, 2, true},
    };
    for (const auto& c : cases) {
        CGameItemData game;
        // The second number is the size of the list, so the game is full once all names are in,
        // which the assertion below relies on.
        game.Set(ITEMKIND_GAME, "Match", 3, static_cast<int>(c.members.size()), 0, 3, false, "h", 0);
        for (const auto& name : c.members)
            game.AddMember(name);
        ASSERT_TRUE(game.IsFull());
        if (c.started)
            game.SetStarted();
        m_ui.ClearCalls();
        // Each entry with exactly this name goes, and the count falls by as many: "A", "B", "B"
        // without "B" gives 3 - 2 = 1. Before the start the game stays full even then and its icon
        // is left alone; after the start it stops being full and the icon is updated once.
        game.RemoveMember(c.leaving);
        EXPECT_EQ(game.GetMemberCount(), c.countAfter) << c.what;
        EXPECT_EQ(game.IsFull(), c.fullAfter) << c.what;
        EXPECT_EQ(m_ui.CallsStartingWith("UpdateGameIcon").size(), c.started ? 1u : 0u) << c.what;
    }

    CGameItemData empty;
    empty.m_nMemberCount = 0;
    empty.m_astrMembers = {"X"}; // a count already off never goes below 0
    empty.RemoveMember("X");
    EXPECT_EQ(empty.GetMemberCount(), 0);
    // With the list empty there is no captain, and reading a member gives an empty string instead
    // of failing.
    EXPECT_EQ(empty.GetCaptain(), "");
    EXPECT_EQ(empty.GetMember(0), "");
    // The next member to join an emptied game becomes its captain.
    empty.AddMember("Cap");
    EXPECT_EQ(empty.GetCaptain(), "Cap");
    // An index just past the end and a negative one both give an empty string, so callers may ask
    // without checking the range.
    EXPECT_EQ(empty.GetMember(1), "");
    EXPECT_EQ(empty.GetMember(-1), "");
}

TEST_F(TreeEntries, UiCallsWaitUntilTheModelLockIsReleased)
{
    CRoomItemData room;
    m_ui.SetInfoItem(&room);
    {
        // The new count is set at once, but its status text is held back until this guard releases
        // the lock at the closing brace. It then arrives exactly once.
        CDeferringLockGuard lock(TreeModelLock());
        room.SetMemberCount(5);
        EXPECT_TRUE(Info().empty());
    }
    EXPECT_EQ(Info().size(), 1u);
}
