// The News & Info window: the service's news or welcome message, one window per message shown,
// each with the role of a thread of its own (`CdlgNewsThread`) and its window on the UI thread.
//
// Threads: `CdlgNewsInfo` belongs to the UI thread. The seam (`CNewsWindows`) may be called on
// any thread; its list of running threads is guarded by its mutex.
#pragma once

#include "lobby/ui/UiThread.h"
#include "session/ui/NewsWindow.h"

#include <wx/dialog.h>
#include <wx/weakref.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class wxCheckBox;
class wxTextCtrl;
class CdlgNewsThread;

enum : int {
    IDD_NEWS_INFO = 378,
    IDC_NEWS_TEXT = 1187,
    IDC_NEWS_DONT_REPEAT = 1188,
};

class CdlgNewsInfo : public wxDialog {
public:
    static constexpr std::size_t kMaxText = 2000;

    CdlgNewsInfo(const std::string& text, bool dontRepeat, std::weak_ptr<CdlgNewsThread> thread);

    bool CreateAndInit();
    // WM_CLOSE (the close box, OK, the session's shutdown): writes "JustNewMessages", ends the
    // thread and destroys the window.
    void OnClose();
    // Esc: destroys the window without writing, and ends the thread.
    void OnCancel();

    wxTextCtrl* Text() const { return m_pText; }
    wxCheckBox* DontRepeat() const { return m_pDontRepeat; }
    wxWindow* OkButton() const { return m_pOk; }

private:
    void End(bool save);

    int m_bDontRepeat;
    std::string m_strText;
    wxTextCtrl* m_pText = nullptr;
    wxCheckBox* m_pDontRepeat = nullptr;
    wxWindow* m_pOk = nullptr;
    bool m_ended = false;
    std::weak_ptr<CdlgNewsThread> m_thread;
};

class CdlgNewsThread : public ui::UiThread {
public:
    CdlgNewsThread(std::string text, bool dontRepeat);

    CdlgNewsInfo* MainWindow() const { return m_pMainWnd.get(); }
    // The window is going: the thread lets go of it and its loop ends (UI thread).
    void ReleaseWindow();
    // Closes the window as the shutdown does and returns once it is gone (off the UI thread,
    // up to the windowCloseWaitMs setting).
    void CloseNews();

protected:
    bool InitInstance() override;
    int ExitInstance() override;
    void OnClose() override;

private:
    std::string m_strText;
    int m_bDontRepeat;
    wxWeakRef<CdlgNewsInfo> m_pMainWnd;
};

// The session's door to the news windows.
class CNewsWindows final : public INewsWindows {
public:
    bool Start(const std::string& newsText, bool dontRepeat) override;
    bool IsOpen() override;
    void CloseAll() override;

    // The last news thread started while it runs (g_pNewsThread), or null.
    std::shared_ptr<CdlgNewsThread> Current();
    std::vector<std::shared_ptr<CdlgNewsThread>> Running();

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<CdlgNewsThread>> m_threads; // guarded by m_mutex
};

CNewsWindows& GetNewsWindows();
// Makes the wx news windows the ones the session uses.
void InstallNewsWindows();
