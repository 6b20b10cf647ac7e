// The handler of the game server's messages, on GameServerReceiveThread: the game's address
// (which opens the game's UDP and game-message connections), the member's entry, keep-alives,
// custom data, buffer data and the game chat.
//
// Threads: its connection's receive thread only. It holds the connection by shared ownership;
// what it changes elsewhere is guarded by the owners of those objects, and it calls the UI and
// the game only while holding no session lock.
#pragma once

#include "protocol/ProcessMsg.h"

#include <memory>
#include <string>

class CGameServerConnection;

class CGameServerMsgHandler : public ProcessMsg {
public:
    CGameServerMsgHandler(
        std::shared_ptr<const FrmtCtrl> table, std::shared_ptr<CGameServerConnection> connection);

    int32_t OnGameAddress(const uint8_t* msg) override;
    int32_t OnMemberEntered(const uint8_t* msg) override;
    int32_t OnMemberLeft(const uint8_t* msg) override;
    int32_t OnKeepAlive(const uint8_t* msg) override;
    int32_t OnGameConnecting(const uint8_t* msg) override;
    int32_t OnGame502(const uint8_t* msg) override;
    int32_t OnCustomServerData(const uint8_t* msg) override;
    int32_t OnBufferData(const uint8_t* msg) override;
    int32_t OnChat(const uint8_t* msg) override;
    int32_t OnPrivateChat(const uint8_t* msg) override;

private:
    std::shared_ptr<CGameServerConnection> m_pConnection;
};

// The mute rule of chat lines, read afresh for each line: the member's "MuteAll" 1 mutes every
// sender but the own member; 2 mutes the senders on the lobby window's mute list (exact match);
// any other value mutes nothing.
bool IsChatSenderMuted(const std::string& sender);
