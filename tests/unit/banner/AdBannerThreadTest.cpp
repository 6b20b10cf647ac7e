#include "web/AdBannerThread.h"
#include "web/AdBannerThreadBrowser.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts the tasks run and notes which slot held the worker while its task ran. `hook`, set
// before a worker starts, runs inside the task.
class FakeBanner : public CAdBannerTasks {
public:
    std::array<std::atomic<int>, 5> calls {};
    std::atomic<bool> initHeld {false};
    std::atomic<bool> listHeld {false};
    std::function<void(int)> hook;

    void InitBanner() override { Run(BANNER_TASK_INIT); }
    void UpdateAdList() override { Run(BANNER_TASK_LIST); }
    void DownloadCurrentAd() override { Run(BANNER_TASK_DOWNLOAD); }
    void CleanCache() override { Run(BANNER_TASK_CLEAN); }

private:
    void Run(int task)
    {
        ++calls[task];
        initHeld = !m_pInitThread.IsEmpty();
        listHeld = !m_pListThread.IsEmpty();
        if (hook)
            hook(task);
    }
};

int TotalCalls(const FakeBanner& banner)
{
    int n = 0;
    for (const auto& c : banner.calls)
        n += c;
    return n;
}

// Polls until `pred` holds or 5 s pass.
bool Eventually(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct TaskCase {
    int task;
    bool runs;
    bool initSlot; // else the list slot
};

class BannerTaskTest : public ::testing::TestWithParam<TaskCase> { };

// Each task runs its banner operation with its slot held, and the slot is clear afterwards;
// tasks outside 1-4 have no slot and touch nothing.
TEST_P(BannerTaskTest, RunsItsOperationAndClearsItsSlot)
{
    const TaskCase c = GetParam();
    auto banner = std::make_shared<FakeBanner>();
    std::shared_ptr<CAdBannerThread> worker = CAdBannerThread::CreateFor(banner, c.task);
    if (!c.runs) {
        EXPECT_EQ(worker, nullptr);
        worker = std::make_shared<CAdBannerThread>(banner, c.task);
    } else {
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(c.initSlot ? banner->m_pInitThread.Holds(worker.get())
                               : banner->m_pListThread.Holds(worker.get()));
    }
    ASSERT_TRUE(worker->CreateThread());
    ASSERT_TRUE(worker->Join(5000));
    EXPECT_EQ(worker->ExitCode(), 0u);
    EXPECT_TRUE(banner->m_pInitThread.IsEmpty());
    EXPECT_TRUE(banner->m_pListThread.IsEmpty());
    if (c.runs) {
        EXPECT_EQ(banner->calls[c.task], 1);
        EXPECT_EQ(TotalCalls(*banner), 1);
        EXPECT_EQ(banner->initHeld.load(), c.initSlot);
        EXPECT_EQ(banner->listHeld.load(), !c.initSlot);
        EXPECT_TRUE(worker->m_bDone);
        EXPECT_FALSE(worker->OnIdle(1)); // done: never a second run
        EXPECT_EQ(banner->calls[c.task], 1);
    } else {
        EXPECT_EQ(TotalCalls(*banner), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Tasks, BannerTaskTest,
    ::testing::Values(TaskCase {BANNER_TASK_INIT, true, true}, TaskCase {BANNER_TASK_LIST, true, false},
        TaskCase {BANNER_TASK_DOWNLOAD, true, false}, TaskCase {BANNER_TASK_CLEAN, true, false},
        TaskCase {0, false, false}, TaskCase {5, false, false}));

TEST(BannerWorker, WithoutOwnerOrSharedOwnershipNothingRuns)
{
    auto orphan = std::make_shared<CAdBannerThread>();
    ASSERT_TRUE(orphan->CreateThread());
    EXPECT_TRUE(orphan->Join(5000));
    EXPECT_EQ(orphan->ExitCode(), 0u);

    // A thread may outlive every other owner of its object only when the object is shared.
    CAdBannerThread onStack;
    EXPECT_FALSE(onStack.CreateThread());
}

// A download must not start in the list slot while the list task still holds it: the list
// task would clear the slot under the download's feet.
TEST(BannerWorker, BusySlotRefusesASecondWorker)
{
    auto banner = std::make_shared<FakeBanner>();
    std::promise<void> entered, release;
    std::shared_future<void> go = release.get_future().share();
    banner->hook = [&](int) {
        entered.set_value();
        go.wait();
    };
    auto list = CAdBannerThread::CreateFor(banner, BANNER_TASK_LIST);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(CAdBannerThread::CreateFor(banner, BANNER_TASK_LIST), nullptr); // created, not started
    ASSERT_TRUE(list->CreateThread());
    entered.get_future().wait();
    EXPECT_EQ(CAdBannerThread::CreateFor(banner, BANNER_TASK_DOWNLOAD), nullptr);
    EXPECT_NE(CAdBannerThread::CreateFor(banner, BANNER_TASK_INIT), nullptr); // the other slot is free
    release.set_value();
    ASSERT_TRUE(list->Join(5000));
    banner->hook = nullptr;
    EXPECT_TRUE(banner->m_pInitThread.WaitEmpty(5000)); // never started: simply let go
    auto download = CAdBannerThread::CreateFor(banner, BANNER_TASK_DOWNLOAD);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(download->CreateThread());
    EXPECT_TRUE(banner->m_pListThread.WaitEmpty(5000));
    EXPECT_EQ(banner->calls[BANNER_TASK_DOWNLOAD], 1);
}

// The start task fills the list slot from its own thread, as the banner's start does.
TEST(BannerWorker, StartTaskStartsTheListTask)
{
    auto banner = std::make_shared<FakeBanner>();
    std::weak_ptr<FakeBanner> weak = banner;
    banner->hook = [weak](int task) {
        auto self = weak.lock();
        if (task == BANNER_TASK_INIT && self) {
            auto list = CAdBannerThread::CreateFor(self, BANNER_TASK_LIST);
            if (list)
                list->CreateThread();
        }
    };
    auto init = CAdBannerThread::CreateFor(banner, BANNER_TASK_INIT);
    ASSERT_NE(init, nullptr);
    ASSERT_TRUE(init->CreateThread());
    init.reset(); // the running thread keeps its own object
    EXPECT_TRUE(banner->m_pInitThread.WaitEmpty(5000));
    EXPECT_TRUE(banner->m_pListThread.WaitEmpty(5000));
    EXPECT_TRUE(Eventually([&] { return banner->calls[BANNER_TASK_LIST] == 1; }));
}

// StopBanner's wait tells the worker to stop, so a worker waiting on the UI thread (a box)
// gives up its wait instead of holding the stop for the whole limit.
TEST(BannerWorker, WaitEmptyAsksTheWorkerToStop)
{
    auto banner = std::make_shared<FakeBanner>();
    std::promise<void> entered;
    std::atomic<bool> sawStop {false};
    banner->hook = [&](int) {
        entered.set_value();
        const std::stop_token token = vnw::WorkerThread::CurrentStopToken();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!token.stop_requested() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        sawStop = token.stop_requested();
    };
    auto worker = CAdBannerThread::CreateFor(banner, BANNER_TASK_INIT);
    ASSERT_TRUE(worker->CreateThread());
    entered.get_future().wait();
    EXPECT_TRUE(banner->m_pInitThread.WaitEmpty(5000));
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(worker->ExitCode(), 0u);
}

// A worker that does not end in time is given up on; when it ends later it must leave alone
// the slot of the worker started after it.
TEST(BannerWorker, GivenUpWorkerLeavesTheNewerSlotAlone)
{
    auto banner = std::make_shared<FakeBanner>();
    std::promise<void> entered, release;
    std::shared_future<void> go = release.get_future().share();
    banner->hook = [&, go](int task) {
        if (task == BANNER_TASK_LIST) {
            entered.set_value();
            go.wait(); // deaf to the stop request
        }
    };
    auto stuck = CAdBannerThread::CreateFor(banner, BANNER_TASK_LIST);
    ASSERT_TRUE(stuck->CreateThread());
    entered.get_future().wait();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(banner->m_pListThread.WaitEmpty(50));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(banner->m_pListThread.IsEmpty());
    EXPECT_EQ(stuck->ExitCode(), vnw::WorkerThread::kExitGivenUp);

    auto newer = CAdBannerThread::CreateFor(banner, BANNER_TASK_DOWNLOAD);
    ASSERT_NE(newer, nullptr);
    std::weak_ptr<CAdBannerThread> old = stuck;
    stuck.reset();
    release.set_value();
    EXPECT_TRUE(Eventually([&] { return old.expired(); })); // its task ended and it let go
    EXPECT_TRUE(banner->m_pListThread.Holds(newer.get()));

    ASSERT_TRUE(newer->CreateThread());
    EXPECT_TRUE(banner->m_pListThread.WaitEmpty(5000));
    EXPECT_EQ(banner->calls[BANNER_TASK_DOWNLOAD], 1);
}

// An exception of a task ends that task as a failure; it never reaches the game's process and
// never leaves the slot taken.
TEST(BannerWorker, ExceptionEndsTheTaskAndFreesTheSlot)
{
    auto banner = std::make_shared<FakeBanner>();
    banner->hook = [](int) { throw std::runtime_error("boom"); };
    auto worker = CAdBannerThread::CreateFor(banner, BANNER_TASK_CLEAN);
    ASSERT_TRUE(worker->CreateThread());
    ASSERT_TRUE(worker->Join(5000));
    EXPECT_EQ(worker->ExitCode(), 1u);
    EXPECT_TRUE(banner->m_pListThread.IsEmpty());
}

} // namespace

namespace {

TEST(BannerBrowser, WithoutAnEngineCreateFailsAndAFactoryIsUsed)
{
    auto none = MakeWebBrowser();
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->Create(nullptr, BannerRect {0, 0, 600, 64}, IDC_BANNER_BROWSER));
    none->Navigate("http://example.invalid/");
    none->Destroy();

    struct Recording : CWebBrowser {
        std::string* seen;
        explicit Recording(std::string* s)
            : seen(s)
        {
        }
        BOOL Create(void*, const BannerRect&, int) override { return TRUE; }
        void Navigate(const std::string& url) override { *seen = url; }
        void Move(const BannerRect&) override { }
        void Destroy() override { }
    };
    std::string seen;
    SetWebBrowserFactory([&] { return std::make_unique<Recording>(&seen); });
    auto browser = MakeWebBrowser();
    EXPECT_TRUE(browser->Create(nullptr, BannerRect {}, IDC_BANNER_BROWSER));
    browser->Navigate("http://a/");
    EXPECT_EQ(seen, "http://a/");
    SetWebBrowserFactory(nullptr);
    EXPECT_FALSE(MakeWebBrowser()->Create(nullptr, BannerRect {}, IDC_BANNER_BROWSER));
}

} // namespace
