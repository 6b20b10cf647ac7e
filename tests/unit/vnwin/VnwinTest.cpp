/*
 * Exercises Win32-style message queues and events that also offer descriptors for poll. Windows
 * and events are reached through handles, and a call on a dead or foreign handle must fail with
 * its own result and error code. The single-threaded tests check queue order, filters, limits and
 * reset rules, comparing the descriptor with the state after each step. The others block threads
 * in a wait and wake them by a post, a set, a readable descriptor or the end of the object. The
 * last one runs posting, reading, peeking and destroying together.
 */
#include "vnwin.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

// A timeout of 0 asks for the state at this moment. The revents test is needed because poll also
// returns 1 for a hang-up, an error or a descriptor that is not open.
bool Readable(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// A window that is destroyed with the test, whatever the test did to it.
struct WindowGuard {
    // A test may destroy the window itself: the second DestroyWindow then just fails, and as
    // handles are not issued twice it can't hit another window.
    HWND hwnd = vnwin_CreateWindow();
    ~WindowGuard() { DestroyWindow(hwnd); }
};

// Owns one unnamed event and closes it at the end of the scope. `manual` TRUE keeps the event set
// until ResetEvent; FALSE lets one successful wait clear it.
struct EventGuard {
    HANDLE h;
    EventGuard(BOOL manual, BOOL initial)
        : h(CreateEvent(nullptr, manual, initial, nullptr))
    {
    }
    ~EventGuard() { CloseHandle(h); }
};

// Every call refuses a handle that is not a live object of its kind, without touching memory
// through it.
struct BadHandleCase {
    const char* name;
    std::function<bool(HWND, HANDLE)> refused; // true when the call failed as it should
    // VNWIN_ERROR_SUCCESS means the last error is not compared. IsWindow needs this, since FALSE
    // is its answer and not a failure.
    DWORD error;
};

// A real target for GetMessage and PeekMessage, because a null one is refused for a different
// reason. Its content is not looked at.
MSG g_msg;

// Each entry gets both handles and uses the one of its kind. The failure value depends on the
// call: FALSE, -1 or WAIT_FAILED. The waits use a timeout of 0, so a handle wrongly accepted there
// shows as a failed check and not as a hang.
const BadHandleCase kBadHandleCases[] = {
    {"PostMessage", [](HWND w, HANDLE) { return PostMessage(w, WM_USER, 1, 2) == FALSE; },
        VNWIN_ERROR_INVALID_WINDOW_HANDLE},
    {"GetMessage", [](HWND w, HANDLE) { return GetMessage(&g_msg, w, 0, 0) == -1; },
        VNWIN_ERROR_INVALID_WINDOW_HANDLE},
    {"PeekMessage", [](HWND w, HANDLE) { return PeekMessage(&g_msg, w, 0, 0, PM_REMOVE) == FALSE; },
        VNWIN_ERROR_INVALID_WINDOW_HANDLE},
    {"WaitMessage", [](HWND w, HANDLE) { return vnwin_WaitMessage(w, 0) == WAIT_FAILED; },
        VNWIN_ERROR_INVALID_WINDOW_HANDLE},
    {"QueueLength", [](HWND w, HANDLE) { return vnwin_QueueLength(w) == -1; },
        VNWIN_ERROR_INVALID_WINDOW_HANDLE},
    {"WindowFd", [](HWND w, HANDLE) { return vnwin_WindowFd(w) == -1; }, VNWIN_ERROR_INVALID_WINDOW_HANDLE},
    {"DestroyWindow", [](HWND w, HANDLE) { return DestroyWindow(w) == FALSE; },
        VNWIN_ERROR_INVALID_WINDOW_HANDLE},
    {"IsWindow", [](HWND w, HANDLE) { return IsWindow(w) == FALSE; }, VNWIN_ERROR_SUCCESS},
    {"SetEvent", [](HWND, HANDLE e) { return SetEvent(e) == FALSE; }, VNWIN_ERROR_INVALID_HANDLE},
    {"ResetEvent", [](HWND, HANDLE e) { return ResetEvent(e) == FALSE; }, VNWIN_ERROR_INVALID_HANDLE},
    {"WaitForSingleObject", [](HWND, HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_FAILED; },
        VNWIN_ERROR_INVALID_HANDLE},
    {"EventFd", [](HWND, HANDLE e) { return vnwin_EventFd(e) == -1; }, VNWIN_ERROR_INVALID_HANDLE},
    {"CloseHandle", [](HWND, HANDLE e) { return CloseHandle(e) == FALSE; }, VNWIN_ERROR_INVALID_HANDLE},
};

class BadHandle : public testing::TestWithParam<BadHandleCase> { };

TEST_P(BadHandle, IsRefused)
{
    const auto& c = GetParam();
    // The dead handles are made and closed before the live ones. If values were used again, a live
    // object could now have a dead one's handle and the "destroyed" case would find it.
    HWND deadWindow = vnwin_CreateWindow();
    ASSERT_TRUE(DestroyWindow(deadWindow));
    HANDLE deadEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(deadEvent));
    // A live object of the other kind, passed under the wrong type.
    EventGuard liveEvent(TRUE, TRUE);
    WindowGuard liveWindow;

    // The casts matter in the last row: an event is passed as a window and a window as an event,
    // so being live is not enough and the kind has to be checked too.
    struct {
        const char* what;
        HWND w;
        HANDLE e;
    } handles[] = {
        {"null", nullptr, nullptr},
        {"never issued", reinterpret_cast<HWND>(0x1234), reinterpret_cast<HANDLE>(0x1234)},
        {"destroyed", deadWindow, deadEvent},
        {"other kind", reinterpret_cast<HWND>(liveEvent.h), reinterpret_cast<HANDLE>(liveWindow.hwnd)},
    };
    for (const auto& h : handles) {
        EXPECT_TRUE(c.refused(h.w, h.e)) << h.what;
        if (c.error != VNWIN_ERROR_SUCCESS) {
            EXPECT_EQ(vnwin_GetLastError(), c.error) << h.what;
        }
    }
    // The live objects were not disturbed by the refused calls.
    EXPECT_TRUE(IsWindow(liveWindow.hwnd));
    // The event was made manual and set, so this shows that it is still open and still set.
    EXPECT_EQ(WaitForSingleObject(liveEvent.h, 0), WAIT_OBJECT_0);
}

INSTANTIATE_TEST_SUITE_P(Vnwin, BadHandle, testing::ValuesIn(kBadHandleCases),
    [](const testing::TestParamInfo<BadHandleCase>& info) { return std::string(info.param.name); });

TEST(VnwinWindow, HandlesAreNeverReused)
{
    // A holder of an old handle must not reach a window made later. Making and destroying 100
    // windows gives freed storage many chances to come round again, which would repeat the value
    // if it were a plain address.
    HWND first = vnwin_CreateWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(DestroyWindow(first));
    for (int i = 0; i < 100; ++i) {
        HWND next = vnwin_CreateWindow();
        EXPECT_NE(next, first);
        DestroyWindow(next);
    }
    EXPECT_FALSE(PostMessage(first, WM_USER, 0, 0));
}

TEST(VnwinWindow, QueueIsFifoAndFiltersTakeTheFirstMatch)
{
    WindowGuard w;
    // Each message carries its own number in wParam and the negative in lParam, so a mixed-up
    // parameter or a lost sign would show.
    for (UINT m : {WM_USER + 1, WM_APP + 1, WM_USER + 2, WM_APP + 2, WM_USER + 3})
        ASSERT_TRUE(PostMessage(w.hwnd, m, m, -static_cast<LPARAM>(m)));

    MSG msg {};
    // The filter passes over WM_USER + 1 at the head and takes the earlier of the two matches. The
    // others keep their places.
    ASSERT_EQ(GetMessage(&msg, w.hwnd, WM_APP, WM_APP + 10), TRUE);
    EXPECT_EQ(msg.message, WM_APP + 1);
    EXPECT_EQ(msg.hwnd, w.hwnd);
    EXPECT_EQ(msg.wParam, WM_APP + 1);
    EXPECT_EQ(msg.lParam, -static_cast<LPARAM>(WM_APP + 1));

    // Looking without removing leaves the four that remain of five.
    ASSERT_TRUE(PeekMessage(&msg, w.hwnd, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_EQ(vnwin_QueueLength(w.hwnd), 4);

    std::vector<UINT> rest;
    while (PeekMessage(&msg, w.hwnd, 0, 0, PM_REMOVE))
        rest.push_back(msg.message);
    EXPECT_EQ(rest, (std::vector<UINT> {WM_USER + 1, WM_USER + 2, WM_APP + 2, WM_USER + 3}));
    // The loop ended on an empty queue, which is FALSE without an error. The last error is what
    // tells this from a FALSE for a bad handle.
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_SUCCESS));

    // A filter that matches nothing queued leaves the queue alone; a reversed range is refused.
    ASSERT_TRUE(PostMessage(w.hwnd, WM_USER, 0, 0));
    EXPECT_FALSE(PeekMessage(&msg, w.hwnd, WM_APP, WM_APP, PM_REMOVE));
    EXPECT_EQ(vnwin_QueueLength(w.hwnd), 1);
    // WM_APP is above WM_USER, so no message could ever match. GetMessage has to refuse at once,
    // or it would wait for good.
    EXPECT_EQ(GetMessage(&msg, w.hwnd, WM_APP, WM_USER), -1);
    EXPECT_EQ(GetMessage(nullptr, w.hwnd, 0, 0), -1);
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_INVALID_PARAMETER));
}

TEST(VnwinWindow, QuitEndsTheGetMessageLoop)
{
    WindowGuard w;
    PostMessage(w.hwnd, WM_USER, 0, 0);
    PostMessage(w.hwnd, WM_QUIT, 7, 0);
    MSG msg {};
    int handled = 0;
    // The test is "> 0" because GetMessage gives 0 for WM_QUIT and -1 on failure; as a plain
    // condition, -1 would count as true. The quit message is still copied to `msg`, so its exit
    // code 7 can be read after the loop.
    while (GetMessage(&msg, w.hwnd, 0, 0) > 0)
        ++handled;
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
}

TEST(VnwinWindow, FullQueueRefusesUntilAMessageIsTaken)
{
    WindowGuard w;
    // Numbered from 0, so the check after the refusal can tell that the oldest message is still
    // first.
    for (int i = 0; i < VNWIN_QUEUE_LIMIT; ++i)
        ASSERT_TRUE(PostMessage(w.hwnd, WM_USER, static_cast<WPARAM>(i), 0)) << i;
    // A refused post leaves the queue as it was, with nothing stored and nothing pushed out.
    // Taking one message makes room again.
    EXPECT_FALSE(PostMessage(w.hwnd, WM_USER, 0, 0));
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_EQ(vnwin_QueueLength(w.hwnd), VNWIN_QUEUE_LIMIT);

    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, w.hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_TRUE(PostMessage(w.hwnd, WM_USER, 0, 0));
}

TEST(VnwinWindow, DescriptorIsReadableExactlyWhileMessagesWait)
{
    WindowGuard w;
    // Fetched once and used throughout: the same descriptor follows the queue as it fills and
    // empties.
    int fd = vnwin_WindowFd(w.hwnd);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    PostMessage(w.hwnd, WM_USER, 0, 0);
    PostMessage(w.hwnd, WM_USER + 1, 0, 0);
    EXPECT_TRUE(Readable(fd));
    MSG msg {};
    PeekMessage(&msg, w.hwnd, 0, 0, PM_NOREMOVE);
    EXPECT_TRUE(Readable(fd));
    // One of two messages is taken and the descriptor stays readable. If every take cleared it, a
    // poll loop would go to sleep with a message still queued.
    GetMessage(&msg, w.hwnd, 0, 0);
    EXPECT_TRUE(Readable(fd));
    GetMessage(&msg, w.hwnd, 0, 0);
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(vnwin_WaitMessage(w.hwnd, 0), WAIT_TIMEOUT);
}

TEST(VnwinWindow, BlockedReadersWakeOnPostAndOnDestroy)
{
    WindowGuard watched;
    // Works whichever thread comes first: if the post wins, the waiter finds the message already
    // there. The wait only reports the message and leaves it queued, hence the length of 1
    // afterwards.
    auto waiter = std::async(std::launch::async, [&] { return vnwin_WaitMessage(watched.hwnd, INFINITE); });
    ASSERT_TRUE(PostMessage(watched.hwnd, WM_USER, 0, 0));
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    EXPECT_EQ(vnwin_QueueLength(watched.hwnd), 1);

    HWND hwnd = vnwin_CreateWindow();
    auto reader = std::async(std::launch::async, [hwnd] {
        MSG msg {};
        int first = GetMessage(&msg, hwnd, 0, 0);
        // Kept before the second GetMessage gets the same `msg` to write to.
        UINT got = msg.message;
        int second = GetMessage(&msg, hwnd, 0, 0);
        return std::tuple {first, got, second};
    });
    ASSERT_TRUE(PostMessage(hwnd, WM_USER + 5, 0, 0));
    // The reader takes the message, then waits again until the window goes away.
    while (vnwin_QueueLength(hwnd) != 0)
        std::this_thread::yield();
    // By now the first message has been taken, so the destroy can't discard it. The reader may be
    // waiting already or just about to call; both must end in -1.
    ASSERT_TRUE(DestroyWindow(hwnd));
    auto [first, got, second] = reader.get();
    EXPECT_EQ(first, TRUE);
    EXPECT_EQ(got, WM_USER + 5);
    EXPECT_EQ(second, -1);
}

// An event's kind and starting state, with the results of two waits in a row: the first with a
// timeout of 0, the second with 1 ms.
struct EventCase {
    const char* name;
    BOOL manual;
    BOOL initial;
    DWORD firstWait;
    DWORD secondWait;
};

// Only in AutoSet do the two waits differ, since the first one uses up the set state.
const EventCase kEventCases[] = {
    {"ManualSet", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
    {"ManualClear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    {"AutoSet", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
    {"AutoClear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
};

class EventKinds : public testing::TestWithParam<EventCase> { };

TEST_P(EventKinds, WaitsAndDescriptorFollowTheState)
{
    const auto& c = GetParam();
    EventGuard e(c.manual, c.initial);
    ASSERT_NE(e.h, nullptr);
    int fd = vnwin_EventFd(e.h);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Readable(fd), c.initial == TRUE);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(e.h, 1), c.secondWait);
    // The descriptor shows what the waits left behind, so after them it is readable only for
    // ManualSet.
    EXPECT_EQ(Readable(fd), c.secondWait == WAIT_OBJECT_0);

    // Set twice, then one wait: an auto-reset event releases once, a manual one stays set.
    ASSERT_TRUE(SetEvent(e.h));
    // Sets are not counted. On an auto-reset event the one wait below takes both, and the
    // descriptor goes quiet.
    ASSERT_TRUE(SetEvent(e.h));
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(WaitForSingleObject(e.h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(Readable(fd), c.manual == TRUE);
    // For the auto-reset kinds the event is clear already; resetting it again still succeeds.
    ASSERT_TRUE(ResetEvent(e.h));
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Vnwin, EventKinds, testing::ValuesIn(kEventCases),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(VnwinEvent, NamedEventsAreRefused)
{
    // A name fails the call outright; the caller does not get an unnamed event in its place.
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Game event"), nullptr);
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_INVALID_PARAMETER));
}

TEST(VnwinEvent, WaitersWakeOnSetAndOnClose)
{
    HANDLE autoEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Two waiters on an auto-reset event: one SetEvent releases exactly one of them.
    auto a = std::async(std::launch::async, [=] { return WaitForSingleObject(autoEvent, INFINITE); });
    auto b = std::async(std::launch::async, [=] { return WaitForSingleObject(autoEvent, INFINITE); });
    // If neither thread is waiting yet, the event stays set until the first one arrives, so the
    // outcome doesn't depend on how fast they start.
    ASSERT_TRUE(SetEvent(autoEvent));
    auto released = [](std::future<DWORD>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    while (!released(a) && !released(b))
        std::this_thread::yield();
    // One set can release only one waiter, so if `a` is not ready, `b` is, and the other is still
    // waiting.
    std::future<DWORD>& first = released(a) ? a : b;
    std::future<DWORD>& other = released(a) ? b : a;
    EXPECT_EQ(first.get(), WAIT_OBJECT_0);
    // The released waiter used up the set state, leaving nothing for this wait or for the blocked
    // one. Closing the event then has to wake that thread with WAIT_FAILED, or get() would never
    // return.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(CloseHandle(autoEvent));
    EXPECT_EQ(other.get(), WAIT_FAILED);
}

// An event tied to a descriptor is set while the descriptor is readable, in waits and in the
// event's own descriptor alike; a waiter wakes for the descriptor, a set, and a close.
TEST(VnwinEvent, ATiedEventFollowsItsDescriptor)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const int fd = vnwin_EventFd(event);
    // pipeFds[0] is the end that is read, so the event now follows whether a byte is waiting in
    // the pipe.
    ASSERT_TRUE(vnwin_EventSelect(event, pipeFds[0]));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(Readable(fd));

    auto woken = std::async(std::launch::async, [=] { return WaitForSingleObject(event, INFINITE); });
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    EXPECT_EQ(woken.get(), WAIT_OBJECT_0);
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "level: set until the reader takes it";
    char byte;
    // Waiting does not use up the byte, though the event is auto-reset. Only reading it clears
    // this source.
    ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
    EXPECT_EQ(WaitForSingleObject(event, 1), WAIT_TIMEOUT);
    EXPECT_FALSE(Readable(fd));

    // Its own flag still works, auto-reset as before.
    ASSERT_TRUE(SetEvent(event));
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    // Untied, the descriptor no longer counts; a bad descriptor is refused.
    ASSERT_EQ(write(pipeFds[1], "y", 1), 1);
    // -1 unties. The byte "y" is still in the pipe, so the timeout below shows that the pipe no
    // longer counts.
    ASSERT_TRUE(vnwin_EventSelect(event, -1));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(vnwin_EventSelect(event, 1 << 20));
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_INVALID_PARAMETER));

    // Tied again while "y" is still unread; it must be read first, or the wait in the thread would
    // return at once and not block.
    ASSERT_TRUE(vnwin_EventSelect(event, pipeFds[0]));
    ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
    auto closed = std::async(std::launch::async, [=] { return WaitForSingleObject(event, INFINITE); });
    // Still unfinished after 20 ms, so the thread did not wake early and it is the close that ends
    // its wait.
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_EQ(closed.get(), WAIT_FAILED);
    // The pipe is still open here, so the refusal is due to the closed event. The pipe's ends are
    // closed last, when no event is tied to them.
    EXPECT_FALSE(vnwin_EventSelect(event, pipeFds[0]));
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Many threads post, read, peek and destroy at once; every message posted before the window
// went away is read exactly once and in each poster's order. Run under ThreadSanitizer.
TEST(VnwinRace, PostersReadersAndDestroyAgree)
{
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 2000;
    for (int round = 0; round < 5; ++round) {
        // The handles and counters are new for each round, and every thread is joined before the
        // round ends because the threads use these locals by reference.
        HWND hwnd = vnwin_CreateWindow();
        HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> posted {0};
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                // The message number tells the poster and wParam its place in that poster's
                // sequence, which is all the reader needs to check order.
                for (int i = 0; i < kPerPoster; ++i) {
                    if (!PostMessage(hwnd, WM_USER + p, static_cast<WPARAM>(i), 0))
                        break; // full or destroyed
                    // Counted after the post, so the reader may already have the message before it
                    // is counted. The totals are compared only once the posters and the reader are
                    // joined.
                    posted.fetch_add(1);
                }
            });
        }
        // Starts at -1 so that the first message, number 0, passes the "greater than last" test.
        // That test fails on a repeat as well as on a swap. Only the reader touches these values
        // until it is joined.
        std::vector<int> last(kPosters, -1);
        bool ordered = true;
        int read = 0;
        std::thread reader([&] {
            MSG msg {};
            while (GetMessage(&msg, hwnd, 0, 0) > 0) {
                if (msg.message == WM_QUIT)
                    break;
                int p = static_cast<int>(msg.message - WM_USER);
                ordered = ordered && static_cast<int>(msg.wParam) > last[p];
                last[p] = static_cast<int>(msg.wParam);
                ++read;
            }
        });
        std::thread peeker([&] {
            MSG msg {};
            // Runs on after the window is destroyed, so peeks and length queries on a handle that
            // dies under them are covered too.
            while (WaitForSingleObject(done, 0) == WAIT_TIMEOUT) {
                PeekMessage(&msg, hwnd, 0, 0, PM_NOREMOVE);
                vnwin_QueueLength(hwnd);
                std::this_thread::yield();
            }
        });
        if (round % 2 == 0) {
            // The posters are joined first, so the quit message queues behind all of theirs and
            // the reader reaches it last. That makes the counts equal.
            for (auto& t : posters)
                t.join();
            // Let the reader drain, then stop it with a quit message.
            PostMessage(hwnd, WM_QUIT, 0, 0);
            reader.join();
            EXPECT_EQ(read, posted.load());
            DestroyWindow(hwnd);
        } else {
            // Destroy while the posters post and the reader takes.
            DestroyWindow(hwnd);
            // With the window gone, the next post of each poster fails and ends its loop, and the
            // reader gets -1. Messages still queued at that moment are lost, so fewer may be read
            // than were posted.
            for (auto& t : posters)
                t.join();
            reader.join();
            EXPECT_LE(read, posted.load());
        }
        // Set, join, then close: the peeker has stopped using the event before its handle goes.
        SetEvent(done);
        peeker.join();
        CloseHandle(done);
        EXPECT_TRUE(ordered);
    }
}

} // namespace
