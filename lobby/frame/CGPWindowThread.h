// The lobby window's "thread": it builds the lobby frame when the log-on has succeeded, and its
// end (after the session's close) ends the session too. Its window lives on the one UI thread;
// the completion future stands in for the thread handle that the teardown waits on.
//
// The install function puts the lobby's doors in place for the session: the start and close of
// the lobby window (IUiHost), its handle for the game, its buttons, pings, status bar, room chat,
// wait cursor and beep, and the session view of the lobby's foundation. Each door is one object
// for the life of the process; a call that arrives while no frame exists does nothing.
//
// Threads: the doors may be called on any thread; the frame is reached on the UI thread only.
#pragma once

#include "lobby/ui/UiThread.h"

#include <functional>
#include <memory>

class CGPMainFrame;

class CGPWindowThread : public ui::UiThread {
public:
    // The window's title carries this version ("" for none).
    explicit CGPWindowThread(std::string productVersion);

protected:
    bool InitInstance() override;
    int ExitInstance() override;
    void OnClose() override;

private:
    std::string m_strVersion;
};

struct LobbyWindowHooks {
    // Run when the lobby window's thread has ended (CloseDLL; it must cope with being called
    // while the session's own teardown is under way).
    std::function<void()> onExit;
    // Whether the game hides the lobby, so that the library's boxes do not show.
    std::function<bool()> msgBoxSuppressed;
};

// Installs the lobby window's doors (once per process; later calls replace the hooks only).
void InstallLobbyWindow(LobbyWindowHooks hooks = {});

// The lobby frame while it exists (UI thread), the CLobbyApp::m_pMainFrame of the session.
CGPMainFrame* GetMainFrame();
// The running lobby thread, or null (any thread).
std::shared_ptr<CGPWindowThread> GetLobbyThread();
