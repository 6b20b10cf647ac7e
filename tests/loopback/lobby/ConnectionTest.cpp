// The lobby connection against a scripted lobby server: log-on and create-member replies, the
// gate before the lobby window, keep-alive, receive failures and the disconnect.
#include "platform/Event.h"
#include "session/CGameConnectStatus.h"
#include "session/CRoomConnection.h"

#include "LobbyFixture.h"

namespace {

using fakeservice::Frame;
using fakeservice::Malformed;
using fakeservice::Message;

// The index counts within one type, so I(0, ...) and S(0, ...) are two different fields of the
// same message.
Field I(int index, int32_t value)
{
    return Field::I(index, value);
}
Field S(int index, std::string text)
{
    return Field::S(index, std::move(text));
}

// The first number of the reply decides: 0 logs on, -3 is passed through, and other numbers, or
// none at all, become -4. The type of the reply isn't looked at, so a join-room result carrying 0
// also logs on. A closed or silent connection gives -1.
TEST_F(LobbyLoopback, LogOnRepliesTableAndTheRequestItSends)
{
    // This is well below the 2 seconds of the silence case, so that case ends by the time-out.
    vnw::GetSettings().replyWaitMs = 300;
    struct Case {
        const char* what;
        std::function<void(Script&)> reply;
        int expected;
    } cases[] = {
        {"accepted",
            [](Script& s) {
                s.Send(MSG_STATUS_REPLY, {I(0, 0), S(0, "Alice")});
            },
            0},
        {"name in use", [](Script& s) { s.Send(MSG_STATUS_REPLY, {I(0, -3)}); }, -3},
        {"obscenity", [](Script& s) { s.Send(MSG_STATUS_REPLY, {I(0, 120)}); }, -4},
        {"other refusal", [](Script& s) { s.Send(MSG_STATUS_REPLY, {I(0, 5)}); }, -4},
        {"no number", [](Script& s) { s.Send(MSG_KEEP_ALIVE); }, -4},
        {"another type carrying 0", [](Script& s) { s.Send(MSG_JOIN_ROOM_RESULT, {I(0, 0)}); }, 0},
        {"closed", [](Script& s) { s.Close(); }, -1},
        {"three pieces",
            [](Script& s) {
                // The first piece is only 3 bytes, so the reader has to keep incomplete data and
                // go on when more arrives.
                s.SendSplit(
                    Frame(fakeservice::Encode(MSG_STATUS_REPLY, {I(0, 0), S(0, "Alice")})), {3, 9}, 20ms);
            },
            0},
        {"silence", [](Script& s) { s.Silence(2s); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        // The password is sent as "pw", without the blanks that the pending password still has
        // after the log-on.
        script.Expect(MSG_LOG_ON, {S(0, "Alice"), S(1, "pw")});
        c.reply(script);
        ScriptedPeer peer(std::move(script));
        auto connection = Connected(peer);
        EXPECT_EQ(connection->LogOn(), c.expected);
        EXPECT_EQ(g_LocalMember.GetPendingPassword(), "pw  ") << "the pending password keeps its blanks";
        // The receive thread and the connected flag come with a successful log-on only; a refused
        // one leaves neither behind.
        EXPECT_EQ(connection->HasReceiveThread(), c.expected == 0);
        EXPECT_EQ(theApp.m_bLobbyConnected.load(), c.expected == 0);
        connection->Disconnect(TRUE);
        // The application holds the lobby connection as well, so it has to be emptied before the
        // next case connects.
        theApp.m_pLobbyConnection.Take();
        // In the two cases that give -1 the client doesn't wait for a reply, so the script isn't
        // required to have run to its end.
        if (c.expected != -1) {
            EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
        }
    }
    // LogOn reports its outcome by the return value alone and shows nothing itself.
    EXPECT_TRUE(m_ui.Calls().empty());
}

// The mapping differs from the log-on's: 120 and 122 come back unchanged, while 5 still becomes
// -4. A required-version message gives -1 and is the only case that shows a box.
TEST_F(LobbyLoopback, CreateMemberRepliesTableAndTheProfileItSends)
{
    CMemberProfile profile;
    profile.m_strMemberName = "Carol";
    profile.m_strRealName = "Carol C.";
    profile.m_strEmail = "carol@example.com";
    profile.m_nCdRom = 1;
    profile.m_nProviders = 5;
    profile.m_nAgeCode = 2;
    profile.m_nCpu = 7;
    // The values set above are found again by type and position: the provider value 5 is the only
    // 32-bit number, 1 is the first of the two 16-bit ones, and 2 and 7 are the first and last of
    // the six bytes. The third string is the second argument of CreateMember.
    auto profileSent = [](const fakeservice::Message& m) {
        return m.s.size() == 12 && m.s[0] == "Carol" && m.s[1] == "Carol C." && m.s[2] == "QUARTZEL"
            && m.s[9] == "carol@example.com" && m.s[11] == "127.0.0.1" && m.l == std::vector<int16_t> {1, 0}
        && m.i == std::vector<int32_t> {5} && m.c == std::vector<uint8_t> {2, 0, 0, 0, 0, 7};
    };
    struct Case {
        const char* what;
        std::function<void(Script&)> reply;
        int expected;
        const char* refusal;
    } cases[] = {
        {"registered", [](Script& s) { s.Send(MSG_STATUS_REPLY, {I(0, 0)}); }, 0, ""},
        {"too old", [](Script& s) { s.Send(MSG_REQUIRED_VERSION, {Field::F(0, 1.5f)}); }, -1, ""},
        {"name in use", [](Script& s) { s.Send(MSG_STATUS_REPLY, {I(0, -3)}); }, -3, ""},
        {"obscenity", [](Script& s) { s.Send(MSG_STATUS_REPLY, {I(0, 120)}); }, 120, ""},
        {"banned",
            [](Script& s) {
                // The refusal text is taken from the second string, so "Mallory" is expected and
                // not "x".
                s.Send(MSG_STATUS_REPLY, {I(0, 122), S(0, "x"), S(1, "Mallory")});
            },
            122, "Mallory"},
        {"other", [](Script& s) { s.Send(MSG_STATUS_REPLY, {I(0, 5)}); }, -4, ""},
        {"fragmented",
            [](Script& s) {
                s.SendSplit(Frame(fakeservice::Encode(MSG_STATUS_REPLY, {I(0, 0)})), {2, 7}, 20ms);
            },
            0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole list of calls is compared below, so those of the previous case have to go.
        m_ui.ClearCalls();
        Script script;
        script.ExpectThat(MSG_CREATE_MEMBER, profileSent, "the new member's profile");
        c.reply(script);
        ScriptedPeer peer(std::move(script));
        auto connection = Connected(peer);
        std::string refusal;
        EXPECT_EQ(connection->CreateMember(profile, "QUARTZEL", refusal), c.expected);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(connection->HasReceiveThread(), c.expected == 0);
        EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
        std::vector<std::string> boxes;
        // The version 1.5 appears with six decimals, as "1.500000".
        if (c.expected == -1)
            boxes.push_back("Box|Bad DLL rev detected -- required version is 1.500000\n|0");
        EXPECT_EQ(m_ui.Calls(), boxes);
        connection->Disconnect(TRUE);
        theApp.m_pLobbyConnection.Take();
    }
}

TEST_F(LobbyLoopback, LobbyMessagesWaitForTheTreeAndKeepTheirOrder)
{
    // The server sends the room messages and the keep-alive right after the log-on reply, without
    // waiting for the window. They have to be held back and then handled in the order sent. The
    // keep-alive comes last, so its answer shows that the two before it have been taken.
    ScriptedPeer peer(Script()
                          .Expect(MSG_LOG_ON)
                          .Send(MSG_STATUS_REPLY, {I(0, 0)})
                          .Send(MSG_ROOM_INFO, {S(0, "Den"), I(0, 7), I(1, 2), S(4, "127.0.0.1"), I(4, 4100)})
                          .Send(MSG_ROOM_MEMBER_COUNT, {I(0, 7), I(1, 3)})
                          .Send(MSG_KEEP_ALIVE)
                          .Expect(MSG_KEEP_ALIVE_REPLY));
    auto connection = Connected(peer);
    ASSERT_EQ(connection->LogOn(), 0);
    ASSERT_TRUE(peer.WaitReceived(1, 5s));
    EXPECT_TRUE(m_ui.CallsStartingWith("AddRoom").empty()) << "nothing is handled before the tree exists";

    // This opens the gate on which the receive thread waits before it handles lobby messages.
    SignalLobbyWindowReady();
    EXPECT_TRUE(peer.WaitDone(10s)) << peer.Failure();
    ASSERT_TRUE(m_ui.WaitForCall("SetRoomMemberCount", 5000));
    // The exact list proves the order and also that the keep-alive causes no call. Fields missing
    // from the room message appear as empty text or 0, between the id 7, the count 2 and the port
    // 4100.
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"AddRoom|Den|7|||127.0.0.1|0|2|0|4100", "SetRoomMemberCount|7|3"}));

    // With the window ready, a disconnect logs off under the member's name before it closes. It
    // also ends the receive thread before it returns.
    connection->Disconnect(FALSE);
    EXPECT_FALSE(connection->HasReceiveThread());
    ASSERT_TRUE(peer.WaitClientClosed(5s));
    EXPECT_EQ(Types(peer), (std::vector<int32_t> {MSG_LOG_ON, MSG_KEEP_ALIVE_REPLY, MSG_LOG_OFF}));
    EXPECT_EQ(peer.Received().back().s, std::vector<std::string> {"Alice"});
    EXPECT_EQ(connection->Disconnect(FALSE), 1) << "a second disconnect does nothing";
    EXPECT_EQ(Types(peer).size(), 3u);
}

// The window never becomes ready here, so the receive thread is still held at the gate when the
// disconnect comes.
TEST_F(LobbyLoopback, DisconnectBeforeTheTreeEndsTheThreadAtOnceWithoutLoggingOff)
{
    vnw::GetSettings().receiveSliceMs = 5000; // the gate, not a slice, must be what ends
    ScriptedPeer peer(Script().Expect(MSG_LOG_ON).Send(MSG_STATUS_REPLY, {I(0, 0)}));
    auto connection = Connected(peer);
    ASSERT_EQ(connection->LogOn(), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection->Disconnect(TRUE), 1);
    // Less than 2 seconds against a receive slice of 5 shows that the gate itself was woken.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(theApp.m_bLobbyConnected);
    ASSERT_TRUE(peer.WaitClientClosed(5s));
    // No log-off follows the log-on, unlike a disconnect after the window is ready.
    EXPECT_EQ(Types(peer), std::vector<int32_t> {MSG_LOG_ON});
    EXPECT_TRUE(m_ui.Calls().empty());
}

// A reset is reported as 10054, the Winsock code for it, and a header that can't be read as -1.
// When the program is closing or a box was already shown, there is neither a box nor a change to
// the game's status.
TEST_F(LobbyLoopback, AReceiveFailureShowsOneBoxAndLosesTheGameUnlessClosingOrAlreadyShown)
{
    struct Case {
        const char* what;
        std::function<void(Script&)> failure;
        bool closing;
        bool shownBefore;
        std::vector<std::string> boxes;
    } cases[] = {
        {"reset", [](Script& s) { s.Reset(); }, false, false,
            {"SocketErrorBox|ERROR ON LOBBY SERVER RECEIVE THREAD.|0|10054"}},
        {"malformed header", [](Script& s) { s.SendMalformed(Malformed::UnknownType); }, false, false,
            {"SocketErrorBox|ERROR ON LOBBY SERVER RECEIVE THREAD.|0|-1"}},
        {"closing", [](Script& s) { s.Reset(); }, true, false, {}},
        {"another thread's box", [](Script& s) { s.Reset(); }, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ui.ClearCalls();
        g_GameConnectStatus.Set(1);
        // The script keeps its own share of the event because it waits on it from the peer's
        // thread.
        auto go = std::make_shared<vnw::Event>(true, false);
        Script script;
        // The failure is held back until the test has set the flags. Without that wait it could
        // arrive before them, and the closing case would show a box.
        script.Expect(MSG_LOG_ON).Send(MSG_STATUS_REPLY, {I(0, 0)}).Do([go](fakeservice::PeerLink&) {
            go->Wait(10000);
        });
        c.failure(script);
        ScriptedPeer peer(std::move(script));
        auto connection = Connected(peer);
        ASSERT_EQ(connection->LogOn(), 0);
        g_bClosing = c.closing;
        theApp.m_bReceiveErrorShown = c.shownBefore;
        // The flags are set before the gate opens and before the failure is let go, so the receive
        // thread finds them in place.
        SignalLobbyWindowReady();
        go->Set();
        // The calls and the status are final only once the thread has ended.
        EXPECT_TRUE(ThreadEnds(*connection));
        EXPECT_EQ(m_ui.CallsStartingWith("SocketErrorBox"), c.boxes);
        // The status was set to 1 before the log-on; a failure that shows its box turns it into
        // -1.
        EXPECT_EQ(g_GameConnectStatus.Get(), c.boxes.empty() ? 1 : -1);
        // Both flags are global and would silence the boxes of later cases and tests.
        g_bClosing = false;
        theApp.m_bReceiveErrorShown = false;
        connection->Disconnect(TRUE);
        theApp.m_pLobbyConnection.Take();
    }
}

// The old receive thread is held inside its error box while its session ends and a new one begins.
// When it runs on, it must notice that its session is over and leave the new status alone.
TEST_F(LobbyLoopback, AReceiveThreadGivenUpOnAtTheSessionsEndLeavesTheNextSessionAlone)
{
    // The stop waits only 50 ms, while the box can stay up for 10 seconds, so the thread is sure
    // to be given up on.
    vnw::GetSettings().threadStopMs = 50;
    vnw::Event inBox(true, false);
    vnw::Event closeBox(true, false);
    m_ui.SetCallHook([&](const std::string& call) {
        if (call.rfind("SocketErrorBox", 0) == 0) {
            inBox.Set();
            closeBox.Wait(10000); // the user leaves the box up
        }
    });
    theApp.BeginSession();
    ScriptedPeer peer(Script().Expect(MSG_LOG_ON).Send(MSG_STATUS_REPLY, {I(0, 0)}).Reset());
    auto connection = Connected(peer);
    ASSERT_EQ(connection->LogOn(), 0);
    // The test keeps its own reference, since it needs the thread's exit code and end after the
    // connection has been let go.
    auto thread = connection->GetReceiveThread();
    ASSERT_NE(thread, nullptr);
    SignalLobbyWindowReady();
    ASSERT_TRUE(inBox.Wait(10000));

    // The session ends with the box up; its receive thread is given up on, and the next begins.
    connection->Disconnect(TRUE);
    theApp.m_pLobbyConnection.Take();
    EXPECT_EQ(thread->ExitCode(), vnw::WorkerThread::kExitGivenUp);
    theApp.EndSession();
    theApp.BeginSession();
    // The status is set before the box closes, so a late -1 from the old thread would overwrite it
    // and be seen below.
    g_GameConnectStatus.Set(1);
    closeBox.Set();
    // Only after the thread has ended may the hook be removed and the status judged, as the hook
    // uses the two events of this test.
    ASSERT_TRUE(thread->WaitUntilEnded(10000));
    m_ui.SetCallHook(nullptr);
    EXPECT_EQ(g_GameConnectStatus.Get(), 1) << "the old session's failure is not the new one's";
}

// The script checks each request's fields in the order sent. The last number of the two game-data
// requests holds 16 bits and is signed: 70000 arrives as 70000 - 65536 = 4464, and 65535 as -1.
TEST_F(LobbyLoopback, RequestsCarryTheirFieldsAndTheGameDataState)
{
    g_LocalMember.m_bAdministrator = true;
    ScriptedPeer peer(
        Script()
            .Expect(MSG_LOG_ON)
            .Send(MSG_STATUS_REPLY, {I(0, 0)})
            .Expect(MSG_GAMING_PROFILE,
                {S(0, "Alice"), S(1, "Alice"), Field::C(0, 0x43), S(2, "about me"), S(3, "Berlin")})
            .Expect(MSG_SAVE_USER_GAME_DATA,
                {I(0, 1), S(0, "key"), S(1, "Alice"), Field::B(0, "abc"), Field::D(0, 4464)})
            .Expect(MSG_GET_USER_GAME_DATA, {I(0, 1), S(0, "key"), S(1, "Alice"), Field::D(0, -1)})
            .Expect(MSG_CREATE_ROOM,
                {S(0, "Den"), S(1, "quiet"), S(2, "Chess"), I(0, 8), Field::C(0, 1), S(3, "")})
            .Expect(MSG_JOIN_ROOM, {I(0, 3)}));
    auto connection = Connected(peer);
    ASSERT_EQ(connection->LogOn(), 0);
    EXPECT_TRUE(connection->SendGamingProfile(3, "Berlin", "about me"));
    EXPECT_TRUE(connection->SaveUserGameData("key", "abc", 3, 70000));
    // The status is -2 after a request has gone out and no answer has come. It is -1 when the
    // request couldn't be sent, as at the end of this test.
    EXPECT_EQ(connection->m_nSaveStatus.load(), -2);
    EXPECT_TRUE(connection->GetUserGameData("key", 65535));
    EXPECT_EQ(connection->m_nGetResult.load(), -2);
    EXPECT_TRUE(connection->CreateRoom("Den", "quiet", "Chess", 8, 1, ""));
    // When no room connection can be made nothing is sent; the id last asked for sends nothing.
    SetRoomConnectionMaker([]() -> std::shared_ptr<CRoomConnection> { return nullptr; });
    // The failed attempt must not remember room 3 as the one asked for, or the next JoinRoom(3)
    // would send nothing and the script would miss its message.
    EXPECT_FALSE(connection->JoinRoom(3));
    EXPECT_EQ(m_ui.CallsStartingWith("Box|ERROR: Can't create Room Server connection object.").size(), 1u);
    SetRoomConnectionMaker([]() -> std::shared_ptr<CRoomConnection> {
        struct Room final : CRoomConnection {
            void SetServer(const std::string&, int) override { }
            int Connect() override { return 0; }
            // JoinRoom is expected to succeed although this start reports false: making the room
            // connection is enough for the request to be sent.
            bool StartReceiveThread() override { return false; }
            void Disconnect() override { }
        };
        return std::make_shared<Room>();
    });
    EXPECT_TRUE(connection->JoinRoom(3));
    EXPECT_EQ(g_nCurrentRoomId.load(), 3);
    // The repeated id returns true without a second message; the script expects just one join.
    EXPECT_TRUE(connection->JoinRoom(3));
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    // The maker and the administrator flag are global and are put back for the tests that follow.
    SetRoomConnectionMaker(nullptr);
    g_LocalMember.m_bAdministrator = false;

    connection->Disconnect(TRUE);
    EXPECT_FALSE(connection->SaveUserGameData("key", "abc", 3, 1));
    EXPECT_EQ(connection->m_nSaveStatus.load(), -1) << "a request that cannot be sent fails at once";
    EXPECT_FALSE(connection->GetUserGameData("key", 1));
    EXPECT_EQ(connection->m_nGetResult.load(), -1);
}

// Each round connects anew and looks at the port left in the local member. Cut to 16 bits, -1
// would be 65535 and could pass for a port, so the sign has to be tested on the full value.
TEST_F(LobbyLoopback, ConnectKeepsAGivenUdpPortAndProbesForAMissingOne)
{
    ScriptedPeer peer(Script {});
    // A port not above 0 is no port, whatever its value.
    for (int given : {4321, 0, -1, -65536}) {
        SCOPED_TRACE(given);
        g_LocalMember.m_nUdpPort = given;
        Connected(peer);
        if (given > 0)
            EXPECT_EQ(g_LocalMember.m_nUdpPort.load(), given);
        else
            EXPECT_GT(g_LocalMember.m_nUdpPort.load(), 0);
        EXPECT_EQ(g_LocalMember.m_dwAddress.load(), 0x0100007Fu);
        theApp.m_pLobbyConnection.Take();
    }
}

} // namespace
