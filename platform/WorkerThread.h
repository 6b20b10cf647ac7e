// Stand-in for a Win32 worker thread with its handle.
//
// Start, timed join, exit code. Linux cannot end a thread safely from outside, so a stop is
// cooperative: Stop raises the thread's stop token (which ends every wait that watches it, and
// runs the stop callbacks that, for instance, shut a socket down), waits, and when the thread
// has not ended in time gives up on it: the thread is detached and the exit code -2
// (0xFFFFFFFE) recorded, as a terminated thread would report. A detached thread goes on running
// its body, so the body must hold everything it touches by shared ownership; the thread's own
// state is shared with it, so the WorkerThread object may be destroyed meanwhile.
//
// Threads: Start, Stop, Join and the destructor are called by the owner of the object (one
// thread at a time); ExitCode, IsRunning, RequestStop and IsCurrentThread from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace vnw {

class WorkerThread {
public:
    static constexpr uint32_t kStillActive = 259;
    static constexpr uint32_t kExitGivenUp = 0xFFFFFFFEu;

    enum class StopResult { NotStarted, Ended, GivenUp, OwnThread };

    // The body returns the thread's exit code.
    using Body = std::function<uint32_t(std::stop_token)>;

    WorkerThread() = default;
    // Stops the thread as Stop does, with the session's thread stop limit.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when a thread is still attached to this object or none could be started.
    bool Start(Body body);

    // Waits up to timeoutMs (negative: no limit) for the thread's end; true when it ended or
    // when no thread is attached.
    bool Join(int timeoutMs);
    // Waits up to timeoutMs (negative: no limit) for the body to return, also after the thread
    // was let go of (stopped on itself or given up on); true when it returned or never started.
    // Tests use it before they take down what a let-go thread may still be using.
    bool WaitUntilEnded(int timeoutMs) const;

    void RequestStop();
    // Raises the stop token, waits up to timeoutMs and gives up on the thread after that. On the
    // thread itself it only lets go of the handle and never waits.
    StopResult Stop(int timeoutMs);

    // kStillActive while the thread runs; kExitGivenUp once it was given up on.
    uint32_t ExitCode() const;
    bool IsRunning() const;
    bool IsCurrentThread() const;
    bool HasThread() const { return m_thread.joinable(); }

    // The stop token of the worker thread that calls this; a token that never stops elsewhere.
    // Waits deep inside a body (a prompt, a call into the UI) use it to end early.
    static std::stop_token CurrentStopToken();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace vnw
