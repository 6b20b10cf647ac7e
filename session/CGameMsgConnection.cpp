#include "session/CGameMsgConnection.h"

#include "platform/Settings.h"
#include "protocol/FrameStream.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameMsgHandler.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/ConnectionSupport.h"
#include "session/Notify.h"
#include "session/ui/MessageBoxes.h"

#include <cerrno>
#include <functional>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

CGameMsgConnection::CGameMsgConnection()
    : m_nWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_nReceiverWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CGameMsgConnection::~CGameMsgConnection()
{
    if (m_bActive)
        Disconnect();
    TakeAndClose(m_mxHandles, m_pSocket);
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
    if (m_nReceiverWakeFd >= 0)
        ::close(m_nReceiverWakeFd);
}

std::shared_ptr<CGameMsgHandler> CGameMsgConnection::GetHandler() const
{
    std::lock_guard lock(m_mxHandles);
    return m_pHandler;
}

void CGameMsgConnection::SetHandler(std::shared_ptr<CGameMsgHandler> handler)
{
    std::shared_ptr<CGameMsgHandler> older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_pHandler, std::move(handler));
        m_pHandlerSeen = m_pHandler.get();
    }
    if (older)
        older->MarkEnded();
}

RQSocketPtr CGameMsgConnection::GetSocket() const
{
    std::lock_guard lock(m_mxHandles);
    return m_pSocket;
}

bool CGameMsgConnection::HasReceiveThread() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread != nullptr;
}

bool CGameMsgConnection::ReceiveThreadRunning() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread && m_hReceiveThread->IsRunning();
}

int CGameMsgConnection::Connect(const std::string& host, int port)
{
    theApp.m_bGameMsgConnected = false;
    RQSocketPtr socket = CreateSocketOrShow(RQ_SOCK_TCP);
    if (!socket)
        return -1;
    return ConnectOver(std::move(socket), host, port);
}

int CGameMsgConnection::ConnectOver(RQSocketPtr socket, const std::string& host, int port)
{
    theApp.m_bGameMsgConnected = false;
    if (!socket)
        return -1;
    RQSocketPtr older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_pSocket, socket);
    }
    CloseThroughManager(older);
    uint32_t address = 0;
    if (!ResolveOrShow(*socket, host, address))
        return -1;
    if (socket->Open(0, 0) == -1) {
        ShowSocketError(socket->GetLastError());
        return -1;
    }
    m_nPort = port;
    if (socket->Connect(address, port) == -1) {
        ShowSocketError(socket->GetLastError());
        return -1;
    }
    if (!SendLogOn())
        return -1;
    // Up before the thread starts, which ends as soon as it finds the connection down.
    m_bActive = true;
    if (!StartReceiveThread()) {
        m_bActive = false;
        return -1;
    }
    // The thread's first delivery may already have ended the game: its Disconnect, which clears
    // the flag under the same lock, must stay in force.
    std::lock_guard lock(m_mxHandles);
    if (m_bActive)
        theApp.m_bGameMsgConnected = true;
    return 1;
}

BOOL CGameMsgConnection::SendLogOn()
{
    std::string name = g_LocalMember.GetName();
    std::string password = g_LocalMember.GetPassword();
    return SendByPattern(
               GetSocket(), m_csSend, MSG_LOG_ON,
               [&](MsgCodec& codec) {
                   return codec.SetFieldS(0, name.c_str()) && codec.SetFieldS(1, password.c_str());
               },
               true)
        == 0;
}

std::shared_ptr<vnw::WorkerThread> CGameMsgConnection::StartReceiveThread()
{
    std::shared_ptr<CGameMsgConnection> self = weak_from_this().lock();
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!self || !table)
        return nullptr;
    // The handler exists before the thread runs, so the game's reads never find it missing
    // while the thread starts.
    auto handler = std::make_shared<CGameMsgHandler>(table, self);
    SetHandler(handler);
    // Held before the thread runs too, so a game that waits at once may read the socket itself.
    if (RQSocketPtr socket = GetSocket()) {
        vnw::WsHeldDescriptor held = socket->HoldDescriptor();
        const bool waitingReads = m_nReceiverWakeFd >= 0
            && FrameStream::LimitWaitingReads(held.fd, vnw::GetSettings().gameReadWaitMs);
        std::lock_guard lock(m_mxResident);
        m_held = std::move(held);
        m_bWaitingReads = waitingReads;
    }
    auto thread = std::make_shared<vnw::WorkerThread>();
    bool started
        = StartSessionThread(*thread, [self = std::move(self), handler](std::stop_token stop) mutable {
              return GameMsgReceiveThread(std::move(self), std::move(handler), stop);
          });
    if (!started) {
        {
            std::lock_guard lock(m_mxResident);
            m_held = {};
        }
        handler->MarkEnded();
        return nullptr;
    }
    std::shared_ptr<vnw::WorkerThread> older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_hReceiveThread, thread);
    }
    StopWorkerThread(older);
    return thread;
}

// Returns TRUE only when the message was sent. A refused length shows no box and leaves the
// connection status alone; length 0 with null data is allowed.
BOOL CGameMsgConnection::SendGame(
    int32_t type, const void* data, int length, int toPlayer, int second, const char* caption)
{
    // What no frame can carry is refused here; the connection itself is fine.
    const int limit = type == MSG_GAME_MESSAGE ? kMaxGameMessage : kMaxPointMessage;
    if (length < 0 || length > limit || (length > 0 && !data))
        return FALSE;
    int error = 0;
    int result = SendByPattern(
        GetSocket(), m_csSend, m_sendCodec, type,
        [&](MsgCodec& codec) { return FillGameMessage(codec, type, data, length, toPlayer, second); }, true,
        &error);
    if (result == 0)
        return TRUE;
    // Once the status is GAMECONNECT_LOST, later failures just return FALSE, so a series of
    // failing sends does not open a box each time.
    if (g_GameConnectStatus.Get() >= 0) {
        ShowSocketErrorBox(0, 0, caption, 0, error);
        g_GameConnectStatus.Set(GAMECONNECT_LOST);
    }
    return FALSE;
}

BOOL CGameMsgConnection::SendGameMessage(const void* data, int length)
{
    return SendGame(MSG_GAME_MESSAGE, data, length, 0, 0, "ERROR SENDING GAME MESSAGE");
}

BOOL CGameMsgConnection::SendPointMessage(const void* data, int length, int toPlayer, int second)
{
    return SendGame(
        MSG_GAME_POINT_MESSAGE, data, length, toPlayer, second, "ERROR SENDING GAME POINT MESSAGE");
}

BOOL CGameMsgConnection::SendKeepAliveReply()
{
    return SendByPattern(GetSocket(), m_csSend, MSG_KEEP_ALIVE_REPLY, nullptr, true) == 0;
}

int CGameMsgConnection::Disconnect()
{
    RQSocketPtr socket;
    std::shared_ptr<CGameMsgHandler> handler;
    std::shared_ptr<vnw::WorkerThread> thread;
    {
        std::lock_guard lock(m_mxHandles);
        if (!m_bActive.exchange(false))
            return 1;
        theApp.m_bGameMsgConnected = false;
        socket = std::move(m_pSocket);
        handler = m_pHandler;
        thread = std::move(m_hReceiveThread);
    }
    CloseThroughManager(socket);
    if (handler)
        handler->MarkEnded();
    WakeGameReader();
    StopWorkerThread(thread);
    return 1;
}

namespace {

// The stream this thread is reading under a connection's m_csReceive, so a delivery that waits
// for a message never reads the stream again from inside that read.
thread_local const FrameStream* t_pReading = nullptr;

struct ReadingScope {
    explicit ReadingScope(const FrameStream& stream) { t_pReading = &stream; }
    ~ReadingScope() { t_pReading = nullptr; }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;
};

} // namespace

int CGameMsgConnection::StreamStepLocked(ProcessMsg& handler, CGameMsgHandler* forGame,
    const std::function<bool()>& going, int fd, bool waited, bool block)
{
    if (m_nStreamFailure != 0)
        return -1;
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    MsgCodec* codec = m_streamCodec.For(table);
    if (!codec)
        return 0;
    // A game thread leaves the stream to the receive thread once a delivery is registered, which
    // is that thread's; one registered during a batch finds the batch queued.
    if (forGame && GameMessageDeliveryRegistered())
        return 0;
    int dispatched = 0;
    if (forGame)
        forGame->SetQueueOnly(true);
    struct QueueOnly {
        CGameMsgHandler* queue;
        ~QueueOnly()
        {
            if (queue)
                queue->SetQueueOnly(false);
        }
    } reset {forGame};
    for (int round = 0; round < 2 && dispatched == 0; ++round) {
        // First what an earlier read left, then one read; none when the last one took all there
        // was and no wait has said more came since, unless the step may block in its read.
        if (round == 1) {
            int read = waited || !m_stream.Drained() ? m_stream.Read(fd) : 0;
            const bool blocked = read == 0 && block;
            if (blocked)
                read = m_stream.ReadWaiting(fd);
            if (read < 0) {
                m_nStreamFailure = m_stream.Error();
                return -1;
            }
            if (read == 0)
                return 0;
            // A delivery registered while this game thread was blocked in the read: what came
            // stays in the stream for the receive thread, whose wait the bytes no longer end.
            if (blocked && forGame && GameMessageDeliveryRegistered()) {
                uint64_t one = 1;
                [[maybe_unused]] ssize_t n = ::write(m_nReceiverWakeFd, &one, sizeof one);
                return 0;
            }
        }
        const uint8_t* frame = nullptr;
        uint32_t length = 0;
        // Each message finds the session as the one before left it.
        while (going() && m_stream.Next(frame, length)) {
            ReceiveOutcome outcome = DecodeFrame(*codec, frame, length);
            if (outcome == ReceiveOutcome::HeaderRefused) {
                m_nStreamFailure = -1;
                return -1;
            }
            if (outcome != ReceiveOutcome::Message)
                continue;
            handler.Dispatch(codec, *codec, codec->GetBuffer());
            ++dispatched;
        }
        if (m_stream.Error() != 0) {
            m_nStreamFailure = m_stream.Error();
            return -1;
        }
    }
    return dispatched;
}

bool CGameMsgConnection::GameReaderNearLocked() const
{
    return m_readers.NearLocked();
}

int CGameMsgConnection::RunStreamLoop(ProcessMsg& handler, int fd, const std::function<bool()>& going)
{
    const int slice = vnw::GetSettings().receiveSliceMs;
    // Whether a wait found the socket readable since this thread's last read.
    bool waited = true;
    // The parks only recheck going(), whose changes come without a notice.
    ResidentReaders::Park park;
    while (going()) {
        {
            std::unique_lock lock(m_mxResident);
            if (GameReaderNearLocked()) {
                m_readers.ParkLocked(lock, park);
                // A game thread read meanwhile: what it left is not known.
                waited = true;
                continue;
            }
        }
        park.wait = ResidentReaders::kLinger;
        int step = 0;
        {
            vnw::CriticalSectionLock held(m_csReceive);
            ReadingScope scope(m_stream);
            step = StreamStepLocked(handler, nullptr, going, fd, waited);
            if (step < 0)
                return m_nStreamFailure;
        }
        waited = false;
        if (step == 0) {
            pollfd watch[2] = {{fd, POLLIN, 0}, {m_nReceiverWakeFd, POLLIN, 0}};
            int ready = ::poll(watch, m_nReceiverWakeFd >= 0 ? 2 : 1, slice);
            if (ready == -1 && errno != EINTR)
                return vnw::WsaErrorFromErrno(errno);
            if (ready > 0 && (watch[1].revents & POLLIN)) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t n = ::read(m_nReceiverWakeFd, &count, sizeof count);
            }
            // Readable, or frames left in the stream: either way the next step looks.
            waited = ready > 0;
        }
    }
    return -2;
}

CGameMsgConnection::GameRead CGameMsgConnection::ReadForWaitingGame(
    CGameMsgHandler& handler, int milliseconds)
{
    if (t_pReading == &m_stream || GameMessageDeliveryRegistered() || m_pHandlerSeen.load() != &handler)
        return GameRead::No;
    // A copy of the hold: the number stays this socket's until the wait below is over.
    vnw::WsHeldDescriptor held;
    bool waitingReads = false;
    {
        std::lock_guard lock(m_mxResident);
        if (m_held.fd < 0)
            return GameRead::No;
        held = m_held;
        waitingReads = m_bWaitingReads;
        m_readers.EnterLocked();
    }
    const int fd = held.fd;
    struct Leave {
        CGameMsgConnection& self;
        ~Leave()
        {
            bool notify = false;
            {
                std::lock_guard lock(self.m_mxResident);
                notify = self.m_readers.LeaveLocked();
            }
            if (notify)
                self.m_readers.Notify();
        }
    } leave {*this};
    auto going = [this] { return theApp.m_bGameServerConnected && IsActive() && !g_bClosing; };
    // One step, when the receive thread is not inside one: messages dispatched, or -1 (failed), or
    // -2 (busy).
    auto step = [&](bool waited, bool block) {
        if (!m_csReceive.try_lock())
            return -2;
        int dispatched = 0;
        {
            ReadingScope scope(m_stream);
            dispatched = StreamStepLocked(handler, &handler, going, fd, waited, block);
        }
        m_csReceive.unlock();
        return dispatched;
    };
    // A failed stream is the receive thread's to report and end; frames left for a delivery
    // registered meanwhile are the receive thread's to deliver.
    auto outcome = [&](int dispatched) {
        if (dispatched == -2)
            return GameRead::Busy;
        if (dispatched < 0 || GameMessageDeliveryRegistered())
            return GameRead::No;
        return GameRead::Read;
    };
    // With nothing there, blocked in the read itself as a lean client waits for an answer: a
    // close shuts the socket down, which ends the read at once; a wake-up (which only asks for a
    // recheck) is seen once the read's short time limit has passed, in the wait below.
    int dispatched = step(false, waitingReads);
    if (dispatched != 0 || GameMessageDeliveryRegistered())
        return outcome(dispatched);
    pollfd watch[2] = {{fd, POLLIN, 0}, {m_nWakeFd, POLLIN, 0}};
    int ready = ::poll(watch, m_nWakeFd >= 0 ? 2 : 1, milliseconds);
    if (ready > 0 && (watch[1].revents & POLLIN)) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(m_nWakeFd, &count, sizeof count);
    }
    // What woke the wait is read at once, not after another look at an empty queue.
    if (ready > 0 && watch[0].revents != 0)
        return outcome(step(true, false));
    return outcome(0);
}

void CGameMsgConnection::WakeGameReader()
{
    if (m_nWakeFd < 0)
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_nWakeFd, &one, sizeof one);
}

uint32_t GameMsgReceiveThread(std::shared_ptr<CGameMsgConnection> connection,
    std::shared_ptr<CGameMsgHandler> handler, std::stop_token stop)
{
    int failure = -2;
    RQSocketPtr socket = connection->GetSocket();
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    auto up = [&] { return theApp.m_bGameServerConnected && connection->IsActive(); };
    if (socket && table) {
        // Held for the thread's life (from StartReceiveThread): a Disconnect's close then wakes
        // the wait instead of leaving the number to another socket.
        vnw::WsHeldDescriptor held;
        {
            std::lock_guard lock(connection->m_mxResident);
            held = connection->m_held;
        }
        if (held.fd >= 0) {
            auto going
                = [&] { return up() && !g_bClosing && !stop.stop_requested() && SessionThreadCurrent(); };
            failure = connection->RunStreamLoop(*handler, held.fd, going);
            std::lock_guard lock(connection->m_mxResident);
            if (connection->m_held.hold == held.hold)
                connection->m_held = {};
        } else {
            failure = RunReceiveLoop(*socket, table, *handler, stop, up, &connection->m_csReceive);
        }
    }
    // Readers waiting for a message that can no longer come give up now.
    handler->MarkEnded();
    connection->WakeGameReader();
    if (up() && !g_bClosing && failure != -2 && g_LocalMember.m_bGameRunning)
        ReportReceiveFailure("ERROR ON GAME MESSAGE RECEIVE THREAD", failure);
    return 0;
}
