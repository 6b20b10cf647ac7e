// A session lock whose holders hand calls into the UI and the game to the moment they let go.
//
// No session lock may be held while the library calls the user interface or the game: those
// calls may block on the UI thread, call exports back, or take the same locks on another
// thread. Code that decides under a lock that the game must be told something (a player left)
// or the UI must show something (an entry's information) queues it with RunAfterSessionLocks.
// The queue is per thread and runs, in the order the calls were queued, as soon as the thread
// holds no CDeferringLock any more; when it holds none, the call runs at once.
//
// Threads: any; the queue belongs to the thread that filled it.
#pragma once

#include "platform/CriticalSection.h"

#include <functional>
#include <mutex>

class CDeferringLock {
public:
    CDeferringLock() = default;
    CDeferringLock(const CDeferringLock&) = delete;
    CDeferringLock& operator=(const CDeferringLock&) = delete;

    void Enter();
    void Leave();
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    vnw::CriticalSection m_cs;
};

using CDeferringLockGuard = std::lock_guard<CDeferringLock>;

void RunAfterSessionLocks(std::function<void()> call);
// Whether the calling thread holds any CDeferringLock.
bool HoldsSessionLock();
