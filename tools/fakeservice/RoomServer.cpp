// The room servers: one listener per room, members, games and their captains, join requests,
// invitations, game state and chat.
#include "tools/fakeservice/ServiceImpl.h"

#include "protocol/MsgDef.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace fakeservice {

// Finds the member by the address of its connection object, since a message arrives with a
// connection and not a name. Null means the connection is still in arriving and has not introduced
// itself; OnRoomMessage tells the two states apart by this.
RoomMember* Room::MemberOn(const Connection& conn)
{
    for (auto& [name, member] : members) {
        if (member.conn.get() == &conn)
            return &member;
    }
    return nullptr;
}

// CreateGame refuses a name that this finds, so a second game of the same name is not opened
// through it. The pointer is borrowed from the room's list and ends with the game.
Game* Room::FindGame(const std::string& name)
{
    for (auto& game : games) {
        if (game->name == name)
            return game.get();
    }
    return nullptr;
}

Game* Room::GameById(int id)
{
    for (auto& game : games) {
        if (game->id == id)
            return game.get();
    }
    return nullptr;
}

// Callbacks keep a room's id and look it up here each time, because the room may have closed since
// they were registered. Null is an ordinary answer that callers must handle.
Room* Service::Impl::FindRoom(int roomId)
{
    auto it = m_rooms.find(roomId);
    return it == m_rooms.end() ? nullptr : it->second.get();
}

// Searches the rooms one by one and stops at the first hit, which is enough because EnterRoom ends
// a member's older place before it adds a new one. found is written only on success, so the caller
// must preset it.
Room* Service::Impl::RoomOf(const std::string& member, RoomMember** found)
{
    for (auto& [id, room] : m_rooms) {
        auto it = room->members.find(member);
        if (it != room->members.end()) {
            if (found)
                *found = &it->second;
            return room.get();
        }
    }
    return nullptr;
}

// Opens the listener first and enters the room in the map only once that has worked. On failure
// the half-built room is destroyed on return and its id stays used up, so ids may have gaps.
Room* Service::Impl::OpenRoom(RoomConfig config, bool persistent, std::string* error)
{
    auto room = std::make_unique<Room>();
    room->id = m_nextRoomId++;
    // Must come before the move below, which empties config. EnterRoom sends this slot as the last
    // of the thirteen settings.
    config.settings[12] = config.kind;
    room->config = std::move(config);
    room->persistent = persistent;
    room->listenFd = OpenListener(SOCK_STREAM, m_options.host, 0, &room->port, error);
    if (room->listenFd < 0)
        return nullptr;
    int id = room->id;
    int fd = room->listenFd;
    // The callbacks capture the id and not the Room pointer, so an event that comes after
    // CloseRoom finds no room instead of a dead object.
    m_loop.Watch(fd, POLLIN,
        [this, id, fd](short) { AcceptAll(fd, [this, id](int client) { OnRoomClient(id, client); }); });
    // Taken before the move. The map owns the room from here on, and the pointer stays good until
    // CloseRoom erases the entry, because the object itself does not move.
    Room* raw = room.get();
    m_rooms[id] = std::move(room);
    return raw;
}

// Takes the room out of the map before closing anything, so a close callback that looks it up by
// id finds nothing and returns instead of changing arriving during the loop. The local pointer
// keeps the room alive until the end of this function; after that, references to it held by
// callers are dead.
void Service::Impl::CloseRoom(int roomId)
{
    auto it = m_rooms.find(roomId);
    if (it == m_rooms.end())
        return;
    std::unique_ptr<Room> room = std::move(it->second);
    m_rooms.erase(it);
    // The loop must let go of the descriptor before it is closed, because the system may give the
    // same number to the next socket.
    m_loop.Unwatch(room->listenFd);
    close(room->listenFd);
    room->listenFd = -1;
    for (auto& [id, conn] : room->arriving)
        conn->Close();
    LobbyBroadcast(MSG_ROOM_REMOVED, {Field::S(0, room->config.name)});
}

void Service::Impl::OnRoomClient(int roomId, int fd)
{
    Room* room = FindRoom(roomId);
    if (!room) {
        close(fd);
        return;
    }
    auto conn = Track(fd);
    // Stored before Start so that the callbacks can find it. EnterRoom later takes its shared
    // pointer from here, as a message handler gets only a plain reference.
    room->arriving[conn->Id()] = conn;
    conn->Start([this, roomId](Connection& c, const Message& m) { OnRoomMessage(roomId, c, m); },
        [this, roomId](Connection& c) { OnRoomClosed(roomId, c); });
}

// Serves both stages of a connection: one that never introduced itself is just dropped from
// arriving, and a member leaves the room in full. After a kick or MSG_LEAVE the member is already
// gone, so nothing is announced twice.
void Service::Impl::OnRoomClosed(int roomId, Connection& conn)
{
    Room* room = FindRoom(roomId);
    if (!room)
        return;
    room->arriving.erase(conn.Id());
    // The name is passed as a copy because LeaveRoom erases the member that holds it and still
    // needs the name for its broadcast.
    if (RoomMember* member = room->MemberOn(conn))
        LeaveRoom(*room, std::string(member->name));
}

void Service::Impl::OnRoomMessage(int roomId, Connection& conn, const Message& m)
{
    Room* room = FindRoom(roomId);
    if (!room) {
        conn.Close();
        return;
    }
    if (RoomMember* member = room->MemberOn(conn)) {
        // Neither member nor room may be used after this call: MSG_LEAVE erases the member and can
        // close the room with it.
        RoomRequest(*room, *member, m);
        return;
    }
    // A client introduces itself first; nothing else is taken before.
    if (m.type == MSG_MEMBER_INFO)
        EnterRoom(*room, conn, m);
}

// The member need not be in the room's map yet; EnterRoom passes one it is still building. Its
// connection must be set, since the peer address is read from it.
void Service::Impl::SendMember(Connection& to, const RoomMember& member)
{
    to.Send(MSG_MEMBER_INFO,
        {Field::S(0, member.name), Field::S(1, member.name), Field::C(0, member.status),
            Field::S(2, member.description), Field::S(3, member.location),
            Field::S(4, member.conn->PeerText()), Field::I(0, member.udpPort)});
}

// Replays a game to someone who was not there when it happened: the game first, then its players
// with their profiles, its states and last whether it has started. A player who is no longer a
// room member is named without a profile.
void Service::Impl::SendGame(Connection& to, const Room& room, const Game& game)
{
    to.Send(MSG_GAME_INFO,
        {Field::S(0, game.name), Field::I(0, game.maxPlayers), Field::I(1, game.playerLimit),
            Field::I(2, game.third), Field::I(3, game.factor), Field::S(1, m_options.host),
            Field::I(4, game.gamePort)});
    for (const Player& player : game.players) {
        to.Send(MSG_PLAYER_JOINED,
            {Field::S(0, game.name), Field::I(0, 0), Field::I(1, player.number), Field::S(1, player.name)});
        auto it = room.members.find(player.name);
        if (it != room.members.end())
            SendMember(to, it->second);
    }
    for (const auto& [kind, value] : game.states)
        to.Send(MSG_GAME_STATE, {Field::S(0, game.name), Field::I(0, kind), Field::I(1, value)});
    if (game.started)
        to.Send(MSG_GAME_STARTED, {Field::S(0, game.name)});
}

void Service::Impl::RoomBroadcast(
    Room& room, int32_t type, const std::vector<Field>& fields, const std::string& except)
{
    for (auto& [name, member] : room.members) {
        if (name != except)
            member.conn->Send(type, fields);
    }
}

// Reads the size of the map, so call it after the member has been added or erased.
void Service::Impl::RoomCountChanged(const Room& room)
{
    LobbyBroadcast(MSG_ROOM_MEMBER_COUNT,
        {Field::I(0, room.id), Field::I(1, static_cast<int32_t>(room.members.size()))});
}

// Lets a connection in, in a fixed order: check it against the lobby, take it out of arriving, end
// the member's older place, send it the whole room, tell the others, and only then add it to the
// map. A failed check closes the connection without a reply.
void Service::Impl::EnterRoom(Room& room, Connection& conn, const Message& info)
{
    const std::string name = info.s[1];
    // Only a member the lobby logged on and let into this room, from the same host.
    LobbySession* session = SessionOf(name);
    const Member* record = m_members.Find(name);
    if (!session || !record || session->grantedRoom != room.id
        || session->conn->PeerAddress() != conn.PeerAddress()) {
        conn.Close();
        return;
    }
    // The shared pointer keeps the connection alive once arriving forgets it. The lookup creates
    // an empty entry when there is none, hence the erase in either case and the null check.
    std::shared_ptr<Connection> self = room.arriving[conn.Id()];
    room.arriving.erase(conn.Id());
    if (!self) {
        conn.Close();
        return;
    }
    // A member is in one room at a time: an older place (this room included) ends first.
    RoomMember* old = nullptr;
    if (Room* oldRoom = RoomOf(name, &old)) {
        // Copied because LeaveRoom destroys the member that holds it. Closing comes after leaving,
        // so the close callback finds no member on that connection and does not make the name
        // leave again.
        std::shared_ptr<Connection> oldConn = old->conn;
        // When the old place is this same room, it must not close: a lone member who reconnects to
        // a room that is not persistent would otherwise empty it and destroy the room being
        // entered.
        LeaveRoom(*oldRoom, name, oldRoom != &room);
        oldConn->Close();
    }

    RoomMember member;
    member.name = name;
    member.conn = self;
    // The profile is the service's record: a client cannot give itself the operator bit.
    member.status = static_cast<uint8_t>(record->skill | (record->admin ? 0x40 : 0));
    member.description = record->description;
    member.location = record->location;
    member.udpPort = info.i[0];

    Connection& c = *self;
    std::vector<Field> entered {Field::I(0, room.id)};
    // Settings are shifted by one because number 0 holds the room id: settings[0] goes out as
    // number 1 and settings[12], the kind, as number 13.
    for (int n = 0; n < 13; ++n)
        entered.push_back(Field::I(n + 1, room.config.settings[n]));
    c.Send(MSG_ROOM_ENTERED, entered);
    for (const auto& [option, value] : room.config.options)
        c.Send(MSG_GAME_OPTION, {Field::S(0, option), Field::S(1, value)});
    // The newcomer is not in the map yet and is not counted: with three members present this says
    // 3, then come those three and after them the newcomer's own entry.
    c.Send(MSG_LIST_COUNT, {Field::I(0, 0), Field::I(1, static_cast<int32_t>(room.members.size()))});
    for (const auto& [otherName, other] : room.members) {
        c.Send(MSG_MEMBER_ENTERED, {Field::S(0, otherName)});
        SendMember(c, other);
    }
    c.Send(MSG_MEMBER_ENTERED, {Field::S(0, name)});
    SendMember(c, member);
    for (const auto& game : room.games)
        SendGame(c, room, *game);

    // Sent before the newcomer is added to the map, so it reaches the others only; the newcomer
    // has had its own entry above.
    RoomBroadcast(room, MSG_MEMBER_ENTERED, {Field::S(0, name)});
    for (auto& [otherName, other] : room.members)
        SendMember(*other.conn, member);
    // Last use of member, which is emptied by the move. The count sent next includes the newcomer.
    room.members[name] = std::move(member);
    RoomCountChanged(room);
}

// Does nothing for a name that is not in the room, so a repeated call is harmless. The name must
// not refer to the member's own string, which dies at the erase below while the broadcast still
// needs it. With mayClose the room itself may be destroyed, so callers must not touch it
// afterwards.
void Service::Impl::LeaveRoom(Room& room, const std::string& name, bool mayClose)
{
    auto it = room.members.find(name);
    if (it == room.members.end())
        return;
    // Done while the member is still in the map, before its entry and connection are released.
    LeaveGame(room, name);
    // Requests this member waits for, and invitations it was asked, end with it.
    for (auto& game : room.games) {
        auto request = game->joinRequests.find(name);
        if (request != game->joinRequests.end()) {
            // The entry holds the timer. If it were left running, it could later remove a new
            // request made under the same name.
            m_loop.Cancel(request->second);
            game->joinRequests.erase(request);
        }
        auto invitation = game->invitations.find(name);
        if (invitation != game->invitations.end()) {
            // Copied before the erase destroys it. The inviter, if still here, gets the same
            // result 0 as for a refusal. Invitations this member sent itself are not ended here;
            // their timers and answers look the inviter up by name and skip one who has left.
            std::string inviter = invitation->second;
            m_loop.Cancel(game->invitationTimers[name]);
            game->invitationTimers.erase(name);
            game->invitations.erase(invitation);
            auto from = room.members.find(inviter);
            if (from != room.members.end())
                from->second.conn->Send(MSG_INVITATION_RESULT, {Field::I(0, 0), Field::S(0, name)});
        }
    }
    room.members.erase(name);
    RoomBroadcast(room, MSG_MEMBER_LEFT, {Field::S(0, name)});
    RoomCountChanged(room);
    // Has to be the last step, since CloseRoom destroys the room.
    if (mayClose && !room.persistent && room.members.empty())
        CloseRoom(room.id);
}

void Service::Impl::RoomRequest(Room& room, RoomMember& member, const Message& m)
{
    switch (m.type) {
    case MSG_LEAVE: {
        // Held here because LeaveRoom erases the member and its pointer with it, and the
        // connection is still needed for the close.
        std::shared_ptr<Connection> conn = member.conn;
        LeaveRoom(room, std::string(member.name));
        conn->CloseAfterSend();
        break;
    }
    case MSG_CREATE_GAME:
        CreateGame(room, member, m);
        break;
    case MSG_JOIN_GAME:
        JoinGame(room, member, m);
        break;
    case MSG_JOIN_REQUEST_REPLY:
        AnswerJoin(room, member, m);
        break;
    case MSG_INVITE:
        Invite(room, member, m);
        break;
    case MSG_INVITATION_REPLY:
        AnswerInvitation(room, member, m);
        break;
    case MSG_LEAVE_GAME:
        LeaveGame(room, std::string(member.name));
        break;
    case MSG_SET_GAME_STATE:
        SetGameState(room, member, m);
        break;
    case MSG_UDP_TEST_REQUEST:
        member.conn->Send(MSG_UDP_TEST_ADDRESS, {Field::S(0, m_options.host), Field::I(0, m_echoPort)});
        break;
    case MSG_CHAT:
        // The sender is the connection's member, whatever name the message carries.
        RoomBroadcast(room, MSG_CHAT, {Field::S(0, member.name), Field::S(1, m.s[1])});
        break;
    // String 0 names the receiver, and the sender's name is filled in from the connection's
    // member. A message to someone not in the room is dropped without an answer.
    case MSG_PRIVATE_CHAT: {
        auto to = room.members.find(m.s[0]);
        if (to != room.members.end()) {
            to->second.conn->Send(
                MSG_PRIVATE_CHAT, {Field::S(0, m.s[0]), Field::S(1, member.name), Field::S(2, m.s[2])});
        }
        break;
    }
    default:
        // MSG_KEEP_ALIVE_REPLY, a repeated MSG_MEMBER_INFO, and what a room server does not serve.
        break;
    }
}

// Refuses with -1 for a member already in a game and for a bad or taken name, 120 for an obscene
// name and -2 for a full room. The checks come before OpenGame, so a refusal by them leaves
// nothing to undo.
void Service::Impl::CreateGame(Room& room, RoomMember& member, const Message& m)
{
    const std::string& name = m.s[0];
    auto refuse = [&](int32_t result) { member.conn->Send(MSG_CREATE_GAME_RESULT, {Field::I(0, result)}); };
    if (member.gameId || !Members::ValidName(name) || room.FindGame(name))
        return refuse(-1);
    if (Obscene({name}))
        return refuse(120);
    if (room.games.size() >= m_options.maxGamesPerRoom)
        return refuse(-2); // the room holds as many games as it can
    // Each limit bounds the next and none falls below 1, so the clamps keep valid ranges. With
    // settings[1] at 8, a request for 20 players and a limit of 12 becomes 8 and 8; a setting of 0
    // is taken as 1.
    int32_t most = std::clamp(room.config.settings[1], 1, 16);
    int32_t maxPlayers = std::clamp(m.i[0], 1, most);
    int32_t playerLimit = std::clamp(m.i[1], 1, maxPlayers);
    Game* game = OpenGame(room, name, maxPlayers, playerLimit, m.i[2]);
    if (!game)
        return refuse(-1);
    // The creator is the captain once its hello reaches the game server.
    game->reserved.insert(member.name);
    // Set now and not when the hello comes, so that until then the member cannot create or join
    // another game.
    member.gameId = game->id;
    member.conn->Send(
        MSG_CREATE_GAME_RESULT, {Field::I(0, 0), Field::S(0, m_options.host), Field::I(1, game->gamePort)});
    RoomBroadcast(room, MSG_GAME_INFO,
        {Field::S(0, game->name), Field::I(0, game->maxPlayers), Field::I(1, game->playerLimit),
            Field::I(2, game->third), Field::I(3, game->factor), Field::S(1, m_options.host),
            Field::I(4, game->gamePort)});
}

// Passes the request to the captain, who is the first player in the list, and leaves the answer to
// AnswerJoin or the timer. Result -1 is sent at once when the game is unknown or not open, the
// captain is not in the room, or the member is in a game or already waiting. A game whose creator
// has not yet reached the game server has no players, so it refuses too.
void Service::Impl::JoinGame(Room& room, RoomMember& member, const Message& m)
{
    Game* game = room.FindGame(m.s[0]);
    RoomMember* captain = nullptr;
    if (game && !game->players.empty()) {
        auto it = room.members.find(game->players.front().name);
        if (it != room.members.end())
            captain = &it->second;
    }
    if (!game || !captain || member.gameId || !game->Open() || game->joinRequests.count(member.name)) {
        member.conn->Send(MSG_JOIN_RESULT, {Field::I(0, -1)});
        return;
    }
    // The captain's prompt ends with its own answer; a captain that never answers is taken as a
    // refusal once the limit has passed.
    int roomId = room.id, gameId = game->id;
    std::string requester = member.name;
    // Captures ids and a copy of the name, because the room, the game or the member may be gone
    // when it fires. An erase that removes nothing means the request has ended already, and no
    // second result is sent.
    game->joinRequests[requester] = m_loop.After(m_options.answerLimit, [this, roomId, gameId, requester] {
        Room* r = nullptr;
        Game* g = FindGame(roomId, gameId, &r);
        if (!g || !g->joinRequests.erase(requester))
            return;
        auto it = r->members.find(requester);
        if (it != r->members.end())
            it->second.conn->Send(MSG_JOIN_RESULT, {Field::I(0, -1)});
    });
    captain->conn->Send(MSG_JOIN_REQUEST,
        {Field::S(0, game->name), Field::I(0, -1), Field::I(1, -1), Field::S(1, requester)});
}

void Service::Impl::AnswerJoin(Room& room, RoomMember& captain, const Message& m)
{
    const std::string& requester = m.s[0];
    Game* game = room.GameById(captain.gameId);
    // Only the captain of the game asked, and only for a request it was asked.
    if (!game || game->players.empty() || game->players.front().name != captain.name)
        return;
    auto request = game->joinRequests.find(requester);
    if (request == game->joinRequests.end())
        return;
    // Without this the old timer could fire during a later request by the same member and refuse
    // it too early.
    m_loop.Cancel(request->second);
    game->joinRequests.erase(request);
    auto it = room.members.find(requester);
    if (it == room.members.end())
        return;
    RoomMember& joiner = it->second;
    // Checked again because things may have changed while the captain thought: the joiner may have
    // entered another game, or this one may no longer be open.
    bool approved = m.i[0] == 1 && !joiner.gameId && game->Open();
    if (approved) {
        game->reserved.insert(requester);
        joiner.gameId = game->id;
    }
    joiner.conn->Send(MSG_JOIN_RESULT, {Field::I(0, approved ? 0 : -1)});
}

// Any player of the game may invite, not only the captain. An invitee can have one open invitation
// per game, though several games may ask at once. Whatever the reason an invitation cannot go out,
// the inviter gets result 0, the same as for a refusal.
void Service::Impl::Invite(Room& room, RoomMember& member, const Message& m)
{
    Game* game = room.FindGame(m.s[0]);
    const std::string& invitee = m.s[1];
    auto it = room.members.find(invitee);
    bool sent = game && game->FindPlayer(member.name) && it != room.members.end() && invitee != member.name
        && !it->second.gameId && !game->invitations.count(invitee) && game->Open();
    if (!sent) {
        member.conn->Send(MSG_INVITATION_RESULT, {Field::I(0, 0), Field::S(0, invitee)});
        return;
    }
    int roomId = room.id, gameId = game->id;
    // invitations and invitationTimers share their keys and must be filled and erased together;
    // LeaveRoom, AnswerInvitation and the timer below each clear both.
    game->invitations[invitee] = member.name;
    game->invitationTimers[invitee] = m_loop.After(m_options.answerLimit, [this, roomId, gameId, invitee] {
        Room* r = nullptr;
        Game* g = FindGame(roomId, gameId, &r);
        if (!g)
            return;
        auto invitation = g->invitations.find(invitee);
        if (invitation == g->invitations.end())
            return;
        std::string inviter = invitation->second;
        g->invitations.erase(invitation);
        g->invitationTimers.erase(invitee);
        auto from = r->members.find(inviter);
        if (from != r->members.end())
            from->second.conn->Send(MSG_INVITATION_RESULT, {Field::I(0, 0), Field::S(0, invitee)});
    });
    it->second.conn->Send(MSG_INVITATION,
        {Field::S(0, game->name), Field::I(0, -1), Field::I(1, -1), Field::S(1, member.name)});
}

// The answer names the inviter and not the game, so the game is found by the pair of invitee and
// inviter. An answer to an invitation that has expired or never existed matches none and is
// ignored.
void Service::Impl::AnswerInvitation(Room& room, RoomMember& invitee, const Message& m)
{
    const std::string& inviter = m.s[0];
    Game* game = nullptr;
    for (auto& candidate : room.games) {
        auto it = candidate->invitations.find(invitee.name);
        if (it != candidate->invitations.end() && it->second == inviter)
            game = candidate.get();
    }
    if (!game)
        return;
    game->invitations.erase(invitee.name);
    m_loop.Cancel(game->invitationTimers[invitee.name]);
    game->invitationTimers.erase(invitee.name);

    // Accepting is not enough: the invitee may have joined another game meanwhile, or this one may
    // have closed to players. The inviter is then told 0, as for a refusal.
    bool accepted = m.i[0] == 1 && !invitee.gameId && game->Open();
    // The client connects to the game server before it answers, so its hello may be held.
    std::shared_ptr<Connection> held;
    int32_t heldUdpPort = 0;
    auto hello = game->heldHello.find(invitee.name);
    if (hello != game->heldHello.end()) {
        // The held hello names its connection by number, and loose has the connection itself. The
        // copy keeps it alive for the close or Admit below.
        held = game->loose[hello->second.connection];
        heldUdpPort = hello->second.udpPort;
        game->heldHello.erase(hello);
    }
    std::string name = invitee.name;
    auto from = room.members.find(inviter);
    if (from != room.members.end())
        from->second.conn->Send(MSG_INVITATION_RESULT, {Field::I(0, accepted ? 1 : 0), Field::S(0, name)});
    if (!accepted) {
        if (held)
            held->Close();
        return;
    }
    // From here the invitee counts as in the game. One whose hello is held is admitted now;
    // otherwise its name is reserved for the hello still to come.
    invitee.gameId = game->id;
    if (held)
        Admit(room, *game, name, held, heldUdpPort);
    else
        game->reserved.insert(name);
}

void Service::Impl::SetGameState(Room& room, RoomMember& member, const Message& m)
{
    Game* game = room.FindGame(m.s[0]);
    if (!game || !game->FindPlayer(member.name))
        return; // only a player of that game sets its state
    int32_t kind = m.i[0], value = m.i[1];
    // Kept so that SendGame can replay the states to those who enter later. Kinds 1 and 4 also set
    // the game's own flags: kind 1 takes the value as it is, while kind 4 is on only for exactly
    // 1.
    game->states[kind] = value;
    if (kind == 1)
        game->joinProhibited = value;
    else if (kind == 4)
        game->joinAfterStart = value == 1;
    RoomBroadcast(room, MSG_GAME_STATE, {Field::S(0, game->name), Field::I(0, kind), Field::I(1, value)});
}

} // namespace fakeservice
