// The game-message connection against a scripted relay: the log-on, the game messages out, the
// point messages in to the queue or the game, keep-alives, failures, and the teardown of a game
// while the game's thread waits in a read.
#include "LoopbackFixture.h"

#include <fstream>
#include <future>
#include <sys/syscall.h>

namespace {

// The game-message connection over the manager's socket or over one without a descriptor.
struct Road {
    const char* what;
    bool descriptor;
};
constexpr Road kRoads[] = {{"its own descriptor", true}, {"a socket without a descriptor", false}};

class GameRoad : public GameLoopback {
protected:
    std::shared_ptr<CGameMsgConnection> ConnectRoad(const Road& road, uint16_t port)
    {
        if (road.descriptor)
            return ConnectRelay(port);
        theApp.m_bGameServerConnected = true;
        auto connection = std::make_shared<CGameMsgConnection>();
        theApp.m_pGameMsgConnection.Set(connection);
        auto socket = std::make_shared<NoDescriptorSocket>(theApp.m_pComMgr.Get()->CreateSocket(RQ_SOCK_TCP));
        EXPECT_EQ(socket->Descriptor(), -1);
        EXPECT_EQ(connection->ConnectOver(socket, "127.0.0.1", port), 1);
        return connection;
    }
};

// A scripted relay plays one whole session, and its script paces the test: both keyed messages go
// out before the keep-alive, and "three" goes out once the full-size message has arrived. The test
// sends in the script's order, so a wrong field or sequence shows up in relay.Failure().
TEST_F(GameLoopback, GameMessagesGoOutAndPointMessagesAreQueuedByKey)
{
    // Exactly the largest size the connection accepts, so this one must go out while the same text
    // plus one byte must not.
    const std::string most(CGameMsgConnection::kMaxGameMessage, 'm');
    Script script;
    script.Expect(MSG_LOG_ON, {S(0, "Alice"), S(1, "pw")})
        .Send(MSG_GAME_POINT_MESSAGE, {I(0, 3), I(1, 1), B(0, "one")})
        .Send(MSG_GAME_POINT_MESSAGE, {I(0, 4), I(1, 1), B(0, "two")})
        .Send(MSG_KEEP_ALIVE)
        .Expect(MSG_KEEP_ALIVE_REPLY)
        .Expect(MSG_GAME_MESSAGE, {B(0, "out")})
        .Expect(MSG_GAME_POINT_MESSAGE, {I(0, 2), I(1, 0), B(0, "pt")})
        .Expect(MSG_GAME_MESSAGE, {B(0, most)})
        .Send(MSG_GAME_POINT_MESSAGE, {I(0, 3), I(1, 2), B(0, "three")});
    ScriptedPeer relay(std::move(script));
    auto connection = ConnectRelay(relay.Port());
    EXPECT_TRUE(theApp.m_bGameMsgConnected.load());
    auto handler = connection->GetHandler();
    ASSERT_NE(handler, nullptr);

    // Key 4 arrived second but is read first. The read has to pass over "one" and leave it queued
    // for the key 3 read below.
    EXPECT_EQ(Take(*handler, 16, 4), "two") << "waits for its key";
    EXPECT_EQ(Take(*handler, 16, 3), "one");
    // Two messages are the log-on and the keep-alive reply. Waiting for both keeps "out" from
    // reaching the relay ahead of the reply, which the script expects first.
    ASSERT_TRUE(relay.WaitReceived(2, 5s)) << "the keep-alive answered";
    EXPECT_TRUE(connection->SendGameMessage("out", 3));
    EXPECT_TRUE(connection->SendPointMessage("pt", 2, 2, 0));
    EXPECT_TRUE(connection->SendGameMessage(most.data(), static_cast<int>(most.size())));
    EXPECT_FALSE(connection->SendGameMessage((most + "x").data(), static_cast<int>(most.size()) + 1));
    // WaitFor leaves the message in the queue: the Take for the same key still gets "three".
    EXPECT_EQ(handler->WaitFor(3), 0);
    EXPECT_EQ(Take(*handler, 16, 3), "three");
    EXPECT_TRUE(relay.WaitDone(5s)) << relay.Failure();
    // The five are the log-on, the keep-alive reply, "out", "pt" and the full-size message.
    EXPECT_EQ(relay.Received().size(), 5u) << "the refused message never left";
    EXPECT_TRUE(m_ui.Calls().empty());
    EXPECT_EQ(g_GameConnectStatus.Get(), 0);
}

// The relay drops the connection twice, and the test resets neither the connect status nor the
// shown-error flag between rounds. The single box counted after the loop therefore covers both
// losses.
TEST_F(GameLoopback, ARelayThatClosesIsReportedOnceAndEndsTheWaitingReads)
{
    g_LocalMember.m_bGameRunning = true;
    g_GameConnectStatus.Set(1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Script script;
        script.Expect(MSG_LOG_ON).Do([](fakeservice::PeerLink&) {}).Reset();
        ScriptedPeer relay(std::move(script));
        auto connection = ConnectRelay(relay.Port());
        auto handler = connection->GetHandler();
        int result = 0;
        // No message with key 42 is sent, so nothing but the end of the receive thread can release
        // this read.
        Take(*handler, 16, 42, &result);
        EXPECT_EQ(result, -1) << "a read for a key that never comes ends with the receiver";
        // The thread must end by itself before Disconnect is called; otherwise Disconnect could be
        // what stopped it.
        EXPECT_TRUE(Eventually([&] { return !connection->ReceiveThreadRunning(); }));
        connection->Disconnect();
    }
    EXPECT_EQ(m_ui.CallsStartingWith("SocketErrorBox|ERROR ON GAME MESSAGE RECEIVE THREAD|").size(), 1u);
    EXPECT_EQ(g_GameConnectStatus.Get(), -1);
}

// The connect status decides whether a failed send is shown. The first failure shows a box and
// sets the status to -1, and the next failure finds -1 and stays silent.
TEST_F(GameLoopback, AFailedSendTellsTheUserOnceAndLosesTheConnection)
{
    Script script;
    script.Expect(MSG_LOG_ON);
    ScriptedPeer relay(std::move(script));
    auto connection = ConnectRelay(relay.Port());
    // The log-on must have reached the relay before the socket is closed, or the script would
    // never finish.
    ASSERT_TRUE(relay.WaitDone(5s));
    // The socket goes from under the connection, as a broken one would.
    theApp.m_pComMgr.Get()->CloseSocket(connection->GetSocket());
    EXPECT_FALSE(connection->SendGameMessage("lost", 4));
    EXPECT_EQ(g_GameConnectStatus.Get(), -1);
    EXPECT_FALSE(connection->SendPointMessage("lost", 4, 2, 0));
    // This counts error boxes of any kind, so a box for the silent point message would make it
    // two.
    EXPECT_EQ(m_ui.CallsStartingWith("SocketErrorBox|").size(), 1u);
    EXPECT_EQ(m_ui.CallsStartingWith("SocketErrorBox|ERROR SENDING GAME MESSAGE|").size(), 1u);

    // With the status back at 0 the same failing call is reported again, now with the text for
    // point messages.
    g_GameConnectStatus.Set(0);
    EXPECT_FALSE(connection->SendPointMessage("lost", 4, 2, 0));
    EXPECT_EQ(m_ui.CallsStartingWith("SocketErrorBox|ERROR SENDING GAME POINT MESSAGE|").size(), 1u);
}

// A game that closes the session from inside a delivery, or from another thread while its own
// thread waits in a read: nothing runs in a destroyed object, nothing hangs.
TEST_F(GameLoopback, TheGameEndsWhileItsThreadWaitsOrFromInsideADelivery)
{
    struct Case {
        const char* what;
        bool fromCallback;
    } cases[] = {{"another thread while the game waits", false}, {"a callback of the game", true}};
    // The callback is a lambda without captures, passed as a plain function, so it can reach the
    // test's state only through statics. They outlive a case, which is why the counters are zeroed
    // at the start of each one.
    static std::atomic<int> s_calls;
    // Callbacks that have returned: the test ends only once its receive thread is out of them.
    static std::atomic<int> s_returned;
    // Disconnecting empties the application's slot, so the callback leaves a reference here for
    // the test to check the connection afterwards.
    static SharedSlot<CGameMsgConnection> s_messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_calls = 0;
        s_returned = 0;
        EnterRoom(0);
        Script relayScript;
        relayScript.Expect(MSG_LOG_ON).Send(MSG_GAME_POINT_MESSAGE, {I(0, 1), B(0, "bye")});
        ScriptedPeer relay(std::move(relayScript));
        Script script;
        // The address names the relay's port and a UDP port of 0, which goes unused because room
        // kind 0 opens no UDP connection.
        script.Expect(MSG_HELLO)
            .Send(MSG_GAME_ADDRESS, {S(1, "127.0.0.1"), I(0, relay.Port()), I(1, 0)})
            .Expect(MSG_LEAVE);
        ScriptedPeer server(std::move(script));
        // Registration has to come before the connect, because the relay sends "bye" right after
        // the log-on. Without a callback the message goes to the queue, where the other case reads
        // it.
        if (c.fromCallback) {
            RegisterGameMessReceived(
                1,
                [](void*, int, int) {
                    // Stored before the count goes up, since the test takes the reference as soon
                    // as it sees a count of 1.
                    s_messages.Set(theApp.m_pGameMsgConnection.Get());
                    ++s_calls;
                    // What GameClose and CloseDLL end with.
                    if (auto connection = theApp.m_pGameServerConnection.Take())
                        connection->Disconnect();
                    ++s_returned;
                },
                nullptr, 0);
        }
        ConnectGameServer(server.Port());
        std::shared_ptr<CGameMsgConnection> messages;
        if (c.fromCallback) {
            ASSERT_TRUE(Eventually([] { return s_calls.load() == 1; }));
            messages = s_messages.Take();
        } else {
            ASSERT_TRUE(Eventually([] { return theApp.m_bGameMsgConnected.load(); }));
            messages = theApp.m_pGameMsgConnection.Get();
        }
        ASSERT_NE(messages, nullptr);
        if (!c.fromCallback) {
            auto handler = messages->GetHandler();
            EXPECT_EQ(Take(*handler, 16, 1), "bye");
            // "bye" is already taken, so this second read for key 1 finds nothing and blocks until
            // the teardown.
            auto waiting = std::async(std::launch::async, [&] {
                int result = 0;
                Take(*handler, 16, 1, &result);
                return result;
            });
            EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
            // Disconnecting the game server connection also ends the message connection. If that
            // did not wake the reader, the get() below would hang.
            theApp.m_pGameServerConnection.Take()->Disconnect();
            EXPECT_EQ(waiting.get(), -1);
        }
        EXPECT_TRUE(server.WaitDone(5s)) << server.Failure();
        // In the callback case Disconnect ran on this very thread, which cannot wait for its own
        // end, so the test polls for it.
        EXPECT_TRUE(Eventually([&] { return !messages->ReceiveThreadRunning(); }));
        // With no callback registered both counts are 0 and this passes at once.
        EXPECT_TRUE(Eventually([&] { return s_returned.load() == s_calls.load(); }));
        EXPECT_EQ(s_calls.load(), c.fromCallback ? 1 : 0);
        EXPECT_FALSE(theApp.m_bGameServerConnected.load());
        EXPECT_FALSE(theApp.m_bGameMsgConnected.load());
        messages.reset();
        RegisterGameMessReceived(0, nullptr, nullptr, 0);
    }
    // A teardown the game asked for is not a receive failure, so neither case may show an error
    // box.
    EXPECT_TRUE(m_ui.CallsStartingWith("SocketErrorBox|").empty());
}

// The game thread that waits with nothing queued reads the socket itself: messages keep their
// order, other keys stay queued for their readers, keep-alives are answered, and a registered
// delivery still runs on the receive thread, never on a game thread waiting meanwhile.
TEST_F(GameRoad, AWaitingGameReadsInOrderAndLeavesDeliveriesToTheReceiveThread)
{
    static std::atomic<int> s_calls;
    static std::atomic<pid_t> s_callbackThread;
    static std::string s_data;
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.what);
        s_calls = 0;
        s_callbackThread = 0;
        Script script;
        script.Expect(MSG_LOG_ON)
            .Send(MSG_GAME_POINT_MESSAGE, {I(0, 5), I(1, 0), B(0, "a")})
            .Send(MSG_GAME_POINT_MESSAGE, {I(0, 5), I(1, 0), B(0, "b")})
            .Send(MSG_KEEP_ALIVE)
            .Send(MSG_GAME_POINT_MESSAGE, {I(0, 9), I(1, 0), B(0, "c")})
            .Expect(MSG_KEEP_ALIVE_REPLY)
            .Expect(MSG_GAME_MESSAGE, {B(0, "go")})
            .Send(MSG_GAME_POINT_MESSAGE, {I(0, 7), I(1, 0), B(0, "d")})
            .Expect(MSG_GAME_MESSAGE, {B(0, "end")});
        ScriptedPeer relay(std::move(script));
        auto connection = ConnectRoad(road, relay.Port());
        auto handler = connection->GetHandler();
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(Take(*handler, 16, 9), "c");
        EXPECT_EQ(Take(*handler, 16, 5), "a");
        EXPECT_EQ(Take(*handler, 16, 5), "b");

        std::atomic<pid_t> gameThread {0};
        auto waiting = std::async(std::launch::async, [&] {
            gameThread = static_cast<pid_t>(syscall(SYS_gettid));
            int result = 0;
            Take(*handler, 16, 99, &result);
            return result;
        });
        // With a descriptor the game thread waits in its own poll of the socket; without one it
        // waits for the receive thread's hand-over.
        ASSERT_TRUE(Eventually(
            [&] { return gameThread != 0 && (road.descriptor ? InPoll(gameThread) : InFutex(gameThread)); }));
        RegisterGameMessReceived(
            1,
            [](void* data, int, int length) {
                s_data.assign(static_cast<const char*>(data), static_cast<size_t>(length));
                s_callbackThread = static_cast<pid_t>(syscall(SYS_gettid));
                ++s_calls;
            },
            nullptr, 0);
        EXPECT_TRUE(connection->SendGameMessage("go", 2));
        ASSERT_TRUE(Eventually([] { return s_calls.load() == 1; }));
        EXPECT_EQ(s_data, "d");
        EXPECT_NE(s_callbackThread.load(), gameThread.load()) << "a delivery runs on the receive thread";
        EXPECT_NE(s_callbackThread.load(), static_cast<pid_t>(syscall(SYS_gettid)));
        EXPECT_EQ(handler->Peek(nullptr, 0, 7), -2) << "a delivered message is not queued";
        EXPECT_TRUE(connection->SendGameMessage("end", 3));
        EXPECT_TRUE(relay.WaitDone(5s)) << relay.Failure();
        connection->Disconnect();
        EXPECT_EQ(waiting.get(), -1);
        RegisterGameMessReceived(0, nullptr, nullptr, 0);
        EXPECT_TRUE(Eventually([&] { return !connection->ReceiveThreadRunning(); }));
    }
    EXPECT_TRUE(m_ui.Calls().empty());
}

// A game thread waiting for an answer blocks in its own read of the socket, as a lean client
// would: what comes is taken at once; what comes once a delivery is registered goes to the
// receive thread's delivery, not to the queue; the connection's end ends the read at once,
// however long its time limit and the receive slice. Without a descriptor the game thread waits
// for the receive thread's hand-over instead.
TEST_F(GameRoad, AGameThreadBlockedInItsOwnReadTakesWhatComesAndACloseEndsIt)
{
    static std::atomic<int> s_calls;
    static std::atomic<pid_t> s_callbackThread;
    vnw::GetSettings().receiveSliceMs = 60000;
    vnw::GetSettings().gameReadWaitMs = 60000;
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.what);
        s_calls = 0;
        s_callbackThread = 0;
        Script script;
        script.Expect(MSG_LOG_ON)
            .Expect(MSG_GAME_MESSAGE, {B(0, "one")})
            .Send(MSG_GAME_POINT_MESSAGE, {I(0, 5), I(1, 0), B(0, "a")})
            .Expect(MSG_GAME_MESSAGE, {B(0, "two")})
            .Send(MSG_GAME_POINT_MESSAGE, {I(0, 6), I(1, 0), B(0, "b")});
        ScriptedPeer relay(std::move(script));
        auto connection = ConnectRoad(road, relay.Port());
        auto handler = connection->GetHandler();
        ASSERT_NE(handler, nullptr);
        auto waitsAsItShould = [&](pid_t thread) {
            return thread != 0 && (road.descriptor ? InRecv(thread) : InFutex(thread));
        };

        std::atomic<pid_t> first {0};
        auto taking = std::async(std::launch::async, [&] {
            first = ThisThread();
            return Take(*handler, 16, 5);
        });
        ASSERT_TRUE(Eventually([&] { return waitsAsItShould(first); }));
        EXPECT_TRUE(connection->SendGameMessage("one", 3));
        ASSERT_EQ(taking.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(taking.get(), "a");

        // A game thread waiting for `player`'s message, once it waits as it should; its answer
        // is Take's result.
        auto waitFor = [&](int player, std::atomic<pid_t>& thread) {
            auto result = std::async(std::launch::async, [&, player] {
                thread = ThisThread();
                int taken = 0;
                Take(*handler, 16, player, &taken);
                return taken;
            });
            EXPECT_TRUE(Eventually([&] { return waitsAsItShould(thread); }));
            return result;
        };
        std::atomic<pid_t> second {0};
        auto waiting = waitFor(6, second);
        RegisterGameMessReceived(
            1,
            [](void*, int, int) {
                s_callbackThread = ThisThread();
                ++s_calls;
            },
            nullptr, 0);
        EXPECT_TRUE(connection->SendGameMessage("two", 3));
        ASSERT_TRUE(Eventually([] { return s_calls.load() == 1; }));
        EXPECT_NE(s_callbackThread.load(), second.load()) << "a delivery runs on the receive thread";
        EXPECT_EQ(handler->Peek(nullptr, 0, 6), -2) << "a delivered message is not queued";
        RegisterGameMessReceived(0, nullptr, nullptr, 0);
        EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);

        std::atomic<pid_t> third {0};
        auto ending = waitFor(42, third);
        EXPECT_TRUE(relay.WaitDone(5s)) << relay.Failure();
        connection->Disconnect();
        ASSERT_EQ(ending.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(ending.get(), -1);
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), -1);
        EXPECT_TRUE(Eventually([&] { return !connection->ReceiveThreadRunning(); }));
    }
    EXPECT_TRUE(m_ui.Calls().empty());
}

// The library's close wakes a game thread out of its own read of the socket at once, however
// long the receive slice.
TEST_F(GameRoad, TheLibrarysCloseEndsAGameThreadsOwnReadAtOnce)
{
    vnw::GetSettings().receiveSliceMs = 60000;
    Script script;
    script.Expect(MSG_LOG_ON).Expect(MSG_GAME_MESSAGE);
    ScriptedPeer relay(std::move(script));
    auto connection = ConnectRelay(relay.Port());
    auto handler = connection->GetHandler();
    ASSERT_NE(handler, nullptr);
    std::atomic<pid_t> gameThread {0};
    auto waiting = std::async(std::launch::async, [&] {
        gameThread = static_cast<pid_t>(syscall(SYS_gettid));
        int result = 0;
        Take(*handler, 16, 42, &result);
        return result;
    });
    ASSERT_TRUE(Eventually([&] { return gameThread != 0 && InPoll(gameThread); }));
    g_bClosing = true;
    handler->Wake();
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);
    g_bClosing = false;
    EXPECT_TRUE(connection->SendGameMessage("x", 1));
    EXPECT_TRUE(relay.WaitDone(5s)) << relay.Failure();
    connection->Disconnect();
}

// A frame the codec refuses is dropped and the next one still comes; a frame no message can
// have ends the receive thread with one report, whichever way the socket is read.
TEST_F(GameRoad, ARefusedBodyIsDroppedAndABrokenFrameEndsTheThreadWithOneReport)
{
    using fakeservice::Malformed;
    struct Case {
        const char* what;
        Malformed kind;
        int failure; // 0: dropped, the connection goes on
    } cases[] = {
        {"a field past the end", Malformed::FieldPastEnd, 0},
        {"a frame above 65535", Malformed::FrameTooLong, RQ_ERR_LENGTH},
        {"a header below 12 bytes", Malformed::HeaderTooShort, -1},
        {"a header past its frame", Malformed::HeaderLongerThanFrame, -1},
        {"an unknown type", Malformed::UnknownType, -1},
        {"type 0", Malformed::TypeZero, -1},
        {"bad flags", Malformed::BadFlags, -1},
    };
    g_LocalMember.m_bGameRunning = true;
    for (const Road& road : kRoads) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.what) + ", " + c.what);
            m_ui.ClearCalls();
            theApp.m_bReceiveErrorShown = false;
            g_GameConnectStatus.Set(1);
            Script script;
            script.Expect(MSG_LOG_ON)
                .Send(MSG_GAME_POINT_MESSAGE, {I(0, 1), I(1, 0), B(0, "before")})
                .SendMalformed(c.kind)
                .Send(MSG_GAME_POINT_MESSAGE, {I(0, 1), I(1, 0), B(0, "after")});
            ScriptedPeer relay(std::move(script));
            auto connection = ConnectRoad(road, relay.Port());
            auto handler = connection->GetHandler();
            ASSERT_NE(handler, nullptr);
            EXPECT_EQ(Take(*handler, 16, 1), "before");
            int result = 0;
            std::string after = Take(*handler, 16, 1, &result);
            if (c.failure == 0) {
                EXPECT_EQ(after, "after");
                EXPECT_TRUE(m_ui.CallsStartingWith("SocketErrorBox|").empty());
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_TRUE(Eventually([&] { return !connection->ReceiveThreadRunning(); }));
                EXPECT_EQ(m_ui.CallsStartingWith("SocketErrorBox|ERROR ON GAME MESSAGE RECEIVE THREAD|0|"
                                  + std::to_string(c.failure))
                              .size(),
                    1u);
                EXPECT_EQ(g_GameConnectStatus.Get(), -1);
            }
            connection->Disconnect();
            EXPECT_TRUE(Eventually([&] { return !connection->ReceiveThreadRunning(); }));
        }
    }
}

} // namespace
