// The banner's short-lived workers: each runs one numbered task of the banner (ping and start,
// list, image download, cache clean-up) on a thread of its own and ends.
//
// The banner keeps two slots, one for the start task and one shared by the list, download and
// clean-up tasks, and never runs two workers in one slot. A worker empties its slot when its
// task ends, but only while the slot still holds that worker: a worker that the banner gave up
// on (it stopped waiting for it) must not empty the slot of a worker started after it.
//
// A worker holds its owner by shared ownership, so a worker given up on by StopBanner goes on
// running against a live owner and ends on its own.
//
// Threads: a slot is filled and waited on by the banner's threads (the UI thread; the start
// task's worker fills the list slot) and emptied by its worker; its mutex guards the worker it
// holds. Each worker's m_threadMutex serialises its start, its wait and its give-up.
#pragma once

#include "platform/WorkerThread.h"
#include "web/WinInet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr int BANNER_TASK_INIT = 1;
inline constexpr int BANNER_TASK_LIST = 2;
inline constexpr int BANNER_TASK_DOWNLOAD = 3;
inline constexpr int BANNER_TASK_CLEAN = 4;

class CAdBannerThread;

// One worker pointer of the banner.
class CAdBannerSlot {
public:
    CAdBannerSlot() = default;
    CAdBannerSlot(const CAdBannerSlot&) = delete;
    CAdBannerSlot& operator=(const CAdBannerSlot&) = delete;

    // No worker is in the slot (the banner's "pointer is clear").
    bool IsEmpty() const;
    bool Holds(const CAdBannerThread* worker) const;

    // StopBanner's wait: tells the slot's worker to stop (which ends its waits on other threads),
    // waits up to timeoutMs for it to end, and gives up on it after that (it is detached and
    // records the exit code WorkerThread::kExitGivenUp). The slot is empty afterwards. True when
    // the slot was empty or its worker ended in time.
    bool WaitEmpty(int timeoutMs);

private:
    friend class CAdBannerThread;
    bool Put(const std::shared_ptr<CAdBannerThread>& worker);
    void Release(const CAdBannerThread* worker);

    mutable std::mutex m_mutex;
    std::shared_ptr<CAdBannerThread> m_pWorker;
};

// What the workers run: the banner's display-free core derives from this, is held by shared
// ownership, and keeps the two slots.
class CAdBannerTasks {
public:
    virtual ~CAdBannerTasks() = default;

    virtual void InitBanner() = 0; // task 1
    virtual void UpdateAdList() = 0; // task 2
    virtual void DownloadCurrentAd() = 0; // task 3
    virtual void CleanCache() = 0; // task 4

    // The slot of task 1, and the slot of tasks 2 to 4; null for any other task.
    CAdBannerSlot* SlotFor(int task);

    CAdBannerSlot m_pInitThread;
    CAdBannerSlot m_pListThread;
};

// One worker. Made by shared ownership only (make_shared, or CreateFor), so that the running
// thread keeps its own object alive until it ends.
class CAdBannerThread : public std::enable_shared_from_this<CAdBannerThread> {
public:
    // No owner: the thread has nothing to do and ends at once.
    CAdBannerThread() = default;
    CAdBannerThread(std::shared_ptr<CAdBannerTasks> owner, int task);
    ~CAdBannerThread();
    CAdBannerThread(const CAdBannerThread&) = delete;
    CAdBannerThread& operator=(const CAdBannerThread&) = delete;

    // A new worker of task put into the owner's slot for that task, not yet started; null when
    // that slot still holds a worker (running or not) or the task has no slot.
    static std::shared_ptr<CAdBannerThread> CreateFor(const std::shared_ptr<CAdBannerTasks>& owner, int task);

    // Starts the thread. On failure the worker leaves its slot again, so nothing waits for a
    // thread that never ran.
    BOOL CreateThread();

    BOOL InitInstance() { return TRUE; }
    // Runs the task once, with an owner and not yet done, then lets go of the owner's slot.
    // A task outside 1-4 touches nothing. An exception of the task ends it as a failure (exit
    // code 1) instead of ending the game's process. FALSE: no further idle work.
    BOOL OnIdle(long count);
    // The thread's exit code: 0, or 1 after a failed task.
    int ExitInstance() { return m_nExitCode; }

    // Waits up to timeoutMs (negative: no limit) for the thread to end; true when it has ended
    // or never started.
    bool Join(int timeoutMs);
    // WorkerThread::kStillActive while it runs, then its exit code (kExitGivenUp once given up).
    uint32_t ExitCode() const;

    std::shared_ptr<CAdBannerTasks> m_pOwner;
    int m_nTask = 0;
    std::atomic<BOOL> m_bDone {FALSE};

private:
    friend class CAdBannerSlot;

    mutable std::mutex m_threadMutex;
    vnw::WorkerThread m_thread; // guarded by m_threadMutex
    int m_nExitCode = 0; // the worker thread's own
};
