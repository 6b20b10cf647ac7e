/*
 * Runs a single-threaded poll loop and, on top of it, TCP connections that carry length-prefixed
 * messages. Each turn of Run waits for descriptors or the nearest timer, calls the handlers of the
 * ready descriptors, then runs the due timers. A started Connection collects incoming bytes in
 * m_in, where Finish cuts out frames, and keeps outgoing ones in m_out until WriteSome has sent
 * them. A failure while sending closes through a zero-delay timer, so close handlers never run
 * inside a send.
 */
#include "tools/fakeservice/EventLoop.h"

#include "protocol/ByteOrder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fakeservice {

namespace {

// A client that does not read what it is sent is dropped past this much.
constexpr std::size_t kMaxQueued = 8u << 20;

int g_nextConnectionId = 1; // loop threads only; ids need only be unique per process

} // namespace

EventLoop::EventLoop()
{
    // Non-blocking, so Stop cannot hang in write when the counter is full.
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0)
        throw std::runtime_error("eventfd failed");
}

EventLoop::~EventLoop()
{
    if (m_stopFd >= 0)
        close(m_stopFd);
}

void EventLoop::Watch(int fd, short events, FdHandler handler)
{
    // Each call makes a new handler pointer, and Run compares that pointer to notice that a
    // descriptor was watched anew during a turn.
    m_watched[fd] = Watched {events, std::make_shared<FdHandler>(std::move(handler))};
}

void EventLoop::SetEvents(int fd, short events)
{
    auto it = m_watched.find(fd);
    if (it != m_watched.end())
        it->second.events = events;
}

void EventLoop::Unwatch(int fd)
{
    // The descriptor stays open; the caller closes it after this call, since the system may give a
    // closed number to the next socket.
    m_watched.erase(fd);
}

uint64_t EventLoop::After(Clock::duration delay, std::function<void()> action)
{
    // Ids are never reused, so cancelling a timer that has already run cannot hit a newer one.
    uint64_t id = m_nextTimer++;
    m_timers[id] = Timer {Clock::now() + delay, std::move(action)};
    return id;
}

void EventLoop::Cancel(uint64_t timer)
{
    m_timers.erase(timer);
}

void EventLoop::Stop()
{
    // The flag is set before the write, so a loop woken by it finds the flag up.
    m_stopped = true;
    uint64_t one = 1;
    // A full counter still wakes the loop; nothing else can go wrong here.
    [[maybe_unused]] ssize_t n = write(m_stopFd, &one, sizeof one);
}

void EventLoop::Run()
{
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<FdHandler>> handlers;
    while (!m_stopped) {
        fds.clear();
        handlers.clear();
        // Slot 0 is the stop descriptor; its null handler keeps both vectors in step, and the
        // dispatch below starts at 1.
        fds.push_back({m_stopFd, POLLIN, 0});
        handlers.push_back(nullptr);
        for (const auto& [fd, watched] : m_watched) {
            fds.push_back({fd, watched.events, 0});
            handlers.push_back(watched.handler);
        }
        int timeout = -1;
        if (!m_timers.empty()) {
            auto next = Clock::now();
            bool first = true;
            for (const auto& [id, timer] : m_timers) {
                if (first || timer.when < next)
                    next = timer.when;
                first = false;
            }
            // Rounded up, because 0.4 ms cut to 0 would spin until the timer is due. The wait is
            // capped at a minute: a 90 s timer takes one wait of 60 s and one of about 30 s.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 60000));
        }
        int ready = poll(fds.data(), fds.size(), timeout);
        // An interrupted poll leaves ready at -1, which skips the handlers but still runs due
        // timers.
        if (ready < 0 && errno != EINTR)
            break;
        if (m_stopped)
            break;
        for (std::size_t n = 1; ready > 0 && n < fds.size(); ++n) {
            if (!fds[n].revents)
                continue;
            // Skip a descriptor that an earlier handler of this turn unwatched or replaced.
            auto it = m_watched.find(fds[n].fd);
            if (it == m_watched.end() || it->second.handler != handlers[n])
                continue;
            // This reference keeps the function alive while it runs, even if it unwatches its own
            // descriptor.
            std::shared_ptr<FdHandler> handler = handlers[n];
            (*handler)(fds[n].revents);
            if (m_stopped)
                return;
        }
        auto now = Clock::now();
        // Ids are collected first because actions may add or cancel timers. A timer added by an
        // action waits for the next turn, so one that keeps re-arming itself cannot starve the
        // descriptors.
        std::vector<uint64_t> due;
        for (const auto& [id, timer] : m_timers) {
            if (timer.when <= now)
                due.push_back(id);
        }
        for (uint64_t id : due) {
            auto it = m_timers.find(id);
            if (it == m_timers.end())
                continue;
            // Taken out of the map before the call, so the action runs once and may change the
            // timers freely.
            std::function<void()> action = std::move(it->second.action);
            m_timers.erase(it);
            action();
            if (m_stopped)
                return;
        }
    }
}

std::shared_ptr<Connection> Connection::Adopt(EventLoop& loop, int fd)
{
    // The constructor is private, which rules out make_shared; a shared owner must exist before
    // Start, which takes a weak pointer to it.
    return std::shared_ptr<Connection>(new Connection(loop, fd));
}

Connection::Connection(EventLoop& loop, int fd)
    : m_loop(loop)
    , m_fd(fd)
    , m_id(g_nextConnectionId++)
{
    socklen_t length = sizeof m_peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&m_peer), &length) != 0)
        m_peer = {};
    // Small frames go out at once instead of waiting to be merged with later ones.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection()
{
    if (m_fd >= 0) {
        m_loop.Unwatch(m_fd);
        close(m_fd);
    }
}

std::string Connection::PeerText() const
{
    return AddressText(PeerAddress());
}

void Connection::Start(MessageHandler onMessage, CloseHandler onClose)
{
    m_onMessage = std::move(onMessage);
    m_onClose = std::move(onClose);
    m_started = true;
    // The loop holds no ownership: whoever adopted the connection must keep it, and dropping the
    // last owner closes the socket without calling onClose.
    std::weak_ptr<Connection> weak = weak_from_this();
    m_loop.Watch(m_fd, POLLIN, [weak](short revents) {
        if (auto self = weak.lock())
            self->OnEvents(revents);
    });
    // Messages may be sent before Start; this asks for POLLOUT if some of them are still queued.
    UpdateWatch();
}

void Connection::Send(int32_t type, const std::vector<Field>& fields)
{
    Bytes message;
    try {
        message = Encode(type, fields);
    } catch (const std::exception&) {
        return;
    }
    SendMessage(message);
}

void Connection::SendMessage(const Bytes& message)
{
    if (m_fd < 0 || m_shutDown || message.size() > kMaxFrame)
        return;
    if (m_outStart > 0 && m_outStart == m_out.size()) {
        m_out.clear();
        m_outStart = 0;
    }
    // Framed straight into the queue, with no copy of its own.
    uint8_t length[4];
    // A 5-byte message enters the queue as 00 00 00 05 and its 5 bytes, 9 in all.
    vnw::StoreBE32(length, static_cast<uint32_t>(message.size()));
    m_out.insert(m_out.end(), length, length + 4);
    m_out.insert(m_out.end(), message.begin(), message.end());
    if (m_out.size() - m_outStart > kMaxQueued) {
        CloseLater();
        return;
    }
    WriteSome(false);
}

// Sending never closes at once: a sender may be walking the very list that the close handler
// changes.
void Connection::CloseLater()
{
    if (m_closeScheduled)
        return;
    m_closeScheduled = true;
    m_shutDown = true; // nothing more is queued
    std::weak_ptr<Connection> weak = weak_from_this();
    m_loop.After(Clock::duration::zero(), [weak] {
        if (auto self = weak.lock())
            self->Close();
    });
}

void Connection::Close()
{
    if (m_fd < 0)
        return;
    // Keep this object alive through the close handler, which may drop the last owner.
    auto self = shared_from_this();
    // Unwatched before the close, while the number still belongs to this socket.
    m_loop.Unwatch(m_fd);
    close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_outStart = 0;
    // The handler is moved out and m_fd is already -1, so a Close made from inside it returns at
    // once and onClose cannot run twice.
    CloseHandler onClose = std::move(m_onClose);
    m_onClose = nullptr;
    m_onMessage = nullptr;
    if (onClose)
        onClose(*this);
}

void Connection::CloseAfterSend()
{
    if (m_fd < 0 || m_closing)
        return;
    m_closing = true;
    // With an empty queue this shuts the sending side down right away; otherwise the write that
    // drains the queue does. ReadSome then closes at the peer's end.
    WriteSome(false);
}

void Connection::UpdateWatch()
{
    if (m_fd < 0 || !m_started)
        return;
    // POLLOUT is asked for only while bytes wait, since an idle socket is nearly always writable
    // and would keep poll from sleeping.
    short events = POLLIN;
    if (m_outStart < m_out.size())
        events |= POLLOUT;
    m_loop.SetEvents(m_fd, events);
}

void Connection::OnEvents(short revents)
{
    auto self = shared_from_this();
    // Hang-ups and errors also go to the read, where recv reports them and the connection is
    // closed.
    if (revents & (POLLIN | POLLHUP | POLLERR))
        ReadSome();
    if (m_fd >= 0 && (revents & POLLOUT))
        WriteSome(true);
}

void Connection::WriteSome(bool mayClose)
{
    while (m_fd >= 0 && !m_closeScheduled && m_outStart < m_out.size()) {
        // Without MSG_NOSIGNAL, writing to a peer that has gone could end the process with
        // SIGPIPE.
        ssize_t n = send(m_fd, m_out.data() + m_outStart, m_out.size() - m_outStart, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (mayClose)
                Close();
            else
                CloseLater();
            return;
        }
        // A partial send only moves the start: with 60 of 100 bytes sent, 40 remain from offset
        // 60.
        m_outStart += static_cast<std::size_t>(n);
    }
    if (m_fd < 0 || m_closeScheduled)
        return;
    if (m_outStart == m_out.size()) {
        m_out.clear();
        m_outStart = 0;
        if (m_closing && !m_shutDown) {
            m_shutDown = true;
            shutdown(m_fd, SHUT_WR);
        }
    }
    UpdateWatch();
}

void Connection::ReadSome()
{
    uint8_t chunk[16384];
    for (;;) {
        if (m_fd < 0)
            return;
        ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            Close();
            return;
        }
        if (n == 0) {
            Close();
            return;
        }
        if (m_closing)
            continue; // a closing connection reads only to see the peer's end
        m_in.insert(m_in.end(), chunk, chunk + n);
        Finish();
        // A short read most likely emptied the socket; if not, poll reports it again next turn.
        if (static_cast<std::size_t>(n) < sizeof chunk)
            break;
    }
}

// Hands out every whole frame that has arrived.
void Connection::Finish()
{
    auto self = shared_from_this();
    std::size_t pos = 0;
    while (m_fd >= 0 && !m_closing && m_in.size() - pos >= 4) {
        uint32_t length = vnw::LoadBE32(m_in.data() + pos);
        if (length > kMaxFrame) {
            Close();
            return;
        }
        // An incomplete frame stays in m_in until more bytes come. With 12 bytes holding a 5-byte
        // message and 3 bytes of the next header, 9 are consumed and 3 kept.
        if (m_in.size() - pos - 4 < length)
            break;
        const uint8_t* body = m_in.data() + pos + 4;
        pos += 4 + length;
        if (length == 0)
            continue; // an empty frame carries nothing
        Message message = Decode(body, length);
        if (message.decoded && m_onMessage) {
            MessageHandler handler = m_onMessage; // the handler may replace itself
            handler(*this, message);
        }
    }
    // Consumed frames are erased together, so the remaining bytes move once and not per frame.
    if (m_fd >= 0)
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(std::min(pos, m_in.size())));
}

int OpenListener(int type, const std::string& host, uint16_t port, uint16_t* bound, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        return -1;
    };
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        // inet_pton does not set errno for a malformed address, and fail builds its text from
        // errno.
        errno = EINVAL;
        return fail("host " + host + " is no IPv4 address");
    }
    int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail("socket");
    if (type == SOCK_STREAM) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, which fail has yet to read.
        int saved = errno;
        close(fd);
        errno = saved;
        return fail("bind " + host + ":" + std::to_string(port));
    }
    if (type == SOCK_STREAM && listen(fd, 64) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return fail("listen");
    }
    socklen_t length = sizeof address;
    // With port 0 the system picks the port at bind, so it has to be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (bound)
        *bound = ntohs(address.sin_port);
    return fd;
}

void AcceptAll(int listenFd, const std::function<void(int fd)>& onClient)
{
    for (;;) {
        // Linux does not pass the listener's non-blocking mode on to accepted sockets, and
        // ReadSome would hang without it.
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN, or out of descriptors: try again at the next turn
        }
        onClient(fd);
    }
}

std::string AddressText(uint32_t networkOrder)
{
    in_addr address {};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace fakeservice
