#include "session/CUdpGameConnection.h"

#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CUdpMsgHandler.h"
#include "session/ConnectionSupport.h"
#include "session/Notify.h"
#include "session/ui/MessageBoxes.h"

#include <algorithm>
#include <utility>

namespace {

// The read of a datagram that ReceiveMsgNoWait already took in: the second half of the receive
// step, on the same checks.
ReceiveOutcome DecodeHeld(RQComSoc& socket, MsgCodec& codec, int frame)
{
    uint8_t head[MsgHdr::kSize] = {};
    if (socket.GetMsg(head, sizeof head, 1) < 0)
        return ReceiveOutcome::SocketError;
    MsgHdr header;
    header.FromNet(head);
    if (frame <= 0 || header.m_nLength > static_cast<uint32_t>(frame))
        return ReceiveOutcome::HeaderRefused;
    uint8_t* buffer = nullptr;
    if (!codec.BeginDecode(header, buffer, static_cast<std::size_t>(frame)) || !buffer)
        return ReceiveOutcome::HeaderRefused;
    int taken = socket.GetMsg(buffer, static_cast<int>(header.m_nLength), 0);
    if (taken < 0)
        return ReceiveOutcome::SocketError;
    if (taken == 0)
        return ReceiveOutcome::NotYet;
    if (taken != static_cast<int>(header.m_nLength) || !codec.Decode())
        return ReceiveOutcome::BodyRefused;
    return ReceiveOutcome::Message;
}

bool EventDelivery()
{
    UdpNotifyRecord notify = GetUdpNotify();
    return notify.enabled && notify.event;
}

} // namespace

CUdpGameConnection::CUdpGameConnection()
    : m_pHandler(std::make_shared<CUdpMsgHandler>(g_pMsgTable.Get()))
{
}

CUdpGameConnection::~CUdpGameConnection()
{
    // A receive thread must never outlive its connection's socket and handler.
    if (!m_bStopped)
        Stop();
}

RQSocketPtr CUdpGameConnection::GetSocket() const
{
    std::lock_guard lock(m_mxHandles);
    return m_pSocket;
}

bool CUdpGameConnection::HasReceiveThread() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread != nullptr;
}

bool CUdpGameConnection::ReceiveThreadRunning() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread && m_hReceiveThread->IsRunning();
}

BOOL CUdpGameConnection::Connect(const std::string& host, int port)
{
    RQSocketPtr socket = CreateSocketOrShow(RQ_SOCK_UDP);
    if (!socket)
        return FALSE;
    RQSocketPtr older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_pSocket, socket);
    }
    CloseThroughManager(older);
    uint32_t address = 0;
    if (!ResolveOrShow(*socket, host, address))
        return FALSE;
    // Connected, so the kernel drops datagrams from anyone but the game's host.
    if (socket->Open(0, g_LocalMember.m_nUdpPort) == -1 || socket->Connect(address, port) == -1) {
        ShowSocketError(socket->GetLastError());
        return FALSE;
    }
    m_bStopped = false;
    return TRUE;
}

void CUdpGameConnection::StartReceiveThread()
{
    std::shared_ptr<CUdpGameConnection> self = weak_from_this().lock();
    if (!self)
        return;
    auto thread = std::make_shared<vnw::WorkerThread>();
    bool started = thread->Start([self = std::move(self)](std::stop_token stop) mutable {
        return UdpReceiveThread(std::move(self), stop);
    });
    if (!started)
        return;
    std::shared_ptr<vnw::WorkerThread> older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_hReceiveThread, thread);
    }
    StopWorkerThread(older);
}

int CUdpGameConnection::Stop()
{
    // The flag first: the receive thread then takes the closed socket for the stop it is.
    m_bStopped = true;
    RQSocketPtr socket;
    std::shared_ptr<vnw::WorkerThread> thread;
    {
        std::lock_guard lock(m_mxHandles);
        socket = std::move(m_pSocket);
        thread = std::move(m_hReceiveThread);
    }
    CloseThroughManager(socket);
    m_pHandler->HandoverEvent()->Set();
    StopWorkerThread(thread);
    return 1;
}

BOOL CUdpGameConnection::Send(int32_t type, const void* data, int length, int toPlayer, int second)
{
    if (length < 0 || (length > 0 && !data))
        return FALSE;
    // A datagram is never flushed; a failed one's error is taken off the socket all the same.
    int error = 0;
    int result = SendByPattern(
        GetSocket(), m_csSend, type,
        [&](MsgCodec& codec) {
            if (type == MSG_GAME_MESSAGE)
                return codec.SetFieldB(0, data, length) != 0;
            return codec.SetFieldI(0, toPlayer) && codec.SetFieldI(1, second)
                && codec.SetFieldB(0, data, length);
        },
        false, &error);
    return result == 0;
}

BOOL CUdpGameConnection::SendGameMessage(const void* data, int length)
{
    return Send(MSG_GAME_MESSAGE, data, length, 0, 0);
}

BOOL CUdpGameConnection::SendPointMessage(const void* data, int length, int toPlayer, int second)
{
    return Send(MSG_GAME_POINT_MESSAGE, data, length, toPlayer, second);
}

int CUdpGameConnection::Receive(void* buffer, int size, DWORD* keyOut)
{
    if (!theApp.m_bGameServerConnected || m_bStopped)
        return -1;
    RQSocketPtr socket = GetSocket();
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!socket || !table)
        return -1;
    MsgCodec codec(table);
    ReceiveOutcome outcome;
    bool handedOver = false;
    {
        vnw::CriticalSectionLock lock(m_csRead);
        if (m_bHeld) {
            // The receive thread took this datagram in and waits for the game to read it.
            m_bHeld = false;
            handedOver = true;
            outcome = DecodeHeld(*socket, codec, m_nHeldLength);
        } else {
            outcome = ReceiveStep(*socket, codec);
        }
    }
    // Only what this datagram stores is handed out, never the one before.
    m_pHandler->ClearPending();
    int result = 0;
    switch (outcome) {
    case ReceiveOutcome::NotYet:
        result = -1;
        break;
    case ReceiveOutcome::Message:
        m_pHandler->Dispatch(&codec, codec, codec.GetBuffer());
        result = std::max(m_pHandler->TakePending(buffer, size, keyOut), 0);
        break;
    default:
        break;
    }
    // Whatever came of it, the receive thread may take the next datagram in.
    if (handedOver)
        m_pHandler->HandoverEvent()->Set();
    return result;
}

int CUdpGameConnection::CheckForAny()
{
    if (m_bStopped)
        return 0;
    {
        vnw::CriticalSectionLock lock(m_csRead);
        if (m_bHeld)
            return 1;
    }
    RQSocketPtr socket = GetSocket();
    return socket && socket->WaitMs(0, 0) == 0 ? 1 : 0;
}

uint32_t UdpReceiveThread(std::shared_ptr<CUdpGameConnection> connection, std::stop_token stop)
{
    int failure = -2;
    RQSocketPtr socket = connection->GetSocket();
    std::shared_ptr<CUdpMsgHandler> handler = connection->GetHandler();
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!socket || !table)
        return 0;
    auto up = [&] { return theApp.m_bGameServerConnected && !connection->IsStopped(); };
    const int slice = vnw::GetSettings().receiveSliceMs;
    // The handover event starts signalled: the first datagram may be taken in at once. After
    // that, each one waits until the game has read the one before.
    bool mayTakeIn = false;
    MsgCodec codec(table);
    while (up() && !g_bClosing && !stop.stop_requested()) {
        const bool eventDelivery = EventDelivery();
        if (eventDelivery && !mayTakeIn) {
            mayTakeIn = handler->HandoverEvent()->Wait(slice, stop) == vnw::Event::WaitResult::Signalled;
            continue;
        }
        int ready = socket->WaitMs(0, slice);
        if (ready == -2)
            continue;
        if (ready == -1) {
            if (!connection->IsStopped())
                failure = socket->GetLastError();
            break;
        }
        ReceiveOutcome outcome = ReceiveOutcome::NotYet;
        bool handOver = false;
        {
            vnw::CriticalSectionLock lock(connection->m_csRead);
            if (eventDelivery) {
                int length = socket->ReceiveMsgNoWait();
                // An empty datagram or a stray ICMP error is nothing to hand over.
                if (length > 0) {
                    connection->m_bHeld = true;
                    connection->m_nHeldLength = length;
                    handOver = true;
                }
            } else {
                // A datagram taken in for an event that is gone is replaced by this read.
                connection->m_bHeld = false;
                outcome = ReceiveStep(*socket, codec);
            }
        }
        if (handOver) {
            mayTakeIn = false;
            SetUdpNotifyEvent();
            continue;
        }
        // Anything else is one datagram dropped: a malformed one proves nothing about the host
        // (UDP carries no proof of its sender), and a failed read of one is not a failed socket,
        // which the wait tells.
        if (outcome == ReceiveOutcome::Message)
            handler->Dispatch(&codec, codec, codec.GetBuffer());
    }
    if (up() && !g_bClosing && failure != -2)
        ReportReceiveFailure("ERROR ON UDP MESSAGE RECEIVE THREAD", failure);
    return 0;
}
