#include "session/DeferringLock.h"

#include <deque>

namespace {
thread_local int t_holds = 0;
thread_local std::deque<std::function<void()>> t_pending;
thread_local bool t_draining = false;

void Drain()
{
    // A queued call may take a lock again and queue more; those run here too, in order.
    if (t_draining)
        return;
    t_draining = true;
    while (t_holds == 0 && !t_pending.empty()) {
        auto call = std::move(t_pending.front());
        t_pending.pop_front();
        call();
    }
    t_draining = false;
}
} // namespace

void CDeferringLock::Enter()
{
    m_cs.Enter();
    ++t_holds;
}

void CDeferringLock::Leave()
{
    --t_holds;
    m_cs.Leave();
    if (t_holds == 0)
        Drain();
}

void RunAfterSessionLocks(std::function<void()> call)
{
    if (!call)
        return;
    // While draining, a new call goes behind the ones queued before it.
    if (t_holds > 0 || t_draining) {
        t_pending.push_back(std::move(call));
        return;
    }
    call();
}

bool HoldsSessionLock()
{
    return t_holds > 0;
}
