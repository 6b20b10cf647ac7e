/*
 * Combines a flag, a mutex and a condition variable into a waitable signal, and keeps a
 * process-wide table that finds signals by name. Set raises the flag and then wakes waiters; both
 * Wait overloads end in TakeSignalLocked, which decides whether the wait succeeded. The table has
 * a mutex of its own, separate from the one inside each event.
 */
#include "platform/Event.h"

#include <map>

namespace vnw {

namespace {

// Names map to weak references: the table never keeps an event alive on its own.
struct NameTable {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Event>> events;
};

NameTable& Names()
{
    static NameTable* s_table = new NameTable; // outlives every static destructor that may use it
    return *s_table;
}

} // namespace

Event::Event(bool manualReset, bool initialState)
    : m_manualReset(manualReset)
    , m_signalled(initialState)
{
}

std::shared_ptr<Event> Event::Create(bool manualReset, bool initialState, const std::string& name)
{
    if (name.empty())
        return std::make_shared<Event>(manualReset, initialState);
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    auto it = table.events.find(name);
    if (it != table.events.end()) {
        // A dead event can leave its entry behind; lock() then gives null and the entry is
        // overwritten below.
        if (auto existing = it->second.lock())
            return existing;
    }
    auto created = std::make_shared<Event>(manualReset, initialState);
    table.events[name] = created;
    // Drop the names of events that have died, so the table stays small.
    for (auto i = table.events.begin(); i != table.events.end();) {
        if (i->second.expired())
            i = table.events.erase(i);
        else
            ++i;
    }
    return created;
}

std::shared_ptr<Event> Event::Open(const std::string& name)
{
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    auto it = table.events.find(name);
    return it == table.events.end() ? nullptr : it->second.lock();
}

void Event::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    // An auto-reset signal satisfies one waiter, so waking more would only send them back to
    // sleep.
    if (m_manualReset)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

// Call with m_mutex held: testing and clearing in one step keeps two waiters from consuming the
// same auto-reset signal.
bool Event::TakeSignalLocked()
{
    if (!m_signalled)
        return false;
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

bool Event::Wait(int timeoutMs)
{
    return Wait(timeoutMs, std::stop_token()) == WaitResult::Signalled;
}

Event::WaitResult Event::Wait(int timeoutMs, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_signalled; };
    if (timeoutMs < 0) {
        m_cv.wait(lock, stop, ready);
    } else {
        m_cv.wait_for(lock, stop, std::chrono::milliseconds(timeoutMs), ready);
    }
    // The flag is tested before the stop token, so a signal that is present wins over a stop
    // request.
    if (TakeSignalLocked())
        return WaitResult::Signalled;
    return stop.stop_requested() ? WaitResult::Stopped : WaitResult::TimedOut;
}

} // namespace vnw
