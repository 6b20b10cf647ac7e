/*
 * Offers the Winsock 1.1 calls on top of Linux sockets. A caller's SOCKET is a number, not a
 * descriptor: it leads through a sharded table to a shared entry that owns the descriptor, and a
 * call holds that entry while it runs, so a close in another thread cannot pull the descriptor
 * away. Arguments, flags and errno values are translated on the way, and failures leave their code
 * in a per-thread last error. Socket calls need a successful WSAStartup first; the last WSACleanup
 * empties the table. The functions go out as untyped exports by name and are bound back into a
 * typed table.
 */
#include "platform/Winsock.h"

#include "platform/Settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>

namespace vnw {

// The order must match the bind calls in BindWinsockTable one for one, because the name is picked
// by a running index and not by the member. A swap here would put a function behind a pointer of
// another signature, and the cast there hides that from the compiler.
const char* const kWinsockNames[kWinsockFunctionCount] = {
    "WSAStartup",
    "WSACleanup",
    "WSAGetLastError",
    "inet_addr",
    "gethostbyname",
    "socket",
    "ioctlsocket",
    "htons",
    "ntohs",
    "inet_ntoa",
    "connect",
    "bind",
    "accept",
    "listen",
    "closesocket",
    "recv",
    "recvfrom",
    "send",
    "sendto",
    "select",
    "__WSAFDIsSet",
    "setsockopt",
    "getsockopt",
    "getsockname",
    "shutdown",
    "gethostname",
    "WSACancelBlockingCall",
};

// Fills the table from the module and returns 0, or on the first missing name returns that name's
// 1-based position plus one. If "connect", the 11th name, is missing, the result is 12; the ten
// members before it are bound by then and the later ones keep what they held.
int BindWinsockTable(ModuleHandle module, WinsockTable& table)
{
    int index = 0;
    int failed = 0;
    auto bind = [&](auto& member) {
        ++index;
        // After a failure the remaining calls still run but only count, so the reported position
        // stays that of the first missing name.
        if (failed)
            return;
        ProcAddress proc = FindSymbol(module, kWinsockNames[index - 1]);
        if (!proc) {
            failed = index + 1;
            return;
        }
        // The cast takes the member's own function type, so the exported function must have
        // exactly the signature declared in WinsockTable; nothing checks it at run time.
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(proc);
    };
    bind(table.WSAStartup);
    bind(table.WSACleanup);
    bind(table.WSAGetLastError);
    bind(table.inet_addr);
    bind(table.gethostbyname);
    bind(table.socket);
    bind(table.ioctlsocket);
    bind(table.htons);
    bind(table.ntohs);
    bind(table.inet_ntoa);
    bind(table.connect);
    bind(table.bind);
    bind(table.accept);
    bind(table.listen);
    bind(table.closesocket);
    bind(table.recv);
    bind(table.recvfrom);
    bind(table.send);
    bind(table.sendto);
    bind(table.select);
    bind(table.WSAFDIsSet);
    bind(table.setsockopt);
    bind(table.getsockopt);
    bind(table.getsockname);
    bind(table.shutdown);
    bind(table.gethostname);
    bind(table.WSACancelBlockingCall);
    return failed;
}

// Zero maps to zero, so the value of SO_ERROR can be passed straight through when no error is
// pending. An errno without a case of its own comes out as WSAEINVAL.
int WsaErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    // Covers a call on a non-blocking socket that has nothing to read or no room to send. A
    // started connect gives EINPROGRESS instead, which WsConnect turns into WSAEWOULDBLOCK itself.
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    // Sending on a broken connection gives EPIPE on Linux; callers see it as a reset connection.
    case EPIPE:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

namespace {

// One open socket. The descriptor is closed when the last holder lets go: the table and every
// call in progress hold it.
struct SockEntry {
    SockEntry(int f, int t)
        : fd(f)
        , type(t)
    {
    }
    // Runs when the last shared pointer goes, which may be in a thread that was still inside a
    // call long after closesocket returned.
    ~SockEntry() { ::close(fd); }

    const int fd;
    const int type; // SOCK_STREAM or SOCK_DGRAM
    // Mirrors O_NONBLOCK as the caller set it. A blocking connect switches the descriptor's flag
    // for a while without touching this field, so the two may differ during that call.
    std::atomic<bool> nonBlocking {false};
    std::atomic<bool> listening {false};
    std::atomic<bool> connecting {false}; // a non-blocking connect in progress
    // Set by WsSelect when it finds that a connect has failed, and kept until the next connect on
    // the socket. While it is set, select reports the socket in the exception set only.
    std::atomic<bool> connectFailed {false};
    std::atomic<int> connectError {0}; // Winsock number of the failed connect, until read
    // Set once a datagram socket has a fixed peer. It allows refused errors left by earlier
    // datagrams to be skipped in receive, send, select and SO_ERROR.
    std::atomic<bool> udpConnected {false};
    // Set before the descriptor is shut down, so that a call woken by the shutdown can tell a
    // local close from a peer's and report WSAENOTSOCK.
    std::atomic<bool> closed {false};
};
using EntryPtr = std::shared_ptr<SockEntry>;

// Numbers run from kFirstSocket to kLastSocket and then start over, so a closed socket's number is
// not handed out again until the counter has gone round.
constexpr SOCKET kFirstSocket = 0x100;
constexpr SOCKET kLastSocket = 0x7FFFFFFF;

// Every call looks its socket up, so the table is split by number into shards on cache lines
// of their own: threads working on different sockets (a receive thread, a sender) never write
// to the same lock.
constexpr SOCKET kShardCount = 16;

// The exclusive lock is taken only to add, remove or swap out entries. It is not held during a
// system call on a socket.
struct alignas(64) SocketShard {
    std::shared_mutex mutex; // shared for lookups, the calls of every socket
    std::unordered_map<SOCKET, EntryPtr> entries;
};

struct SocketTable {
    std::array<SocketShard, kShardCount> shards;
    // Where both locks are needed, in Register and WsWSACleanup, this one comes first; taking them
    // the other way round could deadlock.
    std::mutex nextMutex; // numbering; taken before any shard's lock
    SOCKET next = kFirstSocket;

    // Consecutive numbers fall into different shards: 0x100 (256) gives shard 0, 257 gives shard
    // 1, and 272 is back at shard 0.
    SocketShard& ShardOf(SOCKET s) { return shards[s % kShardCount]; }
};

SocketTable& Sockets()
{
    // Never destroyed: threads left behind at exit may still close their sockets.
    static SocketTable* s_table = new SocketTable;
    return *s_table;
}

// Successful WSAStartup calls not yet matched by a WSACleanup. Above zero the socket calls work;
// at zero they fail with WSANOTINITIALISED.
std::atomic<int> g_startupCount {0};
std::atomic<int> g_startupFailure {0};
// One per thread, as in Winsock, so a failure in one thread does not disturb another's. A
// successful call does not reset it, so it means something only after a call has reported failure.
thread_local int t_lastError = 0;

// Serves the functions that signal failure with SOCKET_ERROR. Those that return a SOCKET set the
// error and return INVALID_SOCKET themselves.
int Fail(int error)
{
    t_lastError = error;
    return SOCKET_ERROR;
}

// Must directly follow the failed system call, since another library call in between may change
// errno.
int FailErrno()
{
    return Fail(WsaErrorFromErrno(errno));
}

bool Started()
{
    if (g_startupCount.load() > 0)
        return true;
    t_lastError = WSANOTINITIALISED;
    return false;
}

// Returns a counted reference, copied while the shard is locked, so the caller can block on the
// descriptor without a lock. Null means that the last error is already set: WSANOTINITIALISED
// before start-up, WSAENOTSOCK for an unknown or closed number.
EntryPtr Lookup(SOCKET s)
{
    if (!Started())
        return nullptr;
    SocketShard& shard = Sockets().ShardOf(s);
    std::shared_lock lock(shard.mutex);
    auto it = shard.entries.find(s);
    if (it == shard.entries.end()) {
        t_lastError = WSAENOTSOCK;
        return nullptr;
    }
    return it->second;
}

// Gives the entry a free number and puts it in the table. The numbering lock is held throughout,
// so two threads cannot try the same number.
SOCKET Register(EntryPtr entry)
{
    SocketTable& t = Sockets();
    std::lock_guard numbering(t.nextMutex);
    for (;;) {
        SOCKET id = t.next;
        // The counter moves on even when the number turns out to be taken. After kLastSocket it
        // returns to kFirstSocket, and long-lived sockets met on the second round are skipped
        // below.
        t.next = t.next >= kLastSocket ? kFirstSocket : t.next + 1;
        SocketShard& shard = t.ShardOf(id);
        std::lock_guard lock(shard.mutex);
        if (shard.entries.count(id))
            continue;
        // The entry is moved only here, after the number proved free, so a skipped number does not
        // lose it.
        shard.entries.emplace(id, std::move(entry));
        return id;
    }
}

// Checks and converts a caller's address. A null or short one sets WSAEFAULT and a family other
// than IPv4 sets WSAEAFNOSUPPORT.
bool ToPosix(const WsSockAddr* name, int namelen, sockaddr_in& out)
{
    if (!name || namelen < static_cast<int>(sizeof(WsSockAddrIn))) {
        t_lastError = WSAEFAULT;
        return false;
    }
    WsSockAddrIn in;
    // Copied instead of read through a cast pointer, because the caller's bytes need not be
    // aligned for the structure.
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != WS_AF_INET) {
        t_lastError = WSAEAFNOSUPPORT;
        return false;
    }
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    // Port and address are in network byte order on both sides, so they are copied without
    // swapping.
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr;
    return true;
}

// Writes without checking the room at name; callers that pass a buffer have had it approved by
// OutAddressFits before the system call.
void FromPosix(const sockaddr_in& in, WsSockAddr* name, int* namelen)
{
    if (!name || !namelen)
        return;
    WsSockAddrIn out {};
    out.sin_family = WS_AF_INET;
    out.sin_port = in.sin_port;
    out.sin_addr = in.sin_addr.s_addr;
    std::memcpy(name, &out, sizeof out);
    *namelen = sizeof out;
}

// A null name means the caller does not want the address, and namelen is then not looked at.
// Otherwise the buffer must hold a whole IPv4 address, or the last error becomes WSAEFAULT.
bool OutAddressFits(const WsSockAddr* name, const int* namelen)
{
    if (!name)
        return true;
    if (!namelen || *namelen < static_cast<int>(sizeof(WsSockAddrIn))) {
        t_lastError = WSAEFAULT;
        return false;
    }
    return true;
}

// Flags other than peek and out-of-band are dropped without an error.
int PosixFlags(int flags)
{
    int out = 0;
    if (flags & WS_MSG_PEEK)
        out |= MSG_PEEK;
    if (flags & WS_MSG_OOB)
        out |= MSG_OOB;
    return out;
}

// Reading SO_ERROR also clears it in the kernel, so a caller that needs the error later must store
// it. If the query itself fails, its errno is returned in place of the socket's.
int SocketError(int fd)
{
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return errno;
    return error;
}

bool SetNonBlocking(int fd, bool on)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll (never negative).
int MsLeft(Clock::time_point deadline)
{
    // The cast drops fractions: with 0.9 ms left the result is 0, and poll then looks once without
    // waiting.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// A connected UDP socket may hold a "port unreachable" from an earlier datagram; Linux would
// report it on the next call. It is dropped here and the call made again.
constexpr int kRefusedRetries = 8;

// --- the 27 functions ---

int WsWSAStartup(uint16_t version, WsaData* data)
{
    // Failures are returned directly and do not go into the last error, as in Winsock. A code
    // forced by SetWsaStartupFailure wins over the argument checks and leaves the count alone.
    if (int failure = g_startupFailure.load())
        return failure;
    // The low byte is the major version. A request for 2.2 (0x0202) passes and is answered with
    // 1.1 below, while one with major version 0 is refused.
    if ((version & 0xFF) < 1)
        return WSAVERNOTSUPPORTED;
    if (!data)
        return WSAEFAULT;
    std::memset(data, 0, sizeof *data);
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    // The block was zeroed above and the copy stops one byte short of the array, so the text stays
    // terminated.
    std::strncpy(data->szDescription, "Sockets over POSIX", sizeof data->szDescription - 1);
    std::strncpy(data->szSystemStatus, "Running", sizeof data->szSystemStatus - 1);
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65507;
    ++g_startupCount;
    return 0;
}

int WsWSACleanup()
{
    int count = g_startupCount.load();
    // Lowers the count only while it is above zero. A failed exchange reloads count, so after the
    // loop it holds the value before this call's decrement: 1 marks the last clean-up, 0 a call
    // without a start-up.
    while (count > 0 && !g_startupCount.compare_exchange_weak(count, count - 1)) { }
    if (count <= 0)
        return Fail(WSANOTINITIALISED);
    if (count == 1) {
        // As Winsock does: the last clean-up closes every socket still open.
        std::array<std::unordered_map<SOCKET, EntryPtr>, kShardCount> open;
        {
            // The maps are swapped out under the locks and worked through after their release, so
            // closing many descriptors does not hold up other threads.
            SocketTable& t = Sockets();
            std::lock_guard numbering(t.nextMutex);
            for (SOCKET k = 0; k < kShardCount; ++k) {
                std::lock_guard lock(t.shards[k].mutex);
                open[k].swap(t.shards[k].entries);
            }
        }
        for (auto& shard : open) {
            for (auto& [id, entry] : shard) {
                entry->closed = true;
                // More than one holder means a call is in progress on the socket or a held
                // descriptor is out. Shutting it down wakes a waiting call; the last holder closes
                // the descriptor.
                if (entry.use_count() > 1)
                    ::shutdown(entry->fd, SHUT_RDWR);
            }
        }
    }
    return 0;
}

int WsWSAGetLastError()
{
    return t_lastError;
}

// Needs no start-up and leaves the last error alone. The result is in network byte order, and
// inet_aton also takes short forms, so "127.1" means 127.0.0.1.
uint32_t WsInetAddr(const char* text)
{
    in_addr a;
    if (!text || ::inet_aton(text, &a) == 0)
        return WS_INADDR_NONE;
    return a.s_addr;
}

// Storage for one host lookup. There is one address slot more than there are values, so the
// pointer list ends in a null even when 16 addresses are found; the single alias slot is that
// list's terminator.
struct HostBuffer {
    WsHostEnt host;
    char name[256];
    char* aliases[1];
    char* addresses[17];
    uint32_t values[16];
};
thread_local HostBuffer t_host;

// The result points into a buffer of the calling thread and lasts until that thread's next
// successful resolution. Copy what is needed before looking up another name.
WsHostEnt* WsGethostbyname(const char* name)
{
    if (!Started())
        return nullptr;
    if (!name) {
        t_lastError = WSAEFAULT;
        return nullptr;
    }
    addrinfo hints {};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo lists the same address once per type, and the duplicates
    // would use up the 16 slots.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0) {
        switch (rc) {
        case EAI_NONAME:
            t_lastError = WSAHOST_NOT_FOUND;
            break;
        case EAI_AGAIN:
            t_lastError = WSATRY_AGAIN;
            break;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            t_lastError = WSANO_DATA;
            break;
        case EAI_MEMORY:
            t_lastError = WSAENOBUFS;
            break;
        case EAI_SYSTEM:
            // Only for EAI_SYSTEM does errno carry the reason; the other codes stand on their own.
            t_lastError = WsaErrorFromErrno(errno);
            break;
        default:
            t_lastError = WSANO_RECOVERY;
            break;
        }
        return nullptr;
    }
    HostBuffer& b = t_host;
    // Clearing the buffer supplies the string terminator and the nulls that end both pointer
    // lists.
    std::memset(&b, 0, sizeof b);
    const char* canon = res->ai_canonname ? res->ai_canonname : name;
    std::strncpy(b.name, canon, sizeof b.name - 1);
    int count = 0;
    for (addrinfo* ai = res; ai && count < 16; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in sin;
        std::memcpy(&sin, ai->ai_addr, sizeof sin);
        b.values[count] = sin.sin_addr.s_addr;
        // Points at the copy in the thread's buffer, since the resolver's own list is freed before
        // the return.
        b.addresses[count] = reinterpret_cast<char*>(&b.values[count]);
        ++count;
    }
    ::freeaddrinfo(res);
    if (count == 0) {
        t_lastError = WSANO_DATA;
        return nullptr;
    }
    b.host.h_name = b.name;
    b.host.h_aliases = b.aliases;
    b.host.h_addrtype = WS_AF_INET;
    b.host.h_length = 4;
    b.host.h_addr_list = b.addresses;
    return &b.host;
}

// Takes IPv4 stream and datagram sockets only. The protocol must be 0 or the one that belongs to
// the type.
SOCKET WsSocket(int af, int type, int protocol)
{
    if (!Started())
        return INVALID_SOCKET;
    if (af != WS_AF_INET) {
        t_lastError = WSAEAFNOSUPPORT;
        return INVALID_SOCKET;
    }
    int posixType;
    if (type == WS_SOCK_STREAM && (protocol == 0 || protocol == WS_IPPROTO_TCP))
        posixType = SOCK_STREAM;
    else if (type == WS_SOCK_DGRAM && (protocol == 0 || protocol == WS_IPPROTO_UDP))
        posixType = SOCK_DGRAM;
    else {
        // A known type with a foreign protocol, such as a stream socket with UDP, gives
        // WSAEPROTONOSUPPORT; an unknown type gives WSAESOCKTNOSUPPORT.
        t_lastError
            = type == WS_SOCK_STREAM || type == WS_SOCK_DGRAM ? WSAEPROTONOSUPPORT : WSAESOCKTNOSUPPORT;
        return INVALID_SOCKET;
    }
    // Close-on-exec keeps the descriptor out of programs the process starts; an inherited copy
    // would hold the connection open after closesocket.
    int fd = ::socket(AF_INET, posixType | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    return Register(std::make_shared<SockEntry>(fd, posixType));
}

int WsIoctlsocket(SOCKET s, long cmd, uint32_t* argp)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    if (!argp)
        return Fail(WSAEFAULT);
    if (cmd == WS_FIONBIO) {
        bool on = *argp != 0;
        if (!SetNonBlocking(e->fd, on))
            return FailErrno();
        // Stored only after the descriptor has really changed, because send, connect and accept go
        // by this flag.
        e->nonBlocking = on;
        return 0;
    }
    if (cmd == WS_FIONREAD) {
        if (e->listening)
            return Fail(WSAEINVAL);
        int n = 0;
        if (::ioctl(e->fd, FIONREAD, &n) != 0)
            return FailErrno();
        *argp = n < 0 ? 0 : static_cast<uint32_t>(n);
        return 0;
    }
    // Tells whether the peer has ended its sending side, without consuming data. Bytes that
    // arrived before the end may still be waiting to be read. Datagram and listening sockets
    // answer 0.
    if (cmd == WS_FIONPEERCLOSED) {
        *argp = 0;
        if (e->type != SOCK_STREAM || e->listening)
            return 0;
        pollfd p {e->fd, POLLRDHUP, 0};
        int rc;
        do {
            // A zero timeout makes this a look at the present state, so it does not block even on
            // a blocking socket.
            rc = ::poll(&p, 1, 0);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0)
            return FailErrno();
        *argp = rc > 0 && (p.revents & (POLLRDHUP | POLLHUP)) ? 1 : 0;
        return 0;
    }
    return Fail(WSAEINVAL);
}

uint16_t WsHtons(uint16_t value)
{
    return htons(value);
}

uint16_t WsNtohs(uint16_t value)
{
    return ntohs(value);
}

thread_local char t_ntoa[INET_ADDRSTRLEN];

// The text sits in a buffer of the calling thread and is overwritten by its next call. Two results
// used in one expression would both show the same address.
char* WsInetNtoa(WsInAddr in)
{
    in_addr a;
    a.s_addr = in.addr;
    if (!::inet_ntop(AF_INET, &a, t_ntoa, sizeof t_ntoa))
        return nullptr;
    return t_ntoa;
}

// Connects in one of three ways: a datagram socket just gets its peer, a non-blocking stream
// returns WSAEWOULDBLOCK and is finished by WsSelect, and a blocking stream waits here up to
// Settings::blockingConnectMs.
int WsConnect(SOCKET s, const WsSockAddr* name, int namelen)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    sockaddr_in sin;
    if (!ToPosix(name, namelen, sin))
        return SOCKET_ERROR;
    auto* addr = reinterpret_cast<const sockaddr*>(&sin);
    if (e->type == SOCK_DGRAM) {
        if (::connect(e->fd, addr, sizeof sin) != 0)
            return FailErrno();
        e->udpConnected = true;
        return 0;
    }
    // Forgets an earlier failure first; otherwise select would go on reporting the old error
    // during the new attempt.
    e->connectFailed = false;
    e->connectError = 0;
    if (e->nonBlocking) {
        if (::connect(e->fd, addr, sizeof sin) == 0)
            return 0;
        // An interrupted connect goes on in the kernel, so EINTR counts as started too. The
        // connecting flag makes WsSelect fetch the outcome.
        if (errno == EINPROGRESS || errno == EINTR) {
            e->connecting = true;
            return Fail(WSAEWOULDBLOCK);
        }
        return FailErrno();
    }
    // Blocking: connect without blocking and wait ourselves, so the wait has our cap and a
    // closesocket from another thread ends it.
    if (!SetNonBlocking(e->fd, true))
        return FailErrno();
    int result = 0;
    if (::connect(e->fd, addr, sizeof sin) != 0) {
        if (errno != EINPROGRESS) {
            result = FailErrno();
        } else {
            // Fixed once before the loop, so signals that interrupt the poll do not lengthen the
            // wait. With the default of 21000 ms, an interruption after 5 s leaves about 16 s.
            auto deadline = Clock::now() + std::chrono::milliseconds(GetSettings().blockingConnectMs);
            pollfd p {e->fd, POLLOUT, 0};
            int rc;
            for (;;) {
                rc = ::poll(&p, 1, MsLeft(deadline));
                if (rc < 0 && errno == EINTR)
                    continue;
                break;
            }
            if (rc < 0) {
                result = FailErrno();
            } else if (rc == 0) {
                result = Fail(WSAETIMEDOUT);
            } else if (int error = SocketError(e->fd)) {
                // Writability alone does not mean success, since a refused connect wakes the poll
                // as well; SO_ERROR tells the two apart.
                result = Fail(WsaErrorFromErrno(error));
            } else if (e->closed || (p.revents & (POLLERR | POLLHUP))) {
                // No error is pending, yet the socket was closed here or hung up, so this must not
                // count as connected.
                result = Fail(e->closed ? WSAENOTSOCK : WSAECONNABORTED);
            }
        }
    }
    // Runs on success and on failure alike, because the caller still has a blocking socket. It
    // does not touch the last error set above.
    SetNonBlocking(e->fd, false);
    return result;
}

int WsBind(SOCKET s, const WsSockAddr* name, int namelen)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    sockaddr_in sin;
    if (!ToPosix(name, namelen, sin))
        return SOCKET_ERROR;
    if (::bind(e->fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0)
        return FailErrno();
    return 0;
}

SOCKET WsAccept(SOCKET s, WsSockAddr* addr, int* addrlen)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return INVALID_SOCKET;
    // Checked before accepting: a bad buffer found afterwards would mean a connection already
    // taken from the queue with nowhere to go.
    if (!OutAddressFits(addr, addrlen))
        return INVALID_SOCKET;
    if (e->type != SOCK_STREAM) {
        t_lastError = WSAEOPNOTSUPP;
        return INVALID_SOCKET;
    }
    // Winsock hands the accepted socket the listener's blocking mode; Linux does not.
    bool nonBlocking = e->nonBlocking;
    int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    sockaddr_in peer {};
    socklen_t len = sizeof peer;
    int fd;
    do {
        fd = ::accept4(e->fd, reinterpret_cast<sockaddr*>(&peer), &len, flags);
    } while (fd < 0 && errno == EINTR && !e->closed);
    // A close in another thread shuts the listener down and makes accept fail with an errno of its
    // own; the caller gets WSAENOTSOCK instead.
    if (fd < 0) {
        if (e->closed)
            t_lastError = WSAENOTSOCK;
        else
            FailErrno();
        return INVALID_SOCKET;
    }
    auto entry = std::make_shared<SockEntry>(fd, SOCK_STREAM);
    // The descriptor got its mode through the accept flags, and the entry has to agree, since
    // sends decide by this field whether to loop.
    entry->nonBlocking = nonBlocking;
    FromPosix(peer, addr, addrlen);
    return Register(std::move(entry));
}

int WsListen(SOCKET s, int backlog)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    if (e->type != SOCK_STREAM)
        return Fail(WSAEOPNOTSUPP);
    if (::listen(e->fd, backlog) != 0)
        return FailErrno();
    // Changes what ioctlsocket answers: FIONREAD is refused on a listener, and the peer-closed
    // query gives 0.
    e->listening = true;
    return 0;
}

int WsClosesocket(SOCKET s)
{
    if (!Started())
        return SOCKET_ERROR;
    EntryPtr e;
    {
        SocketShard& shard = Sockets().ShardOf(s);
        std::lock_guard lock(shard.mutex);
        auto it = shard.entries.find(s);
        if (it == shard.entries.end())
            return Fail(WSAENOTSOCK);
        // Taken out of the table under the lock, so no new call can find the socket, while the
        // descriptor itself is closed after the lock is gone. With no other holder that happens as
        // this function returns.
        e = std::move(it->second);
        shard.entries.erase(it);
    }
    // Must come before the shutdown below, because the woken call checks this flag to choose its
    // error.
    e->closed = true;
    // Another thread is inside a call on it: wake that call now; the descriptor is closed when
    // the call lets go of it, so the number cannot be reused under it.
    if (e.use_count() > 1)
        ::shutdown(e->fd, SHUT_RDWR);
    return 0;
}

// Serves recv and recvfrom. It retries interrupted calls and a limited number of stale refusals,
// and reports a socket closed meanwhile as WSAENOTSOCK.
int RecvCommon(SOCKET s, char* buf, int len, int flags, WsSockAddr* from, int* fromlen)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    if (!OutAddressFits(from, fromlen))
        return SOCKET_ERROR;
    int posixFlags = PosixFlags(flags);
    bool dgram = e->type == SOCK_DGRAM;
    // MSG_TRUNC gives a datagram's real length, so a short buffer fails as on Winsock.
    if (dgram)
        posixFlags |= MSG_TRUNC;
    sockaddr_in peer {};
    int retries = 0;
    for (;;) {
        // Set anew for each attempt, since the kernel overwrites it with the length it wrote.
        socklen_t plen = sizeof peer;
        ssize_t n = from ? ::recvfrom(e->fd, buf, len, posixFlags, reinterpret_cast<sockaddr*>(&peer), &plen)
                         : ::recv(e->fd, buf, len, posixFlags);
        if (n >= 0) {
            // A shutdown by closesocket also makes a stream read return 0, which would look like
            // an orderly end by the peer.
            if (n == 0 && e->closed)
                return Fail(WSAENOTSOCK);
            // A 300-byte datagram read into 100 bytes gives n = 300: the buffer holds the first
            // 100 bytes, the call fails with WSAEMSGSIZE, and the sender's address is not filled
            // in.
            if (dgram && n > len)
                return Fail(WSAEMSGSIZE);
            if (from)
                FromPosix(peer, from, fromlen);
            return static_cast<int>(n);
        }
        if (errno == EINTR && !e->closed)
            continue;
        // The count covers the whole call: seven refusals are skipped, and the eighth is returned
        // as WSAECONNREFUSED, so a peer that keeps refusing cannot hold the loop.
        if (errno == ECONNREFUSED && dgram && e->udpConnected && ++retries < kRefusedRetries)
            continue;
        if (e->closed)
            return Fail(WSAENOTSOCK);
        return FailErrno();
    }
}

int WsRecv(SOCKET s, char* buf, int len, int flags)
{
    return RecvCommon(s, buf, len, flags, nullptr, nullptr);
}

int WsRecvfrom(SOCKET s, char* buf, int len, int flags, WsSockAddr* from, int* fromlen)
{
    return RecvCommon(s, buf, len, flags, from, fromlen);
}

// Serves send and sendto. A blocking stream loops until the whole buffer is handed over; a
// datagram or non-blocking socket returns after its first successful send, whatever amount went
// out.
int SendCommon(SOCKET s, const char* buf, int len, int flags, const WsSockAddr* to, int tolen)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    sockaddr_in dest;
    if (to && !ToPosix(to, tolen, dest))
        return SOCKET_ERROR;
    // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE, which by default
    // ends the process. With it the send fails with EPIPE instead.
    int posixFlags = PosixFlags(flags) | MSG_NOSIGNAL;
    bool dgram = e->type == SOCK_DGRAM;
    int sent = 0;
    int retries = 0;
    for (;;) {
        ssize_t n = to ? ::sendto(e->fd, buf + sent, len - sent, posixFlags,
                        reinterpret_cast<const sockaddr*>(&dest), sizeof dest)
                       : ::send(e->fd, buf + sent, len - sent, posixFlags);
        if (n >= 0) {
            sent += static_cast<int>(n);
            // A blocking stream send hands over every byte, as Winsock's does.
            if (dgram || e->nonBlocking || sent >= len)
                return sent;
            continue;
        }
        if (errno == EINTR && !e->closed)
            continue;
        if (errno == ECONNREFUSED && dgram && e->udpConnected && ++retries < kRefusedRetries)
            continue;
        // Bytes already handed over count before the error. If 4000 of 10000 bytes went out and
        // the connection then breaks, the result is 4000, and the caller must compare it with the
        // length it asked for.
        if (sent > 0)
            return sent;
        if (e->closed)
            return Fail(WSAENOTSOCK);
        return FailErrno();
    }
}

int WsSend(SOCKET s, const char* buf, int len, int flags)
{
    return SendCommon(s, buf, len, flags, nullptr, 0);
}

int WsSendto(SOCKET s, const char* buf, int len, int flags, const WsSockAddr* to, int tolen)
{
    return SendCommon(s, buf, len, flags, to, tolen);
}

// Builds select on poll: gathers the distinct sockets of the three sets, waits, translates the
// events to Winsock's meaning and cuts the sets down to the ready ones. The first argument is
// ignored, as in Winsock.
int WsSelect(int, WsFdSet* readfds, WsFdSet* writefds, WsFdSet* exceptfds, const WsTimeval* timeout)
{
    if (!Started())
        return SOCKET_ERROR;
    constexpr unsigned kMax = 3 * kWsFdSetSize;
    struct Item {
        SOCKET id;
        // Holds the socket for the whole wait, so its descriptor cannot be closed and its number
        // reused while poll is watching it.
        EntryPtr entry;
        bool wantRead, wantWrite, wantExcept;
        bool muted;
    };
    std::array<Item, kMax> items;
    std::array<pollfd, kMax> fds;
    unsigned count = 0;
    WsFdSet* sets[3] = {readfds, writefds, exceptfds};
    for (int k = 0; k < 3; ++k) {
        if (!sets[k])
            continue;
        if (sets[k]->fd_count > kWsFdSetSize)
            return Fail(WSAEINVAL);
        for (unsigned i = 0; i < sets[k]->fd_count; ++i) {
            SOCKET id = sets[k]->fd_array[i];
            unsigned j = 0;
            // A socket named in several sets gets one item with several wishes, so its events and
            // its pending error are handled once per round.
            while (j < count && items[j].id != id)
                ++j;
            if (j == count) {
                EntryPtr e = Lookup(id);
                if (!e)
                    return SOCKET_ERROR;
                items[count] = Item {id, std::move(e), false, false, false, false};
                ++count;
            }
            (k == 0 ? items[j].wantRead : k == 1 ? items[j].wantWrite : items[j].wantExcept) = true;
        }
    }
    // With no socket at all there is nothing to wait for. As in Winsock this is an error, so
    // select cannot serve as a plain sleep.
    if (count == 0)
        return Fail(WSAEINVAL);

    bool forever = !timeout;
    Clock::time_point deadline = Clock::now();
    if (timeout) {
        // Microseconds are rounded up, so a short wait does not turn into a busy poll: 1 s and 500
        // us become 1001 ms, and 100 us become 1 ms. A negative total counts as zero.
        long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        deadline += std::chrono::milliseconds(ms < 0 ? 0 : ms);
    }
    bool ready[kMax][3];
    for (;;) {
        for (unsigned j = 0; j < count; ++j) {
            const Item& it = items[j];
            short events
                = (it.wantRead ? POLLIN : 0) | (it.wantWrite ? POLLOUT : 0) | (it.wantExcept ? POLLPRI : 0);
            // Poll skips entries with a negative descriptor, so a muted socket keeps its place in
            // the array and the indexes of items and fds still agree.
            fds[j] = pollfd {it.muted ? -1 : it.entry->fd, events, 0};
        }
        int rc = ::poll(fds.data(), count, forever ? -1 : MsLeft(deadline));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return FailErrno();
        }
        int total = 0;
        int lastError = 0;
        for (unsigned j = 0; j < count; ++j) {
            Item& it = items[j];
            SockEntry& e = *it.entry;
            // One closed socket fails the whole call, and the caller's sets stay as they were.
            if (e.closed)
                return Fail(WSAENOTSOCK);
            short rev = fds[j].revents;
            bool r = false, w = false, x = false;
            bool errorCleared = false;
            if (e.connectFailed) {
                // A failed connect shows only in the exception set, as on Winsock.
                x = it.wantExcept;
            } else if (e.type == SOCK_STREAM && e.connecting && (rev & (POLLOUT | POLLERR | POLLHUP))) {
                e.connecting = false;
                // SocketError clears the kernel's error, so it is kept in connectError for a later
                // SO_ERROR query. On success the same events are used at once, and the socket
                // usually shows as writable.
                if (int error = SocketError(e.fd)) {
                    e.connectFailed = true;
                    e.connectError = WsaErrorFromErrno(error);
                    x = it.wantExcept;
                } else {
                    r = it.wantRead && (rev & POLLIN);
                    w = it.wantWrite && (rev & POLLOUT);
                    x = it.wantExcept && (rev & POLLPRI);
                }
            } else if (rev) {
                // Hang-up and error count as readable because the next receive returns at once,
                // with the end of the stream or with the error.
                short readMask = POLLIN | POLLHUP | POLLERR;
                if (e.type == SOCK_DGRAM && e.udpConnected && (rev & POLLERR)) {
                    errorCleared = true;
                    // The query has removed the stale refusal, so only real data makes the socket
                    // readable now. It is not muted either, since a datagram may still arrive
                    // during this wait.
                    if (SocketError(e.fd) == ECONNREFUSED)
                        readMask = POLLIN;
                }
                r = it.wantRead && (rev & readMask);
                w = it.wantWrite && (rev & POLLOUT);
                x = it.wantExcept && (rev & POLLPRI);
            }
            // The failed connect's code becomes this thread's last error, although select itself
            // succeeds and returns a count.
            if (x && e.connectFailed)
                lastError = e.connectError;
            // Woken without becoming ready (a failed connect not asked for, a dropped UDP error):
            // leave the socket out of the rest of this wait, so nothing spins.
            if (rev && !r && !w && !x && !errorCleared)
                it.muted = true;
            ready[j][0] = r;
            ready[j][1] = w;
            ready[j][2] = x;
            // Counts a socket once for each set it is ready in, so one that is both readable and
            // writable adds 2.
            total += r + w + x;
        }
        // Poll may wake for events that mean nothing to the caller. The wait then goes on for the
        // time left; it ends with 0 once poll times out or the deadline has passed.
        if (total == 0 && (forever || (rc != 0 && MsLeft(deadline) > 0)))
            continue;
        for (int k = 0; k < 3; ++k) {
            if (!sets[k])
                continue;
            // The set is packed in place. The write position does not pass the read position, so
            // no entry is overwritten before it is read. After a timeout the sets come out empty.
            unsigned out = 0;
            for (unsigned i = 0; i < sets[k]->fd_count; ++i) {
                SOCKET id = sets[k]->fd_array[i];
                for (unsigned j = 0; j < count; ++j)
                    if (items[j].id == id && ready[j][k])
                        sets[k]->fd_array[out++] = id;
            }
            sets[k]->fd_count = out;
        }
        if (lastError)
            t_lastError = lastError;
        return total;
    }
}

int WsWSAFDIsSet(SOCKET s, WsFdSet* set)
{
    if (!set)
        return 0;
    // The second limit keeps the scan inside the array should fd_count be larger than it.
    for (unsigned i = 0; i < set->fd_count && i < kWsFdSetSize; ++i)
        if (set->fd_array[i] == s)
            return 1;
    return 0;
}

// A Winsock boolean may come as one byte; Linux wants an int.
bool ReadBool(const char* optval, int optlen, int& out)
{
    // Four bytes or more are read as an int, one to three bytes by the first byte alone, and the
    // result is reduced to 0 or 1: an int of 5 gives 1.
    if (optlen >= static_cast<int>(sizeof(int))) {
        std::memcpy(&out, optval, sizeof out);
    } else if (optlen >= 1) {
        out = static_cast<unsigned char>(optval[0]);
    } else {
        return false;
    }
    out = out != 0;
    return true;
}

// Translates level, name and value to Linux. Unknown options give WSAENOPROTOOPT, an unknown level
// WSAEINVAL, and a value too short for its option WSAEFAULT.
int WsSetsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    if (!optval || optlen < 1)
        return Fail(WSAEFAULT);
    int plevel;
    int pname;
    int value = 0;
    if (level == WS_SOL_SOCKET) {
        plevel = SOL_SOCKET;
        switch (optname) {
        case WS_SO_REUSEADDR:
        case WS_SO_KEEPALIVE:
        case WS_SO_BROADCAST:
            pname = optname == WS_SO_REUSEADDR ? SO_REUSEADDR
                : optname == WS_SO_KEEPALIVE   ? SO_KEEPALIVE
                                               : SO_BROADCAST;
            // The result needs no check, because a length below 1 was refused at the top.
            ReadBool(optval, optlen, value);
            break;
        case WS_SO_LINGER: {
            if (optlen < static_cast<int>(sizeof(WsLinger)))
                return Fail(WSAEFAULT);
            WsLinger wl;
            std::memcpy(&wl, optval, sizeof wl);
            // Winsock's structure has two 16-bit fields where Linux has two ints, so the fields
            // are carried over singly; passing the caller's bytes on would be misread.
            linger l {wl.l_onoff ? 1 : 0, wl.l_linger};
            if (::setsockopt(e->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
                return FailErrno();
            return 0;
        }
        case WS_SO_SNDBUF:
        case WS_SO_RCVBUF:
        case WS_SO_RCVLOWAT:
            if (optlen < static_cast<int>(sizeof(int)))
                return Fail(WSAEFAULT);
            pname = optname == WS_SO_SNDBUF ? SO_SNDBUF : optname == WS_SO_RCVBUF ? SO_RCVBUF : SO_RCVLOWAT;
            std::memcpy(&value, optval, sizeof value);
            break;
        default:
            return Fail(WSAENOPROTOOPT);
        }
    } else if (level == WS_IPPROTO_TCP) {
        if (optname != WS_TCP_NODELAY)
            return Fail(WSAENOPROTOOPT);
        if (e->type != SOCK_STREAM)
            return Fail(WSAENOPROTOOPT);
        plevel = IPPROTO_TCP;
        pname = TCP_NODELAY;
        ReadBool(optval, optlen, value);
    } else {
        return Fail(WSAEINVAL);
    }
    if (::setsockopt(e->fd, plevel, pname, &value, sizeof value) != 0)
        return FailErrno();
    return 0;
}

// Stores an option value and its length. Only booleans fit in less than an int: a one-byte buffer
// takes the keep-alive flag and gets length 1, but fails with WSAEFAULT for a buffer size.
int WriteOptInt(int value, bool boolean, char* optval, int* optlen)
{
    if (*optlen >= static_cast<int>(sizeof(int))) {
        std::memcpy(optval, &value, sizeof value);
        *optlen = sizeof value;
        return 0;
    }
    if (boolean && *optlen >= 1) {
        optval[0] = static_cast<char>(value != 0);
        *optlen = 1;
        return 0;
    }
    return Fail(WSAEFAULT);
}

int WsGetsockopt(SOCKET s, int level, int optname, char* optval, int* optlen)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    if (!optval || !optlen)
        return Fail(WSAEFAULT);
    int value = 0;
    socklen_t len = sizeof value;
    if (level == WS_SOL_SOCKET) {
        switch (optname) {
        case WS_SO_REUSEADDR:
        case WS_SO_KEEPALIVE:
        case WS_SO_BROADCAST: {
            int pname = optname == WS_SO_REUSEADDR ? SO_REUSEADDR
                : optname == WS_SO_KEEPALIVE       ? SO_KEEPALIVE
                                                   : SO_BROADCAST;
            if (::getsockopt(e->fd, SOL_SOCKET, pname, &value, &len) != 0)
                return FailErrno();
            return WriteOptInt(value != 0, true, optval, optlen);
        }
        case WS_SO_LINGER: {
            if (*optlen < static_cast<int>(sizeof(WsLinger)))
                return Fail(WSAEFAULT);
            linger l {};
            socklen_t llen = sizeof l;
            if (::getsockopt(e->fd, SOL_SOCKET, SO_LINGER, &l, &llen) != 0)
                return FailErrno();
            WsLinger wl {static_cast<uint16_t>(l.l_onoff ? 1 : 0), static_cast<uint16_t>(l.l_linger)};
            std::memcpy(optval, &wl, sizeof wl);
            *optlen = sizeof wl;
            return 0;
        }
        case WS_SO_SNDBUF:
        case WS_SO_RCVBUF:
        case WS_SO_RCVLOWAT: {
            int pname = optname == WS_SO_SNDBUF ? SO_SNDBUF
                : optname == WS_SO_RCVBUF       ? SO_RCVBUF
                                                : SO_RCVLOWAT;
            if (::getsockopt(e->fd, SOL_SOCKET, pname, &value, &len) != 0)
                return FailErrno();
            // Passed on as Linux reports it. For the two buffer sizes that is double the value
            // set, within the kernel's limits: 8192 reads back as 16384.
            return WriteOptInt(value, false, optval, optlen);
        }
        case WS_SO_ERROR: {
            // Taken and cleared in one step, so a failed connect that select has noticed is
            // reported once. The kernel no longer has that error, which is why it is looked for
            // here first.
            int pending = e->connectError.exchange(0);
            if (pending) {
                value = pending;
            } else {
                int error = SocketError(e->fd);
                // A refusal on a connected datagram socket belongs to an earlier datagram and is
                // hidden here too, as in receive and send.
                if (error == ECONNREFUSED && e->type == SOCK_DGRAM && e->udpConnected)
                    error = 0;
                value = WsaErrorFromErrno(error);
            }
            return WriteOptInt(value, false, optval, optlen);
        }
        case WS_SO_TYPE:
            return WriteOptInt(
                e->type == SOCK_STREAM ? WS_SOCK_STREAM : WS_SOCK_DGRAM, false, optval, optlen);
        default:
            return Fail(WSAENOPROTOOPT);
        }
    }
    if (level == WS_IPPROTO_TCP) {
        if (optname != WS_TCP_NODELAY || e->type != SOCK_STREAM)
            return Fail(WSAENOPROTOOPT);
        if (::getsockopt(e->fd, IPPROTO_TCP, TCP_NODELAY, &value, &len) != 0)
            return FailErrno();
        return WriteOptInt(value != 0, true, optval, optlen);
    }
    return Fail(WSAEINVAL);
}

int WsGetsockname(SOCKET s, WsSockAddr* name, int* namelen)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    // OutAddressFits accepts a null name for callers who do not want the address; here the address
    // is the whole result, so null is refused separately.
    if (!name || !OutAddressFits(name, namelen))
        return Fail(WSAEFAULT);
    sockaddr_in sin {};
    socklen_t len = sizeof sin;
    if (::getsockname(e->fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        return FailErrno();
    FromPosix(sin, name, namelen);
    return 0;
}

// Ends one or both directions but leaves the socket in the table; the number stays valid until
// closesocket.
int WsShutdown(SOCKET s, int how)
{
    EntryPtr e = Lookup(s);
    if (!e)
        return SOCKET_ERROR;
    int posixHow;
    switch (how) {
    case WS_SD_RECEIVE:
        posixHow = SHUT_RD;
        break;
    case WS_SD_SEND:
        posixHow = SHUT_WR;
        break;
    case WS_SD_BOTH:
        posixHow = SHUT_RDWR;
        break;
    default:
        return Fail(WSAEINVAL);
    }
    if (::shutdown(e->fd, posixHow) != 0)
        return FailErrno();
    return 0;
}

int WsGethostname(char* name, int namelen)
{
    if (!Started())
        return SOCKET_ERROR;
    if (!name || namelen < 1)
        return Fail(WSAEFAULT);
    // A buffer too small for the name makes this fail, and the caller sees WSAEFAULT, as in
    // Winsock.
    if (::gethostname(name, static_cast<size_t>(namelen)) != 0)
        return Fail(WSAEFAULT);
    name[namelen - 1] = '\0';
    return 0;
}

// There is no blocking call to cancel from within the same thread, so this fails every time. A
// blocked call is ended by closing its socket from another thread.
int WsWSACancelBlockingCall()
{
    return Fail(WSAEINVAL);
}

// Erases the signature so that functions of different types fit in one list; BindWinsockTable
// casts them back before they are called.
template<typename Fn> ProcAddress Proc(Fn fn)
{
    return reinterpret_cast<ProcAddress>(fn);
}

} // namespace

// The names must be spelled exactly as in kWinsockNames, "__WSAFDIsSet" included, because binding
// goes by name. A function added here also needs its name there, a table member and a bind call.
std::vector<ModuleExport> WinsockExports()
{
    return {
        {"WSAStartup", Proc(&WsWSAStartup)},
        {"WSACleanup", Proc(&WsWSACleanup)},
        {"WSAGetLastError", Proc(&WsWSAGetLastError)},
        {"inet_addr", Proc(&WsInetAddr)},
        {"gethostbyname", Proc(&WsGethostbyname)},
        {"socket", Proc(&WsSocket)},
        {"ioctlsocket", Proc(&WsIoctlsocket)},
        {"htons", Proc(&WsHtons)},
        {"ntohs", Proc(&WsNtohs)},
        {"inet_ntoa", Proc(&WsInetNtoa)},
        {"connect", Proc(&WsConnect)},
        {"bind", Proc(&WsBind)},
        {"accept", Proc(&WsAccept)},
        {"listen", Proc(&WsListen)},
        {"closesocket", Proc(&WsClosesocket)},
        {"recv", Proc(&WsRecv)},
        {"recvfrom", Proc(&WsRecvfrom)},
        {"send", Proc(&WsSend)},
        {"sendto", Proc(&WsSendto)},
        {"select", Proc(&WsSelect)},
        {"__WSAFDIsSet", Proc(&WsWSAFDIsSet)},
        {"setsockopt", Proc(&WsSetsockopt)},
        {"getsockopt", Proc(&WsGetsockopt)},
        {"getsockname", Proc(&WsGetsockname)},
        {"shutdown", Proc(&WsShutdown)},
        {"gethostname", Proc(&WsGethostname)},
        {"WSACancelBlockingCall", Proc(&WsWSACancelBlockingCall)},
    };
}

// The number is lent without a hold: once another thread closes the socket, it may belong to a
// different file. Use WsHoldDescriptor when it must stay valid across such a close.
int WsDescriptor(SOCKET s)
{
    EntryPtr e = Lookup(s);
    return e && !e->closed ? e->fd : -1;
}

// The returned hold keeps the descriptor open even after closesocket. It counts as a holder, so
// closesocket then shuts the connection down at once and leaves the closing to the hold's release.
WsHeldDescriptor WsHoldDescriptor(SOCKET s)
{
    EntryPtr e = Lookup(s);
    if (!e || e->closed)
        return {};
    // Read before the entry is moved into the result, since e is empty afterwards.
    const int fd = e->fd;
    return {fd, std::move(e)};
}

// Any value but 0 makes later WSAStartup calls return it; 0 restores normal start-up. Start-ups
// already counted are not affected.
void SetWsaStartupFailure(int error)
{
    g_startupFailure = error;
}

} // namespace vnw
