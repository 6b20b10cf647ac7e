// The one UI thread of the library, and the two doors into it.
//
// wxWidgets, like GTK, runs every window on one thread. `UiHost::Start` starts that thread
// inside the library the first time a window is needed (wxEntryStart there makes it the
// toolkit's main thread) and keeps it for the life of the process; when the host program
// already runs a wx main loop, that loop is used instead. Without a display the start fails,
// and stays failed, without a message and without ending the process.
//
// `ui::Post` stands where PostMessage stood and `ui::Invoke` where SendMessage stood: Invoke
// runs its closure inline on the UI thread, else posts it and waits. The wait ends early, with
// the caller's default answer, when the session view says the wait is cancelled (the session
// closes, or the calling thread is told to stop); a closure that has not started by then is
// dropped, one that has started is waited for. Closures must therefore be short and never wait
// for another thread or run a nested loop.
//
// Threads: every function may be called on any thread.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace vnw {

class UiHost {
public:
    // True when a UI runs (started now or before). Blocks up to the uiStartMs setting.
    static bool Start();
    static bool IsRunning();
    // True on the UI thread (false while no UI runs).
    static bool IsUiThread();
    // True when the host program's own wx loop serves the library.
    static bool UsesHostLoop();

    // The end of the process stops the UI thread (UiHost.cpp). The session's teardown, given
    // here, runs first, so its workers and windows end while the UI thread still serves them.
    static void SetSessionExit(void (*endSession)());
    // True once the process has begun to end.
    static bool ProcessEnding();
    // Called by a wait for the UI thread: once the process ends, a thread of the game (neither
    // the one that ends the process nor a worker of the library) stays in its wait until the
    // process is gone, instead of running on into a library that is being taken down.
    static void WaitHereIfProcessEnds();
};

} // namespace vnw

namespace ui {

// Queues `fn` for the UI thread. False (and `fn` dropped) when no UI runs.
bool Post(std::function<void()> fn);

// Wakes every waiting Invoke so that it reads the session view again (the session calls it
// when it sets its closing flag or stops a thread; waits also recheck on their own).
void WakeWaiters();

namespace detail {
// Runs `fn` on the UI thread and waits; false when it did not run (no UI, or cancelled first).
bool InvokeRaw(const std::function<void()>& fn);
} // namespace detail

// Runs `fn` on the UI thread and returns its result, or `defaultAnswer` when no UI runs or the
// wait was cancelled before it started.
template<class T, class Fn> T Invoke(Fn&& fn, T defaultAnswer)
{
    std::optional<T> result;
    detail::InvokeRaw([&] { result.emplace(fn()); });
    return result ? std::move(*result) : std::move(defaultAnswer);
}

// As above for a closure without result: true when it ran.
template<class Fn> bool Invoke(Fn&& fn)
{
    return detail::InvokeRaw(std::function<void()>(std::forward<Fn>(fn)));
}

} // namespace ui
