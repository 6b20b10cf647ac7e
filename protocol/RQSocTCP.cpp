/*
 * Carries whole messages over a TCP stream. Once the socket is open and connected or accepted,
 * ReceiveMsg runs a state machine: it reads the length word, then gathers the body in m_pRecvBuf
 * over as many calls as needed, and GetMsg copies the finished message out. SendMsg builds one
 * frame in m_pSendBuf and Flush pushes it to the system, so a frame must be flushed completely
 * before the next is sent. The receive methods share m_word and m_nKnownReadable, which must be
 * kept in step with each read that takes bytes from the system.
 */
#include "protocol/RQSocTCP.h"

#include "platform/Settings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

using namespace vnw;

// A constructor has no result, so a failed socket call shows only in the error number and in the
// handle, which is left unset. The send buffer is made in either case.
RQSocTCP::RQSocTCP(int kind, int mode)
    : RQSockIP(kind, mode)
{
    if (HasTable()) {
        SOCKET s = m_ws.socket(WS_AF_INET, WS_SOCK_STREAM, 0);
        if (s == INVALID_SOCKET)
            SetLastError(m_ws.WSAGetLastError());
        else
            m_hSocket = static_cast<int>(s);
    }
    ReplaceBuffer(m_pSendBuf, m_nSendCapacity, kInitialBufferSize, 0);
}

RQSocTCP::RQSocTCP(int kind, int mode, int handle)
    : RQSockIP(kind, mode)
{
    // The object takes over a handle that accept has already connected, so it counts as open
    // before Open has run.
    m_hSocket = handle;
    m_bOpen = true;
    ReplaceBuffer(m_pSendBuf, m_nSendCapacity, kInitialBufferSize, 0);
}

// Sets the options first, then binds, and for a listener also listens. With RQ_NO_ADDRESS both
// bind and listen are skipped, so a listener needs a real address here. A failure returns -1
// without closing the socket.
int RQSocTCP::Open(uint32_t address, int port)
{
    int handle = Handle();
    if (handle == -1 || !HasTable())
        return -1;
    if (SetOption(RQ_OPT_NONBLOCKING, GetMode() == RQ_MODE_NONBLOCKING ? 1 : 0) != 0)
        return -1;
    if (SetOption(RQ_OPT_LINGER, GetSettings().lingerSeconds) != 0)
        return -1;
    // Turns off the Nagle delay, so a small frame is not held back until earlier data is
    // acknowledged.
    if (SetOption(RQ_OPT_NODELAY, 1) != 0)
        return -1;
    SOCKET s = static_cast<SOCKET>(handle);
    if (address != RQ_NO_ADDRESS) {
        WsSockAddrIn local = MakeAddress(address, port);
        if (m_ws.bind(s, reinterpret_cast<const WsSockAddr*>(&local), sizeof local) == SOCKET_ERROR)
            return TakeWsError();
        // m_bListening keeps listen from being called twice on the same socket.
        if (m_nKind == RQ_KIND_LISTENER && !m_bListening) {
            if (m_ws.listen(s, 5) == SOCKET_ERROR)
                return TakeWsError();
            m_bListening = true;
        }
    }
    if (!ReadLocalAddress())
        return TakeWsError();
    m_bOpen = true;
    return handle;
}

// Returning 0 means connected or, on a non-blocking socket, still connecting. In the second case
// the local address has not been read yet, and the caller has to wait for the outcome.
int RQSocTCP::Connect(uint32_t address, int port)
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    if (m_nKind == RQ_KIND_LISTENER) {
        SetLastError(RQ_ERR_WRONG_KIND);
        return -1;
    }
    m_remoteAddr = MakeAddress(address, port);
    if (m_ws.connect(static_cast<SOCKET>(handle), reinterpret_cast<const WsSockAddr*>(&m_remoteAddr),
            sizeof m_remoteAddr)
        == SOCKET_ERROR) {
        int error = m_ws.WSAGetLastError();
        // Still connecting (non-blocking): not an error yet.
        if (error == WSAEWOULDBLOCK)
            return 0;
        SetLastError(error);
        return -1;
    }
    if (!ReadLocalAddress())
        return TakeWsError();
    return 0;
}

// Returns a client object that has the listener's mode and owns the new handle. Until that object
// exists and has its function table, the handle belongs to this method, so each early exit after
// accept closes it.
RQSocketPtr RQSocTCP::Accept()
{
    int handle = Handle();
    if (handle == -1)
        return nullptr;
    if (m_nKind != RQ_KIND_LISTENER) {
        SetLastError(RQ_ERR_WRONG_KIND);
        return nullptr;
    }
    WsSockAddrIn peer {};
    int len = sizeof peer;
    SOCKET s = m_ws.accept(static_cast<SOCKET>(handle), reinterpret_cast<WsSockAddr*>(&peer), &len);
    if (s == INVALID_SOCKET) {
        int error = m_ws.WSAGetLastError();
        // On a non-blocking listener, would-block only means that nobody is waiting. It gives null
        // but leaves the last error as it was.
        if (!(error == WSAEWOULDBLOCK && GetMode() == RQ_MODE_NONBLOCKING))
            SetLastError(error);
        return nullptr;
    }
    std::shared_ptr<RQSocTCP> accepted;
    try {
        accepted = std::make_shared<RQSocTCP>(RQ_KIND_CLIENT, GetMode(), static_cast<int>(s));
    } catch (const std::bad_alloc&) {
        m_ws.closesocket(s);
        SetLastError(WSAENOBUFS);
        return nullptr;
    }
    if (!accepted->HasTable()) {
        // It could not close the handle itself.
        m_ws.closesocket(s);
        // Clears the handle so that the discarded object no longer refers to a closed socket,
        // whose number the system may give out again.
        accepted->m_hSocket = -1;
        SetLastError(accepted->GetLastError());
        return nullptr;
    }
    accepted->m_remoteAddr = peer;
    // Without an address this neither binds nor listens; it applies the options and reads the
    // local address.
    accepted->Open(RQ_NO_ADDRESS, 0);
    return accepted;
}

int RQSocTCP::ReceiveMsgNoWait()
{
    return ReceiveMsg(RQ_MODE_NONBLOCKING);
}

int RQSocTCP::Available()
{
    int n = RQSockIP::Available();
    if (n < 0)
        return -1;
    // This is the one place where the known count is refreshed from the system; elsewhere it only
    // shrinks.
    m_nKnownReadable = n;
    // Held bytes count as readable: 10 in the system and 2 held give 12. The comparison is made
    // before adding, so the sum cannot overflow.
    return n > INT_MAX - m_nWordHeld ? INT_MAX : n + m_nWordHeld;
}

int RQSocTCP::Recv(void* buffer, int length, int peek)
{
    int n = RQSockIP::Recv(buffer, length, peek);
    // A peek leaves the bytes in the system, so the count stays. More may have arrived since the
    // last query, hence the floor of 0: known 5, read 8 gives 0, not -3.
    if (n > 0 && !peek)
        m_nKnownReadable = std::max(0, m_nKnownReadable - n);
    return n;
}

int RQSocTCP::Readable(int wanted)
{
    // For wanted 4 with 3 bytes held, 1 known byte is enough and the answer is 4 without a query.
    // The result may be lower than what has really arrived, but it covers the request.
    if (m_nKnownReadable >= wanted - m_nWordHeld)
        return m_nKnownReadable + m_nWordHeld;
    return Available();
}

int RQSocTCP::ReadLengthWord(int, uint8_t (&word)[4])
{
    // Read the word fully, even when it arrives split, in either mode.
    SOCKET s = static_cast<SOCKET>(Handle());
    // Continues from the held bytes: with 2 held, the first receive asks for the 2 missing ones,
    // so no byte of the body is ever taken here.
    int got = m_nWordHeld;
    std::memcpy(word, m_word, static_cast<size_t>(got));
    while (got < 4) {
        int n = m_ws.recv(s, reinterpret_cast<char*>(word) + got, 4 - got, 0);
        if (n == 0 || n == SOCKET_ERROR) {
            // What came of the word stays for the next call (a non-blocking socket may just
            // have run dry).
            std::memcpy(m_word, word, static_cast<size_t>(got));
            m_nWordHeld = got;
            if (n == 0) {
                SetLastError(WSAECONNRESET);
                return -1;
            }
            return TakeWsError();
        }
        m_nKnownReadable = std::max(0, m_nKnownReadable - n);
        got += n;
    }
    m_nWordHeld = 0;
    return 0;
}

int RQSocTCP::TakeWordPart(int bytes)
{
    // At most 3 bytes are ever held. The fourth stays in the system, where it makes the socket
    // readable, and ReadLengthWord completes the word with it.
    bytes = std::min(bytes, 3 - m_nWordHeld);
    if (bytes <= 0)
        return 0;
    int n = m_ws.recv(static_cast<SOCKET>(Handle()), reinterpret_cast<char*>(m_word) + m_nWordHeld, bytes, 0);
    if (n == 0) {
        SetLastError(WSAECONNRESET);
        return -1;
    }
    if (n == SOCKET_ERROR) {
        int error = m_ws.WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return 0;
        SetLastError(error);
        return -1;
    }
    m_nWordHeld += n;
    m_nKnownReadable = std::max(0, m_nKnownReadable - n);
    return 0;
}

// State 1: `readable` bytes are known to be there.
int RQSocTCP::ReceiveBody(int readable, bool noWait)
{
    // The state stays 1, so the next call tries the body again.
    if (readable == 0 && noWait)
        return 0;
    // Bytes beyond this frame belong to the next one and stay in the system: 50 readable with a
    // frame of 20 takes 20.
    int take = std::min(readable, m_nFrameLength);
    int got = 0;
    // Never a receive of 0 bytes: on a blocking socket it need not return at once.
    if (take > 0) {
        got = Recv(m_pRecvBuf.get(), take, 0);
        if (got < 0)
            return -1;
    }
    m_nReceived = got;
    m_nAvailable = got;
    if (got == m_nFrameLength) {
        m_nRecvState = 0;
        return m_nFrameLength;
    }
    m_nRecvState = 2;
    m_nRemaining = m_nFrameLength - got;
    return 0;
}

// Call it again while it returns 0, as each call goes only as far as the bytes allow. In blocking
// mode only the length word is waited for; the body is taken as far as it has arrived. Zero is
// also the result for an empty frame.
int RQSocTCP::ReceiveMsg(int mode)
{
    if (Handle() == -1)
        return -1;
    bool noWait = mode == RQ_MODE_NONBLOCKING;
    switch (m_nRecvState) {
    case 0: {
        // Asking for a new message gives up whatever GetMsg has not yet taken from the last one.
        m_nAvailable = 0;
        int readable = Readable(4);
        if (readable < 0)
            return -1;
        if (noWait && readable < 4)
            return 0;
        m_nRemaining = 0;
        m_nReceived = 0;
        m_nReadPos = 0;
        uint8_t word[4];
        if (ReadLengthWord(mode, word) < 0) {
            m_nFrameLength = 0;
            return -1;
        }
        // The first byte is the highest: 0, 0, 1, 2 gives 258.
        uint32_t length = static_cast<uint32_t>(word[0]) << 24 | static_cast<uint32_t>(word[1]) << 16
            | static_cast<uint32_t>(word[2]) << 8 | word[3];
        // An empty frame is used up here. The state is still 0, so the next call reads the next
        // length word.
        if (length == 0) {
            m_nFrameLength = 0;
            return 0;
        }
        // Checked while still unsigned, so a word with its top bit set is refused too instead of
        // turning into a negative length.
        if (length > RQ_MAX_FRAME) {
            m_nRecvState = 0;
            m_nFrameLength = 0;
            SetLastError(RQ_ERR_LENGTH);
            return -1;
        }
        m_nFrameLength = static_cast<int>(length);
        // Grow first, so a failure leaves the state at 0 instead of reading into a short buffer.
        if (m_nRecvCapacity < m_nFrameLength && SetOption(RQ_OPT_RECV_BUFFER, m_nFrameLength) != 0) {
            m_nFrameLength = 0;
            return -1;
        }
        m_nRecvState = 1;
        // What was readable beside the length word is still there: no need to ask again when
        // it already holds the whole frame.
        if (readable - 4 >= m_nFrameLength)
            return ReceiveBody(readable - 4, noWait);
        [[fallthrough]];
    }
    case 1: {
        int readable = Readable(m_nFrameLength);
        if (readable < 0)
            return -1;
        return ReceiveBody(readable, noWait);
    }
    // Appends to what is already in the buffer. With a frame of 100 and 40 received, at most 60
    // more are taken, stored from offset 40.
    case 2: {
        int readable = Readable(m_nRemaining);
        if (readable < 0)
            return -1;
        int take = std::min(readable, m_nRemaining);
        if (take <= 0)
            return 0;
        int got = Recv(m_pRecvBuf.get() + m_nReceived, take, 0);
        if (got < 0)
            return -1;
        m_nReceived += got;
        m_nAvailable = m_nReceived;
        m_nRemaining = m_nFrameLength - m_nReceived;
        if (m_nReceived == m_nFrameLength) {
            m_nRecvState = 0;
            return m_nFrameLength;
        }
        return 0;
    }
    default:
        m_nRecvState = 0;
        return 0;
    }
}

// Hands out only a complete message, in pieces if max is small: 10 bytes with max 4 come as 4, 4
// and 2, then 0. A peek does not move the read position.
int RQSocTCP::GetMsg(void* buffer, int max, int peek)
{
    if (Handle() == -1)
        return -1;
    if (m_nAvailable <= 0 || m_nReceived < m_nFrameLength)
        return 0;
    if (!buffer) {
        SetLastError(RQ_ERR_NULL_BUFFER);
        return -1;
    }
    // A negative max copies nothing and returns 0.
    int n = std::max(0, std::min(max, m_nAvailable));
    if (n > 0)
        std::memcpy(buffer, m_pRecvBuf.get() + m_nReadPos, static_cast<size_t>(n));
    if (!peek) {
        m_nReadPos += n;
        m_nAvailable -= n;
        if (m_nAvailable == 0) {
            m_nFrameLength = 0;
            m_nAvailable = 0;
        }
    }
    return n;
}

// The message is copied into the socket's own buffer, so the caller may reuse its memory at once.
// After -2 the frame is already accepted: call Flush until it returns 0, and do not send the
// message again.
int RQSocTCP::SendMsg(const void* buffer, int length)
{
    if (Handle() == -1)
        return -1;
    if (m_nPending > 0) {
        // The caller must flush the earlier frame first.
        SetLastError(0);
        return -1;
    }
    if (!buffer && length > 0) {
        SetLastError(RQ_ERR_NULL_BUFFER);
        return -1;
    }
    if (length < 0 || length > RQ_MAX_FRAME) {
        SetLastError(RQ_ERR_LENGTH);
        return -1;
    }
    // The frame needs 4 bytes more than the message; growing by 16 leaves 12 spare.
    if (m_nSendCapacity < length + 4 && SetOption(RQ_OPT_SEND_BUFFER, length + 16) != 0)
        return -1;
    uint8_t* out = m_pSendBuf.get();
    out[0] = static_cast<uint8_t>(length >> 24);
    out[1] = static_cast<uint8_t>(length >> 16);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
    if (length > 0)
        std::memcpy(out + 4, buffer, static_cast<size_t>(length));
    m_nSent = 0;
    m_nPending = length + 4;
    int left = Flush();
    if (left < 0)
        return -1;
    return left == 0 ? 0 : -2;
}

int RQSocTCP::Flush()
{
    int handle = Handle();
    if (handle == -1)
        return -1;
    if (m_nPending == 0)
        return 0;
    // One send per call, starting where the last one stopped: if 60 of 104 bytes go out, 44 is
    // returned and the next call starts at offset 60.
    int n = m_ws.send(static_cast<SOCKET>(handle), reinterpret_cast<const char*>(m_pSendBuf.get()) + m_nSent,
        m_nPending, 0);
    if (n == SOCKET_ERROR) {
        int error = m_ws.WSAGetLastError();
        // Would block: the rest stays pending for the next Flush.
        if (error == WSAEWOULDBLOCK)
            return m_nPending;
        // Any other error drops the rest of the frame, so nothing is pending afterwards.
        SetLastError(error);
        m_nPending = 0;
        m_nSent = 0;
        return -1;
    }
    m_nSent += n;
    m_nPending -= n;
    return m_nPending;
}

// Tells what readiness really means: 0 for data worth a receive, -2 for keep waiting, -1 for a
// connection that is over.
int RQSocTCP::CheckReadable(int available)
{
    SOCKET s = static_cast<SOCKET>(Handle());
    if (available == 0) {
        // Readable with nothing to read: the peer closed, or the connection failed.
        char byte;
        // Peeks, so that a byte arriving just now is not lost to the message stream.
        int n = m_ws.recv(s, &byte, 1, WS_MSG_PEEK);
        if (n == 0) {
            SetLastError(WSAECONNRESET);
            return -1;
        }
        if (n == SOCKET_ERROR) {
            int error = m_ws.WSAGetLastError();
            if (error == WSAEWOULDBLOCK)
                return -2;
            SetLastError(error);
            return -1;
        }
        return 0;
    }
    // A few bytes that can never make a length word, and the peer is gone: no receive would ever
    // progress, so say so instead of letting the loop spin on them.
    if (m_nRecvState == 0 && available < 4) {
        uint32_t closed = 0;
        if (m_ws.ioctlsocket(s, WS_FIONPEERCLOSED, &closed) != SOCKET_ERROR && closed) {
            SetLastError(WSAECONNRESET);
            return -1;
        }
        // Not ready for a message yet. Taken out of the system, the bytes no longer show as
        // readable, so the next Wait sleeps until more come (or the peer goes).
        if (TakeWordPart(available - m_nWordHeld) < 0)
            return -1;
        return -2;
    }
    return 0;
}
