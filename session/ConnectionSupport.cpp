/*
 * Carries messages between a session's sockets and its handlers. A send encodes against the
 * session's message table and writes under the connection's send lock; the receive loop waits,
 * reads and dispatches until a failure or an end condition. Threads started here are stamped with
 * the session number of that moment, and the loop and the failure box compare the stamp with
 * theApp's current number before they act.
 */
#include "session/ConnectionSupport.h"

#include "platform/Settings.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/ui/MessageBoxes.h"

#include <algorithm>
#include <optional>

void CloseThroughManager(const RQSocketPtr& socket)
{
    if (!socket)
        return;
    if (auto manager = theApp.m_pComMgr.Get())
        manager->CloseSocket(socket);
    else
        socket->Close();
}

void TakeAndClose(std::mutex& mutex, RQSocketPtr& socket)
{
    // Moving the pointer out leaves the shared one null, so of two threads closing at once only
    // one gets the socket; the other passes null on, which CloseThroughManager ignores.
    RQSocketPtr taken;
    {
        std::lock_guard lock(mutex);
        taken = std::move(socket);
    }
    CloseThroughManager(taken);
}

RQSocketPtr CreateSocketOrShow(int kind)
{
    auto manager = theApp.m_pComMgr.Get();
    if (!manager) {
        ShowSocketError(RQ_ERR_NO_SOCKET_OBJECT);
        return nullptr;
    }
    RQSocketPtr socket = manager->CreateSocket(kind);
    if (!socket)
        ShowSocketError(manager->GetLastError());
    return socket;
}

bool ResolveOrShow(RQComSoc& socket, const std::string& host, uint32_t& address)
{
    address = socket.Resolve(host.c_str());
    if (address != RQ_NO_ADDRESS)
        return true;
    int error = socket.GetLastError();
    // A failed lookup that left no error code is shown as RQ_ERR_UNRESOLVED, so the box never
    // reports error 0.
    ShowSocketError(error ? error : RQ_ERR_UNRESOLVED);
    return false;
}

int SendByPattern(const RQSocketPtr& socket, vnw::CriticalSection& sendLock, int32_t type,
    const std::function<bool(MsgCodec&)>& fill, bool flushRounds, int* error)
{
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!table || !socket) {
        if (error)
            *error = RQ_ERR_NO_SOCKET_OBJECT;
        return -1;
    }
    // The codec is local, so encoding needs no lock and sendLock covers only the socket work. The
    // KeptCodec overload encodes under the lock because its codec is shared between sends.
    MsgCodec codec(table);
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (!codec.BeginEncode(type) || (fill && !fill(codec)) || !codec.Encode(buffer, length)) {
        if (error)
            *error = RQ_ERR_LENGTH;
        return -1;
    }
    vnw::CriticalSectionLock lock(sendLock);
    return SendEncodedLocked(*socket, buffer, length, flushRounds, error);
}

std::shared_ptr<const FrmtCtrl> MessageTable()
{
    return g_pMsgTable.Get();
}

MsgCodec* KeptCodec::For(const std::shared_ptr<const FrmtCtrl>& table)
{
    if (!table)
        return nullptr;
    // Tables are compared by address, not content. Making the codec again destroys the old one, so
    // a pointer returned by an earlier call must not be kept.
    if (!m_codec || m_codec->GetTable() != table.get())
        m_codec.emplace(table);
    return &*m_codec;
}

bool FillGameMessage(MsgCodec& codec, int32_t type, const void* data, int length, int toPlayer, int second)
{
    if (type == MSG_GAME_MESSAGE)
        return codec.SetFieldBView(0, data, length) != 0;
    // Integer and byte fields are indexed separately: toPlayer is integer 0, second is integer 1,
    // and data is byte field 0 in both message types.
    return codec.SetFieldI(0, toPlayer) && codec.SetFieldI(1, second) && codec.SetFieldBView(0, data, length);
}

int SendEncodedLocked(RQComSoc& socket, const uint8_t* buffer, uint32_t length, bool flushRounds, int* error)
{
    int result = socket.SendMsg(buffer, static_cast<int>(length));
    // Only -2 leads to the flush rounds, whose result then replaces it: -2 followed by a flush
    // returning 0 counts as sent and leaves *error untouched. Without flushRounds the -2 goes back
    // to the caller as a failure.
    if (result == -2 && flushRounds)
        result = WaitForSendFlush(&socket, vnw::GetSettings().flushRounds);
    if (result != 0 && error)
        *error = socket.GetLastError();
    return result;
}

namespace {

// The session number a thread of StartSessionThread was started in.
thread_local bool t_bSessionThread = false;
// Has meaning only when t_bSessionThread is set; without that flag, an unstamped thread would
// compare this 0 with the current session number.
thread_local uint32_t t_nThreadSession = 0;

} // namespace

bool StartSessionThread(vnw::WorkerThread& thread, vnw::WorkerThread::Body body)
{
    // Taken here, not on the new thread, which might begin only once the session is over.
    const uint32_t session = theApp.m_nSessionNumber.load();
    return thread.Start([session, body = std::move(body)](std::stop_token stop) {
        t_bSessionThread = true;
        t_nThreadSession = session;
        return body(stop);
    });
}

bool SessionThreadCurrent()
{
    return !t_bSessionThread || t_nThreadSession == theApp.m_nSessionNumber.load();
}

int RunReceiveLoop(RQComSoc& socket, const std::shared_ptr<const FrmtCtrl>& table, ProcessMsg& handler,
    std::stop_token stop, const std::function<bool()>& up, vnw::CriticalSection* stepLock,
    const std::function<bool()>& abandon)
{
    int failure = -2;
    MsgCodec codec(table);
    const int slice = vnw::GetSettings().receiveSliceMs;
    while (up() && !g_bClosing && !stop.stop_requested() && SessionThreadCurrent()) {
        ReceiveOutcome outcome;
        {
            std::optional<vnw::CriticalSectionLock> held;
            if (stepLock)
                held.emplace(*stepLock);
            // The step lock is held for one slice at most. On a timeout the continue destroys
            // held, which lets other users of the lock in, and the loop conditions are tested
            // again.
            int ready = socket.WaitMs(0, slice);
            if (ready == -2)
                continue;
            if (ready == -1 || (abandon && abandon())) {
                failure = socket.GetLastError();
                break;
            }
            outcome = ReceiveStep(socket, codec);
        }
        if (outcome == ReceiveOutcome::Message) {
            // The session may have ended during the wait or the read. The message is then dropped
            // and failure stays -2, so the caller sees no failure.
            if (!SessionThreadCurrent())
                break;
            handler.Dispatch(&codec, codec, codec.GetBuffer());
        } else if (outcome == ReceiveOutcome::SocketError) {
            failure = socket.GetLastError();
            break;
        } else if (outcome == ReceiveOutcome::HeaderRefused) {
            failure = -1;
            break;
        }
    }
    return failure;
}

void ReportReceiveFailure(const char* caption, int failure)
{
    // The session test comes first, so a thread left over from an ended session returns without
    // using up the one box of the current session.
    if (!SessionThreadCurrent() || theApp.m_bReceiveErrorShown.exchange(true))
        return;
    ShowSocketErrorBox(0, 0, caption, 0, failure);
    // The box may have stayed up past the end of its session.
    if (SessionThreadCurrent())
        g_GameConnectStatus.Set(GAMECONNECT_LOST);
}

int32_t IntField(const MsgCodec* codec, int index)
{
    int32_t value = 0;
    // The reader's result is ignored: value starts at 0 and keeps it when the field cannot be
    // read.
    if (codec)
        codec->GetFieldI(index, value);
    return value;
}

int32_t CountField(const MsgCodec* codec, int index)
{
    return std::max(IntField(codec, index), 0);
}

int32_t Int16Field(const MsgCodec* codec, int index)
{
    int16_t value = 0;
    if (codec)
        codec->GetFieldL(index, value);
    return value;
}

uint8_t ByteField(const MsgCodec* codec, int index)
{
    uint8_t value = 0;
    if (codec)
        codec->GetFieldC(index, value);
    return value;
}

std::string TextField(const MsgCodec* codec, int index)
{
    return codec ? GetTextField(*codec, index) : std::string();
}
