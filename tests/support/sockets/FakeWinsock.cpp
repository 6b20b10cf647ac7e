/*
 * Stands in for the Winsock library inside the process: the constructor registers the Fk functions
 * under the library's module name, and tests script each socket through the FakeWinsock methods.
 * Incoming stream data waits as arrivals, which Pull moves one at a time into the readable bytes,
 * pending error or end that the receive and select calls report. Sends follow scripted steps and
 * are kept for inspection. One mutex guards the socket table, while error codes and returned
 * buffers belong to the calling thread.
 */
#include "tests/support/sockets/FakeWinsock.h"

#include <arpa/inet.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace vnw::test {

namespace {

// Set by the constructor and cleared by the destructor. The fake must be alive for as long as code
// may call the registered functions.
FakeWinsock* g_current = nullptr;
// Per thread, as in Winsock. Successful calls leave the old value, so it means something only
// after a failure.
thread_local int t_error = 0;
// Sixteen bytes hold the longest dotted address, 15 characters, and its terminator. The next
// conversion on the same thread overwrites it.
thread_local char t_ntoa[16];

// One block owns everything the returned host entry points to. The last slots of aliases and
// addresses stay null to end those lists.
struct HostBuffer {
    WsHostEnt host;
    char name[64];
    char* aliases[1];
    char* addresses[2];
    uint32_t value;
};
thread_local HostBuffer t_host;

int Fail(int error)
{
    t_error = error;
    return SOCKET_ERROR;
}

// Runs fn(fake, sock) under the fake's lock; 10038 for an unknown socket.
template<typename Fn> int WithSock(SOCKET s, Fn&& fn)
{
    // The checks run in order: no fake, not started, unknown socket. fn runs with the lock held,
    // so helpers it calls, such as Pull, do not lock.
    FakeWinsock* f = g_current;
    if (!f)
        return Fail(WSANOTINITIALISED);
    std::lock_guard lock(f->m_mutex);
    if (!f->m_started)
        return Fail(WSANOTINITIALISED);
    auto it = f->m_sockets.find(s);
    if (it == f->m_sockets.end())
        return Fail(WSAENOTSOCK);
    return fn(*f, it->second);
}

int FkStartup(uint16_t, WsaData* data)
{
    FakeWinsock* f = g_current;
    std::lock_guard lock(f->m_mutex);
    ++f->m_startups;
    // The scripted failure is the return value itself and does not go through t_error. The attempt
    // is still counted in m_startups, but m_started stays unchanged.
    if (f->m_startupResult)
        return f->m_startupResult;
    std::memset(data, 0, sizeof *data);
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    ++f->m_started;
    return 0;
}

int FkCleanup()
{
    FakeWinsock* f = g_current;
    std::lock_guard lock(f->m_mutex);
    ++f->m_cleanups;
    // Each successful startup needs its own cleanup; after two startups, one cleanup leaves the
    // library usable. Open sockets stay in the table either way.
    if (f->m_started == 0)
        return Fail(WSANOTINITIALISED);
    --f->m_started;
    return 0;
}

int FkGetLastError()
{
    return t_error;
}

uint32_t FkInetAddr(const char* text)
{
    in_addr a;
    if (!text || ::inet_aton(text, &a) == 0)
        return WS_INADDR_NONE;
    return a.s_addr;
}

WsHostEnt* FkGethostbyname(const char* name)
{
    FakeWinsock* f = g_current;
    std::lock_guard lock(f->m_mutex);
    auto it = name ? f->m_hosts.find(name) : f->m_hosts.end();
    if (it == f->m_hosts.end()) {
        t_error = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    // The result lasts until the next successful lookup on this thread. Zeroing first terminates a
    // name cut to 63 characters and leaves the list ends null.
    HostBuffer& b = t_host;
    std::memset(&b, 0, sizeof b);
    std::strncpy(b.name, name, sizeof b.name - 1);
    b.value = it->second;
    b.addresses[0] = reinterpret_cast<char*>(&b.value);
    b.host.h_name = b.name;
    b.host.h_aliases = b.aliases;
    b.host.h_addrtype = WS_AF_INET;
    b.host.h_length = 4;
    b.host.h_addr_list = b.addresses;
    return &b.host;
}

SOCKET FkSocket(int, int type, int)
{
    FakeWinsock* f = g_current;
    std::lock_guard lock(f->m_mutex);
    if (!f->m_started) {
        t_error = WSANOTINITIALISED;
        return INVALID_SOCKET;
    }
    // This failure stays in force for later calls too; it is not used up.
    if (f->m_socketFailure) {
        t_error = f->m_socketFailure;
        return INVALID_SOCKET;
    }
    // A number set for reuse is handed out once, without advancing m_next, so a test can see a
    // closed socket's number come back.
    SOCKET id = f->m_reuse != INVALID_SOCKET ? f->m_reuse : f->m_next++;
    f->m_reuse = INVALID_SOCKET;
    FakeWinsock::Sock s;
    s.type = type;
    // Replaces any entry under this number, so a socket must be scripted after it is created, not
    // before.
    f->m_sockets[id] = s;
    f->m_last = id;
    return id;
}

int FkIoctlsocket(SOCKET s, long cmd, uint32_t* argp)
{
    return WithSock(s, [&](FakeWinsock&, FakeWinsock::Sock& k) {
        if (cmd == WS_FIONBIO) {
            k.nonBlocking = *argp != 0;
            return 0;
        }
        if (cmd == WS_FIONREAD) {
            if (k.listening)
                return Fail(WSAEINVAL);
            // For datagrams the answer is the size of the first one, not the sum. For streams it
            // covers at most one newly pulled arrival: chunks of 5 and 3 bytes report 5.
            if (k.type == WS_SOCK_DGRAM) {
                *argp = k.datagrams.empty() ? 0 : static_cast<uint32_t>(k.datagrams.front().size());
            } else {
                FakeWinsock::Pull(k);
                *argp = static_cast<uint32_t>(k.readable.size());
            }
            return 0;
        }
        if (cmd == WS_FIONPEERCLOSED) {
            // The end also counts when it is the only arrival left, even with bytes still unread:
            // after "abc" and an end this gives 1, while two chunks and an end give 0.
            FakeWinsock::Pull(k);
            *argp = k.end || (k.arrivals.size() == 1 && k.arrivals.front().end) ? 1 : 0;
            return 0;
        }
        return Fail(WSAEINVAL);
    });
}

uint16_t FkHtons(uint16_t v)
{
    // Swapping is its own inverse, so this also serves as ntohs: 0x1234 becomes 0x3412 and back.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

char* FkInetNtoa(WsInAddr in)
{
    in_addr a;
    a.s_addr = in.addr;
    ::inet_ntop(AF_INET, &a, t_ntoa, sizeof t_ntoa);
    return t_ntoa;
}

int FkConnect(SOCKET s, const WsSockAddr*, int)
{
    return WithSock(s, [&](FakeWinsock& f, FakeWinsock::Sock& k) {
        // A scripted result applies to each connect until changed. WSAEWOULDBLOCK still fails the
        // call but marks the socket connected, and select finds it writable; other errors put it
        // in select's exception set.
        if (k.connectResult) {
            int e = k.connectResult;
            if (e == WSAEWOULDBLOCK)
                k.connected = true;
            else
                k.connectFailed = true;
            return Fail(e);
        }
        k.connected = true;
        // An immediate success gives an unbound socket a local port, so getsockname has one to
        // report. A port chosen by bind is kept.
        if (k.local.sin_port == 0) {
            k.local.sin_family = WS_AF_INET;
            k.local.sin_port = FkHtons(f.m_nextPort++);
            k.local.sin_addr = FkInetAddr("127.0.0.1");
        }
        return 0;
    });
}

int FkBind(SOCKET s, const WsSockAddr* name, int)
{
    return WithSock(s, [&](FakeWinsock& f, FakeWinsock::Sock& k) {
        std::memcpy(&k.local, name, sizeof k.local);
        // Port 0 asks for any free port and takes the next number, stored in network order like
        // the caller's own.
        if (k.local.sin_port == 0)
            k.local.sin_port = FkHtons(f.m_nextPort++);
        return 0;
    });
}

SOCKET FkAccept(SOCKET s, WsSockAddr* addr, int* addrlen)
{
    // Kept outside the lambda because WithSock returns only an int status.
    SOCKET made = INVALID_SOCKET;
    int rc = WithSock(s, [&](FakeWinsock& f, FakeWinsock::Sock& k) {
        if (!k.listening)
            return Fail(WSAEINVAL);
        if (k.pendingAccepts == 0)
            return Fail(WSAEWOULDBLOCK);
        --k.pendingAccepts;
        made = f.m_next++;
        FakeWinsock::Sock n;
        // The new socket takes over the listener's blocking mode, as in Winsock. It gets a fresh
        // number even when one is set for reuse.
        n.nonBlocking = k.nonBlocking;
        n.connected = true;
        f.m_sockets[made] = n;
        f.m_last = made;
        if (addr && addrlen) {
            WsSockAddrIn peer {};
            peer.sin_family = WS_AF_INET;
            // Each accepted peer appears as port 5555 on the loopback address.
            peer.sin_port = FkHtons(5555);
            peer.sin_addr = FkInetAddr("127.0.0.1");
            std::memcpy(addr, &peer, sizeof peer);
            *addrlen = sizeof peer;
        }
        return 0;
    });
    return rc == 0 ? made : INVALID_SOCKET;
}

int FkListen(SOCKET s, int)
{
    return WithSock(s, [](FakeWinsock&, FakeWinsock::Sock& k) {
        k.listening = true;
        return 0;
    });
}

int FkClosesocket(SOCKET s)
{
    FakeWinsock* f = g_current;
    // Works without a started library, so sockets can still be closed after cleanup. Erasing the
    // entry also discards its sent data, which tests must read beforehand.
    std::lock_guard lock(f->m_mutex);
    auto it = f->m_sockets.find(s);
    if (it == f->m_sockets.end())
        return Fail(WSAENOTSOCK);
    f->m_sockets.erase(it);
    ++f->m_closes;
    return 0;
}

int RecvCommon(SOCKET s, char* buf, int len, int flags, WsSockAddr* from, int* fromlen)
{
    return WithSock(s, [&](FakeWinsock&, FakeWinsock::Sock& k) {
        bool peek = flags & WS_MSG_PEEK;
        if (k.type == WS_SOCK_DGRAM) {
            if (k.datagrams.empty())
                return Fail(WSAEWOULDBLOCK);
            std::string d = k.datagrams.front();
            if (!peek)
                k.datagrams.pop_front();
            if (from && fromlen) {
                WsSockAddrIn peer {};
                peer.sin_family = WS_AF_INET;
                std::memcpy(from, &peer, sizeof peer);
                *fromlen = sizeof peer;
            }
            // The buffer gets the first len bytes and the call fails, as in Winsock. Unless
            // peeking, the rest is lost: a 10-byte datagram read into 4 bytes loses 6.
            if (static_cast<int>(d.size()) > len) {
                std::memcpy(buf, d.data(), static_cast<size_t>(len));
                return Fail(WSAEMSGSIZE);
            }
            std::memcpy(buf, d.data(), d.size());
            return static_cast<int>(d.size());
        }
        // Order matters: bytes first, then the error, then the end. Pull adds nothing while bytes
        // remain, so arrivals "abc" and "de" read into a large buffer give 3, then 2.
        FakeWinsock::Pull(k);
        if (!k.readable.empty()) {
            int n = std::min(len, static_cast<int>(k.readable.size()));
            std::memcpy(buf, k.readable.data(), static_cast<size_t>(n));
            if (!peek)
                k.readable.erase(0, static_cast<size_t>(n));
            return n;
        }
        if (k.error) {
            int e = k.error;
            // An error is reported once, after which later arrivals can be pulled. The end is
            // never cleared here, so each further read returns 0.
            if (!peek)
                k.error = 0;
            return Fail(e);
        }
        if (k.end)
            return 0;
        // Blocking sockets get this answer too; the fake does not wait for data.
        return Fail(WSAEWOULDBLOCK);
    });
}

int FkRecv(SOCKET s, char* buf, int len, int flags)
{
    return RecvCommon(s, buf, len, flags, nullptr, nullptr);
}

int FkRecvfrom(SOCKET s, char* buf, int len, int flags, WsSockAddr* from, int* fromlen)
{
    return RecvCommon(s, buf, len, flags, from, fromlen);
}

int SendCommon(SOCKET s, const char* buf, int len)
{
    return WithSock(s, [&](FakeWinsock&, FakeWinsock::Sock& k) {
        int accept = len;
        // Each send uses up one step, and with none left everything is accepted. A step accepting
        // 3 of 10 bytes records and returns 3; a negative accept means no limit. Datagrams go
        // whole whatever the limit, though a step's error still fails them.
        if (!k.sends.empty()) {
            FakeWinsock::SendStep step = k.sends.front();
            k.sends.pop_front();
            if (step.error)
                return Fail(step.error);
            if (step.accept >= 0)
                accept = std::min(len, step.accept);
        }
        if (k.type == WS_SOCK_DGRAM)
            k.sentDatagrams.emplace_back(buf, static_cast<size_t>(len));
        else
            k.sent.append(buf, static_cast<size_t>(accept));
        return k.type == WS_SOCK_DGRAM ? len : accept;
    });
}

int FkSend(SOCKET s, const char* buf, int len, int)
{
    return SendCommon(s, buf, len);
}

int FkSendto(SOCKET s, const char* buf, int len, int, const WsSockAddr*, int)
{
    return SendCommon(s, buf, len);
}

int FkSelect(int, WsFdSet* readfds, WsFdSet* writefds, WsFdSet* exceptfds, const WsTimeval*)
{
    FakeWinsock* f = g_current;
    std::lock_guard lock(f->m_mutex);
    int total = 0;
    // Compacts the set in place to its ready sockets; out never passes i, so no unread entry is
    // overwritten. Returns false for an unknown socket.
    auto filter = [&](WsFdSet* set, int which) -> bool {
        if (!set)
            return true;
        unsigned out = 0;
        for (unsigned i = 0; i < set->fd_count; ++i) {
            auto it = f->m_sockets.find(set->fd_array[i]);
            if (it == f->m_sockets.end())
                return false;
            FakeWinsock::Sock& k = it->second;
            bool ready;
            if (which == 0) {
                if (k.type == WS_SOCK_DGRAM) {
                    ready = !k.datagrams.empty();
                } else {
                    // Pulling here moves the next arrival into the socket's state, where a later
                    // receive still finds it.
                    FakeWinsock::Pull(k);
                    ready = !k.readable.empty() || k.error || k.end || k.pendingAccepts > 0;
                }
            } else if (which == 1) {
                // A waiting would-block step makes the socket unwritable. Select does not remove
                // the step; only a send does.
                ready = !k.connectFailed && (k.sends.empty() || k.sends.front().error != WSAEWOULDBLOCK);
            } else {
                // Leaves the connect error for the caller to fetch with WSAGetLastError after
                // select.
                ready = k.connectFailed;
                if (ready)
                    t_error = k.connectResult;
            }
            if (ready)
                set->fd_array[out++] = set->fd_array[i];
        }
        set->fd_count = out;
        total += static_cast<int>(out);
        return true;
    };
    // The timeout is ignored and an idle select returns 0 at once. A failure in a later set leaves
    // the earlier ones already compacted.
    if (!filter(readfds, 0) || !filter(writefds, 1) || !filter(exceptfds, 2))
        return Fail(WSAENOTSOCK);
    return total;
}

int FkFDIsSet(SOCKET s, WsFdSet* set)
{
    for (unsigned i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s)
            return 1;
    return 0;
}

int FkSetsockopt(SOCKET s, int level, int name, const char* optval, int optlen)
{
    return WithSock(s, [&](FakeWinsock&, FakeWinsock::Sock& k) {
        if (level == WS_IPPROTO_TCP && name != WS_TCP_NODELAY)
            return Fail(WSAENOPROTOOPT);
        int value = 0;
        // Linger is packed into one int with a flag above the 16-bit time: on with 5 seconds is
        // 0x10005, on with 0 is 0x10000, and off is 0.
        if (level == WS_SOL_SOCKET && name == WS_SO_LINGER) {
            WsLinger l;
            std::memcpy(&l, optval, sizeof l);
            value = l.l_onoff ? l.l_linger + 0x10000 : 0;
        } else if (optlen >= 4) {
            std::memcpy(&value, optval, sizeof value);
        } else {
            value = static_cast<unsigned char>(optval[0]);
        }
        k.options[{level, name}] = value;
        return 0;
    });
}

int FkGetsockopt(SOCKET s, int level, int name, char* optval, int* optlen)
{
    return WithSock(s, [&](FakeWinsock&, FakeWinsock::Sock& k) {
        int value = 0;
        // Comes from SetSoError, not from the stored options, and reading does not clear it.
        if (level == WS_SOL_SOCKET && name == WS_SO_ERROR) {
            value = k.soError;
        } else {
            auto it = k.options.find({level, name});
            value = it == k.options.end() ? 0 : it->second;
        }
        // Undoes the packing of FkSetsockopt: 0x10005 gives on and 5. An option never set reads as
        // 0, thus off.
        if (level == WS_SOL_SOCKET && name == WS_SO_LINGER) {
            WsLinger l {static_cast<uint16_t>(value ? 1 : 0), static_cast<uint16_t>(value & 0xFFFF)};
            std::memcpy(optval, &l, sizeof l);
            *optlen = sizeof l;
        } else if (*optlen >= 4) {
            std::memcpy(optval, &value, sizeof value);
            *optlen = 4;
        } else {
            optval[0] = static_cast<char>(value);
            *optlen = 1;
        }
        return 0;
    });
}

int FkGetsockname(SOCKET s, WsSockAddr* name, int* namelen)
{
    return WithSock(s, [&](FakeWinsock&, FakeWinsock::Sock& k) {
        // Copies the full address whatever length is passed in, so the caller's buffer must hold
        // all of it.
        std::memcpy(name, &k.local, sizeof k.local);
        *namelen = sizeof k.local;
        return 0;
    });
}

int FkShutdown(SOCKET s, int)
{
    return WithSock(s, [](FakeWinsock&, FakeWinsock::Sock&) { return 0; });
}

int FkGethostname(char* name, int len)
{
    std::strncpy(name, "fakehost", static_cast<size_t>(len));
    return 0;
}

int FkCancel()
{
    // No call in the fake blocks, so there is never one to cancel.
    return Fail(WSAEINVAL);
}

template<typename Fn> ProcAddress P(Fn fn)
{
    // The cast erases the signature. The compiler cannot check that callers cast back to the same
    // type, so a changed Fk signature must be matched by hand.
    return reinterpret_cast<ProcAddress>(fn);
}

} // namespace

void FakeWinsock::Pull(Sock& k)
{
    // Moves nothing while bytes, an error or the end are pending, which keeps chunks apart.
    // Arrivals queued behind an end are never pulled. An empty chunk is used up without making the
    // socket readable. The caller must hold the lock.
    if (!k.readable.empty() || k.error || k.end || k.arrivals.empty())
        return;
    Arrival a = std::move(k.arrivals.front());
    k.arrivals.pop_front();
    if (a.error)
        k.error = a.error;
    else if (a.end)
        k.end = true;
    else
        k.readable += a.bytes;
}

FakeWinsock::FakeWinsock()
{
    // Set before registering, so a function is never reachable through the module without its
    // fake; the destructor goes in the reverse order.
    g_current = this;
    RegisterModule("wsock32.dll",
        {
            {"WSAStartup", P(&FkStartup)},
            {"WSACleanup", P(&FkCleanup)},
            {"WSAGetLastError", P(&FkGetLastError)},
            {"inet_addr", P(&FkInetAddr)},
            {"gethostbyname", P(&FkGethostbyname)},
            {"socket", P(&FkSocket)},
            {"ioctlsocket", P(&FkIoctlsocket)},
            {"htons", P(&FkHtons)},
            {"ntohs", P(&FkHtons)},
            {"inet_ntoa", P(&FkInetNtoa)},
            {"connect", P(&FkConnect)},
            {"bind", P(&FkBind)},
            {"accept", P(&FkAccept)},
            {"listen", P(&FkListen)},
            {"closesocket", P(&FkClosesocket)},
            {"recv", P(&FkRecv)},
            {"recvfrom", P(&FkRecvfrom)},
            {"send", P(&FkSend)},
            {"sendto", P(&FkSendto)},
            {"select", P(&FkSelect)},
            {"__WSAFDIsSet", P(&FkFDIsSet)},
            {"setsockopt", P(&FkSetsockopt)},
            {"getsockopt", P(&FkGetsockopt)},
            {"getsockname", P(&FkGetsockname)},
            {"shutdown", P(&FkShutdown)},
            {"gethostname", P(&FkGethostname)},
            {"WSACancelBlockingCall", P(&FkCancel)},
        });
}

FakeWinsock::~FakeWinsock()
{
    UnregisterModule("wsock32.dll");
    g_current = nullptr;
}

FakeWinsock* FakeWinsock::Current()
{
    return g_current;
}

// Locks for the rest of the calling method and binds k. Indexing creates a blank entry for an
// unknown number, which IsOpen and OpenCount then count, so pass only open sockets.
#define FAKE_SOCK(s)                                                                                         \
    std::lock_guard lock(m_mutex);                                                                           \
    Sock& k = m_sockets[s]

void FakeWinsock::Feed(SOCKET s, const std::string& bytes)
{
    FAKE_SOCK(s);
    // Skips the arrival queue: the bytes join those already readable and come before any queued
    // chunk.
    k.readable += bytes;
}

void FakeWinsock::Arrive(SOCKET s, std::vector<std::string> chunks)
{
    FAKE_SOCK(s);
    for (auto& c : chunks)
        k.arrivals.push_back(Arrival {std::move(c)});
}

void FakeWinsock::ArriveError(SOCKET s, int error)
{
    FAKE_SOCK(s);
    k.arrivals.push_back(Arrival {{}, error, false});
}

void FakeWinsock::ArriveEnd(SOCKET s)
{
    FAKE_SOCK(s);
    k.arrivals.push_back(Arrival {{}, 0, true});
}

// Unlike Pull, joins the next chunk to unread bytes: "ab" waiting and "cd" arriving can be read as
// "abcd" in one call. An error or end is held back, with false returned, until the readable bytes
// are consumed.
bool FakeWinsock::Advance(SOCKET s)
{
    FAKE_SOCK(s);
    if (k.arrivals.empty())
        return false;
    Arrival& a = k.arrivals.front();
    if (a.error || a.end) {
        if (!k.readable.empty())
            return false;
        Pull(k);
        return true;
    }
    k.readable += a.bytes;
    k.arrivals.pop_front();
    return true;
}

void FakeWinsock::ScriptSends(SOCKET s, std::vector<SendStep> steps)
{
    FAKE_SOCK(s);
    for (auto& step : steps)
        k.sends.push_back(step);
}

void FakeWinsock::QueueDatagram(SOCKET s, const std::string& bytes)
{
    FAKE_SOCK(s);
    k.datagrams.push_back(bytes);
}

void FakeWinsock::SetConnectResult(SOCKET s, int error)
{
    FAKE_SOCK(s);
    k.connectResult = error;
}

void FakeWinsock::QueueAccept(SOCKET listener)
{
    FAKE_SOCK(listener);
    // One accept uses up one of these; until then select reports the listener readable.
    ++k.pendingAccepts;
}

void FakeWinsock::SetSoError(SOCKET s, int error)
{
    FAKE_SOCK(s);
    k.soError = error;
}

std::string FakeWinsock::Sent(SOCKET s)
{
    FAKE_SOCK(s);
    return k.sent;
}

std::vector<std::string> FakeWinsock::SentDatagrams(SOCKET s)
{
    FAKE_SOCK(s);
    return k.sentDatagrams;
}

int FakeWinsock::OptionValue(SOCKET s, int level, int name)
{
    FAKE_SOCK(s);
    auto it = k.options.find({level, name});
    // Gives -1 for an option never set, where FkGetsockopt gives 0, so tests can tell unset from
    // set to zero.
    return it == k.options.end() ? -1 : it->second;
}

bool FakeWinsock::IsOpen(SOCKET s)
{
    // Uses count instead of FAKE_SOCK so that asking does not create the entry.
    std::lock_guard lock(m_mutex);
    return m_sockets.count(s) != 0;
}

bool FakeWinsock::IsNonBlocking(SOCKET s)
{
    FAKE_SOCK(s);
    return k.nonBlocking;
}

int FakeWinsock::OpenCount()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_sockets.size());
}

#undef FAKE_SOCK

int CountOpenDescriptors()
{
    // Includes the descriptor opendir itself opens, so compare two counts rather than trusting
    // one. The result is 0 if the directory cannot be opened.
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count;
}

} // namespace vnw::test
