// Plain clients of the protocol for tests and benchmarks: a blocking TCP client that frames,
// encodes and decodes with the protocol's codec and answers keep-alives by itself, and a UDP
// socket bound and connected as the library's own are. Nothing here is the library's client.
//
// Threads: each object belongs to one thread at a time; no lock.
#pragma once

#include "tools/fakeservice/Wire.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace fakeservice {

class PlainClient {
public:
    using Millis = std::chrono::milliseconds;
    static constexpr Millis kLimit {10000}; // a bound for failure only

    PlainClient() = default;
    explicit PlainClient(uint16_t port) { Connect(port); }
    ~PlainClient();
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    bool Connect(uint16_t port, const std::string& host = "127.0.0.1");
    bool Connected() const { return m_fd >= 0; }
    void Close();

    // On by default: a MSG_KEEP_ALIVE is answered at once and not handed out.
    void AnswerKeepAlives(bool answer) { m_answerKeepAlives = answer; }

    bool Send(int32_t type, const std::vector<Field>& fields = {});
    bool SendBytes(const Bytes& bytes);

    // The next message; none after limit or when the connection ends.
    std::optional<Message> Next(Millis limit = kLimit);
    // Skips messages until one of that type.
    std::optional<Message> WaitFor(int32_t type, Millis limit = kLimit);
    // True when the peer ends the connection within limit; what arrives meanwhile is dropped.
    bool WaitClosed(Millis limit = kLimit);
    // True when nothing but keep-alives arrives for that long.
    bool Quiet(Millis duration);

    // The local address of the connection as dotted text, and its port.
    std::string LocalAddress() const;
    uint16_t LocalPort() const;

private:
    // Reads until a whole frame is buffered or the deadline passes; false on close or time-out.
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    bool m_ended = false;
    bool m_answerKeepAlives = true;
    Bytes m_in;
};

class PlainUdp {
public:
    using Millis = std::chrono::milliseconds;

    // Bound on 127.0.0.1 at port (0: the system's choice).
    explicit PlainUdp(uint16_t port = 0);
    ~PlainUdp();
    PlainUdp(const PlainUdp&) = delete;
    PlainUdp& operator=(const PlainUdp&) = delete;

    uint16_t Port() const { return m_port; }
    bool Connect(uint16_t port);
    bool Send(const Bytes& datagram);
    std::optional<Bytes> Receive(Millis limit = PlainClient::kLimit);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

} // namespace fakeservice
