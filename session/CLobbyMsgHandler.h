// The handler of the lobby server's messages: keep-alive, room answers and listings, views,
// profiles, public information, user game data, moderator, system-operator and news texts.
//
// Threads: the lobby receive thread alone, which makes the object once the lobby window's tree
// exists. It holds no lock while it calls the tree, a box or the game. The view list is shared
// with the tree under its own mutex.
#pragma once

#include "VarnholtNW.h"
#include "protocol/ProcessMsg.h"

#include <memory>
#include <string>
#include <vector>

class CLobbyConnection;

class CLobbyMsgHandler : public ProcessMsg {
public:
    // connection: the one whose messages are handled (its replies and user-game-data state).
    CLobbyMsgHandler(std::shared_ptr<const FrmtCtrl> table, std::weak_ptr<CLobbyConnection> connection);

    int32_t OnConnectBackResult(const uint8_t* msg) override;
    int32_t OnLeave(const uint8_t* msg) override;
    int32_t OnGamingProfile(const uint8_t* msg) override;
    int32_t OnKeepAlive(const uint8_t* msg) override;
    int32_t OnStatusReply(const uint8_t* msg) override;
    int32_t OnJoinRoomResult(const uint8_t* msg) override;
    int32_t OnCreateRoomResult(const uint8_t* msg) override;
    int32_t OnLobby305(const uint8_t* msg) override;
    int32_t OnRoomInfo(const uint8_t* msg) override;
    int32_t OnLobby307(const uint8_t* msg) override;
    int32_t OnFindMemberResult(const uint8_t* msg) override;
    int32_t OnRoomRemoved(const uint8_t* msg) override;
    int32_t OnRoomMemberCount(const uint8_t* msg) override;
    int32_t OnViewRoomResult(const uint8_t* msg) override;
    int32_t OnGamingProfileResult(const uint8_t* msg) override;
    int32_t OnMembershipProfileResult(const uint8_t* msg) override;
    int32_t OnMembershipProfile(const uint8_t* msg) override;
    int32_t OnPublicInfo(const uint8_t* msg) override;
    int32_t OnUserGameData(const uint8_t* msg) override;
    int32_t OnSaveUserGameDataResult(const uint8_t* msg) override;
    int32_t OnListCount(const uint8_t* msg) override;
    int32_t OnGameInfo(const uint8_t* msg) override;
    int32_t OnPlayerJoined(const uint8_t* msg) override;
    int32_t OnModeratorMessage(const uint8_t* msg) override;
    int32_t OnSysopMessage(const uint8_t* msg) override;
    int32_t OnNews(const uint8_t* msg) override;

private:
    std::shared_ptr<CLobbyConnection> Connection() const;
    void ServiceText(const std::string& text, const char* label, int kind);

    std::weak_ptr<CLobbyConnection> m_connection;
};

// The names a View Players or View Games request collects (g_pViewList) and the player entries
// still expected (g_nViewCount), shared with the tree, which reads and resets them.
struct ViewListState {
    bool exists = false; // a list was made for the pending view
    std::vector<std::string> names;
    int remaining = 0;
};
ViewListState GetViewList();
// Drops the list (the tree, once its dialog has shown it).
void ResetViewList();
