// The socket layer over loopback beside raw POSIX sockets doing the same work in the same run:
// framed game messages (SendMsg and the receive step, and the batched stream reader over the
// socket's descriptor, against a lean raw reader: one recv per wake-up into a large buffer,
// every whole frame parsed from it), a keep-alive ping-pong, and UDP datagrams. Prints each ratio at the end,
// and the allocations the socket layer makes per message once warm.
#include "protocol/FrameStream.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/RQSocTCP.h"
#include "protocol/RQSocUDP.h"
#include "protocol/ReceiveStep.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x0100007F;
using Clock = std::chrono::steady_clock;

// Rates of the last run of each benchmark, by name.
std::map<std::string, double> g_rates;
// -1 means the allocation benchmark has not run, for instance because a filter left it out. Zero
// is a real result, so main tests for >= 0 before printing.
double g_allocsPerMessage = -1;

// One started manager serves every benchmark. The first call builds it, and it is never deleted,
// so no socket teardown runs during static destruction.
RQComMgr& Manager()
{
    static RQComMgr* mgr = [] {
        auto* m = new RQComMgr;
        if (m->Startup() != 0)
            std::abort();
        return m;
    }();
    return *mgr;
}

// The codecs share one message table, built on the first call. Echo threads call this too, which
// works because the initialisation of a function's static is thread-safe.
std::shared_ptr<FrmtCtrl> Table()
{
    static std::shared_ptr<FrmtCtrl> table = MakeMessageTable();
    return table;
}

// Returns an encoded message without its 4-byte frame length; the raw benchmark puts that in front
// itself. dataSize counts only for MSG_GAME_MESSAGE and is ignored for the keep-alive types.
std::string Encode(int32_t type, size_t dataSize)
{
    MsgCodec codec(Table());
    codec.BeginEncode(type);
    if (type == MSG_GAME_MESSAGE) {
        std::string data(dataSize, 'g');
        codec.SetFieldB(0, data.data(), static_cast<int32_t>(data.size()));
    }
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (codec.Encode(bytes, length) != 1)
        std::abort();
    // Copied while codec is still alive, so the result does not depend on how long the codec's
    // buffer lasts.
    return std::string(reinterpret_cast<char*>(bytes), length);
}

// A connected client and server made by the library, all on the calling thread. The listener must
// be open before the client can learn its port, and Connect must come before Accept, which takes
// the waiting connection.
struct LibPair {
    RQSocketPtr client, server, listener;
    LibPair()
    {
        listener = Manager().CreateSocket(RQ_SOCK_TCP_LISTENER);
        listener->Open(kLoopback, 0);
        client = Manager().CreateSocket(RQ_SOCK_TCP);
        client->Open(RQ_NO_ADDRESS, 0);
        // The listener was opened on port 0, so the port really in use has to be read back. It is
        // in network order there, hence ntohs.
        client->Connect(kLoopback, ntohs(listener->GetLocalAddress()->sin_port));
        server = listener->Accept();
        if (!server)
            std::abort();
    }
    ~LibPair()
    {
        Manager().CloseSocket(client);
        Manager().CloseSocket(server);
        Manager().CloseSocket(listener);
        Manager().Purge(false);
    }
};

// The POSIX counterpart of LibPair. One thread can connect and then accept because the kernel
// completes the handshake against the listen backlog. TCP_NODELAY keeps small ping-pong frames
// from being held back to be merged with later ones.
struct RawPair {
    int client = -1, server = -1;
    RawPair()
    {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kLoopback;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        // Overwrites the zero port in a with the one the kernel chose; the connect below uses the
        // same structure.
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawPair()
    {
        ::close(client);
        ::close(server);
    }
};

// MSG_WAITALL blocks until size bytes are in. A closed or shut-down peer, an error or an
// interrupting signal gives another count and so false, which is how the raw echo thread ends.
bool RecvAll(int fd, void* buffer, size_t size)
{
    return ::recv(fd, buffer, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// One whole message through the receive step, waiting as a receive thread does.
bool Receive(RQComSoc& socket, MsgCodec& codec)
{
    for (;;) {
        ReceiveOutcome outcome = ReceiveStep(socket, codec);
        if (outcome == ReceiveOutcome::Message)
            return true;
        // Only NotYet leads to another try, and only if the wait itself did not fail. A wait that
        // merely runs out goes round again, so a silent but open connection keeps the caller here.
        if (outcome != ReceiveOutcome::NotYet || socket.Wait(0, 5) == -1)
            return false;
    }
}

// Must be called straight after the measuring loop, so that stopping threads and closing sockets
// stay out of the time. 50000 iterations in 0.5 s give 100000 msgs/s. The benchmark library may
// call a function several times while it settles the iteration count; each call overwrites the
// rate before.
void Record(benchmark::State& state, const std::string& name, Clock::time_point start)
{
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double rate = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
    g_rates[name] = rate;
    state.counters["msgs/s"] = benchmark::Counter(rate);
}

// The sender of the library's framed benchmarks: one message over the client again and again,
// each flushed whole, from a thread of its own until stopped.
class LibFlood {
public:
    LibFlood(RQComSoc& client, std::string message)
        : m_client(client)
        , m_message(std::move(message))
        , m_sender([this] {
            while (!m_stop.load(std::memory_order_relaxed)) {
                int r = m_client.SendMsg(m_message.data(), static_cast<int>(m_message.size()));
                while (r > 0 || r == -2)
                    r = m_client.Flush();
                if (r < 0)
                    return;
            }
        })
    {
    }
    ~LibFlood() { Stop(); }

    void Stop()
    {
        if (!m_sender.joinable())
            return;
        m_stop = true;
        // The unread frames need not linger: the close is not part of what is measured.
        m_client.SetOption(RQ_OPT_LINGER, 0);
        m_client.Close(); // wakes a send blocked on a full window
        m_sender.join();
    }

private:
    RQComSoc& m_client;
    std::string m_message;
    std::atomic<bool> m_stop {false};
    std::thread m_sender;
};

void LibFramed(benchmark::State& state, size_t size, const std::string& name)
{
    LibPair pair;
    LibFlood flood(*pair.client, Encode(MSG_GAME_MESSAGE, size));
    MsgCodec codec(Table());
    auto start = Clock::now();
    for (auto _ : state) {
        if (!Receive(*pair.server, codec)) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    Record(state, name, start);
    flood.Stop();
}

// The game-message receive thread's way: FrameStream over the held descriptor, each frame
// decoded in place.
void StreamFramed(benchmark::State& state, size_t size, const std::string& name)
{
    LibPair pair;
    LibFlood flood(*pair.client, Encode(MSG_GAME_MESSAGE, size));
    vnw::WsHeldDescriptor held = pair.server->HoldDescriptor();
    FrameStream stream;
    MsgCodec codec(Table());
    auto start = Clock::now();
    for (auto _ : state) {
        const uint8_t* frame = nullptr;
        uint32_t length = 0;
        bool ok = true;
        while (ok && !stream.Next(frame, length)) {
            int read = stream.Read(held.fd);
            ok = read > 0 || (read == 0 && FrameStream::Wait(held.fd, 5000) == 0);
        }
        if (!ok || DecodeFrame(codec, frame, length) != ReceiveOutcome::Message) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    Record(state, name, start);
    flood.Stop();
}

// A lean raw reader: one recv per wake-up into a large buffer, every whole frame parsed from it.
struct LeanReader {
    std::vector<char> buffer = std::vector<char>(128 * 1024 + 65539);
    size_t begin = 0, end = 0;
    // The next frame's body, reading when none is whole.
    const char* Next(int fd, uint32_t& length)
    {
        for (;;) {
            if (end - begin >= 4) {
                uint32_t word = 0;
                std::memcpy(&word, buffer.data() + begin, 4);
                length = ntohl(word);
                if (end - begin - 4 >= length) {
                    const char* body = buffer.data() + begin + 4;
                    begin += 4 + length;
                    return body;
                }
            }
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            ssize_t n = ::recv(fd, buffer.data() + end, buffer.size() - end, 0);
            if (n <= 0)
                return nullptr;
            end += static_cast<size_t>(n);
        }
    }
};

void RawFramed(benchmark::State& state, size_t size, const std::string& name)
{
    RawPair pair;
    std::string message = Encode(MSG_GAME_MESSAGE, size);
    uint32_t word = htonl(static_cast<uint32_t>(message.size()));
    std::string frame = std::string(reinterpret_cast<char*>(&word), 4) + message;
    std::atomic<bool> stop {false};
    std::thread sender([&] {
        while (!stop.load(std::memory_order_relaxed))
            if (::send(pair.client, frame.data(), frame.size(), MSG_NOSIGNAL) < 0)
                return;
    });
    LeanReader reader;
    auto start = Clock::now();
    for (auto _ : state) {
        uint32_t length = 0;
        const char* body = reader.Next(pair.server, length);
        if (!body) {
            state.SkipWithError("receive failed");
            break;
        }
        benchmark::DoNotOptimize(body);
    }
    Record(state, name, start);
    stop = true;
    ::shutdown(pair.client, SHUT_RDWR);
    sender.join();
}

// Only one message is under way at a time, so a SendMsg that does not finish at once with 0 counts
// as a failure and is not flushed.
void LibPingPong(benchmark::State& state)
{
    LibPair pair;
    std::string ping = Encode(MSG_KEEP_ALIVE, 0);
    std::string pong = Encode(MSG_KEEP_ALIVE_REPLY, 0);
    std::thread echo([&] {
        MsgCodec codec(Table());
        while (Receive(*pair.server, codec))
            if (pair.server->SendMsg(pong.data(), static_cast<int>(pong.size())) != 0)
                return;
    });
    MsgCodec codec(Table());
    auto start = Clock::now();
    for (auto _ : state) {
        if (pair.client->SendMsg(ping.data(), static_cast<int>(ping.size())) != 0
            || !Receive(*pair.client, codec)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    Record(state, "ping-pong", start);
    // The echo thread has no stop flag; closing its socket is what makes its Receive fail, so this
    // must precede the join.
    pair.server->Close();
    echo.join();
}

void RawPingPong(benchmark::State& state)
{
    RawPair pair;
    std::string frame(16, '\0');
    // The low byte of the big-endian length word: 4 bytes of length plus 12 of message make the 16
    // sent. The echo side does not parse it and returns 16 bytes as they came.
    frame[3] = 12;
    std::thread echo([&] {
        char in[16];
        while (RecvAll(pair.server, in, sizeof in))
            if (::send(pair.server, in, sizeof in, MSG_NOSIGNAL) != 16)
                return;
    });
    char in[16];
    auto start = Clock::now();
    for (auto _ : state) {
        if (::send(pair.client, frame.data(), 16, MSG_NOSIGNAL) != 16 || !RecvAll(pair.client, in, 16)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    Record(state, "ping-pong-raw", start);
    ::shutdown(pair.server, SHUT_RDWR);
    ::shutdown(pair.client, SHUT_RDWR);
    echo.join();
}

// Datagrams flow in a window, so a slow receiver is not flooded into losing them.
constexpr long kUdpWindow = 64;

void LibUdp(benchmark::State& state)
{
    RQSocketPtr a = Manager().CreateSocket(RQ_SOCK_UDP);
    RQSocketPtr b = Manager().CreateSocket(RQ_SOCK_UDP);
    a->Open(kLoopback, 0);
    b->Open(kLoopback, 0);
    // Each side needs the other's port, so both sockets must be open before either connects.
    a->Connect(kLoopback, ntohs(b->GetLocalAddress()->sin_port));
    b->Connect(kLoopback, ntohs(a->GetLocalAddress()->sin_port));
    b->SetOption(RQ_OPT_RCVBUF, 1 << 20);
    std::string message = Encode(MSG_GAME_MESSAGE, 64);
    std::atomic<long> received {0};
    std::atomic<bool> stop {false};
    std::thread sender([&] {
        long sent = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // The difference is the number of datagrams still out. With 64 sent and none received
            // the sender yields; one receipt brings it to 63 and lets one more go.
            if (sent - received.load(std::memory_order_acquire) >= kUdpWindow) {
                std::this_thread::yield();
                continue;
            }
            if (a->SendMsg(message.data(), static_cast<int>(message.size())) == 0)
                ++sent;
        }
    });
    MsgCodec codec(Table());
    auto start = Clock::now();
    for (auto _ : state) {
        for (;;) {
            if (ReceiveStep(*b, codec) == ReceiveOutcome::Message)
                break;
            // Without this credit a loss could stall both sides, the sender waiting for receipts
            // and the receiver for datagrams. With 64 sent and 0 received, adding 64 brings the
            // difference to 0 and sending resumes.
            if (b->WaitMs(0, 50) == -2)
                received.fetch_add(kUdpWindow, std::memory_order_release); // lost: open the window
        }
        received.fetch_add(1, std::memory_order_release);
    }
    Record(state, "udp", start);
    // No close is needed to wake the sender, which yields on a full window and so sees the flag.
    // The sockets are closed after the join because it still uses a.
    stop = true;
    sender.join();
    Manager().CloseSocket(a);
    Manager().CloseSocket(b);
}

void RawUdp(benchmark::State& state)
{
    int a = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int b = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {}, sb {};
    sa.sin_family = sb.sin_family = AF_INET;
    sa.sin_addr.s_addr = sb.sin_addr.s_addr = kLoopback;
    ::bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::bind(b, reinterpret_cast<sockaddr*>(&sb), sizeof sb);
    // Only b's port is read back: a stays unconnected and names b as the destination in each
    // sendto.
    socklen_t len = sizeof sb;
    ::getsockname(b, reinterpret_cast<sockaddr*>(&sb), &len);
    int size = 1 << 20;
    ::setsockopt(b, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    std::string message = Encode(MSG_GAME_MESSAGE, 64);
    std::atomic<long> received {0};
    std::atomic<bool> stop {false};
    std::thread sender([&] {
        long sent = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (sent - received.load(std::memory_order_acquire) >= kUdpWindow) {
                std::this_thread::yield();
                continue;
            }
            if (::sendto(a, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sb),
                    sizeof sb)
                > 0)
                ++sent;
        }
    });
    char buffer[2048];
    auto start = Clock::now();
    for (auto _ : state) {
        for (;;) {
            pollfd p {b, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1 && ::recv(b, buffer, sizeof buffer, 0) > 0)
                break;
            // A poll that times out and a failed recv are treated alike, as a lost window.
            received.fetch_add(kUdpWindow, std::memory_order_release);
        }
        received.fetch_add(1, std::memory_order_release);
    }
    Record(state, "udp-raw", start);
    stop = true;
    sender.join();
    ::close(a);
    ::close(b);
}

// Once the buffers have grown, sending and receiving a frame allocates nothing.
void SocketLayerAllocations(benchmark::State& state)
{
    // Reads through ReceiveMsgNoWait and GetMsg with no codec in the loop, so decoding does not
    // add to the count.
    LibPair pair;
    std::string message = Encode(MSG_GAME_MESSAGE, 1024);
    std::vector<char> out(4096);
    auto one = [&] {
        pair.client->SendMsg(message.data(), static_cast<int>(message.size()));
        int got = 0;
        while ((got = pair.server->ReceiveMsgNoWait()) == 0)
            pair.server->Wait(0, 5);
        pair.server->GetMsg(out.data(), got, 0);
    };
    for (int i = 0; i < 16; ++i)
        one();
    // Taken after 16 warm-up messages, so that buffers growing to their working size are not
    // counted.
    const uint64_t before = AllocationCount();
    long messages = 0;
    for (auto _ : state) {
        one();
        ++messages;
    }
    // 10 allocations over 5000 messages give 0.002.
    g_allocsPerMessage = messages ? static_cast<double>(AllocationCount() - before) / messages : 0;
    state.counters["allocs/msg"] = g_allocsPerMessage;
}

// Prints nothing unless both rates exist and are positive, as when a filter ran only one of the
// pair. With time set the ratio is turned over, since time per trip is the inverse of the rate:
// library 80000/s against raw 100000/s is 1.25x the time, but 0.80x the throughput.
void PrintRatio(const char* what, const std::string& lib, const std::string& raw, bool time)
{
    if (!g_rates.count(lib) || !g_rates.count(raw) || g_rates[lib] <= 0 || g_rates[raw] <= 0)
        return;
    double l = g_rates[lib], r = g_rates[raw];
    if (time)
        std::printf(
            "%-22s library %10.0f/s  raw %10.0f/s  round trip %.2fx raw (goal <= 1.25)\n", what, l, r, r / l);
    else
        std::printf(
            "%-22s library %10.0f/s  raw %10.0f/s  throughput %.2fx raw (goal >= 0.5)\n", what, l, r, l / r);
}

} // namespace

int main(int argc, char** argv)
{
    bool smoke = std::getenv("VNW_BENCH_SMOKE") != nullptr;
    double minTime = smoke ? 0.05 : 0.5;
    for (size_t size : {size_t(64), size_t(1024), size_t(16384)}) {
        std::string name = "framed/" + std::to_string(size);
        benchmark::RegisterBenchmark(
            name.c_str(), [size, name](benchmark::State& s) { LibFramed(s, size, name); })
            ->MinTime(minTime)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "-stream").c_str(),
            [size, name](benchmark::State& s) { StreamFramed(s, size, name + "-stream"); })
            ->MinTime(minTime)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            (name + "-raw").c_str(), [size, name](benchmark::State& s) { RawFramed(s, size, name + "-raw"); })
            ->MinTime(minTime)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("ping-pong", LibPingPong)->MinTime(minTime)->UseRealTime();
    benchmark::RegisterBenchmark("ping-pong-raw", RawPingPong)->MinTime(minTime)->UseRealTime();
    benchmark::RegisterBenchmark("udp", LibUdp)->MinTime(minTime)->UseRealTime();
    benchmark::RegisterBenchmark("udp-raw", RawUdp)->MinTime(minTime)->UseRealTime();
    benchmark::RegisterBenchmark("socket-layer-allocations", SocketLayerAllocations)
        ->Iterations(smoke ? 200 : 5000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n");
    for (const char* size : {"64", "1024", "16384"}) {
        std::string name = std::string("framed/") + size;
        PrintRatio(name.c_str(), name, name + "-raw", false);
        PrintRatio((name + " stream").c_str(), name + "-stream", name + "-raw", false);
    }
    PrintRatio("ping-pong", "ping-pong", "ping-pong-raw", true);
    PrintRatio("udp", "udp", "udp-raw", false);
    if (g_allocsPerMessage >= 0)
        std::printf("%-22s %.3f allocations per message after warm-up (goal 0)\n", "socket layer",
            g_allocsPerMessage);
    return 0;
}
