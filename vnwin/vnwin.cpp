// Windows, message queues and events for the game, over one process-wide handle table.
//
// Threads: any thread calls any function. The handle table has one mutex, held only to look a
// handle up, add or remove it; each window and event has its own mutex over its state, taken
// after the table's mutex is released. Objects are held by shared_ptr, so a thread still inside
// a call keeps its object alive while another thread destroys the handle.
#include "vnwin.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {

// Each thread sees only its own last error. Successful calls leave the old value in place, so it
// means something only right after a failure.
thread_local DWORD t_lastError = VNWIN_ERROR_SUCCESS;

// Records the error and hands back the caller's failure value, so a function can fail in one
// return statement; those that report failure as -1 pass it as result.
BOOL Fail(DWORD error, BOOL result = FALSE)
{
    t_lastError = error;
    return result;
}

using Clock = std::chrono::steady_clock;

// The eventfd mirrors one flag of its object: readable while the flag is set. Callers hold
// the object's mutex, so the descriptor never disagrees with the flag for long.
class ReadyFd {
public:
    // Non-blocking, so that Lower on a counter already at 0 returns at once instead of hanging
    // while the object's mutex is held.
    ReadyFd()
        : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~ReadyFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // The object owns its descriptor; a copy would close the same number twice.
    ReadyFd(const ReadyFd&) = delete;
    ReadyFd& operator=(const ReadyFd&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    void Raise()
    {
        uint64_t one = 1;
        while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) { }
    }
    // One read takes the whole counter back to 0, so a single Lower undoes any number of Raises. A
    // read that finds 0 fails with EAGAIN, which ends the loop.
    void Lower()
    {
        uint64_t value;
        while (read(m_fd, &value, sizeof value) < 0 && errno == EINTR) { }
    }

private:
    int m_fd;
};

// Kept in each object so that the table can refuse a window handle where an event is wanted; the
// static casts further down rely on that check.
enum class Kind { Window, Event };

struct Object {
    explicit Object(Kind kind)
        : kind(kind)
    {
    }
    virtual ~Object() = default;

    const Kind kind;
    std::mutex mutex; // over everything below and the subclass's state
    std::condition_variable changed;
    // Goes from false to true once and never back. A thread that looked the object up before its
    // handle was removed learns of the removal from this flag.
    bool closed = false;
    ReadyFd ready;
};

// A window's source (vnwin_SetWindowSource), let go of by the last thread that holds it.
struct Source {
    Source(int fd, vnwin_SourceProc proc, void* context, DWORD id)
        : fd(fd)
        , proc(proc)
        , context(context)
        , id(id)
    {
    }
    ~Source()
    {
        if (release)
            release(context);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const int fd;
    const vnwin_SourceProc proc;
    void* const context;
    const DWORD id;
    void (*release)(void*) = nullptr; // set once the source is in place
};

std::atomic<DWORD> g_nextSourceId {1};

struct Window : Object {
    Window()
        : Object(Kind::Window)
    {
    }
    std::deque<MSG> queue;
    std::shared_ptr<Source> source;
    // The thread serving the source waits in poll, not on the condition: posts from other
    // threads wake it through this descriptor. Made with the first source, kept from then on.
    std::unique_ptr<ReadyFd> wake;
    bool serving = false;
    pthread_t server {};
};

// Whoever serves the window's source waits in poll; a change it must see wakes it. The window's
// mutex is held.
void WakeServer(Window& window)
{
    if (window.serving && !pthread_equal(window.server, pthread_self()))
        window.wake->Raise();
}

// What an event's poller reports: its own flag, or the descriptor it is tied to.
constexpr uint64_t kFlagReady = 0;
constexpr uint64_t kTiedReady = 1;

// The poller is an epoll set watching the eventfd that mirrors the flag and, when there is one,
// the tied descriptor. Each is tagged, so a waiter can tell which of them woke it.
struct Event : Object {
    Event(bool manualReset, bool initialState)
        : Object(Kind::Event)
        , manual(manualReset)
        , set(initialState)
        , poller(epoll_create1(EPOLL_CLOEXEC))
    {
        // The eventfd starts at 0, so an event created set must raise it here to agree with the
        // flag.
        if (set && ready.Valid())
            ready.Raise();
        if (poller >= 0 && ready.Valid()) {
            epoll_event watch {};
            watch.events = EPOLLIN;
            watch.data.u64 = kFlagReady;
            epoll_ctl(poller, EPOLL_CTL_ADD, ready.Fd(), &watch);
        }
    }
    ~Event() override
    {
        if (poller >= 0)
            close(poller);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Valid() const { return ready.Valid() && poller >= 0; }

    // True: the flag stays set until ResetEvent and lets every waiter through. False: the first
    // waiter to see the flag clears it.
    const bool manual;
    bool set;
    // The one descriptor a game polls: readable while the flag is set or the tied descriptor is.
    const int poller;
    // Borrowed from the caller and not closed here; -1 when there is none.
    int tied = -1;
};

// Handle values come from one counter that only grows, so a closed handle is never issued again
// and a window's handle never names an event.
class HandleTable {
public:
    // Handles run 0x10000, 0x10008, 0x10010 and so on. None is 0, which leaves null free to mean
    // failure.
    uintptr_t Add(std::shared_ptr<Object> object)
    {
        std::lock_guard lock(m_mutex);
        uintptr_t handle = m_next;
        m_next += 8;
        m_objects.emplace(handle, std::move(object));
        return handle;
    }

    // Gives null for an unknown handle and for one of the other kind. The returned pointer shares
    // ownership, so the object outlives a removal by another thread, but it may be closed by the
    // time the caller locks it.
    std::shared_ptr<Object> Find(uintptr_t handle, Kind kind)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(handle);
        if (it == m_objects.end() || it->second->kind != kind)
            return nullptr;
        return it->second;
    }

    // When two threads close the same handle, one gets the object and the other gets null, so
    // closing work is done once.
    std::shared_ptr<Object> Remove(uintptr_t handle, Kind kind)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(handle);
        if (it == m_objects.end() || it->second->kind != kind)
            return nullptr;
        auto object = std::move(it->second);
        m_objects.erase(it);
        return object;
    }

private:
    std::mutex m_mutex;
    uintptr_t m_next = 0x10000;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> m_objects;
};

// Never destroyed: a thread of the game or of the library may still post while the process
// exits, after static destructors have run.
HandleTable& Table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

std::shared_ptr<Window> FindWindow(HWND hwnd)
{
    // The cast is right because Find has checked the kind; a null result passes through as null.
    return std::static_pointer_cast<Window>(Table().Find(reinterpret_cast<uintptr_t>(hwnd), Kind::Window));
}

std::shared_ptr<Event> FindEvent(HANDLE event)
{
    return std::static_pointer_cast<Event>(Table().Find(reinterpret_cast<uintptr_t>(event), Kind::Event));
}

// Both bounds at 0 mean no filter; otherwise the range includes both ends. WM_QUIT gets no
// exception: outside the range it stays in the queue.
bool Matches(const MSG& msg, UINT filterMin, UINT filterMax)
{
    if (filterMin == 0 && filterMax == 0)
        return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Takes or copies the first matching message; the window's mutex is held.
bool TakeFirst(Window& window, MSG* out, UINT filterMin, UINT filterMax, bool remove)
{
    // Searches from the oldest message, and those the filter skips keep their place and order.
    for (auto it = window.queue.begin(); it != window.queue.end(); ++it) {
        if (!Matches(*it, filterMin, filterMax))
            continue;
        *out = *it;
        if (remove) {
            window.queue.erase(it);
            // The descriptor stays readable while messages remain, including ones this caller's
            // filter passed over.
            if (window.queue.empty())
                window.ready.Lower();
        }
        return true;
    }
    return false;
}

using Deadline = std::optional<Clock::time_point>;

// Milliseconds to the deadline for poll: -1 without one.
int LeftMs(const Deadline& deadline)
{
    if (!deadline)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
}

// Serves the window's source until ready() holds, the window closes, the source changes, the
// source declines (declined := its id) or the deadline passes. The window's lock is held on entry
// and on return, not while the source's procedure runs or this thread polls.
template<class Ready>
void Serve(Window& window, std::unique_lock<std::mutex>& lock, const Deadline& deadline, Ready& ready,
    bool& got, DWORD& declined)
{
    std::shared_ptr<Source> source = window.source;
    ReadyFd* const wake = window.wake.get();
    window.serving = true;
    window.server = pthread_self();
    lock.unlock();
    const bool entered = source->proc(source->context, VNWIN_SOURCE_ENTER) != 0;
    lock.lock();
    if (!entered)
        declined = source->id;
    bool busy = false;
    while (entered && !window.closed && window.source == source && !(got = ready())) {
        int wait = LeftMs(deadline);
        if (wait == 0)
            break;
        lock.unlock();
        // After a busy answer only the queue for a moment: the other reader's post comes soon,
        // and the descriptor stays readable until that reader has taken what it holds.
        if (busy)
            wait = wait < 0 ? 1 : std::min(wait, 1);
        pollfd watch[2] = {{wake->Fd(), POLLIN, 0}, {source->fd, POLLIN, 0}};
        int n = ::poll(watch, busy ? 1 : 2, wait);
        if (n > 0 && (watch[0].revents & POLLIN))
            wake->Lower();
        int served = n < 0 && errno != EINTR ? -1 : 1;
        if (n > 0 && !busy && watch[1].revents != 0)
            served = (watch[1].revents & POLLNVAL) ? -1 : source->proc(source->context, VNWIN_SOURCE_READY);
        busy = served == 0;
        lock.lock();
        if (served < 0) {
            declined = source->id;
            break;
        }
    }
    window.serving = false;
    // Another waiter may serve it now.
    window.changed.notify_all();
    lock.unlock();
    if (entered)
        source->proc(source->context, VNWIN_SOURCE_LEAVE);
    source.reset();
    lock.lock();
}

// Waits on a window's condition until ready() holds, the window closes or the limit passes,
// serving its source meanwhile when no other thread does. Returns WAIT_OBJECT_0, WAIT_TIMEOUT or
// WAIT_FAILED; the window's lock is held.
template<class Ready>
DWORD WaitWindow(Window& window, std::unique_lock<std::mutex>& lock, DWORD timeoutMs, Ready ready)
{
    Deadline deadline;
    if (timeoutMs != INFINITE)
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool got = false;
    DWORD declined = 0; // the source this wait leaves alone
    auto canServe = [&] { return window.source && window.source->id != declined && !window.serving; };
    auto done = [&] { return window.closed || (got = ready()) || canServe(); };
    for (;;) {
        // A message taken is the caller's, even when the window closed meanwhile.
        if (got)
            return WAIT_OBJECT_0;
        if (window.closed)
            return WAIT_FAILED;
        if ((got = ready()))
            return WAIT_OBJECT_0;
        if (deadline && Clock::now() >= *deadline)
            return WAIT_TIMEOUT;
        if (canServe()) {
            Serve(window, lock, deadline, ready, got, declined);
            continue;
        }
        if (!deadline)
            window.changed.wait(lock, done);
        else if (!window.changed.wait_until(lock, *deadline, done))
            return WAIT_TIMEOUT;
    }
}

// A steady clock, so changes to the system time don't disturb it. The cast keeps only the low bits
// of the count and the value wraps; compare two times by subtracting them.
DWORD NowMs()
{
    auto since = Clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace

extern "C" {

HWND vnwin_CreateWindow(void)
{
    // Exceptions such as a failed allocation are turned into an error code here and in the
    // functions below, because they must not cross into C callers.
    try {
        auto window = std::make_shared<Window>();
        if (!window->ready.Valid()) {
            Fail(VNWIN_ERROR_OUTOFMEMORY);
            return nullptr;
        }
        return reinterpret_cast<HWND>(Table().Add(std::move(window)));
    } catch (...) {
        Fail(VNWIN_ERROR_OUTOFMEMORY);
        return nullptr;
    }
}

BOOL DestroyWindow(HWND hwnd)
{
    try {
        auto object = Table().Remove(reinterpret_cast<uintptr_t>(hwnd), Kind::Window);
        if (!object)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE);
        auto& window = static_cast<Window&>(*object);
        std::shared_ptr<Source> source;
        {
            std::lock_guard lock(window.mutex);
            window.closed = true;
            if (!window.queue.empty())
                window.ready.Lower();
            window.queue.clear();
            source = std::move(window.source);
            WakeServer(window);
            window.changed.notify_all();
        }
        return TRUE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

BOOL IsWindow(HWND hwnd)
{
    try {
        // An unknown handle is an answer here, not an error, so the last error is left alone.
        // Another thread may destroy the window right after a TRUE.
        return FindWindow(hwnd) ? TRUE : FALSE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        auto window = FindWindow(hwnd);
        if (!window)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE);
        std::lock_guard lock(window->mutex);
        if (window->closed)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE);
        if (window->queue.size() >= VNWIN_QUEUE_LIMIT)
            return Fail(VNWIN_ERROR_NOT_ENOUGH_QUOTA);
        window->queue.push_back(MSG {hwnd, message, wParam, lParam, NowMs()});
        if (window->queue.size() == 1)
            window->ready.Raise();
        WakeServer(*window);
        window->changed.notify_all();
        return TRUE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    try {
        if (!msg || filterMin > filterMax)
            return Fail(VNWIN_ERROR_INVALID_PARAMETER, -1);
        auto window = FindWindow(hwnd);
        if (!window)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE, -1);
        std::unique_lock lock(window->mutex);
        DWORD waited = WaitWindow(
            *window, lock, INFINITE, [&] { return TakeFirst(*window, msg, filterMin, filterMax, true); });
        if (waited != WAIT_OBJECT_0)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE, -1);
        return msg->message == WM_QUIT ? FALSE : TRUE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY, -1);
    }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg)
{
    try {
        if (!msg || filterMin > filterMax)
            return Fail(VNWIN_ERROR_INVALID_PARAMETER);
        auto window = FindWindow(hwnd);
        if (!window)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE);
        std::lock_guard lock(window->mutex);
        if (window->closed)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE);
        // An empty result also sets the last error to success, so a caller that gets FALSE can
        // tell "no message" from a bad handle. WM_QUIT is returned with TRUE like any other
        // message.
        if (!TakeFirst(*window, msg, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0))
            return Fail(VNWIN_ERROR_SUCCESS);
        return TRUE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

DWORD vnwin_WaitMessage(HWND hwnd, DWORD timeoutMs)
{
    try {
        auto window = FindWindow(hwnd);
        if (!window) {
            Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE);
            return WAIT_FAILED;
        }
        std::unique_lock lock(window->mutex);
        DWORD waited = WaitWindow(*window, lock, timeoutMs, [&] { return !window->queue.empty(); });
        if (waited == WAIT_FAILED)
            Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE);
        return waited;
    } catch (...) {
        Fail(VNWIN_ERROR_OUTOFMEMORY);
        return WAIT_FAILED;
    }
}

int vnwin_QueueLength(HWND hwnd)
{
    try {
        auto window = FindWindow(hwnd);
        if (!window)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE, -1);
        std::lock_guard lock(window->mutex);
        // No check of closed is needed: destroying a window clears its queue, so a call that loses
        // that race reports 0.
        return static_cast<int>(window->queue.size());
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY, -1);
    }
}

// The descriptor still belongs to the window. Callers should poll it but not read or close it,
// since a read would make it disagree with the queue.
int vnwin_WindowFd(HWND hwnd)
{
    try {
        auto window = FindWindow(hwnd);
        return window ? window->ready.Fd() : Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE, -1);
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY, -1);
    }
}

DWORD vnwin_SetWindowSource(HWND hwnd, int fd, vnwin_SourceProc proc, void* context, void (*release)(void*))
{
    try {
        if (fd < 0 || !proc || ::fcntl(fd, F_GETFD) == -1)
            return static_cast<DWORD>(Fail(VNWIN_ERROR_INVALID_PARAMETER, 0));
        auto window = FindWindow(hwnd);
        if (!window)
            return static_cast<DWORD>(Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE, 0));
        DWORD id = g_nextSourceId.fetch_add(1);
        if (id == 0)
            id = g_nextSourceId.fetch_add(1);
        auto source = std::make_shared<Source>(fd, proc, context, id);
        std::shared_ptr<Source> older;
        std::lock_guard lock(window->mutex);
        if (window->closed)
            return static_cast<DWORD>(Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE, 0));
        if (!window->wake) {
            auto wake = std::make_unique<ReadyFd>();
            if (!wake->Valid())
                return static_cast<DWORD>(Fail(VNWIN_ERROR_OUTOFMEMORY, 0));
            window->wake = std::move(wake);
        }
        source->release = release;
        older = std::exchange(window->source, std::move(source));
        WakeServer(*window);
        window->changed.notify_all();
        // The older source is let go of after the window's lock (declared first, destroyed last).
        return id;
    } catch (...) {
        return static_cast<DWORD>(Fail(VNWIN_ERROR_OUTOFMEMORY, 0));
    }
}

BOOL vnwin_RemoveWindowSource(HWND hwnd, DWORD id)
{
    try {
        auto window = FindWindow(hwnd);
        if (!window)
            return Fail(VNWIN_ERROR_INVALID_WINDOW_HANDLE);
        std::shared_ptr<Source> source;
        {
            std::lock_guard lock(window->mutex);
            if (!window->source || window->source->id != id || id == 0)
                return Fail(VNWIN_ERROR_INVALID_PARAMETER);
            source = std::move(window->source);
            WakeServer(*window);
            window->changed.notify_all();
        }
        return TRUE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name)
{
    (void)attributes;
    try {
        // Events can't be shared by name, so a name is refused rather than ignored.
        if (name) {
            Fail(VNWIN_ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
        if (!event->Valid()) {
            Fail(VNWIN_ERROR_OUTOFMEMORY);
            return nullptr;
        }
        return reinterpret_cast<HANDLE>(Table().Add(std::move(event)));
    } catch (...) {
        Fail(VNWIN_ERROR_OUTOFMEMORY);
        return nullptr;
    }
}

BOOL SetEvent(HANDLE handle)
{
    try {
        auto event = FindEvent(handle);
        if (!event)
            return Fail(VNWIN_ERROR_INVALID_HANDLE);
        std::lock_guard lock(event->mutex);
        if (event->closed)
            return Fail(VNWIN_ERROR_INVALID_HANDLE);
        // Setting an event that is already set adds nothing: two sets before a wait let one wait
        // through on an auto-reset event.
        if (!event->set) {
            event->set = true;
            event->ready.Raise();
        }
        // Every waiter on the condition wakes, but on an auto-reset event the first to get the
        // mutex clears the flag and the rest go back to waiting. Waiters on the poller are woken
        // by the eventfd instead.
        event->changed.notify_all();
        return TRUE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

BOOL ResetEvent(HANDLE handle)
{
    try {
        auto event = FindEvent(handle);
        if (!event)
            return Fail(VNWIN_ERROR_INVALID_HANDLE);
        std::lock_guard lock(event->mutex);
        if (event->closed)
            return Fail(VNWIN_ERROR_INVALID_HANDLE);
        // Only the flag is cleared. A tied descriptor that is readable still satisfies a wait.
        if (event->set) {
            event->set = false;
            event->ready.Lower();
        }
        return TRUE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

// Sleeps on the condition variable while no descriptor is tied and on the poller while one is.
// After a wake-up that settles nothing it starts again from the top, where closed and the flag are
// tested under the mutex.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs)
{
    try {
        auto event = FindEvent(handle);
        if (!event) {
            Fail(VNWIN_ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        const bool forever = timeoutMs == INFINITE;
        const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
        // Rounds up, so 0.4 ms left becomes 1 and not a run of zero-length waits. epoll_wait takes
        // an int, so long waits are capped: 3000000000 ms sleeps 2147483647 first, then goes round
        // for the remaining 852516353.
        auto leftMs = [&] {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
        };
        std::unique_lock lock(event->mutex);
        for (;;) {
            if (event->closed) {
                Fail(VNWIN_ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (event->set) {
                // Testing and clearing happen under one hold of the mutex, so one set can't
                // release two waiters.
                if (!event->manual) {
                    event->set = false;
                    event->ready.Lower();
                }
                return WAIT_OBJECT_0;
            }
            if (event->tied < 0) {
                // Woken by a set, a close, or a tie that changes how to wait.
                auto changed = [&] { return event->closed || event->set || event->tied >= 0; };
                if (forever)
                    event->changed.wait(lock, changed);
                else if (!event->changed.wait_until(lock, deadline, changed))
                    return WAIT_TIMEOUT;
                continue;
            }
            // Tied: the poller covers the flag and the descriptor, one system call per wake-up.
            const int tied = event->tied;
            const int wait = forever ? -1 : leftMs();
            // Other threads need the mutex to set, close or retie the event while this one sleeps.
            // The shared pointer keeps the poller open meanwhile.
            lock.unlock();
            epoll_event ready[2];
            int n = epoll_wait(event->poller, ready, 2, wait);
            lock.lock();
            // A signal is not a failure: with n at -1 both checks below are passed over and the
            // loop waits again for the time left.
            if (n < 0 && errno != EINTR) {
                Fail(VNWIN_ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            // Only the descriptor's readiness is settled here; a raised flag goes back to the top,
            // where auto-reset is handled. If the event was retied during the sleep, the report
            // may concern the old descriptor, so it is dropped and the loop looks again.
            bool tiedReady = false;
            for (int i = 0; i < n; ++i)
                tiedReady = tiedReady || ready[i].data.u64 == kTiedReady;
            // Readiness of the descriptor is level: it clears when the reader takes what it holds.
            if (tiedReady && event->tied == tied && !event->closed && !event->set)
                return WAIT_OBJECT_0;
            // A wait that ran out because of the cap still has time left and goes round again.
            if (n == 0 && !forever && leftMs() == 0 && !event->set && !event->closed)
                return WAIT_TIMEOUT;
        }
    } catch (...) {
        Fail(VNWIN_ERROR_OUTOFMEMORY);
        return WAIT_FAILED;
    }
}

BOOL CloseHandle(HANDLE handle)
{
    try {
        // Accepts events only; a window's handle is refused and stays valid. A tied descriptor is
        // left open for its owner.
        auto object = Table().Remove(reinterpret_cast<uintptr_t>(handle), Kind::Event);
        if (!object)
            return Fail(VNWIN_ERROR_INVALID_HANDLE);
        std::lock_guard lock(object->mutex);
        object->closed = true;
        object->changed.notify_all();
        // Waiters on the poller of a tied event wake too.
        auto& event = static_cast<Event&>(*object);
        if (event.tied >= 0 && !event.set)
            event.ready.Raise();
        return TRUE;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

// Ties the event to fd in place of any earlier descriptor; a negative fd just unties. If the new
// one can't be watched, the call fails and the event is left with none, as the old one has already
// been dropped.
BOOL vnwin_EventSelect(HANDLE handle, int fd)
{
    try {
        auto event = FindEvent(handle);
        if (!event)
            return Fail(VNWIN_ERROR_INVALID_HANDLE);
        std::lock_guard lock(event->mutex);
        if (event->closed)
            return Fail(VNWIN_ERROR_INVALID_HANDLE);
        if (event->tied >= 0) {
            // Fails harmlessly when the descriptor was closed first: the kernel dropped it then.
            epoll_ctl(event->poller, EPOLL_CTL_DEL, event->tied, nullptr);
            event->tied = -1;
        }
        BOOL result = TRUE;
        if (fd >= 0) {
            epoll_event watch {};
            watch.events = EPOLLIN;
            watch.data.u64 = kTiedReady;
            if (epoll_ctl(event->poller, EPOLL_CTL_ADD, fd, &watch) == 0)
                event->tied = fd;
            else
                result = Fail(VNWIN_ERROR_INVALID_PARAMETER);
        }
        // A thread asleep on the condition variable must wake to move over to the poller. One
        // already in epoll_wait needs no notice, since the kernel applies changes to the set while
        // it waits.
        event->changed.notify_all();
        return result;
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY);
    }
}

// Readable when either the flag or the tied descriptor is. Polling it consumes nothing, so an
// auto-reset event stays set until a WaitForSingleObject takes it. The event owns the descriptor.
int vnwin_EventFd(HANDLE handle)
{
    try {
        auto event = FindEvent(handle);
        return event ? event->poller : Fail(VNWIN_ERROR_INVALID_HANDLE, -1);
    } catch (...) {
        return Fail(VNWIN_ERROR_OUTOFMEMORY, -1);
    }
}

DWORD vnwin_GetLastError(void)
{
    return t_lastError;
}

} // extern "C"
