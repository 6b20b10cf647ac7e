// The socket objects of the message protocol: one fixed set of 19 operations for TCP and UDP
// alike. RQComSoc is the base whose operations all fail; RQSockIP (RQSockIP.h) has what IP
// sockets share; RQSocTCP and RQSocUDP open, connect and carry whole messages.
//
// Results: -1 is failure (with a number in GetLastError), -2 "would block" or "bytes still
// pending", as each operation says. Socket objects are made and closed through RQComMgr only, and
// are held by shared ownership: a thread still inside a call on a closed socket finishes safely.
//
// Threads: one thread receives on a socket at a time; sends come from any thread, serialised by
// the owning connection's send lock. Close may come from any thread and wakes a waiting receiver.
// The handle, the open flag and the last error are atomic.
#pragma once

#include "platform/Winsock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Socket kinds of RQComMgr::CreateSocket.
constexpr int RQ_SOCK_TCP = 1;
constexpr int RQ_SOCK_TCP_LISTENER = 2;
constexpr int RQ_SOCK_UDP = 3;
constexpr int RQ_SOCK_UDP_UNCONNECTED = 4;

// Object kinds inside a socket: a client (connectable), or a TCP listener / unconnected UDP.
constexpr int RQ_KIND_CLIENT = 1;
constexpr int RQ_KIND_LISTENER = 2;

constexpr int RQ_MODE_BLOCKING = 4;
constexpr int RQ_MODE_NONBLOCKING = 8;

constexpr int RQ_OPT_LINGER = 8193;
constexpr int RQ_OPT_REUSEADDR = 8194;
constexpr int RQ_OPT_KEEPALIVE = 8195;
constexpr int RQ_OPT_NODELAY = 8196;
constexpr int RQ_OPT_RCVBUF = 8197;
constexpr int RQ_OPT_SNDBUF = 8198;
constexpr int RQ_OPT_NONBLOCKING = 8199;
constexpr int RQ_OPT_HANDLE = 8200;
constexpr int RQ_OPT_RECV_BUFFER = 8201;
constexpr int RQ_OPT_ERROR = 8208;
constexpr int RQ_OPT_SEND_BUFFER = 8209;
constexpr int RQ_OPT_LOCAL_ADDRESS = 8210;
constexpr int RQ_OPT_USER_VALUE = 8211;

// The library's own error numbers (the others are Winsock's).
constexpr int RQ_ERR_NO_SOCKET_OBJECT = 11000;
constexpr int RQ_ERR_NULL_HOST = 11001;
constexpr int RQ_ERR_NOT_FOUND = 11002;
constexpr int RQ_ERR_TABLE_FULL = 11003;
constexpr int RQ_ERR_UNRESOLVED = 11010;
constexpr int RQ_ERR_BIND_BASE = 11050; // + the binding step that failed
constexpr int RQ_ERR_WRONG_KIND = 11100;
constexpr int RQ_ERR_LENGTH = 11101;
constexpr int RQ_ERR_NULL_BUFFER = 11102;

// Longest message a TCP frame carries.
constexpr int RQ_MAX_FRAME = 65535;
// An address given to Open that means "do not bind"; also the failed result of Resolve.
constexpr uint32_t RQ_NO_ADDRESS = 0xFFFFFFFF;

class RQComSoc;
using RQSocketPtr = std::shared_ptr<RQComSoc>;

class RQComSoc {
public:
    RQComSoc() = default;
    virtual ~RQComSoc();
    RQComSoc(const RQComSoc&) = delete;
    RQComSoc& operator=(const RQComSoc&) = delete;

    // Addresses are IPv4 in network byte order; ports in host order.
    virtual uint32_t Resolve(const char* host); // address, or RQ_NO_ADDRESS
    virtual int Open(uint32_t address, int port); // handle, or -1
    virtual int Close(); // 0
    virtual int Connect(uint32_t address, int port); // 0, or -1
    virtual RQSocketPtr Accept(); // new socket, or null
    virtual int Recv(void* buffer, int length, int peek); // bytes, 0, or -1
    virtual int Send(const void* buffer, int length); // bytes (UDP 0), -1 (UDP -2)
    virtual int Wait(int forWriting, int seconds); // 0 ready, -2 not, -1 error
    virtual int Available(); // readable bytes, or -1
    virtual int ReceiveMsgNoWait(); // ReceiveMsg(RQ_MODE_NONBLOCKING)
    virtual int ReceiveMsg(int mode); // length, 0 not yet, or -1
    virtual int GetMsg(void* buffer, int max, int peek); // bytes copied, 0, or -1
    virtual int SendMsg(const void* buffer, int length); // 0, -2 pending, or -1
    virtual int Flush(); // bytes pending, or -1
    virtual int GetLastError();
    virtual int SetOption(int option, int value); // 0, or -1
    virtual int GetOption(int option); // value, or -1
    virtual const vnw::WsSockAddrIn* GetLocalAddress();
    virtual const vnw::WsSockAddrIn* GetRemoteAddress();

    // The local IPv4 address as dotted text ("" without a socket). RQ_OPT_LOCAL_ADDRESS cannot
    // hand a text out through an int on a 64-bit system; its GetOption only says 0 or -1.
    virtual std::string GetLocalAddressText();
    // Wait with a limit in milliseconds (-1: none), so callers and tests are not held to whole
    // seconds. Wait(forWriting, seconds) is this with the seconds as a 16-bit count.
    virtual int WaitMs(int forWriting, int milliseconds);
    // The system descriptor, to watch for readiness only (never read, written or closed through
    // it); -1 when there is none.
    virtual int Descriptor() const { return -1; }
    // The descriptor held open for a reader that takes the stream itself (vnw::WsHoldDescriptor);
    // such a reader bypasses the framing, so every read of the socket must go that way. Empty
    // when there is no system descriptor.
    virtual vnw::WsHeldDescriptor HoldDescriptor() const { return {}; }

    // The manager's deferred deletion counts purges here; only under the manager's lock.
    int& PurgeCounter() { return m_nPurgeCount; }

protected:
    void SetLastError(int error) { m_nLastError.store(error, std::memory_order_relaxed); }

    std::atomic<int> m_nLastError {0};

private:
    int m_nPurgeCount = 0;
};
