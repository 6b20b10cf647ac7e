// What the lobby's foundation reads of the session: the state the box owner rule and the
// suppression look at, the support addresses, and whether a waiting caller should give up.
//
// The session installs its view (reading g_bMsgBoxSuppressed, g_LocalMember, theApp.m_pMainFrame,
// g_strSupportEmail, g_bClosing and the calling thread's stop request); tests install fakes.
// Without one, the default view reads the session's game flags, g_bClosing and the calling
// worker thread's stop token, and knows no lobby window and no suppression yet.
// Threads: the view's functions are called on any thread and must not take a session lock that
// a caller of ui::Invoke may hold.
#pragma once

#include <string>

class wxWindow;

namespace vnw {

class ISessionView {
public:
    virtual ~ISessionView() = default;
    virtual bool MsgBoxSuppressed() const = 0;
    virtual bool GameStartedOrRunning() const = 0;
    // The lobby frame, or null before it exists. Read on the UI thread only.
    virtual wxWindow* LobbyWindow() const = 0;
    virtual bool LobbyWindowExists() const = 0;
    virtual std::string SupportEmail() const = 0;
    virtual std::string SupportWebPage() const = 0;
    // True when a wait of the calling thread must end now: the session is closing, or the
    // calling thread was told to stop.
    virtual bool WaitCancelled() const = 0;
};

// Installs the view (null restores the default). The view must outlive every call through it.
void SetSessionView(ISessionView* view);
ISessionView& GetSessionView();

} // namespace vnw
