// The lobby frame's other operations that the session calls: its buttons, tool tips and pings.
//
// Called from any thread.
#pragma once

#include <string>

class ILobbyFrame {
public:
    virtual ~ILobbyFrame() = default;
    virtual void UpdateButtons(bool connected) = 0;
    virtual void ShowToolTips(bool show) = 0;
    // Round trip in milliseconds, or -1.
    virtual int PingHost(const std::string& host) = 0;
    // Brings the lobby window to the foreground (best effort).
    virtual void BringToForeground() { }
};
