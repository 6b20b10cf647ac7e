/*
 * Accepts connections on a loopback port and gives each a thread that reads up to the blank line
 * ending the request head, records the text and calls the test's handler. The recorded requests
 * and the list of threads are shared under one mutex. Every waiting loop polls for 20 or 50 ms and
 * then looks at the stop flag, which lets the destructor join all threads. A handler that blocks
 * on something else has to be released by its test first.
 */
#include "HttpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

HttpPeer::HttpPeer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname reads back below, so peers can run
    // side by side.
    addr.sin_port = 0;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_listen, 16) != 0)
        throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

HttpPeer::~HttpPeer()
{
    // The accept thread is joined before the connection threads are collected, so none can be
    // added afterwards.
    m_stopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_acceptThread.join();
    ::close(m_listen);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        // The threads are moved out and joined without the mutex, because Serve needs it to record
        // its request.
        connections.swap(m_connections);
    }
    for (auto& t : connections)
        t.join();
}

std::string HttpPeer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> HttpPeer::Requests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpPeer::AcceptLoop()
{
    while (!m_stopping) {
        pollfd p {m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back([this, fd] { Serve(fd); });
    }
}

void HttpPeer::Serve(int fd)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !m_stopping) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    int index;
    {
        std::lock_guard lock(m_mutex);
        // Index and entry are made under one lock, so the index is the request's place in
        // Requests().
        index = static_cast<int>(m_requests.size());
        m_requests.push_back(request);
    }
    // A client that left before the blank line is recorded but never reaches the handler.
    if (request.find("\r\n\r\n") != std::string::npos)
        m_handler(*this, fd, request, index);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

bool HttpPeer::Send(int fd, std::string_view text)
{
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. A partial send continues with the rest.
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void HttpPeer::HoldUntilClosed(int fd)
{
    char buffer[256];
    while (!m_stopping) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        // Further bytes from the client are dropped; only its close or an error ends the wait.
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

std::string HttpPeer::Ok(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}
