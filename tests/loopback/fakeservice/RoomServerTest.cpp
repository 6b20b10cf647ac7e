// The local service's room servers and UDP echo, driven by plain clients over loopback.
#include "tests/loopback/fakeservice/ServiceFixture.h"

using namespace fakeservice;
using namespace fakeservice::test;

// Drives the room servers of one running service with several members at once and checks which
// messages each of them receives. The fixture's LogOn, EnterRoom, CreateGame and JoinApproved take
// a member from the lobby to a room and into a game, and they are called in that order because
// each stage builds on the one before. A test then sends single messages on one member's
// connection and looks for the effect there or at another member. Where the order of messages
// matters it reads with Next, otherwise it waits for a type with WaitFor, and Quiet checks that
// nothing more arrives.
TEST_F(ServiceTest, EnteringARoomListsItsMembersAndGames)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");
    EnterRoom(*alice, 0, 4000);
    uint16_t gamePort = CreateGame(*alice, "Game One");

    // bob enters after alice: the room, its one other member, then its game with its player.
    auto [roomId, port] = m_service->RoomPorts().at(0);
    // The lobby has to agree first: the room's port turns away a member who connects without this
    // join.
    bob->lobby.Send(MSG_JOIN_ROOM, {Field::I(0, roomId)});
    ASSERT_EQ(I(bob->lobby.WaitFor(MSG_JOIN_ROOM_RESULT), 0), 0);
    ASSERT_TRUE(bob->room.Connect(port));
    // The C field is sent as 2 | 0x40, which is 66, so the check for 1 further down can tell the
    // client's claim from the service's own value.
    bob->room.Send(MSG_MEMBER_INFO,
        {Field::S(0, "bob"), Field::S(1, "bob"), Field::C(0, 2 | 0x40), Field::S(4, "127.0.0.1"),
            Field::I(0, 5000)});
    auto entered = bob->room.Next();
    ASSERT_EQ(entered->type, MSG_ROOM_ENTERED);
    // Asserted because the checks below index up to i[13], which needs 14 values.
    ASSERT_EQ(entered->i.size(), 14u);
    EXPECT_EQ(entered->i[0], roomId);
    EXPECT_EQ(entered->i[1], 2); // players needed to start
    EXPECT_EQ(entered->i[13], 0); // the room's kind
    auto count = bob->room.Next();
    EXPECT_EQ(count->type, MSG_LIST_COUNT);
    EXPECT_EQ(I(count, 1), 1);
    // From here on each Next takes exactly the following message, so the order of the listing is
    // checked along with its content: alice, then bob himself, then the game and its player.
    auto other = bob->room.Next();
    EXPECT_EQ(other->type, MSG_MEMBER_ENTERED);
    EXPECT_EQ(S(other, 0), "alice");
    auto info = bob->room.Next();
    EXPECT_EQ(info->type, MSG_MEMBER_INFO);
    EXPECT_EQ(S(info, 1), "alice");
    EXPECT_EQ(S(info, 4), "127.0.0.1");
    EXPECT_EQ(I(info, 0), 4000);
    EXPECT_EQ(S(bob->room.Next(), 0), "bob"); // its own entry ends the listing
    auto self = bob->room.Next();
    EXPECT_EQ(self->type, MSG_MEMBER_INFO);
    EXPECT_EQ(self->c.at(0), 1); // the service's profile: no operator bit from the client
    auto game = bob->room.Next();
    EXPECT_EQ(game->type, MSG_GAME_INFO);
    EXPECT_EQ(S(game, 0), "Game One");
    // The port in the listing is the one CreateGame returned to alice, so a newcomer learns from
    // the room where the game server listens.
    EXPECT_EQ(I(game, 4), gamePort);
    auto player = bob->room.Next();
    EXPECT_EQ(player->type, MSG_PLAYER_JOINED);
    EXPECT_EQ(S(player, 1), "alice");
    EXPECT_EQ(I(player, 1), alice->number);

    // alice hears of bob; both hear of a member who leaves.
    EXPECT_EQ(S(alice->room.WaitFor(MSG_MEMBER_ENTERED), 0), "bob");
    // 5000 is the number bob sent in his own member info, passed on by the room; alice's 4000
    // reached bob in the same way.
    EXPECT_EQ(I(alice->room.WaitFor(MSG_MEMBER_INFO), 0), 5000);
    bob->room.Send(MSG_LEAVE, {Field::S(0, "bob")});
    EXPECT_TRUE(bob->room.WaitClosed());
    EXPECT_EQ(S(alice->room.WaitFor(MSG_MEMBER_LEFT), 0), "bob");
}

// Being logged on and having asked the lobby to join are both needed. alice is logged on but has
// not asked, bob is not logged on at all, and the room closes the connection on either. The
// refusal does not harm alice's log-on, since EnterRoom works for her afterwards.
TEST_F(ServiceTest, ARoomTakesOnlyMembersTheLobbyLetIn)
{
    auto alice = LogOn("alice", "secret");
    auto [roomId, port] = m_service->RoomPorts().at(1);
    struct Case {
        const char* what;
        const char* name;
    } cases[] = {{"no join asked", "alice"}, {"not logged on", "bob"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a connection of its own, because the room closes it as its answer.
        PlainClient room(port);
        room.Send(MSG_MEMBER_INFO, {Field::S(0, c.name), Field::S(1, c.name)});
        EXPECT_TRUE(room.WaitClosed());
    }
    // Logging off ends the member's place in its room.
    EnterRoom(*alice, 1);
    // Sent on the lobby connection but seen on the room connection: the end of a log-on carries
    // over from one server to the other.
    alice->lobby.Send(MSG_LOG_OFF, {Field::S(0, "alice")});
    EXPECT_TRUE(alice->room.WaitClosed());
}

// Follows one game from creation to removal. alice is player 1 as its creator and bob, once
// approved, is player 2; each number is checked in the player's own client and in what the room
// tells the other member.
TEST_F(ServiceTest, AMemberCreatesAGameAnotherJoinsWithApprovalAndTheCaptainStartsIt)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");
    EnterRoom(*alice, 0);
    EnterRoom(*bob, 0);
    uint16_t gamePort = CreateGame(*alice, "Duel");
    EXPECT_EQ(alice->number, 1);
    EXPECT_EQ(S(bob->room.WaitFor(MSG_GAME_INFO), 0), "Duel");
    EXPECT_EQ(PlayerJoined(*bob, "alice"), 1);

    JoinApproved(*bob, *alice, "Duel", gamePort);
    EXPECT_EQ(bob->number, 2);
    EXPECT_EQ(PlayerJoined(*alice, "bob"), 2);
    EXPECT_EQ(S(alice->game.WaitFor(MSG_MEMBER_ENTERED), 0), "bob");

    // Only the captain starts the game; the room tells everyone.
    bob->game.Send(MSG_START_GAME);
    alice->game.Send(MSG_START_GAME);
    EXPECT_EQ(S(alice->room.WaitFor(MSG_GAME_STARTED), 0), "Duel");
    EXPECT_EQ(S(bob->room.WaitFor(MSG_GAME_STARTED), 0), "Duel");

    // Leaving: every member hears it, the leaver too; the empty game is removed.
    bob->room.Send(MSG_LEAVE_GAME);
    auto left = alice->room.WaitFor(MSG_PLAYER_LEFT);
    EXPECT_EQ(S(left, 1), "bob");
    EXPECT_EQ(I(left, 1), 2);
    EXPECT_EQ(S(bob->room.WaitFor(MSG_PLAYER_LEFT), 1), "bob");
    alice->game.Send(MSG_LEAVE, {Field::S(0, "alice")});
    EXPECT_EQ(S(bob->room.WaitFor(MSG_GAME_REMOVED), 0), "Duel");
}

// An unknown game, a captain's no and a closed game all reach bob as the same result, -1. What
// differs is whether alice is asked, so her side is checked too.
TEST_F(ServiceTest, JoinRequestsRefused)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");
    EnterRoom(*alice, 0);
    EnterRoom(*bob, 0);
    uint16_t gamePort = CreateGame(*alice, "Duel", 2);
    auto join = [&](MemberClient& who, const char* game) {
        who.room.Send(
            MSG_JOIN_GAME, {Field::S(0, game), Field::S(1, "IMTRH"), Field::I(0, -1), Field::I(1, -1)});
    };

    join(*bob, "No Such Game");
    EXPECT_EQ(I(bob->room.WaitFor(MSG_JOIN_RESULT), 0), -1);
    join(*bob, "Duel");
    ASSERT_TRUE(alice->room.WaitFor(MSG_JOIN_REQUEST));
    // The reply names the member who asked, and 0 is the refusal; an approval carries 1.
    alice->room.Send(MSG_JOIN_REQUEST_REPLY, {Field::S(0, "bob"), Field::I(0, 0)});
    EXPECT_EQ(I(bob->room.WaitFor(MSG_JOIN_RESULT), 0), -1);
    // A refused member has no seat: its hello is not taken.
    PlainClient game(gamePort);
    // The game's port accepts the connection itself; it is the hello with a name that has no seat
    // that makes the server close it.
    game.Send(MSG_HELLO, {Field::S(0, "bob"), Field::S(1, "127.0.0.1"), Field::I(0, 0)});
    EXPECT_TRUE(game.WaitClosed());

    // A game closed to joiners refuses without asking its captain.
    alice->room.Send(MSG_SET_GAME_STATE, {Field::S(0, "Duel"), Field::I(0, 1), Field::I(1, 1)});
    // Once bob has seen the new state, the service has applied it, so his next request is sure to
    // meet a closed game.
    auto state = bob->room.WaitFor(MSG_GAME_STATE);
    EXPECT_EQ(I(state, 0), 1);
    EXPECT_EQ(I(state, 1), 1);
    // alice gets the state message as well. She has to take it here, or it would break the Quiet
    // check at the end.
    ASSERT_TRUE(alice->room.WaitFor(MSG_GAME_STATE));
    join(*bob, "Duel");
    EXPECT_EQ(I(bob->room.WaitFor(MSG_JOIN_RESULT), 0), -1);
    EXPECT_TRUE(alice->room.Quiet(100ms));
}

// Gives the captain 100 ms to answer, so that a test can run into the limit quickly. This SetUp
// does not call the base class's, so it has to start the service itself.
class ShortAnswerLimitTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceOptions options = Options();
        options.answerLimit = std::chrono::milliseconds(100);
        StartService(options);
    }
};

TEST_F(ShortAnswerLimitTest, AnUnansweredJoinRequestIsRefused)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");
    EnterRoom(*alice, 0);
    EnterRoom(*bob, 0);
    CreateGame(*alice, "Duel");
    bob->room.Send(
        MSG_JOIN_GAME, {Field::S(0, "Duel"), Field::S(1, "IMTRH"), Field::I(0, -1), Field::I(1, -1)});
    ASSERT_TRUE(alice->room.WaitFor(MSG_JOIN_REQUEST));
    // No answer has been sent by now, so this -1 comes from the service when the limit runs out.
    // It looks the same to bob as a captain's refusal.
    EXPECT_EQ(I(bob->room.WaitFor(MSG_JOIN_RESULT), 0), -1);
    // A late answer changes nothing.
    alice->room.Send(MSG_JOIN_REQUEST_REPLY, {Field::S(0, "bob"), Field::I(0, 1)});
    // The answer above says yes, but it was sent after bob had his refusal and is late for
    // certain. A second result for bob would show up here.
    EXPECT_TRUE(bob->room.Quiet(100ms));
}

// The inviter hears each outcome as MSG_INVITATION_RESULT: 1 when the invitee accepts, 0 when she
// declines, and also 0 when the inviter is not a player of the game.
TEST_F(ServiceTest, Invitations)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");
    auto carol = LogOn("carol", "pass3");
    EnterRoom(*alice, 0);
    EnterRoom(*bob, 0);
    EnterRoom(*carol, 0);
    uint16_t gamePort = CreateGame(*alice, "Party");

    // Declined.
    alice->room.Send(
        MSG_INVITE, {Field::S(0, "Party"), Field::I(0, -1), Field::I(1, -1), Field::S(1, "carol")});
    auto invitation = carol->room.WaitFor(MSG_INVITATION);
    EXPECT_EQ(S(invitation, 0), "Party");
    EXPECT_EQ(S(invitation, 1), "alice");
    carol->room.Send(MSG_INVITATION_REPLY, {Field::S(0, "alice"), Field::I(0, 0)});
    auto declined = alice->room.WaitFor(MSG_INVITATION_RESULT);
    EXPECT_EQ(I(declined, 0), 0);
    EXPECT_EQ(S(declined, 0), "carol");

    // Accepted: the invitee says hello to the game server before it answers, as the client does.
    alice->room.Send(
        MSG_INVITE, {Field::S(0, "Party"), Field::I(0, -1), Field::I(1, -1), Field::S(1, "bob")});
    ASSERT_TRUE(bob->room.WaitFor(MSG_INVITATION));
    ASSERT_TRUE(bob->game.Connect(gamePort));
    bob->game.Send(MSG_HELLO, {Field::S(0, "bob"), Field::S(1, "127.0.0.1"), Field::I(0, 0)});
    EXPECT_TRUE(bob->game.Quiet(100ms)); // held until the answer
    bob->room.Send(MSG_INVITATION_REPLY, {Field::S(0, "alice"), Field::I(0, 1)});
    auto accepted = alice->room.WaitFor(MSG_INVITATION_RESULT);
    EXPECT_EQ(I(accepted, 0), 1);
    EXPECT_EQ(S(accepted, 0), "bob");
    // The hello sent earlier is answered now, without bob repeating it.
    EXPECT_TRUE(bob->game.WaitFor(MSG_GAME_ADDRESS));
    // carol is in the room but not in the game and is told all the same. Her declined invitation
    // used up no player number: bob is 2, the next after alice.
    EXPECT_EQ(PlayerJoined(*carol, "bob"), 2);

    // Only a player of the game invites.
    carol->room.Send(
        MSG_INVITE, {Field::S(0, "Party"), Field::I(0, -1), Field::I(1, -1), Field::S(1, "alice")});
    EXPECT_EQ(I(carol->room.WaitFor(MSG_INVITATION_RESULT), 0), 0);
}

TEST_F(ServiceTest, RoomChatAndPrivateChat)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");
    auto carol = LogOn("carol", "pass3");
    EnterRoom(*alice, 0);
    EnterRoom(*bob, 0);
    EnterRoom(*carol, 0);
    // The sender is the connection's member, whatever the message names.
    alice->room.Send(MSG_CHAT, {Field::S(0, "bob"), Field::S(1, "hello all")});
    // alice is in the list because room chat also comes back to its sender.
    for (MemberClient* member : {alice.get(), bob.get(), carol.get()}) {
        auto chat = member->room.WaitFor(MSG_CHAT);
        EXPECT_EQ(S(chat, 0), "alice");
        EXPECT_EQ(S(chat, 1), "hello all");
    }
    // The first text names the receiver and the second the sender. alice puts carol there, yet bob
    // must see alice.
    alice->room.Send(MSG_PRIVATE_CHAT, {Field::S(0, "bob"), Field::S(1, "carol"), Field::S(2, "psst")});
    auto whisper = bob->room.WaitFor(MSG_PRIVATE_CHAT);
    EXPECT_EQ(S(whisper, 0), "bob");
    EXPECT_EQ(S(whisper, 1), "alice");
    EXPECT_EQ(S(whisper, 2), "psst");
    // carol took her copy of the room chat in the loop above, so anything that arrives now would
    // be the whisper going astray.
    EXPECT_TRUE(carol->room.Quiet(100ms));
}

TEST_F(ServiceTest, UdpEchoAnswersTheReachabilityProbe)
{
    auto alice = LogOn("alice", "secret");
    EnterRoom(*alice, 1);
    alice->room.Send(MSG_UDP_TEST_REQUEST, {Field::S(0, "alice")});
    auto address = alice->room.WaitFor(MSG_UDP_TEST_ADDRESS);
    ASSERT_TRUE(address);
    EXPECT_EQ(S(address, 0), "127.0.0.1");
    EXPECT_EQ(I(address, 0), m_service->EchoPort());

    PlainUdp udp;
    ASSERT_TRUE(udp.Connect(static_cast<uint16_t>(I(address, 0))));
    // The probe carries the socket's own port, and the echo must equal it byte for byte.
    Bytes probe
        = Encode(MSG_HELLO, {Field::S(0, "alice"), Field::S(1, "127.0.0.1"), Field::I(0, udp.Port())});
    // Anything but a probe is not sent back.
    ASSERT_TRUE(udp.Send(Encode(MSG_GAME_MESSAGE, {Field::B(0, "x")})));
    ASSERT_TRUE(udp.Send(Bytes {1, 2, 3}));
    ASSERT_TRUE(udp.Send(probe));
    auto echo = udp.Receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(*echo, probe);
}
