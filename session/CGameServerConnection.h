// The session's TCP connection to the server of the member's current game: the introduction
// (MSG_HELLO), the game's requests, the buffer-data reply, the player list's life, and the
// receive thread GameServerReceiveThread, whose messages go to a CGameServerMsgHandler.
//
// The room side makes the object (SetServer), connects it and starts its thread when the room
// server approves, and ends it with Disconnect; the session holds it in
// CLobbyApp::m_pGameServerConnection. It must be held by a shared_ptr: the receive thread holds
// it too, so a Disconnect from any thread, or from a callback inside a delivery, never leaves a
// thread running in a destroyed object.
//
// Threads: Connect and Disconnect from the room's receive thread, the game's thread (GameClose,
// CloseDLL) or this connection's own receive thread (a failed MSG_GAME_ADDRESS); the senders from
// the game's thread, the lobby window's, the game chat window's and the receive thread. m_csSend
// is held around every socket send; m_csReply guards the reply; the socket pointer, the host and
// the thread handle are under m_mxHandles, held only to copy or swap them. Flags are atomic.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/WorkerThread.h"
#include "protocol/RQComSoc.h"
#include "vnwin.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

class MsgCodec;

class CGameServerConnection : public std::enable_shared_from_this<CGameServerConnection> {
public:
    CGameServerConnection();
    // Ends the connection when it is still up; otherwise only hands the socket back.
    ~CGameServerConnection();
    CGameServerConnection(const CGameServerConnection&) = delete;
    CGameServerConnection& operator=(const CGameServerConnection&) = delete;

    void SetServer(const std::string& host, int port);
    // 1 connected and introduced (the player list then holds only the own record), else 0: a
    // socket failure has been shown; a hello that could not be sent shows nothing.
    int Connect();
    // Starts GameServerReceiveThread and records its handle, which it also returns, also when
    // the thread has failed and disconnected meanwhile (it reports that itself). Null when the
    // connection was already down (no thread is started; whoever ended it reported it) or no
    // thread could start: the caller then disconnects, and reports only the latter.
    std::shared_ptr<vnw::WorkerThread> StartReceiveThread();
    // Ends the game's UDP and game-message connections, says MSG_LEAVE, closes the socket,
    // closes the game chat window, stops the receive thread (never waiting for its own) and
    // frees the player list. Does nothing unless this object is connected. Returns 1.
    int Disconnect();

    // --- requests: TRUE when sent ---
    BOOL SendHello();
    BOOL SendLeave();
    BOOL SendStartGame();
    BOOL SendChat(const char* sender, const char* text);
    BOOL SendPrivateChat(const char* recipient, const char* sender, const char* text);
    BOOL SendActivatePlayer(const std::string& name);
    BOOL SendCustomMessage(const void* data, int length);
    BOOL SendSetBufferData(const void* data, int length, int slot);
    BOOL SendGetBufferData(int size, int slot);
    BOOL SendKeepAliveReply();

    // The two phases of GetGameServerBufferData. No request outstanding: sends one, fills
    // size zero bytes and returns 0. Outstanding without a reply: 0. Reply there: copies
    // min(size, its length) bytes, releases it and returns 1.
    int ReadBufferData(void* buffer, int size, int slot);
    // OnBufferData's part: the reply replaces one not yet collected.
    void StoreReply(std::vector<uint8_t> data);

    RQSocketPtr GetSocket() const;
    std::string GetHost() const;
    int GetPort() const { return m_nPort.load(); }
    // This object connected and not yet disconnected.
    bool IsConnected() const { return m_bConnected.load(); }
    bool HasReceiveThread() const;
    bool ReceiveThreadRunning() const;

    std::atomic<bool> m_bReplyPending {false}; // a buffer-data request is outstanding
    vnw::CriticalSection m_csReply; // over m_pReply
    vnw::CriticalSection m_csSend;

private:
    int Send(int32_t type, const std::function<bool(MsgCodec&)>& fill);

    std::unique_ptr<std::vector<uint8_t>> m_pReply; // under m_csReply; null when none

    mutable std::mutex m_mxHandles; // over the fields below
    RQSocketPtr m_pSocket;
    std::string m_strHost;
    std::shared_ptr<vnw::WorkerThread> m_hReceiveThread;

    std::atomic<int> m_nPort {0};
    std::atomic<bool> m_bConnected {false};
};

// The body of the game server's receive thread.
uint32_t GameServerReceiveThread(std::shared_ptr<CGameServerConnection> connection, std::stop_token stop);

// Empties and deletes the player list: from the last record to the first, each is deactivated,
// unlinked and, unless it is the own record, destroyed (the game hears of each player who left
// once the list's lock is let go). 0.
int FreePlayerList();

// Opens the game chat window; FALSE after telling the user it could not.
BOOL StartGameChatThread();
