// A UDP peer for tests on 127.0.0.1 at a port of the system's choice: records every datagram
// it receives (with the message decoded where the codec accepts it), sends datagrams, and in
// echo mode sends each datagram back to whoever sent it.
//
// Threads: a receive thread of its own reads the socket; sends may come from any thread (the
// socket is only written by sendto, which needs no lock). The record and the echo flag are
// under m_mutex; destroying the peer stops the thread and waits for it.
#pragma once

#include "tools/fakeservice/Wire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace fakeservice {

class UdpPeer {
public:
    struct Datagram {
        Bytes bytes;
        Message message; // decoded is false when the bytes are no message the codec accepts
        uint16_t fromPort = 0;
    };

    explicit UdpPeer(bool echo = false);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t Port() const { return m_port; }
    void SetEcho(bool echo);

    // One datagram to 127.0.0.1:port; false when the system refused it.
    bool SendTo(uint16_t port, const Bytes& bytes);
    // One datagram to the sender of the last datagram received; false when none came yet.
    bool Reply(const Bytes& bytes);

    std::vector<Datagram> Received() const;
    // Waits up to limit until at least count datagrams were received.
    bool WaitReceived(std::size_t count, std::chrono::milliseconds limit);

private:
    void Run();

    int m_fd = -1;
    int m_wakeFd = -1;
    uint16_t m_port = 0;

    mutable std::mutex m_mutex; // over the fields below
    std::condition_variable m_changed;
    std::vector<Datagram> m_received;
    bool m_echo;
    uint16_t m_lastSender = 0;

    std::thread m_thread;
};

} // namespace fakeservice
