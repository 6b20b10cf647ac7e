/*
 * Carries one request and its reply over a non-blocking socket. Run() takes the exchange through
 * Connect(), Send() and Receive(), which use Wait() to share one deadline, set when the run
 * starts. A step that goes wrong ends in Fail(), which records the reason and closes the socket,
 * so Run() has only to return FALSE. The reply gathers in m_strReply, where GetReply() and
 * FindInReply() look afterwards. The static helpers serve the stage before: AppendLe32() builds a
 * binary body, and MakePost() turns it into the text that SetRequest() takes.
 */
#include "session/CSocketRequest.h"

#include "platform/Settings.h"
#include "protocol/RQComMgr.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace vnw;

namespace {

using Clock = std::chrono::steady_clock;

// No single recv asks for more than this, whatever FIONREAD says.
constexpr std::size_t kMaxChunk = 64 * 1024;

} // namespace

CSocketRequest::CSocketRequest(WORD port, const char* host, const void* request, int length)
{
    SetPort(port);
    SetHost(host);
    SetRequest(request, length);
}

CSocketRequest::~CSocketRequest()
{
    Close();
}

void CSocketRequest::SetPort(WORD port)
{
    if (port != 0)
        m_nPort = port;
}

void CSocketRequest::SetHost(const char* host)
{
    if (host)
        m_strHost = host;
}

void CSocketRequest::SetRequest(const void* request, int length)
{
    if (request && length > 0)
        m_strRequest.assign(static_cast<const char*>(request), static_cast<std::size_t>(length));
}

BOOL CSocketRequest::Run()
{
    // A socket left from an earlier run must go before m_pTable is fetched again below, because
    // Close() works through the table that socket was opened with.
    Close();
    m_strReply.clear();
    m_failure = FAIL_NONE;
    m_nSocketError = 0;
    const Settings& settings = GetSettings();
    // A negative setting counts as 0, which makes the first Wait() report the total timeout.
    m_deadline = Clock::now() + std::chrono::milliseconds(std::max(0, settings.httpTotalMs));

    m_pTable = RQComMgr::GetTable();
    if (!m_pTable || m_nPort == 0 || m_strHost.empty() || m_strRequest.empty())
        return Fail(FAIL_SETUP, 0);
    // The chain stops at the first step that fails. Bytes received before a failure stay in
    // m_strReply, so callers must look at the result of Run() before they use the reply.
    if (!Connect() || !Send() || !Receive())
        return FALSE;
    Close();
    return TRUE;
}

// Waits until the socket can be written or read, for the shorter of the step's limit and the time
// left in the run. With a step of 5000 ms and 1200 ms left it waits 1200 ms, passed to select as 1
// s and 200000 µs.
CSocketRequest::WaitResult CSocketRequest::Wait(bool forWrite)
{
    const WinsockTable& ws = *m_pTable;
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    if (left <= 0)
        return WAIT_TOTAL_TIMEOUT;
    long long step = std::max(0, GetSettings().httpWaitMs);
    long long wait = std::min(left, step);
    WsFdSet set;
    WsFdZero(&set);
    WsFdAdd(m_socket, &set);
    // A failed connect shows in the exception set only; watching it ends the wait at once.
    WsFdSet failed;
    WsFdZero(&failed);
    WsFdAdd(m_socket, &failed);
    WsTimeval timeout {static_cast<long>(wait / 1000), static_cast<long>(wait % 1000) * 1000};
    int rc = forWrite ? ws.select(0, nullptr, &set, &failed, &timeout)
                      : ws.select(0, &set, nullptr, nullptr, &timeout);
    if (rc == SOCKET_ERROR)
        return WAIT_ERROR;
    // The wait was cut below a full step only if the run's remaining time was shorter, so that
    // case is the total timeout. With 9000 ms left and a step of 5000 ms, the same silence is a
    // step timeout.
    if (rc == 0)
        return wait < step ? WAIT_TOTAL_TIMEOUT : WAIT_STEP_TIMEOUT;
    if (forWrite && ws.WSAFDIsSet(m_socket, &failed))
        return WAIT_ERROR;
    return WAIT_READY;
}

bool CSocketRequest::Connect()
{
    const WinsockTable& ws = *m_pTable;
    m_socket = ws.socket(WS_AF_INET, WS_SOCK_STREAM, 0);
    if (m_socket == INVALID_SOCKET)
        return Fail(FAIL_SETUP, ws.WSAGetLastError());
    // Without this, connect, send and recv could block past the limits that Wait() keeps.
    uint32_t nonBlocking = 1;
    if (ws.ioctlsocket(m_socket, WS_FIONBIO, &nonBlocking) != 0)
        return Fail(FAIL_SETUP, ws.WSAGetLastError());
    // Linger on with zero seconds makes a close drop unsent data and reset the connection. Close()
    // turns linger off again before it closes the socket.
    WsLinger hardClose {1, 0};
    if (ws.setsockopt(m_socket, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<const char*>(&hardClose),
            sizeof hardClose)
        != 0)
        return Fail(FAIL_SETUP, ws.WSAGetLastError());

    WsHostEnt* entry = ws.gethostbyname(m_strHost.c_str());
    // Only 4-byte IPv4 addresses fit sin_addr. They come in network byte order already, so they
    // are copied unchanged, while the port needs htons.
    if (!entry || !entry->h_addr_list || !entry->h_addr_list[0] || entry->h_length != 4)
        return Fail(FAIL_RESOLVE, ws.WSAGetLastError());
    WsSockAddrIn target {};
    target.sin_family = WS_AF_INET;
    // The parentheses keep a function-like htons macro from expanding here.
    target.sin_port = (ws.htons)(m_nPort);
    std::memcpy(&target.sin_addr, entry->h_addr_list[0], sizeof target.sin_addr);
    WsSockAddr address;
    std::memcpy(&address, &target, sizeof address);

    if (ws.connect(m_socket, &address, sizeof address) != 0) {
        int error = ws.WSAGetLastError();
        // WSAEWOULDBLOCK is the normal answer of a non-blocking connect that is still under way;
        // another error is final.
        if (error != WSAEWOULDBLOCK)
            return Fail(FAIL_CONNECT, error);
        switch (Wait(true)) {
        case WAIT_READY:
            break;
        case WAIT_TOTAL_TIMEOUT:
            return Fail(FAIL_TIMEOUT, WSAETIMEDOUT);
        case WAIT_STEP_TIMEOUT:
            return Fail(FAIL_CONNECT, WSAETIMEDOUT);
        case WAIT_ERROR: {
            // Taken before getsockopt, which may change the last error. It is the fallback when
            // SO_ERROR yields nothing.
            int waitError = ws.WSAGetLastError();
            int error = 0;
            int length = sizeof error;
            ws.getsockopt(m_socket, WS_SOL_SOCKET, WS_SO_ERROR, reinterpret_cast<char*>(&error), &length);
            return Fail(FAIL_CONNECT, error ? error : waitError);
        }
        }
    }
    // Writable is not yet connected: on Linux a refused connect turns writable too.
    int error = 0;
    int length = sizeof error;
    if (ws.getsockopt(m_socket, WS_SOL_SOCKET, WS_SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return Fail(FAIL_CONNECT, ws.WSAGetLastError());
    if (error != 0)
        return Fail(FAIL_CONNECT, error);
    return true;
}

// Sends the request in as many pieces as the socket accepts. If send takes 4096 of 10000 bytes,
// the next round starts at offset 4096 with a new step wait, still under the run's deadline.
bool CSocketRequest::Send()
{
    const WinsockTable& ws = *m_pTable;
    std::size_t sent = 0;
    while (sent < m_strRequest.size()) {
        switch (Wait(true)) {
        case WAIT_READY:
            break;
        case WAIT_TOTAL_TIMEOUT:
            return Fail(FAIL_TIMEOUT, WSAETIMEDOUT);
        case WAIT_STEP_TIMEOUT:
            return Fail(FAIL_SEND, WSAETIMEDOUT);
        case WAIT_ERROR:
            return Fail(FAIL_SEND, ws.WSAGetLastError());
        }
        // send takes an int length, so a larger remainder is cut to INT_MAX for this round.
        int chunk = static_cast<int>(std::min<std::size_t>(m_strRequest.size() - sent, INT_MAX));
        int n = ws.send(m_socket, m_strRequest.data() + sent, chunk, 0);
        if (n == SOCKET_ERROR) {
            int error = ws.WSAGetLastError();
            // The socket could not take data after all. Nothing was sent, so the same bytes are
            // tried again after another wait.
            if (error == WSAEWOULDBLOCK)
                continue;
            return Fail(FAIL_SEND, error);
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the server closes its side, which is the sole successful end; no length header is
// looked at. A close before the first byte therefore succeeds with an empty reply.
bool CSocketRequest::Receive()
{
    const WinsockTable& ws = *m_pTable;
    const std::size_t cap = static_cast<std::size_t>(std::max(0, GetSettings().httpReplyCap));
    std::vector<char> buffer;
    for (;;) {
        switch (Wait(false)) {
        case WAIT_READY:
            break;
        case WAIT_TOTAL_TIMEOUT:
            return Fail(FAIL_TIMEOUT, WSAETIMEDOUT);
        case WAIT_STEP_TIMEOUT:
            return Fail(FAIL_RECEIVE, WSAETIMEDOUT);
        case WAIT_ERROR:
            return Fail(FAIL_RECEIVE, ws.WSAGetLastError());
        }
        uint32_t waiting = 0;
        if (ws.ioctlsocket(m_socket, WS_FIONREAD, &waiting) != 0)
            return Fail(FAIL_RECEIVE, ws.WSAGetLastError());
        // One byte past the cap is enough to know the reply is too long.
        std::size_t room = cap - m_strReply.size() + 1;
        // The stored reply is at most cap bytes here, so room is at least 1. With a cap of 1000
        // and 990 bytes stored, room is 11, and 500 waiting bytes are read as 11. When FIONREAD
        // gives 0, one byte is still asked for, so that recv can report the close.
        std::size_t want = std::clamp<std::size_t>(waiting, 1, std::min(room, kMaxChunk));
        buffer.resize(want);
        int n = ws.recv(m_socket, buffer.data(), static_cast<int>(want), 0);
        if (n == 0)
            return true;
        if (n == SOCKET_ERROR) {
            int error = ws.WSAGetLastError();
            if (error == WSAEWOULDBLOCK)
                continue;
            return Fail(FAIL_RECEIVE, error);
        }
        m_strReply.append(buffer.data(), static_cast<std::size_t>(n));
        if (m_strReply.size() > cap)
            return Fail(FAIL_TOO_LONG, 0);
    }
}

BOOL CSocketRequest::Fail(Failure failure, int socketError)
{
    // The error code was read by the caller before this call, so the socket calls in Close()
    // cannot overwrite it.
    m_failure = failure;
    m_nSocketError = socketError;
    Close();
    return FALSE;
}

void CSocketRequest::Close()
{
    // Makes repeated calls harmless: Run(), Fail() and the destructor may all come here for the
    // same object.
    if (m_socket == INVALID_SOCKET || !m_pTable)
        return;
    const WinsockTable& ws = *m_pTable;
    WsLinger graceful {0, 0};
    ws.setsockopt(
        m_socket, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<const char*>(&graceful), sizeof graceful);
    ws.closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

BOOL CSocketRequest::GetReply(void* buffer, int max) const
{
    // A null buffer is accepted with max 0, which merely asks whether there is a reply. No
    // terminating zero is added to the copied bytes.
    if (m_strReply.empty() || (!buffer && max > 0))
        return FALSE;
    if (max > 0)
        std::memcpy(buffer, m_strReply.data(),
            std::min<std::size_t>(static_cast<std::size_t>(max), m_strReply.size()));
    return TRUE;
}

long CSocketRequest::FindInReply(std::string_view marker) const
{
    // An empty marker is found at 0, even in an empty reply.
    std::size_t at = std::string_view(m_strReply).find(marker);
    return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

std::string CSocketRequest::EncodeLetters(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string letters;
    letters.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // The low half goes first: 0x4B becomes 'l' (11) and then 'e' (4), so "le". The bytes are
        // unsigned, which keeps the shift below from bringing in sign bits.
        letters.push_back(static_cast<char>('a' + (bytes[i] & 0x0F)));
        letters.push_back(static_cast<char>('a' + (bytes[i] >> 4)));
    }
    return letters;
}

void CSocketRequest::AppendLe32(std::string& out, uint32_t value)
{
    // Shifting makes the result independent of the host's byte order: 258 is appended as 02 01 00
    // 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string CSocketRequest::MakePost(const char* headFormat, const std::string& binaryBody)
{
    // Encoded first because the head states the length of the letters, not of the binary data: 10
    // bytes give 20.
    std::string body = EncodeLetters(binaryBody.data(), binaryBody.size());
    char head[256];
    int n = std::snprintf(head, sizeof head, headFormat, static_cast<long>(body.size()));
    // The head may have at most 255 characters, as snprintf needs one for the terminator. A longer
    // one gives an empty string rather than a cut head, and SetRequest() ignores a request of
    // length 0.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof head)
        return {};
    return std::string(head, static_cast<std::size_t>(n)) + body;
}
