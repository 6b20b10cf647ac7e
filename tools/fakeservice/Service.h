// The local service: a small working lobby server with its rooms, games and relays, on one
// address (127.0.0.1 unless told otherwise) and ports of the system's choice.
//
//   lobby server   members logged on and registered from the members file, rooms listed with
//                  their room servers, news, keep-alives, public information, user game data,
//                  member search, profiles, room creation and views
//   room servers   one per room: members, games and their captains, join requests passed to
//                  the captain and answered, invitations, game start, room and private chat,
//                  game state, the address of the UDP echo
//   UDP echo       sends each MSG_HELLO probe back to its sender
//   game servers   one per game: the game's members, chat, buffer data, custom data and
//                  MSG_GAME_ADDRESS naming the game's relay
//   relays         one per game, TCP and UDP: each MSG_GAME_MESSAGE goes to the other players
//                  as MSG_GAME_POINT_MESSAGE, each point message to the player it names
//
// Threads: Start runs every server on one thread of the service's own (a poll loop); Stop, the
// destructor and the accessors may be called from any thread. The ports are fixed once Start
// has returned; the mailbox is under its own mutex.
#pragma once

#include "tools/fakeservice/Members.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakeservice {

struct RoomConfig {
    std::string name;
    int kind = 0; // 3: games of the room also exchange UDP game messages
    std::string gameType = "Sample Game";
    std::string description;
    std::string password; // the lobby's join dialog compares it; the servers do not
    int maxMembers = 64;
    // The settings of MSG_ROOM_ENTERED after the id: players needed to start, most players,
    // two values for MSG_CREATE_GAME, four stored only, the two game-chat flags, one stored
    // only, join after start, and the kind (set from `kind`).
    std::array<int32_t, 13> settings {2, 4, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0};
    // MSG_GAME_OPTION pairs sent to each member entering the room.
    std::vector<std::pair<std::string, std::string>> options;
};

// A member the service knows from its start (in addition to the members file).
struct InitialMember {
    InitialMember(std::string name, std::string password, bool admin = false)
        : name(std::move(name))
        , password(std::move(password))
        , admin(admin)
    {
    }

    std::string name;
    std::string password;
    bool admin = false;
    MemberProfile profile;
};

struct ServiceOptions {
    std::string host = "127.0.0.1"; // every server listens here; it is also what they name
    uint16_t lobbyPort = 0; // 0: the system's choice (as every other port)
    uint16_t echoPort = 0;
    std::string membersFile; // empty: the members live in memory only
    std::string mailDir; // where the passwords the service assigns are "e-mailed"; empty: nowhere
    std::vector<InitialMember> members;
    std::vector<RoomConfig> rooms = DefaultRooms();
    std::string lobbyTag = "VNW"; // the first text of MSG_NEWS
    int32_t newsTimeStamp = 1;
    std::string news = "Welcome to the local service.";
    std::vector<std::string> bannedWords; // texts holding one (any case) are refused with 120
    std::chrono::milliseconds keepAliveInterval {30000}; // MSG_KEEP_ALIVE to every client
    std::chrono::milliseconds answerLimit {45000}; // join requests and invitations unanswered
    std::size_t maxRooms = 32;
    std::size_t maxGamesPerRoom = 16;

    static std::vector<RoomConfig> DefaultRooms();
    // The rooms of the demo: the default rooms, the UDP room's games with game chat.
    static std::vector<RoomConfig> DemoRooms();
};

class Service {
public:
    explicit Service(ServiceOptions options = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Opens every listener and starts the loop; false with *error when something cannot be
    // opened or the members file cannot be read.
    bool Start(std::string* error = nullptr);
    // Ends the loop, closes every socket and waits for the thread. Idempotent.
    void Stop();

    uint16_t LobbyPort() const;
    uint16_t EchoPort() const;
    // How often a captain asked to start a game that had started already.
    int LateStartRequests() const;
    // The rooms the service started with: id and room server port, in order.
    std::vector<std::pair<int, uint16_t>> RoomPorts() const;
    // One line for scripts: "fakeservice lobby=P echo=P rooms=ID:P,ID:P".
    std::string PortsLine() const;

    // The last password the service assigned to that member and "e-mailed"; empty when none.
    // Taking it removes it from the mailbox.
    std::optional<std::string> TakeMail(const std::string& member);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace fakeservice
