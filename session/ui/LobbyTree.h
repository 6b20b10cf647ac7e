// The lobby tree: its model updates, queries, actions and the results the handlers report.
//
// The receive threads, the game's thread and the lobby window's thread call it. Calls that only
// change or read the entries run on the calling thread under the tree model's lock (see
// CTreeItemData.h); calls that open a dialog block the calling thread until it closes. The
// entries the queries return stay valid only while the caller holds the model lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class CTreeItemData;
class CRoomItemData;

class ILobbyTree {
public:
    virtual ~ILobbyTree() = default;

    // --- queries ---
    virtual CTreeItemData* FindEntry(const std::string& name) = 0;
    virtual std::string GetRoomName(int roomId) = 0;
    virtual bool GetGameServer(const std::string& game, std::string& serverAddress, int& serverPort) = 0;
    // False with all four set to 0 when the tree holds no such game.
    virtual bool GetGameSettings(
        const std::string& game, int* maxPlayers, int* playerLimit, int* thirdNumber, int* playerNumberFactor)
        = 0;
    virtual int GetTotalMembers() = 0; // m_nTotalMembers
    virtual void SetRoomServer(int roomId) = 0;
    // The end of a room's listing: the room's item expanded and scrolled to the top of the view.
    virtual void ExpandRoom(const std::string& /*roomName*/) { }
    // The game's member items sorted again by player number (the game's factor as parameter).
    virtual void SortGameMembers(const std::string& /*game*/) { }

    // --- model updates ---
    virtual void AddRoom(const std::string& name, int roomId, const std::string& gameTitle,
        const std::string& password, const std::string& description, const std::string& serverAddress,
        int third, int memberCount, char flag, int serverPort)
        = 0;
    virtual void AddGame(const std::string& name, const std::string& serverAddress, int maxPlayers,
        int playerLimit, int thirdNumber, int playerNumberFactor, int serverPort)
        = 0;
    virtual void AddMemberToRoom(int roomId, const std::string& member) = 0;
    virtual void AddMemberToGame(int roomId, const std::string& game, int a, int b, const std::string& member)
        = 0;
    virtual void RemoveEntry(const std::string& name) = 0;
    virtual void SetRoomMemberCount(int roomId, int count) = 0;
    virtual void SetRoomSettings(int roomId, const std::array<int, 13>& settings) = 0;
    virtual void MarkGameStarted(const std::string& game) = 0;
    virtual void UpdateGameIcon(const std::string& game) = 0;
    virtual void UpdateGameState(const std::string& game, int kind, int value) = 0;
    virtual void UpdateMember(const std::string& member, int status, const std::string& location,
        const std::string& description, uint32_t address, int udpPort)
        = 0;

    // --- actions ---
    virtual void JoinRoom(int roomId) = 0;
    virtual void LeaveGame() = 0;
    virtual void FindMember(const std::string& member) = 0;
    virtual void RequestRoomView(int roomId) = 0;
    virtual void ResetSession() = 0;
    // The Create Room dialog, then the request; forced offers no Cancel.
    virtual void CreateRoom(const std::string& /*prompt*/, bool /*forced*/) { }
    // The Create Game dialog for the room, then the request (the lobby window's thread).
    virtual void CreateGame(const CRoomItemData* /*room*/) { }
    virtual void RequestJoinGame(const std::string& /*game*/) { }
    // What the game server's start request returned.
    virtual bool StartGame() { return false; }
    virtual void InviteMember(const std::string& /*member*/) { }
    // The Gaming Profile dialog with the own profile, then the changed profile sent.
    virtual void EditGamingProfile() { }

    // --- results reported by the handlers (error 0 is success) ---
    virtual void OnRoomCreateFailed(int error) = 0;
    virtual void OnRoomJoinFailed(int error) = 0;
    virtual void OnGameCreateFailed(int error) = 0;
    virtual void OnGameJoinFailed(int error) = 0;
    virtual void OnGameStartResult(int error) = 0;
    virtual void OnMemberLeftGame(const std::string& game, int a, int b, const std::string& member) = 0;
    virtual void EndInvitationWait() = 0;
    virtual void OnFindMemberResult(int roomId) = 0;
    virtual void OnRoomViewFailed(int error) = 0;
    virtual void OnRoomViewResult() = 0;
};
