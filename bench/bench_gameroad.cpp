// The library's game-message road beside a lean raw client through the same relay, in one run.
//
// Games of the local service's UDP room: the library ("lib": its game-server, game-message and
// UDP connections, as MSG_GAME_ADDRESS opens them) with P - 1 echo players, and beside it a raw
// player with P - 1 echo players of its own. An echo answers every point message by sending the
// same bytes back, addressed to their sender. The raw player sends pre-built frames and datagrams
// from bare sockets and reads the answers' bytes into one buffer, with no codec and no poll.
//
// Road (TCP): CGameMsgConnection::SendPointMessage (or SendGameMessage to all), the relay, the
// echoes, the library's receive thread and its queue, CGameMsgHandler::Take on this thread.
// Road (UDP, the event way): CUdpGameConnection::SendPointMessage, the relay, the echoes, the
// game's event (tied to the socket), CUdpGameConnection::Receive (RecvUDPMessage's read).
//
// Each case runs in blocks, library and raw interleaved (the order swapped every block); each
// block gives a p50 of each and their ratio, printed as min/median/max over the blocks. Also: a
// one-way throughput case each way (the library's receive against a lean raw reader), a players axis (2, 4,
// 8, messages to all), a size axis (16 B to 60 KB), the session layer's allocations per message (the
// library's blocks minus the raw blocks, which share relay and echoes), and ENet (when built with it) through
// a trivial relay beside raw sockets through a trivial relay of the same shape. VNW_BENCH_SMOKE=1 keeps every
// case short.
#include "bench/BenchSupport.h"
#include "platform/Registry.h"
#include "platform/SecretStore.h"
#include "protocol/ByteOrder.h"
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
#include "session/CUdpMsgHandler.h"
#include "session/LogOn.h"
#include "session/Notify.h"
#include "tools/fakeservice/PlainClient.h"
#include "tools/fakeservice/Service.h"

#ifdef VNW_HAVE_ENET
#include <enet/enet.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace fakeservice;
using Clock = std::chrono::steady_clock;

namespace {

// Only the presence of the variable counts, so an empty value or "0" also selects the short run
// here.
bool Smoke()
{
    return std::getenv("VNW_BENCH_SMOKE") != nullptr;
}
// The smoke run keeps two blocks so that each side of a comparison still goes first once; with 15
// blocks the library goes first in eight and the raw side in seven.
int Blocks()
{
    return Smoke() ? 2 : 15;
}
// Both counts are even, so a block's p50 is the mean of its two middle trips: the 100th and 101st
// of 200 sorted times.
int TripsPerBlock()
{
    return Smoke() ? 20 : 200;
}

// --- lean raw sockets ---

bool SendAll(int fd, const uint8_t* data, std::size_t size)
{
    // A stream socket may take part of the data, so the loop goes on from the first unsent byte.
    // After false, some bytes may already be on their way and the framing of that connection can't
    // be relied on.
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole benchmark.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Owns its descriptor and closes it on destruction, so an object stays in place, inside its owner
// or behind a unique_ptr, and is not copied.
struct RawTcp {
    int fd = -1;
    std::vector<uint8_t> in = std::vector<uint8_t>(1 << 17);
    bool Connect(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port);
        int one = 1;
        // Without TCP_NODELAY a small frame could wait in the kernel for the acknowledgement of an
        // earlier one, and the trip times would show that delay rather than the road.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawTcp()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Send(const Bytes& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }
    // Reads exactly size bytes (answers of known size) into the one buffer.
    bool Receive(std::size_t size)
    {
        // Each read overwrites the start of the buffer because only the count matters. The total
        // may therefore exceed the buffer: seven 60 KB answers are over 400 KB against its 128 KB.
        std::size_t got = 0;
        while (got < size) {
            // The limit size - got keeps the read from taking bytes that belong to the next trip's
            // answer.
            ssize_t n = recv(fd, in.data(), std::min(in.size(), size - got), 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// Bound in the constructor, because the port has to be announced to the room and the game server
// before the relay's UDP port is known and Connect can be called.
struct RawUdp {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    std::vector<uint8_t> in = std::vector<uint8_t>(65536);
    RawUdp()
    {
        // Port 0 lets the kernel choose a free port; getsockname reads the choice back.
        sockaddr_in a = Loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~RawUdp() { close(fd); }
    bool Connect(uint16_t to)
    {
        // Connecting a datagram socket sends nothing. It fixes the peer for send and makes the
        // kernel drop datagrams from other addresses.
        sockaddr_in a = Loopback(to);
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool Send(const Bytes& datagram) { return send(fd, datagram.data(), datagram.size(), 0) > 0; }
    // One datagram, waiting without a limit (the echo answers every one on loopback).
    int Receive()
    {
        for (;;) {
            ssize_t n = recv(fd, in.data(), in.size(), 0);
            if (n >= 0)
                return static_cast<int>(n);
            // On a connected UDP socket, ECONNREFUSED reports that an earlier datagram found no
            // listener; it says nothing about the next one, so the wait goes on. Other errors give
            // -1.
            if (errno != EINTR && errno != ECONNREFUSED)
                return -1;
        }
    }
};

// --- the echoes ---

constexpr std::size_t kKeyOffset = MsgHdr::kSize; // the addressed number: the first integer
constexpr std::size_t kSenderOffset = MsgHdr::kSize + 4; // the relay puts the sender's there

// One echo player's relay connection and UDP socket, served by a thread of its own: every
// point message goes back, same bytes, addressed to its sender. As a sink it only counts.
struct Echo {
    // The thread captures this and uses both sockets, so an Echo must not move once started; the
    // tables hold it by unique_ptr. Both sockets must be connected before Start, since Run takes
    // their descriptors once at its beginning.
    RawTcp relay;
    RawUdp udp;
    // Switched by the measuring thread while Run is going, hence atomic.
    std::atomic<bool> sink {false};
    // Runs on over the whole life of the echo and is not reset, so a waiter adds its burst to the
    // value it read before sending.
    std::atomic<uint64_t> counted {0};
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    std::atomic<bool> stop {false};

    void Start()
    {
        thread = std::thread([this] { Run(); });
    }
    // May be called on an echo that was never started. The join takes up to about one poll
    // timeout, 50 ms, when the sockets are quiet.
    void End()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    // The message starts at its header. For TCP the four bytes before it must be the frame's
    // length prefix, because the answer is sent from there; the size does not change, so the old
    // prefix still fits.
    void Answer(uint8_t* message, std::size_t size, bool tcp)
    {
        if (sink) {
            // The count rises before the mutex is taken. A waiter that saw the old count under the
            // mutex is already waiting by the time the lock is free here, so the notification
            // can't slip past it.
            counted.fetch_add(1, std::memory_order_release);
            std::lock_guard lock(mutex);
            changed.notify_all();
            return;
        }
        // The sender's number overwrites the addressed one, so the relay routes the same bytes
        // back to where they came from.
        std::memcpy(message + kKeyOffset, message + kSenderOffset, 4);
        if (tcp)
            SendAll(relay.fd, message - 4, size + 4);
        else
            send(udp.fd, message, size, 0);
    }
    // Serves both sockets from one thread until End is called or the relay closes the stream. TCP
    // frames are answered only if they are point messages, so a message sent to all has to arrive
    // as one to be echoed; datagrams are checked for length alone.
    void Run()
    {
        // Bytes not yet used stay at the front, held of them. The buffer has room for several of
        // the largest 60 KB frames.
        std::vector<uint8_t> stream(1 << 18);
        std::size_t held = 0;
        pollfd fds[2] = {{relay.fd, POLLIN, 0}, {udp.fd, POLLIN, 0}};
        while (!stop) {
            // The timeout exists for the stop flag: without it a quiet echo would keep End waiting
            // in join.
            if (poll(fds, 2, 50) <= 0)
                continue;
            if (fds[1].revents) {
                // poll may also wake for an error condition with no datagram there, and a blocking
                // read would then hang the thread.
                ssize_t n = recv(udp.fd, udp.in.data(), udp.in.size(), MSG_DONTWAIT);
                // A shorter datagram has no complete sender number to copy, so it is ignored.
                if (n >= static_cast<ssize_t>(kSenderOffset + 4))
                    Answer(udp.in.data(), static_cast<std::size_t>(n), false);
            }
            if (fds[0].revents) {
                ssize_t n = recv(relay.fd, stream.data() + held, stream.size() - held, MSG_DONTWAIT);
                // Zero means the relay closed the stream. The thread ends, and its UDP answers end
                // with it.
                if (n == 0)
                    return;
                if (n < 0)
                    continue;
                held += static_cast<std::size_t>(n);
                std::size_t at = 0;
                // One read may bring several frames or a part of one. With 100 bytes held and
                // frames of length 60, the first takes 64 bytes; the remaining 36 hold a prefix
                // and 32 of 60 bytes, so they wait for the next read.
                while (held - at >= 4) {
                    std::size_t length = vnw::LoadBE32(stream.data() + at);
                    if (held - at - 4 < length)
                        break;
                    // The type lies eight bytes into the frame: four of length prefix, then the
                    // header's own length. Frames of other types, or too short for both numbers,
                    // are stepped over unanswered.
                    if (length >= kSenderOffset + 4
                        && vnw::LoadBE32(stream.data() + at + 8) == MSG_GAME_POINT_MESSAGE)
                        Answer(stream.data() + at + 4, length, true);
                    at += 4 + length;
                }
                // The unfinished tail moves to the front, where the next read appends to it; the
                // ranges can overlap, so memcpy would not do.
                std::memmove(stream.data(), stream.data() + at, held - at);
                held -= at;
            }
        }
    }
    // Gives up after 20 seconds, so messages that do not arrive end the case instead of hanging
    // it.
    bool WaitCounted(uint64_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return counted.load() >= count; });
    }
};

// --- the service and its games ---

struct Member {
    // The plain connections to the three servers a member talks to, in the order they are opened.
    // The number is filled in by Seat, so a game's captain leaves it at 0.
    std::string name, password;
    PlainClient lobby, room, game;
    int32_t number = 0;
};

// Holds the service together with one plain member for each account it was given, so names and
// passwords agree. The members are declared last and thus destroyed first, closing their
// connections while the service still exists.
struct Site {
    Service service;
    std::vector<std::unique_ptr<Member>> members;
    explicit Site(const ServiceOptions& options)
        : service(options)
    {
        for (const auto& m : options.members) {
            auto member = std::make_unique<Member>();
            member->name = m.name;
            member->password = m.password;
            members.push_back(std::move(member));
        }
    }
};

// Sets the room's limit in Options and marks the game in main that also gets the 60 KB messages;
// the list of player counts there must not go beyond it.
constexpr int kMaxPlayers = 8;

ServiceOptions Options()
{
    ServiceOptions options;
    options.keepAliveInterval = std::chrono::milliseconds(0);
    options.maxGamesPerRoom = 32;
    options.rooms.at(1).settings[1] = kMaxPlayers; // the most players a game of the room may seat
    for (int n = 0; n < 64; ++n)
        options.members.push_back({"m" + std::to_string(n), "pw" + std::to_string(n)});
    return options;
}

// Takes a member through the lobby into the room at index 1, the one whose player limit Options
// raised. The room is told the UDP port here, so the socket must be bound already.
bool Enter(Service& service, Member& m, int32_t udpPort)
{
    auto [roomId, roomPort] = service.RoomPorts().at(1);
    m.lobby.Connect(service.LobbyPort());
    m.lobby.Send(MSG_LOG_ON, {Field::S(0, m.name), Field::S(1, m.password)});
    m.lobby.Send(MSG_JOIN_ROOM, {Field::I(0, roomId)});
    if (!m.lobby.WaitFor(MSG_JOIN_ROOM_RESULT) || !m.room.Connect(roomPort))
        return false;
    m.room.Send(MSG_MEMBER_INFO, {Field::S(0, m.name), Field::S(1, m.name), Field::I(0, udpPort)});
    return m.room.WaitFor(MSG_ROOM_ENTERED).has_value();
}

// The room announces other players' arrivals too, so messages are read and dropped until one
// carries the member's own name. Gives the player number, or -1 when no announcement comes.
int32_t Joined(Member& m)
{
    for (;;) {
        auto joined = m.room.WaitFor(MSG_PLAYER_JOINED);
        if (!joined)
            return -1;
        if (joined->s.at(1) == m.name)
            return joined->i.at(1);
    }
}

// Filled in two steps: Create learns the game server's port, and MSG_GAME_ADDRESS brings the
// relay's two.
struct Ports {
    uint16_t game = 0, relay = 0, udp = 0;
};

// A plain member joins the captain's game and opens its relay connection and UDP socket.
bool Seat(Member& captain, Member& m, const std::string& game, uint16_t gamePort, RawTcp& relay, RawUdp& udp,
    Ports& ports)
{
    // The steps wait on one another: the captain must see the request before replying, and the
    // member connects to the game server only after the room has passed on the result.
    m.room.Send(MSG_JOIN_GAME, {Field::S(0, game), Field::S(1, "IMTRH")});
    if (!captain.room.WaitFor(MSG_JOIN_REQUEST))
        return false;
    captain.room.Send(MSG_JOIN_REQUEST_REPLY, {Field::S(0, m.name), Field::I(0, 1)});
    if (!m.room.WaitFor(MSG_JOIN_RESULT) || !m.game.Connect(gamePort))
        return false;
    // This port is where the member will receive its datagrams, so it has to be that of the same
    // socket which later connects to the relay.
    m.game.Send(MSG_HELLO, {Field::S(0, m.name), Field::S(1, "127.0.0.1"), Field::I(0, udp.port)});
    auto address = m.game.WaitFor(MSG_GAME_ADDRESS);
    if (!address)
        return false;
    ports.relay = static_cast<uint16_t>(address->i.at(0));
    ports.udp = static_cast<uint16_t>(address->i.at(1));
    m.number = Joined(m);
    // The log-on is the first frame on the relay connection and tells the relay whose stream this
    // is. The UDP side only fixes its peer; its port was announced above.
    return relay.Connect(ports.relay)
        && relay.Send(Frame(Encode(MSG_LOG_ON, {Field::S(0, m.name), Field::S(1, m.password)})))
        && udp.Connect(ports.udp);
}

// The captain asks for the game over its room connection. A first integer of 0 in the result means
// the game was made, and the second is then its server's port.
bool Create(Member& captain, const std::string& game, int players, Ports& ports)
{
    captain.room.Send(MSG_CREATE_GAME, {Field::S(0, game), Field::I(0, players), Field::I(1, players)});
    auto created = captain.room.WaitFor(MSG_CREATE_GAME_RESULT);
    if (!created || created->i.at(0) != 0)
        return false;
    ports.game = static_cast<uint16_t>(created->i.at(1));
    return true;
}

// One game: its owner (the library or the raw player) and its echoes.
struct Table {
    // Counts the owner as well, so a fully seated table has players - 1 echoes.
    int players = 0;
    std::vector<std::unique_ptr<Echo>> echoes;
    // Runs parallel to echoes: the number at an index belongs to the echo at that index.
    std::vector<int32_t> echoNumbers;
    int32_t own = 0;
    void Start()
    {
        for (auto& e : echoes)
            e->Start();
    }
    // The threads must be joined before the echoes are freed: they use the echoes' members, and
    // destroying a joinable std::thread terminates the process.
    ~Table()
    {
        for (auto& e : echoes)
            e->End();
    }
};

struct Bench {
    Site s {Options()};
    int nextMember = 0;
    int nextGame = 0;
    // g_LocalMember.m_pCurrentRoom points at this entry, so it has to stay in place while the
    // library plays.
    CRoomItemData roomEntry;
    HANDLE udpEvent = nullptr;
    bool ok = false;

    // The library's current game.
    std::shared_ptr<CGameServerConnection> server;
    std::shared_ptr<CGameMsgConnection> messages;
    std::shared_ptr<CUdpGameConnection> datagrams;
    std::unique_ptr<Table> libTable = std::make_unique<Table>();
    Member* lib = nullptr;
    // The members the current games seat besides the library's: they leave the service with
    // their game, so the service's turns serve only the members of the games being measured.
    std::vector<Member*> seated;

    // The raw player's game of the same size.
    std::unique_ptr<Table> rawTable = std::make_unique<Table>();
    std::unique_ptr<RawTcp> rawRelay = std::make_unique<RawTcp>();
    std::unique_ptr<RawUdp> rawUdp = std::make_unique<RawUdp>();

    Bench() { ok = s.service.Start() && StartLibrary(); }
    // The library leaves its game first, then the event is unregistered, and only then is its
    // handle closed; closing it earlier would leave a registered handle that is no longer valid.
    ~Bench()
    {
        LeaveLibraryGame();
        RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
        if (udpEvent)
            CloseHandle(udpEvent);
        theApp.m_pComMgr.Take();
    }

    // Going past the last member throws std::out_of_range, so a longer list of games needs more
    // accounts in Options.
    Member& Next() { return *s.members.at(static_cast<std::size_t>(nextMember++)); }

    bool StartLibrary()
    {
        // The in-memory stores are put in place before anything else of the library is used.
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        vnw::SetSecretStore(vnw::MakeMemorySecretStore());
        if (!CreateMessageTable())
            return false;
        // The deleter balances Startup with Cleanup and skips it when the startup count is zero,
        // so the early return after a failed Startup also ends properly.
        auto manager = std::shared_ptr<RQComMgr>(new RQComMgr, [](RQComMgr* m) {
            if (m->GetStartupCount() > 0)
                m->Cleanup();
            delete m;
        });
        if (manager->Startup() != 0)
            return false;
        theApp.m_pComMgr.Set(manager);
        lib = &Next();
        g_LocalMember.SetName(lib->name.c_str());
        g_LocalMember.SetPassword(lib->password.c_str());
        // Has to come before Enter, which announces m_nUdpPort to the room.
        FindLocalUdpPort();
        roomEntry.m_nRoomKind = ROOMKIND_UDP;
        g_LocalMember.m_pCurrentRoom = &roomEntry;
        // The event way, registered before the game's address: the UDP receive thread runs.
        udpEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        // The event was created auto-reset and unsignalled, so a successful wait consumes the
        // signal and LibraryUdp needs no ResetEvent.
        return RegisterUDPReceived(3, nullptr, nullptr, 0, udpEvent) == 0
            && Enter(s.service, *lib, g_LocalMember.m_nUdpPort);
    }

    bool SeatEchoes(Member& captain, Table& table, const std::string& game, uint16_t gamePort, int players)
    {
        table.players = players;
        for (int n = 1; n < players; ++n) {
            Member& m = Next();
            seated.push_back(&m);
            auto echo = std::make_unique<Echo>();
            if (!Enter(s.service, m, echo->udp.port))
                return false;
            Ports ports;
            if (!Seat(captain, m, game, gamePort, echo->relay, echo->udp, ports))
                return false;
            table.echoNumbers.push_back(m.number);
            table.echoes.push_back(std::move(echo));
        }
        return true;
    }

    void LeaveLibraryGame()
    {
        messages.reset();
        datagrams.reset();
        if (server) {
            server->Disconnect();
            // Out of the game before the next one is made.
            for (;;) {
                auto left = lib->room.WaitFor(MSG_PLAYER_LEFT);
                if (!left || left->s.at(1) == lib->name)
                    break;
            }
        }
        server.reset();
        theApp.m_pGameServerConnection.Take();
        libTable = std::make_unique<Table>();
        rawTable = std::make_unique<Table>();
        for (Member* m : std::exchange(seated, {})) {
            m->game.Close();
            m->room.Close();
            m->lobby.Close();
        }
    }

    // The library's game and the raw player's, each of that many players; with rawFirst the raw
    // player's is formed first.
    bool Form(int players, bool rawFirst = false)
    {
        LeaveLibraryGame();
        return rawFirst ? FormRaw(players) && FormLibrary(players) : FormLibrary(players) && FormRaw(players);
    }

    bool FormLibrary(int players)
    {
        const std::string game = "Lib" + std::to_string(nextGame++);
        Ports ports;
        if (!Create(*lib, game, players, ports))
            return false;
        server = std::make_shared<CGameServerConnection>();
        server->SetServer("127.0.0.1", ports.game);
        theApp.m_pGameServerConnection.Set(server);
        if (server->Connect() != 1 || !server->StartReceiveThread())
            return false;
        libTable->own = Joined(*lib);
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!theApp.m_bGameMsgConnected && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        messages = theApp.m_pGameMsgConnection.Get();
        datagrams = theApp.m_pUdpGameConnection.Get();
        if (!messages || !datagrams || !SeatEchoes(*lib, *libTable, game, ports.game, players))
            return false;
        libTable->Start();
        return true;
    }

    // The raw player: a plain member of a game of its own.
    bool FormRaw(int players)
    {
        Member& raw = Next();
        seated.push_back(&raw);
        rawRelay = std::make_unique<RawTcp>();
        rawUdp = std::make_unique<RawUdp>();
        const std::string rawGame = "Raw" + std::to_string(nextGame++);
        Ports rawPorts;
        if (!Enter(s.service, raw, rawUdp->port) || !Create(raw, rawGame, players, rawPorts)
            || !raw.game.Connect(rawPorts.game))
            return false;
        raw.game.Send(
            MSG_HELLO, {Field::S(0, raw.name), Field::S(1, "127.0.0.1"), Field::I(0, rawUdp->port)});
        auto address = raw.game.WaitFor(MSG_GAME_ADDRESS);
        if (!address)
            return false;
        rawTable->own = Joined(raw);
        if (!rawRelay->Connect(static_cast<uint16_t>(address->i.at(0)))
            || !rawRelay->Send(Frame(Encode(MSG_LOG_ON, {Field::S(0, raw.name), Field::S(1, raw.password)})))
            || !rawUdp->Connect(static_cast<uint16_t>(address->i.at(1)))
            || !SeatEchoes(raw, *rawTable, rawGame, rawPorts.game, players))
            return false;
        rawTable->Start();
        return true;
    }
};

// --- one round trip of each road ---

struct Trip {
    // One message prepared for both sides, so that encoding the raw player's bytes stays outside
    // the timed part.
    std::string data;
    bool toAll = false;
    // The frame has the length prefix for the TCP stream; the datagram is the bare message, since
    // UDP keeps message boundaries itself.
    Bytes rawFrame, rawDatagram;
    std::size_t answerFrame = 0; // bytes of one framed answer
    // Large enough for the largest case, 61440 bytes of data.
    std::vector<char> buffer = std::vector<char>(65536);
};

// The raw bytes contain the number of the raw game's first echo, so a trip is valid only for the
// games formed when it was made and must be built anew after Form.
Trip MakeTrip(const Bench& b, std::size_t size, bool toAll)
{
    Trip t;
    t.data.assign(size, 'g');
    t.toAll = toAll;
    Bytes message = toAll
        ? Encode(MSG_GAME_MESSAGE, {Field::B(0, t.data)})
        : Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, b.rawTable->echoNumbers.at(0)), Field::B(0, t.data)});
    t.rawFrame = Frame(message);
    t.rawDatagram = message;
    // Echoes answer with point messages even when the question went to all, so the answer is sized
    // as one. The integers have a fixed width, so their values don't affect the size.
    t.answerFrame = Frame(Encode(MSG_GAME_POINT_MESSAGE, {Field::B(0, t.data)})).size();
    return t;
}

int Answers(const Bench& b)
{
    return b.libTable->players - 1;
}

// The trip's message out through one of the library's game connections.
template<class Connection> bool SendTrip(Connection& connection, const Bench& b, const Trip& t)
{
    // A template lets the TCP and UDP connections share this code through their equally named
    // methods. Both sides address their first echo, which keeps the two routes alike.
    const int size = static_cast<int>(t.data.size());
    return t.toAll ? connection.SendGameMessage(t.data.data(), size)
                   : connection.SendPointMessage(t.data.data(), size, b.libTable->echoNumbers.at(0), 0);
}

bool LibraryTcp(Bench& b, Trip& t)
{
    const int size = static_cast<int>(t.data.size());
    if (!SendTrip(*b.messages, b, t))
        return false;
    auto handler = b.messages->GetHandler();
    // A message to all is finished when each echo has answered, so a game of 8 takes seven
    // answers; a point message takes one.
    for (int n = t.toAll ? Answers(b) : 1; n > 0; --n) {
        // An answer of another length fails the trip, and with it the whole case.
        if (handler->Take(t.buffer.data(), static_cast<int>(t.buffer.size()), b.libTable->own) != size)
            return false;
    }
    return true;
}

// The answers are read as one run of bytes, without looking at frame borders: with 4 players a
// message to all waits for three times answerFrame.
bool RawTcpTrip(Bench& b, Trip& t)
{
    const int answers = t.toAll ? Answers(b) : 1;
    return b.rawRelay->Send(t.rawFrame)
        && b.rawRelay->Receive(t.answerFrame * static_cast<std::size_t>(answers));
}

bool LibraryUdp(Bench& b, Trip& t)
{
    const int size = static_cast<int>(t.data.size());
    if (!SendTrip(*b.datagrams, b, t))
        return false;
    // The library's UDP receive delivers at most kMaxData bytes, so for longer messages the cut
    // length is the right answer. The relay still carries the full datagram.
    const int expected = std::min(size, CUdpMsgHandler::kMaxData);
    DWORD key = 0;
    // The loop head does not count down, because a wake-up may bring no answer.
    for (int n = t.toAll ? Answers(b) : 1; n > 0;) {
        if (WaitForSingleObject(b.udpEvent, 2000) != WAIT_OBJECT_0)
            return false;
        int got = b.datagrams->Receive(t.buffer.data(), static_cast<int>(t.buffer.size()), &key);
        // Only a full answer counts. A negative result means this wake-up gave no message and the
        // event is awaited again; any other length fails the trip.
        if (got == expected)
            --n;
        else if (got >= 0)
            return false;
    }
    return true;
}

// The posted way: the receive thread posts each datagram to the game's window, whose message
// the game takes with GetMessage.
bool LibraryUdpPosted(Bench& b, Trip& t, HWND window)
{
    const int size = static_cast<int>(t.data.size());
    if (!SendTrip(*b.datagrams, b, t))
        return false;
    const int expected = std::min(size, CUdpMsgHandler::kMaxData);
    for (int n = t.toAll ? Answers(b) : 1; n > 0; --n) {
        MSG msg {};
        if (GetMessage(&msg, window, 0, 0) != TRUE || msg.message != WM_APP
            || reinterpret_cast<const GameMessageInfo*>(msg.wParam)->length != expected)
            return false;
    }
    return true;
}

bool RawUdpTrip(Bench& b, Trip& t)
{
    if (!b.rawUdp->Send(t.rawDatagram))
        return false;
    for (int n = t.toAll ? Answers(b) : 1; n > 0; --n) {
        if (b.rawUdp->Receive() <= 0)
            return false;
    }
    return true;
}

// --- blocks and their report ---

double Median(std::vector<double> v)
{
    // The vector comes by value, so sorting leaves the caller's block order alone. For an even
    // count the two middle values are averaged: 1, 2, 4, 9 gives 3. An empty list gives 0.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread SpreadOf(const std::vector<double>& v)
{
    if (v.empty())
        return {};
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {*lo, Median(v), *hi};
}

struct Outcome {
    Spread lib, raw, ratio, ratio99;
    double allocationsPerMessage = 0; // the library's blocks beyond the raw ones
    double sharedPerMessage = 0; // the raw blocks' own: relay and echoes
    bool ok = false;
};

using Road = std::function<bool()>;

double Percentile(std::vector<double> v, double share)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

// Runs one block of trips; their p50 and p99 in microseconds and the allocations made meanwhile.
bool RunBlock(const Road& road, int trips, std::vector<double>& scratch, double& p50, double& p99,
    uint64_t& allocations)
{
    scratch.clear();
    const uint64_t before = AllocationCount();
    for (int n = 0; n < trips; ++n) {
        auto start = Clock::now();
        if (!road())
            return false;
        scratch.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    allocations = AllocationCount() - before;
    p50 = Median(scratch);
    p99 = Percentile(scratch, 0.99);
    return true;
}

Outcome Interleave(const Road& library, const Road& raw, int messagesPerTrip)
{
    Outcome out;
    const int trips = TripsPerBlock();
    std::vector<double> scratch;
    scratch.reserve(static_cast<std::size_t>(trips));
    // Warm both roads first: log-ons, seats, buffers.
    for (int n = 0; n < 20; ++n) {
        if (!library() || !raw())
            return out;
    }
    std::vector<double> libs, raws, ratios, ratios99;
    uint64_t libAllocations = 0, rawAllocations = 0;
    for (int block = 0; block < Blocks(); ++block) {
        double lib50 = 0, raw50 = 0, lib99 = 0, raw99 = 0;
        uint64_t libA = 0, rawA = 0;
        bool libFirst = block % 2 == 0;
        for (int half = 0; half < 2; ++half) {
            bool runLib = (half == 0) == libFirst;
            if (!(runLib ? RunBlock(library, trips, scratch, lib50, lib99, libA)
                         : RunBlock(raw, trips, scratch, raw50, raw99, rawA)))
                return out;
        }
        libs.push_back(lib50);
        raws.push_back(raw50);
        ratios.push_back(raw50 > 0 ? lib50 / raw50 : 0);
        ratios99.push_back(raw99 > 0 ? lib99 / raw99 : 0);
        libAllocations += libA;
        rawAllocations += rawA;
    }
    out.lib = SpreadOf(libs);
    out.raw = SpreadOf(raws);
    out.ratio = SpreadOf(ratios);
    out.ratio99 = SpreadOf(ratios99);
    const double messages = 2.0 * messagesPerTrip * trips * Blocks();
    out.allocationsPerMessage
        = (static_cast<double>(libAllocations) - static_cast<double>(rawAllocations)) / messages;
    out.sharedPerMessage = static_cast<double>(rawAllocations) / messages;
    out.ok = true;
    return out;
}

void Print(const char* road, const std::string& what, const Outcome& o, const char* extra = "")
{
    if (!o.ok) {
        std::printf("%-4s %-22s no answer\n", road, what.c_str());
        return;
    }
    std::printf("%-4s %-22s lib p50 %7.1f us [%6.1f..%7.1f]  raw %7.1f us [%6.1f..%7.1f]  ratio %.2fx "
                "[%.2f..%.2f]  p99 ratio %.2fx [%.2f..%.2f]  session allocs/msg %.2f (relay's %.1f)%s\n",
        road, what.c_str(), o.lib.median, o.lib.min, o.lib.max, o.raw.median, o.raw.min, o.raw.max,
        o.ratio.median, o.ratio.min, o.ratio.max, o.ratio99.median, o.ratio99.min, o.ratio99.max,
        o.allocationsPerMessage, o.sharedPerMessage, extra);
    std::fflush(stdout);
}

// Whole kilobytes by integer division: 61440 gives "60 KB", and 1536 would give "1 KB".
std::string SizeText(std::size_t size)
{
    return size >= 1024 ? std::to_string(size / 1024) + " KB" : std::to_string(size) + " B";
}

// Which of the two games the service formed first changes its pace through the relay by up to
// about 15 %, either way, whichever client it holds. The TCP messages to all run once with each
// game formed first (firsts: the library's game formed first, the games as they are now), and
// print both: their ratios' geometric mean, the spreads over all blocks, each order's ratio.
void PrintTcpToAll(
    Bench& b, int players, const std::vector<std::size_t>& sizes, const std::vector<Outcome>& firsts)
{
    if (!b.Form(players, true)) {
        std::printf("the game of %d could not be formed again\n", players);
        return;
    }
    for (std::size_t i = 0; i < sizes.size() && i < firsts.size(); ++i) {
        Trip t = MakeTrip(b, sizes[i], true);
        const Outcome& a = firsts[i];
        const Outcome o
            = Interleave([&] { return LibraryTcp(b, t); }, [&] { return RawTcpTrip(b, t); }, players - 1);
        const std::string what = std::to_string(players) + " players to all " + SizeText(sizes[i]);
        if (!a.ok || !o.ok) {
            Print("TCP", what, a.ok ? o : a);
            continue;
        }
        auto both = [](const Spread& x, const Spread& y, bool geometric) {
            return Spread {std::min(x.min, y.min),
                geometric ? std::sqrt(x.median * y.median) : (x.median + y.median) / 2,
                std::max(x.max, y.max)};
        };
        Outcome c;
        c.lib = both(a.lib, o.lib, false);
        c.raw = both(a.raw, o.raw, false);
        c.ratio = both(a.ratio, o.ratio, true);
        c.ratio99 = both(a.ratio99, o.ratio99, true);
        c.allocationsPerMessage = (a.allocationsPerMessage + o.allocationsPerMessage) / 2;
        c.sharedPerMessage = (a.sharedPerMessage + o.sharedPerMessage) / 2;
        c.ok = true;
        char orders[96];
        std::snprintf(orders, sizeof orders,
            " (library's game formed first %.2fx, raw's first %.2fx; goal <= 1.10x)", a.ratio.median,
            o.ratio.median);
        Print("TCP", what, c, orders);
    }
}

// One-way: a burst of point messages to a counting echo, library against raw, in blocks.
void Throughput(Bench& b)
{
    const int burst = Smoke() ? 200 : 5000;
    Trip t = MakeTrip(b, 64, false);
    Echo& libSink = *b.libTable->echoes.at(0);
    Echo& rawSink = *b.rawTable->echoes.at(0);
    libSink.sink = rawSink.sink = true;
    auto libBurst = [&] {
        uint64_t goal = libSink.counted.load() + static_cast<uint64_t>(burst);
        for (int n = 0; n < burst; ++n) {
            if (!b.messages->SendPointMessage(t.data.data(), 64, b.libTable->echoNumbers.at(0), 0))
                return false;
        }
        return libSink.WaitCounted(goal);
    };
    auto rawBurst = [&] {
        uint64_t goal = rawSink.counted.load() + static_cast<uint64_t>(burst);
        for (int n = 0; n < burst; ++n) {
            if (!b.rawRelay->Send(t.rawFrame))
                return false;
        }
        return rawSink.WaitCounted(goal);
    };
    std::vector<double> libRates, rawRates, ratios;
    for (int block = 0; block < Blocks(); ++block) {
        double rates[2] = {};
        for (int half = 0; half < 2; ++half) {
            bool runLib = (half == 0) == (block % 2 == 0);
            auto start = Clock::now();
            if (!(runLib ? libBurst() : rawBurst())) {
                std::printf("TCP  one-way 64 B          no answer\n");
                libSink.sink = rawSink.sink = false;
                return;
            }
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            rates[runLib ? 0 : 1] = burst / seconds;
        }
        libRates.push_back(rates[0]);
        rawRates.push_back(rates[1]);
        ratios.push_back(rates[1] / rates[0]);
    }
    libSink.sink = rawSink.sink = false;
    Spread l = SpreadOf(libRates), r = SpreadOf(rawRates), q = SpreadOf(ratios);
    std::printf("TCP  one-way 64 B          lib %8.0f msgs/s [%.0f..%.0f]  raw %8.0f msgs/s [%.0f..%.0f]  "
                "time ratio %.2fx [%.2f..%.2f]\n",
        l.median, l.min, l.max, r.median, r.min, r.max, q.median, q.min, q.max);
}

// A lean raw reader: one recv per wake-up into a large buffer, every whole frame parsed from it.
struct LeanReader {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(128 * 1024 + 65539);
    std::size_t held = 0;
    // Reads until that many frames have come; false when the stream ends first.
    bool Frames(int fd, int count)
    {
        while (count > 0) {
            ssize_t n = recv(fd, buffer.data() + held, buffer.size() - held, 0);
            if (n <= 0)
                return false;
            held += static_cast<std::size_t>(n);
            std::size_t at = 0;
            while (held - at >= 4) {
                std::size_t length = vnw::LoadBE32(buffer.data() + at);
                if (held - at - 4 < length)
                    break;
                at += 4 + length;
                --count;
            }
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
        }
        return true;
    }
};

// Sends a prepared flood from a thread of its own each time it is asked, so no block pays for a
// thread's start.
struct Flooder {
    std::mutex mutex;
    std::condition_variable changed;
    const Bytes* pending = nullptr;
    int fd = -1;
    bool stop = false;
    std::thread thread {[this] { Run(); }};
    ~Flooder()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        thread.join();
    }
    void Send(int to, const Bytes& bytes)
    {
        {
            std::lock_guard lock(mutex);
            fd = to;
            pending = &bytes;
        }
        changed.notify_all();
    }
    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || pending; });
            if (stop)
                return;
            const Bytes* bytes = std::exchange(pending, nullptr);
            int to = fd;
            lock.unlock();
            SendAll(to, bytes->data(), bytes->size());
            lock.lock();
        }
    }
};

// Interleaved bursts of the library's reads and the lean reader's; prints their rates.
void PrintBursts(const char* what, const char* goal, int burst, const std::function<bool()>& libBurst,
    const std::function<bool()>& rawBurst)
{
    std::vector<double> libRates, rawRates, ratios;
    bool ok = libBurst() && rawBurst(); // warm
    for (int block = 0; ok && block < Blocks(); ++block) {
        double rates[2] = {};
        for (int half = 0; ok && half < 2; ++half) {
            bool runLib = (half == 0) == (block % 2 == 0);
            auto start = Clock::now();
            ok = runLib ? libBurst() : rawBurst();
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            rates[runLib ? 0 : 1] = burst / seconds;
        }
        libRates.push_back(rates[0]);
        rawRates.push_back(rates[1]);
        ratios.push_back(rates[0] / rates[1]);
    }
    if (!ok) {
        std::printf("TCP  %-22s no answer\n", what);
        return;
    }
    Spread l = SpreadOf(libRates), r = SpreadOf(rawRates), q = SpreadOf(ratios);
    std::printf("TCP  %-22s lib %8.0f msgs/s [%.0f..%.0f] (%.0f ns each)  lean raw reader %8.0f msgs/s "
                "[%.0f..%.0f] (%.0f ns each)  rate ratio %.2fx [%.2f..%.2f]%s\n",
        what, l.median, l.min, l.max, 1e9 / l.median, r.median, r.min, r.max, 1e9 / r.median, q.median, q.min,
        q.max, goal);
}

Bytes Flood(int32_t key, int burst)
{
    Bytes one = Frame(Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, key), Field::B(0, std::string(64, 'f'))}));
    Bytes flood;
    for (int n = 0; n < burst; ++n)
        flood.insert(flood.end(), one.begin(), one.end());
    return flood;
}

// One-way the other way through the relay: an echo floods each game with point messages, which
// the library's game takes from the queue and the raw player reads with a lean reader. Bursts stay
// below the queue's cap.
void ReceiveThroughRelay(Bench& b)
{
    const int burst = Smoke() ? 500 : 8000;
    const Bytes libFlood = Flood(b.libTable->own, burst), rawFlood = Flood(b.rawTable->own, burst);
    const int libFrom = b.libTable->echoes.at(0)->relay.fd;
    const int rawFrom = b.rawTable->echoes.at(0)->relay.fd;
    auto handler = b.messages->GetHandler();
    std::vector<char> into(65536);
    LeanReader lean;
    Flooder flooder;
    PrintBursts(
        "one-way receive 64 B", " (goal >= 0.90)", burst,
        [&] {
            flooder.Send(libFrom, libFlood);
            for (int n = 0; n < burst; ++n) {
                if (handler->Take(into.data(), static_cast<int>(into.size()), b.libTable->own) != 64)
                    return false;
            }
            return true;
        },
        [&] {
            flooder.Send(rawFrom, rawFlood);
            return lean.Frames(b.rawRelay->fd, burst);
        });
}

// A listening socket on 127.0.0.1 and the one connection it accepts.
struct RawListener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    RawListener()
    {
        sockaddr_in a = Loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~RawListener() { close(fd); }
    int Accept()
    {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return -1;
        int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return accepted;
    }
};

// One-way the other way with no relay between, which would set both rates: a host floods a
// game-message connection of the library, whose game takes the messages from the queue, and a
// raw client of the same shape, read by a lean reader. What it shows is each reader's own cost.
void ReceiveWithoutRelay()
{
    const int burst = Smoke() ? 500 : 8000;
    const int32_t key = 1;
    const Bytes flood = Flood(key, burst);
    RawListener libHost, rawHost;
    auto library = std::make_shared<CGameMsgConnection>();
    if (library->Connect("127.0.0.1", libHost.port) != 1) {
        std::printf("TCP  one-way receive, no relay: no connection\n");
        return;
    }
    const int toLibrary = libHost.Accept();
    RawTcp raw;
    const int toRaw = raw.Connect(rawHost.port) ? rawHost.Accept() : -1;
    auto handler = library->GetHandler();
    if (toLibrary >= 0 && toRaw >= 0 && handler) {
        std::vector<char> into(65536);
        LeanReader lean;
        Flooder flooder;
        PrintBursts(
            "receive, no relay", " (the raw reader only copies what the kernel holds already)", burst,
            [&] {
                flooder.Send(toLibrary, flood);
                for (int n = 0; n < burst; ++n) {
                    if (handler->Take(into.data(), static_cast<int>(into.size()), key) != 64)
                        return false;
                }
                return true;
            },
            [&] {
                flooder.Send(toRaw, flood);
                return lean.Frames(raw.fd, burst);
            });
    } else {
        std::printf("TCP  one-way receive, no relay: no connection\n");
    }
    library->Disconnect();
    if (toLibrary >= 0)
        close(toLibrary);
    if (toRaw >= 0)
        close(toRaw);
}

#ifdef VNW_HAVE_ENET
// ENet through a trivial relay thread (one host, forwarding each packet to the other peer with
// its own flags), beside raw TCP and UDP through a trivial relay thread of the same shape.
struct EnetRoad {
    std::atomic<bool> stop {false};
    std::thread relay, echo;
    ENetHost* relayHost = nullptr;
    ENetHost* client = nullptr;
    ENetHost* echoHost = nullptr;
    ENetPeer* toRelay = nullptr;
    bool ok = false;
    uint16_t port = 0;
    std::atomic<int> relayPeers {0};

    EnetRoad()
    {
        if (enet_initialize() != 0)
            return;
        ENetAddress address {};
        address.host = htonl(INADDR_LOOPBACK);
        address.port = 0;
        relayHost = enet_host_create(&address, 4, 2, 0, 0);
        if (!relayHost)
            return;
        port = relayHost->address.port;
        relay = std::thread([this] { Relay(); });
        echoHost = enet_host_create(nullptr, 1, 2, 0, 0);
        client = enet_host_create(nullptr, 1, 2, 0, 0);
        if (!echoHost || !client)
            return;
        ENetAddress to {};
        to.host = htonl(INADDR_LOOPBACK);
        to.port = port;
        ENetPeer* echoPeer = enet_host_connect(echoHost, &to, 2, 0);
        ENetEvent e;
        if (!echoPeer || enet_host_service(echoHost, &e, 2000) <= 0 || e.type != ENET_EVENT_TYPE_CONNECT)
            return;
        // The echo's thread finishes its side of the handshake; the client comes second.
        echo = std::thread([this] { Echo(); });
        toRelay = enet_host_connect(client, &to, 2, 0);
        if (!toRelay || enet_host_service(client, &e, 2000) <= 0 || e.type != ENET_EVENT_TYPE_CONNECT)
            return;
        // Both are the relay's peers before anything is sent.
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (relayPeers.load() < 2 && Clock::now() < deadline) {
            enet_host_service(client, &e, 1);
        }
        ok = relayPeers.load() == 2;
    }
    ~EnetRoad()
    {
        stop = true;
        if (echo.joinable())
            echo.join();
        if (relay.joinable())
            relay.join();
        if (client)
            enet_host_destroy(client);
        if (echoHost)
            enet_host_destroy(echoHost);
        if (relayHost)
            enet_host_destroy(relayHost);
        enet_deinitialize();
    }
    void Relay()
    {
        std::vector<ENetPeer*> peers;
        while (!stop) {
            ENetEvent e;
            if (enet_host_service(relayHost, &e, 10) <= 0)
                continue;
            if (e.type == ENET_EVENT_TYPE_CONNECT) {
                peers.push_back(e.peer);
                ++relayPeers;
            } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                for (ENetPeer* p : peers) {
                    if (p != e.peer) {
                        enet_peer_send(p, e.channelID, e.packet);
                        break;
                    }
                }
                if (e.packet->referenceCount == 0)
                    enet_packet_destroy(e.packet);
                enet_host_flush(relayHost);
            }
        }
    }
    void Echo()
    {
        while (!stop) {
            ENetEvent e;
            if (enet_host_service(echoHost, &e, 10) <= 0)
                continue;
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_peer_send(e.peer, e.channelID, e.packet);
                enet_host_flush(echoHost);
            }
        }
    }
    bool Trip(const std::string& data, bool reliable)
    {

        ENetPacket* packet = enet_packet_create(
            data.data(), data.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
        enet_peer_send(toRelay, reliable ? 0 : 1, packet);
        enet_host_flush(client);
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < deadline) {
            ENetEvent e;
            if (enet_host_service(client, &e, 100) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(e.packet);
                return true;
            }
        }
        return false;
    }
};

// Raw sockets through a trivial relay thread: bytes from one TCP connection go to the other as
// they come, datagrams from one endpoint to the other.
struct TrivialRaw {
    std::atomic<bool> stop {false};
    std::thread relay, echo;
    // The relay's ends: a leads to the echo and b to the client, and udp serves both of them.
    int listener = -1, a = -1, b = -1, udp = -1;
    RawTcp clientTcp, echoTcp;
    RawUdp clientUdp, echoUdp;
    bool ok = false;

    TrivialRaw()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 4);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        uint16_t port = ntohs(address.sin_port);
        udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in u = Loopback(0);
        bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u);
        length = sizeof u;
        getsockname(udp, reinterpret_cast<sockaddr*>(&u), &length);
        uint16_t udpPort = ntohs(u.sin_port);
        // A connection completes in the listener's queue before it is accepted, so one thread can
        // do both halves. Accepting right after each connect settles which descriptor belongs to
        // whom.
        if (!echoTcp.Connect(port))
            return;
        a = accept(listener, nullptr, nullptr);
        if (!clientTcp.Connect(port))
            return;
        b = accept(listener, nullptr, nullptr);
        int one = 1;
        // The relay's own ends need this as well, or small pieces could be held back on the second
        // leg of the way.
        setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        echoUdp.Connect(udpPort);
        clientUdp.Connect(udpPort);
        relay = std::thread(
            [this, echoPort = echoUdp.port, clientPort = clientUdp.port] { Relay(echoPort, clientPort); });
        echo = std::thread([this] { Echo(); });
        ok = a >= 0 && b >= 0;
    }
    ~TrivialRaw()
    {
        stop = true;
        if (relay.joinable())
            relay.join();
        if (echo.joinable())
            echo.join();
        for (int fd : {listener, a, b, udp})
            if (fd >= 0)
                close(fd);
    }
    // Keeps no message borders on TCP: whatever one read returns is forwarded at once, and the
    // endpoint adds up the bytes. That is enough because one trip is under way at a time.
    void Relay(uint16_t echoPort, uint16_t clientPort)
    {
        std::vector<uint8_t> buffer(65536);
        sockaddr_in toEcho = Loopback(echoPort), toClient = Loopback(clientPort);
        pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {udp, POLLIN, 0}};
        while (!stop) {
            if (poll(fds, 3, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents) {
                    ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n > 0)
                        SendAll(i == 0 ? b : a, buffer.data(), static_cast<std::size_t>(n));
                }
            }
            if (fds[2].revents) {
                sockaddr_in from {};
                socklen_t length = sizeof from;
                ssize_t n = recvfrom(udp, buffer.data(), buffer.size(), MSG_DONTWAIT,
                    reinterpret_cast<sockaddr*>(&from), &length);
                if (n > 0) {
                    // One socket serves both endpoints, so the sender's port decides the
                    // direction: from the echo to the client, otherwise to the echo. Both ports
                    // are in network order and compare directly.
                    const sockaddr_in& to = from.sin_port == toEcho.sin_port ? toClient : toEcho;
                    sendto(udp, buffer.data(), static_cast<std::size_t>(n), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
                }
            }
        }
    }
    // Sends back whatever arrives, in the pieces it arrives in; the 50 ms poll limit lets the
    // destructor's stop be noticed.
    void Echo()
    {
        pollfd fds[2] = {{echoTcp.fd, POLLIN, 0}, {echoUdp.fd, POLLIN, 0}};
        while (!stop) {
            if (poll(fds, 2, 50) <= 0)
                continue;
            if (fds[0].revents) {
                ssize_t n = recv(echoTcp.fd, echoTcp.in.data(), echoTcp.in.size(), MSG_DONTWAIT);
                if (n > 0)
                    SendAll(echoTcp.fd, echoTcp.in.data(), static_cast<std::size_t>(n));
            }
            if (fds[1].revents) {
                ssize_t n = recv(echoUdp.fd, echoUdp.in.data(), echoUdp.in.size(), MSG_DONTWAIT);
                if (n > 0)
                    send(echoUdp.fd, echoUdp.in.data(), static_cast<std::size_t>(n), 0);
            }
        }
    }
};

// ENet's p50 ratio against raw through the trivial relay, per size: {reliable, unreliable}.
std::vector<std::pair<double, double>> EnetRatios(const std::vector<std::size_t>& sizes)
{
    // Starts with a pair of zeros for each size, so positions match the sizes even when a case is
    // skipped; 0 then stands for not measured.
    std::vector<std::pair<double, double>> out(sizes.size(), {0, 0});
    // Both roads live only within this function, so their threads are gone before the library's
    // games begin.
    EnetRoad enet;
    TrivialRaw raw;
    if (!enet.ok || !raw.ok) {
        std::printf("ENet road could not be formed\n");
        return out;
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string data(sizes[i], 'e');
        const Bytes bytes(data.begin(), data.end());
        // ENet takes the library's place in the comparison, so the ratio reads ENet time over raw
        // time. Each trip counts as one message.
        auto tcp = Interleave([&] { return enet.Trip(data, true); },
            [&] { return raw.clientTcp.Send(bytes) && raw.clientTcp.Receive(bytes.size()); }, 1);
        auto udp = Interleave([&] { return enet.Trip(data, false); },
            [&] { return raw.clientUdp.Send(bytes) && raw.clientUdp.Receive() > 0; }, 1);
        if (!tcp.ok || !udp.ok) {
            std::printf("ENet %-22s no answer\n", SizeText(sizes[i]).c_str());
            continue;
        }
        std::printf("ENet %-22s reliable p50 %.1f us vs raw tcp %.1f us: %.2fx [%.2f..%.2f]; unreliable %.1f "
                    "us vs raw udp %.1f us: %.2fx [%.2f..%.2f]\n",
            SizeText(sizes[i]).c_str(), tcp.lib.median, tcp.raw.median, tcp.ratio.median, tcp.ratio.min,
            tcp.ratio.max, udp.lib.median, udp.raw.median, udp.ratio.median, udp.ratio.min, udp.ratio.max);
        out[i] = {tcp.ratio.median, udp.ratio.median};
    }
    return out;
}
#endif

} // namespace

int main()
{
    std::printf("blocks %d x %d round trips each road, library and raw interleaved; p50 median [min..max] "
                "over the blocks\n",
        Blocks(), TripsPerBlock());
    const std::vector<std::size_t> headline = {64, 1024};
    std::vector<std::pair<double, double>> enet(headline.size(), {0, 0});
#ifdef VNW_HAVE_ENET
    enet = EnetRatios(headline);
#else
    std::printf("ENet: not built (libenet-dev missing)\n");
#endif
    std::vector<std::pair<double, double>> mine(headline.size(), {0, 0});
    std::vector<double> mine99(headline.size(), 0);
    {
        Bench b;
        if (!b.ok || !b.Form(2)) {
            std::printf("the game could not be formed\n");
            return 0;
        }
        const std::vector<std::size_t> sizes = Smoke()
            ? std::vector<std::size_t> {64, 1024}
            : std::vector<std::size_t> {16, 64, 1024, 16384, 61440};
        for (std::size_t size : sizes) {
            Trip t = MakeTrip(b, size, false);
            auto tcp = Interleave([&] { return LibraryTcp(b, t); }, [&] { return RawTcpTrip(b, t); }, 1);
            Print("TCP", "2 players " + SizeText(size), tcp);
            auto udp = Interleave([&] { return LibraryUdp(b, t); }, [&] { return RawUdpTrip(b, t); }, 1);
            Print("UDP", "2 players " + SizeText(size), udp, size > 512 ? " (received cut to 512)" : "");
            for (std::size_t i = 0; i < headline.size(); ++i) {
                if (headline[i] == size)
                    mine[i] = {tcp.ratio.median, udp.ratio.median}, mine99[i] = tcp.ratio99.median;
            }
        }
        if (HWND window = vnwin_CreateWindow()) {
            // The receive thread posts while the window is registered, and ties the event again
            // once the event way is back.
            RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
            RegisterUDPReceived(2, nullptr, window, WM_APP, nullptr);
            for (std::size_t size : headline) {
                Trip t = MakeTrip(b, size, false);
                auto posted = Interleave(
                    [&] { return LibraryUdpPosted(b, t, window); }, [&] { return RawUdpTrip(b, t); }, 1);
                Print("UDP", "2 players posted " + SizeText(size), posted, " (goal <= 1.15x)");
            }
            RegisterUDPReceived(3, nullptr, nullptr, 0, b.udpEvent);
            DestroyWindow(window);
        }
        Throughput(b);
        ReceiveThroughRelay(b);
        for (int players : {2, 4, 8}) {
            if (Smoke() && players > 4)
                break;
            if (players > 2 && !b.Form(players)) {
                std::printf("the game of %d could not be formed\n", players);
                break;
            }
            // The largest game also with the largest messages, where the relay's fan-out shows.
            std::vector<std::size_t> sizes = {64};
            if (players == kMaxPlayers)
                sizes.push_back(61440);
            std::vector<Outcome> tcpFirsts;
            for (std::size_t size : sizes) {
                Trip t = MakeTrip(b, size, true);
                const std::string what = std::to_string(players) + " players to all " + SizeText(size);
                tcpFirsts.push_back(Interleave(
                    [&] { return LibraryTcp(b, t); }, [&] { return RawTcpTrip(b, t); }, players - 1));
                // Seven 60 KB datagrams at once overflow a default receive buffer: TCP only.
                if (size <= 1024)
                    Print("UDP", what,
                        Interleave(
                            [&] { return LibraryUdp(b, t); }, [&] { return RawUdpTrip(b, t); }, players - 1));
            }
            PrintTcpToAll(b, players, sizes, tcpFirsts);
        }
        // Last: a second game-message connection takes the session's connected flag with it.
        ReceiveWithoutRelay();
    }
    for (std::size_t i = 0; i < headline.size(); ++i) {
        std::printf("two players %s, ratio to raw: TCP p50 %.2fx (goal <= 1.05x), p99 %.2fx (goal <= 1.10x), "
                    "ENet reliable %.2fx; UDP event way %.2fx (ENet unreliable %.2fx)\n",
            SizeText(headline[i]).c_str(), mine[i].first, mine99[i], enet[i].first, mine[i].second,
            enet[i].second);
    }
    return 0;
}
