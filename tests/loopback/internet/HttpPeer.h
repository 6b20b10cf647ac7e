// A small scripted HTTP server on 127.0.0.1 for the internet layer's tests. Each connection
// reads one request head, records it and hands the socket to the test's handler, which writes
// whatever answer (or silence, or a broken one) the test needs; the connection is closed after.
//
// Threads: one accept thread and one thread per connection; Requests() and Stopping() from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class HttpPeer {
public:
    using Handler = std::function<void(HttpPeer& peer, int fd, const std::string& request, int index)>;

    explicit HttpPeer(Handler handler);
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    std::vector<std::string> Requests();
    bool Stopping() const { return m_stopping; }

    // Writes all of text; false when the client has gone.
    static bool Send(int fd, std::string_view text);
    // Holds the connection open, sending nothing, until the client closes it or the peer stops.
    void HoldUntilClosed(int fd);
    // A complete 200 answer with a length.
    static std::string Ok(const std::string& body);

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler m_handler;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::thread m_acceptThread;
    std::mutex m_mutex; // over the two below
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_connections;
};
