// The lobby handler's slots, fed one message at a time with recording fakes of the tree, the
// boxes, the chat windows and the game.
#include "protocol/MsgDef.h"
#include "session/CGameConnectStatus.h"
#include "session/CRoomConnection.h"
#include "session/CTreeItemData.h"

#include "Deliver.h"
#include "LogOnFixture.h"

#include <algorithm>
#include <limits>

namespace {

// A room connection that records what the lobby side asks of it.
class FakeRoom final : public CRoomConnection {
public:
    // Ignores the address, so no test depends on where the handler wants to connect.
    void SetServer(const std::string&, int) override { }
    // Records the call and answers from connects, so a test can play a failed connection without a
    // network.
    int Connect() override
    {
        calls.push_back("Connect");
        return connects ? 1 : 0;
    }
    // Starts no thread; recording the call is enough to prove that it came after Connect.
    bool StartReceiveThread() override
    {
        calls.push_back("StartReceiveThread");
        return true;
    }
    void Disconnect() override { calls.push_back("Disconnect"); }
    std::vector<std::string> calls;
    bool connects = true;
};

// Gives each test a fresh handler and connection on top of the log-on fixture. Messages go in
// through Send, and the effects are read from the recording fakes m_ui and m_game or from the
// global state.
class LobbyHandler : public LogOnTest {
protected:
    void SetUp() override
    {
        // The base comes first, because the handler is built from the global message table right
        // after it.
        LogOnTest::SetUp();
        m_connection = std::make_shared<CLobbyConnection>();
        m_handler = std::make_unique<CLobbyMsgHandler>(g_pMsgTable.Get(), m_connection);
        // Drops whatever the set-up recorded, so tests can compare the complete list of calls.
        m_ui.ClearCalls();
    }
    void TearDown() override
    {
        // Taken down in reverse order: the handler goes before the connection it was given, and
        // both before the base.
        m_handler.reset();
        m_connection.reset();
        LogOnTest::TearDown();
    }
    // Returns what Dispatch returned: 1 for a message the handler took, -1 for one that fell to
    // the base.
    int32_t Send(int32_t type, const std::function<void(MsgCodec&)>& fill = {})
    {
        return Deliver(*m_handler, type, fill);
    }
    static std::function<void(MsgCodec&)> Int(int32_t value)
    {
        // Captured by value, because the function is run after Int has returned.
        return [value](MsgCodec& c) { c.SetFieldI(0, value); };
    }
    static std::function<void(MsgCodec&)> IntText(int32_t value, const std::string& text)
    {
        return [value, text](MsgCodec& c) {
            // Fields are numbered separately for each type, so integer 0 and text 0 are two
            // different fields.
            c.SetFieldI(0, value);
            c.SetFieldS(0, text.c_str());
        };
    }
    // MSG_PLAYER_JOINED of a view: game, two numbers, member.
    void Joined(const std::string& game, const std::string& member)
    {
        // An empty game name means that the member is in the room but in no game. The two numbers
        // are filler, yet they must be set, as Deliver expects every field of a message to be
        // filled.
        Send(MSG_PLAYER_JOINED, [&](MsgCodec& c) {
            c.SetFieldS(0, game.c_str());
            c.SetFieldI(0, 1);
            c.SetFieldI(1, 2);
            c.SetFieldS(1, member.c_str());
        });
    }
    void GameInfo(const std::string& game)
    {
        // Only the game name matters to the tests; the five integers and the second text are
        // filler.
        Send(MSG_GAME_INFO, [&](MsgCodec& c) {
            c.SetFieldS(0, game.c_str());
            for (int i = 0; i < 5; ++i)
                c.SetFieldI(i, i);
            c.SetFieldS(1, "x");
        });
    }
    void ListCount(int games, int players)
    {
        // Games come first and players second. Which of the two decides depends on the kind of
        // view that is pending.
        Send(MSG_LIST_COUNT, [&](MsgCodec& c) {
            c.SetFieldI(0, games);
            c.SetFieldI(1, players);
        });
    }

    std::shared_ptr<CLobbyConnection> m_connection;
    std::unique_ptr<CLobbyMsgHandler> m_handler;
};

TEST_F(LobbyHandler, EverySlotOfTheLobbyAnswersAndOthersFallToTheBase)
{
    // Even with empty texts and a status of 0 the slot must report the message as handled.
    EXPECT_EQ(Send(MSG_STATUS_REPLY,
                  [](MsgCodec& c) {
                      c.SetFieldI(0, 0);
                      c.SetFieldS(0, "");
                      c.SetFieldS(1, "");
                  }),
        1);
    EXPECT_EQ(Send(MSG_LOBBY_305, Int(1)), 1);
    EXPECT_EQ(Send(MSG_CHAT,
                  [](MsgCodec& c) {
                      c.SetFieldS(0, "a");
                      c.SetFieldS(1, "b");
                  }),
        -1)
        << "a room message is not the lobby's";
    EXPECT_TRUE(m_ui.Calls().empty());
}

TEST_F(LobbyHandler, RoomListUpdatesReachTheTree)
{
    // Each field has a distinct value, so a swapped pair would show in the recorded call. The 44
    // and "secret" do not appear there: neither is passed on to the tree.
    Send(MSG_ROOM_INFO, [](MsgCodec& c) {
        c.SetFieldS(0, "Den");
        c.SetFieldS(1, "Chess");
        c.SetFieldI(0, 7);
        c.SetFieldI(1, 12);
        c.SetFieldI(2, 33);
        c.SetFieldI(3, 44);
        c.SetFieldC(0, 5);
        c.SetFieldS(2, "secret");
        c.SetFieldS(3, "A quiet room");
        c.SetFieldS(4, "127.0.0.1");
        c.SetFieldI(4, 4100);
    });
    Send(MSG_ROOM_MEMBER_COUNT, [](MsgCodec& c) {
        c.SetFieldI(0, 7);
        c.SetFieldI(1, 13);
    });
    // A result of -1 is handed to the tree unchanged, without a box from the handler.
    Send(MSG_FIND_MEMBER_RESULT, Int(-1));
    Send(MSG_VIEW_ROOM_RESULT, [](MsgCodec& c) {
        c.SetFieldI(0, 3);
        c.SetFieldI(1, 0);
    });
    // The record lists 33 before the member count 12, though the message carries them the other
    // way round.
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"AddRoom|Den|7|Chess|A quiet room|127.0.0.1|33|12|5|4100",
            "SetRoomMemberCount|7|13", "OnFindMemberResult|-1", "OnRoomViewFailed|3"}));
}

TEST_F(LobbyHandler, ARemovedRoomIsTheGamesEndOnlyWhenItIsTheOwnOne)
{
    // A local object that the global pointer refers to, so the pointer must be cleared before the
    // test returns.
    CRoomItemData own;
    own.Set(ITEMKIND_ROOM, "Den", 7, "Chess", "", 1, "", "127.0.0.1", 1);
    own.MarkEntered();
    g_LocalMember.m_pCurrentRoom = &own;
    g_GameConnectStatus.Set(1);
    // The message carries just a name. "Hall" is not the member's room, so the tree drops it and
    // the game's status stays 1.
    Send(MSG_ROOM_REMOVED, [](MsgCodec& c) { c.SetFieldS(0, "Hall"); });
    EXPECT_EQ(m_ui.CallsStartingWith("RemoveEntry"), std::vector<std::string> {"RemoveEntry|Hall"});
    EXPECT_EQ(g_GameConnectStatus.Get(), 1);
    // The same message for the entered room ends the game connection instead: the status goes to
    // -1 and the game is told 0.
    Send(MSG_ROOM_REMOVED, [](MsgCodec& c) { c.SetFieldS(0, "Den"); });
    EXPECT_EQ(m_ui.CallsStartingWith("RemoveEntry").size(), 1u) << "the tree keeps the own room";
    EXPECT_EQ(g_GameConnectStatus.Get(), -1);
    EXPECT_EQ(m_game.Calls().back(), "GameConnected|0");
    g_LocalMember.m_pCurrentRoom = nullptr;
}

TEST_F(LobbyHandler, TheRoomBeingLeftGoesFromTheTreeWithoutEndingTheGame)
{
    // The member made "Den" and moves on: the service removes the emptied room while the join
    // of the next one is under way.
    CRoomItemData own;
    own.Set(ITEMKIND_ROOM, "Den", 7, "Chess", "", 1, "", "127.0.0.1", 1);
    own.MarkEntered();
    g_LocalMember.m_pCurrentRoom = &own;
    g_nCurrentRoomId = 7;
    g_GameConnectStatus.Set(1);
    // The join under way is the difference from the previous test: the same removal of "Den" now
    // reaches the tree and leaves the game status at 1.
    m_connection->JoinRoom(9);
    Send(MSG_ROOM_REMOVED, [](MsgCodec& c) { c.SetFieldS(0, "Den"); });
    EXPECT_EQ(g_GameConnectStatus.Get(), 1);
    EXPECT_EQ(m_ui.CallsStartingWith("RemoveEntry"), std::vector<std::string> {"RemoveEntry|Den"});
    g_LocalMember.m_pCurrentRoom = nullptr;
    // JoinRoom works on global state, so the connection and the room id are cleared for the tests
    // that follow.
    theApp.m_pRoomConnection.Take();
    g_nCurrentRoomId = 0;
}

TEST_F(LobbyHandler, JoinResultsConnectTheRoomOrReportTheRefusal)
{
    // Expected outcome of each join result: the calls on the room connection, the connected flag,
    // the room id left behind and the calls on the tree.
    struct Case {
        int result;
        bool connects;
        std::vector<std::string> roomCalls;
        bool roomConnected;
        int roomIdAfter;
        std::vector<std::string> treeCalls;
    } cases[] = {
        {0, true, {"Connect", "StartReceiveThread"}, true, 9, {}},
        {0, false, {"Connect"}, false, 9, {}},
        {-2, true, {}, false, 0, {"OnRoomJoinFailed|-2"}},
    };
    // Result 0 connects, and the receive thread starts only if that worked. A failed connection
    // keeps room id 9 and tells the tree nothing. A refusal such as -2 never touches the
    // connection, resets the id to 0 and passes the code to the tree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        auto room = std::make_shared<FakeRoom>();
        room->connects = c.connects;
        // The handler finds the room connection through theApp, so this is where the fake has to
        // be.
        theApp.m_pRoomConnection.Set(room);
        // Reset for each case, or the first one's success would carry over into the second.
        theApp.m_bRoomConnected = false;
        g_nCurrentRoomId = 9;
        m_ui.ClearCalls();
        Send(MSG_JOIN_ROOM_RESULT, Int(c.result));
        EXPECT_EQ(room->calls, c.roomCalls);
        EXPECT_EQ(theApp.m_bRoomConnected.load(), c.roomConnected);
        EXPECT_EQ(g_nCurrentRoomId.load(), c.roomIdAfter);
        EXPECT_EQ(m_ui.Calls(), c.treeCalls);
    }
}

TEST_F(LobbyHandler, CreateRoomRefusalsExplainThemselvesThenTellTheTree)
{
    // Success is silent here: no box and no call on the tree.
    Send(MSG_CREATE_ROOM_RESULT, Int(0));
    EXPECT_TRUE(m_ui.Calls().empty());
    Send(MSG_CREATE_ROOM_RESULT, Int(120));
    Send(MSG_CREATE_ROOM_RESULT, Int(7));
    // The box comes before the tree is told, in both cases. Result 120 has a text of its own; any
    // other refusal, here 7, gets the general one.
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"Box|" + ObscenityNotice() + "|48", "OnRoomCreateFailed|120",
            "BoxEx|Room creation failed.\n\nPlease try again.|Communications Error|0",
            "OnRoomCreateFailed|7"}));
    EXPECT_EQ(ObscenityNotice(),
        "Our filter detected a possible obscenity.\n\nIf you believe this message was received in error, "
        "please "
        "send email to support@qor.net.");
}

TEST_F(LobbyHandler, APlayersViewCollectsNamesOnceAndEndsOnTheLastEntry)
{
    // View kind 1 lists players, so the 3 players of the count decide when it ends and the 2 games
    // play no part.
    g_LocalMember.SetViewRequest("Den", 1);
    ListCount(2, 3);
    Joined("", "Bob");
    Joined("Duel", "Carol");
    EXPECT_TRUE(m_ui.CallsStartingWith("OnRoomViewResult").empty());
    // The third entry ends the view although it repeats a name: repeats count towards the end but
    // are not listed again, so three entries leave two names.
    Joined("", "Bob");
    EXPECT_EQ(m_ui.CallsStartingWith("OnRoomViewResult").size(), 1u);
    // A member who is in a game is listed with the game's name added, one without a game by name
    // alone.
    EXPECT_EQ(GetViewList().names, (std::vector<std::string> {"Bob", "Carol (Currently in Game Duel)"}));
}

TEST_F(LobbyHandler, AGamesViewListsGamesAndEndsOnThePlayerEntries)
{
    // View kind 2 lists games, but it is the player entries that end it.
    g_LocalMember.SetViewRequest("Den", 2);
    ListCount(3, 2);
    // Four game messages arrive for a count of 3 and the view stays open. The repeated "Duel" and
    // the empty name are left out, so two names remain.
    GameInfo("Duel");
    GameInfo("Duel");
    GameInfo("");
    GameInfo("Melee");
    Joined("Duel", "Bob");
    EXPECT_TRUE(m_ui.CallsStartingWith("OnRoomViewResult").empty());
    // The second of 2 player entries closes the view; the players' names do not get into the list.
    Joined("Melee", "Carol");
    EXPECT_EQ(m_ui.CallsStartingWith("OnRoomViewResult").size(), 1u);
    EXPECT_EQ(GetViewList().names, (std::vector<std::string> {"Duel", "Melee"}));
}

TEST_F(LobbyHandler, AnEmptyRoomEndsTheViewWithABox)
{
    g_LocalMember.SetViewRequest("Den", 1);
    // Four games do not help a players view: with 0 players no entry would follow to end it, so it
    // ends at once with the box.
    ListCount(4, 0);
    EXPECT_EQ(g_LocalMember.m_nViewKind.load(), 0);
    g_LocalMember.SetViewRequest("Hall", 2);
    // The other way round, 0 games end a games view although 5 players are present.
    ListCount(0, 5);
    EXPECT_EQ(g_LocalMember.m_nViewKind.load(), 0);
    EXPECT_EQ(g_LocalMember.GetViewRoom(), "");
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"Box|There are currently no Players in Room Den!|48",
            "BoxEx|There are currently no Games in Room Hall!|View Games|48"}));
    // The list must be gone as well, not merely empty.
    EXPECT_FALSE(GetViewList().exists);
}

TEST_F(LobbyHandler, StrayEntriesAndANewCountLeaveNoListBehind)
{
    Joined("", "Bob"); // outside any view
    // The entry counted although nobody asked for it, but it opened no view and showed nothing.
    EXPECT_EQ(GetViewList().remaining, -1);
    EXPECT_TRUE(m_ui.Calls().empty());
    ListCount(1, 1); // no view pending: ignored
    EXPECT_FALSE(GetViewList().exists);

    g_LocalMember.SetViewRequest("Den", 1);
    // Zero games do not end a players view; the 3 players are what it waits for.
    ListCount(0, 3);
    Joined("", "Bob");
    // After Bob, 2 of the 3 entries were still due, the same number as the new count. The empty
    // list of names is therefore what proves the restart.
    ListCount(0, 2); // a new count replaces the pending list
    EXPECT_TRUE(GetViewList().names.empty());
    EXPECT_EQ(GetViewList().remaining, 2);
}

TEST_F(LobbyHandler, CountsBelowZeroCountNone)
{
    // The lowest int is the hardest case: taking one more off it would overflow, so the count has
    // to be raised to 0 before any entry is counted.
    constexpr int kLowest = std::numeric_limits<int>::min();
    // A players view told of fewer than no players shows the empty room's box and ends.
    g_LocalMember.SetViewRequest("Den", 1);
    ListCount(3, kLowest);
    EXPECT_EQ(g_LocalMember.m_nViewKind.load(), 0);
    EXPECT_FALSE(GetViewList().exists);
    EXPECT_EQ(m_ui.Calls(), std::vector<std::string> {"Box|There are currently no Players in Room Den!|48"});

    // A games view counts its ending entries from no players, and an entry counts on below 0.
    g_LocalMember.SetViewRequest("Hall", 2);
    // The 2 games keep this view open, unlike the players view above, so the corrected player
    // count can be read.
    ListCount(2, kLowest);
    EXPECT_EQ(GetViewList().remaining, 0);
    Joined("Duel", "Bob");
    EXPECT_EQ(GetViewList().remaining, -1);

    // The rooms' member counts reach the tree as none.
    m_ui.ClearCalls();
    // The same message as in the tree test, with the member count out of range; the 0 stands where
    // the 12 was.
    Send(MSG_ROOM_INFO, [](MsgCodec& c) {
        c.SetFieldS(0, "Den");
        c.SetFieldS(1, "Chess");
        c.SetFieldI(0, 7);
        c.SetFieldI(1, kLowest);
        c.SetFieldI(2, 33);
        c.SetFieldI(3, 44);
        c.SetFieldC(0, 5);
        c.SetFieldS(2, "");
        c.SetFieldS(3, "A quiet room");
        c.SetFieldS(4, "127.0.0.1");
        c.SetFieldI(4, 4100);
    });
    Send(MSG_ROOM_MEMBER_COUNT, [](MsgCodec& c) {
        c.SetFieldI(0, 7);
        c.SetFieldI(1, -1);
    });
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {
            "AddRoom|Den|7|Chess|A quiet room|127.0.0.1|33|0|5|4100", "SetRoomMemberCount|7|0"}));
}

TEST_F(LobbyHandler, GamingProfileAnswers)
{
    // The byte 0x43 is recorded as 67, and the tree gets "Berlin" before "likes chess", the
    // reverse of their order in the message.
    Send(MSG_GAMING_PROFILE, [](MsgCodec& c) {
        c.SetFieldS(0, "x");
        c.SetFieldS(1, "Bob");
        c.SetFieldC(0, 0x43);
        c.SetFieldS(2, "likes chess");
        c.SetFieldS(3, "Berlin");
    });
    // Result 0 leaves no trace, so these five results add only four calls. Result 1 refreshes the
    // member's own entry, 2 and 120 have their own texts, and 9 stands for any other error.
    for (int result : {0, 1, 2, 120, 9})
        Send(MSG_GAMING_PROFILE_RESULT, Int(result));
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"UpdateMember|Bob|67|Berlin|likes chess|0|0",
            "UpdateMember|Alice|-1|||0|0",
            "Box|The nickname you chose was already used.  Please try again.|48",
            "Box|" + ObscenityNotice() + "|48",
            "Box|Unable to change your Gaming Profile -- an error has occured|0"}));
}

TEST_F(LobbyHandler, MembershipProfileRefusalsDropThePendingValues)
{
    // pendingKept tells whether the typed address and password are still stored after the answer.
    struct Case {
        int result;
        std::string call;
        bool pendingKept;
    } cases[] = {
        {0, "", true},
        {1, "UpdateMember|Alice|-1|||0|0", false},
        {2,
            "BoxEx|The nickname you chose was already used.  Please try again.|Change Membership Profile "
            "Failed|48",
            false},
        {120, "BoxEx|" + ObscenityNotice() + "|Change Membership Profile Failed|48", false},
        {122,
            "BoxEx|" + BannedEmailNotice("new@example.com", "Mallory")
                + "|Change Membership Profile Failed|48",
            false},
        {5,
            "BoxEx|A communications error has occurred.  Please try again.|Change Membership Profile "
            "Failed|48",
            false},
    };
    // Only result 0 keeps the pending values, because the profile that follows still needs the
    // typed password. Result 122 puts the pending address into its box, so the text has to be
    // built before the values are dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        m_ui.ClearCalls();
        // Set again for each case, since most answers clear them.
        g_LocalMember.SetPendingEmail("new@example.com");
        g_LocalMember.SetPendingPassword("pw");
        Send(MSG_MEMBERSHIP_PROFILE_RESULT, IntText(c.result, "Mallory"));
        EXPECT_EQ(
            m_ui.Calls(), c.call.empty() ? std::vector<std::string> {} : std::vector<std::string> {c.call});
        EXPECT_EQ(g_LocalMember.GetPendingPassword(), c.pendingKept ? "pw" : "");
        EXPECT_EQ(g_LocalMember.GetPendingEmail(), c.pendingKept ? "new@example.com" : "");
    }
    EXPECT_EQ(BannedEmailNotice("a@b", "M"),
        "Our records indicate that Email address a@b belongs to Member \"M\".  This Member's acount has been "
        "closed and the Email address has been banned due to violations of the QOR.NET membership policy.  "
        "Please Email support@qor.net if you feel that this information is in error.");
}

class MembershipProfile : public LobbyHandler {
protected:
    // Sends a complete profile in which only the password, text 2, and the address, text 9, vary.
    // The numbers sit at the edges of their types: -1 for a 16-bit value, and bytes from 200 to
    // 205, which are above the signed range.
    void Profile(const std::string& password, const std::string& email)
    {
        Send(MSG_MEMBERSHIP_PROFILE, [&](MsgCodec& c) {
            const char* texts[] = {"Alice", "Alice A.", password.c_str(), "1 Road", "", "Town", "ST", "Land",
                "12345", email.c_str(), "other"};
            for (int i = 0; i < 11; ++i)
                c.SetFieldS(i, texts[i]);
            c.SetFieldL(0, -1);
            c.SetFieldL(1, 1);
            c.SetFieldI(0, 6);
            for (int i = 0; i < 6; ++i)
                c.SetFieldC(i, static_cast<uint8_t>(200 + i));
        });
    }
};

TEST_F(MembershipProfile, TheTypedPasswordStandsWhateverTheServerSent)
{
    // The two blanks at the end must survive, so the password may not be trimmed on its way into
    // the profile.
    g_LocalMember.SetPendingPassword("typed  ");
    Profile("from server", "a@example.com");
    CMemberProfile stored = g_LocalMember.GetProfile();
    EXPECT_EQ(stored.m_strPassword, "typed  ");
    EXPECT_EQ(g_LocalMember.GetPassword(), "typed  ");
    EXPECT_EQ(stored.m_strEmail, "a@example.com");
    EXPECT_EQ(stored.m_nCdRom, -1) << "16-bit values keep their sign";
    // The sixth byte, 200 + 5; read as a signed byte it would be -51.
    EXPECT_EQ(stored.m_nCpu, 205) << "bytes do not";
    EXPECT_EQ(stored.m_nProviders, 6);
    // One profile uses the pending password up, which is why the next one falls back to the
    // server's.
    EXPECT_EQ(g_LocalMember.GetPendingPassword(), "");
    EXPECT_TRUE(m_ui.Calls().empty()) << "the first profile after log-on has no address to compare";
    EXPECT_EQ(theApp.GetSavedPassword("Alice"), "") << "no saved password: none appears";

    Profile("from server", "a@example.com");
    EXPECT_EQ(g_LocalMember.GetPassword(), "from server") << "without a pending password the server's stands";
}

TEST_F(MembershipProfile, ASavedPasswordIsRewrittenAndAChangedAddressDropsIt)
{
    // A password must already be saved, because a profile only rewrites a saved one and never
    // starts saving.
    ASSERT_TRUE(theApp.WriteSavedPassword("Alice", "old"));
    // Gives the member a first address, so that the later profiles have something to be compared
    // with.
    Profile("ignored", "a@example.com");
    g_LocalMember.SetPendingPassword("new one");
    // Same address, new password: the saved copy follows the typed one, and no box appears.
    Profile("ignored", "a@example.com");
    EXPECT_EQ(theApp.GetSavedPassword("Alice"), "new one");
    EXPECT_TRUE(m_ui.Calls().empty());

    // A different address announces a new password by mail, so the saved one is deleted instead of
    // being updated.
    Profile("ignored", "b@example.com");
    EXPECT_EQ(
        m_ui.Calls(), (std::vector<std::string> {"BoxEx|" + NewPasswordNotice() + "|Email Verification|0"}));
    EXPECT_EQ(theApp.GetSavedPassword("Alice"), "");
    // rfind from position 0 can match only at the start, so this compares just the beginning of
    // the text.
    EXPECT_EQ(
        NewPasswordNotice().rfind("You should receive your new password via Email within one day.  If", 0),
        0u);
}

TEST_F(LobbyHandler, PublicInfoReachesTheGameOnlyWhileItRuns)
{
    // Two of the texts are longer than their place in the record: 60 characters arrive as 49 and
    // "ABCD" as "ABC".
    auto info = [&] {
        Send(MSG_PUBLIC_INFO, [](MsgCodec& c) {
            c.SetFieldS(0, "Bob");
            c.SetFieldS(1, std::string(60, 'c').c_str());
            c.SetFieldS(2, "ABCD");
            c.SetFieldS(3, "Land");
            c.SetFieldL(0, 1);
            c.SetFieldL(1, 0);
            for (int i = 0; i < 6; ++i)
                c.SetFieldC(i, static_cast<uint8_t>(i + 1));
        });
    };
    info();
    EXPECT_TRUE(m_game.Calls().empty()) << "status 0: dropped";
    g_GameConnectStatus.Set(1);
    info();
    // The list was empty before the status was set, so both calls come from setting it and from
    // the message that follows.
    ASSERT_EQ(m_game.Calls().size(), 2u);
    EXPECT_EQ(m_game.Calls().back(), "PublicInfo|Bob|" + std::string(49, 'c') + "|ABC|Land|1|0|1|2|3|4|5|6")
        << "each text cut to its field less one";
}

TEST_F(LobbyHandler, UserGameDataCountsOnlyTheLatestRequest)
{
    // The sequence says which request is being answered; a status of 0 means the data was found.
    auto data = [&](int sequence, int status, const std::string& bytes) {
        Send(MSG_USER_GAME_DATA, [&](MsgCodec& c) {
            c.SetFieldI(0, sequence);
            c.SetFieldI(1, status);
            c.SetFieldB(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        });
    };
    // Collects the answer as a caller would: the result is the number of bytes, 0 for nothing
    // there or -1 for a failure.
    auto take = [&] {
        std::vector<uint8_t> bytes;
        int32_t result = 0;
        m_connection->TakeUserGameData(bytes, result);
        return std::make_pair(result, std::string(bytes.begin(), bytes.end()));
    };
    // Sets up request 2 as the one being waited for; -2 is the value while no answer has come.
    m_connection->m_nGetSequence = 2;
    m_connection->m_nGetResult = -2;
    data(1, 0, "old");
    EXPECT_EQ(m_connection->m_nGetResult.load(), -2) << "an older answer is ignored";
    data(2, 0, "first");
    data(2, 0, "abc"); // replaces the uncollected copy
    // The 3 is the length of "abc"; nothing of "first" is left over or added to.
    EXPECT_EQ(take(), std::make_pair(3, std::string("abc")));
    EXPECT_EQ(m_connection->m_nGetResult.load(), 0) << "collected";
    data(2, 0, "");
    EXPECT_EQ(take(), std::make_pair(0, std::string())) << "found but empty reads as idle";
    // Any status other than 0 is a failure, and the bytes sent with it are not handed out.
    data(2, 5, "ignored");
    EXPECT_EQ(take(), std::make_pair(-1, std::string()));

    auto saved = [&](int sequence, int status) {
        Send(MSG_SAVE_USER_GAME_DATA_RESULT, [&](MsgCodec& c) {
            c.SetFieldI(0, sequence);
            c.SetFieldI(1, status);
        });
    };
    // Saving follows the same pattern with its own sequence: -2 while waiting, then 1 for status 0
    // and -1 for any other. The answer to request 3 comes too late and changes nothing.
    m_connection->m_nSaveSequence = 4;
    m_connection->m_nSaveStatus = -2;
    saved(3, 0);
    EXPECT_EQ(m_connection->m_nSaveStatus.load(), -2);
    saved(4, 0);
    EXPECT_EQ(m_connection->m_nSaveStatus.load(), 1);
    saved(4, 2);
    EXPECT_EQ(m_connection->m_nSaveStatus.load(), -1);
}

TEST_F(LobbyHandler, ModeratorAndSysOpTextsGoWhereTheGameCanSeeThem)
{
    const std::string longText(300, 'm');
    // The ui and game lists must match completely, so a text that turns up in a second place fails
    // the case too.
    struct Case {
        const char* what;
        int32_t type;
        bool chatOpen;
        bool running;
        bool special;
        std::vector<std::string> ui;
        std::vector<std::string> game;
    } cases[] = {
        {"game chat open", MSG_MODERATOR_MESSAGE, true, true, true,
            {"LobbyChat|hi|2057|QOR.NET Moderator|2057", "Beep",
                "GameChat|Line|hi|2057|QOR.NET Moderator|2057"},
            {}},
        {"running, special chat", MSG_SYSOP_MESSAGE, false, true, true,
            {"LobbyChat|hi|2057|Private from SysOp|2057", "Beep"}, {"SpecialChat|hi|QOR.NET Moderator|3"}},
        {"running, no special chat", MSG_MODERATOR_MESSAGE, false, true, false,
            {"LobbyChat|hi|2057|QOR.NET Moderator|2057", "Beep", "BoxEx|hi|Moderator Message|64"}, {}},
        {"not running", MSG_SYSOP_MESSAGE, false, false, true,
            {"LobbyChat|hi|2057|Private from SysOp|2057", "Beep"}, {}},
    };
    // Each case starts with the lobby chat and a beep. Then at most one more place gets the text:
    // an open game chat first, else the game's special chat, else a box while the game runs. With
    // no game running the lobby chat is enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ui.ClearCalls();
        m_ui.SetGameChatOpen(c.chatOpen);
        g_LocalMember.m_bGameRunning = c.running;
        m_game.SetSpecialChatEnabled(c.special);
        // The game's record is not cleared between cases, so the new calls are those after this
        // count.
        size_t before = m_game.Calls().size();
        Send(c.type, [](MsgCodec& msg) {
            msg.SetFieldS(0, "hi");
            // The two message types differ in their number of texts, and encoding needs each one
            // set, so the second is filled where the format has it.
            if (msg.GetFormat()->GetTypeCount(FIELD_S) > 1)
                msg.SetFieldS(1, "unused");
        });
        EXPECT_EQ(m_ui.Calls(), c.ui);
        auto calls = m_game.Calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()), c.game);
    }
    m_ui.SetGameChatOpen(false);
    g_LocalMember.m_bGameRunning = true;
    m_game.SetSpecialChatEnabled(true);
    // The game gets at most 255 of the 300 characters. The last number tells the kinds apart: 1
    // for a moderator, 3 for the SysOp in the table above.
    Send(MSG_MODERATOR_MESSAGE, [&](MsgCodec& msg) { msg.SetFieldS(0, longText.c_str()); });
    EXPECT_EQ(m_game.Calls().back(), "SpecialChat|" + std::string(255, 'm') + "|QOR.NET Moderator|1");
}

TEST_F(LobbyHandler, NewsIsShownOncePerTagUnlessEveryItemIsWanted)
{
    // Sends one news item; the stamp gives its age and the tag the series it belongs to.
    auto news = [&](int stamp, const std::string& tag) {
        Send(MSG_NEWS, [&](MsgCodec& c) {
            c.SetFieldI(0, stamp);
            c.SetFieldS(0, tag.c_str());
            c.SetFieldS(1, "Hello");
        });
    };
    news(5, "VNW");
    EXPECT_EQ(g_LocalMember.GetLobbyTag(), "VNW");
    EXPECT_EQ(theApp.GetMessageTimeStamp("VNW"), 5);
    news(5, "VNW"); // the same stamp: not again
    news(3, "VNW");
    // Stamp 4 is below the 5 stored for "VNW" and is still shown, so two items in all have
    // appeared.
    news(4, "OTHER"); // another tag keeps its own stamp
    EXPECT_EQ(theApp.GetMessageTimeStamp("OTHER"), 4);
    EXPECT_EQ(m_ui.CallsStartingWith("News|Start"),
        (std::vector<std::string> {"News|Start|Hello|1", "News|Start|Hello|1"}));

    m_ui.ClearCalls();
    // With the option off even stamp 2 is shown. The last field of the record follows the option:
    // 1 before, 0 now.
    theApp.WriteMemberInt("JustNewMessages", 0);
    news(2, "VNW");
    EXPECT_EQ(m_ui.CallsStartingWith("News|Start"), std::vector<std::string> {"News|Start|Hello|0"});
    EXPECT_EQ(theApp.GetMessageTimeStamp("VNW"), 5) << "an older item shown again leaves the stamp";
    theApp.WriteMemberInt("JustNewMessages", 1);
    // As a signed number this is the lowest stamp there is, so it counts as old; compared as
    // unsigned it would be newer than 5 and be shown.
    news(static_cast<int32_t>(0x80000000u), "VNW");
    EXPECT_EQ(m_ui.CallsStartingWith("News|Start").size(), 1u) << "stamps compare as signed numbers";
    EXPECT_EQ(theApp.GetMessageTimeStamp("VNW"), 5);
}

TEST_F(LobbyHandler, ServiceNoticesAndTheLeaveRequest)
{
    // Result 0 means the room server got through and needs no message; the failure below names the
    // room from the text field.
    Send(MSG_CONNECT_BACK_RESULT, IntText(0, "Den"));
    EXPECT_TRUE(m_ui.Calls().empty());
    Send(MSG_CONNECT_BACK_RESULT, IntText(-1, "Den"));
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {
            "Box|The Den room server was unable to connect to your machine.\n\nThis is "
            "most often caused by an active firewall.\nIf you have an active firewall, "
            "you cannot use the QOR.NET system.|0"}));
    g_GameConnectStatus.Set(1);
    // "Alice" is the local member, so this asks the member to leave: the game connection ends just
    // as it does when the own room is removed.
    Send(MSG_LEAVE, [](MsgCodec& c) { c.SetFieldS(0, "Alice"); });
    EXPECT_EQ(g_GameConnectStatus.Get(), -1);
    EXPECT_EQ(m_game.Calls().back(), "GameConnected|0");
}

} // namespace
