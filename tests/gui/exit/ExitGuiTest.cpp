// A game may end at any moment: games as child processes that end while the library's windows
// are up, without CloseDLL. Each must end with its own exit status, without a crash and without
// a report of the sanitizer builds.
#include "tests/loopback/e2e/E2eFixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::SampleGame;

constexpr int kRuns = 4;

bool Reported(const SampleGame& game)
{
    const std::string out = game.Output();
    return out.find("Sanitizer") != std::string::npos || out.find("runtime error") != std::string::npos;
}

class ExitTest : public e2e::E2eTest {
protected:
    std::unique_ptr<SampleGame> Child(const std::string& mode, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {mode, "--port", std::to_string(m_service->LobbyPort())});
        return std::make_unique<SampleGame>(mode, std::move(args),
            std::vector<std::string> {"XDG_CONFIG_HOME=" + (m_folder / "config").string()});
    }
};

} // namespace

TEST_F(ExitTest, ReturningFromMainWithTheLobbyUpEndsCleanly)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        auto game = Child("return-with-lobby", {"--member", "alice", "--password-file", PasswordFile("alice")});
        const int status = game->Finish(120s);
        EXPECT_TRUE(game->Said("lobby up")) << game->Output();
        EXPECT_EQ(status, 0) << game->Output();
        EXPECT_FALSE(Reported(*game)) << game->Output();
    }
}

TEST_F(ExitTest, ExitOnASecondThreadDuringTheLogInEndsCleanly)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        auto game = Child("exit-in-log-in");
        const int status = game->Finish(120s);
        EXPECT_TRUE(game->Said("log-in dialog up")) << game->Output();
        EXPECT_EQ(status, 0) << game->Output();
        EXPECT_FALSE(Reported(*game)) << game->Output();
    }
}
