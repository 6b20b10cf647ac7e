// The base of the lobby's logical user-interface threads (the lobby window, the game chat
// window, the news window). Their windows live on the one UI thread; what was a thread keeps
// its roles: `InitInstance` builds the window, a posted close (WM_CLOSE) reaches `OnClose`,
// `Quit` ends the "message loop", `ExitInstance` runs last, and a completion future stands in
// for the thread handle that others waited on.
//
// Threads: Start, PostClose and the completion may be used on any thread; InitInstance,
// OnClose, Quit and ExitInstance run on the UI thread. Hold the object by shared_ptr: the
// posted steps keep it alive.
#pragma once

#include <chrono>
#include <future>
#include <memory>

namespace ui {

class UiThread : public std::enable_shared_from_this<UiThread> {
public:
    UiThread();
    virtual ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // Runs InitInstance on the UI thread; when it fails, ExitInstance runs at once and the
    // completion is set. False when no UI runs (the completion is then set with -1).
    bool Start();
    // Posts the close; false when the thread has ended or no UI runs.
    bool PostClose();

    // The exit code, once ExitInstance has run.
    std::shared_future<int> Completion() const { return m_done; }
    // Waits for the end; true when it ended within `timeout`.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    bool HasEnded() const;

protected:
    virtual bool InitInstance() = 0;
    // Returns the thread's exit code; the base returns the code given to Quit.
    virtual int ExitInstance();
    // What a posted close does; the base quits with 0.
    virtual void OnClose();
    // Ends the loop: ExitInstance follows as the next step on the UI thread.
    void Quit(int exitCode = 0);
    int QuitCode() const { return m_quitCode; }

private:
    void Finish();

    std::promise<int> m_promise;
    std::shared_future<int> m_done;
    // UI thread only, after Start.
    bool m_running = false;
    bool m_quitting = false;
    int m_quitCode = 0;
};

} // namespace ui
