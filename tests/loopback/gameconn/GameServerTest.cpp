// The game-server connection against a scripted game server: the introduction, the player list,
// the requests, the receive thread and its failures, and MSG_GAME_ADDRESS opening the game's
// UDP and game-message connections.
#include "LoopbackFixture.h"

#include "session/CLobbyConnection.h"

namespace {

using fakeservice::Message;

// One scripted peer serves two connections in turn: Accept moves it on to the second. Both
// connects must leave just the member's own record in the shared player list, whatever was there
// before.
TEST_F(GameLoopback, ConnectIntroducesTheMemberAndStartsThePlayerListAgain)
{
    // The hello announces this port as its integer field, so 4321 must turn up in the script's
    // first Expect.
    g_LocalMember.m_nUdpPort = 4321;
    Script script;
    script.Expect(MSG_HELLO, {S(0, "Alice"), S(1, "127.0.0.1"), I(0, 4321)}).Accept().Expect(MSG_HELLO);
    ScriptedPeer peer(std::move(script));
    std::vector<std::string> gone;
    {
        // The guard's scope ends before the connect, which rewrites the same list.
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        auto* old = new CPlayerRecord;
        old->SetName("Left over");
        theApp.m_pPlayerList->AddTail(old);
    }
    auto first = ConnectGameServer(peer.Port(), false);
    EXPECT_TRUE(theApp.m_bGameServerConnected.load());
    EXPECT_EQ(Players(), (std::vector<std::string> {"Alice"}));
    // A second connection empties the list again: only the own record.
    auto second = ConnectGameServer(peer.Port(), false);
    EXPECT_EQ(Players(), (std::vector<std::string> {"Alice"}));
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    EXPECT_TRUE(m_ui.Calls().empty());

    // Not connected: Disconnect sends nothing and leaves the list alone.
    auto never = std::make_shared<CGameServerConnection>();
    // Disconnect returns 1 even for an object that never connected. A connected one would also
    // drop the list, as the test of the requests shows, so the list checked next proves that
    // nothing was torn down.
    EXPECT_EQ(never->Disconnect(), 1);
    EXPECT_EQ(Players(), (std::vector<std::string> {"Alice"}));
    first->Disconnect();
    EXPECT_EQ(Types(peer), (std::vector<int32_t> {MSG_HELLO, MSG_HELLO}))
        << "the first object's leave goes to its own connection, which the server has closed";
}

// A failed connect returns 0, shows one socket error and leaves the connected flag unset, whether
// the port refuses or the name does not resolve. Names under .invalid are reserved and do not
// resolve in public DNS.
TEST_F(GameLoopback, ConnectFailuresShowTheSocketErrorAndLeaveTheListAlone)
{
    RefusingPort refused;
    struct Case {
        const char* what;
        std::string host;
        uint16_t port;
    } cases[] = {{"refused", "127.0.0.1", refused.Port()}, {"unresolved", "no.such.host.invalid", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls pile up across cases, so they are cleared to let each case expect exactly one.
        m_ui.ClearCalls();
        auto connection = std::make_shared<CGameServerConnection>();
        connection->SetServer(c.host, c.port);
        EXPECT_EQ(connection->Connect(), 0);
        EXPECT_FALSE(theApp.m_bGameServerConnected.load());
        EXPECT_EQ(m_ui.CallsStartingWith("SocketError|").size(), 1u);
        EXPECT_TRUE(Players().empty());
    }
}

// The script checks the fields of each request in sending order. The buffer requests take no name
// argument, yet carry "Alice", which the connection fills in from the local member.
TEST_F(GameLoopback, EveryRequestCarriesItsFieldsAndDisconnectSaysLeave)
{
    Script script;
    script.Expect(MSG_HELLO)
        .Expect(MSG_START_GAME)
        .Expect(MSG_CHAT, {S(0, "Alice"), S(1, "gg")})
        .Expect(MSG_PRIVATE_CHAT, {S(0, "Bob"), S(1, "Alice"), S(2, "psst")})
        .Expect(MSG_ACTIVATE_PLAYER, {S(0, "Bob")})
        .Expect(MSG_CUSTOM_SERVER_MESSAGE, {B(0, "custom")})
        .Expect(MSG_SET_BUFFER_DATA, {S(0, "Alice"), B(0, "slot"), Field::D(0, 7)})
        .Expect(MSG_GET_BUFFER_DATA, {S(0, "Alice"), Field::D(0, 16), Field::D(1, 7)})
        .Expect(MSG_LEAVE, {S(0, "Alice")})
        .ExpectClose();
    ScriptedPeer peer(std::move(script));
    auto connection = ConnectGameServer(peer.Port());
    EXPECT_TRUE(connection->SendStartGame());
    EXPECT_TRUE(connection->SendChat("Alice", "gg"));
    EXPECT_TRUE(connection->SendPrivateChat("Bob", "Alice", "psst"));
    EXPECT_TRUE(connection->SendActivatePlayer("Bob"));
    EXPECT_TRUE(connection->SendCustomMessage("custom", 6));
    EXPECT_TRUE(connection->SendSetBufferData("slot", 4, 7));
    // The size goes in the first D field and the buffer number in the second, so 16 and 7 arrive
    // as D0 = 16 and D1 = 7.
    EXPECT_TRUE(connection->SendGetBufferData(16, 7));
    EXPECT_EQ(connection->Disconnect(), 1);
    EXPECT_FALSE(theApp.m_bGameServerConnected.load());
    // Called from outside the receive thread, Disconnect returns with that thread already gone.
    EXPECT_FALSE(connection->HasReceiveThread());
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    {
        // Disconnect removes the list itself, not just its entries, so code that runs after it
        // must expect a null pointer here.
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        EXPECT_EQ(theApp.m_pPlayerList, nullptr);
    }
    // A second Disconnect does nothing, and a request after it is not sent.
    EXPECT_EQ(connection->Disconnect(), 1);
    EXPECT_FALSE(connection->SendStartGame());
    // Nine is the hello, the seven requests and the leave; the refused start would have been a
    // tenth.
    EXPECT_EQ(peer.Received().size(), 9u);
}

// ReadBufferData works in two phases. The first call sends the request, clears the buffer and
// returns 0; later calls send nothing and return 0 until the receive thread has the reply, then 1
// with the data.
TEST_F(GameLoopback, TheReceiveThreadAnswersKeepAlivesAndCollectsBufferData)
{
    Script script;
    script.Expect(MSG_HELLO)
        .Send(MSG_GAME_CONNECTING)
        .Send(MSG_KEEP_ALIVE)
        .Expect(MSG_KEEP_ALIVE_REPLY)
        .Expect(MSG_GET_BUFFER_DATA, {Field::D(0, 8), Field::D(1, 2)})
        // The game asks again before the reply: the chat line marks that moment.
        .Expect(MSG_CHAT)
        .Send(MSG_BUFFER_DATA, {Field::D(0, 2), B(0, "slotdata+more")});
    ScriptedPeer peer(std::move(script));
    auto connection = ConnectGameServer(peer.Port());
    // The hello and the keep-alive reply must both be in before the buffer request goes out,
    // because the script expects them in that order.
    ASSERT_TRUE(peer.WaitReceived(2, 5s));
    EXPECT_TRUE(m_ui.WaitForCall("SimpleText|Connecting to game server...", 5000));

    char buffer[8];
    // Filled with 'z' so that the clearing by the first call can be seen.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(connection->ReadBufferData(buffer, sizeof buffer, 2), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '\0'))
        << "the first phase clears the buffer";
    // The reply cannot have come yet, since the peer holds it back until the chat line arrives.
    EXPECT_EQ(connection->ReadBufferData(buffer, sizeof buffer, 2), 0);
    connection->SendChat("Alice", "now");
    ASSERT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    int result = 0;
    // The script being done means the peer has sent the reply, not that the receive thread has
    // stored it, so the read is repeated until it gives something other than 0.
    ASSERT_TRUE(
        Eventually([&] { return (result = connection->ReadBufferData(buffer, sizeof buffer, 2)) != 0; }));
    EXPECT_EQ(result, 1);
    // The reply holds 13 bytes and the buffer 8, so "slotdata+more" is cut to its first 8 bytes,
    // with no terminator.
    EXPECT_EQ(std::string(buffer, sizeof buffer), "slotdata");
    EXPECT_EQ(
        Types(peer), (std::vector<int32_t> {MSG_HELLO, MSG_KEEP_ALIVE_REPLY, MSG_GET_BUFFER_DATA, MSG_CHAT}))
        << "the second phase sends nothing";
}

// A box needs a running game and no earlier box from another thread. The connect status follows
// the box: it becomes -1 when one is shown and otherwise keeps its value.
TEST_F(GameLoopback, AReceiveFailureIsReportedOnceAndOnlyWhileTheGameRuns)
{
    struct Case {
        const char* what;
        bool gameRunning;
        bool alreadyShown;
        bool box;
    } cases[] = {
        {"game running", true, false, true},
        {"game not running", false, false, false},
        {"another thread's box came first", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_ui.ClearCalls();
        // These are globals that the previous case may have changed. Starting from 1 makes an
        // untouched status distinguishable from the -1 of a reported failure.
        g_GameConnectStatus.Set(1);
        g_LocalMember.m_bGameRunning = c.gameRunning;
        theApp.m_bReceiveErrorShown = c.alreadyShown;
        Script script;
        script.Expect(MSG_HELLO).Reset();
        ScriptedPeer peer(std::move(script));
        auto connection = ConnectGameServer(peer.Port());
        // Two cases expect no box, and that can be judged only once the thread can no longer show
        // one.
        ASSERT_TRUE(Eventually([&] { return !connection->ReceiveThreadRunning(); }));
        auto boxes = m_ui.CallsStartingWith("SocketErrorBox|ERROR ON GAME SERVER RECEIVE THREAD|");
        EXPECT_EQ(boxes.size(), c.box ? 1u : 0u);
        EXPECT_EQ(g_GameConnectStatus.Get(), c.box ? -1 : 1);
        connection->Disconnect();
        // Empties the application's slot so that the next case starts without this connection; the
        // local pointer keeps the object until the end of the round.
        theApp.m_pGameServerConnection.Take();
    }
}

// MSG_GAME_ADDRESS: the UDP connection in a room of the UDP kind, then the game's messages.
TEST_F(GameLoopback, TheGameAddressOpensTheGamesConnections)
{
    // A UDP connection is expected in room kind 3 when the game has no UDP port of its own, and
    // its receive thread only when a callback is registered as well. The last two cases register a
    // callback and still expect neither.
    struct Case {
        const char* what;
        int roomKind;
        bool gameHasUdpPort;
        bool udpRegisteredBefore;
        bool expectUdp;
        bool expectUdpThread;
    } cases[] = {
        {"UDP room, registered", 3, false, true, true, true},
        {"UDP room, not registered", 3, false, false, true, false},
        {"UDP room, the game's own port", 3, true, true, false, false},
        {"TCP room", 0, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnterRoom(c.roomKind);
        g_LocalMember.m_bGameHasUdpPort = c.gameHasUdpPort;
        // The registration is settled before the connect, because the receive thread acts on the
        // address as soon as it comes in.
        if (c.udpRegisteredBefore)
            RegisterUDPReceived(
                1, [](void*, int, int) {}, nullptr, 0, nullptr);
        else
            RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
        FindLocalUdpPort();
        UdpPeer udp;
        Script relayScript;
        relayScript.Expect(MSG_LOG_ON, {S(0, "Alice"), S(1, "pw")});
        ScriptedPeer relay(std::move(relayScript));
        Script script;
        // The host is read from the second string; the first is filled with a word that would fail
        // as an address. The integers are the relay's port and then the UDP port.
        script.Expect(MSG_HELLO).Send(
            MSG_GAME_ADDRESS, {S(0, "unused"), S(1, "127.0.0.1"), I(0, relay.Port()), I(1, udp.Port())});
        ScriptedPeer server(std::move(script));
        auto connection = ConnectGameServer(server.Port());
        ASSERT_TRUE(relay.WaitDone(5s)) << relay.Failure();
        // The relay can see the log-on before the client has set its flag, so the flag is awaited
        // separately.
        ASSERT_TRUE(Eventually([] { return theApp.m_bGameMsgConnected.load(); }));
        auto messages = theApp.m_pGameMsgConnection.Get();
        ASSERT_NE(messages, nullptr);
        EXPECT_TRUE(messages->ReceiveThreadRunning());
        // Read without waiting, even where null is expected: the UDP connection is opened before
        // the message connection, so its slot is settled by now.
        auto datagrams = theApp.m_pUdpGameConnection.Get();
        EXPECT_EQ(datagrams != nullptr, c.expectUdp);
        if (datagrams) {
            EXPECT_EQ(datagrams->HasReceiveThread(), c.expectUdpThread);
            // Sending has to work without a receive thread too, as in the case that is not
            // registered.
            EXPECT_TRUE(datagrams->SendGameMessage("probe", 5));
            ASSERT_TRUE(udp.WaitReceived(1, 5s));
            // The datagram must leave from the port the hello announced, as that is the one the
            // other side knows for this member.
            EXPECT_EQ(udp.Received()[0].fromPort, g_LocalMember.m_nUdpPort.load());
        }
        EXPECT_TRUE(m_ui.CallsStartingWith("Box|").empty());
        connection->Disconnect();
        EXPECT_FALSE(theApp.m_pGameMsgConnection);
        EXPECT_FALSE(theApp.m_pUdpGameConnection);
        // No polling is needed here, unlike after a Disconnect from inside a callback: the call
        // comes from the test's thread and waits for the receive thread.
        EXPECT_FALSE(messages->ReceiveThreadRunning());
        theApp.m_pGameServerConnection.Take();
    }
}

// The connect to the game server succeeds; the failure comes later, on its receive thread, when
// the address leads to a refusing port. That thread then tells the user, leaves the game server
// and reports the failed game.
TEST_F(GameLoopback, AGameAddressWhoseHostRefusesEndsTheGame)
{
    EnterRoom(0);
    // A name is set so that the empty one checked at the end shows it was cleared.
    g_LocalMember.SetGameName("Duel");
    RefusingPort refused;
    Script script;
    script.Expect(MSG_HELLO)
        .Send(MSG_GAME_ADDRESS, {S(1, "127.0.0.1"), I(0, refused.Port()), I(1, 1)})
        .Expect(MSG_LEAVE, {S(0, "Alice")})
        .ExpectClose();
    ScriptedPeer server(std::move(script));
    auto connection = ConnectGameServer(server.Port());
    // This is the last of the three calls, so once it is there the list can be read and compared
    // in order.
    ASSERT_TRUE(m_ui.WaitForCall("OnGameCreateFailed", 5000));
    EXPECT_TRUE(server.WaitDone(5s)) << server.Failure();
    auto calls = m_ui.Calls();
    ASSERT_EQ(calls.size(), 3u);
    // The search is limited to position 0, which makes it a prefix test. The bar in the text keeps
    // a SocketErrorBox call from matching.
    EXPECT_EQ(calls[0].rfind("SocketError|", 0), 0u);
    EXPECT_EQ(calls[1],
        "Box|ERROR: Client connections not successful.\nGame server connection broken.\nGame will not be "
        "started.|0");
    EXPECT_EQ(calls[2], "OnGameCreateFailed|-1");
    EXPECT_EQ(g_LocalMember.GetGameName(), "");
    EXPECT_FALSE(theApp.m_bGameServerConnected.load());
    EXPECT_FALSE(connection->IsConnected());
    // Disconnected on its own receive thread, which then ends by itself.
    EXPECT_TRUE(Eventually([&] { return theApp.m_pGameMsgConnection.Get() == nullptr; }));
}

} // namespace
