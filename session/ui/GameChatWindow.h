// The game chat window beside a game, with its own place in the user interface.
//
// Called from any thread. Close is synchronous: when it returns the window is gone.
#pragma once

#include "session/ui/LookColour.h"

#include <string>

class IGameChatWindow {
public:
    virtual ~IGameChatWindow() = default;
    virtual bool Start() = 0;
    virtual bool IsOpen() = 0;
    virtual void Close() = 0;
    virtual void Show(bool show) = 0;
    virtual void AddChatLine(
        const std::string& text, LookColour textColour, const std::string& label, LookColour labelColour)
        = 0;
    virtual void AddPlayer(const std::string& name) = 0;
    virtual void OnPlayerLeft(const std::string& name) = 0;
};
