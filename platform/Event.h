// Stand-in for Win32 events, with an in-process name table.
//
// An event is manual-reset (stays signalled until Reset) or auto-reset (one successful wait
// consumes the signal). Names are labels only ("QOR.NET is ready %i", "WaitForGPMainWindow"):
// creating an event under a name that a living event already carries hands out that event, as
// CreateEvent with a name does, so two parts of the library that agree on a name share one
// object. Nothing outside the process can see the names.
//
// Threads: every member may be called from any thread; the state is guarded by the event's own
// mutex. Events are shared through std::shared_ptr, so a waiter never outlives its event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace vnw {

inline constexpr int kInfinite = -1;

class Event {
public:
    enum class WaitResult { Signalled, TimedOut, Stopped };

    Event(bool manualReset, bool initialState);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Makes an event; with a non-empty name, returns the living event of that name instead
    // (its reset mode and state are left as they are, as Win32 does).
    static std::shared_ptr<Event> Create(bool manualReset, bool initialState, const std::string& name = {});
    // The living event of that name, or null.
    static std::shared_ptr<Event> Open(const std::string& name);

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until signalled or timeoutMs (kInfinite: no limit) has passed; true when signalled.
    bool Wait(int timeoutMs);
    // The same, and also returns early when stop is requested.
    WaitResult Wait(int timeoutMs, std::stop_token stop);

private:
    bool TakeSignalLocked();

    const bool m_manualReset;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_cv;
    bool m_signalled;
};

} // namespace vnw
