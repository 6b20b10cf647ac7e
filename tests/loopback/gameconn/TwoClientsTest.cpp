// Two members in one game on the local service: Alice through the library's game connections,
// Bob as a plain client of the same servers. Their lobby and room conversations are driven by
// plain clients, up to the game server's address; from there Alice's side is the library's.
#include "LoopbackFixture.h"

#include "session/CLobbyConnection.h"
#include "tools/fakeservice/PlainClient.h"
#include "tools/fakeservice/Service.h"

#include <condition_variable>

namespace {

using fakeservice::Message;
using fakeservice::PlainClient;
using fakeservice::PlainUdp;

// A missing message, or one with too few integers, reads as INT32_MIN. No check here expects that
// value, so a WaitFor that times out shows up as a failed comparison, not a read past the end.
int32_t IntOf(const std::optional<Message>& m, std::size_t n)
{
    return m && n < m->i.size() ? m->i[n] : INT32_MIN;
}
std::string TextOf(const std::optional<Message>& m, std::size_t n)
{
    return m && n < m->s.size() ? m->s[n] : "<none>";
}

// g_mutex guards g_udp, which the library fills through the callback while the test body waits on
// g_changed.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<std::string> g_udp;

// The text is built from the length, not up to a zero byte. A datagram "hi" with key 3 is stored
// as "3:hi".
void RecordUdp(void* data, int key, int length)
{
    {
        std::lock_guard lock(g_mutex);
        g_udp.push_back(
            std::to_string(key) + ":" + std::string(static_cast<char*>(data), static_cast<size_t>(length)));
    }
    g_changed.notify_all();
}

class TwoClients : public GameLoopback {
protected:
    // One player's side of the four conversations. Alice's game and relay clients stay
    // unconnected, because the library holds those two for her; Bob uses all four.
    struct Member {
        Member(std::string n, std::string p)
            : name(std::move(n))
            , password(std::move(p))
        {
        }
        std::string name, password;
        PlainClient lobby, room, game, relay;
        int32_t number = 0;
    };

    void SetUp() override
    {
        GameLoopback::SetUp();
        fakeservice::ServiceOptions options;
        options.members = {{"alice", "secret"}, {"bob", "hunter2"}};
        options.keepAliveInterval = std::chrono::milliseconds(0);
        m_service = std::make_unique<fakeservice::Service>(options);
        std::string error;
        ASSERT_TRUE(m_service->Start(&error)) << error;
        // Name and password have to match the alice entry in the member list above, since the
        // library speaks for her with these values.
        g_LocalMember.SetName("alice");
        g_LocalMember.SetPassword("secret");
    }
    void TearDown() override
    {
        // The library's connection is closed while the service still runs. The base TearDown comes
        // last because it waits for the receive threads to end.
        if (auto server = theApp.m_pGameServerConnection.Take())
            server->Disconnect();
        m_service->Stop();
        GameLoopback::TearDown();
    }

    // Takes a plain client from log-on to standing in a room; the lobby has to accept the join
    // before the room's own port is tried. A failed ASSERT leaves only this helper, not the test
    // that called it.
    void LogOnAndEnter(Member& member, std::size_t room, int32_t udpPort)
    {
        ASSERT_TRUE(member.lobby.Connect(m_service->LobbyPort()));
        member.lobby.Send(MSG_LOG_ON, {S(0, member.name), S(1, member.password)});
        ASSERT_EQ(IntOf(member.lobby.Next(), 0), 0);
        // The index picks an id and port pair, and at() throws if there is no such room. Both
        // members pass 1, so they meet in the same room.
        auto [roomId, port] = m_service->RoomPorts().at(room);
        member.lobby.Send(MSG_JOIN_ROOM, {I(0, roomId)});
        ASSERT_EQ(IntOf(member.lobby.WaitFor(MSG_JOIN_ROOM_RESULT), 0), 0);
        ASSERT_TRUE(member.room.Connect(port));
        member.room.Send(MSG_MEMBER_INFO,
            {S(0, member.name), S(1, member.name), Field::C(0, 2), S(2, "d"), S(3, "l"), S(4, "127.0.0.1"),
                I(0, udpPort)});
        ASSERT_TRUE(member.room.WaitFor(MSG_ROOM_ENTERED));
    }

    // Reads join notices until one names the wanted player and returns that player's number.
    // Notices about others are used up on the way; -1 means that no further notice came.
    static int32_t PlayerJoined(Member& reader, const std::string& who)
    {
        for (;;) {
            auto m = reader.room.WaitFor(MSG_PLAYER_JOINED);
            if (!m)
                return -1;
            if (TextOf(m, 1) == who)
                return IntOf(m, 1);
        }
    }

    std::unique_ptr<fakeservice::Service> m_service;
};

TEST_F(TwoClients, GameMessagesPassBothWaysOverTcpAndUdp)
{
    // Has to run before Alice enters the room, because m_nUdpPort is announced there as her UDP
    // port.
    FindLocalUdpPort();
    PlainUdp bobUdp;
    Member alice {"alice", "secret"}, bob {"bob", "hunter2"};
    LogOnAndEnter(alice, 1, g_LocalMember.m_nUdpPort);
    LogOnAndEnter(bob, 1, bobUdp.Port());

    // Alice creates the game; the library takes her seat at its server.
    alice.room.Send(MSG_CREATE_GAME, {S(0, "Duel"), I(0, 2), I(1, 2), I(2, 1), I(3, 1), I(4, -1), I(5, -1)});
    // Integer 0 is the result and integer 1 the game server's port, which both Alice's library
    // connection and Bob's plain client use below.
    auto created = alice.room.WaitFor(MSG_CREATE_GAME_RESULT);
    ASSERT_EQ(IntOf(created, 0), 0);
    EnterRoom(ROOMKIND_UDP);
    // The callback is registered before the game server is contacted: the UDP connection opened on
    // the way starts its receive thread only for a way of delivery already registered, and that
    // thread is checked below.
    ASSERT_EQ(RegisterUDPReceived(1, RecordUdp, nullptr, 0, nullptr), 0);
    auto server = ConnectGameServer(static_cast<uint16_t>(IntOf(created, 1)));
    alice.number = PlayerJoined(alice, "alice");
    // The relay and UDP connections are made while the receive thread handles the server's
    // messages, so fetching them before this flag is set could give null.
    ASSERT_TRUE(Eventually([] { return theApp.m_bGameMsgConnected.load(); }));
    auto messages = theApp.m_pGameMsgConnection.Get();
    auto datagrams = theApp.m_pUdpGameConnection.Get();
    ASSERT_NE(messages, nullptr);
    ASSERT_NE(datagrams, nullptr);
    ASSERT_TRUE(datagrams->ReceiveThreadRunning());

    // Bob joins with Alice's approval, as plain clients.
    bob.room.Send(MSG_JOIN_GAME, {S(0, "Duel"), S(1, "IMTRH"), I(0, -1), I(1, -1)});
    // Bob's join result depends on Alice's reply, so her side has to read the request and answer
    // before Bob waits.
    ASSERT_EQ(TextOf(alice.room.WaitFor(MSG_JOIN_REQUEST), 1), "bob");
    alice.room.Send(MSG_JOIN_REQUEST_REPLY, {S(0, "bob"), I(0, 1)});
    ASSERT_EQ(IntOf(bob.room.WaitFor(MSG_JOIN_RESULT), 0), 0);
    ASSERT_TRUE(bob.game.Connect(static_cast<uint16_t>(IntOf(created, 1))));
    bob.game.Send(MSG_HELLO, {S(0, "bob"), S(1, "127.0.0.1"), I(0, bobUdp.Port())});
    // Integer 0 of the address is the relay's TCP port and integer 1 the UDP port.
    auto address = bob.game.WaitFor(MSG_GAME_ADDRESS);
    ASSERT_TRUE(address);
    bob.number = PlayerJoined(bob, "bob");
    ASSERT_TRUE(bob.relay.Connect(static_cast<uint16_t>(IntOf(address, 0))));
    bob.relay.Send(MSG_LOG_ON, {S(0, "bob"), S(1, "hunter2")});
    ASSERT_TRUE(bobUdp.Connect(static_cast<uint16_t>(IntOf(address, 1))));

    // TCP, Alice to Bob and back.
    ASSERT_TRUE(messages->SendGameMessage("from alice", 10));
    auto got = bob.relay.WaitFor(MSG_GAME_POINT_MESSAGE);
    ASSERT_TRUE(got);
    // The number in a delivered message is the receiver's own, not the sender's: Bob sees
    // bob.number on what Alice sent. Likewise Alice takes Bob's messages below under alice.number.
    EXPECT_EQ(IntOf(got, 0), bob.number);
    EXPECT_EQ(got->b.at(0), "from alice");
    bob.relay.Send(MSG_GAME_MESSAGE, {B(0, "from bob")});
    bob.relay.Send(MSG_GAME_POINT_MESSAGE, {I(0, alice.number), B(0, "to alice")});
    EXPECT_EQ(Take(*messages->GetHandler(), 64, alice.number), "from bob");
    EXPECT_EQ(Take(*messages->GetHandler(), 64, alice.number), "to alice");
    ASSERT_TRUE(messages->SendPointMessage("point", 5, bob.number, 0));
    EXPECT_EQ(bob.relay.WaitFor(MSG_GAME_POINT_MESSAGE)->b.at(0), "point");

    // UDP, Alice to Bob and back.
    ASSERT_TRUE(datagrams->SendGameMessage("udp from alice", 14));
    auto datagram = bobUdp.Receive();
    ASSERT_TRUE(datagram);
    Message decoded = fakeservice::Decode(datagram->data(), datagram->size());
    EXPECT_EQ(decoded.type, MSG_GAME_POINT_MESSAGE);
    EXPECT_EQ(decoded.b.at(0), "udp from alice");
    ASSERT_TRUE(bobUdp.Send(fakeservice::Encode(MSG_GAME_MESSAGE, {B(0, "udp from bob")})));
    {
        std::unique_lock lock(g_mutex);
        // The condition is tested before sleeping, so a datagram recorded before the wait began is
        // not missed.
        ASSERT_TRUE(g_changed.wait_for(lock, 5s, [] { return !g_udp.empty(); }));
        EXPECT_EQ(g_udp.front(), std::to_string(alice.number) + ":udp from bob");
    }

    // Alice leaves: the server hears it and Bob's room sees her go.
    server->Disconnect();
    // Bob's room connection is a different one from the connection just closed, so this notice
    // shows that the service passed the news on.
    auto left = bob.room.WaitFor(MSG_PLAYER_LEFT);
    EXPECT_EQ(TextOf(left, 1), "alice");
    EXPECT_TRUE(m_ui.CallsStartingWith("Box|").empty());
    EXPECT_TRUE(m_ui.CallsStartingWith("SocketError").empty());
    // Takes the callback back, so that later tests in the same process do not deliver into g_udp.
    RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
}

} // namespace
