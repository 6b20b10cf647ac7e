// The lobby tree's entries: the client's model of the root, the rooms, the games and the members.
//
// The tree of the lobby UI owns the entries and shows them; the handlers change them through
// the tree's model updates. Threads: the receive threads write the entries and the lobby
// window's thread reads them, so every field of every entry is read and written only under
// TreeModelLock(). The entries' calls into the UI (the status information, the game's icon, the
// wait cursor) are built under that lock and made once the calling thread has let go of it.
#pragma once

#include "session/DeferringLock.h"

#include <cstdint>
#include <string>
#include <vector>

enum : int {
    ITEMKIND_ROOT = 1,
    ITEMKIND_ROOM = 2,
    ITEMKIND_GAME = 3,
    ITEMKIND_MEMBER = 4,
    ITEMKIND_OWN_MEMBER = 5,
};

enum : int { ROOMKIND_UDP = 3 };

// The one lock of the tree model. Deleting an entry and clearing every pointer to it
// (g_LocalMember's current room, game and own entry, the frame's shown entry) is one step under it.
CDeferringLock& TreeModelLock();

class CTreeItemData {
public:
    virtual ~CTreeItemData() = default;
    virtual const char* GetName() const = 0;
    // When this entry is the frame's shown entry, passes its information texts to the status
    // bar; otherwise does nothing.
    virtual void ShowInfo() const = 0;

    int m_nKind = -1;

protected:
    // Hands the texts to the status bar after the model lock is let go, when this entry is
    // shown. Called with the model lock held.
    void PostStatusInfo(int layout, std::vector<std::string> texts) const;
};

class CRootItemData : public CTreeItemData {
public:
    void Set(int kind, const std::string& name);
    const char* GetName() const override { return m_strName.c_str(); }
    void ShowInfo() const override;

    std::string m_strName;
};

class CRoomItemData : public CTreeItemData {
public:
    void Set(int kind, const std::string& name, int roomId, const std::string& gameTitle,
        const std::string& description, int memberCount, const std::string& password,
        const std::string& server, int serverPort);
    void SetSettings(int minPlayers, int maxPlayers, int gameParamA, int gameParamB, int setting5,
        int setting6, int setting7, int setting8, int gameChat1, int gameChat2, int setting11,
        int joinAfterStart, int roomKind);
    void MarkEntered() { m_bEntered = true; }
    void MarkLeft() { m_bEntered = false; }
    int GetMemberCount() const { return m_nMemberCount; }
    void SetMemberCount(int count);
    const char* GetName() const override { return m_strName.c_str(); }
    void ShowInfo() const override;

    std::string m_strGameTitle;
    std::string m_strDescription;
    int m_nMinPlayers = 1;
    int m_nMaxPlayers = 1;
    int m_nGameParamA = 1;
    int m_nGameParamB = 1;
    int m_nSetting5 = 0;
    int m_nSetting6 = 0;
    int m_nSetting7 = 1;
    int m_nSetting8 = 1;
    int m_bGameChat1 = 0;
    int m_bGameChat2 = 1;
    int m_nSetting11 = 1;
    int m_bJoinAfterStart = 0;
    int m_nRoomKind = 0;
    int m_nMemberCount = 0;
    bool m_bEntered = false;
    std::string m_strName;
    std::string m_strPassword; // kept in memory only: never shown, logged or stored
    int m_nRoomId = -1;
    std::string m_strServer;
    int m_nServerPort = -1;
};

class CGameItemData : public CTreeItemData {
public:
    void Set(int kind, const std::string& name, int maxPlayers, int playerLimit, int thirdValue,
        int playerNumberFactor, bool joinAfterStart, const std::string& server, int serverPort);
    void AddMember(const std::string& member);
    void RemoveMember(const std::string& member);
    std::string GetCaptain() const;
    std::string GetMember(int index) const;

    int GetMemberCount() const { return m_nMemberCount; }
    int GetMaxPlayers() const { return m_nMaxPlayers; }
    int GetPlayerLimit() const { return m_nPlayerLimit; }
    int GetThirdNumber() const { return m_nThirdValue; }
    int GetPlayerNumberFactor() const { return m_nPlayerNumberFactor; }
    bool IsJoinAfterStartAllowed() const { return m_bJoinAfterStart; }
    void SetJoinAfterStartAllowed(bool allowed) { m_bJoinAfterStart = allowed; }
    bool IsInProgress() const { return m_bInProgress; }
    void SetInProgress(bool inProgress) { m_bInProgress = inProgress; }
    bool IsStarted() const { return m_bStarted; }
    void SetStarted() { m_bStarted = true; }
    bool IsFull() const { return m_bFull; }
    int IsJoinProhibited() const { return m_nJoinProhibited; }
    void SetJoinProhibited(int value) { m_nJoinProhibited = value; }

    const char* GetName() const override { return m_strName.c_str(); }
    void ShowInfo() const override;

    int m_nJoinProhibited = 0;
    std::vector<std::string> m_astrMembers; // in order of joining; the first is the captain
    int m_nMemberCount = 0;
    int m_nMaxPlayers = 0;
    int m_nPlayerLimit = 0;
    int m_nThirdValue = 0;
    int m_nPlayerNumberFactor = 0;
    bool m_bJoinAfterStart = false;
    bool m_bInProgress = false;
    bool m_bStarted = false;
    bool m_bFull = false;
    std::string m_strName;
    std::string m_strServer;
    int m_nServerPort = 0;
};

class CMemberItemData : public CTreeItemData {
public:
    void Set(int kind, const std::string& name, const std::string& game, int a, int b);
    void SetInGame() { m_bInGame = true; }
    void ClearInGame() { m_bInGame = false; }
    bool IsInGame() const { return m_bInGame; }
    void Update(int skillLevel, const std::string& location, const std::string& description, uint32_t address,
        int udpPort);
    int GetPlayerNumberA() const { return m_nPlayerNumberA; }
    int GetPlayerNumberB() const { return m_nPlayerNumberB; }
    const char* GetName() const override { return m_strName.c_str(); }
    void ShowInfo() const override;

    std::string m_strName;
    std::string m_strGame;
    bool m_bInGame = false;
    int m_nPlayerNumberA = -1;
    int m_nPlayerNumberB = -1;
    int m_nSkillLevel = -1;
    std::string m_strLocation;
    std::string m_strDescription;
    uint32_t m_dwAddress = 0;
    int m_nUdpPort = 0;
};

class COwnMemberItemData : public CTreeItemData {
public:
    void Set(int kind, const std::string& name, const std::string& game);
    // Copies the gaming profile of g_LocalMember.
    void LoadProfile();
    // A negative level keeps the old profile; the information is refreshed either way.
    void SetGamingProfile(int skillLevel, const std::string& location, const std::string& description);
    const char* GetName() const override { return m_strName.c_str(); }
    void ShowInfo() const override;

    std::string m_strName;
    std::string m_strGame;
    int m_nSkillLevel = -1;
    std::string m_strLocation;
    std::string m_strDescription;
};

// The lobby tree's answer to GetGameSettings for entry: false, with every number 0, when there is
// no such game. Any of the outputs may be null.
bool ReadGameSettings(
    const CGameItemData* entry, int* maxPlayers, int* playerLimit, int* thirdNumber, int* playerNumberFactor);

// "Novice" for level 1 and for every level outside 1 to 4.
const char* SkillLevelText(int level);
