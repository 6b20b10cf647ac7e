#include "tools/fakeservice/UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace fakeservice {

namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

UdpPeer::UdpPeer(bool echo)
    : m_echo(echo)
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    // Binding port 0 lets the system pick one; getsockname then writes the picked port back into
    // address, where m_port is read from.
    if (m_fd < 0 || m_wakeFd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // The destructor does not run when a constructor throws, so whatever was opened is closed
        // here.
        if (m_fd >= 0)
            close(m_fd);
        if (m_wakeFd >= 0)
            close(m_wakeFd);
        throw std::runtime_error("UDP peer: cannot bind 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

UdpPeer::~UdpPeer()
{
    // A nonzero eventfd counter keeps the descriptor readable, so Run sees the wake-up even if it
    // was busy with a datagram.
    uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    m_thread.join();
    close(m_fd);
    close(m_wakeFd);
}

void UdpPeer::SetEcho(bool echo)
{
    std::lock_guard lock(m_mutex);
    m_echo = echo;
}

bool UdpPeer::SendTo(uint16_t port, const Bytes& bytes)
{
    sockaddr_in to = Loopback(port);
    ssize_t n
        = sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(bytes.size());
}

bool UdpPeer::Reply(const Bytes& bytes)
{
    uint16_t port;
    {
        // The port is copied out so that the mutex is not held during the send; 0 stands for no
        // sender yet.
        std::lock_guard lock(m_mutex);
        port = m_lastSender;
    }
    return port != 0 && SendTo(port, bytes);
}

std::vector<UdpPeer::Datagram> UdpPeer::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

// The count is a total since construction, as the record is never trimmed: to await two more after
// three, pass 5.
bool UdpPeer::WaitReceived(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_received.size() >= count; });
}

void UdpPeer::Run()
{
    std::vector<uint8_t> storage(65536); // the largest datagram
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        sockaddr_in from {};
        socklen_t size = sizeof from;
        ssize_t n
            = recvfrom(m_fd, storage.data(), storage.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0)
            continue; // would block, or an ICMP error from an earlier send
        Datagram datagram;
        datagram.bytes.assign(storage.begin(), storage.begin() + n);
        datagram.message = Decode(datagram.bytes.data(), datagram.bytes.size());
        datagram.fromPort = ntohs(from.sin_port);
        bool echo;
        {
            std::lock_guard lock(m_mutex);
            echo = m_echo;
            m_lastSender = datagram.fromPort;
        }
        if (echo)
            sendto(m_fd, datagram.bytes.data(), datagram.bytes.size(), MSG_NOSIGNAL,
                reinterpret_cast<sockaddr*>(&from), size);
        // Recorded after the echo, so a caller woken by WaitReceived knows the echo was already
        // attempted.
        std::lock_guard lock(m_mutex);
        m_received.push_back(std::move(datagram));
        m_changed.notify_all();
    }
}

} // namespace fakeservice
