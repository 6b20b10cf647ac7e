#include "protocol/RQSocUDP.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

using namespace vnw;

RQSocUDP::RQSocUDP(int kind, int mode)
    : RQSockIP(kind, mode)
{
    if (HasTable()) {
        SOCKET s = m_ws.socket(WS_AF_INET, WS_SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET)
            SetLastError(m_ws.WSAGetLastError());
        else
            m_hSocket = static_cast<int>(s);
    }
}

int RQSocUDP::Open(uint32_t address, int port)
{
    int handle = Handle();
    if (handle == -1 || !HasTable())
        return -1;
    // Non-blocking mode is set only when asked for, as a new socket starts out blocking.
    if (SetOption(RQ_OPT_REUSEADDR, 0) != 0
        || (GetMode() == RQ_MODE_NONBLOCKING && SetOption(RQ_OPT_NONBLOCKING, 1) != 0)) {
        Close();
        return -1;
    }
    SOCKET s = static_cast<SOCKET>(handle);
    if (address != RQ_NO_ADDRESS) {
        WsSockAddrIn local = MakeAddress(address, port);
        if (m_ws.bind(s, reinterpret_cast<const WsSockAddr*>(&local), sizeof local) == SOCKET_ERROR) {
            // The error is taken before Close, whose own socket calls could replace it.
            TakeWsError();
            Close();
            return -1;
        }
    }
    if (!ReadLocalAddress()) {
        TakeWsError();
        Close();
        return -1;
    }
    m_bOpen = true;
    return handle;
}

// Sends nothing to the peer. It fixes the address that plain send uses and limits receiving to
// that peer. An unconnected socket is refused, as it names a peer with each datagram.
int RQSocUDP::Connect(uint32_t address, int port)
{
    if (m_nKind == RQ_KIND_LISTENER) {
        SetLastError(RQ_ERR_WRONG_KIND);
        return -1;
    }
    int handle = Handle();
    if (handle == -1)
        return -1;
    m_remoteAddr = MakeAddress(address, port);
    SOCKET s = static_cast<SOCKET>(handle);
    if (m_ws.connect(s, reinterpret_cast<const WsSockAddr*>(&m_remoteAddr), sizeof m_remoteAddr)
        == SOCKET_ERROR) {
        int error = m_ws.WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            SetLastError(error);
            Close();
            return -1;
        }
    }
    if (!ReadLocalAddress()) {
        TakeWsError();
        Close();
        return -1;
    }
    return 0;
}

// Zero means either that nothing is waiting or that an empty datagram was read; the result does
// not tell them apart.
int RQSocUDP::RecvFrom(void* buffer, int length, int peek, WsSockAddrIn* from)
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    if (!buffer) {
        SetLastError(RQ_ERR_NULL_BUFFER);
        return -1;
    }
    SOCKET s = static_cast<SOCKET>(handle);
    int flags = peek ? WS_MSG_PEEK : 0;
    int n;
    if (from) {
        int len = sizeof *from;
        n = m_ws.recvfrom(
            s, static_cast<char*>(buffer), length, flags, reinterpret_cast<WsSockAddr*>(from), &len);
    } else {
        n = m_ws.recv(s, static_cast<char*>(buffer), length, flags);
    }
    if (n == SOCKET_ERROR) {
        int error = m_ws.WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return 0;
        SetLastError(error);
        return -1;
    }
    return n;
}

// Returns 0 for success, not a byte count. After -2 nothing was kept, so the caller must send the
// same datagram again, unlike TCP's -2.
int RQSocUDP::SendTo(const void* buffer, int length, const WsSockAddrIn* to)
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    if (!buffer) {
        SetLastError(RQ_ERR_NULL_BUFFER);
        return -1;
    }
    SOCKET s = static_cast<SOCKET>(handle);
    int n = to ? m_ws.sendto(s, static_cast<const char*>(buffer), length, 0,
                reinterpret_cast<const WsSockAddr*>(to), sizeof *to)
               : m_ws.send(s, static_cast<const char*>(buffer), length, 0);
    if (n == SOCKET_ERROR) {
        int error = m_ws.WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return -2;
        SetLastError(error);
        return -1;
    }
    return 0;
}

int RQSocUDP::Recv(void* buffer, int length, int peek)
{
    return RecvFrom(buffer, length, peek, nullptr);
}

int RQSocUDP::Send(const void* buffer, int length)
{
    return SendTo(buffer, length, nullptr);
}

int RQSocUDP::ReceiveMsgNoWait()
{
    return ReceiveMsg(RQ_MODE_NONBLOCKING);
}

int RQSocUDP::ReceiveHeld(int fd)
{
    constexpr int kLargestDatagram = 65536;
    if (m_nRecvCapacity < kLargestDatagram && SetOption(RQ_OPT_RECV_BUFFER, kLargestDatagram) != 0)
        return -1;
    // A new datagram replaces one not taken.
    m_nAvailable = 0;
    m_nReceived = 0;
    m_nFrameLength = 0;
    for (;;) {
        ssize_t n
            = ::recv(fd, m_pRecvBuf.get(), static_cast<size_t>(m_nRecvCapacity), MSG_DONTWAIT | MSG_TRUNC);
        if (n > m_nRecvCapacity) {
            SetLastError(WSAEMSGSIZE);
            return -1;
        }
        if (n >= 0) {
            // An empty datagram carries no message: taken out, it holds back no later one.
            const int got = static_cast<int>(n);
            m_nFrameLength = got;
            m_nReceived = got;
            m_nAvailable = got;
            return got;
        }
        if (errno == EINTR)
            continue;
        // A pending ICMP error is consumed by the failed receive; nothing else is lost.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED || errno == ECONNRESET)
            return 0;
        SetLastError(WsaErrorFromErrno(errno));
        return -1;
    }
}

int RQSocUDP::ReceiveMsg(int)
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    // With the system's descriptor one non-blocking read takes the datagram, whatever its size,
    // into a buffer that holds the largest: no call to ask for the size first.
    if (vnw::WsHeldDescriptor held = HoldDescriptor(); held.fd >= 0)
        return ReceiveHeld(held.fd);
    int size = Available();
    if (size < 0)
        return -1;
    // A new datagram replaces one not taken.
    m_nAvailable = 0;
    m_nReceived = 0;
    m_nFrameLength = size;
    if (size == 0) {
        // FIONREAD gives 0 both for an empty queue and for an empty datagram at its head. Left
        // there, an empty datagram would hold back every later one: take it out and drop it.
        SOCKET s = static_cast<SOCKET>(handle);
        WsFdSet readable;
        WsFdZero(&readable);
        WsFdAdd(s, &readable);
        WsTimeval now {0, 0};
        int rc = m_ws.select(0, &readable, nullptr, nullptr, &now);
        if (rc == SOCKET_ERROR)
            return TakeWsError();
        if (rc == 0 || !m_ws.WSAFDIsSet(s, &readable))
            return 0;
        int again = Available();
        if (again != 0)
            return again < 0 ? -1 : 0; // a datagram arrived meanwhile: the next call takes it
        char scratch;
        if (m_ws.recv(s, &scratch, 1, 0) == SOCKET_ERROR) {
            int error = m_ws.WSAGetLastError();
            // A pending ICMP error is consumed by the failed receive; nothing else is lost.
            if (error != WSAEWOULDBLOCK && error != WSAECONNRESET && error != WSAECONNREFUSED
                && error != WSAEMSGSIZE) {
                SetLastError(error);
                return -1;
            }
        }
        return 0;
    }
    if (m_nRecvCapacity < size && SetOption(RQ_OPT_RECV_BUFFER, size) != 0)
        return -1;
    int got = RecvFrom(m_pRecvBuf.get(), size, 0, nullptr);
    if (got < 0)
        return -1;
    m_nFrameLength = got;
    m_nReceived = got;
    m_nAvailable = got;
    return got;
}

// A datagram is handed out once: with 10 bytes and max 4, the caller gets 4 and the other 6 are
// dropped. Peek first when the size is in doubt.
int RQSocUDP::GetMsg(void* buffer, int max, int peek)
{
    if (Handle() == -1)
        return -1;
    if (m_nAvailable <= 0)
        return 0;
    if (!buffer) {
        SetLastError(RQ_ERR_NULL_BUFFER);
        return -1;
    }
    int n = std::max(0, std::min(max, m_nAvailable));
    if (n > 0)
        std::memcpy(buffer, m_pRecvBuf.get(), static_cast<size_t>(n));
    if (!peek)
        m_nAvailable = 0;
    return n;
}

int RQSocUDP::SendMsg(const void* buffer, int length)
{
    return SendTo(buffer, length, nullptr);
}

int RQSocUDP::Flush()
{
    // No datagram is ever left pending here, so there is nothing to push out; do not wait for this
    // to reach 0 as with TCP.
    return -1;
}
