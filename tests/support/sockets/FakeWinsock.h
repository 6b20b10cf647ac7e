// A scripted "wsock32.dll" for deterministic tests of the socket layer: bytes that become
// readable chunk by chunk, partial sends, would-block, errors, end of stream, reused handles.
//
// Constructing a FakeWinsock registers it under "wsock32.dll" (hiding the real table) until it
// is destroyed; make it before the RQComMgr. One instance at a time.
//
// TCP receive model: each socket has the bytes readable now and a queue of later arrivals. When
// the readable bytes run out, the next arrival comes in by itself (a chunk of bytes, an error or
// the end of the stream); Advance adds the next one even before that. Without further arrivals a
// receive would block (10035): the fake never blocks.
//
// Threads: every call takes the fake's mutex.
#pragma once

#include "platform/Winsock.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vnw::test {

class FakeWinsock {
public:
    struct Arrival {
        std::string bytes;
        int error = 0; // the receive fails once with this
        bool end = false; // the peer closed
    };
    // One send call: accept at most `accept` bytes (-1: all), or fail with `error`.
    struct SendStep {
        int accept = -1;
        int error = 0;
    };

    FakeWinsock();
    ~FakeWinsock();
    FakeWinsock(const FakeWinsock&) = delete;
    FakeWinsock& operator=(const FakeWinsock&) = delete;

    // --- scripting a socket ---
    void Feed(SOCKET s, const std::string& bytes); // readable now
    void Arrive(SOCKET s, std::vector<std::string> chunks); // later arrivals, in order
    void ArriveError(SOCKET s, int error);
    void ArriveEnd(SOCKET s);
    bool Advance(SOCKET s); // false when no arrival is left
    void ScriptSends(SOCKET s, std::vector<SendStep> steps);
    void QueueDatagram(SOCKET s, const std::string& bytes);
    void SetConnectResult(SOCKET s, int error);
    void QueueAccept(SOCKET listener);
    void SetSoError(SOCKET s, int error);

    // --- scripting the library ---
    void SetStartupResult(int error) { m_startupResult = error; }
    void SetSocketFailure(int error) { m_socketFailure = error; }
    // The next socket() returns this number again, as if it had been reused.
    void ReuseNextHandle(SOCKET s) { m_reuse = s; }
    void AddHost(const std::string& name, uint32_t address) { m_hosts[name] = address; }

    // --- what happened ---
    std::string Sent(SOCKET s);
    std::vector<std::string> SentDatagrams(SOCKET s);
    int OptionValue(SOCKET s, int level, int name); // -1 when never set
    bool IsOpen(SOCKET s);
    bool IsNonBlocking(SOCKET s);
    SOCKET LastSocket() const { return m_last; }
    int Startups() const { return m_startups; }
    int Cleanups() const { return m_cleanups; }
    int Closes() const { return m_closes; }
    int OpenCount();

    // The one live instance (the table's functions reach it through this).
    static FakeWinsock* Current();

    struct Sock {
        int type = WS_SOCK_STREAM;
        bool nonBlocking = false;
        bool listening = false;
        bool connected = false;
        bool connectFailed = false;
        int connectResult = 0;
        int soError = 0;
        int pendingAccepts = 0;
        std::string readable;
        std::deque<Arrival> arrivals;
        int error = 0;
        bool end = false;
        std::deque<SendStep> sends;
        std::string sent;
        std::deque<std::string> datagrams;
        std::vector<std::string> sentDatagrams;
        std::map<std::pair<int, int>, int> options;
        WsSockAddrIn local {};
    };

    // Used by the table's functions, under m_mutex.
    std::mutex m_mutex;
    std::map<SOCKET, Sock> m_sockets;
    std::map<std::string, uint32_t> m_hosts;
    int m_startupResult = 0;
    int m_socketFailure = 0;
    int m_started = 0;
    int m_startups = 0;
    int m_cleanups = 0;
    int m_closes = 0;
    SOCKET m_next = 0x500;
    SOCKET m_reuse = INVALID_SOCKET;
    SOCKET m_last = INVALID_SOCKET;
    uint16_t m_nextPort = 40000;

    static void Pull(Sock& s);
};

// Descriptors open in this process (entries of /proc/self/fd).
int CountOpenDescriptors();

} // namespace vnw::test
