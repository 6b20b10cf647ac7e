#include "session/CUdpGameConnection.h"

#include "platform/Settings.h"
#include "protocol/FrameStream.h"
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
#include <cerrno>
#include <utility>

namespace {

bool EventDelivery()
{
    UdpNotifyRecord notify = GetUdpNotify();
    return notify.enabled && notify.event;
}

HANDLE DeliveryEvent()
{
    UdpNotifyRecord notify = GetUdpNotify();
    return notify.enabled ? notify.event : nullptr;
}

// A datagram this thread reads reaches the game only through a callback or a window.
bool ThreadDelivery()
{
    UdpNotifyRecord notify = GetUdpNotify();
    return notify.enabled && (notify.callback || notify.window);
}

// Reads past empty datagrams and stray ICMP errors ahead of a datagram, so a game woken by one
// of them is not made to wait again for what is already there.
constexpr int kSkipsPerRead = 16;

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
    RQSocketPtr older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::move(m_pSocket);
    }
    CloseThroughManager(older);
    RQSocketPtr socket = OpenOwnUdpSocket();
    if (!socket)
        return FALSE;
    {
        std::lock_guard lock(m_mxHandles);
        m_pSocket = socket;
    }
    uint32_t address = 0;
    if (!ResolveOrShow(*socket, host, address))
        return FALSE;
    // Connected, so the kernel drops datagrams from anyone but the game's host.
    if (socket->Connect(address, port) == -1) {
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
    bool started = StartSessionThread(*thread, [self = std::move(self)](std::stop_token stop) mutable {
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
    // Untied before the socket closes, so the event never watches a descriptor reused elsewhere.
    TieEvent(nullptr);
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

bool CUdpGameConnection::TieEvent(HANDLE event)
{
    std::lock_guard lock(m_mxTie);
    if (m_hTied) {
        vnwin_EventSelect(m_hTied, -1);
        m_hTied = nullptr;
    }
    RQSocketPtr socket = GetSocket();
    if (!event || m_bStopped || !socket)
        return false;
    int fd = socket->Descriptor();
    if (fd < 0 || !vnwin_EventSelect(event, fd))
        return false;
    m_hTied = event;
    return true;
}

void CUdpGameConnection::RegistrationChanged()
{
    m_pHandler->HandoverEvent()->Set();
}

BOOL CUdpGameConnection::Send(int32_t type, const void* data, int length, int toPlayer, int second)
{
    if (length < 0 || (length > 0 && !data))
        return FALSE;
    // A datagram is never flushed; a failed one's error is taken off the socket all the same.
    int error = 0;
    int result = SendByPattern(
        GetSocket(), m_csSend, m_sendCodec, type,
        [&](MsgCodec& codec) { return FillGameMessage(codec, type, data, length, toPlayer, second); }, false,
        &error);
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
    std::shared_ptr<const FrmtCtrl> table = MessageTable();
    if (!socket || !table)
        return -1;
    int result = 0;
    {
        // The read's codec is the connection's, so a warm read allocates nothing.
        vnw::CriticalSectionLock lock(m_csRead);
        MsgCodec& codec = *m_readCodec.For(table);
        ReceiveOutcome outcome = ReceiveStep(*socket, codec);
        for (int skip = 0;
             outcome == ReceiveOutcome::NotYet && skip < kSkipsPerRead && socket->WaitMs(0, 0) == 0; ++skip)
            outcome = ReceiveStep(*socket, codec);
        // Only what this datagram stores is handed out, never the one before.
        m_pHandler->ClearPending();
        if (outcome == ReceiveOutcome::NotYet) {
            result = -1;
        } else if (outcome == ReceiveOutcome::Message) {
            m_pHandler->Dispatch(&codec, codec, codec.GetBuffer());
            result = std::max(m_pHandler->TakePending(buffer, size, keyOut), 0);
        }
    }
    // Whatever came of it, a receive thread waiting for this read may look for the next one.
    if (m_bAwaitingRead.exchange(false))
        m_pHandler->HandoverEvent()->Set();
    return result;
}

int CUdpGameConnection::CheckForAny()
{
    if (m_bStopped)
        return 0;
    RQSocketPtr socket = GetSocket();
    return socket && socket->WaitMs(0, 0) == 0 ? 1 : 0;
}

uint32_t UdpReceiveThread(std::shared_ptr<CUdpGameConnection> connection, std::stop_token stop)
{
    int failure = -2;
    RQSocketPtr socket = connection->GetSocket();
    std::shared_ptr<CUdpMsgHandler> handler = connection->GetHandler();
    std::shared_ptr<const FrmtCtrl> table = MessageTable();
    if (!socket || !table)
        return 0;
    auto up = [&] { return theApp.m_bGameServerConnected && !connection->IsStopped(); };
    const int slice = vnw::GetSettings().receiveSliceMs;
    const std::shared_ptr<vnw::Event>& handover = handler->HandoverEvent();
    HANDLE tied = nullptr;
    MsgCodec codec(table);
    // Held for the thread's life, so its waits poll the one descriptor directly; a Stop's close
    // then wakes them.
    const vnw::WsHeldDescriptor held = socket->HoldDescriptor();
    while (up() && !g_bClosing && !stop.stop_requested() && SessionThreadCurrent()) {
        HANDLE event = DeliveryEvent();
        if (event != tied)
            tied = connection->TieEvent(event) ? event : nullptr;
        if (event && event == tied) {
            // The kernel wakes the game for each datagram; this thread only keeps watch.
            if (handover->Wait(slice, stop) == vnw::Event::WaitResult::Signalled)
                continue;
            if (socket->WaitMs(0, 0) == -1) {
                if (!connection->IsStopped())
                    failure = socket->GetLastError();
                break;
            }
            continue;
        }
        if (event && connection->m_bAwaitingRead) {
            // The game has not read the datagram its event announced yet.
            if (handover->Wait(slice, stop) == vnw::Event::WaitResult::Signalled)
                connection->m_bAwaitingRead = false;
            continue;
        }
        if (!event && !ThreadDelivery()) {
            // Turned off, or a registration that reaches no one: the game's read takes each
            // datagram, which this thread would only drop.
            handover->Wait(slice, stop);
            continue;
        }
        int ready = held.fd >= 0 ? FrameStream::Wait(held.fd, slice) : socket->WaitMs(0, slice);
        if (ready == -2)
            continue;
        if (ready == -1) {
            if (!connection->IsStopped())
                failure = held.fd >= 0 ? vnw::WsaErrorFromErrno(errno) : socket->GetLastError();
            break;
        }
        if (event) {
            // No descriptor to tie: the game's read takes the datagram itself.
            connection->m_bAwaitingRead = true;
            SetUdpNotifyEvent();
            continue;
        }
        ReceiveOutcome outcome = ReceiveOutcome::NotYet;
        {
            vnw::CriticalSectionLock lock(connection->m_csRead);
            // A registration changed to the event way while this thread waited leaves the
            // datagram to the game's read.
            if (EventDelivery())
                continue;
            outcome = ReceiveStep(*socket, codec);
        }
        // Anything else is one datagram dropped: a malformed one proves nothing about the host
        // (UDP carries no proof of its sender), and a failed read of one is not a failed socket,
        // which the wait tells.
        if (outcome == ReceiveOutcome::Message && SessionThreadCurrent())
            handler->Dispatch(&codec, codec, codec.GetBuffer());
    }
    connection->TieEvent(nullptr);
    if (up() && !g_bClosing && failure != -2)
        ReportReceiveFailure("ERROR ON UDP MESSAGE RECEIVE THREAD", failure);
    return 0;
}
