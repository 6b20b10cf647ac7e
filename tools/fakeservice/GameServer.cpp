// The game servers and their relays (one of each per game), and the UDP echo.
#include "tools/fakeservice/ServiceImpl.h"

#include "protocol/ByteOrder.h"
#include "protocol/MsgDef.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fakeservice {

namespace {

// The largest IPv4 UDP payload.
constexpr std::size_t kMaxDatagram = 65507;
// Datagrams read per turn of the loop, so one busy socket cannot starve the others.
constexpr int kDatagramsPerTurn = 64;
// Buffer-data slots per game.
constexpr std::size_t kMaxSlots = 64;
// What is kept for a player whose relay connection is not logged on yet.
constexpr std::size_t kMaxEarlyBytes = 1u << 20;

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

} // namespace

Player* Game::FindPlayer(const std::string& member)
{
    for (Player& player : players) {
        if (player.name == member)
            return &player;
    }
    return nullptr;
}

Player* Game::PlayerOn(const Connection& conn, bool relay)
{
    for (Player& player : players) {
        if ((relay ? player.relay : player.game).get() == &conn)
            return &player;
    }
    return nullptr;
}

Game* Service::Impl::FindGame(int roomId, int gameId, Room** room)
{
    Room* r = FindRoom(roomId);
    Game* game = r ? r->GameById(gameId) : nullptr;
    if (room)
        *room = r;
    return game;
}

Game* Service::Impl::OpenGame(
    Room& room, const std::string& name, int32_t maxPlayers, int32_t playerLimit, int32_t third)
{
    auto game = std::make_unique<Game>();
    game->id = m_nextGameId++;
    game->roomId = room.id;
    game->name = name;
    game->maxPlayers = maxPlayers;
    game->playerLimit = playerLimit;
    game->third = third;
    // Players are numbered 1, 2, ... in their seat: a is always 0, so any factor gives b.
    game->factor = maxPlayers;
    game->joinAfterStart = room.config.settings[11] != 0;
    game->gameFd = OpenListener(SOCK_STREAM, m_options.host, 0, &game->gamePort, nullptr);
    game->relayFd = OpenListener(SOCK_STREAM, m_options.host, 0, &game->relayPort, nullptr);
    game->udpFd = OpenListener(SOCK_DGRAM, m_options.host, 0, &game->udpPort, nullptr);
    if (game->gameFd < 0 || game->relayFd < 0 || game->udpFd < 0) {
        for (int fd : {game->gameFd, game->relayFd, game->udpFd}) {
            if (fd >= 0)
                close(fd);
        }
        return nullptr;
    }
    int roomId = room.id, gameId = game->id;
    int gameFd = game->gameFd, relayFd = game->relayFd;
    m_loop.Watch(gameFd, POLLIN, [this, roomId, gameId, gameFd](short) {
        AcceptAll(gameFd, [this, roomId, gameId](int fd) { OnGameClient(roomId, gameId, fd); });
    });
    m_loop.Watch(relayFd, POLLIN, [this, roomId, gameId, relayFd](short) {
        AcceptAll(relayFd, [this, roomId, gameId](int fd) { OnRelayClient(roomId, gameId, fd); });
    });
    m_loop.Watch(game->udpFd, POLLIN, [this, roomId, gameId](short) { OnRelayDatagram(roomId, gameId); });
    Game* raw = game.get();
    room.games.push_back(std::move(game));
    return raw;
}

void Service::Impl::RemoveGame(Room& room, int gameId)
{
    auto it
        = std::find_if(room.games.begin(), room.games.end(), [&](const auto& g) { return g->id == gameId; });
    if (it == room.games.end())
        return;
    std::unique_ptr<Game> game = std::move(*it);
    room.games.erase(it);
    for (auto& [requester, timer] : game->joinRequests) {
        m_loop.Cancel(timer);
        auto member = room.members.find(requester);
        if (member != room.members.end())
            member->second.conn->Send(MSG_JOIN_RESULT, {Field::I(0, -1)});
    }
    for (auto& [invitee, timer] : game->invitationTimers)
        m_loop.Cancel(timer);
    for (auto& [invitee, inviter] : game->invitations) {
        auto from = room.members.find(inviter);
        if (from != room.members.end())
            from->second.conn->Send(MSG_INVITATION_RESULT, {Field::I(0, 0), Field::S(0, invitee)});
    }
    for (auto& [name, member] : room.members) {
        if (member.gameId == gameId)
            member.gameId = 0;
    }
    for (int fd : {game->gameFd, game->relayFd, game->udpFd}) {
        m_loop.Unwatch(fd);
        close(fd);
    }
    // The game is out of the room already, so the close handlers find nothing to change.
    for (Player& player : game->players) {
        for (auto& conn : {player.game, player.relay}) {
            if (conn)
                conn->Close();
        }
    }
    for (auto& [id, conn] : game->loose)
        conn->Close();
    RoomBroadcast(room, MSG_GAME_REMOVED, {Field::S(0, game->name)});
}

void Service::Impl::RemoveGameIfEmpty(Room& room, int gameId)
{
    Game* game = room.GameById(gameId);
    if (game && game->players.empty() && game->reserved.empty())
        RemoveGame(room, gameId);
}

void Service::Impl::LeaveGame(Room& room, const std::string& name)
{
    auto it = room.members.find(name);
    if (it == room.members.end() || !it->second.gameId)
        return;
    Game* game = room.GameById(it->second.gameId);
    it->second.gameId = 0;
    if (!game)
        return;
    game->reserved.erase(name);
    auto held = game->heldHello.find(name);
    if (held != game->heldHello.end()) {
        auto conn = game->loose[held->second.connection];
        game->heldHello.erase(held);
        if (conn)
            conn->Close();
    }
    auto player = std::find_if(
        game->players.begin(), game->players.end(), [&](const Player& p) { return p.name == name; });
    if (player != game->players.end()) {
        bool captain = player == game->players.begin();
        int32_t number = player->number;
        // Its connections stay open until the client closes them: closing first could reach the
        // client before the room's MSG_PLAYER_LEFT and look like a broken game server.
        for (auto& conn : {player->game, player->relay}) {
            if (conn)
                game->loose[conn->Id()] = conn;
        }
        Player gone;
        gone.name = player->name;
        gone.number = number;
        gone.game = player->game;
        if (player->relay)
            game->departed[player->relay->Id()] = gone;
        game->left[name] = std::move(gone);
        game->players.erase(player);
        RoomBroadcast(room, MSG_PLAYER_LEFT,
            {Field::S(0, game->name), Field::I(0, 0), Field::I(1, number), Field::S(1, name)});
        for (Player& other : game->players)
            other.game->Send(MSG_MEMBER_LEFT, {Field::S(0, name)});
        if (captain) {
            // The requests went to the captain who left: they are refused.
            for (auto& [requester, timer] : game->joinRequests) {
                m_loop.Cancel(timer);
                auto member = room.members.find(requester);
                if (member != room.members.end())
                    member->second.conn->Send(MSG_JOIN_RESULT, {Field::I(0, -1)});
            }
            game->joinRequests.clear();
        }
    }
    RemoveGameIfEmpty(room, game->id);
}

void Service::Impl::StartGame(Room& room, Game& game)
{
    if (game.started)
        return;
    game.started = true;
    RoomBroadcast(room, MSG_GAME_STARTED, {Field::S(0, game.name)});
}

void Service::Impl::Admit(
    Room& room, Game& game, const std::string& name, std::shared_ptr<Connection> conn, int32_t udpPort)
{
    game.reserved.erase(name);
    game.loose.erase(conn->Id());
    int32_t number = 1;
    while (std::any_of(
        game.players.begin(), game.players.end(), [&](const Player& p) { return p.number == number; }))
        ++number;
    Player player;
    player.name = name;
    player.number = number;
    player.game = conn;
    if (udpPort > 0 && udpPort <= 65535) {
        // The datagrams come from the host of its game-server connection, whatever address the
        // hello claims.
        player.udp.sin_family = AF_INET;
        player.udp.sin_port = htons(static_cast<uint16_t>(udpPort));
        player.udp.sin_addr.s_addr = conn->PeerAddress();
    }
    game.players.push_back(player);

    conn->Send(MSG_GAME_CONNECTING);
    for (Player& p : game.players)
        p.game->Send(MSG_MEMBER_ENTERED, {Field::S(0, name)});
    conn->Send(MSG_GAME_ADDRESS,
        {Field::S(0, ""), Field::S(1, m_options.host), Field::I(0, game.relayPort),
            Field::I(1, game.udpPort)});

    RoomBroadcast(room, MSG_PLAYER_JOINED,
        {Field::S(0, game.name), Field::I(0, 0), Field::I(1, number), Field::S(1, name)});
    // The member's entry moves under the game: its address goes with the new entry.
    auto member = room.members.find(name);
    if (member != room.members.end()) {
        for (auto& [otherName, other] : room.members)
            SendMember(*other.conn, member->second);
    }
    // A full game starts by itself, as the client expects once the player limit is reached.
    if (game.players.size() >= static_cast<std::size_t>(game.playerLimit))
        StartGame(room, game);
}

void Service::Impl::OnGameClient(int roomId, int gameId, int fd)
{
    Game* game = FindGame(roomId, gameId);
    if (!game) {
        close(fd);
        return;
    }
    auto conn = Track(fd);
    game->loose[conn->Id()] = conn;
    conn->Start(
        [this, roomId, gameId](Connection& c, const Message& m) { OnGameMessage(roomId, gameId, c, m); },
        [this, roomId, gameId](Connection& c) {
            Room* room = nullptr;
            Game* g = FindGame(roomId, gameId, &room);
            if (!g)
                return;
            g->loose.erase(c.Id());
            // A player whose game-server connection is gone has left the game.
            if (Player* player = g->PlayerOn(c, false))
                LeaveGame(*room, std::string(player->name));
        });
}

void Service::Impl::OnGameMessage(int roomId, int gameId, Connection& conn, const Message& m)
{
    Room* room = nullptr;
    Game* game = FindGame(roomId, gameId, &room);
    if (!game) {
        conn.Close();
        return;
    }
    Player* player = game->PlayerOn(conn, false);
    if (!player) {
        if (m.type != MSG_HELLO)
            return; // a client introduces itself first; a departed player's are dropped
        const std::string name = m.s[0];
        auto member = room->members.find(name);
        auto self = game->loose.find(conn.Id());
        // Only a member of the room, from the host of its room connection, with a seat or an
        // invitation in this game.
        if (member == room->members.end() || self == game->loose.end()
            || member->second.conn->PeerAddress() != conn.PeerAddress() || game->FindPlayer(name)) {
            conn.Close();
        } else if (member->second.gameId == game->id && game->reserved.count(name)) {
            Admit(*room, *game, name, self->second, m.i[0]);
        } else if (game->invitations.count(name) && !game->heldHello.count(name)) {
            game->heldHello[name] = Game::Held {conn.Id(), m.i[0]};
        } else {
            conn.Close();
        }
        return;
    }
    switch (m.type) {
    case MSG_LEAVE:
        LeaveGame(*room, std::string(player->name));
        break;
    case MSG_START_GAME:
        if (game->started)
            ++m_lateStartRequests;
        // The captain starts the game once the room's number of players is there.
        if (player == &game->players.front()
            && game->players.size() >= static_cast<std::size_t>(std::max(room->config.settings[0], 1)))
            StartGame(*room, *game);
        break;
    case MSG_CUSTOM_SERVER_MESSAGE:
        // The game's custom part is a plain echo to every player, the sender included.
        for (Player& p : game->players)
            p.game->Send(MSG_CUSTOM_SERVER_DATA, {Field::B(0, m.b[0])});
        break;
    case MSG_ACTIVATE_PLAYER:
        if (Player* activated = game->FindPlayer(m.s[0]))
            activated->active = true;
        break;
    case MSG_SET_BUFFER_DATA:
        // Slots are the game's, shared by its players.
        if (game->slots.count(m.d[0]) || game->slots.size() < kMaxSlots)
            game->slots[m.d[0]] = m.b[0];
        break;
    case MSG_GET_BUFFER_DATA: {
        int16_t size = m.d[0], slot = m.d[1];
        auto it = game->slots.find(slot);
        std::string data = it == game->slots.end() ? std::string() : it->second;
        if (size > 0 && data.size() > static_cast<std::size_t>(size))
            data.resize(static_cast<std::size_t>(size));
        conn.Send(MSG_BUFFER_DATA, {Field::D(0, slot), Field::B(0, data)});
        break;
    }
    case MSG_CHAT: {
        std::string sender = player->name;
        for (Player& p : game->players)
            p.game->Send(MSG_CHAT, {Field::S(0, sender), Field::S(1, m.s[1])});
        break;
    }
    case MSG_PRIVATE_CHAT:
        if (Player* to = game->FindPlayer(m.s[0]))
            to->game->Send(
                MSG_PRIVATE_CHAT, {Field::S(0, m.s[0]), Field::S(1, player->name), Field::S(2, m.s[2])});
        break;
    default:
        break;
    }
}

void Service::Impl::OnRelayClient(int roomId, int gameId, int fd)
{
    Game* game = FindGame(roomId, gameId);
    if (!game) {
        close(fd);
        return;
    }
    auto conn = Track(fd);
    game->loose[conn->Id()] = conn;
    conn->Start(
        [this, roomId, gameId](Connection& c, const Message& m) { OnRelayMessage(roomId, gameId, c, m); },
        [this, roomId, gameId](Connection& c) {
            Game* g = FindGame(roomId, gameId);
            if (!g)
                return;
            g->loose.erase(c.Id());
            g->departed.erase(c.Id());
            if (Player* player = g->PlayerOn(c, true))
                player->relay.reset();
        });
}

void Service::Impl::OnRelayMessage(int roomId, int gameId, Connection& conn, const Message& m)
{
    Game* game = FindGame(roomId, gameId);
    if (!game) {
        conn.Close();
        return;
    }
    const bool gameMessage = m.type == MSG_GAME_MESSAGE || m.type == MSG_GAME_POINT_MESSAGE;
    if (Player* player = game->PlayerOn(conn, true)) {
        if (gameMessage)
            RelayGameMessage(*game, *player, m, false);
        return;
    }
    auto gone = game->departed.find(conn.Id());
    if (gone != game->departed.end()) {
        if (gameMessage)
            RelayGameMessage(*game, gone->second, m, false);
        return;
    }
    if (m.type != MSG_LOG_ON)
        return;
    // A player of this game, from the host of its game-server connection, with its password.
    Player* player = game->FindPlayer(m.s[0]);
    auto self = game->loose.find(conn.Id());
    if (!player) {
        // One who left already: what it sent before its leave is on the way behind the log-on.
        auto former = game->left.find(m.s[0]);
        if (former != game->left.end() && self != game->loose.end()
            && former->second.game->PeerAddress() == conn.PeerAddress()
            && m_members.CheckPassword(former->second.name, m.s[1])) {
            // It stays among the loose connections, which keep it open.
            game->departed[conn.Id()] = former->second;
            return;
        }
    }
    if (!player || self == game->loose.end() || player->game->PeerAddress() != conn.PeerAddress()
        || !m_members.CheckPassword(player->name, m.s[1])) {
        conn.Close();
        return;
    }
    std::shared_ptr<Connection> older = player->relay;
    player->relay = self->second;
    game->loose.erase(self);
    if (older)
        older->Close();
    for (const Bytes& message : player->early)
        player->relay->SendMessage(message);
    player->early.clear();
    player->earlyBytes = 0;
}

void Service::Impl::RelayGameMessage(Game& game, const Player& from, const Message& m, bool udp)
{
    // Every game message reaches a player as MSG_GAME_POINT_MESSAGE: first the number of the
    // player addressed (the receiver's own, on which it matches), then the sender's number.
    // Encoded once; only the addressed number changes from one recipient to the next.
    Bytes message
        = Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, 0), Field::I(1, from.number), Field::B(0, m.b[0])});
    auto deliver = [&](Player& to) {
        vnw::StoreBE32(message.data() + MsgHdr::kSize, static_cast<uint32_t>(to.number));
        if (!udp) {
            // A message that no frame can hold is dropped. Players open their relay connections
            // one by one, so what comes before a player's log-on waits for it, within a bound.
            if (message.size() > kMaxFrame)
                return;
            if (to.relay) {
                to.relay->SendMessage(message);
            } else if (to.earlyBytes + message.size() <= kMaxEarlyBytes) {
                to.earlyBytes += message.size();
                to.early.push_back(message);
            }
        } else if (to.udp.sin_port && message.size() <= kMaxDatagram) {
            sendto(game.udpFd, message.data(), message.size(), MSG_DONTWAIT,
                reinterpret_cast<const sockaddr*>(&to.udp), sizeof to.udp);
        }
    };
    if (m.type == MSG_GAME_MESSAGE) {
        for (Player& to : game.players) {
            if (&to != &from)
                deliver(to);
        }
    } else {
        for (Player& to : game.players) {
            if (to.number == m.i[0])
                deliver(to);
        }
    }
}

void Service::Impl::OnRelayDatagram(int roomId, int gameId)
{
    Game* game = FindGame(roomId, gameId);
    if (!game)
        return;
    static thread_local Bytes buffer(65536);
    for (int n = 0; n < kDatagramsPerTurn; ++n) {
        sockaddr_in from {};
        socklen_t length = sizeof from;
        ssize_t got = recvfrom(game->udpFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
            reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return; // drained, or an error of an earlier send reported here
        }
        // Only a player's own UDP port is heard; anyone else's datagrams are dropped.
        const Player* sender = nullptr;
        for (const Player& player : game->players) {
            if (player.udp.sin_port && SameEndpoint(player.udp, from))
                sender = &player;
        }
        if (!sender || got == 0)
            continue;
        Message m = Decode(buffer.data(), static_cast<std::size_t>(got));
        if (m.decoded && (m.type == MSG_GAME_MESSAGE || m.type == MSG_GAME_POINT_MESSAGE))
            RelayGameMessage(*game, *sender, m, true);
    }
}

void Service::Impl::OnEchoDatagram()
{
    static thread_local Bytes buffer(65536);
    for (int n = 0; n < kDatagramsPerTurn; ++n) {
        sockaddr_in from {};
        socklen_t length = sizeof from;
        ssize_t got = recvfrom(m_echoFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
            reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Only the reachability probe comes back, so the echo reflects nothing else.
        Message m = Decode(buffer.data(), static_cast<std::size_t>(got));
        if (m.decoded && m.type == MSG_HELLO)
            sendto(m_echoFd, buffer.data(), static_cast<std::size_t>(got), MSG_DONTWAIT,
                reinterpret_cast<sockaddr*>(&from), length);
    }
}

} // namespace fakeservice
