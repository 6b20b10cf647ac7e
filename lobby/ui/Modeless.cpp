#include "lobby/ui/Modeless.h"

#include "lobby/ui/FirstPlace.h"
#include "lobby/ui/SessionView.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"

#include <wx/display.h>
#include <wx/evtloop.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ui {

namespace {

// UI thread only. This and the waiters' lock outlive the statics: a dialog may go, and a
// waiter wake, while the process's end takes the library down.
std::vector<ModelessDialog*>& g_open = *new std::vector<ModelessDialog*>;

// One waiter of RunDialog; fields guarded by g_mutex.
struct Waiter {
    bool done = false;
    bool abandoned = false; // the caller stopped waiting before the dialog was made
    int code = 0;
    wxWeakRef<ModelessDialog> dialog;
};

std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_cv = *new std::condition_variable;

// The control that holds the focus inside the top-level window `owner`, also while another
// window is active (a box that has just closed, the game's window): the toolkit's own focus then
// names no control of `owner`, but the window still keeps which of its controls had it. The
// toolkit's calls are looked up in the process (the library is not built against its headers).
wxWindow* FocusInside(wxWindow* owner)
{
    wxWindow* focus = wxWindow::FindFocus();
    if (focus && wxGetTopLevelParent(focus) == owner)
        return focus;
    using GetFocus = void* (*)(void*);
    using IsAncestor = int (*)(void*, void*);
    static const auto getFocus = reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    static const auto isAncestor
        = reinterpret_cast<IsAncestor>(dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));
    void* widget = getFocus && isAncestor && owner->GetHandle() ? getFocus(owner->GetHandle()) : nullptr;
    // The innermost control whose widget is, or holds, the focused one.
    wxWindow* found = nullptr;
    for (wxWindow* within = owner; widget && within;) {
        wxWindow* next = nullptr;
        for (wxWindow* child : within->GetChildren())
            if (!child->IsTopLevel() && child->GetHandle()
                && (child->GetHandle() == widget || isAncestor(widget, child->GetHandle()))) {
                next = child;
                break;
            }
        if (next)
            found = next;
        within = next;
    }
    return found;
}

void Complete(const std::shared_ptr<Waiter>& w, int code)
{
    std::lock_guard lock(g_mutex);
    if (!w->done) {
        w->done = true;
        w->code = code;
    }
    g_cv.notify_all();
}

} // namespace

ModelessDialog::ModelessDialog(wxWindow* owner, const wxString& title, int cancelCode, long style)
    : wxDialog(owner, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style)
    , m_cancelCode(cancelCode)
{
    g_open.push_back(this);
    // Taken before the dialog's own controls take the focus.
    if (owner && owner->IsTopLevel())
        m_ownerFocus = FocusInside(owner);
    // The close box ends the dialog with its cancel code unless a subclass decides otherwise.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnCloseBox(e); });
}

ModelessDialog::~ModelessDialog()
{
    std::erase(g_open, this);
    if (!m_ended) {
        // Destroyed from outside (the toolkit's clean-up): still release the owner and the waiter.
        m_ended = true;
        if (m_disabledOwner)
            m_disabledOwner->Enable();
        if (m_onEnd)
            m_onEnd(m_cancelCode);
    }
}

void ModelessDialog::OnCloseBox(wxCloseEvent&)
{
    EndWith(m_cancelCode);
}

void ModelessDialog::Open(std::function<void(int)> onEnd)
{
    m_onEnd = std::move(onEnd);
    wxWindow* owner = GetParent();
    if (owner && owner->IsEnabled()) {
        owner->Disable();
        m_disabledOwner = owner;
    }
    // The fitted client size is the one that counts: the toolkit would otherwise keep the outer
    // size it guessed when the window manager's frame turns out larger than that guess, and the
    // controls would be squeezed below their minimum until the dialog grew back.
    if (!IsShown())
        SetClientSize(GetClientSize());
    Show();
    Raise();
}

void ModelessDialog::EndWith(int code)
{
    if (m_ended)
        return;
    m_ended = true;
    std::erase(g_open, this);
    if (m_disabledOwner) {
        m_disabledOwner->Enable();
        // The toolkit dropped the owner's focus when it disabled it: the keys typed once this
        // one is gone go where they went before it came.
        if (m_ownerFocus && m_ownerFocus->IsEnabled())
            m_ownerFocus->SetFocus();
    }
    Hide();
    auto onEnd = std::move(m_onEnd);
    Destroy();
    if (onEnd)
        onEnd(code);
}

std::vector<ModelessDialog*> ModelessDialog::OpenDialogs()
{
    return g_open;
}

int RunDialog(std::function<ModelessDialog*()> make, int failCode, int cancelCode)
{
    if (!vnw::UiHost::IsRunning())
        return failCode;
    auto waiter = std::make_shared<Waiter>();

    if (vnw::UiHost::IsUiThread()) {
        ModelessDialog* dialog = make();
        if (!dialog)
            return failCode;
        wxGUIEventLoop loop;
        bool ended = false;
        bool inside = false;
        dialog->Open([&](int code) {
            ended = true;
            waiter->code = code;
            if (inside)
                loop.ScheduleExit();
        });
        if (!ended) {
            inside = true;
            loop.Run();
        }
        return waiter->code;
    }

    const bool posted = Post([waiter, make = std::move(make), failCode] {
        {
            std::lock_guard lock(g_mutex);
            if (waiter->abandoned)
                return;
        }
        ModelessDialog* dialog = make();
        if (!dialog) {
            Complete(waiter, failCode);
            return;
        }
        {
            std::lock_guard lock(g_mutex);
            waiter->dialog = dialog;
        }
        dialog->Open([waiter](int code) { Complete(waiter, code); });
    });
    if (!posted)
        return failCode;

    const auto poll = std::chrono::milliseconds(vnw::GetSettings().uiCancelPollMs);
    std::unique_lock lock(g_mutex);
    while (!waiter->done) {
        lock.unlock();
        vnw::UiHost::WaitHereIfProcessEnds();
        const bool cancelled = vnw::GetSessionView().WaitCancelled();
        lock.lock();
        if (waiter->done)
            break;
        if (cancelled) {
            waiter->abandoned = true;
            lock.unlock();
            // The dialog may already be open: end it for the caller. Its code is the answer.
            Post([waiter] {
                if (ModelessDialog* dialog = waiter->dialog.get())
                    dialog->EndWith(dialog->CancelCode());
            });
            return cancelCode;
        }
        g_cv.wait_for(lock, poll);
    }
    const int code = waiter->code;
    lock.unlock();
    // A dialog ended by the process's end answers no one.
    vnw::UiHost::WaitHereIfProcessEnds();
    return code;
}

void EndAllDialogs()
{
    // EndWith erases from g_open, so the loop walks a copy.
    for (ModelessDialog* dialog : std::vector<ModelessDialog*>(g_open))
        dialog->EndWith(dialog->CancelCode());
}

void CentreOverLobby(wxTopLevelWindow* window)
{
    const wxWindow* lobby = vnw::GetSessionView().LobbyWindow();
    if (!lobby || !lobby->IsShownOnScreen()) {
        window->CentreOnScreen();
        return;
    }
    const wxRect over = lobby->GetScreenRect();
    const int at = wxDisplay::GetFromWindow(lobby);
    const wxRect screen = wxDisplay(at == wxNOT_FOUND ? 0u : static_cast<unsigned>(at)).GetClientArea();
    const wxSize size = window->GetSize();
    wxPoint pos(over.x + (over.width - size.x) / 2, over.y + (over.height - size.y) / 2);
    pos.x = std::max(screen.x, std::min(pos.x, screen.GetRight() + 1 - size.x));
    pos.y = std::max(screen.y, std::min(pos.y, screen.GetBottom() + 1 - size.y));
    window->Move(pos);
    KeepFirstPlace(*window);
}

} // namespace ui
