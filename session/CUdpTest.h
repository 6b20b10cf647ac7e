// The UDP reachability test: before the member may play in a room of the UDP kind, MSG_HELLO
// probes go from the own UDP port to the echo the room server names, and the first echo that
// comes back shows that datagrams pass both ways.
//
// The room handler opens the test (Open, Start), starts UdpTestThread and keeps its handle in
// the lobby connection (CLobbyConnection::m_hUdpTestThread), closing an older one first; Close
// stops the thread found there. The test object itself is CLobbyApp::m_pUdpTest; the running
// thread holds it too, so letting go of m_pUdpTest does not end a test: Close does.
//
// Threads: Open and Start run on the room receive thread, Close on the lobby receive thread or
// the teardown's; after Open the socket is used only by UdpTestThread, which holds the test by
// shared ownership. The socket pointer has a mutex of its own (m_mxSocket), held only to copy or
// swap it; the flags and the start time are atomic.
#pragma once

#include "platform/WorkerThread.h"
#include "protocol/ProcessMsg.h"
#include "protocol/RQComSoc.h"
#include "vnwin.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CLobbyConnection;

class CUdpTest {
public:
    CUdpTest();
    // Closes the test when the lobby connection exists and records a test thread.
    ~CUdpTest();
    CUdpTest(const CUdpTest&) = delete;
    CUdpTest& operator=(const CUdpTest&) = delete;

    // Binds the own UDP port and connects to the echo at host:port. FALSE after the socket error
    // has been shown; the socket is closed again then.
    BOOL Open(const std::string& host, int port);
    // Records the start of the time limit; call it before StartUdpTestThread.
    BOOL Start();
    // Closes the socket and stops the thread recorded in lobby (null: the session's lobby
    // connection). The lobby connection's own teardown passes itself, since the session may have
    // let go of it already. 1.
    int Close(CLobbyConnection* lobby = nullptr);

    RQSocketPtr GetSocket() const;
    // Takes socket out of the test when it still is the test's; false when Close or a newer
    // Open took it already.
    bool TakeSocket(const RQSocketPtr& socket);
    // Whole seconds of the steady clock at Start.
    int64_t GetStartTime() const { return m_nStartTime.load(); }
    bool IsClosed() const { return m_bClosed.load(); }

private:
    mutable std::mutex m_mxSocket;
    RQSocketPtr m_pSocket;
    std::atomic<int64_t> m_nStartTime {0};
    std::atomic<bool> m_bClosed {false};
};

// Counts the echoes of one test; the test thread reports the first one.
//
// Threads: UdpTestThread only.
class CUdpTestHandler : public ProcessMsg {
public:
    explicit CUdpTestHandler(std::shared_ptr<const FrmtCtrl> table);
    int32_t OnHello(const uint8_t* msg) override;
    int GetEchoCount() const { return m_nEchoCount; }

private:
    int m_nEchoCount = 0;
};

// Starts UdpTestThread on CLobbyApp::m_pUdpTest; null when there is no test or no thread could
// be made.
std::shared_ptr<vnw::WorkerThread> StartUdpTestThread();
// The body of the test thread.
uint32_t UdpTestThread(std::shared_ptr<CUdpTest> test, std::stop_token stop);

// The failure notice (nothing while the library closes).
void ReportUdpFailure();
// The first echo's news: UDP works, the buttons and the status bar follow, the wait ends.
void ReportUdpWorks();
