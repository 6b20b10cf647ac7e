/*
 * Tests vnwin's window queues, events and window sources through their calls, first one behaviour
 * at a time, then with several threads at once. Tables of cases drive the parameterised tests for
 * refused handles and for the kinds of event. For sources, PipeSource records the calls made to
 * its procedure and can hold one open, while Getter runs a blocking GetMessage on another thread;
 * a test waits for a recorded call before it acts, so the thread is known to be at the right
 * point. Where two threads are left to race, the expected result is the same whichever comes
 * first.
 */
#include "vnwin.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Polls with a zero timeout, so it reports the state at this instant and does not block. POLLIN is
// tested separately because poll also returns 1 for a descriptor that only has an error or hang-up
// to report.
bool Readable(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// A window that is destroyed with the test, whatever the test did to it.
struct WindowGuard {
    HWND hwnd = vnwin_CreateWindow();
    // A test may already have destroyed the window. The second call is then just refused, and
    // since handles are not reused it cannot hit another window.
    ~WindowGuard() { DestroyWindow(hwnd); }
};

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
    // Gets both handles, but each row uses only the one its function takes, so a single loop can
    // serve window and event calls.
    std::function<bool(HWND, HANDLE)> refused; // true when the call failed as it should
    // The last error expected after the refusal. VNWIN_ERROR_SUCCESS means the code is not
    // checked.
    DWORD error;
};

// Gives the message calls a valid place to write, so the handle is the only thing wrong with them.
// At namespace scope the lambdas can use it without capturing.
MSG g_msg;

// Each row turns its function's own failure value into a bool: -1, FALSE or WAIT_FAILED. The two
// waits pass a limit of 0, so a handle accepted by mistake fails the row rather than hanging it.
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
    // The dead handles are made and destroyed before the live objects exist. If handle values were
    // reused, a live object could get a dead one's value and the "destroyed" row would show it.
    HWND deadWindow = vnwin_CreateWindow();
    ASSERT_TRUE(DestroyWindow(deadWindow));
    HANDLE deadEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(deadEvent));
    // A live object of the other kind, passed under the wrong type.
    EventGuard liveEvent(TRUE, TRUE);
    WindowGuard liveWindow;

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
        // IsWindow is the row without a code: FALSE is its ordinary answer there, not a failure.
        if (c.error != VNWIN_ERROR_SUCCESS) {
            EXPECT_EQ(vnwin_GetLastError(), c.error) << h.what;
        }
    }
    // The live objects were not disturbed by the refused calls.
    EXPECT_TRUE(IsWindow(liveWindow.hwnd));
    // The event was created manual-reset and set, so this wait succeeds at once only if none of
    // the calls reset or closed it through the wrong type.
    EXPECT_EQ(WaitForSingleObject(liveEvent.h, 0), WAIT_OBJECT_0);
}

// The name becomes part of the test's name, as in Vnwin/BadHandle.IsRefused/PostMessage.
// GoogleTest allows only letters, digits and underscores there, so the names in the table have no
// spaces.
INSTANTIATE_TEST_SUITE_P(Vnwin, BadHandle, testing::ValuesIn(kBadHandleCases),
    [](const testing::TestParamInfo<BadHandleCase>& info) { return std::string(info.param.name); });

TEST(VnwinWindow, HandlesAreNeverReused)
{
    HWND first = vnwin_CreateWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(DestroyWindow(first));
    // Each window is destroyed before the next is made, which gives freed memory or a freed slot
    // every chance to come round again as the same handle.
    for (int i = 0; i < 100; ++i) {
        HWND next = vnwin_CreateWindow();
        EXPECT_NE(next, first);
        DestroyWindow(next);
    }
    // After a hundred later windows the first handle must still be recognised as dead.
    EXPECT_FALSE(PostMessage(first, WM_USER, 0, 0));
}

TEST(VnwinWindow, QueueIsFifoAndFiltersTakeTheFirstMatch)
{
    WindowGuard w;
    // Each message carries its own number in wParam and the negated number in lParam, so a mix-up
    // of the two parameters or a lost sign shows. User and app numbers alternate so that a filter
    // has to skip over entries.
    for (UINT m : {WM_USER + 1, WM_APP + 1, WM_USER + 2, WM_APP + 2, WM_USER + 3})
        ASSERT_TRUE(PostMessage(w.hwnd, m, m, -static_cast<LPARAM>(m)));

    MSG msg {};
    // The first match is second in the queue, so it is taken from behind WM_USER + 1. The other
    // four must stay in their order.
    ASSERT_EQ(GetMessage(&msg, w.hwnd, WM_APP, WM_APP + 10), TRUE);
    EXPECT_EQ(msg.message, WM_APP + 1);
    EXPECT_EQ(msg.hwnd, w.hwnd);
    EXPECT_EQ(msg.wParam, WM_APP + 1);
    EXPECT_EQ(msg.lParam, -static_cast<LPARAM>(WM_APP + 1));

    // A range of 0 to 0 means no filter. PM_NOREMOVE copies the head of the queue and leaves it
    // there, hence the length of 4 below.
    ASSERT_TRUE(PeekMessage(&msg, w.hwnd, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    EXPECT_EQ(vnwin_QueueLength(w.hwnd), 4);

    std::vector<UINT> rest;
    while (PeekMessage(&msg, w.hwnd, 0, 0, PM_REMOVE))
        rest.push_back(msg.message);
    EXPECT_EQ(rest, (std::vector<UINT> {WM_USER + 1, WM_USER + 2, WM_APP + 2, WM_USER + 3}));
    // PeekMessage returns FALSE both for an empty queue and for a refused call. The error code
    // tells them apart, and here it must say that nothing failed.
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_SUCCESS));

    // A filter that matches nothing queued leaves the queue alone; a reversed range is refused.
    ASSERT_TRUE(PostMessage(w.hwnd, WM_USER, 0, 0));
    EXPECT_FALSE(PeekMessage(&msg, w.hwnd, WM_APP, WM_APP, PM_REMOVE));
    EXPECT_EQ(vnwin_QueueLength(w.hwnd), 1);
    // The lower bound is above the upper one. The answer is -1, not 0, because 0 is what
    // GetMessage gives for WM_QUIT.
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
    // Compares with > 0 because a failure gives -1, which a plain truth test would take for a
    // message. WM_QUIT gives 0 and ends the loop uncounted, yet still fills msg, so its wParam of
    // 7 can be read afterwards.
    while (GetMessage(&msg, w.hwnd, 0, 0) > 0)
        ++handled;
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
}

TEST(VnwinWindow, FullQueueRefusesUntilAMessageIsTaken)
{
    WindowGuard w;
    // Numbers the messages from 0 so that the check further down can tell which one comes out
    // first.
    for (int i = 0; i < VNWIN_QUEUE_LIMIT; ++i)
        ASSERT_TRUE(PostMessage(w.hwnd, WM_USER, static_cast<WPARAM>(i), 0)) << i;
    EXPECT_FALSE(PostMessage(w.hwnd, WM_USER, 0, 0));
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_NOT_ENOUGH_QUOTA));
    // The refused post must leave no trace: the length is unchanged, and the oldest message,
    // number 0, is still at the head rather than pushed out.
    EXPECT_EQ(vnwin_QueueLength(w.hwnd), VNWIN_QUEUE_LIMIT);

    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, w.hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    // Taking one message frees one place, and posting works again without any reset.
    EXPECT_TRUE(PostMessage(w.hwnd, WM_USER, 0, 0));
}

TEST(VnwinWindow, DescriptorIsReadableExactlyWhileMessagesWait)
{
    WindowGuard w;
    // Fetched once, before any post. The same descriptor has to follow the queue from here to the
    // end of the test.
    int fd = vnwin_WindowFd(w.hwnd);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    PostMessage(w.hwnd, WM_USER, 0, 0);
    // Two messages are needed: after the first is taken the descriptor must stay readable, which
    // it would not if each read simply cleared it.
    PostMessage(w.hwnd, WM_USER + 1, 0, 0);
    EXPECT_TRUE(Readable(fd));
    MSG msg {};
    PeekMessage(&msg, w.hwnd, 0, 0, PM_NOREMOVE);
    EXPECT_TRUE(Readable(fd));
    GetMessage(&msg, w.hwnd, 0, 0);
    EXPECT_TRUE(Readable(fd));
    GetMessage(&msg, w.hwnd, 0, 0);
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(vnwin_WaitMessage(w.hwnd, 0), WAIT_TIMEOUT);
}

TEST(VnwinWindow, BlockedReadersWakeOnPostAndOnDestroy)
{
    WindowGuard watched;
    // The post may come before or after this thread starts to wait. Both orders must end in
    // WAIT_OBJECT_0, since a message already queued satisfies the wait at once.
    auto waiter = std::async(std::launch::async, [&] { return vnwin_WaitMessage(watched.hwnd, INFINITE); });
    ASSERT_TRUE(PostMessage(watched.hwnd, WM_USER, 0, 0));
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    // The wait only reports the message; it does not take it.
    EXPECT_EQ(vnwin_QueueLength(watched.hwnd), 1);

    HWND hwnd = vnwin_CreateWindow();
    auto reader = std::async(std::launch::async, [hwnd] {
        MSG msg {};
        int first = GetMessage(&msg, hwnd, 0, 0);
        // Saved before the second call, which is handed the same msg.
        UINT got = msg.message;
        int second = GetMessage(&msg, hwnd, 0, 0);
        return std::tuple {first, got, second};
    });
    ASSERT_TRUE(PostMessage(hwnd, WM_USER + 5, 0, 0));
    // The reader takes the message, then waits again until the window goes away.
    while (vnwin_QueueLength(hwnd) != 0)
        std::this_thread::yield();
    // The queue is empty by now, so the destroy cannot drop the message the reader is to report.
    // Its second GetMessage gives -1 whether it was already blocked or only starts afterwards.
    ASSERT_TRUE(DestroyWindow(hwnd));
    auto [first, got, second] = reader.get();
    EXPECT_EQ(first, TRUE);
    EXPECT_EQ(got, WM_USER + 5);
    EXPECT_EQ(second, -1);
}

struct EventCase {
    const char* name;
    BOOL manual;
    BOOL initial;
    // Result of a wait with limit 0, made on the event as created.
    DWORD firstWait;
    // Result of a second wait with a limit of 1 ms. It differs from the first only for an
    // auto-reset event created set: the first wait uses up the set, so AutoSet gives
    // WAIT_OBJECT_0, then WAIT_TIMEOUT.
    DWORD secondWait;
};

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
    // An event that satisfied the second wait is a manual one still set, so its descriptor is
    // readable. In the other rows the event is clear by now.
    EXPECT_EQ(Readable(fd), c.secondWait == WAIT_OBJECT_0);

    // Set twice, then one wait: an auto-reset event releases once, a manual one stays set.
    ASSERT_TRUE(SetEvent(e.h));
    // The state is a flag, not a count: two sets followed by one wait leave an auto-reset event
    // clear.
    ASSERT_TRUE(SetEvent(e.h));
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(WaitForSingleObject(e.h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(Readable(fd), c.manual == TRUE);
    // An auto-reset event is already clear here, and resetting it must succeed all the same.
    ASSERT_TRUE(ResetEvent(e.h));
    EXPECT_FALSE(Readable(fd));
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Vnwin, EventKinds, testing::ValuesIn(kEventCases),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(VnwinEvent, NamedEventsAreRefused)
{
    // The fourth argument is the name. Only null is accepted; a name gives a null handle.
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Game event"), nullptr);
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_INVALID_PARAMETER));
}

TEST(VnwinEvent, WaitersWakeOnSetAndOnClose)
{
    HANDLE autoEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Two waiters on an auto-reset event: one SetEvent releases exactly one of them.
    auto a = std::async(std::launch::async, [=] { return WaitForSingleObject(autoEvent, INFINITE); });
    auto b = std::async(std::launch::async, [=] { return WaitForSingleObject(autoEvent, INFINITE); });
    // It does not matter if neither thread is waiting yet: the event stays set until the first one
    // arrives and uses it up.
    ASSERT_TRUE(SetEvent(autoEvent));
    auto released = [](std::future<DWORD>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // Either thread may be the one released, so both are polled. Calling get() on a fixed one
    // could block for good.
    while (!released(a) && !released(b))
        std::this_thread::yield();
    std::future<DWORD>& first = released(a) ? a : b;
    std::future<DWORD>& other = released(a) ? b : a;
    EXPECT_EQ(first.get(), WAIT_OBJECT_0);
    // The released waiter consumed the set, so nothing is left for this wait or for the other
    // thread.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    // The other thread must fail whether it is already blocked or reaches its wait only after the
    // close.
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
    // Taken before the event is tied to the pipe, so it also checks that a descriptor handed out
    // earlier follows a tie made later.
    const int fd = vnwin_EventFd(event);
    ASSERT_TRUE(vnwin_EventSelect(event, pipeFds[0]));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(Readable(fd));

    auto woken = std::async(std::launch::async, [=] { return WaitForSingleObject(event, INFINITE); });
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    EXPECT_EQ(woken.get(), WAIT_OBJECT_0);
    EXPECT_TRUE(Readable(fd));
    // Auto-reset clears only the event's own flag. The byte is still in the pipe, so a second wait
    // succeeds too.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "level: set until the reader takes it";
    char byte;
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
    // -1 unties. The byte "y" stays unread in the pipe, so a tie still in force would make the
    // next wait succeed.
    ASSERT_TRUE(vnwin_EventSelect(event, -1));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(vnwin_EventSelect(event, 1 << 20));
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_INVALID_PARAMETER));

    // Tied again and then emptied of the "y", so the thread started next has nothing to wake it
    // but the close.
    ASSERT_TRUE(vnwin_EventSelect(event, pipeFds[0]));
    ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
    auto closed = std::async(std::launch::async, [=] { return WaitForSingleObject(event, INFINITE); });
    // Still waiting after 20 ms, which shows that the later WAIT_FAILED comes from the close and
    // not from the wait itself.
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_EQ(closed.get(), WAIT_FAILED);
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
        HWND hwnd = vnwin_CreateWindow();
        HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        // Counts accepted posts only. A poster stops at its first refusal, so the total can be
        // below 4 x 2000.
        std::atomic<int> posted {0};
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                for (int i = 0; i < kPerPoster; ++i) {
                    if (!PostMessage(hwnd, WM_USER + p, static_cast<WPARAM>(i), 0))
                        break; // full or destroyed
                    posted.fetch_add(1);
                }
            });
        }
        // Starts at -1 so that number 0 counts as an advance. last, ordered and read are plain
        // variables because only the reader touches them until it is joined.
        std::vector<int> last(kPosters, -1);
        bool ordered = true;
        int read = 0;
        std::thread reader([&] {
            MSG msg {};
            while (GetMessage(&msg, hwnd, 0, 0) > 0) {
                if (msg.message == WM_QUIT)
                    break;
                int p = static_cast<int>(msg.message - WM_USER);
                // The message number names the poster and wParam its place in that poster's run,
                // so order is checked for each poster; nothing is assumed about how the runs
                // interleave.
                ordered = ordered && static_cast<int>(msg.wParam) > last[p];
                last[p] = static_cast<int>(msg.wParam);
                ++read;
            }
        });
        std::thread peeker([&] {
            MSG msg {};
            // Polls with limit 0 on a manual-reset event, which stays set once set. In odd rounds
            // the loop also runs on past the destroy, so its calls meet a dead handle.
            while (WaitForSingleObject(done, 0) == WAIT_TIMEOUT) {
                PeekMessage(&msg, hwnd, 0, 0, PM_NOREMOVE);
                vnwin_QueueLength(hwnd);
                std::this_thread::yield();
            }
        });
        if (round % 2 == 0) {
            for (auto& t : posters)
                t.join();
            // Let the reader drain, then stop it with a quit message.
            PostMessage(hwnd, WM_QUIT, 0, 0);
            // The quit was posted after all posters were joined, so it stands behind their
            // messages and the reader takes those first. That is why the counts must be equal.
            reader.join();
            EXPECT_EQ(read, posted.load());
            DestroyWindow(hwnd);
        } else {
            // Destroy while the posters post and the reader takes.
            DestroyWindow(hwnd);
            for (auto& t : posters)
                t.join();
            reader.join();
            // The destroy drops what was still queued, so the reader may have seen fewer messages
            // than were accepted, but never more.
            EXPECT_LE(read, posted.load());
        }
        SetEvent(done);
        // The peeker uses hwnd and done by reference, so it has to end before done is closed and
        // both go out of scope.
        peeker.join();
        CloseHandle(done);
        EXPECT_TRUE(ordered);
    }
}

// A window's source over a pipe: READY reads one byte and posts WM_USER + that byte, or gives
// the answer set for it; each call is written down with the thread it ran on. While held, READY
// waits to be let go before it reads.
class PipeSource {
public:
    explicit PipeSource(HWND hwnd)
        : m_hwnd(hwnd)
    {
        EXPECT_EQ(pipe(m_fds), 0);
    }
    ~PipeSource()
    {
        close(m_fds[0]);
        close(m_fds[1]);
    }

    DWORD Attach()
    {
        return vnwin_SetWindowSource(m_hwnd, m_fds[0], &PipeSource::Proc, this, &PipeSource::Release);
    }
    void Feed(char byte) { EXPECT_EQ(write(m_fds[1], &byte, 1), 1); }

    struct Call {
        int what;
        std::thread::id thread;
    };
    // Returns a copy made under the lock, so a test can go through it while a serving thread adds
    // more calls.
    std::vector<Call> Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::vector<int> Whats()
    {
        std::vector<int> whats;
        for (const Call& call : Calls())
            whats.push_back(call.what);
        return whats;
    }
    // Waits until count calls of this kind were made.
    void AwaitCall(int what, int count = 1)
    {
        // Counts from the start of the source's life, not from this call. A test waiting for the
        // second ENTER passes 2, and calls already made are enough to return at once.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& call) {
                return call.what == what;
            }) >= count;
        });
    }
    void Hold(bool held)
    {
        {
            std::lock_guard lock(m_mutex);
            // Changed under the mutex that READY's wait uses, so a release cannot slip in between
            // its check of the flag and its going to sleep.
            m_bHeld = held;
        }
        m_changed.notify_all();
    }

    std::atomic<int> enterAnswer {1};
    // With any other value READY returns it and leaves the pipe unread; the tests use -1 for
    // declining.
    std::atomic<int> readyAnswer {1}; // 1: read and post
    std::atomic<int> busyAnswers {0}; // this many READYs answer 0 first
    std::atomic<int> released {0};

private:
    // Static so that it can be passed as a plain function pointer; the object comes back through
    // context.
    static int Proc(void* context, int what)
    {
        auto& self = *static_cast<PipeSource*>(context);
        {
            std::unique_lock lock(self.m_mutex);
            // Recorded and announced before READY may block, so AwaitCall can see that a thread is
            // inside the procedure while it is held. The wait gives up the mutex, which lets Hold
            // and Calls in.
            self.m_calls.push_back({what, std::this_thread::get_id()});
            self.m_changed.notify_all();
            if (what == VNWIN_SOURCE_READY)
                self.m_changed.wait(lock, [&] { return !self.m_bHeld; });
        }
        if (what == VNWIN_SOURCE_ENTER)
            return self.enterAnswer;
        if (what != VNWIN_SOURCE_READY)
            return 0;
        // A busy answer leaves the byte in the pipe, so the descriptor stays readable and a later
        // READY can still read it.
        if (self.busyAnswers > 0) {
            --self.busyAnswers;
            return 0;
        }
        if (self.readyAnswer != 1)
            return self.readyAnswer;
        char byte = 0;
        // Posts to the window from inside its own source's procedure, on the thread that is
        // waiting, with m_mutex already let go. The cast keeps bytes above 127 from turning
        // negative: 'a' gives WM_USER + 97.
        if (read(self.m_fds[0], &byte, 1) == 1)
            PostMessage(self.m_hwnd, WM_USER + static_cast<unsigned char>(byte), 0, 0);
        return 1;
    }
    static void Release(void* context) { ++static_cast<PipeSource*>(context)->released; }

    HWND m_hwnd;
    int m_fds[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    bool m_bHeld = false;
};

// GetMessage on another thread: the message number taken (0 after a failure) and the thread.
struct Getter {
    explicit Getter(HWND hwnd)
        : done(std::async(std::launch::async, [hwnd, this] {
            thread = std::this_thread::get_id();
            MSG msg {};
            return GetMessage(&msg, hwnd, 0, 0) == TRUE ? msg.message : 0u;
        }))
    {
    }
    // Declared before done because members are initialised in that order: it must exist before the
    // thread that writes it starts. Read it only after done.get(), which makes the write visible.
    std::thread::id thread;
    // A future from std::async blocks in its destructor until the thread ends, so the wait must be
    // brought to an end before a Getter goes out of scope.
    std::future<UINT> done;
};

TEST(VnwinSource, TheWaitingThreadServesItAndTakesWhatItPosted)
{
    WindowGuard w;
    PipeSource source(w.hwnd);
    ASSERT_NE(source.Attach(), 0u);
    Getter getter(w.hwnd);
    source.AwaitCall(VNWIN_SOURCE_ENTER);
    source.Feed('a');
    EXPECT_EQ(getter.done.get(), WM_USER + 'a');
    EXPECT_EQ(
        source.Whats(), (std::vector<int> {VNWIN_SOURCE_ENTER, VNWIN_SOURCE_READY, VNWIN_SOURCE_LEAVE}));
    for (const auto& call : source.Calls())
        EXPECT_EQ(call.thread, getter.thread) << "every call on the waiting thread";

    // A post from elsewhere wakes the serving thread; nothing was readable, so no READY.
    Getter second(w.hwnd);
    // The first wait already made one ENTER, so this asks for the second. Only then is the new
    // thread known to be serving the source when the post arrives.
    source.AwaitCall(VNWIN_SOURCE_ENTER, 2);
    ASSERT_TRUE(PostMessage(w.hwnd, WM_USER + 7, 0, 0));
    EXPECT_EQ(second.done.get(), WM_USER + 7);
    // Three calls from the first wait, then ENTER and LEAVE from this one.
    EXPECT_EQ(source.Calls().size(), 5u);
    EXPECT_EQ(source.Whats().back(), VNWIN_SOURCE_LEAVE);

    // vnwin_WaitMessage serves it too, and its time limit holds.
    source.Feed('b');
    // The byte is already there, so READY posts its message during this call. The wait returns
    // with the message still queued, which the length of 1 confirms.
    EXPECT_EQ(vnwin_WaitMessage(w.hwnd, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(vnwin_QueueLength(w.hwnd), 1);
    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, w.hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 'b');
    EXPECT_EQ(vnwin_WaitMessage(w.hwnd, 20), WAIT_TIMEOUT);
    EXPECT_EQ(vnwin_WaitMessage(w.hwnd, 0), WAIT_TIMEOUT);
    EXPECT_EQ(source.Whats().back(), VNWIN_SOURCE_LEAVE);
    // A wait that ends does not release the source. It stays attached for the next one.
    EXPECT_EQ(source.released.load(), 0);
}

// A source that declines is never asked again during that wait, however readable it stays; one
// that is busy is asked again a moment later.
TEST(VnwinSource, DeclinedItIsLeftAloneAndBusyItIsAskedAgain)
{
    struct Case {
        const char* what;
        int enter, ready, busy;
        std::vector<int> whats; // the calls until a post from elsewhere ends the wait
    } cases[] = {
        {"ENTER declines", 0, 1, 0, {VNWIN_SOURCE_ENTER}},
        {"READY declines", 1, -1, 0, {VNWIN_SOURCE_ENTER, VNWIN_SOURCE_READY, VNWIN_SOURCE_LEAVE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowGuard w;
        PipeSource source(w.hwnd);
        source.enterAnswer = c.enter;
        source.readyAnswer = c.ready;
        // Readable from the outset, so only the refusal keeps further READYs from coming.
        source.Feed('x');
        ASSERT_NE(source.Attach(), 0u);
        Getter getter(w.hwnd);
        // Waits for the last call expected before posting. An earlier post could end the wait
        // before the source had been asked at all.
        source.AwaitCall(c.whats.back() == VNWIN_SOURCE_ENTER ? VNWIN_SOURCE_ENTER : VNWIN_SOURCE_LEAVE);
        ASSERT_TRUE(PostMessage(w.hwnd, WM_USER + 1, 0, 0));
        EXPECT_EQ(getter.done.get(), WM_USER + 1);
        EXPECT_EQ(source.Whats(), c.whats);
    }

    WindowGuard w;
    PipeSource source(w.hwnd);
    source.busyAnswers = 2;
    ASSERT_NE(source.Attach(), 0u);
    source.Feed('y');
    Getter getter(w.hwnd);
    EXPECT_EQ(getter.done.get(), WM_USER + 'y');
    auto whats = source.Whats();
    // Two busy answers, then the one that reads the byte.
    EXPECT_EQ(std::count(whats.begin(), whats.end(), VNWIN_SOURCE_READY), 3);
}

// Whatever ends a source while a thread is inside its procedure, it is released once, after
// that call; the wait then goes on without it, or ends with the window.
TEST(VnwinSource, ItIsReleasedOnceAfterItsLastCall)
{
    enum class End { Remove, Replace, Destroy };
    for (End end : {End::Remove, End::Replace, End::Destroy}) {
        SCOPED_TRACE(static_cast<int>(end));
        HWND hwnd = vnwin_CreateWindow();
        PipeSource source(hwnd);
        PipeSource next(hwnd);
        DWORD id = source.Attach();
        ASSERT_NE(id, 0u);
        // Set before the byte is fed, or READY could run to its end before the source is taken
        // away.
        source.Hold(true);
        Getter getter(hwnd);
        source.Feed('a');
        source.AwaitCall(VNWIN_SOURCE_READY);
        if (end == End::Remove) {
            EXPECT_FALSE(vnwin_RemoveWindowSource(hwnd, id + 1000)) << "not its id";
            // Succeeds at once even though a thread is inside the procedure; only the release is
            // put off until that thread is out.
            EXPECT_TRUE(vnwin_RemoveWindowSource(hwnd, id));
            EXPECT_FALSE(vnwin_RemoveWindowSource(hwnd, id)) << "only once";
        } else if (end == End::Replace) {
            ASSERT_NE(next.Attach(), 0u);
        } else {
            ASSERT_TRUE(DestroyWindow(hwnd));
        }
        EXPECT_EQ(source.released.load(), 0) << "a thread is still inside it";
        source.Hold(false);
        // What the call posted is taken, unless the window went with it.
        EXPECT_EQ(getter.done.get(), end == End::Destroy ? 0u : WM_USER + 'a');
        // Checked once the getter has finished, when the held call has returned and the release
        // that was put off has been made.
        EXPECT_EQ(source.released.load(), 1);
        EXPECT_EQ(source.Whats().back(), VNWIN_SOURCE_LEAVE);
        if (end == End::Replace) {
            Getter served(hwnd);
            next.Feed('n');
            EXPECT_EQ(served.done.get(), WM_USER + 'n');
        }
        // In the Destroy case the window is already gone and this call is refused. In the Replace
        // case it is what releases next.
        DestroyWindow(hwnd);
        EXPECT_EQ(source.released.load(), 1);
        EXPECT_EQ(next.released.load(), end == End::Replace ? 1 : 0);
    }
}

TEST(VnwinSource, WhatCannotBeWatchedIsRefusedAndNeverReleased)
{
    WindowGuard w;
    PipeSource source(w.hwnd);
    HWND dead = vnwin_CreateWindow();
    ASSERT_TRUE(DestroyWindow(dead));
    int closed[2];
    ASSERT_EQ(pipe(closed), 0);
    // With both ends closed these numbers no longer name an open pipe, unlike -1, which cannot be
    // a descriptor at all.
    close(closed[0]);
    close(closed[1]);
    auto proc = [](void*, int) { return 1; };
    auto release = [](void* context) { ++*static_cast<int*>(context); };
    int released = 0;
    // Every refusal returns 0 in place of an id. The context then stays with the caller, so
    // release must not be called on it, which the count at the end verifies.
    EXPECT_EQ(vnwin_SetWindowSource(w.hwnd, -1, proc, &released, release), 0u);
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_INVALID_PARAMETER));
    EXPECT_EQ(vnwin_SetWindowSource(w.hwnd, closed[0], proc, &released, release), 0u);
    EXPECT_EQ(vnwin_SetWindowSource(w.hwnd, 0, nullptr, &released, release), 0u);
    EXPECT_EQ(vnwin_SetWindowSource(dead, 0, proc, &released, release), 0u);
    EXPECT_EQ(vnwin_GetLastError(), static_cast<DWORD>(VNWIN_ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(vnwin_RemoveWindowSource(dead, 1));
    // 0 is the failure value of vnwin_SetWindowSource, so passing on a failed attach's result
    // removes nothing.
    EXPECT_FALSE(vnwin_RemoveWindowSource(w.hwnd, 0));
    EXPECT_EQ(released, 0);
}

// Posters, a reader serving the source, and a thread that puts the source in place and takes it
// away again, all at once: every message is read once and in each poster's order, and every
// source is released once. Run under ThreadSanitizer.
TEST(VnwinRace, ASourceComingAndGoingLosesNoMessage)
{
    constexpr int kPosters = 2;
    constexpr int kPerPoster = 2000;
    HWND hwnd = vnwin_CreateWindow();
    PipeSource source(hwnd);
    std::atomic<bool> posting {true};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            // Tries again when the queue is full instead of giving up, so every number is posted
            // in the end and the reader can demand exactly last + 1.
            for (int i = 0; i < kPerPoster; ++i)
                while (!PostMessage(hwnd, WM_APP + p, static_cast<WPARAM>(i), 0))
                    std::this_thread::yield();
        });
    }
    int attached = 0;
    std::thread toggler([&] {
        while (posting) {
            DWORD id = source.Attach();
            // Adds 1 for each attach that gave an id. Only the toggler uses this count until it is
            // joined.
            attached += id != 0;
            source.Feed('s');
            std::this_thread::yield();
            // After an odd count the source is removed by its id; after an even one it is left for
            // the next attach to replace. Both ways of ending a source are thus met.
            if (attached % 2)
                vnwin_RemoveWindowSource(hwnd, id);
        }
    });
    std::vector<int> last(kPosters, -1);
    int read = 0;
    bool ordered = true;
    MSG msg {};
    while (read < kPosters * kPerPoster && GetMessage(&msg, hwnd, 0, 0) == TRUE) {
        // Skips the source's own messages: WM_USER + 's' is 1139, well below WM_APP at 32768,
        // where the posters' numbers begin.
        if (msg.message < WM_APP)
            continue;
        int p = static_cast<int>(msg.message - WM_APP);
        ordered = ordered && static_cast<int>(msg.wParam) == last[p] + 1;
        last[p] = static_cast<int>(msg.wParam);
        ++read;
    }
    for (auto& t : posters)
        t.join();
    posting = false;
    // Joined before the destroy, so no attach can follow it and the count is final. The destroy
    // then releases a source still in place, which brings released up to attached.
    toggler.join();
    EXPECT_EQ(read, kPosters * kPerPoster);
    EXPECT_TRUE(ordered);
    DestroyWindow(hwnd);
    EXPECT_EQ(source.released.load(), attached);
}

} // namespace
