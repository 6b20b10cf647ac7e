// The status and the registrations under racing threads (run under ThreadSanitizer too).
#include "NotifyFixture.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace {

std::atomic<int> g_connectedTold {0};
// Counts only the news of a connection; a lost one arrives as 0 and is left out.
void CountConnected(int connected)
{
    if (connected == 1)
        g_connectedTold.fetch_add(1);
}

// Registrations count up before each registration begins, clears after each clear has returned;
// a delivery that begins after a clear checks, inside the callback, that a newer registration
// was begun meanwhile.
std::atomic<uint64_t> g_registrations {0};
std::atomic<uint64_t> g_clears {0};
std::atomic<int> g_stale {0};
std::atomic<int> g_delivered {0};
std::atomic<int> g_afterClear {0}; // deliveries begun after a clear, and ended
// A callback runs on the thread that delivers, so these two carry what that thread saw before its
// delivery into the callback, without mixing up the deliverers.
thread_local bool t_startedCleared = false;
thread_local uint64_t t_registrationAtStart = 0;

// A delivery that began with everything cleared can reach this callback rightly only if a new
// registration was begun since. If the count is unchanged, the callback came from a registration
// that was already cleared.
void CheckFresh(int)
{
    g_delivered.fetch_add(1);
    if (t_startedCleared && g_registrations.load() == t_registrationAtStart)
        g_stale.fetch_add(1);
}

void ReRegisterFromInside(int)
{
    // Callbacks may change registrations, as CloseDLL from a callback does.
    ClearNotificationsOnClose();
    RegisterPlayerLeftGame(NOTIFY_CALLBACK, ReRegisterFromInside, nullptr, 0);
    GameCalls::Add("inside");
}

} // namespace

TEST_F(NotifyTest, RacingSetsTellTheGameExactlyOncePerChange)
{
    RegisterGameConnected(NOTIFY_CALLBACK, CountConnected, nullptr, 0);
    g_connectedTold = 0;
    constexpr int kRounds = 200;
    constexpr int kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        // Even rounds start from 0 and odd ones from 3. Neither start is counted, so each round
        // may add exactly one, from whichever thread makes the change to 1.
        g_GameConnectStatus.Set(round % 2 ? 3 : 0); // 3 -> 1 is a change too
        // Holds the threads until all four are there, so that their calls really overlap.
        std::latch go(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                go.arrive_and_wait();
                g_GameConnectStatus.Set(1);
            });
        }
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(g_connectedTold.load(), kRounds);
}

TEST_F(NotifyTest, IncrementsAndDecrementsOnTwoThreadsLoseNothing)
{
    g_GameConnectStatus.Set(1);
    constexpr int kSteps = 100000;
    std::latch go(2);
    std::thread up([&] {
        go.arrive_and_wait();
        for (int i = 0; i < kSteps; ++i)
            g_GameConnectStatus.Increment();
    });
    std::thread down([&] {
        go.arrive_and_wait();
        for (int i = 0; i < kSteps / 2; ++i)
            g_GameConnectStatus.Decrement();
    });
    up.join();
    down.join();
    // 1 + 100000 - 50000 = 50001. The decrements may run ahead and pass zero, so the sum also
    // needs both plain steps to apply at whatever value they find.
    EXPECT_EQ(g_GameConnectStatus.Get(), 1 + kSteps - kSteps / 2);
}

TEST_F(NotifyTest, DeliveriesRacingTheCloseNeverReachAClearedCallback)
{
    g_GameConnectStatus.Set(1);
    g_registrations = 0;
    g_clears = 0;
    g_stale = 0;
    g_delivered = 0;
    std::atomic<bool> done {false};
    auto deliver = [&](int which) {
        while (!done.load()) {
            t_registrationAtStart = g_registrations.load();
            // Equal counts mean that every registration begun so far has also been cleared.
            t_startedCleared = g_clears.load() == t_registrationAtStart;
            if (which == 0)
                NotifyPlayerLeft(1);
            else if (which == 1)
                NotifyUserDisconnected(2);
            else
                NotifyPublicInfo(PublicInfoFromProfile({}));
            // Counted after the delivery has ended, so the main loop waits for finished deliveries
            // and not for ones just started.
            if (t_startedCleared)
                g_afterClear.fetch_add(1);
        }
    };
    std::vector<std::thread> deliverers;
    for (int which = 0; which < 3; ++which)
        deliverers.emplace_back(deliver, which);

    for (int round = 0; round < 300; ++round) {
        // If this went up after the registration, a rightful call of the new callback could still
        // see the old count and be taken for a stale one.
        g_registrations.fetch_add(1);
        RegisterPlayerLeftGame(NOTIFY_CALLBACK, CheckFresh, nullptr, 0);
        RegisterUserDisconnected(NOTIFY_CALLBACK, CheckFresh, nullptr, 0);
        RegisterUserPublicInfo(NOTIFY_POST, nullptr, m_window, 5, nullptr);
        ClearNotificationsOnClose();
        int before = g_afterClear.load();
        // If this went up before the clear had returned, a delivery could count as begun after the
        // clear while the callback was still registered.
        g_clears.fetch_add(1);
        // Let the deliverers run a few rounds against the cleared registrations.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits for six more deliveries over all three threads, not two from each. The deadline
        // keeps a starved machine from hanging the test; the round then simply ends early.
        while (g_afterClear.load() < before + 6 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    done = true;
    for (auto& t : deliverers)
        t.join();
    EXPECT_EQ(g_stale.load(), 0) << "of " << g_delivered.load() << " deliveries";
    MSG msg {};
    while (PeekMessage(&msg, m_window, 0, 0, PM_REMOVE)) { } // their records are gone: not read
}

TEST_F(NotifyTest, ACallbackMayChangeTheRegistrationsItWasDeliveredThrough)
{
    RegisterPlayerLeftGame(NOTIFY_CALLBACK, ReRegisterFromInside, nullptr, 0);
    EXPECT_TRUE(NotifyPlayerLeft(4));
    // The second delivery goes through the registration that the callback made during the first.
    EXPECT_TRUE(NotifyPlayerLeft(5));
    EXPECT_EQ(GameCalls::Take(), (std::vector<std::string> {"inside", "inside"}));
}
