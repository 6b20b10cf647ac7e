/*
 * Plays a list of steps against one client at a time on a loopback TCP socket, in a thread of its
 * own. The builder calls collect the steps; the peer takes the finished script, listens and starts
 * the thread, where Runner works through them until one fails. Whatever the client sends while a
 * step waits or sends is decoded into a queue for the Expect steps and into a record shared under
 * m_mutex. Tests wait on that record and on the outcome through m_changed. Stop ends each socket
 * wait through an eventfd and joins the thread.
 */
#include "tools/fakeservice/ScriptedPeer.h"

#include "protocol/ByteOrder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace fakeservice {

using Clock = std::chrono::steady_clock;

// One struct serves all kinds, and each uses only some of the fields. Expect compares type, fields
// and check; Send and SendSplit carry ready bytes. The type of a Send is kept only for Describe.
struct Script::Step {
    enum Kind { Expect, Send, SendSplit, Silence, ExpectClose, Close, Reset, Accept, Do } kind;
    int32_t type = 0;
    std::vector<Field> fields;
    std::function<bool(const Message&)> check;
    std::string what;
    Bytes bytes;
    std::vector<std::size_t> pieces;
    // The gap between pieces for SendSplit, the whole length for Silence.
    Millis duration {0};
    std::function<void(PeerLink&)> action;

    std::string Describe() const
    {
        // Indexed by Kind, so the two lists must keep the same order.
        static const char* const names[]
            = {"expect", "send", "send bytes", "silence", "expect close", "close", "reset", "accept", "do"};
        std::string text = names[kind];
        if (kind == Expect || kind == Send)
            text += " " + std::to_string(type);
        return text;
    }
};

namespace {

std::shared_ptr<Script::Step> MakeStep(Script::Step::Kind kind)
{
    auto step = std::make_shared<Script::Step>();
    step->kind = kind;
    return step;
}

// A frame longer than this from the client is taken for garbage and ends the reading.
constexpr uint32_t kMaxInboundFrame = 16u << 20;

// Ends the script with a text for the test. RunScript catches it to add the step and throws it
// again.
struct ScriptFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Not derived from std::exception, so no handler for failures takes a stop for one; it passes
// through RunScript without a step number.
struct Stopped { };

// Takes the descriptor by reference and sets it to -1, so closing twice does nothing.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

// Only the fields listed are compared; others in the message do not matter.
Script& Script::Expect(int32_t type, std::vector<Field> fields)
{
    auto step = MakeStep(Step::Expect);
    step->type = type;
    step->fields = std::move(fields);
    m_steps.push_back(step);
    return *this;
}

// The check runs on the peer's thread, after the type has matched. what appears in the failure
// text when it returns false.
Script& Script::ExpectThat(int32_t type, std::function<bool(const Message&)> check, std::string what)
{
    auto step = MakeStep(Step::Expect);
    step->type = type;
    step->check = std::move(check);
    step->what = std::move(what);
    m_steps.push_back(step);
    return *this;
}

Script& Script::Send(int32_t type, std::vector<Field> fields)
{
    auto step = MakeStep(Step::Send);
    step->type = type;
    // Built now, so a script that names a field the format lacks fails where it is written.
    step->bytes = Frame(Encode(type, fields));
    m_steps.push_back(step);
    return *this;
}

// No pieces means that everything is the remainder, so the bytes go out as one.
Script& Script::SendBytes(Bytes bytes)
{
    return SendSplit(std::move(bytes), {});
}

// Pieces are sizes in bytes, and what they leave over goes out as a last piece.
Script& Script::SendSplit(Bytes bytes, std::vector<std::size_t> pieces, Millis gap)
{
    auto step = MakeStep(Step::SendSplit);
    step->bytes = std::move(bytes);
    step->pieces = std::move(pieces);
    step->duration = gap;
    m_steps.push_back(step);
    return *this;
}

Script& Script::SendMalformed(Malformed kind)
{
    return SendBytes(MalformedFrame(kind));
}

// The peer sends nothing but goes on reading. A message that arrives meanwhile does not fail the
// step; it waits for a later Expect.
Script& Script::Silence(Millis duration)
{
    auto step = MakeStep(Step::Silence);
    step->duration = duration;
    m_steps.push_back(step);
    return *this;
}

Script& Script::ExpectClose()
{
    m_steps.push_back(MakeStep(Step::ExpectClose));
    return *this;
}

Script& Script::Close()
{
    m_steps.push_back(MakeStep(Step::Close));
    return *this;
}

Script& Script::Reset()
{
    m_steps.push_back(MakeStep(Step::Reset));
    return *this;
}

// Closes the current client, if any, and waits for the next one. Messages of the old connection
// not yet taken by an Expect are dropped from the queue but stay in the record.
Script& Script::Accept()
{
    m_steps.push_back(MakeStep(Step::Accept));
    return *this;
}

// The action runs on the peer's thread, so it can send through the link and read the last expected
// message. Stop cannot interrupt it while it blocks in code of its own, and it must not call Stop,
// which would join the thread from itself.
Script& Script::Do(std::function<void(PeerLink&)> action)
{
    auto step = MakeStep(Step::Do);
    step->action = std::move(action);
    m_steps.push_back(step);
    return *this;
}

// The script's side of one run: the client socket, the bytes read and not yet framed, and the
// messages not yet taken by an Expect step. Lives on the peer's thread only.
class ScriptedPeer::Runner : public PeerLink {
public:
    explicit Runner(ScriptedPeer& peer)
        : m_peer(peer)
    {
    }
    ~Runner() override { CloseFd(m_client); }

    void RunScript()
    {
        // Comes before the first step, so even an empty script waits for a client. A time-out here
        // is reported without a step number.
        AcceptClient();
        const auto& steps = m_peer.m_script.m_steps;
        for (std::size_t n = 0; n < steps.size(); ++n) {
            try {
                RunStep(*steps[n]);
            } catch (const ScriptFailure& failure) {
                // Steps count from 1, as in "step 3 (expect 7): no message within the step limit".
                throw ScriptFailure(
                    "step " + std::to_string(n + 1) + " (" + steps[n]->Describe() + "): " + failure.what());
            }
        }
    }

    // After the script: record until the client closes or the peer stops.
    void Drain()
    {
        // With no deadline, only the client's close ends the loop, or an exception: Stopped, or a
        // failure on a bad frame length.
        while (m_client >= 0 && !m_closed)
            Pump(Clock::time_point::max());
    }

    void Send(int32_t type, const std::vector<Field>& fields) override
    {
        SendAll(Frame(Encode(type, fields)));
    }
    void SendBytes(const Bytes& bytes) override { SendAll(bytes); }
    const Message& LastExpected() const override { return m_lastExpected; }

private:
    // Counted from the call, so a step does not inherit the time used by those before it.
    Clock::time_point StepDeadline() const { return Clock::now() + m_peer.m_options.stepLimit; }

    void RunStep(const Script::Step& step)
    {
        switch (step.kind) {
        case Script::Step::Expect:
            ExpectMessage(step);
            break;
        case Script::Step::Send:
            SendAll(step.bytes);
            break;
        case Script::Step::SendSplit:
            SendPieces(step);
            break;
        case Script::Step::Silence:
            Pump(Clock::now() + step.duration, true);
            break;
        case Script::Step::ExpectClose: {
            auto deadline = StepDeadline();
            // Pump returns after one batch of bytes, hence the loop. A close noticed during an
            // earlier step satisfies this one at once.
            while (!m_closed && Clock::now() < deadline)
                Pump(deadline);
            if (!m_closed)
                throw ScriptFailure("the client did not close");
            break;
        }
        case Script::Step::Close:
            CloseClient(false);
            break;
        case Script::Step::Reset:
            CloseClient(true);
            break;
        case Script::Step::Accept:
            CloseClient(false);
            AcceptClient();
            break;
        case Script::Step::Do:
            step.action(*this);
            break;
        }
    }

    // Takes the first queued message that is not of an ignored type and requires it to match; it
    // does not search further for one that does. Messages that came during earlier steps are still
    // queued, so order counts but timing does not.
    void ExpectMessage(const Script::Step& step)
    {
        auto deadline = StepDeadline();
        for (;;) {
            while (!m_pending.empty()) {
                Message message = std::move(m_pending.front());
                m_pending.pop_front();
                const auto& ignored = m_peer.m_options.ignored;
                // A message the codec refused has no type to trust, so it is never ignored and
                // fails in Check.
                if (message.decoded
                    && std::find(ignored.begin(), ignored.end(), message.type) != ignored.end())
                    continue;
                Check(step, message);
                m_lastExpected = std::move(message);
                return;
            }
            // Looked at only once the queue is empty, so a message sent just before the client
            // closed still counts.
            if (m_closed || m_client < 0)
                throw ScriptFailure("the connection ended before the message came");
            if (Clock::now() >= deadline)
                throw ScriptFailure("no message within the step limit");
            Pump(deadline);
        }
    }

    static void Check(const Script::Step& step, const Message& message)
    {
        if (!message.decoded)
            throw ScriptFailure("got " + std::to_string(message.raw.size()) + " bytes the codec refuses");
        if (message.type != step.type)
            throw ScriptFailure("got type " + std::to_string(message.type));
        std::string why;
        for (const Field& field : step.fields) {
            if (!message.Has(field, &why))
                throw ScriptFailure(why);
        }
        if (step.check && !step.check(message))
            throw ScriptFailure("check failed: " + step.what);
    }

    void SendPieces(const Script::Step& step)
    {
        // Ten bytes with pieces of 3 and 4 go out as 3, 4 and 3: the extra round after the last
        // piece sends the rest. A piece larger than what is left is cut, so a single piece of 20
        // sends the ten at once.
        std::size_t offset = 0;
        for (std::size_t n = 0; n <= step.pieces.size() && offset < step.bytes.size(); ++n) {
            std::size_t size = n < step.pieces.size() ? step.pieces[n] : step.bytes.size() - offset;
            size = std::min(size, step.bytes.size() - offset);
            SendAll(Bytes(step.bytes.begin() + offset, step.bytes.begin() + offset + size));
            offset += size;
            // No gap after the last piece. The wait reads too, so what the client sends between
            // pieces is recorded.
            if (offset < step.bytes.size() && step.duration.count() > 0)
                Pump(Clock::now() + step.duration, true);
        }
    }

    void AcceptClient()
    {
        auto deadline = StepDeadline();
        for (;;) {
            short revents = 0;
            if (!Poll(m_peer.m_listenFd, POLLIN, deadline, revents))
                throw ScriptFailure("no client connected within the step limit");
            int fd = accept4(m_peer.m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // A client can give up between poll and accept. The listener does not block, so
                // this only leads back to waiting under the same deadline.
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                    continue;
                throw ScriptFailure(std::string("accept: ") + std::strerror(errno));
            }
            // Without this the kernel may hold back a small piece and join it with the next, which
            // would defeat SendSplit.
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_client = fd;
            m_closed = false;
            // Half a frame from the former connection must not be read as the start of the new
            // one's.
            m_inbound.clear();
            m_pending.clear();
            std::lock_guard lock(m_peer.m_mutex);
            // Numbers connections from 0, while Accepted then says 1 for the first. TakeFrames
            // stamps the number on each message.
            m_connection = m_peer.m_accepted++;
            m_peer.m_clientClosed = false;
            m_peer.m_changed.notify_all();
            return;
        }
    }

    void CloseClient(bool reset)
    {
        if (m_client < 0)
            return;
        if (reset) {
            // Lingering for zero seconds makes close drop the connection with a reset instead of
            // an orderly end.
            linger hard {1, 0};
            setsockopt(m_client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        } else {
            // Unread bytes would turn the close into a reset: take them first.
            ReadAvailable();
            shutdown(m_client, SHUT_WR);
        }
        CloseFd(m_client);
        // Also marks a close made by the script itself, so WaitClientClosed returns true after
        // Close and Reset steps.
        MarkClosed();
    }

    // Waits for events on fd or the wake descriptor until deadline; false on time-out.
    // Throws Stopped when the peer is stopping.
    bool Poll(int fd, short events, Clock::time_point deadline, short& revents)
    {
        for (;;) {
            if (m_peer.m_stopping.load())
                throw Stopped {};
            int timeout = -1;
            if (deadline != Clock::time_point::max()) {
                auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
                // The cast drops fractions, so one is added: with 0.4 ms left the wait is 1 ms and
                // not a busy loop of zero waits. Longer waits are cut to a minute and the loop
                // goes round again.
                timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
            }
            pollfd fds[2] = {{fd, events, 0}, {m_peer.m_wakeFd, POLLIN, 0}};
            int n = poll(fds, 2, timeout);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw ScriptFailure(std::string("poll: ") + std::strerror(errno));
            // Tested before the socket, so a stop wins over data. Nothing reads the eventfd empty,
            // so once Stop has written, each later Poll throws as well.
            if (fds[1].revents)
                throw Stopped {};
            if (fds[0].revents) {
                revents = fds[0].revents;
                return true;
            }
            if (deadline != Clock::time_point::max() && Clock::now() >= deadline)
                return false;
        }
    }

    // Reads and records what arrives until deadline (or until the client closes, unless
    // untilDeadline asks to wait out the time regardless).
    void Pump(Clock::time_point deadline, bool untilDeadline = false)
    {
        do {
            if (m_client < 0 || m_closed) {
                if (!untilDeadline)
                    return;
                short revents = 0;
                // Asks for no events on the first entry, so the call just sleeps until the
                // deadline, while the second entry still notices a stop. This keeps a silence at
                // its full length after the client has gone.
                Poll(m_peer.m_wakeFd, 0, deadline, revents); // only waits, unless stopped
                return;
            }
            short revents = 0;
            if (!Poll(m_client, POLLIN, deadline, revents))
                return;
            ReadAvailable();
        } while (untilDeadline && Clock::now() < deadline);
    }

    // Reads until the socket has no more. Frames are taken out after each chunk, so those sent
    // before a close are recorded before the close is marked.
    void ReadAvailable()
    {
        uint8_t buffer[65536];
        for (;;) {
            ssize_t n = recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_inbound.insert(m_inbound.end(), buffer, buffer + n);
                TakeFrames();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            MarkClosed(); // 0: the client closed; an error: it reset
            return;
        }
    }

    // A frame is a length of four bytes, highest first, and then that many bytes; the length does
    // not count itself. With 10 bytes buffered and a length of 4, one frame takes 8 and the other
    // 2 wait for more.
    void TakeFrames()
    {
        std::size_t offset = 0;
        while (m_inbound.size() - offset >= 4) {
            uint32_t length = vnw::LoadBE32(m_inbound.data() + offset);
            // Checked before the body has arrived, so a wild length fails at once instead of
            // waiting for bytes that may never come. The limit is 16777216.
            if (length > kMaxInboundFrame) {
                m_inbound.clear();
                MarkClosed();
                throw ScriptFailure("the client sent a frame length of " + std::to_string(length));
            }
            if (m_inbound.size() - offset - 4 < length)
                break;
            Message message = Decode(m_inbound.data() + offset + 4, length);
            message.connection = m_connection;
            offset += 4 + length;
            // A copy goes to the queue, which only this thread uses, and the original to the
            // shared record under the lock.
            m_pending.push_back(message);
            std::lock_guard lock(m_peer.m_mutex);
            m_peer.m_received.push_back(std::move(message));
            m_peer.m_changed.notify_all();
        }
        // Erased once after the loop and not for each frame, so many small frames do not shift the
        // buffer each time.
        m_inbound.erase(m_inbound.begin(), m_inbound.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    // One step limit covers the whole buffer, however many calls it takes. An empty buffer sends
    // nothing but still needs a connection.
    void SendAll(const Bytes& bytes)
    {
        if (m_client < 0)
            throw ScriptFailure("no connection to send on");
        auto deadline = StepDeadline();
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            short revents = 0;
            // Waits for input as well: if both sides only wrote, their buffers could fill and each
            // would wait for the other to read.
            if (!Poll(m_client, POLLOUT | POLLIN, deadline, revents))
                throw ScriptFailure("the client took no bytes within the step limit");
            if (revents & POLLIN)
                ReadAvailable();
            if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
                continue;
            // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and by
            // default end the test process; this way it becomes a failure of the step.
            ssize_t n = send(m_client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n < 0)
                throw ScriptFailure(std::string("send: ") + std::strerror(errno));
            sent += static_cast<std::size_t>(n);
        }
    }

    // Sets the runner's own flag and the shared one that WaitClientClosed reads. It takes the lock
    // itself, so do not call it with m_mutex held. The descriptor stays open until CloseClient or
    // the destructor.
    void MarkClosed()
    {
        m_closed = true;
        std::lock_guard lock(m_peer.m_mutex);
        m_peer.m_clientClosed = true;
        m_peer.m_changed.notify_all();
    }

    ScriptedPeer& m_peer;
    int m_client = -1;
    bool m_closed = false;
    int m_connection = 0;
    Bytes m_inbound;
    std::deque<Message> m_pending;
    Message m_lastExpected;
};

ScriptedPeer::ScriptedPeer(Script script, Options options)
    : m_script(std::move(script))
    , m_options(std::move(options))
{
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listenFd < 0 || m_wakeFd < 0)
        throw std::runtime_error("scripted peer: no socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which getsockname reads back below, so peers can
    // run side by side.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(m_listenFd, 8) != 0
        || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Closed by hand, because the destructor does not run for an object whose constructor
        // throws.
        CloseFd(m_listenFd);
        CloseFd(m_wakeFd);
        throw std::runtime_error("scripted peer: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Started last, since the thread uses the descriptors and options at once. A client may
    // connect before it accepts; the listen queue holds the connection.
    m_thread = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer()
{
    // Must come before the descriptors are closed, as the thread may be polling them.
    Stop();
    CloseFd(m_listenFd);
    CloseFd(m_wakeFd);
}

void ScriptedPeer::Stop()
{
    // Makes a second call do nothing, so the destructor may follow an explicit Stop.
    if (!m_thread.joinable())
        return;
    m_stopping.store(true);
    // An eventfd takes writes of eight bytes, hence the type.
    uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
    m_thread.join();
}

void ScriptedPeer::Run()
{
    // Lives only as long as this function, so its destructor closes a client still connected when
    // the thread ends.
    Runner runner(*this);
    std::string failure;
    try {
        runner.RunScript();
    } catch (const ScriptFailure& e) {
        failure = e.what();
    } catch (const Stopped&) {
        // A stop during the script counts as a failure; one during Drain does not, as the outcome
        // has been stored by then.
        failure = "stopped before the script ended";
    } catch (const std::exception& e) {
        failure = std::string("error: ") + e.what();
    }
    {
        // Both are set under one lock, so WaitDone never sees the script done without its failure
        // text.
        std::lock_guard lock(m_mutex);
        m_failure = failure;
        m_done = true;
        m_changed.notify_all();
    }
    // After a failure there is no draining: returning closes the connection, so the client sees
    // the end instead of waiting for an answer.
    if (!failure.empty())
        return;
    try {
        runner.Drain();
    } catch (...) {
        // Stopped, or the client sent garbage after the script: the record stays as it is.
    }
}

// False for a failed script and for a time-out alike; Failure is still empty after a time-out if
// the script goes on running.
bool ScriptedPeer::WaitDone(Millis limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_done; }) && m_failure.empty();
}

std::string ScriptedPeer::Failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

std::vector<Message> ScriptedPeer::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

// Counts the whole record over all connections, including messages of ignored types and those the
// codec refused.
bool ScriptedPeer::WaitReceived(std::size_t count, Millis limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_received.size() >= count; });
}

bool ScriptedPeer::WaitClientClosed(Millis limit)
{
    std::unique_lock lock(m_mutex);
    // Needs a client to have come at all. It speaks of the newest connection, because accepting
    // another clears the flag.
    return m_changed.wait_for(lock, limit, [&] { return m_accepted > 0 && m_clientClosed; });
}

int ScriptedPeer::Accepted() const
{
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

} // namespace fakeservice
