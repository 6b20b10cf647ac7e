// The library's game-message road beside a raw echo through the same relay, in one run.
//
// One game of the local service's UDP room with three players: "lib" is the library (its
// game-server, game-message and UDP connections, as MSG_GAME_ADDRESS opens them), "echo" a plain
// client that answers every point message with a point message back to its sender, and "raw" a
// bare socket that sends pre-built frames and reads the answer's bytes with no codec.
//
// Road (TCP): CGameMsgConnection::SendPointMessage of 64 bytes to echo; the relay; echo's
// answer; the library's receive thread, its queue and CGameMsgHandler::Take on this thread.
// Road (UDP): CUdpGameConnection::SendPointMessage; the answer wakes the game's event, then
// CUdpGameConnection::Receive (RecvUDPMessage's read).
// Raw: the same two relay hops for the raw player's frames and datagrams.
// Printed: p50 and p99 of each round trip, messages per second (two per round trip), and the
// ratios of the library to the raw echo. VNW_BENCH_SMOKE=1 keeps each measurement short.
#include "platform/Registry.h"
#include "platform/SecretStore.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "session/CGameMsgConnection.h"
#include "session/CGameMsgHandler.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"
#include "session/CUdpGameConnection.h"
#include "session/LogOn.h"
#include "session/Notify.h"
#include "tools/fakeservice/PlainClient.h"
#include "tools/fakeservice/Service.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

const std::string kData(64, 'g');

bool Smoke()
{
    return std::getenv("VNW_BENCH_SMOKE") != nullptr;
}

std::map<std::string, std::vector<double>> g_samples; // round trips in microseconds, by name
std::map<std::string, double> g_rates; // messages per second, by name

// A bare TCP socket on the relay: frames out as given, answers read by their known size.
struct RawTcp {
    int fd = -1;
    bool Connect(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawTcp()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Send(const Bytes& bytes)
    {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool Receive(std::size_t size)
    {
        char buffer[4096];
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - got), 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
};

struct Road {
    Service service;
    PlainClient lobby[3], room[3], game[3], echoRelay;
    PlainUdp echoUdp, rawUdp;
    RawTcp rawRelay;
    int32_t number[3] = {};
    std::shared_ptr<CGameServerConnection> server;
    std::shared_ptr<CGameMsgConnection> messages;
    std::shared_ptr<CUdpGameConnection> datagrams;
    HANDLE udpEvent = nullptr;
    CRoomItemData roomEntry;
    std::atomic<bool> stop {false};
    std::thread tcpEcho, udpEcho;
    bool ok = false;

    static constexpr const char* kNames[3] = {"lib", "echo", "raw"};
    static constexpr const char* kPasswords[3] = {"one", "two", "three"};

    static ServiceOptions Options()
    {
        ServiceOptions options;
        options.members = {{"lib", "one"}, {"echo", "two"}, {"raw", "three"}};
        options.keepAliveInterval = std::chrono::milliseconds(0);
        return options;
    }

    Road()
        : service(Options())
    {
        ok = service.Start() && StartLibrary() && Form();
        if (ok) {
            tcpEcho = std::thread([this] { EchoTcp(); });
            udpEcho = std::thread([this] { EchoUdp(); });
            ok = Warm();
        }
    }

    ~Road()
    {
        stop = true;
        if (tcpEcho.joinable())
            tcpEcho.join();
        if (udpEcho.joinable())
            udpEcho.join();
        if (server)
            server->Disconnect();
        theApp.m_pGameServerConnection.Take();
        RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
        if (udpEvent)
            CloseHandle(udpEvent);
        theApp.m_pComMgr.Take();
    }

    bool StartLibrary()
    {
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        vnw::SetSecretStore(vnw::MakeMemorySecretStore());
        if (!CreateMessageTable())
            return false;
        auto manager = std::shared_ptr<RQComMgr>(new RQComMgr, [](RQComMgr* m) {
            if (m->GetStartupCount() > 0)
                m->Cleanup();
            delete m;
        });
        if (manager->Startup() != 0)
            return false;
        theApp.m_pComMgr.Set(manager);
        g_LocalMember.SetName(kNames[0]);
        g_LocalMember.SetPassword(kPasswords[0]);
        FindLocalUdpPort();
        roomEntry.m_nRoomKind = ROOMKIND_UDP;
        g_LocalMember.m_pCurrentRoom = &roomEntry;
        // The event way, registered before the game's address: the UDP receive thread runs.
        udpEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        return RegisterUDPReceived(3, nullptr, nullptr, 0, udpEvent) == 0;
    }

    bool Enter(int n, int32_t udpPort)
    {
        auto [roomId, roomPort] = service.RoomPorts().at(1);
        lobby[n].Connect(service.LobbyPort());
        lobby[n].Send(MSG_LOG_ON, {Field::S(0, kNames[n]), Field::S(1, kPasswords[n])});
        lobby[n].Send(MSG_JOIN_ROOM, {Field::I(0, roomId)});
        if (!lobby[n].WaitFor(MSG_JOIN_ROOM_RESULT) || !room[n].Connect(roomPort))
            return false;
        room[n].Send(MSG_MEMBER_INFO, {Field::S(0, kNames[n]), Field::S(1, kNames[n]), Field::I(0, udpPort)});
        return room[n].WaitFor(MSG_ROOM_ENTERED).has_value();
    }

    int32_t Joined(int n)
    {
        for (;;) {
            auto joined = room[n].WaitFor(MSG_PLAYER_JOINED);
            if (!joined)
                return -1;
            if (joined->s.at(1) == kNames[n])
                return joined->i.at(1);
        }
    }

    bool Form()
    {
        if (!Enter(0, g_LocalMember.m_nUdpPort) || !Enter(1, echoUdp.Port()) || !Enter(2, rawUdp.Port()))
            return false;
        room[0].Send(MSG_CREATE_GAME, {Field::S(0, "Bench"), Field::I(0, 4), Field::I(1, 4)});
        auto created = room[0].WaitFor(MSG_CREATE_GAME_RESULT);
        if (!created || created->i.at(0) != 0)
            return false;
        auto gamePort = static_cast<uint16_t>(created->i.at(1));

        server = std::make_shared<CGameServerConnection>();
        server->SetServer("127.0.0.1", gamePort);
        theApp.m_pGameServerConnection.Set(server);
        if (server->Connect() != 1 || !server->StartReceiveThread())
            return false;
        number[0] = Joined(0);
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!theApp.m_bGameMsgConnected && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        messages = theApp.m_pGameMsgConnection.Get();
        datagrams = theApp.m_pUdpGameConnection.Get();
        if (!messages || !datagrams)
            return false;

        uint16_t relayPort = 0, relayUdp = 0;
        for (int n = 1; n < 3; ++n) {
            room[n].Send(MSG_JOIN_GAME, {Field::S(0, "Bench"), Field::S(1, "IMTRH")});
            if (!room[0].WaitFor(MSG_JOIN_REQUEST))
                return false;
            room[0].Send(MSG_JOIN_REQUEST_REPLY, {Field::S(0, kNames[n]), Field::I(0, 1)});
            if (!room[n].WaitFor(MSG_JOIN_RESULT))
                return false;
            game[n].Connect(gamePort);
            int32_t udpPort = n == 1 ? echoUdp.Port() : rawUdp.Port();
            game[n].Send(MSG_HELLO, {Field::S(0, kNames[n]), Field::S(1, "127.0.0.1"), Field::I(0, udpPort)});
            auto address = game[n].WaitFor(MSG_GAME_ADDRESS);
            if (!address)
                return false;
            relayPort = static_cast<uint16_t>(address->i.at(0));
            relayUdp = static_cast<uint16_t>(address->i.at(1));
            number[n] = Joined(n);
        }
        echoRelay.Connect(relayPort);
        echoRelay.Send(MSG_LOG_ON, {Field::S(0, kNames[1]), Field::S(1, kPasswords[1])});
        if (!rawRelay.Connect(relayPort)
            || !rawRelay.Send(
                Frame(Encode(MSG_LOG_ON, {Field::S(0, kNames[2]), Field::S(1, kPasswords[2])}))))
            return false;
        return echoUdp.Connect(relayUdp) && rawUdp.Connect(relayUdp);
    }

    // Every point message goes back to its sender (the relay's second integer).
    void EchoTcp()
    {
        while (!stop) {
            auto m = echoRelay.WaitFor(MSG_GAME_POINT_MESSAGE, std::chrono::milliseconds(100));
            if (m)
                echoRelay.Send(MSG_GAME_POINT_MESSAGE, {Field::I(0, m->i.at(1)), Field::B(0, m->b.at(0))});
        }
    }

    void EchoUdp()
    {
        while (!stop) {
            auto datagram = echoUdp.Receive(std::chrono::milliseconds(100));
            if (!datagram)
                continue;
            Message m = Decode(datagram->data(), datagram->size());
            if (m.decoded && m.type == MSG_GAME_POINT_MESSAGE)
                echoUdp.Send(
                    Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, m.i.at(1)), Field::B(0, m.b.at(0))}));
        }
    }

    // --- one round trip each ---
    bool LibraryTcp()
    {
        char buffer[128];
        return messages->SendPointMessage(kData.data(), static_cast<int>(kData.size()), number[1], 0)
            && messages->GetHandler()->Take(buffer, sizeof buffer, number[0])
            == static_cast<int>(kData.size());
    }

    bool RawTcpTrip()
    {
        static const Bytes frame
            = Frame(Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, number[1]), Field::B(0, kData)}));
        // The answer is a point message of the same size.
        return rawRelay.Send(frame) && rawRelay.Receive(frame.size());
    }

    bool LibraryUdp()
    {
        char buffer[600];
        DWORD key = 0;
        if (!datagrams->SendPointMessage(kData.data(), static_cast<int>(kData.size()), number[1], 0))
            return false;
        for (;;) {
            if (WaitForSingleObject(udpEvent, 2000) != WAIT_OBJECT_0)
                return false;
            int n = datagrams->Receive(buffer, sizeof buffer, &key);
            if (n == static_cast<int>(kData.size()))
                return true;
            if (n > 0)
                return false;
        }
    }

    bool RawUdpTrip()
    {
        static const Bytes datagram
            = Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, number[1]), Field::B(0, kData)});
        return rawUdp.Send(datagram) && rawUdp.Receive(std::chrono::milliseconds(2000)).has_value();
    }

    // One of each, so every log-on and seat is in place before anything is timed.
    bool Warm() { return LibraryTcp() && RawTcpTrip() && LibraryUdp() && RawUdpTrip(); }
};

Road& TheRoad()
{
    static Road road;
    return road;
}

void Measure(benchmark::State& state, const std::string& name, bool (Road::*trip)())
{
    Road& road = TheRoad();
    if (!road.ok)
        return state.SkipWithError("the game could not be formed");
    std::vector<double>& samples = g_samples[name];
    auto begin = Clock::now();
    long long trips = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!(road.*trip)())
            return state.SkipWithError("no answer");
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ++trips;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    g_rates[name] = seconds > 0 ? 2.0 * static_cast<double>(trips) / seconds : 0;
    state.counters["msgs/s"]
        = benchmark::Counter(2.0 * static_cast<double>(trips), benchmark::Counter::kIsRate);
}

int Rounds()
{
    return Smoke() ? 200 : 5000;
}

void BM_LibraryTcpRoundTrip(benchmark::State& state)
{
    Measure(state, "library tcp", &Road::LibraryTcp);
}
void BM_RawTcpRoundTrip(benchmark::State& state)
{
    Measure(state, "raw tcp", &Road::RawTcpTrip);
}
void BM_LibraryUdpRoundTrip(benchmark::State& state)
{
    Measure(state, "library udp", &Road::LibraryUdp);
}
void BM_RawUdpRoundTrip(benchmark::State& state)
{
    Measure(state, "raw udp", &Road::RawUdpTrip);
}

BENCHMARK(BM_RawTcpRoundTrip)->Iterations(Rounds())->UseRealTime();
BENCHMARK(BM_LibraryTcpRoundTrip)->Iterations(Rounds())->UseRealTime();
BENCHMARK(BM_RawUdpRoundTrip)->Iterations(Rounds())->UseRealTime();
BENCHMARK(BM_LibraryUdpRoundTrip)->Iterations(Rounds())->UseRealTime();

double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    return samples[index];
}

void Report(const char* road, const std::string& library, const std::string& raw)
{
    double p50 = Percentile(g_samples[library], 0.50), p99 = Percentile(g_samples[library], 0.99);
    double raw50 = Percentile(g_samples[raw], 0.50), raw99 = Percentile(g_samples[raw], 0.99);
    std::printf("%s round trip: library p50 %.1f us p99 %.1f us; raw echo p50 %.1f us p99 %.1f us\n", road,
        p50, p99, raw50, raw99);
    std::printf("%s rate: library %.0f msgs/s, raw echo %.0f msgs/s\n", road, g_rates[library], g_rates[raw]);
    if (raw50 > 0 && raw99 > 0 && g_rates[library] > 0)
        std::printf("%s ratio library/raw: p50 %.2fx (goal <= 1.25x), p99 %.2fx, rate %.2fx\n", road,
            p50 / raw50, p99 / raw99, g_rates[library] / g_rates[raw]);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Report("TCP", "library tcp", "raw tcp");
    Report("UDP", "library udp", "raw udp");
    return 0;
}
