/*
 * Carries one Winsock socket through a function table bound per object in the constructor. The
 * descriptor lives in m_hSocket, where -1 means none, and Close takes it out. Recv, Send, WaitMs
 * and Available load the handle once and work on that copy, so after a Close from another thread
 * the next call finds -1 and returns -1. Winsock errors are copied into the object's last error
 * for GetLastError, and a wait that runs out gives -2 instead. Message buffers are exchanged
 * through ReplaceBuffer, which keeps the bytes already held.
 */
#include "protocol/RQSockIP.h"

#include "protocol/RQComMgr.h"

#include <climits>
#include <cstring>
#include <new>

using namespace vnw;

RQSockIP::RQSockIP(int kind, int mode)
    : m_nMode(mode)
    , m_nKind(kind)
{
    // BindTable gives 0 or the number of the step that failed. That number stays readable in the
    // last error: a failure at step 3 is stored as 11053.
    int step = RQComMgr::BindTable(m_ws, m_hModule);
    m_bTable = step == 0;
    if (!m_bTable)
        SetLastError(RQ_ERR_BIND_BASE + step);
    // No message bytes are held yet, so there is nothing to keep. The send buffer is not allocated
    // here and its capacity starts at 0.
    ReplaceBuffer(m_pRecvBuf, m_nRecvCapacity, kInitialBufferSize, 0);
}

RQSockIP::~RQSockIP()
{
    // The derived part is already destroyed here, so this call reaches RQSockIP::Close even if a
    // subclass overrides it.
    Close();
}

// Must directly follow the failed table call, because a later Winsock call on the same thread can
// replace the error. Without a table the present last error is written back, so the binding error
// survives.
int RQSockIP::TakeWsError()
{
    SetLastError(m_bTable ? m_ws.WSAGetLastError() : GetLastError());
    return -1;
}

// Needs a bound table, since htons is called through it. The address is taken as it stands,
// already in network order as inet_addr delivers it; only the port is converted, and only its low
// 16 bits count, so 65537 becomes port 1.
WsSockAddrIn RQSockIP::MakeAddress(uint32_t address, int port) const
{
    WsSockAddrIn a {};
    a.sin_family = WS_AF_INET;
    a.sin_port = m_ws.htons(static_cast<uint16_t>(port));
    a.sin_addr = address;
    return a;
}

// The address is read into a local first, so a failed getsockname leaves m_localAddr as it was.
// The last error is not set here; a caller that wants it has to fetch it.
bool RQSockIP::ReadLocalAddress()
{
    WsSockAddrIn a {};
    int len = sizeof a;
    if (m_ws.getsockname(Handle(), reinterpret_cast<WsSockAddr*>(&a), &len) == SOCKET_ERROR)
        return false;
    m_localAddr = a;
    return true;
}

// On any refusal the old buffer and its capacity stay untouched. The size is compared with the
// bytes held, not with the present capacity: with 100 bytes held in 2048, a size of 512 is
// accepted and 100 is refused.
bool RQSockIP::ReplaceBuffer(std::unique_ptr<uint8_t[]>& buffer, int& capacity, int size, int keep)
{
    // Only ever grows what a message needs; a size that would cut the bytes held is refused.
    if (size <= 0 || size <= keep)
        return false;
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    if (!fresh)
        return false;
    if (keep > 0 && buffer)
        std::memcpy(fresh.get(), buffer.get(), static_cast<size_t>(keep));
    buffer = std::move(fresh);
    capacity = size;
    return true;
}

uint32_t RQSockIP::Resolve(const char* host)
{
    if (!host || !m_bTable)
        return RQ_NO_ADDRESS;
    uint32_t address = m_ws.inet_addr(host);
    if (address == WS_INADDR_NONE) {
        WsHostEnt* entry = m_ws.gethostbyname(host);
        if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) {
            TakeWsError();
            return RQ_NO_ADDRESS;
        }
        // Takes the first address of the list and copies it at once, because the entry belongs to
        // Winsock and a later lookup may overwrite it.
        std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    }
    m_nResolved = address;
    return address;
}

// May be called repeatedly and from several threads: the exchange hands the descriptor to exactly
// one caller, and the others see -1 and close nothing. Closing a descriptor twice could hit an
// unrelated socket that was given the same number meanwhile.
int RQSockIP::Close()
{
    // Whatever the open flag says: a socket whose Open failed still holds a descriptor.
    int handle = m_hSocket.exchange(-1);
    if (handle != -1 && m_bTable) {
        // shutdown ends both directions before the descriptor goes, but only for a socket marked
        // open.
        if (m_bOpen.load())
            m_ws.shutdown(static_cast<SOCKET>(handle), WS_SD_BOTH);
        m_ws.closesocket(static_cast<SOCKET>(handle));
    }
    m_bOpen = false;
    return 0;
}

// A result of 0 covers "nothing there yet" on a non-blocking socket as well as a 0 from recv
// itself, such as the orderly end of a stream or an empty datagram. With no handle it returns -1
// and leaves the last error alone.
int RQSockIP::Recv(void* buffer, int length, int peek)
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    if (!buffer) {
        SetLastError(RQ_ERR_NULL_BUFFER);
        return -1;
    }
    int n
        = m_ws.recv(static_cast<SOCKET>(handle), static_cast<char*>(buffer), length, peek ? WS_MSG_PEEK : 0);
    if (n == SOCKET_ERROR) {
        int error = m_ws.WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return 0;
        SetLastError(error);
        return -1;
    }
    return n;
}

// May take fewer bytes than asked, so the caller has to look at the count. Unlike Recv, a full
// send buffer on a non-blocking socket comes back as -1 with WSAEWOULDBLOCK as the last error.
int RQSockIP::Send(const void* buffer, int length)
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    if (!buffer) {
        SetLastError(RQ_ERR_NULL_BUFFER);
        return -1;
    }
    int n = m_ws.send(static_cast<SOCKET>(handle), static_cast<const char*>(buffer), length, 0);
    if (n == SOCKET_ERROR)
        return TakeWsError();
    return n;
}

int RQSockIP::Wait(int forWriting, int seconds)
{
    // -1 first; anything else is a 16-bit count of seconds.
    if (seconds == -1)
        return WaitMs(forWriting, -1);
    // The cast keeps other negative values from meaning "forever": -2 becomes 65534 seconds. The
    // largest product, 65535 * 1000 = 65,535,000, still fits an int.
    return WaitMs(forWriting, static_cast<int>(static_cast<uint16_t>(seconds)) * 1000);
}

// Returns 0 when ready, -2 when the time ran out and -1 on failure. A negative time leaves the
// timeout pointer null, which makes select wait without limit; 0 only polls.
int RQSockIP::WaitMs(int forWriting, int milliseconds)
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    SOCKET s = static_cast<SOCKET>(handle);
    WsFdSet ready;
    WsFdSet except;
    WsFdZero(&ready);
    WsFdZero(&except);
    WsFdAdd(s, &ready);
    WsFdAdd(s, &except);
    WsTimeval limit {};
    const WsTimeval* timeout = nullptr;
    if (milliseconds >= 0) {
        // 1500 ms splits into 1 second and 500 * 1000 = 500,000 microseconds.
        limit.tv_sec = milliseconds / 1000;
        limit.tv_usec = (milliseconds % 1000) * 1000;
        timeout = &limit;
    }
    int rc = forWriting ? m_ws.select(0, nullptr, &ready, &except, timeout)
                        : m_ws.select(0, &ready, nullptr, &except, timeout);
    if (rc == SOCKET_ERROR)
        return TakeWsError();
    if (rc == 0)
        return -2;
    if (m_ws.WSAFDIsSet(s, &except))
        return TakeWsError();
    if (!m_ws.WSAFDIsSet(s, &ready))
        return -2;
    // A listener is readable when a connection is waiting, so it has no bytes to count. For other
    // kinds the subclass decides in CheckReadable what the available count means, including a
    // count of 0.
    if (!forWriting && m_nKind != RQ_KIND_LISTENER) {
        int available = Available();
        if (available < 0)
            return -1;
        return CheckReadable(available);
    }
    return 0;
}

// The default accepts any count. RQSocUDP keeps it, so an empty datagram still counts as readable.
int RQSockIP::CheckReadable(int)
{
    return 0;
}

int RQSockIP::Available()
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    uint32_t n = 0;
    if (m_ws.ioctlsocket(static_cast<SOCKET>(handle), WS_FIONREAD, &n) == SOCKET_ERROR)
        return TakeWsError();
    // Without the clamp a count above INT_MAX would turn negative and look like a failure to
    // WaitMs.
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int RQSockIP::GetLastError()
{
    return RQComSoc::GetLastError();
}

// Buffer sizes and the user value need no open socket, but the table check comes first and applies
// to them too. Cases that leave the switch share the error check at the end.
int RQSockIP::SetOption(int option, int value)
{
    SOCKET s = static_cast<SOCKET>(Handle());
    if (!m_bTable)
        return -1;
    int rc;
    switch (option) {
    case RQ_OPT_LINGER: {
        // Zero turns lingering off; any other value turns it on and is also the number of seconds,
        // so 10 gives {1, 10}.
        WsLinger l {static_cast<uint16_t>(value ? 1 : 0), static_cast<uint16_t>(value ? value : 0)};
        rc = m_ws.setsockopt(s, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        break;
    }
    case RQ_OPT_REUSEADDR:
    case RQ_OPT_KEEPALIVE:
        m_cOptFlag = value != 0;
        rc = m_ws.setsockopt(s, WS_SOL_SOCKET, option == RQ_OPT_REUSEADDR ? WS_SO_REUSEADDR : WS_SO_KEEPALIVE,
            reinterpret_cast<const char*>(&m_cOptFlag), 1);
        break;
    case RQ_OPT_NODELAY:
        m_cOptFlag = value != 0;
        rc = m_ws.setsockopt(
            s, WS_IPPROTO_TCP, WS_TCP_NODELAY, reinterpret_cast<const char*>(&m_cOptFlag), 1);
        break;
    case RQ_OPT_RCVBUF:
    case RQ_OPT_SNDBUF:
        rc = m_ws.setsockopt(s, WS_SOL_SOCKET, option == RQ_OPT_RCVBUF ? WS_SO_RCVBUF : WS_SO_SNDBUF,
            reinterpret_cast<const char*>(&value), sizeof value);
        break;
    case RQ_OPT_NONBLOCKING: {
        uint32_t on = value != 0;
        rc = m_ws.ioctlsocket(s, WS_FIONBIO, &on);
        // The mode follows only a successful switch, so GetMode keeps matching the socket.
        if (rc != SOCKET_ERROR)
            m_nMode = on ? RQ_MODE_NONBLOCKING : RQ_MODE_BLOCKING;
        break;
    }
    // The new size must exceed the bytes held: with 300 received, 300 is refused and 301 accepted.
    // A refusal returns -1 without setting the last error.
    case RQ_OPT_RECV_BUFFER: {
        vnw::CriticalSectionLock lock(m_csBuffers);
        return ReplaceBuffer(m_pRecvBuf, m_nRecvCapacity, value, RecvBytesHeld()) ? 0 : -1;
    }
    case RQ_OPT_SEND_BUFFER: {
        vnw::CriticalSectionLock lock(m_csBuffers);
        return ReplaceBuffer(m_pSendBuf, m_nSendCapacity, value, SendBytesHeld()) ? 0 : -1;
    }
    case RQ_OPT_USER_VALUE:
        m_nUserValue = value;
        return 0;
    // An option number not listed above goes to Winsock unchanged as a TCP-level option name.
    default:
        rc = m_ws.setsockopt(s, WS_IPPROTO_TCP, option, reinterpret_cast<const char*>(&value), sizeof value);
        break;
    }
    if (rc == SOCKET_ERROR)
        return TakeWsError();
    return 0;
}

// The first switch answers from the object's own fields and works without a table; the second one
// asks Winsock.
int RQSockIP::GetOption(int option)
{
    SOCKET s = static_cast<SOCKET>(Handle());
    switch (option) {
    case RQ_OPT_NONBLOCKING:
        return GetMode() == RQ_MODE_NONBLOCKING ? 1 : 0;
    case RQ_OPT_HANDLE:
        return Handle();
    case RQ_OPT_RECV_BUFFER:
        return m_nRecvCapacity;
    case RQ_OPT_SEND_BUFFER:
        return m_nSendCapacity;
    // Tells only whether there is a socket at all; the address itself comes from GetLocalAddress.
    case RQ_OPT_LOCAL_ADDRESS:
        return Handle() == -1 ? -1 : 0;
    case RQ_OPT_USER_VALUE:
        return m_nUserValue;
    default:
        break;
    }
    if (!m_bTable)
        return -1;
    switch (option) {
    case RQ_OPT_LINGER: {
        WsLinger l {};
        int len = sizeof l;
        if (m_ws.getsockopt(s, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&l), &len)
            == SOCKET_ERROR)
            return TakeWsError();
        // Reports on or off only; the linger time is not returned.
        return l.l_onoff ? 1 : 0;
    }
    case RQ_OPT_REUSEADDR:
    case RQ_OPT_KEEPALIVE:
    case RQ_OPT_NODELAY: {
        int level = option == RQ_OPT_NODELAY ? WS_IPPROTO_TCP : WS_SOL_SOCKET;
        int name = option == RQ_OPT_REUSEADDR ? WS_SO_REUSEADDR
            : option == RQ_OPT_KEEPALIVE      ? WS_SO_KEEPALIVE
                                              : WS_TCP_NODELAY;
        int len = 1;
        if (m_ws.getsockopt(s, level, name, reinterpret_cast<char*>(&m_cOptFlag), &len) == SOCKET_ERROR)
            return TakeWsError();
        return m_cOptFlag;
    }
    case RQ_OPT_RCVBUF:
    case RQ_OPT_SNDBUF:
    case RQ_OPT_ERROR: {
        int name = option == RQ_OPT_RCVBUF ? WS_SO_RCVBUF
            : option == RQ_OPT_SNDBUF      ? WS_SO_SNDBUF
                                           : WS_SO_ERROR;
        int value = 0;
        int len = sizeof value;
        if (m_ws.getsockopt(s, WS_SOL_SOCKET, name, reinterpret_cast<char*>(&value), &len) == SOCKET_ERROR)
            return TakeWsError();
        // Reading SO_ERROR clears it in the socket, so the value is also kept as the last error,
        // even when it is 0.
        if (option == RQ_OPT_ERROR)
            SetLastError(value);
        return value;
    }
    default:
        return -1;
    }
}

const WsSockAddrIn* RQSockIP::GetLocalAddress()
{
    return &m_localAddr;
}

const WsSockAddrIn* RQSockIP::GetRemoteAddress()
{
    return &m_remoteAddr;
}

std::string RQSockIP::GetLocalAddressText()
{
    if (Handle() == -1 || !m_bTable)
        return {};
    // inet_ntoa returns storage that Winsock reuses, so the text is copied into a string right
    // away. The port is not part of it.
    const char* text = m_ws.inet_ntoa(WsInAddr {m_localAddr.sin_addr});
    return text ? std::string(text) : std::string();
}
