// The start and close of the user interface and of the lobby window.
//
// StartLobbyWindow is called by the log-on on the game's thread; CloseLobbyWindow by the
// teardown on whichever thread runs it, the UI thread included.
#pragma once

class IUiHost {
public:
    virtual ~IUiHost() = default;
    // Starts the UI (once per process) and the lobby window; false without a display.
    virtual bool StartLobbyWindow() = 0;
    virtual bool HasLobbyWindow() = 0;
    virtual bool IsUiThread() = 0;
    // Asks the lobby window to close (WM_CLOSE) and waits up to waitMs for it to end, except on
    // the UI thread itself, where it never waits. True when the window has ended.
    virtual bool CloseLobbyWindow(int waitMs) = 0;
};
