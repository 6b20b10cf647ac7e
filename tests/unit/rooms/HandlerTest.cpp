// The room handler's slots without a connection: listing, player numbers, chat, the game start
// and the players joining and leaving, room entry, positions and the create-game result.
#include "RoomFixture.h"

#include "platform/Event.h"
#include "protocol/MsgDef.h"

#include <algorithm>
#include <limits>

namespace {

// Gives the room handler one message at a time through `Send` and compares what follows: the
// recorded UI calls in order, the calls to the game, the player list and the global state. Text
// and number fields are indexed separately, so both may have an index 0. Alice is the local member
// throughout. State carries over from message to message within a test, so the sequence matters,
// and loops over cases first reset what the case before changed. The room tree and the player list
// are set up under their own locks.
const std::vector<std::string> kNone;

bool Contains(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The layout shared by the joined, left and position messages: game and member as texts 0 and 1,
// the numbers `a` and `b` as integers 0 and 1. The player number comes out as `a` times the game's
// factor plus `b`.
std::vector<Field> PlayerFields(const std::string& game, int a, int b, const std::string& member)
{
    return {Field::S(0, game), Field::I(0, a), Field::I(1, b), Field::S(1, member)};
}

// -100 stands for "not called", a value that none of the cases passes. It is global because the
// callback is a plain function with no context argument.
int g_disconnectedNumber = -100;
void OnUserDisconnected(int number)
{
    g_disconnectedNumber = number;
}
// Does nothing: registering it is enough to make the game count as taking the chat itself.
void OnChatMessage(const char*)
{
}

} // namespace

TEST_F(RoomTest, RoomListingEndsOnceWithTheLastOtherMember)
{
    // With a count of 0 there is no member to wait for, so the count message itself must end the
    // listing.
    Send(MSG_LIST_COUNT, {Field::I(1, 0)});
    EXPECT_EQ(m_ui.CallsStartingWith("ExpandRoom"), std::vector<std::string> {"ExpandRoom|Lounge"});
    EXPECT_TRUE(Contains(m_ui.Calls(), "SimpleText|(parts)|-1"));

    m_ui.ClearCalls();
    // Set by hand, so that its clearing can be traced to the own entry.
    g_LocalMember.m_bOperationPending = true;
    Send(MSG_LIST_COUNT, {Field::I(1, 3)});
    Send(MSG_MEMBER_ENTERED, {Field::S(0, "Alice")});
    EXPECT_FALSE(g_LocalMember.m_bOperationPending) << "the own entry ends the pending operation";
    EXPECT_EQ(g_nListingRemaining.load(), 3) << "and is not counted";
    for (const char* name : {"Bob", "Carol"})
        Send(MSG_MEMBER_ENTERED, {Field::S(0, name)});
    EXPECT_TRUE(m_ui.CallsStartingWith("ExpandRoom").empty());
    // Dave is the third other member and brings the count from 1 to 0, which expands the room. Eve
    // comes after the end and must neither expand it again nor take the count to -1.
    Send(MSG_MEMBER_ENTERED, {Field::S(0, "Dave")});
    Send(MSG_MEMBER_ENTERED, {Field::S(0, "Eve")});
    EXPECT_EQ(m_ui.CallsStartingWith("ExpandRoom").size(), 1u);
    EXPECT_EQ(g_nListingRemaining.load(), 0);
    // Five members entered, but the own entry brings no such call.
    EXPECT_EQ(m_ui.CallsStartingWith("AddMemberToRoom").size(), 4u);
}

TEST_F(RoomTest, HostileCountsAndNumbersStayInRange)
{
    constexpr int kLowest = std::numeric_limits<int>::min();
    constexpr int kHighest = std::numeric_limits<int>::max();
    // A listing count below 0 lists nobody: the listing ends at once, and the members after it
    // leave the count at 0.
    for (int count : {-3, kLowest}) {
        SCOPED_TRACE(count);
        m_ui.ClearCalls();
        Send(MSG_LIST_COUNT, {Field::I(0, -3), Field::I(1, count)});
        EXPECT_EQ(m_ui.CallsStartingWith("ExpandRoom"), std::vector<std::string> {"ExpandRoom|Lounge"});
        // With the count already at 0, a further member must not take it below, which would keep a
        // later comparison with 0 from working.
        Send(MSG_MEMBER_ENTERED, {Field::S(0, "Bob")});
        EXPECT_EQ(g_nListingRemaining.load(), 0);
        EXPECT_EQ(m_ui.CallsStartingWith("ExpandRoom").size(), 1u);
    }

    // A game's player counts below 0 count none.
    m_ui.ClearCalls();
    Send(MSG_GAME_INFO,
        {Field::S(0, "Duel"), Field::I(0, kLowest), Field::I(1, -1), Field::I(2, -2), Field::I(3, -3),
            Field::S(1, "h"), Field::I(4, 9)});
    // The first two numbers are raised to 0, while -2 and -3 pass through unchanged.
    EXPECT_EQ(m_ui.CallsStartingWith("AddGame"), std::vector<std::string> {"AddGame|Duel|h|0|0|-2|-3|9"});

    // The highest player number there is has no next one: the next stays at it.
    InOwnGame(false);
    // With `a` at 0 the number is `b` itself, the highest int. Adding 1 for the next player would
    // overflow.
    Send(MSG_PLAYER_JOINED, PlayerFields("Match", 0, kHighest, "Alice"));
    EXPECT_EQ(g_LocalMember.m_nPlayerNumber.load(), kHighest);
    EXPECT_EQ(g_nNextPlayerNumber.load(), kHighest);
}

TEST_F(RoomTest, PlayerNumbersAreAxNPlusBWrappingIn32Bits)
{
    AddPlayer("Bob");
    struct Case {
        const char* member;
        const char* game;
        int a, b, factor;
        int expected;
    } cases[] = {
        {"Bob", "Match", 1, 2, 4, 6},
        {"Bob", "Unknown", 1, 2, 4, 2}, // no such game: N is 0
        {"Nobody", "Match", 1, 2, 4, -1},
        {"Bob", "Match", 65536, 7, 65536, 7}, // 2^32 wraps to 0
        {"Bob", "Match", 40000, 1, 60000, static_cast<int>(40000u * 60000u + 1u)},
        {"Alice", "Match", 2, 1, 4, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.game + " " + std::to_string(c.a));
        {
            // The inner scope releases the tree lock before `SetPlayerNumber` is called.
            CDeferringLockGuard lock(TreeModelLock());
            m_match.m_nPlayerNumberFactor = c.factor;
        }
        EXPECT_EQ(CRoomMsgHandler::SetPlayerNumber(c.member, c.game, c.a, c.b), c.expected);
    }
    // The last case was the local member, whose number, 2 times 4 plus 1, and whose `a` are also
    // kept in `g_LocalMember`.
    EXPECT_EQ(g_LocalMember.m_nPlayerNumber.load(), 9);
    EXPECT_EQ(g_LocalMember.m_nPlayerNumberA.load(), 2);
}

TEST_F(RoomTest, RoomChatFollowsTheMuteRule)
{
    m_ui.SetMuted({"Bob"});
    // Settings 1 and 2 hide senders on the muted list, while 0 and the unknown 7 hide nobody.
    // Names are compared with their case, so "bob" gets through although "Bob" is muted.
    struct Case {
        int muteAll;
        const char* sender;
        bool shown;
    } cases[] = {
        {0, "Bob", true},
        {1, "Bob", false},
        {1, "Alice", true},
        {2, "Bob", false},
        {2, "bob", true},
        {2, "Carol", true},
        {7, "Bob", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.muteAll) + " " + c.sender);
        WriteMember("MuteAll", c.muteAll);
        m_ui.ClearCalls();
        Send(MSG_CHAT, {Field::S(0, c.sender), Field::S(1, "hi")});
        // The sender's name has a colour of its own for the local member; the text colour is the
        // same for both.
        std::string colour = std::string(c.sender) == "Alice" ? "2052" : "2051";
        EXPECT_EQ(m_ui.CallsStartingWith("LobbyChat"),
            c.shown ? std::vector<std::string> {"LobbyChat|hi|2055|" + std::string(c.sender) + "|" + colour}
                    : kNone);
    }
}

TEST_F(RoomTest, PrivateChatReachesLobbyGameChatAndGame)
{
    // Longer than the 255 characters the game is given, so a cut shows up there while the lobby
    // line must stay whole.
    const std::string text(300, 'x');
    const std::string lobbyLine = "LobbyChat|" + text + "|2056|Private from Bob|2053";
    // Where the text goes besides the lobby depends on the game. A running game that takes special
    // chat gets it; otherwise an open game chat shows it, and without one the lobby comes to the
    // front. With no game running, the lobby line and the beep are all.
    struct Case {
        const char* what;
        int muteAll;
        bool running, special, gameChat;
        std::vector<std::string> ui;
        std::vector<std::string> game;
    } cases[] = {
        {"no game", 0, false, true, false, {lobbyLine, "Beep"}, {}},
        {"game takes it", 0, true, true, false, {lobbyLine, "Beep"},
            {"SpecialChat|" + text.substr(0, 255) + "|Bob|2"}},
        {"lobby comes forward", 0, true, false, false, {lobbyLine, "Beep", "LobbyToFront"}, {}},
        {"game chat shows it", 0, true, false, true,
            {lobbyLine, "Beep", "GameChat|Line|" + text + "|2056|Private from Bob|2053", "GameChat|Show|1"},
            {}},
        {"muted", 1, true, true, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteMember("MuteAll", c.muteAll);
        g_LocalMember.m_bGameRunning = c.running;
        m_match.m_strName = "Match";
        // A fresh recorder for each case, so its calls are those of one message.
        vnwtest::RecordingGame game;
        game.SetSpecialChatEnabled(c.special);
        m_ui.SetGameChatOpen(c.gameChat);
        m_ui.ClearCalls();
        Send(MSG_PRIVATE_CHAT, {Field::S(0, "Alice"), Field::S(1, "Bob"), Field::S(2, text)});
        EXPECT_EQ(m_ui.Calls(), c.ui);
        EXPECT_EQ(game.Calls(), c.game);
    }
}

TEST_F(RoomTest, TheOwnGameStartConnectsOnce)
{
    InOwnGame(false);
    Send(MSG_GAME_STARTED, {Field::S(0, "Match")});
    // The order counts too: the start is reported and marked before the entry is looked up and its
    // icon updated.
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {
            "OnGameStartResult|0", "MarkGameStarted|Match", "FindEntry|Match", "UpdateGameIcon|Match"}));
    EXPECT_EQ(m_game.Calls(), std::vector<std::string> {"GameConnected|1"});
    EXPECT_EQ(g_GameConnectStatus.Get(), 1);
    EXPECT_TRUE(g_LocalMember.m_bGameRunning);
    EXPECT_TRUE(m_match.IsStarted());
    EXPECT_TRUE(m_match.IsInProgress());

    // A repeated start of the own game and the start of another one refresh the icon alone. The
    // game is not told again, so its call count stays at 1.
    m_ui.ClearCalls();
    Send(MSG_GAME_STARTED, {Field::S(0, "Match")});
    Send(MSG_GAME_STARTED, {Field::S(0, "Other")});
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {
            "FindEntry|Match", "UpdateGameIcon|Match", "FindEntry|Other", "UpdateGameIcon|Other"}));
    EXPECT_EQ(m_game.Calls().size(), 1u);
}

TEST_F(RoomTest, JoinersBeforeTheStartAreActiveAfterItCounted)
{
    InOwnGame(false);
    Send(MSG_PLAYER_JOINED, PlayerFields("Match", 0, 2, "Bob"));
    // Each entry reads name, player number and whether active. Bob has 0 times the factor plus 2
    // and is active at once, because the game has not started.
    EXPECT_EQ(Players(), (std::vector<std::string> {"Alice:-1:0", "Bob:2:1"}));
    EXPECT_EQ(g_GameConnectStatus.Get(), 0);
    EXPECT_TRUE(m_game.Calls().empty());
    // One above the number just given out.
    EXPECT_EQ(g_nNextPlayerNumber.load(), 3);

    // Puts the start in place by hand. The change to status 1 is what the game hears as
    // "GameConnected|1" further down.
    g_LocalMember.m_bGameRunning = true;
    g_GameConnectStatus.Set(1);
    Send(MSG_PLAYER_JOINED, PlayerFields("Match", 0, 3, "Carol"));
    EXPECT_EQ(Players().back(), "Carol:3:0") << "the game activates it later";
    // A join after the start raises the status from 1 to 2 and is told to the game, unlike Bob's
    // earlier one.
    EXPECT_EQ(g_GameConnectStatus.Get(), 2);
    EXPECT_EQ(m_game.Calls(), (std::vector<std::string> {"GameConnected|1", "PlayerJoined"}));
    EXPECT_EQ(g_nNextPlayerNumber.load(), 4);

    // A player joining another game is shown in the tree but touches neither the own player list
    // nor the connection status.
    Send(MSG_PLAYER_JOINED, PlayerFields("Other", 0, 1, "Dave"));
    EXPECT_EQ(Players().size(), 3u);
    EXPECT_EQ(g_GameConnectStatus.Get(), 2);
    EXPECT_EQ(m_ui.CallsStartingWith("AddMemberToGame").back(), "AddMemberToGame|5|Other|0|1|Dave");
}

TEST_F(RoomTest, TheOwnJoinListsThePlayersAndConnectsToAGameInProgress)
{
    // The same join twice, first to a waiting game and then to one in progress. The player list
    // must come out the same; the connection and the running flag must differ.
    for (bool inProgress : {false, true}) {
        SCOPED_TRACE(inProgress);
        {
            CDeferringLockGuard lock(TreeModelLock());
            // The own name is already among the members, so the list would hold Alice twice if the
            // handler added each name it found.
            m_match.m_astrMembers = {"Bob", "Alice"};
            m_match.m_nMemberCount = 2;
            m_match.SetInProgress(inProgress);
            // Gives Bob the parts 0 and 1, from which the handler works out his player number, 1.
            m_bob.Set(ITEMKIND_MEMBER, "Bob", "Match", 0, 1);
        }
        {
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            // Starts the list again with the own record alone, so each round shows what the join
            // adds.
            FreeRecords();
            theApp.m_pPlayerList->AddTail(&g_LocalMember);
        }
        g_GameConnectStatus.Set(0);
        g_LocalMember.m_bGameRunning = false;
        g_LocalMember.SetGameName("Match");
        vnwtest::RecordingGame game;
        Send(MSG_PLAYER_JOINED, PlayerFields("Match", 0, 2, "Alice"));
        EXPECT_EQ(Players(), (std::vector<std::string> {"Alice:2:1", "Bob:1:1"}));
        EXPECT_EQ(g_GameConnectStatus.Get(), inProgress ? 1 : 0);
        EXPECT_EQ(g_bGameWasRunning.load(), inProgress);
        EXPECT_EQ(g_LocalMember.m_bGameRunning.load(), inProgress);
        EXPECT_EQ(game.Calls(), inProgress ? std::vector<std::string> {"GameConnected|1"} : kNone);
        {
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            FreeRecords(); // before the status changes, so nobody is told they left
            theApp.m_pPlayerList->AddTail(&g_LocalMember);
        }
    }
}

TEST_F(RoomTest, TheOwnJoinOpensTheGameChatOnlyWhereTheRoomHasItAndTheGameDoesNot)
{
    // The chat opens when both room flags are set and the game has no chat callback. Each of the
    // other rows changes one of these and must keep it closed.
    struct Case {
        int chat1, chat2;
        bool gameTakesChat;
        bool opens;
    } cases[] = {{1, 1, false, true}, {1, 1, true, false}, {0, 1, false, false}, {1, 0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chat1) + std::to_string(c.chat2) + std::to_string(c.gameTakesChat));
        {
            CDeferringLockGuard lock(TreeModelLock());
            m_room.m_bGameChat1 = c.chat1;
            m_room.m_bGameChat2 = c.chat2;
        }
        RegisterChatMessReceived(c.gameTakesChat ? NOTIFY_CALLBACK : NOTIFY_OFF,
            c.gameTakesChat ? OnChatMessage : nullptr, nullptr, 0);
        m_ui.SetGameChatOpen(false);
        m_ui.ClearCalls();
        Send(MSG_PLAYER_JOINED, PlayerFields("Other", 0, 1, "Alice"));
        EXPECT_EQ(m_ui.CallsStartingWith("GameChat|Start").size(), c.opens ? 1u : 0u);
    }
    // With the chat already open, another player's join to the own game adds a welcome line and
    // then the player.
    m_ui.SetGameChatOpen(true);
    m_ui.ClearCalls();
    InOwnGame(false);
    Send(MSG_PLAYER_JOINED, PlayerFields("Match", 0, 2, "Bob"));
    EXPECT_EQ(m_ui.CallsStartingWith("GameChat|"),
        (std::vector<std::string> {"GameChat|Line| Welcome Bob!|2058||2058", "GameChat|AddPlayer|Bob"}));
}

TEST_F(RoomTest, PlayersLeavingTellTheGame)
{
    InOwnGame(true);
    AddPlayer("Bob");
    // Gives Bob the number 2 beforehand, the one the game must hear when he leaves.
    CRoomMsgHandler::SetPlayerNumber("Bob", "Match", 0, 2);
    Send(MSG_PLAYER_LEFT, PlayerFields("Match", 0, 2, "Bob"));
    EXPECT_EQ(Players(), std::vector<std::string> {"Alice:-1:0"});
    EXPECT_EQ(m_game.Calls(), (std::vector<std::string> {"GameConnected|1", "PlayerLeft|2"}));
    // That UI call belongs to the own departure, which the cases below bring about.
    EXPECT_TRUE(m_ui.CallsStartingWith("OnMemberLeftGame").empty());
    EXPECT_EQ(m_ui.CallsStartingWith("AddMemberToRoom"), std::vector<std::string> {"AddMemberToRoom|5|Bob"});

    // The own departure while connected goes to the registered callback, or to a message box when
    // there is none. At status 0 there was no connection to lose, so neither happens, even with a
    // callback registered.
    struct Case {
        const char* what;
        int status;
        bool registered;
        std::vector<std::string> boxes;
        int told;
    } cases[] = {
        {"unregistered", 1, false,
            {"BoxEx|The Internet connection between you and the Game Server has experienced an "
             "error.\nPlease "
             "reconnect and try again.|Disconnect Notice|16"},
            -100},
        {"registered", 1, true, {}, 3},
        {"status 0", 0, true, {}, -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_GameConnectStatus.Set(c.status);
        // The callback gets this number, so 3 shows that it was told about the local player.
        g_LocalMember.m_nPlayerNumber = 3;
        g_disconnectedNumber = -100;
        SetGameNotifier(nullptr); // the game's own registrations
        RegisterUserDisconnected(c.registered ? NOTIFY_CALLBACK : NOTIFY_OFF,
            c.registered ? OnUserDisconnected : nullptr, nullptr, 0);
        {
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            // The case before took the own record off the list; it goes back only when the list is
            // empty, so it is not there twice.
            if (!theApp.m_pPlayerList->GetHead())
                theApp.m_pPlayerList->AddTail(&g_LocalMember);
        }
        m_ui.ClearCalls();
        Send(MSG_PLAYER_LEFT, PlayerFields("Match", 0, 3, "Alice"));
        // Puts the recording notifier back before the checks, so that an expectation cannot leave
        // the game's own registrations in use.
        SetGameNotifier(&m_game);
        EXPECT_EQ(m_ui.CallsStartingWith("BoxEx"), c.boxes);
        EXPECT_EQ(g_disconnectedNumber, c.told);
        EXPECT_EQ(m_ui.CallsStartingWith("OnMemberLeftGame"),
            std::vector<std::string> {"OnMemberLeftGame|Match|0|3|Alice"});
        EXPECT_TRUE(Players().empty()) << "the own record leaves the list but lives on";
    }
}

TEST_F(RoomTest, CreateGameRefusalsEndTheWaitAndExplainThemselves)
{
    const std::string obscenity
        = "Our filter detected a possible obscenity.\n\nIf you believe this message was "
          "received in error, please send email to support@qor.net.";
    // Known refusals such as -2 and 120 reach the UI unchanged with a text of their own, while an
    // unknown one like 7 becomes -1 with a general text. Result 0 is no refusal, but it fails here
    // for want of a game server connection.
    struct Case {
        int result;
        std::vector<std::string> calls;
    } cases[] = {
        {-2, {"OnGameCreateFailed|-2", "Box|Room is full.|48"}},
        {120, {"OnGameCreateFailed|120", "Box|" + obscenity + "|48"}},
        {7, {"OnGameCreateFailed|-1", "Box|ERROR: Game creation failed.\n\nPlease try again.|48"}},
        {0,
            {"OnGameCreateFailed|-1",
                "Box|ERROR: Connection to game server failed.\nGame will not be started.|0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Leaves no connection to use, so result 0 ends in its error text instead of a connection
        // attempt.
        theApp.m_pGameServerConnection.Take();
        g_LocalMember.SetGameName("Match");
        g_LocalMember.m_bOperationPending = true;
        m_ui.ClearCalls();
        Send(MSG_CREATE_GAME_RESULT, {Field::I(0, c.result), Field::S(0, "127.0.0.1"), Field::I(1, 1)});
        EXPECT_EQ(m_ui.Calls(), c.calls);
        // A failed creation must leave no game name and no pending operation, or the member would
        // still count as busy with it.
        EXPECT_EQ(g_LocalMember.GetGameName(), "");
        EXPECT_FALSE(g_LocalMember.m_bOperationPending);
    }
}

TEST_F(RoomTest, RoomEntryResetsChatAndOptionsAndEndsTheLogOnWait)
{
    // An option from before the entry, there to be cleared by it.
    AddGameOption("speed", "fast");
    // The local pointer keeps the event, so its state can still be checked after it has been taken
    // out of `theApp`.
    auto ready = vnw::Event::Create(true, false);
    theApp.m_hLobbyReadyEvent.Set(ready);
    // Field 0 holds the room number 5 and the others their own index, so two settings swapped on
    // the way to the UI would show in the recorded call.
    std::vector<Field> fields {Field::I(0, 5)};
    for (int n = 1; n <= 13; ++n)
        fields.push_back(Field::I(n, n));
    Send(MSG_ROOM_ENTERED, fields);
    theApp.m_hLobbyReadyEvent.Take();
    EXPECT_TRUE(ready->IsSet());
    EXPECT_FALSE(HasGameOptions());
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"SetRoomSettings|5|1|2|3|4|5|6|7|8|9|10|11|12|13", "GetRoomName|5",
            "SetChatCaption|\"Lounge\" Room Chat", "ClearChatDisplay",
            "LobbyChat| ------ Start \"Lounge\" Room Chat ------|2058||2058", "AddMemberToRoom|5|Alice"}));

    Send(MSG_GAME_OPTION, {Field::S(0, "speed"), Field::S(1, "slow")});
    // A second value for the same option is ignored: "slow" came first and stays.
    Send(MSG_GAME_OPTION, {Field::S(0, "speed"), Field::S(1, "ignored")});
    std::string value;
    EXPECT_TRUE(FindGameOption("speed", value));
    EXPECT_EQ(value, "slow");
    // Option names are matched with their case.
    EXPECT_FALSE(FindGameOption("Speed", value));
}

TEST_F(RoomTest, PositionsMoveTheEntryAndOnlyTheOwnGamesNumbers)
{
    InOwnGame(false);
    AddPlayer("Bob");
    {
        CDeferringLockGuard lock(TreeModelLock());
        // Marks the entry as in the game, to show below that a new position keeps that mark.
        m_bob.SetInGame();
    }
    Send(MSG_PLAYER_POSITION, PlayerFields("Match", 1, 1, "Bob"));
    // Another game's position still moves the tree entry, so its second part becomes 3, but Bob's
    // number in the own game stays at 5, from the message before.
    Send(MSG_PLAYER_POSITION, PlayerFields("Other", 0, 3, "Bob"));
    Send(MSG_PLAYER_POSITION, PlayerFields("Match", 0, 3, "Nobody"));
    EXPECT_EQ(Players().back(), "Bob:5:1");
    EXPECT_EQ(m_bob.GetPlayerNumberB(), 3);
    EXPECT_TRUE(m_bob.IsInGame());
    // Two sorts for three messages: the unknown member's position sorts nothing.
    EXPECT_EQ(m_ui.CallsStartingWith("SortGameMembers"),
        (std::vector<std::string> {"SortGameMembers|Match", "SortGameMembers|Other"}));
}

TEST_F(RoomTest, JoinResultsWithoutAConnection)
{
    Send(MSG_JOIN_RESULT, {Field::I(0, -1)});
    // Result 5 is neither a success nor the known refusal, and it leaves no trace in the calls
    // below.
    Send(MSG_JOIN_RESULT, {Field::I(0, 5)});
    // Without a connection a granted join still fails, with the connection text instead of the
    // denial.
    theApp.m_pGameServerConnection.Take();
    Send(MSG_JOIN_RESULT, {Field::I(0, 0)});
    Send(MSG_INVITATION_RESULT, {Field::I(0, 0), Field::S(0, "Bob")});
    // An accepted invitation shows nothing here, so the calls end with Bob's refusal.
    Send(MSG_INVITATION_RESULT, {Field::I(0, 1), Field::S(0, "Carol")});
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"OnGameJoinFailed|-1", "Box|Request to join game denied|48",
            "OnGameJoinFailed|-1",
            "Box|ERROR: Connection to game server failed.\nGame will not be started.|0", "EndInvitationWait",
            "Box|Your invitation to Bob was declined.|48"}));

    // Names of any length fit the text: nothing is cut or overrun.
    const std::string longName(3000, 'n');
    m_ui.ClearCalls();
    Send(MSG_INVITATION_RESULT, {Field::I(0, 0), Field::S(0, longName)});
    EXPECT_EQ(m_ui.CallsStartingWith("Box|"),
        std::vector<std::string> {"Box|Your invitation to " + longName + " was declined.|48"});
}
