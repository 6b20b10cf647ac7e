// The game's side of the session's notifications.
//
// The notification registrations (the TellMe exports, session/Notify.h) implement this
// interface and are the notifier whenever no other is installed; tests install a recording
// game. Deliveries happen on the thread that detected the event and never while a session lock
// is held.
#pragma once

#include "VarnholtNW.h"

#include <string>

class IGameNotifier {
public:
    virtual ~IGameNotifier() = default;
    // The game-connected registration: 1 connected, 0 connection lost.
    virtual void GameConnected(int connected) = 0;
    // The player-left registration, with the player's number.
    virtual void PlayerLeft(int playerNumber) = 0;
    // The player-joined registration: another member joined the own running game (the status
    // was raised first).
    virtual void PlayerJoined() { }
    // The user-disconnected registration, with the own player number.
    virtual void UserDisconnected(int /*ownPlayerNumber*/) { }
    // The special-chat registration: false when the game has not enabled it (nothing is
    // delivered then). The text comes cut to 255 characters; the sender is at most 31.
    virtual bool SpecialChat(const std::string& /*text*/, const std::string& /*sender*/, int /*kind*/)
    {
        return false;
    }
    // The public-info registration. The record needs to live only for the call: a posted
    // record is copied, and the copy is kept by the registrations until the next public-info
    // delivery, CloseDLL or its release through FreeGameMessageBuffer. True when the record was
    // posted; false when it was handed to a callback (which has returned) or not delivered.
    virtual bool PublicInfo(PublicInfoRecord* /*record*/) { return false; }
};

// The installed notifier must outlive every delivery through it; null puts the game's own
// registrations (session/Notify.h) back in place.
void SetGameNotifier(IGameNotifier* notifier);
// The installed notifier, else the registrations; never null.
IGameNotifier* GetGameNotifier();
