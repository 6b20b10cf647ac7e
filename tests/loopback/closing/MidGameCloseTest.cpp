// CloseDLL in the middle of a game, with every connection up (lobby, room, game server, the
// game's TCP messages and UDP): the teardown wakes each receive thread instead of waiting out
// its slice, so with slices and thread stops far longer than the test's bound it still ends
// within the bound, and no thread of the session is left behind.
#include "tests/loopback/e2e/E2eFixture.h"

#include "VarnholtNW.h"
#include "platform/Settings.h"

#include <thread>

using namespace e2e;

TEST_F(E2eTest, CloseDLLMidGameWakesEveryThreadInsteadOfWaitingOutItsSlice)
{
    vnw::Settings& settings = vnw::GetSettings();
    const vnw::Settings saved = settings;
    settings.receiveSliceMs = 120000;
    settings.threadStopMs = 120000;
    settings.lobbyCloseMs = 120000;
    const int baseline = ThreadCount();
    HWND window = vnwin_CreateWindow();
    ASSERT_EQ(TellMeGameConnected(NOTIFY_POST, nullptr, window, WM_USER + 1), 0);
    ASSERT_EQ(TellMeGameMessReceived(NOTIFY_OFF, nullptr, nullptr, 0), 0);
    ASSERT_NO_FATAL_FAILURE(CaptainRace("UDP Arena"));
    auto bob = Start("bob", "UDP Arena", {"--join", "Race"});
    ASSERT_TRUE(WaitForNotice(window, WM_USER + 1, 1, 60s)) << bob->Output();
    auto deadline = Clock::now() + 30s;
    while (CheckForAnyTCPMessage() == -1 || CheckForAnyUDPMessage() == -1) {
        ASSERT_LT(Clock::now(), deadline) << "the game's connections did not come up";
        std::this_thread::yield();
    }
    ASSERT_TRUE(bob->WaitForLine("sent over TCP: \"ready bob\"")) << bob->Output();

    // The game ends as a game whose lobby was closed does: GameClose, then CloseDLL.
    const auto start = Clock::now();
    EXPECT_EQ(GameClose(), 1);
    EXPECT_EQ(CloseDLL(), 1);
    EXPECT_LT(Clock::now() - start, 20s) << "the close waited out a slice or a thread stop";
    // Every thread the session started has ended by then: none was given up on.
    EXPECT_EQ(ThreadCount(), baseline) << ThreadNames();
    DestroyWindow(window);
    ::unsetenv("VARNHOLTNW_LOBBY_SCRIPT");
    settings = saved;
}
