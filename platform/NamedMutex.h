// Stand-in for a Win32 named mutex.
//
// Opening a mutex under a name that a living mutex carries hands out that same mutex, so two
// parts of the library that agree on a name (the downloader uses the URL) exclude each other.
// Names are matched exactly; an empty name makes a private mutex. The mutex lives as long as
// anyone holds it, and its name is forgotten with it. Like a Win32 mutex it is recursive: the
// owning thread may take it again and must release it as often. Nothing outside the process can
// see the names.
//
// Threads: any. The name table has its own internal lock; each mutex guards its owner and count
// with a lock of its own.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vnw {

class NamedMutex {
public:
    // The living mutex of that name, or a new one; never null.
    static std::shared_ptr<NamedMutex> Create(const std::string& name);

    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    // Waits up to timeoutMs (negative: no limit); true when the calling thread now owns it.
    bool Lock(int timeoutMs);
    void Unlock();

    const std::string& Name() const { return m_name; }

private:
    explicit NamedMutex(std::string name);

    const std::string m_name;
    // A mutex and a condition rather than a timed mutex: the owner and the count are explicit,
    // and every wait is one the thread checkers understand.
    std::mutex m_mutex; // over the two below
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_count = 0;
};

// Holds a named mutex for the enclosing scope when it could be taken in time.
class NamedMutexLock {
public:
    NamedMutexLock(NamedMutex* mutex, int timeoutMs)
        : m_mutex(mutex && mutex->Lock(timeoutMs) ? mutex : nullptr)
    {
    }
    ~NamedMutexLock()
    {
        if (m_mutex)
            m_mutex->Unlock();
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    bool Owns() const { return m_mutex != nullptr; }

private:
    NamedMutex* m_mutex;
};

} // namespace vnw
