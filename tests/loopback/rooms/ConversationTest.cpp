// The room connection and its handler against a scripted room server: the introduction and the
// leave, the requests' fields, join requests and invitations answered by rule, by the user and
// by time-out, the create and join results with a scripted game server, receive failures, and a
// prompt that the disconnect ends.
#include "RoomLoopback.h"

#include "platform/WorkerThread.h"
#include "session/CGameConnectStatus.h"
#include "session/CUdpTest.h"
#include "tools/fakeservice/PlainClient.h"

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

// Short forms for the script tables. The index counts within one kind of field, so S(0, ...) and
// I(0, ...) are different fields of the same message.
Field I(int index, int32_t value)
{
    return Field::I(index, value);
}
Field S(int index, std::string text)
{
    return Field::S(index, std::move(text));
}

// The message types in the order the peer received them, for tests that must show nothing extra
// was sent.
std::vector<int32_t> Types(const ScriptedPeer& peer)
{
    std::vector<int32_t> types;
    for (const auto& message : peer.Received())
        types.push_back(message.type);
    return types;
}

} // namespace

TEST_F(RoomLoopback, ConnectIntroducesTheMemberAndDisconnectLeavesOnce)
{
    // Set before Entered, because Connect sends the introduction at once and the script checks
    // these values in it.
    g_LocalMember.m_bAdministrator = true;
    g_LocalMember.SetGamingProfile(3, "Berlin", "about me");
    Script script;
    script
        .Expect(MSG_MEMBER_INFO,
            {S(0, "Alice"), S(1, "Alice"), Field::C(0, 0x43), S(2, "about me"), S(3, "Berlin"),
                S(4, "127.0.0.1"), I(0, 4321)})
        .Expect(MSG_LEAVE, {S(0, "Alice")})
        .ExpectClose();
    ScriptedPeer peer(std::move(script));
    // Planted so that the clearing done by Disconnect can be seen.
    AddGameOption("speed", "fast");
    auto room = Entered(peer);
    room->Disconnect();
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    EXPECT_FALSE(theApp.m_bRoomConnected);
    EXPECT_FALSE(room->ReceiveThreadRunning());
    EXPECT_EQ(room->GetSocket(), nullptr);
    EXPECT_FALSE(HasGameOptions());
    EXPECT_TRUE(m_ui.CallsStartingWith("SocketErrorBox").empty()) << "a disconnect is no receive failure";

    // With the flag clear nothing is sent and nothing is touched.
    AddGameOption("speed", "fast");
    room->Disconnect();
    // A connection that never connected takes the same early way out. The option added again above
    // is the witness: had either call done its clean-up, it would be gone.
    auto fresh = std::make_shared<CRoomConnection>();
    fresh->Disconnect();
    EXPECT_TRUE(HasGameOptions());
    // Exactly one leave, although Disconnect was called twice on this room.
    EXPECT_EQ(Types(peer), (std::vector<int32_t> {MSG_MEMBER_INFO, MSG_LEAVE}));
}

TEST_F(RoomLoopback, AServerThatClosesOnTheLeaveIsNoReceiveFailure)
{
    // The service closes a member's room connection as soon as its leave has come, which the
    // receive thread may see before the leaving thread has gone on from its send.
    for (int i = 0; i < 1000 && !HasFailure(); ++i) {
        Script script = Introduced();
        script.Expect(MSG_LEAVE, {S(0, "Alice")}).Close();
        ScriptedPeer peer(std::move(script));
        auto room = Entered(peer);
        // Makes sure the introduction has arrived, so that each round races over the leave alone.
        ASSERT_TRUE(peer.WaitReceived(1, 5s)) << peer.Failure();
        room->Disconnect();
        EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
        theApp.m_pRoomConnection.Take();
        EXPECT_TRUE(m_ui.CallsStartingWith("SocketErrorBox").empty()) << "after " << i << " leaves";
        // A receive failure sets the status to -1, so this catches one that showed no box.
        EXPECT_NE(g_GameConnectStatus.Get(), -1) << "after " << i << " leaves";
    }
}

TEST_F(RoomLoopback, AFailedConnectShowsWhyAndClosesItsSocket)
{
    auto room = std::make_shared<CRoomConnection>();
    // The port belonged to a peer that is already gone, so the connection is refused at once with
    // 10061, the Winsock code for that.
    room->SetServer("127.0.0.1", ClosedPort());
    EXPECT_EQ(room->Connect(), 0);
    EXPECT_EQ(m_ui.CallsStartingWith("SocketError|"), std::vector<std::string> {"SocketError|10061"});
    EXPECT_EQ(room->GetSocket(), nullptr);
    // Names under .invalid never resolve. Only the number of boxes is checked afterwards, as the
    // code for a failed lookup can differ between machines.
    room->SetServer("host.invalid", 1);
    EXPECT_EQ(room->Connect(), 0);
    EXPECT_EQ(m_ui.CallsStartingWith("SocketError|").size(), 2u)
        << "an unresolved host is not connected to 0";
}

// The script lists the messages in the order of the calls below, and each expectation pins which
// argument lands in which field. For example CreateGame("Match", 4, 4, 1, 2, -1, -1) puts the name
// in S(0) and the six numbers in I(0) to I(5).
TEST_F(RoomLoopback, RequestsCarryTheirFields)
{
    Script script = Introduced();
    script.Expect(MSG_CREATE_GAME, {S(0, "Match"), I(0, 4), I(1, 4), I(2, 1), I(3, 2), I(4, -1), I(5, -1)})
        .Expect(MSG_JOIN_GAME, {S(0, "Match"), S(1, "IMTRH"), I(0, -1), I(1, -1)})
        .Expect(MSG_INVITE, {S(0, "Match"), I(0, -1), I(1, -1), S(1, "Bob")})
        .Expect(MSG_SET_GAME_STATE, {S(0, "Match"), I(0, 4), I(1, 1)})
        .Expect(MSG_LEAVE_GAME)
        .Expect(MSG_UDP_TEST_REQUEST, {S(0, "Alice")})
        .Expect(MSG_CHAT, {S(0, "Alice"), S(1, "hello")})
        .Expect(MSG_PRIVATE_CHAT, {S(0, "Bob"), S(1, "Alice"), S(2, "psst")})
        .Expect(MSG_PRIVATE_CHAT, {S(0, "Carol"), S(1, "Alice"), S(2, "psst")})
        .Send(MSG_KEEP_ALIVE)
        .Expect(MSG_KEEP_ALIVE_REPLY);
    ScriptedPeer peer(std::move(script));
    auto room = Entered(peer);
    EXPECT_TRUE(room->CreateGame("Match", 4, 4, 1, 2, -1, -1));
    // The server never answers the create request in this script, so the game server connection
    // and the member's game name have to be set by the request itself.
    EXPECT_NE(theApp.m_pGameServerConnection.Get(), nullptr);
    EXPECT_EQ(g_LocalMember.GetGameName(), "Match");
    EXPECT_TRUE(room->JoinGame("Match", "IMTRH", -1, -1));
    // JoinGame looks the game up in the tree, exactly once.
    EXPECT_TRUE(m_ui.CallsStartingWith("GetGameServer|Match").size() == 1);
    EXPECT_TRUE(room->SendInvitation("Match", -1, -1, "Bob"));
    room->SetGameState(4, 1);
    EXPECT_TRUE(room->LeaveGame());
    EXPECT_TRUE(room->SendUdpTestRequest());
    EXPECT_TRUE(room->SendRoomChat("hello"));
    for (const char* recipient : {"Bob", "Carol"})
        EXPECT_TRUE(room->SendPrivateChat(recipient, "psst"));

    // Without an entered room every chat request explains itself and sends nothing.
    g_LocalMember.m_pCurrentRoom = nullptr;
    EXPECT_FALSE(room->SendRoomChat("lost"));
    EXPECT_FALSE(room->SendPrivateChat("Bob", "lost"));
    EXPECT_FALSE(room->SendPrivateChat("Carol", "lost"));
    // One box for the room message and one for each of the two private ones.
    EXPECT_EQ(m_ui.CallsStartingWith("Box|You must enter a room to chat.").size(), 3u);
    // The script ends with a keep-alive, which the receive thread answers without any call from
    // the test.
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
}

// Each row sends one join request from Bob and checks two things: which prompt, if any, the user
// saw, and the answer sent back. A rule that refuses must do so without asking.
TEST_F(RoomLoopback, JoinRequestsAreRefusedByRuleOrAnsweredByTheUser)
{
    // None means no prompt at all, Plain a prompt alone, and OnTop a PromptOnTop call recorded
    // before the prompt, as expected while the game is running.
    enum Ask { None, Plain, OnTop };
    struct Case {
        const char* what;
        std::function<void()> setup;
        // Rows that expect no prompt still script a yes. If the rule were skipped, the reply would
        // be 1 instead of 0, and the row would fail on the answer as well as on the prompt.
        std::vector<int> prompt; // scripted answers; none: the prompt runs out
        Ask asked;
        int answer;
    } cases[] = {
        {"yes", {}, {REQUEST_YES}, Plain, 1},
        {"no", {}, {REQUEST_NO}, Plain, 0},
        {"time-out", {}, {}, Plain, 0},
        {"operation pending", [] { g_LocalMember.m_bOperationPending = true; }, {REQUEST_YES}, None, 0},
        {"refuse all", [this] { WriteMember("RefuseJoins", 1); }, {REQUEST_YES}, None, 0},
        {"preferred only, not preferred", [this] { WriteMember("RefuseJoins", 2); }, {REQUEST_YES}, None, 0},
        {"preferred only, preferred",
            [this] {
                // The value 2 lets preferred members through to the prompt, 1 refuses everybody,
                // and 0, set before each row, refuses nobody.
                WriteMember("RefuseJoins", 2);
                m_ui.SetPreferred({"Bob"});
            },
            {REQUEST_YES}, Plain, 1},
        {"no join during the game, running",
            [this] {
                WriteMember("NoJoinDuringGame", 1);
                g_LocalMember.m_bGameRunning = true;
            },
            {REQUEST_YES}, None, 0},
        {"no join during the game, started",
            [this] {
                WriteMember("NoJoinDuringGame", 1);
                g_LocalMember.m_bGameStarted = true;
            },
            {REQUEST_YES}, None, 0},
        {"no join during the game, not started", [this] { WriteMember("NoJoinDuringGame", 1); },
            {REQUEST_YES}, Plain, 1},
        {"joins during the game allowed", [] { g_LocalMember.m_bGameRunning = true; }, {REQUEST_YES}, OnTop,
            1},
        {"muted, whatever else", [this] { m_ui.SetMuted({"Bob"}); }, {REQUEST_YES}, None, 0},
        {"UDP room without UDP", [this] { m_room.m_nRoomKind = ROOMKIND_UDP; }, {REQUEST_YES}, None, 0},
        {"UDP room with UDP",
            [this] {
                m_room.m_nRoomKind = ROOMKIND_UDP;
                g_LocalMember.m_bUdpWorks = true;
            },
            {REQUEST_YES}, Plain, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row starts from the same defaults, since the settings, the UI lists and the member
        // outlive a round. The row's own setup runs after them and so has the last word.
        WriteMember("RefuseJoins", 0);
        WriteMember("NoJoinDuringGame", 0);
        m_ui.SetMuted({});
        m_ui.SetPreferred({});
        m_room.m_nRoomKind = 0;
        ResetMember();
        g_LocalMember.SetGameName("Match");
        if (c.setup)
            c.setup();
        for (int answer : c.prompt)
            m_ui.ScriptPrompt(answer);
        Script script = Introduced();
        script.Send(MSG_JOIN_REQUEST, {S(0, "Match"), I(0, -1), I(1, -1), S(1, "Bob")})
            .Expect(MSG_JOIN_REQUEST_REPLY, {S(0, "Bob"), I(0, c.answer)});
        ScriptedPeer peer(std::move(script));
        // Has to come before Entered: the request can arrive as soon as the receive thread starts,
        // and clearing later could wipe out its prompt.
        m_ui.ClearCalls();
        auto room = Entered(peer);
        EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
        std::vector<std::string> expected;
        if (c.asked == OnTop)
            expected.push_back("PromptOnTop");
        if (c.asked != None)
            expected.push_back("Prompt|Bob would like to join Game Match.\nDo you choose to let them?");
        EXPECT_EQ(m_ui.CallsStartingWith("Prompt"), expected);
        theApp.m_pRoomConnection.Take()->Disconnect();
        // Takes out the yes that a row without a prompt left unused; otherwise it would answer the
        // prompt of a later row. Ask returns REQUEST_TIMEOUT once no scripted answer is left,
        // which ends the loop.
        while (!c.prompt.empty() && c.asked == None && m_ui.Ask("drain") != REQUEST_TIMEOUT) { }
    }
}

// A yes from the user is not yet an acceptance. The game must be in the tree and its server must
// take the connection before 1 is sent; in the last two rows the user says yes, but the reply is 0
// and the join is reported as failed.
TEST_F(RoomLoopback, InvitationsAreAnsweredAndAnAcceptanceConnectsFirst)
{
    struct Case {
        const char* what;
        const char* game;
        bool gameServerListens;
        int refuseInvites;
        std::vector<int> prompt;
        int answer;
        std::vector<std::string> failures;
    } cases[] = {
        {"accepted", "Match", true, 0, {REQUEST_YES}, 1, {}},
        {"declined", "Match", true, 0, {REQUEST_NO}, 0, {}},
        {"time-out", "Match", true, 0, {}, 0, {}},
        {"refused by rule", "Match", true, 1, {REQUEST_YES}, 0, {}},
        {"game not in the tree", "Ghost", true, 0, {REQUEST_YES}, 0,
            {"Box|ERROR: Problem getting game data. \nGame will not be started.|0", "OnGameJoinFailed|-1"}},
        {"game server refuses", "Match", false, 0, {REQUEST_YES}, 0,
            {"SocketError|10061", "OnGameJoinFailed|-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMember();
        WriteMember("RefuseInvites", c.refuseInvites);
        for (int answer : c.prompt)
            m_ui.ScriptPrompt(answer);
        Script hello;
        // Only an accepted invitation leads to a greeting. In the other rows the script stays
        // empty and is not waited for.
        if (c.answer == 1)
            hello.Expect(MSG_HELLO, {S(0, "Alice"), S(1, "127.0.0.1"), I(0, 4321)});
        ScriptedPeer gameServer(std::move(hello));
        {
            // The tree is shared with the threads that handle messages, so its port is changed
            // under the tree's lock, and the lock is released before the room starts.
            CDeferringLockGuard lock(TreeModelLock());
            // With the closed port the connect fails with 10061, which the last row expects to see
            // in its box.
            m_match.m_nServerPort = c.gameServerListens ? gameServer.Port() : ClosedPort();
        }
        Script script = Introduced();
        script.Send(MSG_INVITATION, {S(0, c.game), I(0, -1), I(1, -1), S(1, "Bob")})
            .Expect(MSG_INVITATION_REPLY, {S(0, "Bob"), I(0, c.answer)});
        ScriptedPeer peer(std::move(script));
        m_ui.ClearCalls();
        auto room = Entered(peer);
        EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
        if (c.answer == 1) {
            EXPECT_TRUE(gameServer.WaitDone(5s)) << gameServer.Failure();
            EXPECT_EQ(g_LocalMember.GetGameName(), "Match");
            EXPECT_TRUE(theApp.m_bGameServerConnected);
            EXPECT_EQ(m_ui.CallsStartingWith("SimpleText|Connecting"),
                std::vector<std::string> {"SimpleText|Connecting to Game Server...|-1"});
        }
        // The failures are gathered by kind, not in the order they happened: error boxes first,
        // then socket errors, then the failed join. The lists in the table follow this order.
        std::vector<std::string> failures = m_ui.CallsStartingWith("Box|ERROR");
        for (const std::string& call : m_ui.CallsStartingWith("SocketError|"))
            failures.push_back(call);
        for (const std::string& call : m_ui.CallsStartingWith("OnGameJoinFailed"))
            failures.push_back(call);
        EXPECT_EQ(failures, c.failures);
        theApp.m_pRoomConnection.Take()->Disconnect();
        EXPECT_FALSE(theApp.m_bGameServerConnected) << "leaving the room ends the game server";
        EXPECT_EQ(theApp.m_pGameServerConnection.Get(), nullptr);
        // "Refused by rule" never uses its yes, so the left-over answer is drained before the next
        // row.
        while (m_ui.Ask("drain") != REQUEST_TIMEOUT) { }
    }
}

// The two results find the game server differently. The create result carries the address and port
// itself, while the join result holds only its status 0, so the port has to come from the tree
// entry set below.
TEST_F(RoomLoopback, CreateAndJoinResultsConnectTheGameServer)
{
    for (int32_t type : {MSG_CREATE_GAME_RESULT, MSG_JOIN_RESULT}) {
        SCOPED_TRACE(type);
        ResetMember();
        ScriptedPeer gameServer(Script {}.Expect(MSG_HELLO, {S(0, "Alice")}));
        {
            CDeferringLockGuard lock(TreeModelLock());
            m_match.m_nServerPort = gameServer.Port();
        }
        Script script = Introduced();
        // The result is sent only after the matching request has come, as in a real exchange; the
        // handler then connects on the receive thread.
        if (type == MSG_CREATE_GAME_RESULT) {
            script.Expect(MSG_CREATE_GAME).Send(type, {I(0, 0), S(0, "127.0.0.1"), I(1, gameServer.Port())});
        } else {
            script.Expect(MSG_JOIN_GAME).Send(type, {I(0, 0)});
        }
        ScriptedPeer peer(std::move(script));
        m_ui.ClearCalls();
        auto room = Entered(peer);
        if (type == MSG_CREATE_GAME_RESULT) {
            EXPECT_TRUE(room->CreateGame("Match", 4, 4, 1, 1, -1, -1));
        } else {
            EXPECT_TRUE(room->JoinGame("Match", "IMTRH", -1, -1));
        }
        EXPECT_TRUE(gameServer.WaitDone(5s)) << gameServer.Failure();
        // Its receive thread runs once the handler is done with the result.
        EXPECT_TRUE(Within(5s, [] {
            auto server = theApp.m_pGameServerConnection.Get();
            // Both parts are needed: the connection may be there before its receive thread has
            // been started.
            return server && server->HasReceiveThread();
        }));
        EXPECT_TRUE(theApp.m_bGameServerConnected);
        if (type == MSG_JOIN_RESULT) {
            // Waited for instead of read at once, because the receive thread records it.
            EXPECT_TRUE(m_ui.WaitForCall("SimpleText|Request approved...|-1", 5000));
        }
        // No OnGame call of any kind may have been made, so a reported join failure would show up
        // here.
        EXPECT_TRUE(m_ui.CallsStartingWith("OnGame").empty());
        theApp.m_pRoomConnection.Take()->Disconnect();
        EXPECT_FALSE(theApp.m_bGameServerConnected);
    }
}

// The first lost connection shows its box, sets the status to -1 and tells the game with
// GameConnected|0. The second goes through the same loss but must stay silent, so the count of
// boxes remains 1.
TEST_F(RoomLoopback, AReceiveFailureShowsOneBoxForTheLibraryAndLosesTheGame)
{
    vnwtest::RecordingGame game;
    {
        // The inner block ends the first peer and room before the second pair is built.
        ScriptedPeer peer(Introduced().Reset());
        auto room = Entered(peer);
        ASSERT_TRUE(m_ui.WaitForCall("SocketErrorBox|ERROR ON ROOM SERVER RECEIVE THREAD|0|", 5000));
        EXPECT_TRUE(Within(5s, [&] { return !room->ReceiveThreadRunning(); }));
        EXPECT_EQ(g_GameConnectStatus.Get(), -1);
        EXPECT_EQ(game.Calls(), std::vector<std::string> {"GameConnected|0"});
        theApp.m_pRoomConnection.Take()->Disconnect();
    }
    // The next failure of the same library shows nothing.
    ScriptedPeer peer(Introduced().Send(MSG_KEEP_ALIVE).Expect(MSG_KEEP_ALIVE_REPLY).Reset());
    auto room = Entered(peer);
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    EXPECT_TRUE(Within(5s, [&] { return !room->ReceiveThreadRunning(); }));
    EXPECT_EQ(m_ui.CallsStartingWith("SocketErrorBox").size(), 1u);
}

TEST_F(RoomLoopback, StoppingTheConnectionEndsAPromptWithItsDefault)
{
    vnw::GetSettings().threadStopMs = 30000; // a prompt that ignored the stop would hold Disconnect this long
    std::mutex mutex;
    // The _any form is needed because std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed;
    bool stopped = false;
    std::promise<void> asked;
    // Stands in place of the user and runs on the room's receive thread. It reports that the
    // prompt is open, then blocks as an unanswered prompt would. The promise can be set only once,
    // so a second prompt would throw.
    m_ui.SetPromptHook([&](const std::string&) {
        asked.set_value();
        std::stop_token stop = vnw::WorkerThread::CurrentStopToken();
        std::unique_lock lock(mutex);
        // The condition is never true, so a stop request is the only thing that can end this wait.
        changed.wait(lock, stop, [] { return false; });
        stopped = stop.stop_requested();
        return REQUEST_TIMEOUT;
    });
    ScriptedPeer peer(Introduced().Send(MSG_JOIN_REQUEST, {S(0, "Match"), I(0, -1), I(1, -1), S(1, "Bob")}));
    auto room = Entered(peer);
    // Disconnect must meet an open prompt. Without this wait it could come before the request and
    // the test would prove nothing.
    ASSERT_EQ(asked.get_future().wait_for(5s), std::future_status::ready);
    room->Disconnect();
    EXPECT_FALSE(room->ReceiveThreadRunning()) << "the thread ended instead of being given up on";
    {
        // The flag was written on the receive thread under this mutex, so it is read under it too.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(stopped);
    }
    // The hook refers to locals of this test and must not outlive them.
    m_ui.SetPromptHook({});
}

// The server sends two addresses in turn. The first cannot be resolved and has to end in the box;
// the second leads to a local UDP socket, where a probe must arrive. The failure of the first must
// not prevent the second.
TEST_F(RoomLoopback, TheUdpTestAddressStartsTheProbesOrExplainsWhyNot)
{
    vnw::GetSettings().udpTestProbeWaitMs = 50;
    g_LocalMember.m_nUdpPort = 0; // any free port
    auto lobby = std::make_shared<CLobbyConnection>();
    theApp.m_pLobbyConnection.Set(lobby);
    theApp.m_pUdpTest.Set(std::make_shared<CUdpTest>());
    fakeservice::PlainUdp echo;
    ScriptedPeer peer(Introduced()
                          .Send(MSG_UDP_TEST_ADDRESS, {S(0, "host.invalid"), I(0, 1)})
                          .Send(MSG_UDP_TEST_ADDRESS, {S(0, "127.0.0.1"), I(0, echo.Port())}));
    auto room = Entered(peer);
    ASSERT_TRUE(
        m_ui.WaitForCall("Box|We were unable to open or connect to a UDP Port.\nYou will not be able to "
                         "play a game with your current Internet connection.|32",
            5000));
    // The address message names the echo socket's port, so a datagram here shows that both host
    // and port were taken from it. Its content must decode as MSG_HELLO.
    auto probe = echo.Receive(5s);
    ASSERT_TRUE(probe);
    EXPECT_EQ(fakeservice::Decode(probe->data(), probe->size()).type, MSG_HELLO);
    // Polled, because the thread's handle may be stored a little after its first probe is already
    // out.
    EXPECT_TRUE(Within(5s, [&] { return static_cast<bool>(lobby->m_hUdpTestThread); }));
    // The room goes first: its receive thread handles the address messages, and once it has
    // stopped no new probe can start while the UDP test and the lobby connection are being taken
    // away.
    theApp.m_pRoomConnection.Take()->Disconnect();
    lobby->m_hUdpTestThread.Take();
    theApp.m_pUdpTest.Take();
    theApp.m_pLobbyConnection.Take();
}
