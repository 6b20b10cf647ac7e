#include "lobby/ui/UiHost.h"

#include "lobby/ui/SessionView.h"
#include "platform/Settings.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/thread.h>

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

// Guarded by g_mutex.
std::mutex g_mutex;
State g_state = State::Idle;
bool g_hostLoop = false;
std::shared_ptr<std::promise<void>> g_threadDone;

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
    started->set_value(true);
    wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    done->set_value();
}

// At process exit the UI thread is asked to end its loop and given a short while to clean up,
// so that it does not run while the process tears down the objects it uses.
struct ExitGuard {
    ~ExitGuard()
    {
        std::shared_ptr<std::promise<void>> done;
        {
            std::lock_guard lock(g_mutex);
            if (g_state != State::Running || g_hostLoop || !g_threadDone)
                return;
            done = g_threadDone;
            g_state = State::Failed;
        }
        if (wxTheApp)
            wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
        done->get_future().wait_for(std::chrono::seconds(2));
    }
} g_exitGuard;

} // namespace

bool UiHost::Start()
{
    std::unique_lock lock(g_mutex);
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
    std::thread(UiThreadMain, started, done).detach();
    if (ok.wait_for(std::chrono::milliseconds(GetSettings().uiStartMs)) != std::future_status::ready
        || !ok.get()) {
        // A toolkit that failed or hangs in its start is not tried again in this process.
        g_state = State::Failed;
        return false;
    }
    g_threadDone = done;
    g_state = State::Running;
    return true;
}

bool UiHost::IsRunning()
{
    std::lock_guard lock(g_mutex);
    return g_state == State::Running;
}

bool UiHost::IsUiThread()
{
    return IsRunning() && wxThread::IsMain();
}

bool UiHost::UsesHostLoop()
{
    std::lock_guard lock(g_mutex);
    return g_state == State::Running && g_hostLoop;
}

} // namespace vnw

namespace ui {

namespace {

// Every Invoke wait shares one lock and one condition; a finished closure or a wake-up
// notifies them all, and each rechecks its own state.
std::mutex g_waitMutex;
std::condition_variable g_waitCv;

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
