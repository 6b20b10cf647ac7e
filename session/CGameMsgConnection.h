// The game's own TCP messages: the connection to the host and port that the game server names
// in MSG_GAME_ADDRESS, logged on with MSG_LOG_ON, carrying MSG_GAME_MESSAGE (to every player)
// and MSG_GAME_POINT_MESSAGE (to one) out, and the point messages in to a CGameMsgHandler on its
// receive thread, GameMsgReceiveThread.
//
// The log-on carries the member's password in the clear to the host the game server names: the
// host must have it, so it stays; it is never shown or kept anywhere but in the message.
//
// Threads: Connect on the game server's receive thread; the senders on the game's thread and
// the receive thread (keep-alive replies); Disconnect on whichever thread ends the game. m_csSend
// is held around every socket send; m_csReceive by whichever thread reads the socket, for each
// read step: the receive thread, or a game thread that waits with nothing queued and reads the
// socket itself (ReadForWaitingGame), while the receive thread keeps off. Without a system
// descriptor only the receive thread reads, one wait-and-read step at a time. The socket, the
// handler and the thread handle are under m_mxHandles, held only to copy or swap them. The
// object must be held by a shared_ptr; the receive thread shares it.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/WorkerThread.h"
#include "protocol/FrameStream.h"
#include "protocol/RQComSoc.h"
#include "session/ConnectionSupport.h"
#include "session/ResidentReaders.h"
#include "vnwin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class CGameMsgHandler;
class ProcessMsg;

class CGameMsgConnection : public std::enable_shared_from_this<CGameMsgConnection> {
public:
    // The most data a game message can carry in one frame of 65535 bytes.
    static constexpr int kMaxGameMessage = 65535 - 12 - 4; // MSG_GAME_MESSAGE: header, block length
    static constexpr int kMaxPointMessage = 65535 - 12 - 12; // MSG_GAME_POINT_MESSAGE: two integers more

    CGameMsgConnection();
    // Disconnects when still connected; the handler goes with the last of its holders.
    ~CGameMsgConnection();
    CGameMsgConnection(const CGameMsgConnection&) = delete;
    CGameMsgConnection& operator=(const CGameMsgConnection&) = delete;

    // 1 connected, logged on and its receive thread running; -1 otherwise (an open or connect
    // failure has been shown).
    int Connect(const std::string& host, int port);
    // Connect over a socket of the caller's (Connect makes one through the manager), which need
    // not have a system descriptor: the receive thread then reads through the socket's framing.
    int ConnectOver(RQSocketPtr socket, const std::string& host, int port);
    BOOL SendLogOn();
    // Starts GameMsgReceiveThread with a new handler and records both; null when it cannot start.
    std::shared_ptr<vnw::WorkerThread> StartReceiveThread();
    // TRUE when sent. Data too long for one frame, or missing, is refused with FALSE before
    // anything is sent, and nothing else happens. A failed send tells the user once (while the
    // game-connect status is not -1) and sets the status to -1.
    BOOL SendGameMessage(const void* data, int length);
    BOOL SendPointMessage(const void* data, int length, int toPlayer, int second);
    BOOL SendKeepAliveReply();
    // Closes the socket, ends the handler's waiting readers and stops the receive thread (never
    // waiting for its own). Returns 1 in every case; does nothing the second time.
    int Disconnect();

    std::shared_ptr<CGameMsgHandler> GetHandler() const;
    void SetHandler(std::shared_ptr<CGameMsgHandler> handler);
    RQSocketPtr GetSocket() const;
    int GetPort() const { return m_nPort.load(); }
    bool HasReceiveThread() const;
    bool ReceiveThreadRunning() const;
    // Connected (from just before the receive thread starts) and not yet disconnected.
    bool IsActive() const { return m_bActive.load(); }

    // For a game thread waiting for handler's queue with nothing in it: reads the socket itself,
    // waiting up to milliseconds, instead of having the receive thread hand each message over.
    // Read: it read or waited (the caller looks at the queue again). Busy: the receive thread is
    // inside a read (the caller waits a moment for its hand-over and asks again). No: it cannot
    // (no system descriptor, a delivery registered, another handler, this thread inside a read,
    // a failed stream): the caller waits for the receive thread.
    enum class GameRead { Read, Busy, No };
    GameRead ReadForWaitingGame(CGameMsgHandler& handler, int milliseconds);
    // Ends a game thread's wait inside ReadForWaitingGame.
    void WakeGameReader();

    vnw::CriticalSection m_csSend;
    vnw::CriticalSection m_csReceive;

private:
    friend uint32_t GameMsgReceiveThread(std::shared_ptr<CGameMsgConnection> connection,
        std::shared_ptr<CGameMsgHandler> handler, std::stop_token stop);
    using Clock = std::chrono::steady_clock;

    // The receive loop over the held descriptor; RunReceiveLoop's results.
    int RunStreamLoop(ProcessMsg& handler, int fd, const std::function<bool()>& going);
    // One step under m_csReceive: the frames already read, else one read and its frames (none
    // when the last read drained the socket and no wait since found it readable: waited). Messages
    // dispatched, 0 when nothing was there, -1 once the stream failed (m_nStreamFailure says how).
    // forGame is the handler of a game thread reading, which queues only. With block, a step that
    // finds nothing waits in a read (FrameStream::ReadWaiting).
    int StreamStepLocked(ProcessMsg& handler, CGameMsgHandler* forGame, const std::function<bool()>& going,
        int fd, bool waited, bool block = false);
    // Whether a game thread reads, or did a moment ago and likely comes back.
    bool GameReaderNearLocked() const;
    BOOL SendGame(int32_t type, const void* data, int length, int toPlayer, int second, const char* caption);

    KeptCodec m_sendCodec; // under m_csSend

    mutable std::mutex m_mxHandles; // over the three fields below
    RQSocketPtr m_pSocket;
    std::shared_ptr<CGameMsgHandler> m_pHandler;
    std::atomic<const CGameMsgHandler*> m_pHandlerSeen {nullptr}; // m_pHandler, compared without the lock
    std::shared_ptr<vnw::WorkerThread> m_hReceiveThread;

    // The stream, read by the receive thread or a waiting game thread, under m_csReceive.
    FrameStream m_stream;
    KeptCodec m_streamCodec;
    int m_nStreamFailure = 0;

    // A game thread reading: the receive thread keeps off the socket meanwhile and for a linger
    // after, so a game that takes message after message is never handed one.
    mutable std::mutex m_mxResident; // over the fields below
    ResidentReaders m_readers;
    vnw::WsHeldDescriptor m_held; // the receive thread's, for its life
    bool m_bWaitingReads = false; // m_held's reads may block (their time limit is set)
    int m_nWakeFd = -1; // ends the game thread's wait
    int m_nReceiverWakeFd = -1; // ends the receive thread's wait: a game thread left it frames

    std::atomic<int> m_nPort {0};
    std::atomic<bool> m_bActive {false};
};

// The body of the game-message receive thread.
uint32_t GameMsgReceiveThread(std::shared_ptr<CGameMsgConnection> connection,
    std::shared_ptr<CGameMsgHandler> handler, std::stop_token stop);
