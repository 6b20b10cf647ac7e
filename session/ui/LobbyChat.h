// The lobby frame's room chat: its lines, caption and list of players.
//
// Called from any thread; the lines are carried out on the lobby window's thread in call order.
#pragma once

#include "session/ui/LookColour.h"

#include <string>

class ILobbyChat {
public:
    virtual ~ILobbyChat() = default;
    virtual void AddChatLine(
        const std::string& text, LookColour textColour, const std::string& label, LookColour labelColour)
        = 0;
    virtual void ClearChatDisplay() = 0;
    virtual void SetChatCaption(const std::string& caption) = 0;
    virtual void AddChatListPlayer(const std::string& name) = 0;
    virtual void RemoveChatListPlayer(const std::string& name) = 0;
    virtual void ClearChatList() = 0;
    // The frame's mute list (exact, case-sensitive match).
    virtual bool IsMuted(const std::string& name) = 0;
    // The frame's preferred-opponent list (exact, case-sensitive match).
    virtual bool IsPreferred(const std::string& /*name*/) { return false; }
};
