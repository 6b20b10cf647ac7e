// A game may end at any moment: games as child processes that end while the library's windows
// are up, with and without CloseDLL. Each must end with its own exit status, without a crash
// and without a report of the sanitizer builds.
#include "tests/loopback/e2e/E2eFixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::SampleGame;

constexpr int kRuns = 4;

struct Ending {
    const char* mode; // of ExitChild.cpp
    bool logsOn; // with the member's name and password
    const char* said; // the line it prints just before the end
};

constexpr Ending kEndings[] = {
    {"return-with-lobby", true, "lobby up; returning from main"},
    {"exit-with-lobby", true, "lobby up; exit from a second thread"},
    {"exit-on-ui-thread", true, "lobby up; exit on the UI thread"},
    {"exit-in-log-in", false, "log-in dialog up; exit from a second thread"},
    {"dlclose-after-close", true, "closed and unloaded; returning from main"},
};

// CTest lists each case by its mode.
void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.mode;
}

class ExitTest : public e2e::E2eTest, public ::testing::WithParamInterface<Ending> { };

} // namespace

TEST_P(ExitTest, TheGameEndsCleanly)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    const Ending& ending = GetParam();
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        std::vector<std::string> args {ending.mode, "--port", std::to_string(m_service->LobbyPort())};
        if (ending.logsOn)
            args.insert(args.end(), {"--member", "alice", "--password-file", PasswordFile("alice")});
        SampleGame game(ending.mode, args,
            std::vector<std::string> {"XDG_CONFIG_HOME=" + (m_folder / "config").string()});
        const int status = game.Finish(120s);
        const std::string out = game.Output();
        EXPECT_TRUE(game.Said(ending.said)) << out;
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ExitTest, ::testing::ValuesIn(kEndings), [](const ::testing::TestParamInfo<Ending>& info) {
        std::string name = info.param.mode;
        std::erase(name, '-');
        return name;
    });
