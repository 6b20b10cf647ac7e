#include "platform/WorkerThread.h"

#include "platform/Settings.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace vnw {

struct WorkerThread::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::stop_source stop;
    std::thread::id id;
    bool started = false; // Start has stored the thread: the body may now stop or join it
    bool finished = false;
    bool givenUp = false;
    uint32_t exitCode = kStillActive;
};

namespace {
thread_local std::stop_token t_currentStop;
}

WorkerThread::~WorkerThread()
{
    if (!m_thread.joinable())
        return;
    // The thread's own last reference: it lets itself go, and reads nothing a session's end may
    // be changing meanwhile.
    if (IsCurrentThread()) {
        m_thread.detach();
        return;
    }
    Stop(GetSettings().threadStopMs);
}

bool WorkerThread::Start(Body body)
{
    if (m_thread.joinable() || !body)
        return false;
    auto state = std::make_shared<State>();
    try {
        m_thread = std::thread([state, body = std::move(body)]() mutable {
            {
                // A body that stops its own WorkerThread at once must find the thread stored.
                std::unique_lock lock(state->mutex);
                state->id = std::this_thread::get_id();
                state->cv.wait(lock, [&] { return state->started; });
            }
            t_currentStop = state->stop.get_token();
            uint32_t code = body(state->stop.get_token());
            body = nullptr; // release what the body holds before the end is reported
            {
                std::lock_guard lock(state->mutex);
                state->finished = true;
                // A code that comes after Stop gave up is dropped, so kExitGivenUp stays.
                if (!state->givenUp)
                    state->exitCode = code;
            }
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        // m_state is assigned only after success, so a failed Start leaves the state of an earlier
        // run readable.
        return false;
    }
    m_state = state;
    {
        std::lock_guard lock(state->mutex);
        state->started = true;
    }
    state->cv.notify_all();
    return true;
}

bool WorkerThread::Join(int timeoutMs)
{
    if (!m_thread.joinable())
        return true;
    if (IsCurrentThread())
        return false;
    {
        std::unique_lock lock(m_state->mutex);
        auto done = [this] { return m_state->finished; };
        if (timeoutMs < 0)
            m_state->cv.wait(lock, done);
        else if (!m_state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
            return false;
    }
    // finished is set near the end of the lambda, so little is left to wait for here; the join is
    // still needed to make m_thread free for another Start.
    m_thread.join();
    return true;
}

bool WorkerThread::WaitUntilEnded(int timeoutMs) const
{
    // With no state nothing was ever started, which counts as ended (true); on the worker itself
    // the body is still running, so the answer is false without a wait that could not end.
    if (!m_state || IsCurrentThread())
        return !m_state;
    std::unique_lock lock(m_state->mutex);
    auto done = [this] { return m_state->finished; };
    if (timeoutMs < 0) {
        m_state->cv.wait(lock, done);
        return true;
    }
    return m_state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

void WorkerThread::RequestStop()
{
    if (m_state)
        m_state->stop.request_stop();
}

WorkerThread::StopResult WorkerThread::Stop(int timeoutMs)
{
    if (!m_thread.joinable())
        return StopResult::NotStarted;
    if (IsCurrentThread()) {
        m_thread.detach();
        return StopResult::OwnThread;
    }
    m_state->stop.request_stop();
    if (Join(timeoutMs))
        return StopResult::Ended;
    {
        std::lock_guard lock(m_state->mutex);
        // The body may finish between Join's timeout and this lock: its own exit code is then
        // kept, though the result is still GivenUp.
        if (!m_state->finished) {
            m_state->givenUp = true;
            m_state->exitCode = kExitGivenUp;
        }
    }
    m_thread.detach();
    return StopResult::GivenUp;
}

uint32_t WorkerThread::ExitCode() const
{
    if (!m_state)
        return 0;
    std::lock_guard lock(m_state->mutex);
    return m_state->exitCode;
}

bool WorkerThread::IsRunning() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return !m_state->finished && !m_state->givenUp;
}

bool WorkerThread::IsCurrentThread() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->id == std::this_thread::get_id();
}

std::stop_token WorkerThread::CurrentStopToken()
{
    return t_currentStop;
}

} // namespace vnw
