// Stand-in for Windows Sockets 1.1: the 27 functions that the library binds by name from
// "wsock32.dll", over POSIX sockets, with Winsock's types, option numbers and error numbers.
//
// What differs from plain POSIX, on purpose:
// - SOCKET numbers are our own, handed out in rising order below 2^31 and not reused soon (Linux
//   reuses the lowest descriptor at once). A call on a closed number fails with 10038.
// - closesocket while another thread is inside a call on the socket shuts it down to wake that
//   thread; the descriptor is closed when the last call returns.
// - Errors are Winsock numbers in a thread-local last error (WSAGetLastError).
// - select works over poll (no limit on descriptor values); a failed non-blocking connect shows
//   only in the exception set, with its error as the last error.
// - Every send uses MSG_NOSIGNAL, so a closed peer never raises SIGPIPE in the game; sockets are
//   made close-on-exec; EINTR is retried inside.
// - A blocking connect gives up after Settings::blockingConnectMs with 10060.
// - On a connected UDP socket, a pending "port unreachable" is cleared and ignored.
//
// The table (WinsockTable) is public: code that talks HTTP calls these functions directly.
//
// Threads: every function may be called from any thread. The socket numbers live in one table
// under an internal mutex; the last error and the gethostbyname/inet_ntoa buffers are per thread.
#pragma once

#include "platform/Modules.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vnw {

using SOCKET = uint32_t;
constexpr SOCKET INVALID_SOCKET = ~0u;
constexpr int SOCKET_ERROR = -1;

// Winsock's values for the family, types and protocols the library uses.
constexpr int WS_AF_INET = 2;
constexpr int WS_SOCK_STREAM = 1;
constexpr int WS_SOCK_DGRAM = 2;
constexpr int WS_IPPROTO_TCP = 6;
constexpr int WS_IPPROTO_UDP = 17;
constexpr uint32_t WS_INADDR_ANY = 0;
constexpr uint32_t WS_INADDR_NONE = 0xFFFFFFFF;

// recv / send flags.
constexpr int WS_MSG_OOB = 1;
constexpr int WS_MSG_PEEK = 2;

// shutdown directions.
constexpr int WS_SD_RECEIVE = 0;
constexpr int WS_SD_SEND = 1;
constexpr int WS_SD_BOTH = 2;

// ioctlsocket commands (Winsock's numbers) and one of our own.
constexpr long WS_FIONREAD = 0x4004667F;
constexpr long WS_FIONBIO = static_cast<long>(0x8004667Eu);
// Ours: *argp := 1 when the peer of a stream socket has shut its side down (no more bytes will
// come after those already readable), else 0.
constexpr long WS_FIONPEERCLOSED = 0x40047600;

// Option levels and names (Winsock's numbers).
constexpr int WS_SOL_SOCKET = 0xFFFF;
constexpr int WS_SO_REUSEADDR = 0x0004;
constexpr int WS_SO_KEEPALIVE = 0x0008;
constexpr int WS_SO_BROADCAST = 0x0020;
constexpr int WS_SO_LINGER = 0x0080;
constexpr int WS_SO_SNDBUF = 0x1001;
constexpr int WS_SO_RCVBUF = 0x1002;
constexpr int WS_SO_RCVLOWAT = 0x1004; // select shows a stream readable from this many bytes
constexpr int WS_SO_ERROR = 0x1007;
constexpr int WS_SO_TYPE = 0x1008;
constexpr int WS_TCP_NODELAY = 0x0001;

// Error numbers.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct WsaData {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char* lpVendorInfo;
};

// Winsock's sockaddr and sockaddr_in (16 bytes); family and port as Winsock lays them out.
struct WsSockAddr {
    uint16_t sa_family;
    char sa_data[14];
};
struct WsSockAddrIn {
    uint16_t sin_family;
    uint16_t sin_port; // network order
    uint32_t sin_addr; // network order
    char sin_zero[8];
};
static_assert(sizeof(WsSockAddr) == 16 && sizeof(WsSockAddrIn) == 16);

struct WsInAddr {
    uint32_t addr; // network order
};

struct WsHostEnt {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char** h_addr_list; // each entry points at 4 bytes in network order
};

// Winsock's linger: two 16-bit fields.
struct WsLinger {
    uint16_t l_onoff;
    uint16_t l_linger;
};

// Winsock's fd_set: a count and the SOCKET numbers themselves.
constexpr unsigned kWsFdSetSize = 64;
struct WsFdSet {
    unsigned fd_count;
    SOCKET fd_array[kWsFdSetSize];
};

struct WsTimeval {
    long tv_sec;
    long tv_usec;
};

inline void WsFdZero(WsFdSet* set)
{
    set->fd_count = 0;
}
inline void WsFdAdd(SOCKET s, WsFdSet* set)
{
    for (unsigned i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s)
            return;
    if (set->fd_count < kWsFdSetSize)
        set->fd_array[set->fd_count++] = s;
}

// The 27 entry points, in the order they are bound (the order numbers binding failures).
// glibc defines htons and ntohs as macros in <netinet/in.h>: in a file that includes it, call
// them as (table.htons)(value).
struct WinsockTable {
    int (*WSAStartup)(uint16_t version, WsaData* data);
    int (*WSACleanup)();
    int (*WSAGetLastError)();
    uint32_t (*inet_addr)(const char* text);
    WsHostEnt* (*gethostbyname)(const char* name);
    SOCKET (*socket)(int af, int type, int protocol);
    int (*ioctlsocket)(SOCKET s, long cmd, uint32_t* argp);
    uint16_t (*htons)(uint16_t value);
    uint16_t (*ntohs)(uint16_t value);
    char* (*inet_ntoa)(WsInAddr in);
    int (*connect)(SOCKET s, const WsSockAddr* name, int namelen);
    int (*bind)(SOCKET s, const WsSockAddr* name, int namelen);
    SOCKET (*accept)(SOCKET s, WsSockAddr* addr, int* addrlen);
    int (*listen)(SOCKET s, int backlog);
    int (*closesocket)(SOCKET s);
    int (*recv)(SOCKET s, char* buf, int len, int flags);
    int (*recvfrom)(SOCKET s, char* buf, int len, int flags, WsSockAddr* from, int* fromlen);
    int (*send)(SOCKET s, const char* buf, int len, int flags);
    int (*sendto)(SOCKET s, const char* buf, int len, int flags, const WsSockAddr* to, int tolen);
    int (*select)(
        int nfds, WsFdSet* readfds, WsFdSet* writefds, WsFdSet* exceptfds, const WsTimeval* timeout);
    int (*WSAFDIsSet)(SOCKET s, WsFdSet* set);
    int (*setsockopt)(SOCKET s, int level, int optname, const char* optval, int optlen);
    int (*getsockopt)(SOCKET s, int level, int optname, char* optval, int* optlen);
    int (*getsockname)(SOCKET s, WsSockAddr* name, int* namelen);
    int (*shutdown)(SOCKET s, int how);
    int (*gethostname)(char* name, int namelen);
    int (*WSACancelBlockingCall)();
};

constexpr int kWinsockFunctionCount = 27;
// The names as "wsock32.dll" exports them, in binding order.
extern const char* const kWinsockNames[kWinsockFunctionCount];

// Looks the 27 names up in the module, in order. Returns 0 when all were found, else n + 1 for
// the first missing n-th name (the binding step that failed: 2 to 28). The table is left partly
// filled on failure.
int BindWinsockTable(ModuleHandle module, WinsockTable& table);

// The exports of the built-in "wsock32.dll", in binding order.
std::vector<ModuleExport> WinsockExports();

// errno to Winsock error number (EINPROGRESS gives 10036; connect reports it as 10035 itself).
int WsaErrorFromErrno(int error);

// The system descriptor behind s, for watching its readiness only (it is never read, written or
// closed through this); -1 for an unknown or closed socket. It stays the same while s is open.
int WsDescriptor(SOCKET s);

// The system descriptor behind s, held open for a reader of its own (poll and recv on it, and
// its receive time limit; never close): while any copy lives the number is not reused, and a
// closesocket meanwhile shuts the socket down, which ends such a wait or read. fd is -1 for an unknown or
// closed socket.
struct WsHeldDescriptor {
    int fd = -1;
    std::shared_ptr<const void> hold;
};
WsHeldDescriptor WsHoldDescriptor(SOCKET s);

// --- test hooks ---
// WSAStartup returns this error (0: succeed).
void SetWsaStartupFailure(int error);

} // namespace vnw
