// One HTTP exchange on a TCP connection of its own: connect, send the whole request, read the
// reply until the server closes, close. It calls Windows Sockets directly through the Winsock
// manager's table of bound functions, not through the socket classes, so the request goes out
// exactly as built (no library adds a header of its own).
//
// Every wait is bounded twice: each step waits at most Settings::httpWaitMs, and the whole
// exchange at most Settings::httpTotalMs. A reply longer than Settings::httpReplyCap fails.
//
// Threads: an object belongs to the thread that made it (the game's thread, inside an export);
// it takes no lock. Only the manager's function table is shared, and it is read-only while bound.
#pragma once

#include "platform/Winsock.h"
#include "vnwin.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CSocketRequest {
public:
    // Why the last Run failed.
    enum Failure {
        FAIL_NONE,
        FAIL_SETUP, // no port, host or request; Windows Sockets not bound; no socket
        FAIL_RESOLVE, // the host has no address
        FAIL_CONNECT, // refused, unreachable, or not connected within the step's wait
        FAIL_SEND,
        FAIL_RECEIVE, // an error, or silence for a whole step's wait
        FAIL_TIMEOUT, // the whole exchange ran out of time
        FAIL_TOO_LONG, // the reply passed the cap
    };

    CSocketRequest() = default;
    CSocketRequest(WORD port, const char* host, const void* request, int length);
    ~CSocketRequest();
    CSocketRequest(const CSocketRequest&) = delete;
    CSocketRequest& operator=(const CSocketRequest&) = delete;

    void SetPort(WORD port); // ignored when 0
    void SetHost(const char* host); // ignored when null
    void SetRequest(const void* request, int length); // ignored when null or length <= 0

    // Connect, send, receive, close: TRUE when the send and the receive succeeded. The reply
    // of an earlier run is dropped first.
    BOOL Run();

    int GetReplyLength() const { return static_cast<int>(m_strReply.size()); }
    // Copies min(max, length) bytes: TRUE, or FALSE when the reply is empty (or buffer is null).
    BOOL GetReply(void* buffer, int max) const;
    const std::string& GetReplyBytes() const { return m_strReply; }
    // Where marker first starts in the reply, compared byte for byte (a zero byte in the reply
    // is just a byte); -1 when it is not there.
    long FindInReply(std::string_view marker) const;

    Failure GetFailure() const { return m_failure; }
    // The Windows Sockets error of the failing call, 0 when there was none.
    int GetSocketError() const { return m_nSocketError; }

    // Each byte as two lowercase letters: 'a' + its low four bits, then 'a' + its high four.
    static std::string EncodeLetters(const void* data, std::size_t length);
    // The cgi programs read their integers as 32-bit little-endian, whatever the host's order.
    static void AppendLe32(std::string& out, uint32_t value);
    // A cgi POST: headFormat with the encoded body's length in place of its one %ld, then the
    // binary body encoded as letters.
    static std::string MakePost(const char* headFormat, const std::string& binaryBody);

private:
    enum WaitResult { WAIT_READY, WAIT_STEP_TIMEOUT, WAIT_TOTAL_TIMEOUT, WAIT_ERROR };

    bool Connect();
    bool Send();
    bool Receive();
    WaitResult Wait(bool forWrite);
    BOOL Fail(Failure failure, int socketError);
    void Close();

    WORD m_nPort = 0;
    std::string m_strHost;
    std::string m_strRequest;
    std::string m_strReply;
    vnw::SOCKET m_socket = vnw::INVALID_SOCKET;
    const vnw::WinsockTable* m_pTable = nullptr; // while m_socket is open
    std::chrono::steady_clock::time_point m_deadline; // of the run under way
    Failure m_failure = FAIL_NONE;
    int m_nSocketError = 0;
};
