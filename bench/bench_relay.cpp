// The game-message road through the local service's relay beside a raw forwarder, in one run.
//
// Road: two players of one game on the local service; a 64-byte MSG_GAME_MESSAGE from one goes
// through the relay, arrives at the other as MSG_GAME_POINT_MESSAGE, which answers with a point
// message back: one round trip. The same over UDP through the relay's UDP port.
// Raw: a bare forwarder thread that copies the same frame bytes between two sockets (TCP) or
// two addresses (UDP) with no codec: the same two hops, the same sizes.
// Printed: p50 and p99 of the round trip for each, the one-way message rates, and the ratios.
// The clients here are plain protocol clients (tools/fakeservice/PlainClient), not the
// library's own connections.
//
// VNW_BENCH_SMOKE=1 keeps each measurement short.
#include "tools/fakeservice/PlainClient.h"
#include "tools/fakeservice/Service.h"

#include "protocol/MsgDef.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace fakeservice;
using Clock = std::chrono::steady_clock;

namespace {

// One payload for both roads, so the relay and the raw forwarder carry the same 64 bytes of game
// data.
const std::string kData(64, 'g');

// Only the presence of the variable counts, so VNW_BENCH_SMOKE=0 or an empty value also shortens
// the run.
bool Smoke()
{
    return std::getenv("VNW_BENCH_SMOKE") != nullptr;
}

// The keys are "relay tcp", "raw tcp", "relay udp" and "raw udp". main builds the same strings to
// look them up, so a key changed in one place alone would print as zeros.
std::map<std::string, std::vector<double>> g_samples; // round trips in microseconds, by name
std::map<std::string, double> g_rates; // one-way messages per second, by name

// Two members in one game of the UDP room, each on the relay by TCP and UDP.
struct Road {
    // Declared before the clients, so it is constructed first and destroyed last, after their
    // connections are gone.
    Service service;
    // In each array here index 0 is player p1, who creates the game, and index 1 is p2, who joins
    // it.
    PlainClient lobby[2], room[2], game[2], relay[2];
    std::unique_ptr<PlainUdp> udp[2];
    // Each player's number in the game, read from MSG_PLAYER_JOINED. A point message names its
    // receiver by this number.
    int32_t number[2] = {};
    // True only when the service started and Form ran to its end. The relay benchmarks check it
    // before they touch the clients, since a failed Form can leave the udp pointers null.
    bool ok = false;

    static ServiceOptions Options()
    {
        ServiceOptions options;
        options.members = {{"p1", "one"}, {"p2", "two"}};
        options.keepAliveInterval = std::chrono::milliseconds(0);
        return options;
    }

    Road()
        : service(Options())
    {
        ok = service.Start() && Form();
    }

    // Takes both players through lobby, room, game and relay in turn. The waits are what keep the
    // order: each step needs a port, a number or a permission that an earlier answer brings. The
    // first missing answer ends it with false.
    bool Form()
    {
        const char* names[2] = {"p1", "p2"};
        const char* passwords[2] = {"one", "two"};
        auto [roomId, roomPort] = service.RoomPorts().at(1);
        for (int n = 0; n < 2; ++n) {
            // The UDP socket has to exist before the room log-on, because its port is announced in
            // MSG_MEMBER_INFO and again in MSG_HELLO.
            udp[n] = std::make_unique<PlainUdp>();
            lobby[n].Connect(service.LobbyPort());
            lobby[n].Send(MSG_LOG_ON, {Field::S(0, names[n]), Field::S(1, passwords[n])});
            lobby[n].Send(MSG_JOIN_ROOM, {Field::I(0, roomId)});
            if (!lobby[n].WaitFor(MSG_JOIN_ROOM_RESULT) || !room[n].Connect(roomPort))
                return false;
            room[n].Send(
                MSG_MEMBER_INFO, {Field::S(0, names[n]), Field::S(1, names[n]), Field::I(0, udp[n]->Port())});
            if (!room[n].WaitFor(MSG_ROOM_ENTERED))
                return false;
        }
        room[0].Send(MSG_CREATE_GAME, {Field::S(0, "Bench"), Field::I(0, 2), Field::I(1, 2)});
        auto created = room[0].WaitFor(MSG_CREATE_GAME_RESULT);
        // Integer field 0 must be zero to go on; field 1 then gives the port that both players
        // connect to for the game.
        if (!created || created->i.at(0) != 0)
            return false;
        auto gamePort = static_cast<uint16_t>(created->i.at(1));
        uint16_t relayPort = 0, relayUdp = 0;
        for (int n = 0; n < 2; ++n) {
            // Player 0 made the game, so only player 1 has to ask. The request must reach room[0]
            // before it is answered, and the reply must name p2; only then does player 1 get its
            // join result and go on to the game port.
            if (n == 1) {
                room[1].Send(MSG_JOIN_GAME, {Field::S(0, "Bench"), Field::S(1, "IMTRH")});
                if (!room[0].WaitFor(MSG_JOIN_REQUEST))
                    return false;
                room[0].Send(MSG_JOIN_REQUEST_REPLY, {Field::S(0, "p2"), Field::I(0, 1)});
                if (!room[1].WaitFor(MSG_JOIN_RESULT))
                    return false;
            }
            game[n].Connect(gamePort);
            game[n].Send(
                MSG_HELLO, {Field::S(0, names[n]), Field::S(1, "127.0.0.1"), Field::I(0, udp[n]->Port())});
            auto address = game[n].WaitFor(MSG_GAME_ADDRESS);
            if (!address)
                return false;
            relayPort = static_cast<uint16_t>(address->i.at(0));
            relayUdp = static_cast<uint16_t>(address->i.at(1));
            // The room also announces the other player, so announcements are read and dropped
            // until one carries this player's own name. Taking the first one blindly could store
            // the wrong number and send point messages to the wrong player.
            for (;;) {
                auto joined = room[n].WaitFor(MSG_PLAYER_JOINED);
                if (!joined)
                    return false;
                if (joined->s.at(1) == names[n]) {
                    number[n] = joined->i.at(1);
                    break;
                }
            }
        }
        for (int n = 0; n < 2; ++n) {
            relay[n].Connect(relayPort);
            relay[n].Send(MSG_LOG_ON, {Field::S(0, names[n]), Field::S(1, passwords[n])});
            udp[n]->Connect(relayUdp);
        }
        // One message each way proves both relay log-ons went through.
        relay[0].Send(MSG_GAME_MESSAGE, {Field::B(0, kData)});
        relay[1].Send(MSG_GAME_MESSAGE, {Field::B(0, kData)});
        // Both messages are also taken off the connections here, so they are not waiting to be
        // mistaken for answers in the first timed round.
        return relay[1].WaitFor(MSG_GAME_POINT_MESSAGE) && relay[0].WaitFor(MSG_GAME_POINT_MESSAGE);
    }
};

// Formed on the first call and kept until the process exits, so the relay benchmarks share one
// game. A failed formation is not tried again: later callers see the same false ok.
Road& TheRoad()
{
    static Road road;
    return road;
}

// A bare forwarder: TCP bytes from each of two accepted sockets to the other, or UDP datagrams
// from each of two addresses to the other, on one thread of its own.
class RawForwarder {
public:
    explicit RawForwarder(bool udp)
        : m_udp(udp)
    {
        // This descriptor sits in every poll set of the thread, so a write to it wakes the thread
        // even when no traffic comes.
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel choose a free port; getsockname then reads back which one it was,
        // for Port().
        sockaddr_in a = Loopback(0);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        // Listening starts before the constructor returns, so clients may connect at once and wait
        // in the backlog until the thread accepts them.
        if (!udp)
            listen(m_fd, 4);
        // Started last, when both descriptors are ready for it. The thread holds this, so the
        // object has to stay in place until the destructor has joined it.
        m_thread = std::thread([this] { m_udp ? RunUdp() : RunTcp(); });
    }
    // Signal, join, then close. Closing first would leave the thread polling descriptors that are
    // gone or already reused.
    ~RawForwarder()
    {
        // An eventfd takes writes of eight bytes. Nothing reads the value back, so the descriptor
        // stays readable and the stop is seen even if the thread was not in poll at that moment.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_stop, &one, sizeof one);
        m_thread.join();
        close(m_fd);
        close(m_stop);
    }
    uint16_t Port() const { return m_port; }

private:
    void RunTcp()
    {
        int peer[2] = {-1, -1};
        // Nothing is forwarded until two clients are connected; bytes the first one sends early
        // wait in its socket.
        for (int n = 0; n < 2; ++n) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            poll(p, 2, -1);
            if (p[1].revents)
                return;
            peer[n] = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            int one = 1;
            // Without this, small frames could be held back until earlier ones are acknowledged,
            // and the round trip would measure that delay.
            setsockopt(peer[n], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        char buffer[65536];
        for (;;) {
            pollfd p[3] = {{peer[0], POLLIN, 0}, {peer[1], POLLIN, 0}, {m_stop, POLLIN, 0}};
            poll(p, 3, -1);
            if (p[2].revents)
                break;
            for (int n = 0; n < 2; ++n) {
                if (!p[n].revents)
                    continue;
                ssize_t got = recv(peer[n], buffer, sizeof buffer, 0);
                // Zero means the peer closed and a negative value is an error. Either one ends
                // both directions, and the goto leaves the two nested loops together.
                if (got <= 0)
                    goto done;
                // 1 - n is the other side: bytes from peer 0 go to peer 1 and back. Chunks are
                // copied as they come, whether they hold part of a frame or several. MSG_NOSIGNAL
                // makes a closed receiver an error return instead of a signal that ends the
                // process.
                send(peer[1 - n], buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
            }
        }
    done:
        close(peer[0]);
        close(peer[1]);
    }

    // There are no connections to accept here, so the two sides are learned from the source
    // addresses of the first datagrams.
    void RunUdp()
    {
        sockaddr_in known[2] = {};
        int count = 0;
        char buffer[65536];
        for (;;) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            poll(p, 2, -1);
            if (p[1].revents)
                return;
            sockaddr_in from {};
            socklen_t length = sizeof from;
            ssize_t got
                = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0)
                continue;
            int index = -1;
            for (int n = 0; n < count; ++n) {
                // Senders are told apart by port alone, so the two clients must use different
                // ports.
                if (known[n].sin_port == from.sin_port)
                    index = n;
            }
            // The first two senders get the two places; a third keeps index -1 and its datagrams
            // are dropped.
            if (index < 0 && count < 2) {
                index = count;
                known[count++] = from;
            }
            // With only one address known there is nowhere to forward to, so the first sender's
            // opening datagram is dropped. The second sender's first one makes count 2 and already
            // goes through, to known[0].
            if (index >= 0 && count == 2)
                sendto(m_fd, buffer, static_cast<std::size_t>(got), 0,
                    reinterpret_cast<sockaddr*>(&known[1 - index]), sizeof from);
        }
    }

    bool m_udp;
    int m_fd = -1, m_stop = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// A raw TCP client: frames of the same size as the road's, read whole.
struct RawTcp {
    int fd;
    explicit RawTcp(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawTcp() { close(fd); }
    void Send(const Bytes& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Counts bytes until exactly size have arrived, since TCP may split a frame. Asking for size -
    // got leaves the next frame unread. Each recv overwrites the buffer, as the content is not
    // looked at; size must not exceed 65536.
    bool Receive(std::size_t size)
    {
        char buffer[65536];
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = recv(fd, buffer, size - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
};

int Rounds()
{
    return Smoke() ? 200 : 5000;
}

// Keeps one sample for each round, because percentiles need the single times and not the mean. A
// failed round stops the benchmark and adds no sample; those taken before it stay. Repeated runs
// under one name add to the same list.
void RecordRoundTrip(benchmark::State& state, const std::string& name, const std::function<bool()>& roundTrip)
{
    std::vector<double>& samples = g_samples[name];
    for (auto _ : state) {
        auto start = Clock::now();
        if (!roundTrip()) {
            state.SkipWithError("no answer");
            return;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

void BM_RelayTcpRoundTrip(benchmark::State& state)
{
    Road& road = TheRoad();
    if (!road.ok)
        return state.SkipWithError("the game could not be formed");
    RecordRoundTrip(state, "relay tcp", [&] {
        road.relay[0].Send(MSG_GAME_MESSAGE, {Field::B(0, kData)});
        if (!road.relay[1].WaitFor(MSG_GAME_POINT_MESSAGE))
            return false;
        // The answer is addressed by player 0's number, unlike the game message on the way out,
        // which names no receiver.
        road.relay[1].Send(MSG_GAME_POINT_MESSAGE, {Field::I(0, road.number[0]), Field::B(0, kData)});
        // The lambda's returns must all have one type, so the optional is turned into a bool to
        // match the return false above.
        return road.relay[0].WaitFor(MSG_GAME_POINT_MESSAGE).has_value();
    });
}

void BM_RawTcpRoundTrip(benchmark::State& state)
{
    // Declared before the two clients, so they close first and the forwarder is stopped after
    // them.
    RawForwarder forwarder(false);
    RawTcp a(forwarder.Port()), b(forwarder.Port());
    Bytes frame = Frame(Encode(MSG_GAME_POINT_MESSAGE, {Field::B(0, kData)}));
    RecordRoundTrip(state, "raw tcp", [&] {
        a.Send(frame);
        if (!b.Receive(frame.size()))
            return false;
        b.Send(frame);
        return a.Receive(frame.size());
    });
}

void BM_RelayUdpRoundTrip(benchmark::State& state)
{
    Road& road = TheRoad();
    if (!road.ok)
        return state.SkipWithError("the game could not be formed");
    // Datagrams keep their own boundaries, so the encoded message goes out without the Frame step
    // that the TCP benchmarks use.
    Bytes there = Encode(MSG_GAME_MESSAGE, {Field::B(0, kData)});
    Bytes back = Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, road.number[0]), Field::B(0, kData)});
    RecordRoundTrip(state, "relay udp", [&] {
        road.udp[0]->Send(there);
        if (!road.udp[1]->Receive())
            return false;
        road.udp[1]->Send(back);
        return road.udp[0]->Receive().has_value();
    });
}

void BM_RawUdpRoundTrip(benchmark::State& state)
{
    RawForwarder forwarder(true);
    PlainUdp a, b;
    a.Connect(forwarder.Port());
    b.Connect(forwarder.Port());
    Bytes datagram = Encode(MSG_GAME_POINT_MESSAGE, {Field::B(0, kData)});
    // Both introduce themselves to the forwarder first.
    a.Send(datagram);
    b.Send(datagram);
    // Takes b's introduction, which the forwarder passes on to a. Left unread, it would count as
    // the answer to the first round and shift each later one. b has nothing to take, since a's
    // introduction came before b was known.
    a.Receive();
    RecordRoundTrip(state, "raw udp", [&] {
        a.Send(datagram);
        if (!b.Receive())
            return false;
        b.Send(datagram);
        return a.Receive().has_value();
    });
}

// One way, pipelined: messages per second from one player to the other.
void BM_RelayTcpRate(benchmark::State& state)
{
    Road& road = TheRoad();
    if (!road.ok)
        return state.SkipWithError("the game could not be formed");
    const int batch = 100;
    Bytes frame = Frame(Encode(MSG_GAME_MESSAGE, {Field::B(0, kData)}));
    Bytes burst;
    // The frames are joined beforehand, so encoding stays out of the timed part and one call sends
    // all 100.
    for (int n = 0; n < batch; ++n)
        burst.insert(burst.end(), frame.begin(), frame.end());
    auto start = Clock::now();
    long long messages = 0;
    for (auto _ : state) {
        road.relay[0].SendBytes(burst);
        // The next burst waits until this one has fully arrived, so at most 100 messages are on
        // the way at a time.
        for (int n = 0; n < batch; ++n) {
            if (!road.relay[1].WaitFor(MSG_GAME_POINT_MESSAGE))
                return state.SkipWithError("lost");
        }
        messages += batch;
    }
    // Worked out here as well as in the counter, because main prints it after the benchmarks have
    // finished. A run that ends early stores no rate, and main shows 0.
    g_rates["relay tcp"] = messages / std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

void BM_RawTcpRate(benchmark::State& state)
{
    RawForwarder forwarder(false);
    RawTcp a(forwarder.Port()), b(forwarder.Port());
    const int batch = 100;
    Bytes frame = Frame(Encode(MSG_GAME_POINT_MESSAGE, {Field::B(0, kData)}));
    Bytes burst;
    for (int n = 0; n < batch; ++n)
        burst.insert(burst.end(), frame.begin(), frame.end());
    auto start = Clock::now();
    long long messages = 0;
    for (auto _ : state) {
        a.Send(burst);
        // The forwarder knows no messages, so arrival is judged by bytes: the length of the burst
        // stands for its 100 frames.
        if (!b.Receive(burst.size()))
            return state.SkipWithError("lost");
        messages += batch;
    }
    g_rates["raw tcp"] = messages / std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

// Sorts its own copy, so g_samples keeps its order. The position is cut down to a whole index,
// without interpolation: with 5000 samples p 0.5 gives 2499.5, so index 2499, and p 0.99 gives
// 4949.01, so index 4949. No samples give 0.
double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

} // namespace

// Rounds() runs while static objects are set up, before main, so the smoke variable must be in the
// environment when the process starts. Real time is used because much of each round is spent
// waiting on other threads, which this thread's CPU time would leave out.
BENCHMARK(BM_RelayTcpRoundTrip)->Iterations(Rounds())->UseRealTime();
BENCHMARK(BM_RawTcpRoundTrip)->Iterations(Rounds())->UseRealTime();
BENCHMARK(BM_RelayUdpRoundTrip)->Iterations(Rounds())->UseRealTime();
BENCHMARK(BM_RawUdpRoundTrip)->Iterations(Rounds())->UseRealTime();
// Each iteration sends 100 messages, so a tenth of the rounds still means 50,000 messages, or
// 2,000 in a smoke run.
BENCHMARK(BM_RelayTcpRate)->Iterations(Rounds() / 10)->UseRealTime();
BENCHMARK(BM_RawTcpRate)->Iterations(Rounds() / 10)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* kind : {"tcp", "udp"}) {
        // A benchmark that was filtered out or failed at once has no samples; the lookup then
        // gives an empty list and the line prints zeros.
        const auto& road = g_samples["relay " + std::string(kind)];
        const auto& raw = g_samples["raw " + std::string(kind)];
        double roadP50 = Percentile(road, 0.5), rawP50 = Percentile(raw, 0.5);
        // Here a ratio above 1 means the relay is slower than the raw road. The test on rawP50
        // avoids a division by zero.
        std::printf(
            "%s round trip: relay p50 %.1f us p99 %.1f us; raw p50 %.1f us p99 %.1f us; p50 ratio %.2f\n",
            kind, roadP50, Percentile(road, 0.99), rawP50, Percentile(raw, 0.99),
            rawP50 > 0 ? roadP50 / rawP50 : 0);
    }
    double relayRate = g_rates["relay tcp"], rawRate = g_rates["raw tcp"];
    // Rates read the other way round: a ratio below 1 means the relay carries fewer messages than
    // the raw road.
    std::printf("tcp one way: relay %.0f msgs/s, raw %.0f msgs/s, ratio %.2f\n", relayRate, rawRate,
        rawRate > 0 ? relayRate / rawRate : 0);
    return 0;
}
