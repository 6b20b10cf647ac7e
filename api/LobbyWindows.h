// The game's view of the library's own windows: the handles GetGatheringPlaceHwnd and
// GetGameChatHwnd give out, and showing or hiding the lobby window.
//
// The user interface installs one object (ui::Install<ILobbyWindows>); without one the
// exports give NULL and show nothing. Called from the game's thread.
#pragma once

#include "vnwin.h"

class ILobbyWindows {
public:
    virtual ~ILobbyWindows() = default;
    // The lobby window's vnwin handle, or null while it does not exist.
    virtual HWND LobbyWindow() = 0;
    // The game chat window's vnwin handle, or null while there is none.
    virtual HWND GameChatWindow() = 0;
    // Shows the lobby window (restored) or hides it.
    virtual void ShowLobbyWindow(bool show) = 0;
};
