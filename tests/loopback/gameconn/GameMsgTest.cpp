// The game-message connection against a scripted relay: the log-on, the game messages out, the
// point messages in to the queue or the game, keep-alives, failures, and the teardown of a game
// while the game's thread waits in a read.
#include "LoopbackFixture.h"

#include <future>

namespace {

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

} // namespace
