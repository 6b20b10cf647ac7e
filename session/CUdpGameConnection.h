// The game's UDP datagrams: one socket bound to the own UDP port and connected to the UDP port
// that the game server names (the kernel then drops datagrams from anyone else), the senders,
// the read of RecvUDPMessage, and UdpReceiveThread, which runs only when the game registered UDP
// delivery before the connection opened.
//
// With an event registered the game's event is tied to the socket (vnwin_EventSelect): the
// kernel wakes the game once per datagram and RecvUDPMessage reads and dispatches it on the
// game's thread. The receive thread then only waits for Stop, a change of the registration and
// a failed socket. Where the socket has no descriptor to tie, the thread notices each datagram,
// sets the game's event and waits on the handler's handover event until the game has read it.
//
// With a window registered the socket is the window's source (vnwin_SetWindowSource): a game
// thread waiting for the window's messages with none to take reads the datagram itself and posts
// it as the receive thread would, which keeps off the socket meanwhile and for a moment after.
// Without a descriptor, or while no game thread waits, the receive thread reads and posts.
//
// Threads: Connect and StartReceiveThread on the game server's receive thread; the senders and
// Receive on the game's thread; Stop on whichever thread ends the game. m_csSend is held around
// every send; m_csRead around every read of the socket, by the receive thread, Receive and a
// game thread serving the window alike, and around the post of what a read took. The socket and
// the thread handle are under m_mxHandles; the tied event and the window's source under m_mxTie.
// The object must be held by a shared_ptr; the receive thread shares it.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/WorkerThread.h"
#include "protocol/RQComSoc.h"
#include "session/ConnectionSupport.h"
#include "session/ResidentReaders.h"
#include "vnwin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class CUdpMsgHandler;

class CUdpGameConnection : public std::enable_shared_from_this<CUdpGameConnection> {
public:
    CUdpGameConnection();
    // Stops the connection first when Stop has not run.
    ~CUdpGameConnection();
    CUdpGameConnection(const CUdpGameConnection&) = delete;
    CUdpGameConnection& operator=(const CUdpGameConnection&) = delete;

    // Binds the own UDP port and connects to host:port. FALSE after the socket error was shown.
    BOOL Connect(const std::string& host, int port);
    // Connect over an open socket of the caller's (Connect opens one on the own UDP port), which
    // need not have a system descriptor: the receive thread then reads and posts every datagram.
    BOOL ConnectOver(RQSocketPtr socket, const std::string& host, int port);
    void StartReceiveThread();
    // Closes the socket, sets the stop flag, lets a receive thread waiting for the game go on
    // and stops it (never waiting for its own). 1.
    int Stop();

    // TRUE when sent; no box and no status change on failure.
    BOOL SendGameMessage(const void* data, int length);
    BOOL SendPointMessage(const void* data, int length, int toPlayer, int second);

    // RecvUDPMessage's read on the game's thread: the bytes copied of a game message (and its key
    // in *keyOut), -1 when nothing is waiting, 0 after a socket failure or when the datagram
    // was no game message.
    int Receive(void* buffer, int size, DWORD* keyOut);
    // 1 when a datagram can be read at once, else 0.
    int CheckForAny();
    // The game changed its UDP registration: the receive thread looks at it again at once.
    void RegistrationChanged();

    bool IsStopped() const { return m_bStopped.load(); }
    const std::shared_ptr<CUdpMsgHandler>& GetHandler() const { return m_pHandler; }
    RQSocketPtr GetSocket() const;
    bool HasReceiveThread() const;
    bool ReceiveThreadRunning() const;

    vnw::CriticalSection m_csSend;
    vnw::CriticalSection m_csRead;

private:
    friend uint32_t UdpReceiveThread(std::shared_ptr<CUdpGameConnection> connection, std::stop_token stop);

    using Clock = std::chrono::steady_clock;

    BOOL Send(int32_t type, const void* data, int length, int toPlayer, int second);
    // Ties event (null: none) to the socket in place of the one tied before; false when it is
    // not tied (stopped, no socket, or no descriptor to watch).
    bool TieEvent(HANDLE event);
    // Makes the held socket window's source (null: none) in place of the one before; false when
    // it is not (stopped, no descriptor, no such window).
    bool SourceWindow(HWND window, const vnw::WsHeldDescriptor& held);
    // The source's procedure (vnwin_SourceProc) on a game thread waiting on the window.
    static int ServeSource(void* context, int what);
    // VNWIN_SOURCE_READY: 1 a datagram was read (and posted) or there was none, 0 the receive
    // thread is inside a read, -1 not now (stopped, another way registered, a failed read).
    int ReadForWaitingGame(HWND window);
    // The receive thread's: waits while a game thread serves the window or did a moment ago;
    // false at once when none does.
    bool KeepOffForGame(ResidentReaders::Park& park);
    // Wakes the receive thread out of a park, after a change it must see (the stop, a registration).
    void WakeParkedReceiver();

    const std::shared_ptr<CUdpMsgHandler> m_pHandler;

    KeptCodec m_sendCodec; // under m_csSend
    KeptCodec m_readCodec; // under m_csRead

    mutable std::mutex m_mxHandles; // over the two fields below
    RQSocketPtr m_pSocket;
    std::shared_ptr<vnw::WorkerThread> m_hReceiveThread;

    std::mutex m_mxTie; // over m_hTied, the source, and the stop flag's check before either
    HANDLE m_hTied = nullptr;
    HWND m_hSourceWindow = nullptr;
    DWORD m_nSourceId = 0;

    // Game threads serving the window: the receive thread keeps off the socket meanwhile and
    // for a linger after, so a game that takes datagram after datagram is never handed one.
    std::mutex m_mxResident; // over m_readers
    ResidentReaders m_readers;
    // The receive thread set the game's event for a datagram and waits until the game read it.
    std::atomic<bool> m_bAwaitingRead {false};

    std::atomic<bool> m_bStopped {false};
};

// The body of the UDP receive thread.
uint32_t UdpReceiveThread(std::shared_ptr<CUdpGameConnection> connection, std::stop_token stop);
