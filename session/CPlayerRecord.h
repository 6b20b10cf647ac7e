// One player of the current game, and the logged-on member's own record.
//
// Threads: the records in the player list are changed and read under
// CLobbyApp::m_csPlayerList. Their numbers and flags are atomic, and the names are guarded by
// each record's own mutex and copied out on read, because g_LocalMember is also read by every
// thread outside that lock. CLocalMember's tree-entry pointers belong to the tree model and are
// only dereferenced under its lock (TreeModelLock, CTreeItemData.h).
#pragma once

#include "session/CMemberProfile.h"
#include "vnwin.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CRoomItemData;
class CGameItemData;
class COwnMemberItemData;

class CPlayerRecord {
public:
    CPlayerRecord();
    // When the own game runs (status 1 or more) and this is another player's record, the game
    // is told that the player left, once the destroying thread has let go of the session locks.
    virtual ~CPlayerRecord();
    CPlayerRecord(const CPlayerRecord&) = delete;
    CPlayerRecord& operator=(const CPlayerRecord&) = delete;

    // Clears m_bActive; 0 for another player's record, 1 for the own one.
    virtual int32_t Deactivate();

    std::string GetName() const;
    void SetName(const std::string& name);

    std::atomic<uint32_t> m_dwAddress {0}; // IPv4, network byte order
    std::atomic<int32_t> m_nUdpPort {0};
    std::atomic<int32_t> m_nPlayerNumber {-1}; // a * N + b; -1 when none
    std::atomic<int32_t> m_nPlayerNumberA {-1};
    std::atomic<int32_t> m_nPlayerNumberB {-1};
    std::atomic<bool> m_bActive {false};

protected:
    mutable std::mutex m_mxText; // guards the strings of this record and of CLocalMember
    std::string m_strName;
};

class CLocalMember : public CPlayerRecord {
public:
    CLocalMember();

    int32_t Deactivate() override;

    // Puts back what one session gave the member: its room, game and requests under way, the
    // UDP port the game gave, the profiles and tag the service sent. The name and the password
    // stay for the next log-in dialog, and m_bUdpWorks once set. Called by
    // CLobbyApp::EndSession.
    void EndSession();

    void SetProfile(const CMemberProfile& profile);
    CMemberProfile GetProfile() const;

    // The change flow of the own membership profile, from the lobby's Membership Profile
    // command. Blocks the calling thread while the sheet is open.
    void ChangeMembershipProfile(HWND parent);

    void SetPendingEmail(const std::string& email);
    std::string GetPendingEmail() const;
    void SetPendingPassword(const std::string& password);
    std::string GetPendingPassword() const;

    void SetGamingProfile(int32_t skillLevel, const std::string& location, const std::string& description);
    void GetGamingProfile(int32_t& skillLevel, std::string& location, std::string& description) const;

    void SetTargetRoom(const std::string& room);
    std::string GetTargetRoom() const;
    void SetTargetGame(const std::string& game);
    std::string GetTargetGame() const;
    void SetInvitee(const std::string& member);
    std::string GetInvitee() const;
    void SetFoundMember(const std::string& member);
    std::string GetFoundMember() const;
    void SetViewRequest(const std::string& room, int32_t kind);
    std::string GetViewRoom() const;
    void SetPassword(const std::string& password);
    std::string GetPassword() const;
    void SetLobbyTag(const std::string& tag);
    std::string GetLobbyTag() const;
    void SetCurrentRoomName(const std::string& room);
    std::string GetCurrentRoomName() const;
    void SetGameName(const std::string& game);
    std::string GetGameName() const;

    std::atomic<bool> m_bOperationPending {false};
    std::atomic<bool> m_bGameHasUdpPort {false};
    std::atomic<CRoomItemData*> m_pCurrentRoom {nullptr};
    std::atomic<CGameItemData*> m_pCurrentGame {nullptr};
    std::atomic<COwnMemberItemData*> m_pOwnEntry {nullptr};
    std::atomic<int32_t> m_nViewKind {0}; // 0 none, 1 players, 2 games
    std::atomic<bool> m_bStartRequested {false};
    std::atomic<int32_t> m_nRoomId {0};
    std::atomic<bool> m_bAdministrator {false};
    std::atomic<bool> m_bInGame {false};
    std::atomic<bool> m_bGameStarted {false};
    std::atomic<bool> m_bGameRunning {false};
    std::atomic<bool> m_bUdpWorks {false};

private:
    // Guarded by m_mxText.
    std::string m_strTargetRoom;
    std::string m_strTargetGame;
    std::string m_strInvitee;
    std::string m_strPendingEmail;
    std::string m_strPendingPassword;
    std::string m_strFoundMember;
    std::string m_strViewRoom;
    std::string m_strPassword;
    std::string m_strLobbyTag;
    std::string m_strCurrentRoom;
    std::string m_strGameName;
    CMemberProfile m_Profile;
    int32_t m_nSkillLevel = 0;
    std::string m_strLocation;
    std::string m_strDescription;
};

// The logged-on member. It lives for the whole process (it is never destroyed, so a thread
// that outlives the session never finds it gone).
extern CLocalMember& g_LocalMember;
