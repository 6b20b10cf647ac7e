/*
 * Runs each banner task on a thread of its own, with at most one worker in a slot. CreateFor
 * claims the slot, CreateThread starts the thread, and OnIdle on that thread calls the owner's
 * method for the task and then frees the slot; WaitEmpty frees it from the waiting side. A slot's
 * mutex is let go before a worker's thread mutex is taken, so a worker can leave its slot while
 * another thread waits for it.
 */
#include "web/AdBannerThread.h"

#include <stop_token>
#include <utility>

bool CAdBannerSlot::IsEmpty() const
{
    std::lock_guard lock(m_mutex);
    return !m_pWorker;
}

bool CAdBannerSlot::Holds(const CAdBannerThread* worker) const
{
    std::lock_guard lock(m_mutex);
    // An empty slot holds null, so without the first test a null worker would count as held.
    return worker && m_pWorker.get() == worker;
}

bool CAdBannerSlot::Put(const std::shared_ptr<CAdBannerThread>& worker)
{
    std::lock_guard lock(m_mutex);
    // Test and store share one lock, so of two callers racing for an empty slot one gets false.
    if (m_pWorker)
        return false;
    m_pWorker = worker;
    return true;
}

void CAdBannerSlot::Release(const CAdBannerThread* worker)
{
    std::shared_ptr<CAdBannerThread> last;
    {
        std::lock_guard lock(m_mutex);
        if (!worker || m_pWorker.get() != worker)
            return;
        last = std::move(m_pWorker);
    }
    // The worker may be destroyed here, outside the slot's lock.
}

bool CAdBannerSlot::WaitEmpty(int timeoutMs)
{
    // This copy keeps the worker alive through the wait, since its own OnIdle may empty the slot
    // meanwhile.
    std::shared_ptr<CAdBannerThread> worker;
    {
        std::lock_guard lock(m_mutex);
        worker = m_pWorker;
    }
    if (!worker)
        return true;
    bool ended = true;
    {
        std::lock_guard lock(worker->m_threadMutex);
        vnw::WorkerThread& thread = worker->m_thread;
        if (thread.HasThread()) {
            if (thread.IsCurrentThread()) {
                ended = false; // a worker cannot wait for itself: it only leaves the slot
            } else {
                // The stop request comes first: a worker waiting for the UI thread (a box it
                // asked for) would otherwise wait for the very thread that waits here.
                thread.RequestStop();
                if (!thread.Join(timeoutMs)) {
                    thread.Stop(0);
                    ended = false;
                }
            }
        }
    }
    // The worker may have left by itself already; the comparison in Release then leaves a newer
    // one in place.
    Release(worker.get());
    return ended;
}

CAdBannerSlot* CAdBannerTasks::SlotFor(int task)
{
    switch (task) {
    case BANNER_TASK_INIT:
        return &m_pInitThread;
    case BANNER_TASK_LIST:
    case BANNER_TASK_DOWNLOAD:
    case BANNER_TASK_CLEAN:
        return &m_pListThread;
    default:
        return nullptr;
    }
}

CAdBannerThread::CAdBannerThread(std::shared_ptr<CAdBannerTasks> owner, int task)
    : m_pOwner(std::move(owner))
    , m_nTask(task)
{
}

CAdBannerThread::~CAdBannerThread() = default;

std::shared_ptr<CAdBannerThread> CAdBannerThread::CreateFor(
    const std::shared_ptr<CAdBannerTasks>& owner, int task)
{
    if (!owner)
        return nullptr;
    CAdBannerSlot* slot = owner->SlotFor(task);
    if (!slot)
        return nullptr;
    auto worker = std::make_shared<CAdBannerThread>(owner, task);
    if (!slot->Put(worker))
        return nullptr;
    return worker;
}

BOOL CAdBannerThread::CreateThread()
{
    // Null for an object that no shared_ptr owns, where shared_from_this would throw.
    std::shared_ptr<CAdBannerThread> self = weak_from_this().lock();
    if (!self)
        return FALSE;
    bool started;
    {
        std::lock_guard lock(m_threadMutex);
        // The thread holds its own object until it ends; the object's owners may let go of it
        // at any time (the banner's slot does when the task ends).
        started = m_thread.Start([self](std::stop_token) -> uint32_t {
            if (self->InitInstance())
                self->OnIdle(0);
            return static_cast<uint32_t>(self->ExitInstance());
        });
    }
    if (!started && m_pOwner) {
        if (CAdBannerSlot* slot = m_pOwner->SlotFor(m_nTask))
            slot->Release(this);
    }
    return started ? TRUE : FALSE;
}

BOOL CAdBannerThread::OnIdle(long)
{
    // The exchange lets one call through, however many threads call; a worker without an owner is
    // not marked done.
    if (!m_pOwner || m_bDone.exchange(TRUE))
        return FALSE;
    CAdBannerSlot* slot = m_pOwner->SlotFor(m_nTask);
    if (!slot)
        return FALSE;
    try {
        switch (m_nTask) {
        case BANNER_TASK_INIT:
            m_pOwner->InitBanner();
            break;
        case BANNER_TASK_LIST:
            m_pOwner->UpdateAdList();
            break;
        case BANNER_TASK_DOWNLOAD:
            m_pOwner->DownloadCurrentAd();
            break;
        case BANNER_TASK_CLEAN:
            m_pOwner->CleanCache();
            break;
        }
    } catch (...) {
        m_nExitCode = 1;
    }
    // Reached after a caught exception too, so a failed task does not block the slot. The thread
    // may still run for a moment once the slot is empty.
    slot->Release(this);
    return FALSE;
}

bool CAdBannerThread::Join(int timeoutMs)
{
    // The lock is held for the whole wait, so ExitCode blocks until Join returns.
    std::lock_guard lock(m_threadMutex);
    return m_thread.Join(timeoutMs);
}

uint32_t CAdBannerThread::ExitCode() const
{
    std::lock_guard lock(m_threadMutex);
    return m_thread.ExitCode();
}
