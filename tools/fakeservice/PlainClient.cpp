/*
 * Gives a test or tool a blocking client for the framed TCP protocol, and a small UDP socket
 * beside it. Received bytes collect in m_in; Fill waits until a whole frame is there, and Next
 * cuts it off and decodes it. WaitFor, WaitClosed and Quiet are built on Next, so they consume the
 * messages they pass over. Waits for incoming data count down to one fixed deadline, so traffic in
 * between does not lengthen them.
 */
#include "tools/fakeservice/PlainClient.h"

#include "protocol/ByteOrder.h"
#include "protocol/MsgDef.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fakeservice {

namespace {

using Clock = std::chrono::steady_clock;

// Takes a dotted IPv4 address; no name is looked up.
sockaddr_in Address(const std::string& host, uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// Rounds up, so that 0.4 ms left becomes a poll of 1 ms and not a string of polls of 0 ms. A
// passed deadline gives 0, since a negative time would make poll wait without end.
int MillisLeft(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

PlainClient::~PlainClient()
{
    Close();
}

// Can be called again on a used client: the old connection is closed, and its buffered bytes are
// dropped so that they cannot be taken for the new one's first frame.
bool PlainClient::Connect(uint16_t port, const std::string& host)
{
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in address = Address(host, port);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    // Sends small frames at once; otherwise the system may hold them back to join them with later
    // data.
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_ended = false;
    m_in.clear();
    return true;
}

// Leaves m_in alone, so whole frames that had already arrived can still be read with Next.
void PlainClient::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool PlainClient::SendBytes(const Bytes& bytes)
{
    if (m_fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take just a part, hence the loop. MSG_NOSIGNAL turns a vanished peer into an
        // error return; without it SIGPIPE could end the process.
        ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PlainClient::Send(int32_t type, const std::vector<Field>& fields)
{
    return SendBytes(Frame(Encode(type, fields)));
}

// True once m_in starts with a whole frame: a 4-byte big-endian length, which does not count
// itself, and that many bytes. A length of 10 needs 14 bytes buffered. One recv may bring part of
// a frame or several.
bool PlainClient::Fill(Clock::time_point deadline)
{
    for (;;) {
        // Tested before the socket, so a frame already buffered is delivered even with a limit of
        // zero or after the connection ended.
        if (m_in.size() >= 4 && m_in.size() - 4 >= vnw::LoadBE32(m_in.data()))
            return true;
        if (m_fd < 0 || m_ended)
            return false;
        pollfd p {m_fd, POLLIN, 0};
        int ready = poll(&p, 1, MillisLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        uint8_t chunk[16384];
        ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_ended = true;
            continue; // what is buffered may still hold a whole frame
        }
        m_in.insert(m_in.end(), chunk, chunk + n);
    }
}

// Empty on time-out and on a lost connection alike; m_ended tells them apart.
std::optional<Message> PlainClient::Next(Millis limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        if (!Fill(deadline))
            return std::nullopt;
        uint32_t length = vnw::LoadBE32(m_in.data());
        Message m = Decode(m_in.data() + 4, length);
        m_in.erase(m_in.begin(), m_in.begin() + 4 + length);
        // A frame of length zero carries no message and is skipped.
        if (length == 0)
            continue;
        // With m_answerKeepAlives set, keep-alives are answered here and not shown to the caller.
        // That happens only while something is reading, so a client that does not call Next
        // answers none.
        if (m_answerKeepAlives && m.decoded && m.type == MSG_KEEP_ALIVE) {
            Send(MSG_KEEP_ALIVE_REPLY);
            continue;
        }
        return m;
    }
}

// Drops messages of other types on the way, so wait for types in the order they are expected.
std::optional<Message> PlainClient::WaitFor(int32_t type, Millis limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        std::optional<Message> m = Next(left < Millis(0) ? Millis(0) : left);
        if (!m || m->type == type)
            return m;
    }
}

// Discards what still arrives. When the limit passes with the connection open, m_ended is still
// false and so is the result.
bool PlainClient::WaitClosed(Millis limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (!Next(left < Millis(0) ? Millis(0) : left))
            return m_ended;
    }
}

// True when the whole duration passed without a message and the connection is still up.
// Keep-alives that Next answers itself do not count as a message.
bool PlainClient::Quiet(Millis duration)
{
    return !Next(duration) && !m_ended;
}

std::string PlainClient::LocalAddress() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// The port the system chose at connect, in host byte order.
uint16_t PlainClient::LocalPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Binds to the loopback address. Port 0 lets the system choose, so the real number is read back
// from the socket; m_port is set here only when the bind worked.
PlainUdp::PlainUdp(uint16_t port)
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Address("127.0.0.1", port);
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
}

PlainUdp::~PlainUdp()
{
    if (m_fd >= 0)
        close(m_fd);
}

// Sends no packet. It fixes the peer, so that Send needs no address and datagrams from other
// senders are not delivered.
bool PlainUdp::Connect(uint16_t port)
{
    sockaddr_in address = Address("127.0.0.1", port);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool PlainUdp::Send(const Bytes& datagram)
{
    return send(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL)
        == static_cast<ssize_t>(datagram.size());
}

// An empty datagram is a valid result and comes back as empty Bytes; nullopt means a time-out or
// an error.
std::optional<Bytes> PlainUdp::Receive(Millis limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd p {m_fd, POLLIN, 0};
        int ready = poll(&p, 1, MillisLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        // Larger than any UDP payload over IPv4, so a datagram is not cut off.
        Bytes buffer(65536);
        ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            // A refused earlier send (ICMP) on a connected socket: keep waiting.
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }
}

} // namespace fakeservice
