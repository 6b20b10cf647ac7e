// Two sample games, and a third that comes late, play through the main road against the local
// service: log on, enter the UDP room (its reachability test included), form and join a game
// with the captain's approval, start, game messages both ways over TCP and UDP, a latecomer
// joined and activated, stored data saved and read, a result posted and global data read, the
// players leaving, GameClose and CloseDLL.
#include "E2eFixture.h"

using namespace e2e;

TEST_F(E2eTest, SampleGamesPlayTheMainRoad)
{
    const std::string room = "UDP Arena";
    auto alice = Start("alice", room, {"--create", "Duel", "--players", "2", "--late", "1"});
    auto bob = Start("bob", room, {"--join", "Duel"});
    // The latecomer asks once the game runs and the captain admits latecomers.
    ASSERT_TRUE(alice->WaitForLine("waiting for 1 late player"))
        << alice->Output() << (bob->Finish(5s), bob->Output());
    auto carol = Start("carol", room, {"--join", "Duel"});

    EXPECT_EQ(alice->Finish(), 0) << alice->Output();
    EXPECT_EQ(bob->Finish(), 0) << bob->Output();
    EXPECT_EQ(carol->Finish(), 0) << carol->Output();

    const char* aliceSaw[] = {"logged on", "the game runs", "received over TCP: \"ready bob\"",
        "received over TCP: \"pong from bob\"", "received over UDP: \"udp hello from bob\"",
        "saved the score", "read the score back: \"score of alice\"", "posted the result \"alice won\"",
        "global game data: \"high score: alice 3\"", "a player joined the running game",
        "activated player 3; status 1", "player 2 left the game", "player 3 left the game", "left the game",
        "done"};
    for (const char* line : aliceSaw)
        EXPECT_TRUE(alice->Said(line)) << line << "\n" << alice->Output();
    const char* bobSaw[] = {"received over TCP: \"ping\"", "received over UDP: \"udp ack\"",
        "read the score back: \"score of bob\"", "global game data", "received over TCP: \"bye\"", "done"};
    for (const char* line : bobSaw)
        EXPECT_TRUE(bob->Said(line)) << line << "\n" << bob->Output();
    const char* carolSaw[] = {"joined a game in progress", "received over TCP: \"welcome\"", "done"};
    for (const char* line : carolSaw)
        EXPECT_TRUE(carol->Said(line)) << line << "\n" << carol->Output();

    // The result as the results program received it.
    auto results = m_cgi->Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::string(results[0].gameId.begin(), results[0].gameId.end()), "SAMPLEGAME-00001");
    EXPECT_EQ(results[0].number, 1);
    EXPECT_EQ(results[0].gameName, "Duel");
    EXPECT_EQ(results[0].profileName, "alice");
    EXPECT_EQ(std::string(results[0].data.begin(), results[0].data.end()), "alice won");
    EXPECT_EQ(m_cgi->GpRequests().size(), 2u);
}

TEST_F(E2eTest, SampleGamesPlayOverTcpAlone)
{
    // A room of the plain kind: no UDP connection, and the games notice.
    auto alice = Start("alice", "Main Hall", {"--create", "Match"});
    auto bob = Start("bob", "Main Hall", {"--join", "Match"});
    EXPECT_EQ(alice->Finish(), 0) << alice->Output();
    EXPECT_EQ(bob->Finish(), 0) << bob->Output();
    EXPECT_TRUE(bob->Said("received over TCP: \"ping\"")) << bob->Output();
    EXPECT_FALSE(bob->Said("over UDP")) << bob->Output();
    // The game filled up and started by itself: the captain has nothing left to start.
    EXPECT_EQ(m_service->LateStartRequests(), 0);
}
