// The application object: the root of the session state that every subsystem reads.
//
// Threads: the game's thread (exports, log-on, CloseDLL), the lobby window's thread and every
// receive thread. The connection pointers, the message table and the Winsock manager are shared
// slots: readers take a snapshot, so an object stays alive while anyone still uses it, including
// a worker thread that was given up on. The flags are atomic. m_pPlayerList and the records in
// it are guarded by m_csPlayerList, which lives as long as the process (a thread given up on
// may still hold it).
#pragma once

#include "platform/Event.h"
#include "platform/Registry.h"
#include "session/DeferringLock.h"
#include "session/SharedSlot.h"
#include "vnwin.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CLobbyConnection;
class CRoomConnection;
class CGameServerConnection;
class CGameMsgConnection;
class CUdpGameConnection;
class CUdpTest;
class RQComMgr;
class FrmtCtrl;
class Lst;
struct ChatNotifyRecord;
struct SpecialChatNotifyRecord;

class CLobbyApp {
public:
    CLobbyApp();
    ~CLobbyApp();
    CLobbyApp(const CLobbyApp&) = delete;
    CLobbyApp& operator=(const CLobbyApp&) = delete;

    // Run once when the library is loaded. ActiveX containment has no counterpart here.
    bool InitInstance();

    // The log-on sequence, on the game's thread: the log-in dialog and the lobby connection
    // until the server accepts the member or the user gives up (LogOn.cpp). TRUE when logged on
    // and the lobby window was started.
    BOOL LogOn(const std::string& host, int port);
    // Starts the lobby window and waits (Settings::readyWaitMs) for the first room entry.
    BOOL StartLobbyThread();
    // Ends the lobby window's first wait when no room is being joined; once a session.
    void EndWaitWithoutRoom();

    // The teardown that CloseDLL asks for. Safe with no log-on, twice, and when re-entered
    // (a nested or concurrent call returns 1 at once). Never waits for its own thread; when the
    // lobby window does not end in time, whatever that window can still reach is kept alive.
    int Shutdown();

    // The wait-cursor hook: 1 begins, -1 ends, 0 restores; counted, never below 0.
    void DoWaitCursor(int code);
    bool IsWaitCursorShown() const { return m_nWaitCursorCount.load() > 0; }

    // What one session owns besides its connections, lists and windows: every flag and count
    // below, in g_LocalMember and in the session's globals. BeginSession sets up a log-on;
    // EndSession, the last step of Shutdown, puts all of it back, so that a later log-on in this
    // process starts as the first did. A new per-session flag belongs in these two.
    void BeginSession();
    void EndSession();

    // --- the application profile (registry) ---
    // HKEY_CURRENT_USER\Software\Varnholt On-Line\VarnholtNW
    vnw::RegKey ProfileRoot() const;
    // The section "Players\" + member, the member name being one key component.
    vnw::RegKey MemberSection(const std::string& member) const;
    int GetProfileInt(const vnw::RegKey& section, const std::string& entry, int defaultValue) const;
    std::string GetProfileString(
        const vnw::RegKey& section, const std::string& entry, const std::string& defaultValue) const;
    bool WriteProfileInt(const vnw::RegKey& section, const std::string& entry, int value) const;
    bool WriteProfileString(
        const vnw::RegKey& section, const std::string& entry, const std::string& value) const;

    // --- per-member values, with their defaults (empty member: the logged-on member) ---
    // An integer value of the member table; unknown names read 0.
    int GetMemberInt(const std::string& value, const std::string& member = {}) const;
    bool WriteMemberInt(const std::string& value, int number, const std::string& member = {}) const;
    std::string GetMemberString(const std::string& value, const std::string& member = {}) const;
    bool WriteMemberString(
        const std::string& value, const std::string& text, const std::string& member = {}) const;
    // "MessageTimeStamp", kept under the member's section + the lobby tag (one component).
    int GetMessageTimeStamp(const std::string& lobbyTag, const std::string& member = {}) const;
    bool WriteMessageTimeStamp(const std::string& lobbyTag, int stamp, const std::string& member = {}) const;
    // The numbered lists of a member's section ("MuteList" with "MutePlayer%i", ...), from 1.
    std::vector<std::string> ReadMemberList(
        const std::string& listKey, const std::string& valuePrefix, const std::string& member = {}) const;
    bool WriteMemberList(const std::string& listKey, const std::string& valuePrefix,
        const std::vector<std::string>& names, const std::string& member = {}) const;
    // The members of the key "Players", and the removal of one with its saved password.
    std::vector<std::string> EnumMembers() const;
    bool DeleteMember(const std::string& member) const;

    // The saved "Password": in the secret store only, never in the clear. Saving the empty
    // text deletes it; where no secret store exists nothing is saved and CanSavePassword is false.
    bool CanSavePassword() const;
    std::string GetSavedPassword(const std::string& member) const;
    bool WriteSavedPassword(const std::string& member, const std::string& password) const;

    // --- session state ---
    const std::shared_ptr<vnw::Event> m_hGPMainWindowEvent; // "WaitForGPMainWindow", auto reset
    SharedSlot<vnw::Event> m_hLobbyReadyEvent; // "QOR.NET is ready %i" while awaited

    std::atomic<bool> m_bReceiveErrorShown {false};
    std::atomic<bool> m_bFirstWaitEnded {false}; // by EndWaitWithoutRoom
    // Counts the sessions begun and ended: a thread of an ended session that was given up on
    // finds its number old and leaves the next session alone (StartSessionThread).
    std::atomic<uint32_t> m_nSessionNumber {0};
    std::atomic<bool> m_bLobbyConnected {false};
    std::atomic<bool> m_bRoomConnected {false};
    std::atomic<bool> m_bGameServerConnected {false};
    std::atomic<bool> m_bGameMsgConnected {false};

    SharedSlot<CLobbyConnection> m_pLobbyConnection; // non-null: logged on
    SharedSlot<CRoomConnection> m_pRoomConnection;
    SharedSlot<CGameServerConnection> m_pGameServerConnection;
    SharedSlot<CGameMsgConnection> m_pGameMsgConnection;
    SharedSlot<CUdpGameConnection> m_pUdpGameConnection;
    SharedSlot<CUdpTest> m_pUdpTest;

    CDeferringLock m_csPlayerList;
    std::unique_ptr<Lst> m_pPlayerList; // guarded by m_csPlayerList; null after Shutdown

    // The Winsock manager. Whoever makes it gives the shared pointer a deleter that runs
    // RQComMgr::Cleanup before the delete, so the cleanup happens when its last user lets go.
    SharedSlot<RQComMgr> m_pComMgr;

private:
    std::atomic<bool> m_bShuttingDown {false};
    std::atomic<int> m_nWaitCursorCount {0};
};

// The session's globals of this object's teardown.
extern SharedSlot<FrmtCtrl> g_pMsgTable; // made by the log-on, freed by Shutdown
extern SharedSlot<ChatNotifyRecord> g_pChatNotify; // the chat registrations' records
extern SharedSlot<SpecialChatNotifyRecord> g_pSpecialChatNotify;
extern std::atomic<bool> g_bClosing; // set by CloseDLL: threads stop their work
extern std::atomic<bool> g_bInputBlocked; // the lobby window ignores input
extern std::atomic<bool> g_bMsgBoxSuppressed; // HideGatheringPlace: the boxes answer unseen
extern const int g_nLanguageId; // 7 for a German locale, else 9

// The application object. It lives for the whole process (it is never destroyed, so a thread
// that outlives the session never finds it gone).
extern CLobbyApp& theApp;
