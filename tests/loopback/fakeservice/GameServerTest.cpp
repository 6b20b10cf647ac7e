// The local service's game servers and relays, driven by plain clients over loopback.
#include "tests/loopback/fakeservice/ServiceFixture.h"

using namespace fakeservice;
using namespace fakeservice::test;

namespace {

// Two members in one game of a room, each with its UDP socket bound to the port its hello named.
class GameTest : public ServiceTest {
protected:
    void Form(std::size_t roomIndex)
    {
        alice = LogOn("alice", "secret");
        bob = LogOn("bob", "hunter2");
        EnterRoom(*alice, roomIndex, aliceUdp.Port());
        EnterRoom(*bob, roomIndex, bobUdp.Port());
        gamePort = CreateGame(*alice, "Duel");
        JoinApproved(*bob, *alice, "Duel", gamePort);
        RelayLogOn(*alice);
        RelayLogOn(*bob);
    }

    void SetUp() override
    {
        ServiceTest::SetUp();
        Form(1);
    }

    PlainUdp aliceUdp, bobUdp;
    std::unique_ptr<MemberClient> alice, bob;
    uint16_t gamePort = 0;
};

Message Point(const std::optional<Bytes>& datagram)
{
    return datagram ? Decode(datagram->data(), datagram->size()) : Message {};
}

} // namespace

TEST_F(GameTest, TheRelayCarriesGameMessagesBothWays)
{
    const std::string data(64, 'g');
    alice->relay.Send(MSG_GAME_MESSAGE, {Field::B(0, data)});
    auto got = bob->relay.WaitFor(MSG_GAME_POINT_MESSAGE);
    ASSERT_TRUE(got);
    EXPECT_EQ(I(got, 0), bob->number); // the player addressed
    EXPECT_EQ(I(got, 1), alice->number); // the sender
    EXPECT_EQ(got->b.at(0), data);

    bob->relay.Send(MSG_GAME_POINT_MESSAGE, {Field::I(0, alice->number), Field::B(0, "to alice")});
    auto back = alice->relay.WaitFor(MSG_GAME_POINT_MESSAGE);
    EXPECT_EQ(I(back, 0), alice->number);
    EXPECT_EQ(I(back, 1), bob->number);
    EXPECT_EQ(back->b.at(0), "to alice");

    // A point message to a number no player has goes nowhere; the sender never hears its own.
    bob->relay.Send(MSG_GAME_POINT_MESSAGE, {Field::I(0, 99), Field::B(0, "lost")});
    alice->relay.Send(MSG_GAME_MESSAGE, {Field::B(0, "")});
    EXPECT_EQ(bob->relay.WaitFor(MSG_GAME_POINT_MESSAGE)->b.at(0), "");
    EXPECT_TRUE(alice->relay.Quiet(100ms));
}

TEST_F(GameTest, TheRelayTakesOnlyAPlayerWithItsPassword)
{
    struct Case {
        const char* name;
        const char* password;
    } cases[] = {{"alice", "wrong"}, {"carol", "pass3"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainClient relay(alice->relayPort);
        relay.Send(MSG_GAME_MESSAGE, {Field::B(0, "before log-on")});
        relay.Send(MSG_LOG_ON, {Field::S(0, c.name), Field::S(1, c.password)});
        EXPECT_TRUE(relay.WaitClosed());
    }
    EXPECT_TRUE(bob->relay.Quiet(100ms));
    // The largest message a point message can still frame.
    const std::string most(65535 - 24, 'x');
    alice->relay.Send(MSG_GAME_MESSAGE, {Field::B(0, most)});
    EXPECT_EQ(bob->relay.WaitFor(MSG_GAME_POINT_MESSAGE)->b.at(0).size(), most.size());
    alice->relay.Send(MSG_GAME_MESSAGE, {Field::B(0, most + "x")});
    EXPECT_TRUE(bob->relay.Quiet(100ms));
}

TEST_F(GameTest, UdpDatagramsPassBetweenThePlayers)
{
    ASSERT_NE(alice->relayUdpPort, 0);
    ASSERT_TRUE(aliceUdp.Connect(alice->relayUdpPort));
    ASSERT_TRUE(bobUdp.Connect(bob->relayUdpPort));

    ASSERT_TRUE(aliceUdp.Send(Encode(MSG_GAME_MESSAGE, {Field::B(0, "over udp")})));
    Message got = Point(bobUdp.Receive());
    ASSERT_TRUE(got.decoded);
    EXPECT_EQ(got.type, MSG_GAME_POINT_MESSAGE);
    EXPECT_EQ(got.i.at(0), bob->number);
    EXPECT_EQ(got.i.at(1), alice->number);
    EXPECT_EQ(got.b.at(0), "over udp");

    ASSERT_TRUE(
        bobUdp.Send(Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, alice->number), Field::B(0, "back")})));
    Message back = Point(aliceUdp.Receive());
    EXPECT_EQ(back.b.at(0), "back");

    // A stranger's datagrams and malformed ones are dropped.
    PlainUdp stranger;
    ASSERT_TRUE(stranger.Connect(alice->relayUdpPort));
    ASSERT_TRUE(stranger.Send(Encode(MSG_GAME_MESSAGE, {Field::B(0, "intruder")})));
    ASSERT_TRUE(aliceUdp.Send(Bytes {0, 0, 0, 40, 0, 0}));
    ASSERT_TRUE(aliceUdp.Send(Encode(MSG_GAME_MESSAGE, {Field::B(0, "after")})));
    EXPECT_EQ(Point(bobUdp.Receive()).b.at(0), "after");
}

TEST_F(GameTest, GameChatBufferDataAndCustomData)
{
    alice->game.Send(MSG_CHAT, {Field::S(0, "mallory"), Field::S(1, "gg")});
    for (MemberClient* member : {alice.get(), bob.get()}) {
        auto chat = member->game.WaitFor(MSG_CHAT);
        EXPECT_EQ(S(chat, 0), "alice");
        EXPECT_EQ(S(chat, 1), "gg");
    }
    bob->game.Send(MSG_PRIVATE_CHAT, {Field::S(0, "alice"), Field::S(1, "bob"), Field::S(2, "hi")});
    EXPECT_EQ(S(alice->game.WaitFor(MSG_PRIVATE_CHAT), 2), "hi");

    // Buffer slots are the game's: one player sets, another gets, cut to the size asked.
    alice->game.Send(MSG_SET_BUFFER_DATA, {Field::S(0, "alice"), Field::B(0, "0123456789"), Field::D(0, 3)});
    bob->game.Send(MSG_GET_BUFFER_DATA, {Field::S(0, "bob"), Field::D(0, 4), Field::D(1, 3)});
    auto buffer = bob->game.WaitFor(MSG_BUFFER_DATA);
    EXPECT_EQ(buffer->b.at(0), "0123");
    bob->game.Send(MSG_GET_BUFFER_DATA, {Field::S(0, "bob"), Field::D(0, 100), Field::D(1, 9)});
    EXPECT_EQ(bob->game.WaitFor(MSG_BUFFER_DATA)->b.at(0), "");

    bob->game.Send(MSG_CUSTOM_SERVER_MESSAGE, {Field::B(0, "custom")});
    EXPECT_EQ(alice->game.WaitFor(MSG_CUSTOM_SERVER_DATA)->b.at(0), "custom");
    EXPECT_EQ(bob->game.WaitFor(MSG_CUSTOM_SERVER_DATA)->b.at(0), "custom");
}

TEST_F(GameTest, AFullGameStartsByItselfAndAPlayerWhoDropsLeavesIt)
{
    // The game was made for four: two more fill it.
    auto carol = LogOn("carol", "pass3");
    auto sysop = LogOn("sysop", "root");
    EnterRoom(*carol, 1);
    EnterRoom(*sysop, 1);
    JoinApproved(*carol, *alice, "Duel", gamePort);
    EXPECT_EQ(carol->number, 3);
    JoinApproved(*sysop, *alice, "Duel", gamePort);
    EXPECT_EQ(S(bob->room.WaitFor(MSG_GAME_STARTED), 0), "Duel");

    // A player whose game-server connection breaks has left: its number is free again.
    carol->game.Close();
    EXPECT_EQ(S(bob->room.WaitFor(MSG_PLAYER_LEFT), 1), "carol");
    EXPECT_EQ(S(bob->game.WaitFor(MSG_MEMBER_LEFT), 0), "carol");
}

TEST_F(GameTest, WhatAPlayerSentOnItsRelayBeforeItsLeaveStillReachesTheOthers)
{
    // The leave travels on the game-server connection and may be read first: here it surely is.
    bob->game.Send(MSG_LEAVE);
    EXPECT_EQ(S(alice->game.WaitFor(MSG_MEMBER_LEFT), 0), "bob");
    bob->relay.Send(MSG_GAME_MESSAGE, {Field::B(0, "sent before the leave")});
    auto got = alice->relay.WaitFor(MSG_GAME_POINT_MESSAGE);
    ASSERT_TRUE(got);
    EXPECT_EQ(I(got, 0), alice->number);
    EXPECT_EQ(I(got, 1), bob->number);
    EXPECT_EQ(got->b.at(0), "sent before the leave");

    // A relay log-on that comes after the leave still carries what follows it.
    PlainClient late;
    ASSERT_TRUE(late.Connect(bob->relayPort));
    late.Send(MSG_LOG_ON, {Field::S(0, bob->name), Field::S(1, bob->password)});
    late.Send(MSG_GAME_POINT_MESSAGE, {Field::I(0, alice->number), Field::B(0, "behind a late log-on")});
    auto behind = alice->relay.WaitFor(MSG_GAME_POINT_MESSAGE);
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->b.at(0), "behind a late log-on");

    // Only with the player's password.
    PlainClient stranger;
    ASSERT_TRUE(stranger.Connect(bob->relayPort));
    stranger.Send(MSG_LOG_ON, {Field::S(0, bob->name), Field::S(1, "guess")});
    EXPECT_TRUE(stranger.WaitClosed());
}
