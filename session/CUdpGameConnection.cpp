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

HANDLE DeliveryEvent(const UdpNotifyRecord& notify)
{
    return notify.enabled ? notify.event : nullptr;
}

// A datagram this thread reads reaches the game only through a callback or a window.
bool ThreadDelivery(const UdpNotifyRecord& notify)
{
    return notify.enabled && (notify.callback || notify.window);
}

// The window of the posted way, null for any other.
HWND PostedWindow(const UdpNotifyRecord& notify)
{
    return notify.enabled && !notify.event && !notify.callback ? notify.window : nullptr;
}

// Reads past empty datagrams and stray ICMP errors ahead of a datagram, so a game woken by one
// of them is not made to wait again for what is already there.
constexpr int kSkipsPerRead = 16;

// What a window's source hands its procedure. The hold keeps the descriptor's number this
// socket's while a waiting thread polls it, also after Stop.
struct WindowSource {
    std::weak_ptr<CUdpGameConnection> connection;
    vnw::WsHeldDescriptor held;
    HWND window;
};

void ReleaseWindowSource(void* context)
{
    delete static_cast<WindowSource*>(context);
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
    RQSocketPtr older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::move(m_pSocket);
    }
    CloseThroughManager(older);
    RQSocketPtr socket = OpenOwnUdpSocket();
    if (!socket)
        return FALSE;
    return ConnectOver(std::move(socket), host, port);
}

BOOL CUdpGameConnection::ConnectOver(RQSocketPtr socket, const std::string& host, int port)
{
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
    // Untied before the socket closes, so the event never watches a descriptor reused elsewhere;
    // a game thread serving the window lets go of the socket now.
    TieEvent(nullptr);
    SourceWindow(nullptr, {});
    WakeParkedReceiver();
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

bool CUdpGameConnection::SourceWindow(HWND window, const vnw::WsHeldDescriptor& held)
{
    std::lock_guard lock(m_mxTie);
    if (m_nSourceId != 0) {
        vnwin_RemoveWindowSource(m_hSourceWindow, m_nSourceId);
        m_hSourceWindow = nullptr;
        m_nSourceId = 0;
    }
    if (!window || m_bStopped || held.fd < 0)
        return false;
    auto* source = new WindowSource {weak_from_this(), held, window};
    DWORD id = vnwin_SetWindowSource(
        window, held.fd, &CUdpGameConnection::ServeSource, source, ReleaseWindowSource);
    if (id == 0) {
        delete source;
        return false;
    }
    m_hSourceWindow = window;
    m_nSourceId = id;
    return true;
}

int CUdpGameConnection::ServeSource(void* context, int what)
{
    const auto& source = *static_cast<const WindowSource*>(context);
    std::shared_ptr<CUdpGameConnection> self = source.connection.lock();
    if (!self)
        return what == VNWIN_SOURCE_READY ? -1 : 0;
    switch (what) {
    case VNWIN_SOURCE_ENTER: {
        if (self->m_bStopped || !theApp.m_bGameServerConnected || g_bClosing)
            return 0;
        std::lock_guard lock(self->m_mxResident);
        self->m_readers.EnterLocked();
        return 1;
    }
    case VNWIN_SOURCE_READY:
        return self->ReadForWaitingGame(source.window);
    case VNWIN_SOURCE_LEAVE: {
        bool notify = false;
        {
            std::lock_guard lock(self->m_mxResident);
            notify = self->m_readers.LeaveLocked();
        }
        if (notify)
            self->m_readers.Notify();
        return 0;
    }
    default:
        return 0;
    }
}

int CUdpGameConnection::ReadForWaitingGame(HWND window)
{
    if (m_bStopped || !theApp.m_bGameServerConnected || g_bClosing)
        return -1;
    // Only the posted way to this window: any other is the receive thread's to deliver.
    const UdpNotifyRecord way = GetUdpNotify();
    if (PostedWindow(way) != window)
        return -1;
    RQSocketPtr socket = GetSocket();
    std::shared_ptr<const FrmtCtrl> table = MessageTable();
    if (!socket || !table)
        return -1;
    if (!m_csRead.try_lock())
        return 0;
    MsgCodec* codec = m_readCodec.For(table);
    ReceiveOutcome outcome = codec ? ReceiveStep(*socket, *codec) : ReceiveOutcome::SocketError;
    // Posted before the read lock goes, so datagrams reach the window in the order they came.
    if (outcome == ReceiveOutcome::Message)
        m_pHandler->DispatchThrough(way, *codec);
    m_csRead.unlock();
    // A failed read is the receive thread's to tell from a failed socket, and to report.
    return outcome == ReceiveOutcome::SocketError ? -1 : 1;
}

bool CUdpGameConnection::KeepOffForGame(ResidentReaders::Park& park)
{
    std::unique_lock lock(m_mxResident);
    if (m_bStopped || !m_readers.NearLocked())
        return false;
    m_readers.ParkLocked(lock, park);
    return true;
}

void CUdpGameConnection::RegistrationChanged()
{
    m_pHandler->HandoverEvent()->Set();
    WakeParkedReceiver();
}

void CUdpGameConnection::WakeParkedReceiver()
{
    {
        // Through the lock, so a receive thread about to park sees the change or the notice.
        std::lock_guard lock(m_mxResident);
    }
    m_readers.Notify();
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
    HWND sourced = nullptr;
    ResidentReaders::Park park;
    while (up() && !g_bClosing && !stop.stop_requested() && SessionThreadCurrent()) {
        const UdpNotifyRecord notify = GetUdpNotify();
        HANDLE event = DeliveryEvent(notify);
        if (event != tied)
            tied = connection->TieEvent(event) ? event : nullptr;
        HWND window = held.fd >= 0 ? PostedWindow(notify) : nullptr;
        if (window != sourced)
            sourced = connection->SourceWindow(window, held) ? window : nullptr;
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
        if (!event && !ThreadDelivery(notify)) {
            // Turned off, or a registration that reaches no one: the game's read takes each
            // datagram, which this thread would only drop.
            handover->Wait(slice, stop);
            continue;
        }
        // A game thread waiting on the window reads the socket itself.
        if (sourced && connection->KeepOffForGame(park))
            continue;
        park.wait = ResidentReaders::kLinger;
        int ready = held.fd >= 0 ? FrameStream::Wait(held.fd, slice) : socket->WaitMs(0, slice);
        if (ready == -2)
            continue;
        if (ready == -1) {
            if (!connection->IsStopped())
                failure = held.fd >= 0 ? vnw::WsaErrorFromErrno(errno) : socket->GetLastError();
            break;
        }
        // A game thread that came to the window meanwhile was woken by the same datagram.
        if (sourced && connection->KeepOffForGame(park))
            continue;
        if (event) {
            // No descriptor to tie: the game's read takes the datagram itself.
            connection->m_bAwaitingRead = true;
            SetUdpNotifyEvent();
            continue;
        }
        ReceiveOutcome outcome = ReceiveOutcome::NotYet;
        bool posted = false;
        {
            vnw::CriticalSectionLock lock(connection->m_csRead);
            // A registration changed to the event way while this thread waited leaves the
            // datagram to the game's read.
            const UdpNotifyRecord way = GetUdpNotify();
            if (way.enabled && way.event)
                continue;
            outcome = ReceiveStep(*socket, codec);
            // A post goes out under the read lock, as a game thread serving the window posts, so
            // the window gets the datagrams in the order they came; a callback is called after it.
            if (outcome == ReceiveOutcome::Message && PostedWindow(way) && SessionThreadCurrent()) {
                handler->DispatchThrough(way, codec);
                posted = true;
            }
        }
        // Anything else is one datagram dropped: a malformed one proves nothing about the host
        // (UDP carries no proof of its sender), and a failed read of one is not a failed socket,
        // which the wait tells.
        if (outcome == ReceiveOutcome::Message && !posted && SessionThreadCurrent())
            handler->Dispatch(&codec, codec, codec.GetBuffer());
    }
    connection->SourceWindow(nullptr, {});
    connection->TieEvent(nullptr);
    if (up() && !g_bClosing && failure != -2)
        ReportReceiveFailure("ERROR ON UDP MESSAGE RECEIVE THREAD", failure);
    return 0;
}
