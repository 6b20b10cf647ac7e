/*
 * Drives an object through a thread-like life by posting each step to the UI thread: Start leads
 * to InitInstance, PostClose to OnClose, and Quit to Finish, which calls ExitInstance and fulfils
 * the completion future. The posted closures hold a shared_ptr, so Start needs an object already
 * owned by one.
 */
#include "lobby/ui/UiThread.h"

#include "lobby/ui/UiHost.h"

namespace ui {

UiThread::UiThread()
    : m_done(m_promise.get_future().share())
{
}

UiThread::~UiThread() = default;

bool UiThread::Start()
{
    auto self = shared_from_this();
    const bool posted = Post([self] {
        // Set before InitInstance, because Quit and Finish do nothing while it is false.
        self->m_running = true;
        bool ok = false;
        try {
            ok = self->InitInstance();
        } catch (...) {
        }
        if (!ok)
            self->Finish();
    });
    if (!posted)
        m_promise.set_value(-1);
    return posted;
}

bool UiThread::PostClose()
{
    if (HasEnded())
        return false;
    auto self = shared_from_this();
    return Post([self] {
        if (self->m_running && !self->m_quitting)
            self->OnClose();
    });
}

void UiThread::OnClose()
{
    Quit(0);
}

void UiThread::Quit(int exitCode)
{
    if (m_quitting || !m_running)
        return;
    m_quitting = true;
    m_quitCode = exitCode;
    // As a quit message is read after the messages already queued, ExitInstance is a later step.
    auto self = shared_from_this();
    if (!Post([self] { self->Finish(); }))
        Finish();
}

int UiThread::ExitInstance()
{
    return m_quitCode;
}

void UiThread::Finish()
{
    // The promise takes one value only; a second Finish must stop here or set_value would throw.
    if (!m_running)
        return;
    m_running = false;
    int code = -1;
    try {
        code = ExitInstance();
    } catch (...) {
    }
    m_promise.set_value(code);
}

bool UiThread::WaitFor(std::chrono::milliseconds timeout) const
{
    return m_done.wait_for(timeout) == std::future_status::ready;
}

bool UiThread::HasEnded() const
{
    return WaitFor(std::chrono::milliseconds(0));
}

} // namespace ui
