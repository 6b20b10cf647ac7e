// What the session's server connections share: handing a socket back, making and resolving one
// with the error shown, the send pattern, the TCP receive loop and the receive thread's failure
// box, and the handlers' readers of a message's fields.
//
// Threads: any. Each call works only on what it is given, under the lock it is given.
#pragma once

#include "platform/CriticalSection.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/ProcessMsg.h"
#include "protocol/RQComSoc.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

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

// A TCP receive loop: waits in slices while up() holds, the session is not closing and no stop
// is asked, and hands each message to handler. stepLock, when given, is held around each
// wait-and-read but not around the dispatch, which may call the game. abandon, when given, is
// asked once a wait ended other than by its timeout, and ends the loop as a socket failure.
// Returns the failure: the socket's last error, -1 for a refused header, -2 for none.
int RunReceiveLoop(RQComSoc& socket, const std::shared_ptr<const FrmtCtrl>& table, ProcessMsg& handler,
    std::stop_token stop, const std::function<bool()>& up, vnw::CriticalSection* stepLock = nullptr,
    const std::function<bool()>& abandon = nullptr);

// The receive thread's failure box under caption, once per session, and the game told the
// connection is lost.
void ReportReceiveFailure(const char* caption, int failure);

// The handlers' field readers: 0 or empty when there is no codec or no such field.
int32_t IntField(const MsgCodec* codec, int index);
int32_t Int16Field(const MsgCodec* codec, int index);
uint8_t ByteField(const MsgCodec* codec, int index);
std::string TextField(const MsgCodec* codec, int index);
