/*
 * Checks the threading primitives: how events are signalled, shared by name and interrupted by a
 * stop, how the lock treats its own and other threads, and how a worker thread starts, ends or is
 * abandoned. Where two threads meet, events fix the order instead of sleeps, and the long timeouts
 * are just upper bounds for a failing run. State used by a thread that may outlive its worker is
 * held through shared pointers captured by value.
 */
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using vnw::Event;
using vnw::WorkerThread;

TEST(Event, ManualStaysSignalledAutoIsConsumedByOneWait)
{
    struct Case {
        bool manual;
        bool secondWait;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        Event event(c.manual, false);
        EXPECT_FALSE(event.Wait(0));
        event.Set();
        EXPECT_TRUE(event.Wait(0));
        // This second wait tells the kinds apart: the first one used up the auto event's signal
        // but left the manual event set.
        EXPECT_EQ(event.Wait(0), c.secondWait) << "manual " << c.manual;
        event.Reset();
        EXPECT_FALSE(event.Wait(0));
    }
}

TEST(Event, TimedWaitEndsOnSetFromAnotherThreadOrOnStop)
{
    auto event = Event::Create(false, false);
    std::thread setter([event] { event->Set(); });
    // It does not matter which thread gets there first: an early Set stays pending until this wait
    // consumes it.
    EXPECT_TRUE(event->Wait(10000));
    setter.join();

    std::stop_source stop;
    std::thread stopper([&stop] { stop.request_stop(); });
    // With no time limit and the event unsignalled, the stop request is the one thing that can end
    // this wait, whether it arrives before or during it.
    EXPECT_EQ(event->Wait(vnw::kInfinite, stop.get_token()), Event::WaitResult::Stopped);
    stopper.join();
    // A default token can never be stopped, and the signal was consumed above, so the time limit
    // has to end this wait.
    EXPECT_EQ(event->Wait(1, std::stop_token()), Event::WaitResult::TimedOut);
}

TEST(Event, NamesHandOutTheLivingEventOnly)
{
    auto ready = Event::Create(true, false, "QOR.NET is ready 42");
    // The opposite arguments, auto and signalled, are ignored because the name already exists.
    auto same = Event::Create(false, true, "QOR.NET is ready 42");
    EXPECT_EQ(ready, same);
    EXPECT_FALSE(same->IsSet()) << "an existing event keeps its state";
    EXPECT_EQ(Event::Open("QOR.NET is ready 42"), ready);
    EXPECT_NE(Event::Create(true, false), Event::Create(true, false)) << "unnamed events are distinct";
    // Both references must go: the name table does not keep the event alive by itself.
    ready.reset();
    same.reset();
    EXPECT_EQ(Event::Open("QOR.NET is ready 42"), nullptr);
}

TEST(CriticalSection, IsRecursiveOnOneThreadAndExclusiveAcrossThreads)
{
    vnw::CriticalSection cs;
    vnw::CriticalSectionLock outer(cs);
    vnw::CriticalSectionLock inner(cs);
    bool otherGotIt = true;
    // The attempt needs a second thread, since on this one the recursive lock would be granted
    // again.
    std::thread other([&] { otherGotIt = cs.TryEnter(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
}

TEST(WorkerThread, ReportsTheExitCodeOfABodyThatEnds)
{
    WorkerThread worker;
    EXPECT_EQ(worker.Stop(100), WorkerThread::StopResult::NotStarted);
    ASSERT_TRUE(worker.Start([](std::stop_token) -> uint32_t { return 7; }));
    EXPECT_FALSE(worker.Start([](std::stop_token) -> uint32_t { return 0; })) << "one thread per object";
    EXPECT_TRUE(worker.Join(10000));
    EXPECT_EQ(worker.ExitCode(), 7u);
    // Join lets go of the thread but keeps its exit code.
    EXPECT_FALSE(worker.HasThread());
}

TEST(WorkerThread, StopEndsACooperativeBodyInTime)
{
    WorkerThread worker;
    ASSERT_TRUE(worker.Start([](std::stop_token stop) -> uint32_t {
        auto wake = Event::Create(true, false);
        // A stop callback runs at once if the stop was already requested, so a stop before this
        // line still wakes the body.
        std::stop_callback onStop(stop, [wake] { wake->Set(); });
        wake->Wait(vnw::kInfinite);
        return 3;
    }));
    // Certain rather than a race: the body cannot return before a stop is requested.
    EXPECT_EQ(worker.ExitCode(), WorkerThread::kStillActive);
    EXPECT_EQ(worker.Stop(10000), WorkerThread::StopResult::Ended);
    EXPECT_EQ(worker.ExitCode(), 3u);
}

TEST(WorkerThread, AHungBodyIsGivenUpOnWithMinusTwoAndKeepsWhatItHolds)
{
    auto release = Event::Create(true, false);
    auto shared = std::make_shared<std::atomic<int>>(0);
    auto ended = Event::Create(true, false);
    {
        WorkerThread worker;
        // Captured by value because the thread outlives both the worker and this block.
        ASSERT_TRUE(worker.Start([release, shared, ended](std::stop_token) -> uint32_t {
            release->Wait(vnw::kInfinite); // ignores the stop token
            shared->store(1);
            ended->Set();
            return 0;
        }));
        EXPECT_EQ(worker.Stop(20), WorkerThread::StopResult::GivenUp);
        EXPECT_EQ(worker.ExitCode(), WorkerThread::kExitGivenUp);
        EXPECT_FALSE(worker.IsRunning());
    } // the object goes while its thread still runs
    // Released after the worker is destroyed, so the body's later store shows that its captures
    // are still alive.
    release->Set();
    ASSERT_TRUE(ended->Wait(10000));
    EXPECT_EQ(shared->load(), 1);
}

TEST(WorkerThread, StopOnItsOwnThreadNeverWaits)
{
    auto worker = std::make_shared<WorkerThread>();
    auto result = std::make_shared<std::atomic<int>>(-1);
    auto started = Event::Create(true, false);
    auto done = Event::Create(true, false);
    auto release = Event::Create(true, false);
    ASSERT_TRUE(worker->Start([worker, result, started, done, release](std::stop_token) -> uint32_t {
        // Holds the body back until Start has returned on the test's thread, so it does not use a
        // worker that is still being set up.
        started->Wait(vnw::kInfinite);
        EXPECT_TRUE(worker->IsCurrentThread());
        EXPECT_TRUE(WorkerThread::CurrentStopToken().stop_possible());
        // A Stop that really waited its 60 seconds would outlast the 10 second wait for done and
        // fail the test.
        result->store(static_cast<int>(worker->Stop(60000)));
        done->Set();
        // Keeps the body running while the test's thread checks a worker that was let go of.
        release->Wait(vnw::kInfinite);
        return 0;
    }));
    started->Set();
    ASSERT_TRUE(done->Wait(10000));
    EXPECT_EQ(result->load(), static_cast<int>(WorkerThread::StopResult::OwnThread));
    EXPECT_FALSE(worker->HasThread());
    EXPECT_FALSE(WorkerThread::CurrentStopToken().stop_possible()) << "not a worker thread";
    // Let go of, the body still runs; its end can still be waited for.
    EXPECT_FALSE(worker->WaitUntilEnded(0));
    release->Set();
    EXPECT_TRUE(worker->WaitUntilEnded(10000));
}
