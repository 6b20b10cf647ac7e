// The library in this process as the captain of a game that a sample game joins; CloseDLL from a
// second thread while the game's thread waits in WaitForTCPMessage. The waiter returns -1, the
// teardown ends every thread the session started, and the sanitizer builds find nothing.
#include "E2eFixture.h"

#include "VarnholtNW.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

using namespace e2e;

namespace {

std::promise<int>* g_closedInCallback = nullptr;

// The game-connected callback of a game that ends the session as soon as its game runs.
void CloseWhenConnected(int connected)
{
    if (connected == 1 && g_closedInCallback) {
        std::promise<int>* done = std::exchange(g_closedInCallback, nullptr);
        done->set_value(CloseDLL());
    }
}

} // namespace

TEST_F(E2eTest, CloseDLLFromAnotherThreadWhileTheGameWaitsForAMessage)
{
    const int baseline = ThreadCount();
    HWND window = vnwin_CreateWindow();
    ASSERT_EQ(TellMeGameConnected(NOTIFY_POST, nullptr, window, WM_USER + 1), 0);
    ASSERT_EQ(TellMeGameMessReceived(NOTIFY_OFF, nullptr, nullptr, 0), 0);

    // This process's member answers the log-in through the scripted user, as the sample game does.
    ASSERT_NO_FATAL_FAILURE(CaptainRace("Main Hall"));
    auto bob = Start("bob", "Main Hall", {"--join", "Race"});

    ASSERT_TRUE(WaitForNotice(window, WM_USER + 1, 1, 60s)) << bob->Output();
    auto deadline = Clock::now() + 30s;
    while (CheckForAnyTCPMessage() == -1) {
        ASSERT_LT(Clock::now(), deadline) << "the game's message connection did not come up";
        std::this_thread::yield();
    }
    // Bob's "ready" is queued for this player; nobody ever sends for key 4242.
    ASSERT_TRUE(bob->WaitForLine("sent over TCP: \"ready bob\"")) << bob->Output();

    std::atomic<bool> waiting {false};
    std::promise<int> waited;
    std::thread game([&] {
        waiting = true;
        waited.set_value(WaitForTCPMessage(4242));
    });
    while (!waiting)
        std::this_thread::yield();
    auto closed = std::async(std::launch::async, [] { return CloseDLL(); });

    ASSERT_EQ(closed.wait_for(30s), std::future_status::ready) << "CloseDLL hangs";
    EXPECT_EQ(closed.get(), 1);
    auto result = waited.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the waiter was not woken";
    EXPECT_EQ(result.get(), -1);
    game.join();

    EXPECT_EQ(CloseDLL(), 0);
    EXPECT_EQ(CheckGameConnectStatus(), -1) << "not logged on any more";
    EXPECT_EQ(WaitForTCPMessage(4242), -1) << "and nothing waits";
    // Every thread the session started has ended (the asynchronous closer included).
    deadline = Clock::now() + 20s;
    while (ThreadCount() > baseline && Clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(ThreadCount(), baseline) << ThreadNames();
    DestroyWindow(window);
    ::unsetenv("VARNHOLTNW_LOBBY_SCRIPT");
}

TEST_F(E2eTest, CloseDLLFromInsideACallback)
{
    const int baseline = ThreadCount();
    std::promise<int> closed;
    g_closedInCallback = &closed;
    ASSERT_EQ(TellMeGameConnected(NOTIFY_CALLBACK, CloseWhenConnected, nullptr, 0), 0);
    ASSERT_NO_FATAL_FAILURE(CaptainRace("Main Hall"));
    auto bob = Start("bob", "Main Hall", {"--join", "Race"});

    // The callback runs on the room's receive thread, which the teardown must not wait for.
    auto result = closed.get_future();
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << bob->Output();
    EXPECT_EQ(result.get(), 1);
    EXPECT_EQ(CloseDLL(), 0);
    auto deadline = Clock::now() + 20s;
    while (ThreadCount() > baseline && Clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(ThreadCount(), baseline) << ThreadNames();
    ::unsetenv("VARNHOLTNW_LOBBY_SCRIPT");
}
