/*
 * News text is shown in a window of its own, and the user's choice not to see it again is stored
 * when the window closes. CNewsWindows keeps the list of running CdlgNewsThread objects; each
 * creates one CdlgNewsInfo in InitInstance and holds it until the window calls ReleaseWindow from
 * End. The window has only a weak reference back, so it does not keep its thread object alive.
 * Closing from outside goes the other way, from CloseAll through CloseNews to the window's
 * OnClose.
 */
#include "lobby/dialogs/CdlgNews.h"

#include "lobby/dialogs/CdlgChatLogic.h"
#include "lobby/look/Text.h"
#include "lobby/look/XrcResources.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"
#include "session/CLobbyApp.h"
#include "session/ui/UiSeam.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

CdlgNewsInfo::CdlgNewsInfo(const std::string& text, bool dontRepeat, std::weak_ptr<CdlgNewsThread> thread)
    : m_bDontRepeat(dontRepeat ? 1 : 0)
    , m_strText(text)
    , m_thread(std::move(thread))
{
}

bool CdlgNewsInfo::CreateAndInit()
{
    LoadXrcResources();
    if (!Create(nullptr, IDD_NEWS_INFO, "QOR.NET News & Info", wxDefaultPosition, wxDefaultSize,
            wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxDIALOG_NO_PARENT))
        return false;
    SetEscapeId(wxID_NONE); // Esc is handled below: it must not write the setting
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxPanel* client = wxXmlResource::Get()->LoadPanel(this, "378");
    if (client) {
        m_pText = XRCCTRL(*client, "1187", wxTextCtrl);
        m_pDontRepeat = XRCCTRL(*client, "1188", wxCheckBox);
        m_pOk = client->FindWindow(wxWindowID(1));
    }
    if (!client || !m_pText || !m_pDontRepeat || !m_pOk)
        return false;
    sizer->Add(client, 1, wxEXPAND);
    SetSizerAndFit(sizer);

    // The whole text is shown from its start, however long the server made it.
    m_pText->ChangeValue(vnw::FromCp1252(vnw::NewsDisplayText(m_strText)));
    m_pDontRepeat->SetValue(m_bDontRepeat != 0);
    m_pText->SetInsertionPoint(0);
    m_pText->ShowPosition(0);

    // The button event travels up to the panel, and the close is deferred so that the window is
    // not torn down inside its own button's handler.
    client->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { CallAfter([this] { OnClose(); }); }, 1);
    // Before End has run, a close request is vetoed where possible and sent through OnClose, so
    // the setting is saved; once m_ended is set, the event passes on to default handling.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (m_ended) {
            e.Skip();
            return;
        }
        if (e.CanVeto())
            e.Veto();
        OnClose();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            OnCancel();
            return;
        }
        e.Skip();
    });
    if (auto* ok = dynamic_cast<wxButton*>(m_pOk))
        ok->SetDefault();
    Centre();
    Show();
    m_pOk->SetFocus();
    return true;
}

void CdlgNewsInfo::End(bool save)
{
    if (m_ended)
        return;
    // Set before anything else, so a second close, such as a queued OK after the close box,
    // neither saves nor quits again.
    m_ended = true;
    if (save) {
        // Only the check box is read back: the text is the server's and may be of any length.
        m_bDontRepeat = m_pDontRepeat->GetValue() ? 1 : 0;
        theApp.WriteMemberInt("JustNewMessages", m_bDontRepeat);
    }
    // The thread may already be gone, hence the lock; releasing first makes it drop its pointer
    // before this window is destroyed.
    if (auto thread = m_thread.lock())
        thread->ReleaseWindow();
    // The toolkit deletes a top-level window later; it must leave the screen now.
    Hide();
    Destroy();
}

void CdlgNewsInfo::OnClose()
{
    End(true);
}

void CdlgNewsInfo::OnCancel()
{
    End(false);
}

// --- CdlgNewsThread ---

CdlgNewsThread::CdlgNewsThread(std::string text, bool dontRepeat)
    : m_strText(std::move(text))
    , m_bDontRepeat(dontRepeat ? 1 : 0)
{
}

bool CdlgNewsThread::InitInstance()
{
    auto self = std::static_pointer_cast<CdlgNewsThread>(shared_from_this());
    auto* window = new (std::nothrow) CdlgNewsInfo(m_strText, m_bDontRepeat != 0, self);
    if (!window)
        return false;
    m_pMainWnd = window;
    if (!window->CreateAndInit()) {
        m_pMainWnd = nullptr;
        window->Destroy();
        return false;
    }
    return true;
}

void CdlgNewsThread::ReleaseWindow()
{
    // The pointer is cleared before Quit so that ExitInstance finds no window to destroy a second
    // time.
    m_pMainWnd = nullptr;
    Quit(0);
}

int CdlgNewsThread::ExitInstance()
{
    // A window is still held here only if the thread ends without the window's End; it is then
    // destroyed without saving the check box.
    if (CdlgNewsInfo* window = m_pMainWnd.get())
        window->Destroy();
    m_pMainWnd = nullptr;
    return UiThread::ExitInstance();
}

void CdlgNewsThread::OnClose()
{
    if (CdlgNewsInfo* window = m_pMainWnd.get())
        window->OnClose();
    else
        Quit(0);
}

void CdlgNewsThread::CloseNews()
{
    if (HasEnded())
        return;
    auto self = std::static_pointer_cast<CdlgNewsThread>(shared_from_this());
    // On the UI thread the close runs directly, since waiting there would block the thread that
    // has to do it.
    if (vnw::UiHost::IsUiThread()) {
        OnClose();
        return;
    }
    // The posted call holds a shared reference and checks HasEnded again, because the window may
    // close before the call runs. The wait is bounded by windowCloseWaitMs and skipped when
    // posting fails.
    if (ui::Post([self] {
            if (!self->HasEnded())
                self->OnClose();
        }))
        WaitFor(std::chrono::milliseconds(vnw::GetSettings().windowCloseWaitMs));
}

// --- CNewsWindows ---

bool CNewsWindows::Start(const std::string& newsText, bool dontRepeat)
{
    std::shared_ptr<CdlgNewsThread> thread;
    try {
        thread = std::make_shared<CdlgNewsThread>(newsText, dontRepeat);
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        // The thread is listed before it starts, and the lock is released before Start; a failed
        // start takes the entry out again.
        std::lock_guard lock(m_mutex);
        std::erase_if(m_threads, [](const auto& t) { return t->HasEnded(); });
        m_threads.push_back(thread);
    }
    if (!thread->Start()) {
        std::lock_guard lock(m_mutex);
        std::erase(m_threads, thread);
        return false;
    }
    return true;
}

// Returns a copy made under the lock, so callers can work through it, and even wait, without
// holding the mutex.
std::vector<std::shared_ptr<CdlgNewsThread>> CNewsWindows::Running()
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_threads, [](const auto& t) { return t->HasEnded(); });
    return m_threads;
}

std::shared_ptr<CdlgNewsThread> CNewsWindows::Current()
{
    auto running = Running();
    // New threads are added at the back, so this is the latest one started that has not ended:
    // with A, B, C and C ended, it is B.
    return running.empty() ? nullptr : running.back();
}

bool CNewsWindows::IsOpen()
{
    return !Running().empty();
}

void CNewsWindows::CloseAll()
{
    // Windows are closed one after another, so off the UI thread the waits can add up: three
    // windows may take up to three times the limit.
    for (const auto& thread : Running())
        thread->CloseNews();
}

CNewsWindows& GetNewsWindows()
{
    static CNewsWindows s_windows;
    return s_windows;
}

void InstallNewsWindows()
{
    ui::Install<INewsWindows>(&GetNewsWindows());
}
