#include "lobby/ui/UiHost.h"

#include "lobby/ui/Modeless.h"
#include "lobby/ui/SessionView.h"
#include "platform/Settings.h"
#include "platform/WorkerThread.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace vnw {

namespace {

// Swallows wx's own messages: the library prints nothing.
class QuietLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { }
};

// The application object of the library's own UI thread. It has no main window: the loop
// runs until the process ends, whatever windows come and go.
class HostApp : public wxApp {
public:
    bool OnInit() override
    {
        SetExitOnFrameDelete(false);
        return true;
    }
    void OnAssertFailure(const wxChar*, int, const wxChar*, const wxChar*, const wxChar*) override { }
    // A closure that throws must not end the game's process.
    bool OnExceptionInMainLoop() override { return true; }
    void OnUnhandledException() override { }
};

enum class State { Idle, Running, Failed };

// What the UI thread and the threads that wait for it share. None of it is ever destroyed: the
// process's end takes down the library's statics while a thread of the game may still wait here.
// Guarded by Mutex().
std::mutex& Mutex()
{
    static std::mutex* s_mutex = new std::mutex;
    return *s_mutex;
}
State g_state = State::Idle;
bool g_hostLoop = false;
std::shared_ptr<std::promise<void>>* g_threadDone = new std::shared_ptr<std::promise<void>>;
std::thread* g_uiThread = new std::thread;

// Set once the process has begun to end (atexit), with the thread that ends it.
std::atomic<bool> g_exiting {false};
std::atomic<std::thread::id> g_exitingThread {};
std::atomic<void (*)()> g_sessionExit {nullptr};

bool HasDisplay()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

void UiThreadMain(std::shared_ptr<std::promise<bool>> started, std::shared_ptr<std::promise<void>> done)
{
    delete wxLog::SetActiveTarget(new QuietLog);
    wxSetAssertHandler(nullptr);
    wxApp::SetInstance(new HostApp);
    static char name[] = "VarnholtNW";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv)) {
        started->set_value(false);
        done->set_value();
        return;
    }
    if (!wxTheApp || !wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        started->set_value(false);
        done->set_value();
        return;
    }
    // The toolkit's start-up may have put a target of its own in place, which would show wx's
    // messages in boxes of its own: keep ours, and let none be made on demand.
    delete wxLog::SetActiveTarget(new QuietLog);
    wxLog::DontCreateOnDemand();
    // The text layout's libraries make some of their statics, and hook their clean-up to the
    // process's end, only when the first text is measured: that happens here, before the
    // library's own hook is set, so that theirs go after the windows are down.
    {
        wxMemoryDC dc;
        dc.GetTextExtent("Ag");
    }
    started->set_value(true);
    wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    done->set_value();
}

// One step of the UI thread's stop at process exit: every dialog ends, every window goes, and
// the loop ends once no nested loop (a box of the UI thread's own) runs any more.
void StopStep()
{
    ui::EndAllDialogs();
    for (wxWindow* window : wxTopLevelWindows)
        if (!wxPendingDelete.Member(window))
            window->Destroy();
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (active && active != wxTheApp->GetMainLoop()) {
        wxTheApp->CallAfter([] { StopStep(); });
        return;
    }
    wxTheApp->ExitMainLoop();
}

// Runs when the process begins to end (exit(), on any thread, or the return from main). It is
// registered when the UI thread starts, after the library's and the toolkit's own statics were
// made, so it runs before any of them is destroyed: the session ends first (its workers stop,
// its windows close), then the UI thread ends its loop and takes its windows down. From the UI
// thread itself (exit() in one of its callbacks) the loop cannot be ended: nothing runs on it
// any more, so it is left as it stands. A UI thread that does not come back in time is left to
// the end of the process rather than waited for without end.
void OnProcessExit()
{
    g_exitingThread = std::this_thread::get_id();
    g_exiting = true;
    if (void (*sessionExit)() = g_sessionExit.load())
        sessionExit();

    std::shared_ptr<std::promise<void>> done;
    {
        std::lock_guard lock(Mutex());
        if (g_state != State::Running || g_hostLoop || !*g_threadDone)
            return;
        if (g_uiThread->get_id() == std::this_thread::get_id())
            return;
        done = *g_threadDone;
        g_state = State::Failed;
    }
    ui::WakeWaiters();
    if (wxTheApp)
        wxTheApp->CallAfter([] { StopStep(); });
    if (done->get_future().wait_for(std::chrono::milliseconds(GetSettings().uiExitMs))
        == std::future_status::ready)
        g_uiThread->join();
}

} // namespace

bool UiHost::Start()
{
    std::unique_lock lock(Mutex());
    if (g_state == State::Running)
        return true;
    if (g_state == State::Failed)
        return false;
    if (wxTheApp && wxTheApp->IsMainLoopRunning()) {
        g_hostLoop = true;
        g_state = State::Running;
        return true;
    }
    // Without a display there is nothing to try; a later start may still find one.
    if (!HasDisplay())
        return false;
    auto started = std::make_shared<std::promise<bool>>();
    auto done = std::make_shared<std::promise<void>>();
    std::future<bool> ok = started->get_future();
    const int startMs = GetSettings().uiStartMs;
    *g_uiThread = std::thread(UiThreadMain, started, done);
    const bool answered = ok.wait_for(std::chrono::milliseconds(startMs)) == std::future_status::ready;
    // Registered once the toolkit's start is over, after every static the UI thread relies on
    // exists, so it runs before they go.
    static std::once_flag s_atExit;
    std::call_once(s_atExit, [] { std::atexit(OnProcessExit); });
    // A toolkit that failed or hangs in its start is not tried again in this process.
    if (!answered) {
        g_uiThread->detach();
        g_state = State::Failed;
        return false;
    }
    if (!ok.get()) {
        g_uiThread->join(); // it has given up and returns at once
        g_state = State::Failed;
        return false;
    }
    *g_threadDone = done;
    g_state = State::Running;
    return true;
}

bool UiHost::IsRunning()
{
    std::lock_guard lock(Mutex());
    return g_state == State::Running;
}

bool UiHost::IsUiThread()
{
    return IsRunning() && wxThread::IsMain();
}

void UiHost::SetSessionExit(void (*endSession)())
{
    g_sessionExit = endSession;
}

bool UiHost::ProcessEnding()
{
    return g_exiting.load();
}

void UiHost::WaitHereIfProcessEnds()
{
    if (!g_exiting.load() || g_exitingThread.load() == std::this_thread::get_id())
        return;
    // The library's own workers end as the session's teardown tells them to.
    if (WorkerThread::CurrentStopToken().stop_possible())
        return;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

bool UiHost::UsesHostLoop()
{
    std::lock_guard lock(Mutex());
    return g_state == State::Running && g_hostLoop;
}

} // namespace vnw

namespace ui {

namespace {

// Every Invoke wait shares one lock and one condition; a finished closure or a wake-up
// notifies them all, and each rechecks its own state. Both outlive the statics (see Mutex()).
std::mutex& g_waitMutex = *new std::mutex;
std::condition_variable& g_waitCv = *new std::condition_variable;

struct InvokeState {
    enum { Pending, Running, Done, Abandoned } phase = Pending; // guarded by g_waitMutex
};

} // namespace

bool Post(std::function<void()> fn)
{
    if (!vnw::UiHost::IsRunning() || !wxTheApp)
        return false;
    wxTheApp->CallAfter([fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            // Nothing may escape into the toolkit's loop.
        }
    });
    return true;
}

void WakeWaiters()
{
    std::lock_guard lock(g_waitMutex);
    g_waitCv.notify_all();
}

namespace detail {

bool InvokeRaw(const std::function<void()>& fn)
{
    if (!vnw::UiHost::IsRunning())
        return false;
    if (vnw::UiHost::IsUiThread()) {
        fn();
        return true;
    }
    auto state = std::make_shared<InvokeState>();
    // The closure refers to `fn` on this stack: it only runs while this call still waits for it.
    const bool posted = Post([state, &fn] {
        {
            std::lock_guard lock(g_waitMutex);
            if (state->phase == InvokeState::Abandoned)
                return;
            state->phase = InvokeState::Running;
        }
        try {
            fn();
        } catch (...) {
        }
        std::lock_guard lock(g_waitMutex);
        state->phase = InvokeState::Done;
        g_waitCv.notify_all();
    });
    if (!posted)
        return false;
    const auto poll = std::chrono::milliseconds(vnw::GetSettings().uiCancelPollMs);
    std::unique_lock lock(g_waitMutex);
    for (;;) {
        if (vnw::UiHost::ProcessEnding()) {
            lock.unlock();
            vnw::UiHost::WaitHereIfProcessEnds();
            lock.lock();
        }
        if (state->phase == InvokeState::Done)
            return true;
        if (state->phase == InvokeState::Pending) {
            lock.unlock();
            const bool cancelled = vnw::GetSessionView().WaitCancelled();
            lock.lock();
            if (cancelled && state->phase == InvokeState::Pending) {
                state->phase = InvokeState::Abandoned;
                return false;
            }
            if (state->phase == InvokeState::Done)
                return true;
        }
        g_waitCv.wait_for(lock, poll);
    }
}

} // namespace detail

} // namespace ui
