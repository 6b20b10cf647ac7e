// The local service's one poll loop: watched descriptors with handlers, one-shot timers, and a
// stop eventfd that ends the loop from any thread. Connection is a framed TCP connection of the
// protocol on that loop: it cuts the byte stream into messages (a 4-byte big-endian length, then
// the message), hands each decoded message to its handler and queues what it sends.
//
// Threads: everything but EventLoop::Stop runs on the loop's thread, which alone touches the
// descriptors, the timers and the connections; no lock.
#pragma once

#include "tools/fakeservice/Wire.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace fakeservice {

using Clock = std::chrono::steady_clock;

class EventLoop {
public:
    using FdHandler = std::function<void(short revents)>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Watches fd for the poll events; a handler may watch, unwatch or close anything, itself too.
    void Watch(int fd, short events, FdHandler handler);
    void SetEvents(int fd, short events);
    void Unwatch(int fd);

    // Runs action once after delay; 0 is never a timer's id.
    uint64_t After(Clock::duration delay, std::function<void()> action);
    void Cancel(uint64_t timer);

    // Runs until Stop.
    void Run();
    // From any thread: the loop ends at its next turn.
    void Stop();

private:
    struct Watched {
        short events;
        std::shared_ptr<FdHandler> handler;
    };
    struct Timer {
        Clock::time_point when;
        std::function<void()> action;
    };

    int m_stopFd = -1;
    std::atomic<bool> m_stopped {false};
    std::map<int, Watched> m_watched;
    std::map<uint64_t, Timer> m_timers;
    uint64_t m_nextTimer = 1;
};

// Frames above this length are refused by every peer of the protocol.
constexpr uint32_t kMaxFrame = 65535;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using MessageHandler = std::function<void(Connection&, const Message&)>;
    using CloseHandler = std::function<void(Connection&)>;

    // Takes a connected, non-blocking socket.
    static std::shared_ptr<Connection> Adopt(EventLoop& loop, int fd);
    ~Connection();

    // Starts reading. Messages the codec refuses are dropped; a frame longer than kMaxFrame
    // closes the connection. onClose runs once, whoever closes.
    void Start(MessageHandler onMessage, CloseHandler onClose);

    // Queues one message (fields not given are zero). Throws nothing: a message that cannot be
    // encoded is a bug of the caller and is dropped.
    void Send(int32_t type, const std::vector<Field>& fields = {});
    void SendMessage(const Bytes& message);

    // Closes at once and runs the close handler. Sending never does: a failed send closes the
    // connection at the loop's next turn.
    void Close();
    // Sends what is queued, then closes its sending side and closes once the peer does.
    void CloseAfterSend();

    bool IsOpen() const { return m_fd >= 0 && !m_closing; }
    int Id() const { return m_id; }
    // The peer's IPv4 address, network order.
    uint32_t PeerAddress() const { return m_peer.sin_addr.s_addr; }
    std::string PeerText() const;

private:
    Connection(EventLoop& loop, int fd);
    void OnEvents(short revents);
    void ReadSome();
    void WriteSome(bool mayClose);
    void CloseLater();
    void Finish();
    void UpdateWatch();

    EventLoop& m_loop;
    int m_fd;
    int m_id;
    sockaddr_in m_peer {};
    bool m_started = false;
    bool m_closing = false; // CloseAfterSend asked
    bool m_shutDown = false; // the sending side is closed
    bool m_closeScheduled = false; // a send failed: closed at the loop's next turn
    Bytes m_in;
    Bytes m_out;
    std::size_t m_outStart = 0;
    MessageHandler m_onMessage;
    CloseHandler m_onClose;
};

// A socket of the given type bound on host (dotted IPv4) at port (0: the system's choice),
// non-blocking; TCP sockets listen. -1 with *error on failure; *bound is the port taken.
int OpenListener(int type, const std::string& host, uint16_t port, uint16_t* bound, std::string* error);

// Accepts every waiting client of a listening socket, each as a non-blocking descriptor.
void AcceptAll(int listenFd, const std::function<void(int fd)>& onClient);

std::string AddressText(uint32_t networkOrder);

} // namespace fakeservice
