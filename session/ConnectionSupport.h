// What the session's server connections share: handing a socket back, making and resolving one
// with the error shown, the send pattern, the TCP receive loop and the receive thread's failure
// box, and the handlers' readers of a message's fields.
//
// Threads: any. Each call works only on what it is given, under the lock it is given.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/WorkerThread.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/ProcessMsg.h"
#include "protocol/RQComSoc.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

// The session's message table (g_pMsgTable); null before the log-on made it.
std::shared_ptr<const FrmtCtrl> MessageTable();

// Hands a socket back to the Winsock manager (or closes it when the manager is gone).
void CloseThroughManager(const RQSocketPtr& socket);
// Takes socket out from under mutex and hands it back once mutex is let go.
void TakeAndClose(std::mutex& mutex, RQSocketPtr& socket);

// A new socket of kind from the session's manager; null (with the error shown) when there is no
// manager or it cannot make one.
RQSocketPtr CreateSocketOrShow(int kind);

// A host as an address for the socket: false (with the socket error shown) when it cannot be
// resolved, since an unresolved address would reach this machine.
bool ResolveOrShow(RQComSoc& socket, const std::string& host, uint32_t& address);

// One request by the send pattern: a codec of its own filled by fill, sendLock held around the
// socket's SendMsg and, with flushRounds, the flush rounds when bytes are still pending. 0 sent,
// else the failing result; *error (when given) gets the socket's last error of a failure, read
// while the lock is still held.
int SendByPattern(const RQSocketPtr& socket, vnw::CriticalSection& sendLock, int32_t type,
    const std::function<bool(MsgCodec&)>& fill, bool flushRounds, int* error = nullptr);

// The codec a connection keeps for its sends, so a warm connection allocates nothing per
// message; used only under the connection's send lock.
class KeptCodec {
public:
    // The codec for table (made again when the table changed); null without a table.
    MsgCodec* For(const std::shared_ptr<const FrmtCtrl>& table);

private:
    std::optional<MsgCodec> m_codec;
};

// The send pattern's last part, under the send lock: the encoded message out and, with
// flushRounds, the flush rounds. Results as SendByPattern's.
int SendEncodedLocked(RQComSoc& socket, const uint8_t* buffer, uint32_t length, bool flushRounds, int* error);

// The fields of MSG_GAME_MESSAGE (data) or MSG_GAME_POINT_MESSAGE (toPlayer, second, data);
// the data is not copied, so it must stay put until the encode.
bool FillGameMessage(MsgCodec& codec, int32_t type, const void* data, int length, int toPlayer, int second);

// SendByPattern on the connection's kept codec, encoding under the send lock.
template<class Fill>
int SendByPattern(const RQSocketPtr& socket, vnw::CriticalSection& sendLock, KeptCodec& kept, int32_t type,
    const Fill& fill, bool flushRounds, int* error = nullptr)
{
    std::shared_ptr<const FrmtCtrl> table = MessageTable();
    vnw::CriticalSectionLock lock(sendLock);
    MsgCodec* codec = socket ? kept.For(table) : nullptr;
    if (!codec) {
        if (error)
            *error = RQ_ERR_NO_SOCKET_OBJECT;
        return -1;
    }
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (!codec->BeginEncode(type) || !fill(*codec) || !codec->Encode(buffer, length)) {
        if (error)
            *error = RQ_ERR_LENGTH;
        return -1;
    }
    return SendEncodedLocked(*socket, buffer, length, flushRounds, error);
}

// Starts body on thread as a thread of the session that runs now: on it, SessionThreadCurrent()
// turns false once that session has ended, so that a thread given up on at the session's end
// can touch nothing of a later one. False when no thread could be started.
bool StartSessionThread(vnw::WorkerThread& thread, vnw::WorkerThread::Body body);
// False on a thread of StartSessionThread whose session has ended; true on any other thread.
bool SessionThreadCurrent();

// A TCP receive loop: waits in slices while up() holds, the session is not closing and no stop
// is asked, and hands each message to handler (none once the thread's session has ended). stepLock, when
// given, is held around each wait-and-read but not around the dispatch, which may call the game. abandon,
// when given, is asked once a wait ended other than by its timeout, and ends the loop as a socket failure.
// Returns the failure: the socket's last error, -1 for a refused header, -2 for none.
int RunReceiveLoop(RQComSoc& socket, const std::shared_ptr<const FrmtCtrl>& table, ProcessMsg& handler,
    std::stop_token stop, const std::function<bool()>& up, vnw::CriticalSection* stepLock = nullptr,
    const std::function<bool()>& abandon = nullptr);

// The receive thread's failure box under caption, once per session, and the game told the
// connection is lost.
void ReportReceiveFailure(const char* caption, int failure);

// The handlers' field readers: 0 or empty when there is no codec or no such field.
int32_t IntField(const MsgCodec* codec, int index);
// A number of things the server counts: one below 0 counts none, so the arithmetic and the
// loops on it never start from a negative count.
int32_t CountField(const MsgCodec* codec, int index);
int32_t Int16Field(const MsgCodec* codec, int index);
uint8_t ByteField(const MsgCodec* codec, int index);
std::string TextField(const MsgCodec* codec, int index);
