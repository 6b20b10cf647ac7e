// The sample game's own edges: options too long for its script, and a service lost while the
// log-on waits for the first room.
#include "E2eFixture.h"

using namespace e2e;

TEST_F(E2eTest, SampleGameRefusesOptionsTooLongForItsScript)
{
    auto game = Start(std::string(1100, 'm'), "Main Hall", {"--create", "Long"});
    EXPECT_EQ(game->Finish(), 2) << game->Output();
    EXPECT_TRUE(game->Said("the options are too long")) << game->Output();
}

TEST_F(E2eTest, SampleGameNoticesALobbyLostDuringTheLogOn)
{
    // A room that takes nobody: the log-on's wait for the first room runs its full time.
    for (auto& room : m_options.rooms)
        room.maxMembers = 0;
    RestartService();
    auto bob = Start("bob", "Main Hall", {"--join", "Never", "--timeout", "120"});
    ASSERT_TRUE(bob->WaitForLine("Room join failed.")) << bob->Output();
    m_service->Stop();
    // Told at once, not blamed on a game that never started after the whole time-out.
    EXPECT_EQ(bob->Finish(60s), 1) << bob->Output();
    EXPECT_TRUE(bob->Said("FAILED: the connection to the service was lost during the log-on"))
        << bob->Output();
}
