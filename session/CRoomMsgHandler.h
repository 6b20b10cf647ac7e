// The handler of the room server's messages: the room entry and its listing, members and games,
// the result of creating a game, game options and player positions, the UDP test address, join
// requests and invitations with their answers, the start and state of games, players joining
// and leaving games, room chat and private messages, and the keep-alive.
//
// Threads: the room receive thread alone. A prompt or box it opens blocks that thread (no
// further room message is handled meanwhile) and ends with its default answer when the thread
// is told to stop or the library closes. It holds no lock while it calls the tree, a box or the
// game: the player list is changed under CLobbyApp::m_csPlayerList, and the deliveries to the
// game are made after that lock is let go. The mute and refusal settings are read at each message.
#pragma once

#include "protocol/ProcessMsg.h"

#include <atomic>
#include <memory>
#include <string>

class CRoomConnection;

class CRoomMsgHandler : public ProcessMsg {
public:
    // connection: the one whose messages are handled, which the answers go out on.
    CRoomMsgHandler(std::shared_ptr<const FrmtCtrl> table, std::weak_ptr<CRoomConnection> connection);

    int32_t OnUdpTestAddress(const uint8_t* msg) override;
    int32_t OnMemberInfo(const uint8_t* msg) override;
    int32_t OnMemberEntered(const uint8_t* msg) override;
    int32_t OnMemberLeft(const uint8_t* msg) override;
    int32_t OnKeepAlive(const uint8_t* msg) override;
    int32_t OnRoomEntered(const uint8_t* msg) override;
    int32_t OnListCount(const uint8_t* msg) override;
    int32_t OnGameInfo(const uint8_t* msg) override;
    int32_t OnCreateGameResult(const uint8_t* msg) override;
    int32_t OnGameStarted(const uint8_t* msg) override;
    int32_t OnGameState(const uint8_t* msg) override;
    int32_t OnGameRemoved(const uint8_t* msg) override;
    int32_t OnInvitation(const uint8_t* msg) override;
    int32_t OnInvitationResult(const uint8_t* msg) override;
    int32_t OnJoinRequest(const uint8_t* msg) override;
    int32_t OnJoinResult(const uint8_t* msg) override;
    int32_t OnPlayerJoined(const uint8_t* msg) override;
    int32_t OnPlayerLeft(const uint8_t* msg) override;
    int32_t OnRoom413(const uint8_t* msg) override;
    int32_t OnGameOption(const uint8_t* msg) override;
    int32_t OnPlayerPosition(const uint8_t* msg) override;
    int32_t OnChat(const uint8_t* msg) override;
    int32_t OnPrivateChat(const uint8_t* msg) override;

    // Gives the member's record in the player list its number a * N + b (N the game's
    // player-number factor, 0 for a game the tree does not hold), in 32-bit arithmetic that
    // wraps; the own record's number also goes to g_LocalMember. The number, or -1 when the
    // list holds no such member.
    static int SetPlayerNumber(const std::string& member, const std::string& game, int a, int b);

private:
    std::shared_ptr<CRoomConnection> Connection() const;
    // The mute rule of room chat and private messages.
    static bool IsMutedSender(const std::string& sender);
    static void EndRoomListing(const std::string& roomName);

    std::weak_ptr<CRoomConnection> m_connection;
};

// The game options of the entered room (g_pGameOptions): name and value pairs in the order the
// room server sent them, from the first MSG_GAME_OPTION after a room entry until the next entry
// or the room's disconnect. One mutex guards them; any thread may call these.
void AddGameOption(const std::string& name, const std::string& value);
void ClearGameOptions();
// The value of the first option of exactly that name; false when there is none.
bool FindGameOption(const std::string& name, std::string& value);
bool HasGameOptions();

// Members of the room listing still to come.
extern std::atomic<int> g_nListingRemaining;
// One above the highest player number given so far.
extern std::atomic<int> g_nNextPlayerNumber;
// Whether the game the member last entered was already in progress.
extern std::atomic<bool> g_bGameWasRunning;
