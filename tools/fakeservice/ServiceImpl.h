// The local service's state and servers (private to Service.cpp, RoomServer.cpp and
// GameServer.cpp).
//
// Threads: everything here runs on the service's loop thread, except the mailbox (m_mailMutex)
// and the ports, which are written before the thread starts. No lock otherwise.
#pragma once

#include "tools/fakeservice/EventLoop.h"
#include "tools/fakeservice/Service.h"

#include <netinet/in.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace fakeservice {

struct LobbySession {
    enum State { Fresh, LoggedOn, Registered, Ended };
    std::shared_ptr<Connection> conn;
    State state = Fresh;
    std::string member;
    int grantedRoom = 0; // the room whose join the lobby accepted last
};

struct Game;

struct RoomMember {
    std::string name;
    std::shared_ptr<Connection> conn;
    uint8_t status = 1; // skill level, plus 0x40 for an operator
    std::string description, location;
    int32_t udpPort = 0;
    int gameId = 0; // the game it plays in or has a seat reserved in
};

struct Player {
    std::string name;
    int32_t number = 0;
    std::shared_ptr<Connection> game; // its game-server connection
    std::shared_ptr<Connection> relay; // its relay connection, once logged on there
    // Game messages for it that came before its relay log-on, delivered at the log-on.
    std::vector<Bytes> early;
    std::size_t earlyBytes = 0;
    sockaddr_in udp {}; // where its UDP game messages come from and go to; port 0: none
    bool active = false;
};

struct Game {
    int id = 0;
    int roomId = 0;
    std::string name;
    int32_t maxPlayers = 0, playerLimit = 0, third = 0, factor = 0;
    std::vector<Player> players; // in the order they came in; the first is the captain
    std::set<std::string> reserved; // seats given (created, approved, accepted), no hello yet
    std::map<std::string, std::string> invitations; // invitee -> inviter
    std::map<std::string, uint64_t> invitationTimers;
    std::map<std::string, uint64_t> joinRequests; // requester -> answer timer
    bool started = false;
    int32_t joinProhibited = 0;
    bool joinAfterStart = false;
    std::map<int32_t, int32_t> states; // the last value of each MSG_SET_GAME_STATE kind
    std::map<int16_t, std::string> slots; // buffer data
    int gameFd = -1, relayFd = -1, udpFd = -1;
    uint16_t gamePort = 0, relayPort = 0, udpPort = 0;
    // Connections not (or no longer) a player's: before a hello, an invitee's hello held for its
    // answer, a relay client before its log-on, and those of players who left.
    std::map<int, std::shared_ptr<Connection>> loose;
    struct Held {
        int connection; // its id in loose
        int32_t udpPort;
    };
    std::map<std::string, Held> heldHello; // invitee -> its hello, until it answers
    // Relay connections of players who left, by id: what comes on them was sent before the
    // leave (which travels on the game-server connection) and still goes to the others. A
    // player's relay log-on may even come after its leave, so who left is kept by name.
    std::map<int, Player> departed;
    std::map<std::string, Player> left;

    Player* FindPlayer(const std::string& member);
    Player* PlayerOn(const Connection& conn, bool relay);
    bool SeatFree() const { return players.size() + reserved.size() < static_cast<std::size_t>(playerLimit); }
    bool Open() const { return SeatFree() && !joinProhibited && (!started || joinAfterStart); }
};

struct Room {
    int id = 0;
    RoomConfig config;
    bool persistent = true; // created by members: removed once empty
    int listenFd = -1;
    uint16_t port = 0;
    std::map<int, std::shared_ptr<Connection>> arriving; // before their MSG_MEMBER_INFO
    std::map<std::string, RoomMember> members;
    std::vector<std::unique_ptr<Game>> games;

    RoomMember* MemberOn(const Connection& conn);
    Game* FindGame(const std::string& name);
    Game* GameById(int id);
};

struct Service::Impl {
    explicit Impl(ServiceOptions options);
    ~Impl();

    bool Start(std::string* error);
    void Stop();

    // --- lobby (Service.cpp) ---
    void OnLobbyClient(int fd);
    void OnLobbyMessage(int id, const Message& m);
    void OnLobbyClosed(int id);
    void EndSession(LobbySession& s);
    void LogOn(LobbySession& s, const Message& m);
    void CreateMember(LobbySession& s, const Message& m);
    void LobbyRequest(LobbySession& s, const Message& m);
    void CreateRoom(LobbySession& s, const Message& m);
    void ViewRoom(LobbySession& s, int32_t roomId);
    void GamingProfile(LobbySession& s, const Message& m);
    void ChangeProfile(LobbySession& s, const Message& m);
    void SendProfile(Connection& conn, const Member& member);
    std::vector<Field> RoomInfoFields(const Room& room) const;
    LobbySession* SessionOf(const std::string& member);
    void LobbyBroadcast(int32_t type, const std::vector<Field>& fields);
    bool Obscene(const std::vector<std::string>& texts) const;
    std::string AssignPassword(const std::string& member);
    void Mail(const std::string& member, const std::string& password);

    // --- rooms (RoomServer.cpp) ---
    Room* OpenRoom(RoomConfig config, bool persistent, std::string* error);
    void CloseRoom(int roomId);
    void OnRoomClient(int roomId, int fd);
    void OnRoomMessage(int roomId, Connection& conn, const Message& m);
    void OnRoomClosed(int roomId, Connection& conn);
    void EnterRoom(Room& room, Connection& conn, const Message& info);
    void LeaveRoom(Room& room, const std::string& member, bool mayClose = true);
    void RoomRequest(Room& room, RoomMember& member, const Message& m);
    void CreateGame(Room& room, RoomMember& member, const Message& m);
    void JoinGame(Room& room, RoomMember& member, const Message& m);
    void AnswerJoin(Room& room, RoomMember& captain, const Message& m);
    void Invite(Room& room, RoomMember& member, const Message& m);
    void AnswerInvitation(Room& room, RoomMember& invitee, const Message& m);
    void SetGameState(Room& room, RoomMember& member, const Message& m);
    void RoomBroadcast(
        Room& room, int32_t type, const std::vector<Field>& fields, const std::string& except = {});
    void SendMember(Connection& to, const RoomMember& member);
    void SendGame(Connection& to, const Room& room, const Game& game);
    void RoomCountChanged(const Room& room);
    Room* FindRoom(int roomId);
    Room* RoomOf(const std::string& member, RoomMember** found = nullptr);

    // --- games and relays (GameServer.cpp) ---
    Game* OpenGame(
        Room& room, const std::string& name, int32_t maxPlayers, int32_t playerLimit, int32_t third);
    void RemoveGame(Room& room, int gameId);
    void RemoveGameIfEmpty(Room& room, int gameId);
    void LeaveGame(Room& room, const std::string& member);
    void StartGame(Room& room, Game& game);
    void Admit(
        Room& room, Game& game, const std::string& member, std::shared_ptr<Connection> conn, int32_t udpPort);
    void OnGameClient(int roomId, int gameId, int fd);
    void OnGameMessage(int roomId, int gameId, Connection& conn, const Message& m);
    void OnRelayClient(int roomId, int gameId, int fd);
    void OnRelayMessage(int roomId, int gameId, Connection& conn, const Message& m);
    void OnRelayDatagram(int roomId, int gameId);
    void RelayGameMessage(Game& game, const Player& from, const Message& m, bool udp);
    void OnEchoDatagram();
    Game* FindGame(int roomId, int gameId, Room** room = nullptr);
    std::shared_ptr<Connection> Track(int fd);

    void KeepAlive();

    ServiceOptions m_options;
    EventLoop m_loop;
    Members m_members;
    std::thread m_thread;
    bool m_started = false;

    int m_lobbyFd = -1;
    uint16_t m_lobbyPort = 0;
    int m_echoFd = -1;
    uint16_t m_echoPort = 0;
    std::atomic<int> m_lateStartRequests {0}; // MSG_START_GAME for a game already started
    std::vector<std::pair<int, uint16_t>> m_initialRooms;

    std::map<int, LobbySession> m_lobby; // by connection id
    std::map<int, std::unique_ptr<Room>> m_rooms; // by room id
    int m_nextRoomId = 1;
    int m_nextGameId = 1;
    // User game data by member, key and number.
    std::map<std::tuple<std::string, std::string, int16_t>, std::string> m_gameData;
    std::size_t m_complaints = 0;
    // Every TCP connection, for the keep-alive probes.
    std::map<int, std::weak_ptr<Connection>> m_connections;

    std::mutex m_mailMutex; // over m_mail
    std::map<std::string, std::string> m_mail;
};

} // namespace fakeservice
