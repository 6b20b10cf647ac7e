// Stand-in for a Win32 critical section.
//
// Recursive, as Win32 critical sections are: handlers send on their own connection and game
// callbacks call exports while a lock is already held on the same thread. Meets the standard
// Lockable requirements, so std::lock_guard and std::unique_lock work with it.
//
// Threads: any. The object must outlive every thread that may still hold or wait for it, which is
// why the session keeps its locks for the life of the process instead of deleting them.
#pragma once

#include <mutex>

namespace vnw {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    bool TryEnter() { return m_mutex.try_lock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a critical section for the enclosing scope.
using CriticalSectionLock = std::lock_guard<CriticalSection>;

} // namespace vnw
