/*
 * Stands in for a person at the lobby: one object answers the log-in, the message boxes and the
 * prompts from a text script, and keeps a windowless model of rooms, games and members. The
 * session's calls change that model under TreeModelLock(), and many of them then wake the actor
 * thread, which starts when the game shows the lobby and creates or joins a game once the model
 * allows it. Closing the lobby window ends the actor before the model is cleared. The object is
 * made once and given a new script for a later log-on.
 */
#include "api/ScriptedLobby.h"

#include "api/GameInterface.h"
#include "api/LobbyWindows.h"

#include "platform/Settings.h"

#include "session/CGameServerConnection.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomConnection.h"
#include "session/CTreeItemData.h"
#include "session/CUdpTest.h"
#include "session/ui/GameChatWindow.h"
#include "session/ui/GameRequestPrompt.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/LogInDialog.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/NewsWindow.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiHost.h"
#include "session/ui/UiSeam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Defined in api/LifeCycle.cpp. The declaration must stay outside the unnamed namespace, or it
// would name a different function that has no body.
void LeaveGameWithoutTree();

namespace {

// Cuts spaces, tabs and carriage returns from both ends: "  a b " has its first kept character at
// 2 and its last at 4, so 3 characters, "a b", remain. Text of nothing else gives an empty string.
std::string Trim(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Accepts decimal text only when all of it is used and the value lies within low and high, both
// included: "12" passes, "12x" leaves end on the x and fails. On failure out keeps its value.
bool ParseNumber(const std::string& text, int low, int high, int& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || value < low || value > high)
        return false;
    out = static_cast<int>(value);
    return true;
}

// The first line of what the descriptor holds, at most 256 bytes.
bool ReadFirstLine(int fd, std::string& line)
{
    line.clear();
    char c = 0;
    for (;;) {
        // One byte at a time, so nothing beyond the line end is taken from a pipe or other shared
        // descriptor. A read interrupted by a signal is repeated.
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // End of input and a read error end the line just as a newline does; what came before them
        // counts as the line.
        if (got <= 0 || c == '\n')
            break;
        // A line of exactly 256 bytes passes when a newline or the end follows; one more byte
        // makes the call fail.
        if (line.size() >= 256)
            return false;
        line.push_back(c);
    }
    // Lines ending in CR LF lose the CR too. A line left empty by this counts as no line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return !line.empty();
}

// --- the scripted user ---

class ScriptedLobby final : public ILogInDialog,
                            public IMessageBoxPresenter,
                            public IUiHost,
                            public ILobbyWindows,
                            public ILobbyFrame,
                            public IStatusInfo,
                            public IGameRequestPrompt,
                            public IGameChatWindow,
                            public INewsWindows,
                            public ILobbyTree {
public:
    explicit ScriptedLobby(LobbyScript script)
        : m_script(std::move(script))
    {
    }

    // A new log-on reads the answers again and has its own one try, however the last one ended.
    void SetScript(LobbyScript script)
    {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
        m_nLogIns = 0;
    }

    // Registers this one object for each seam; the message boxes have a setter of their own. The
    // seams are given the plain pointer, so the object must not be destroyed afterwards.
    void Install()
    {
        ui::Install<ILogInDialog>(this);
        SetMessageBoxPresenter(this);
        ui::Install<IUiHost>(this);
        ui::Install<ILobbyWindows>(this);
        ui::Install<ILobbyFrame>(this);
        ui::Install<IStatusInfo>(this);
        ui::Install<IGameRequestPrompt>(this);
        ui::Install<IGameChatWindow>(this);
        ui::Install<INewsWindows>(this);
        ui::Install<ILobbyTree>(this);
    }

    // The game showed the lobby: start acting.
    void Shown()
    {
        std::lock_guard lock(m_mutex);
        // Does nothing while the lobby has no window or an actor was already started. m_bActing
        // stays set after Act returns, so hiding and showing the lobby again does not run the
        // script twice.
        if (m_bActing || !m_bWindow)
            return;
        m_bActing = true;
        // CloseLobbyWindow leaves the stop flag set; without clearing it the new actor would give
        // up at its first wait.
        m_bStop = false;
        // Assigning over a thread that is still joinable would end the process. That cannot happen
        // here, since CloseLobbyWindow moves m_actor out in the same locked step that clears
        // m_bActing.
        m_actor = std::thread([this] { Act(); });
    }

    // --- ILogInDialog ---
    int RunLogIn(LogInDialogState& state) override
    {
        // One try per log-on: a refused one is not retried with the same answers.
        if (m_nLogIns++ > 0)
            return IDCANCEL;
        LobbyScript script = Script();
        std::string password, error;
        // The password is fetched only now and is not kept in the script. A failure is written to
        // stderr even when the boxes are quiet, and the log-on is cancelled.
        if (!ReadScriptPassword(script, password, &error)) {
            std::fprintf(stderr, "VarnholtNW: %s\n", error.c_str());
            return IDCANCEL;
        }
        state.createMember = false;
        state.memberName = script.member;
        state.password = std::move(password);
        state.savePassword = false;
        return IDOK;
    }

    // --- IMessageBoxPresenter ---
    int ShowMessageBoxEx(HWND, const std::string& text, const char* caption, unsigned flags) override
    {
        Print(caption ? caption : "", text);
        return Answer(flags);
    }
    int ShowMessageBox(const std::string& text, unsigned flags) override
    {
        Print("", text);
        return Answer(flags);
    }
    void ShowSocketErrorBox(const char* caption, unsigned, int error) override
    {
        Print(caption ? caption : "", "socket error " + std::to_string(error));
    }
    void ShowSocketError(int error) override { Print("", "socket error " + std::to_string(error)); }
    void ShowSystemError(unsigned long error, const char* caption) override
    {
        Print(caption ? caption : "", "system error " + std::to_string(error));
    }

    // --- IUiHost, ILobbyWindows ---
    bool StartLobbyWindow() override
    {
        {
            std::lock_guard lock(m_mutex);
            // A second start keeps the window it has, so the handle given out earlier stays the
            // same until CloseLobbyWindow.
            if (!m_window)
                m_window = vnwin_CreateWindow();
            m_bWindow = true;
        }
        // The "tree" is built: the lobby connection may hand its messages on.
        SignalLobbyWindowReady();
        return true;
    }
    bool HasLobbyWindow() override
    {
        std::lock_guard lock(m_mutex);
        return m_bWindow;
    }
    bool IsUiThread() override { return false; }
    // Takes the thread and the window out under the lock and does the slow work after it. A
    // repeated call finds no thread and no window and only clears the model again.
    bool CloseLobbyWindow(int) override
    {
        std::thread actor;
        HWND window = nullptr;
        {
            // The lock must end before the join below: the actor takes m_mutex itself in WaitUntil
            // and Script, and would otherwise never finish.
            std::lock_guard lock(m_mutex);
            m_bStop = true;
            m_bWindow = false;
            m_bActing = false;
            actor = std::move(m_actor);
            window = m_window;
            m_window = nullptr;
        }
        // Wakes an actor sleeping in WaitUntil, so it sees the stop flag now and not at the end of
        // its 100 ms slice.
        m_changed.notify_all();
        if (actor.joinable()) {
            // The close may come from the actor's own thread, when one of its calls leads here. A
            // thread cannot join itself, so it is let go instead.
            if (actor.get_id() == std::this_thread::get_id())
                actor.detach();
            else
                actor.join();
        }
        if (window)
            DestroyWindow(window);
        // Comes after the join, so in the usual case no actor is still working with the entries
        // when they go.
        ClearModel();
        return true;
    }
    HWND LobbyWindow() override
    {
        std::lock_guard lock(m_mutex);
        return m_window;
    }
    // There is never a chat window here, so GetGameChatHwnd gives null while the scripted user is
    // installed.
    HWND GameChatWindow() override { return nullptr; }
    void ShowLobbyWindow(bool) override { }

    // --- ILobbyFrame, IStatusInfo ---
    void UpdateButtons(bool) override { Changed(); }
    void ShowToolTips(bool) override { }
    // No ping is made; PingTime passes this -1 on to the game.
    int PingHost(const std::string&) override { return -1; }
    const CTreeItemData* GetInfoItem() override { return nullptr; }
    void SetStatusInfo(int, const std::vector<std::string>&) override { }
    void SetSimpleText(const char*, LookColour) override { }

    // --- IGameRequestPrompt ---
    int Ask(const std::string&) override { return Script().approve ? REQUEST_YES : REQUEST_NO; }

    // --- IGameChatWindow: no window, the lines go nowhere ---
    bool Start() override { return true; }
    // Always closed, which turns ShowGameChat and HideGameChat into calls that do nothing.
    bool IsOpen() override { return false; }
    void Close() override { }
    void Show(bool) override { }
    void AddChatLine(const std::string&, LookColour, const std::string&, LookColour) override { }
    void AddPlayer(const std::string&) override { }
    void OnPlayerLeft(const std::string&) override { }

    // --- INewsWindows: the news is not shown ---
    bool Start(const std::string&, bool) override { return true; }
    void CloseAll() override { }

    // --- ILobbyTree: the model of Parts of the lobby tree that the session relies on ---
    CTreeItemData* FindEntry(const std::string& name) override
    {
        // The lock covers the search only. The model keeps ownership of the entry returned, and
        // the pointer is good until that entry is erased.
        CDeferringLockGuard lock(TreeModelLock());
        for (auto& entry : m_entries) {
            if (name == entry->GetName())
                return entry.get();
        }
        return nullptr;
    }
    std::string GetRoomName(int roomId) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CRoomItemData* room = RoomById(roomId);
        return room ? room->m_strName : std::string();
    }
    bool GetGameServer(const std::string& game, std::string& serverAddress, int& serverPort) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CGameItemData* entry = Game(game);
        // For an unknown game the address and port of the caller stay as they were.
        if (!entry)
            return false;
        serverAddress = entry->m_strServer;
        serverPort = entry->m_nServerPort;
        return true;
    }
    bool GetGameSettings(const std::string& game, int* maxPlayers, int* playerLimit, int* thirdNumber,
        int* playerNumberFactor) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CGameItemData* entry = Game(game);
        return ReadGameSettings(entry, maxPlayers, playerLimit, thirdNumber, playerNumberFactor);
    }
    int GetTotalMembers() override
    {
        CDeferringLockGuard lock(TreeModelLock());
        return m_nTotalMembers;
    }
    void SetRoomServer(int roomId) override
    {
        std::string server;
        int port = 0;
        {
            // The address is copied out under the lock and the connection is called after it, so
            // the model is not held during that call. An unknown room id changes nothing.
            CDeferringLockGuard lock(TreeModelLock());
            CRoomItemData* room = RoomById(roomId);
            if (!room)
                return;
            server = room->m_strServer;
            port = room->m_nServerPort;
        }
        if (auto connection = theApp.m_pRoomConnection.Get())
            connection->SetServer(server, port);
    }

    // Adds a room once and decides whether to join it: the first room that fits the script, or
    // later one the member is already aiming at.
    void AddRoom(const std::string& name, int roomId, const std::string& gameTitle,
        const std::string& password, const std::string& description, const std::string& serverAddress, int,
        int memberCount, char, int serverPort) override
    {
        bool join = false;
        // Read before the model lock is taken, because Script() locks m_mutex; this way the two
        // locks are not held together.
        const std::string wantedRoom = Script().room;
        {
            CDeferringLockGuard lock(TreeModelLock());
            // A second listing of the same name is ignored: the first entry stays as it is and no
            // join follows.
            if (Room(name))
                return;
            auto room = std::make_unique<CRoomItemData>();
            room->Set(ITEMKIND_ROOM, name, roomId, gameTitle, description, memberCount, password,
                serverAddress, serverPort);
            m_entries.push_back(std::move(room));
            if (memberCount > 0)
                m_nTotalMembers += memberCount;
            // With no room named in the script any room will do, so the first one listed is taken.
            bool wanted = wantedRoom.empty() || wantedRoom == name;
            if (m_nAutoJoin == kAutoJoinNone && wanted) {
                // Set at once, so that rooms listed while the join is under way do not start
                // another. It turns to done when the own member appears in a room.
                m_nAutoJoin = kAutoJoinRunning;
                join = true;
            } else if (name == g_LocalMember.GetTargetRoom()) {
                join = true;
            }
        }
        // Done outside the lock: JoinRoom takes TreeModelLock() itself to look up the name and
        // then sends a request.
        if (join)
            JoinRoom(roomId);
        Changed();
    }

    void AddGame(const std::string& name, const std::string& serverAddress, int maxPlayers, int playerLimit,
        int thirdNumber, int playerNumberFactor, int serverPort) override
    {
        {
            CDeferringLockGuard lock(TreeModelLock());
            CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load();
            // Games are listed only for the room the member is in, since the new entry takes its
            // join-after-start setting from that room. A name already listed is left alone.
            if (!room || Game(name))
                return;
            auto game = std::make_unique<CGameItemData>();
            game->Set(ITEMKIND_GAME, name, maxPlayers, playerLimit, thirdNumber, playerNumberFactor,
                room->m_bJoinAfterStart != 0, serverAddress, serverPort);
            m_entries.push_back(std::move(game));
            // Each listing gets the next number, and the number outlives the entry: a game listed
            // as 1, removed and listed again after one other game becomes 3. The actor tells the
            // new game from the old one by this.
            m_listings[name] = ++m_nListings;
        }
        Changed();
    }

    void AddMemberToRoom(int roomId, const std::string& member) override
    {
        bool udpTest = false;
        {
            CDeferringLockGuard lock(TreeModelLock());
            // Removing first keeps a member in one place only, and the facts carry the profile
            // over to the new entry. It must also precede the change of m_bInGame below, which
            // RemoveLocked reads to take the own member out of its game. When the room is unknown
            // the member stays removed.
            Facts facts = RemoveLocked(member);
            CRoomItemData* room = RoomById(roomId);
            if (!room)
                return;
            if (member != g_LocalMember.GetName()) {
                auto entry = std::make_unique<CMemberItemData>();
                entry->Set(ITEMKIND_MEMBER, member, "", -1, -1);
                entry->ClearInGame();
                // Follows Set, which fills in the plain values of a new entry. For a member not
                // known before, those values stand.
                facts.ApplyTo(*entry);
                m_entries.push_back(std::move(entry));
            } else {
                CRoomItemData* current = g_LocalMember.m_pCurrentRoom.load();
                // Coming back from a game to the same room skips this part: the room's games and
                // members stay and no new UDP test begins.
                if (room != current) {
                    if (current) {
                        current->MarkLeft();
                        // Has to run before the own entry is added further down, since it erases
                        // each member entry, the own one included.
                        RemoveRoomChildrenLocked();
                    }
                    // As the tree does. A test while UDP already works would hold the own port
                    // when the game's connection comes to bind it.
                    if (room->m_nRoomKind == ROOMKIND_UDP && !g_LocalMember.m_bUdpWorks)
                        udpTest = true;
                    g_LocalMember.m_pCurrentRoom = room;
                    room->MarkEntered();
                    g_LocalMember.SetCurrentRoomName(room->m_strName);
                    g_LocalMember.m_nRoomId = roomId;
                }
                // Made on each arrival, also in the same room, because RemoveLocked has just
                // dropped the earlier own entry.
                auto own = std::make_unique<COwnMemberItemData>();
                own->Set(ITEMKIND_OWN_MEMBER, member, "");
                // The object keeps its address when the unique_ptr moves into the list, so the
                // pointer may be stored first. Erase clears it when the entry goes.
                g_LocalMember.m_pOwnEntry = own.get();
                m_entries.push_back(std::move(own));
                g_LocalMember.m_bInGame = false;
                g_LocalMember.SetTargetRoom("");
                g_LocalMember.SetTargetGame("");
                if (m_nAutoJoin == kAutoJoinRunning)
                    m_nAutoJoin = kAutoJoinDone;
            }
        }
        // After the lock, since the test sends a request through the room connection.
        if (udpTest)
            StartUdpTest();
        Changed();
    }

    void AddMemberToGame(int, const std::string& game, int a, int b, const std::string& member) override
    {
        {
            CDeferringLockGuard lock(TreeModelLock());
            // Takes the member out of the room or of an earlier game first. If the game named is
            // not in the model, the member is then listed nowhere until the next message about it.
            Facts facts = RemoveLocked(member);
            CGameItemData* entry = Game(game);
            if (!entry)
                return;
            if (member == g_LocalMember.GetName()) {
                auto own = std::make_unique<COwnMemberItemData>();
                own->Set(ITEMKIND_OWN_MEMBER, member, game);
                g_LocalMember.SetTargetGame("");
                g_LocalMember.m_pOwnEntry = own.get();
                // Set together with the entry and the member count under one lock, so the actor
                // sees either none or all of them. The target game is cleared in the same step,
                // which is why the actor also looks at this flag to tell a join from a refusal.
                g_LocalMember.m_bInGame = true;
                g_LocalMember.SetGameName(game);
                g_LocalMember.m_pCurrentGame = entry;
                m_entries.push_back(std::move(own));
            } else {
                auto other = std::make_unique<CMemberItemData>();
                other->Set(ITEMKIND_MEMBER, member, game, a, b);
                other->SetInGame();
                facts.ApplyTo(*other);
                m_entries.push_back(std::move(other));
            }
            // Counts the own member as well, so a game just created by the scripted user reaches
            // one member when its creator arrives.
            entry->AddMember(member);
        }
        Changed();
    }

    void RemoveEntry(const std::string& name) override
    {
        {
            CDeferringLockGuard lock(TreeModelLock());
            RemoveLocked(name);
        }
        Changed();
    }
    void SetRoomMemberCount(int roomId, int count) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (CRoomItemData* room = RoomById(roomId)) {
            // Only the difference is added, and it needs the old count before it is replaced: with
            // 30 in total, a room going from 12 to 15 gives 33.
            m_nTotalMembers += count - room->GetMemberCount();
            room->SetMemberCount(count);
        }
    }
    void SetRoomSettings(int roomId, const std::array<int, 13>& s) override
    {
        {
            CDeferringLockGuard lock(TreeModelLock());
            if (CRoomItemData* room = RoomById(roomId))
                room->SetSettings(
                    s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12]);
        }
        Changed();
    }
    // Wakes nobody; an actor waiting on this game notices at its next test, within about 100 ms.
    void MarkGameStarted(const std::string& game) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (CGameItemData* entry = Game(game)) {
            entry->SetStarted();
            entry->SetInProgress(true);
        }
    }
    void UpdateGameIcon(const std::string&) override { }
    void UpdateGameState(const std::string& game, int kind, int value) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CGameItemData* entry = Game(game);
        // Kind 1 hands its value on unchanged, kind 4 allows joining only for the value 1. Other
        // kinds, and games that are not listed, are ignored.
        if (entry && kind == 1)
            entry->SetJoinProhibited(value);
        else if (entry && kind == 4)
            entry->SetJoinAfterStartAllowed(value == 1);
    }
    void UpdateMember(const std::string& member, int status, const std::string& location,
        const std::string& description, uint32_t address, int udpPort) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (member == g_LocalMember.GetName()) {
            // A status from 0x40 up marks an administrator: 0x45 sets the flag and leaves 5 as the
            // status. Once set, the flag stays set here, even when a later status comes without
            // the mark.
            if (status >= 0x40 || g_LocalMember.m_bAdministrator) {
                g_LocalMember.m_bAdministrator = true;
                status &= 0x3F;
            }
            g_LocalMember.SetGamingProfile(status, location, description);
        } else if (status >= 0x40) {
            // For other members the mark is only stripped, so that the status stored is the plain
            // value.
            status &= 0x3F;
        }
        for (auto& entry : m_entries) {
            if (member != entry->GetName())
                continue;
            // The two member kinds are separate classes, so the kind decides the cast. The own
            // entry takes no address or port.
            if (entry->m_nKind == ITEMKIND_MEMBER)
                static_cast<CMemberItemData*>(entry.get())
                    ->Update(status, location, description, address, udpPort);
            else if (entry->m_nKind == ITEMKIND_OWN_MEMBER)
                static_cast<COwnMemberItemData*>(entry.get())
                    ->SetGamingProfile(status, location, description);
            break;
        }
    }

    void JoinRoom(int roomId) override
    {
        auto lobby = theApp.m_pLobbyConnection.Get();
        if (!lobby || !theApp.m_bLobbyConnected) {
            // Dropping the target keeps AddRoom from trying this room again by itself when it is
            // listed later.
            g_LocalMember.SetTargetRoom("");
            ::ShowMessageBox("An error has occurred while connecting to QOR.NET.\nPlease try again.", 0);
            return;
        }
        // Set before the request goes out, so a refusal that comes back at once finds a target to
        // clear. An id not in the model gives an empty name.
        g_LocalMember.SetTargetRoom(GetRoomName(roomId));
        lobby->JoinRoom(roomId);
    }
    // Uses the fallback kept for a session without a tree, as the model here has no action of its
    // own for leaving.
    void LeaveGame() override { LeaveGameWithoutTree(); }
    void FindMember(const std::string&) override { }
    void RequestRoomView(int) override { }
    void ResetSession() override
    {
        // InitializeDLL calls this before the log-on. It resets what the member was doing but
        // leaves the model's entries in place; ClearModel is what empties them.
        CDeferringLockGuard lock(TreeModelLock());
        g_LocalMember.m_bInGame = false;
        g_LocalMember.m_bGameStarted = false;
        g_LocalMember.m_bStartRequested = false;
        g_LocalMember.m_nPlayerNumber = 0;
        g_nCurrentRoomId = 0;
        g_LocalMember.SetTargetGame("");
        g_LocalMember.SetTargetRoom("");
        g_LocalMember.SetGameName("");
        g_LocalMember.m_pCurrentGame = nullptr;
        g_LocalMember.m_pCurrentRoom = nullptr;
    }

    void OnRoomCreateFailed(int error) override { Failed(error, "Room create failed."); }
    void OnRoomJoinFailed(int error) override { Failed(error, "Room join failed."); }
    void OnGameCreateFailed(int error) override { GameFailed(error, "Game create failed."); }
    void OnGameJoinFailed(int error) override { GameFailed(error, "Game join failed."); }
    void OnGameStartResult(int error) override
    {
        // Ends the wait that the own game began when it filled up.
        g_LocalMember.m_bStartRequested = false;
        theApp.DoWaitCursor(-1);
        // Only a success marks the game as started. On an error the flag stays as it was, while
        // the wait has already been ended above.
        if (error == 0)
            g_LocalMember.m_bGameStarted = true;
        Changed();
    }
    void OnMemberLeftGame(const std::string&, int, int, const std::string& member) override
    {
        // Other members' departures change nothing here; their entries move when the member is
        // listed or removed.
        if (member != g_LocalMember.GetName())
            return;
        CDeferringLockGuard lock(TreeModelLock());
        // m_bInGame is not touched: RemoveLocked still needs it to take the own member out of the
        // game's list, and AddMemberToRoom clears it afterwards.
        g_LocalMember.m_bGameStarted = false;
        g_LocalMember.m_bStartRequested = false;
        g_LocalMember.m_bGameRunning = false;
        g_LocalMember.SetTargetGame("");
        g_LocalMember.SetTargetRoom("");
        g_LocalMember.SetGameName("");
        g_LocalMember.m_pCurrentGame = nullptr;
    }
    void EndInvitationWait() override { g_LocalMember.SetInvitee(""); }
    void OnFindMemberResult(int) override { }
    void OnRoomViewFailed(int) override { }
    void OnRoomViewResult() override { }

private:
    // None until a room is picked, running while its join is under way, done once the member is in
    // a room. Only ClearModel goes back to none, so one lobby window makes one automatic choice.
    enum { kAutoJoinNone, kAutoJoinRunning, kAutoJoinDone };

    // What the model knew of a member before it moved.
    struct Facts {
        // Set only when a member entry was removed; it tells real values from the defaults below.
        bool known = false;
        int skillLevel = -1;
        std::string location;
        std::string description;
        uint32_t address = 0;
        int udpPort = 0;
        void ApplyTo(CMemberItemData& entry) const
        {
            if (known)
                entry.Update(skillLevel, location, description, address, udpPort);
        }
    };

    void Print(const std::string& caption, const std::string& text)
    {
        // Boxes are dropped when the script asks for quiet and also while the game has the lobby
        // hidden, since HideGatheringPlace sets that flag.
        if (!Script().boxesToStderr || g_bMsgBoxSuppressed)
            return;
        std::string line = text;
        // Keeps each box on a single line of output, even when its text has several.
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::fprintf(
            stderr, "VarnholtNW box%s%s: %s\n", caption.empty() ? "" : " ", caption.c_str(), line.c_str());
    }
    static int Answer(unsigned flags)
    {
        // The low four bits name the set of buttons; the rest, such as an icon, do not matter. A
        // question is answered with the refusing button: No where there is one, otherwise Cancel.
        // Flags of 0, a plain box, give OK.
        switch (flags & 0xF) {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            return IDNO;
        case MB_OKCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        default:
            return IDOK;
        }
    }
    void Failed(int error, const char* text)
    {
        if (error == 0)
            return;
        ::ShowMessageBox(text, 0);
        // Without this AddRoom would take the refused room as still wanted and join it again at
        // its next listing.
        g_LocalMember.SetTargetRoom("");
        Changed();
    }
    void GameFailed(int error, const char* text)
    {
        if (error == 0)
            return;
        ::ShowMessageBox(text, 0);
        // The empty target is also the signal the actor waits for: while not in a game, it takes
        // it as a refused join.
        g_LocalMember.SetTargetGame("");
        g_LocalMember.SetGameName("");
        Changed();
    }

    // Under TreeModelLock().
    CRoomItemData* Room(const std::string& name)
    {
        for (auto& entry : m_entries) {
            // The kind is tested before the cast, since rooms, games and members share one list
            // and may share a name.
            if (entry->m_nKind == ITEMKIND_ROOM && name == entry->GetName())
                return static_cast<CRoomItemData*>(entry.get());
        }
        return nullptr;
    }
    CRoomItemData* RoomById(int roomId)
    {
        for (auto& entry : m_entries) {
            if (entry->m_nKind == ITEMKIND_ROOM
                && static_cast<CRoomItemData*>(entry.get())->m_nRoomId == roomId)
                return static_cast<CRoomItemData*>(entry.get());
        }
        return nullptr;
    }
    CGameItemData* Game(const std::string& name)
    {
        for (auto& entry : m_entries) {
            if (entry->m_nKind == ITEMKIND_GAME && name == entry->GetName())
                return static_cast<CGameItemData*>(entry.get());
        }
        return nullptr;
    }
    // Drops the entry and every pointer the session holds to it.
    void Erase(std::vector<std::unique_ptr<CTreeItemData>>::iterator it)
    {
        CTreeItemData* entry = it->get();
        // Must come before the erase, which destroys the object: the queries read these pointers
        // under the same lock and would otherwise follow one to freed memory.
        if (g_LocalMember.m_pCurrentRoom.load() == entry)
            g_LocalMember.m_pCurrentRoom = nullptr;
        if (g_LocalMember.m_pCurrentGame.load() == entry)
            g_LocalMember.m_pCurrentGame = nullptr;
        if (g_LocalMember.m_pOwnEntry.load() == entry)
            g_LocalMember.m_pOwnEntry = nullptr;
        // Ends the use of it and of other iterators into the list; callers must return or start
        // over afterwards.
        m_entries.erase(it);
    }
    // RemoveEntry under the lock; what was known of a member entry is handed back.
    Facts RemoveLocked(const std::string& name)
    {
        Facts facts;
        // Takes the first entry of that name, whatever its kind. With none found, the facts come
        // back marked unknown and the model is unchanged.
        auto it
            = std::find_if(m_entries.begin(), m_entries.end(), [&](auto& e) { return name == e->GetName(); });
        if (it == m_entries.end())
            return facts;
        CTreeItemData* entry = it->get();
        switch (entry->m_nKind) {
        case ITEMKIND_ROOM: {
            auto* room = static_cast<CRoomItemData*>(entry);
            m_nTotalMembers -= room->GetMemberCount();
            // Losing the room the member is in takes its games and members along. The return is
            // needed, since it no longer points at an entry after Erase.
            if (room == g_LocalMember.m_pCurrentRoom.load()) {
                Erase(it);
                RemoveRoomChildrenLocked();
                return facts;
            }
            break;
        }
        case ITEMKIND_GAME: {
            // A copy, because the entry that holds the name is destroyed on the next line while
            // the members are still compared with it.
            std::string game = entry->GetName();
            Erase(it);
            RemoveIf([&](CTreeItemData& e) {
                if (e.m_nKind == ITEMKIND_MEMBER)
                    return static_cast<CMemberItemData&>(e).m_strGame == game;
                return e.m_nKind == ITEMKIND_OWN_MEMBER
                    && static_cast<COwnMemberItemData&>(e).m_strGame == game;
            });
            return facts;
        }
        case ITEMKIND_MEMBER: {
            auto* member = static_cast<CMemberItemData*>(entry);
            // Copied out while the entry still exists; Erase at the end destroys it.
            facts = {true, member->m_nSkillLevel, member->m_strLocation, member->m_strDescription,
                member->m_dwAddress, member->m_nUdpPort};
            if (member->IsInGame()) {
                // The game may be gone from the model already, so the lookup can give null and
                // there is then no list to correct.
                if (CGameItemData* game = Game(member->m_strGame))
                    game->RemoveMember(name);
            }
            break;
        }
        case ITEMKIND_OWN_MEMBER: {
            auto* own = static_cast<COwnMemberItemData*>(entry);
            // The own entry is in a game as long as this flag says so, therefore callers change
            // the flag only after this function has run.
            if (g_LocalMember.m_bInGame) {
                if (CGameItemData* game = Game(own->m_strGame))
                    game->RemoveMember(name);
            }
            break;
        }
        default:
            break;
        }
        Erase(it);
        return facts;
    }
    template<class Pred> void RemoveIf(Pred pred)
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (pred(**it)) {
                Erase(it);
                // Erase gives no next position and leaves the iterator unusable, so the walk
                // starts again from the front. It ends because each restart follows a removal.
                // Entries passed before are tested again, so pred must give the same answer each
                // time.
                it = m_entries.begin();
            } else {
                ++it;
            }
        }
    }
    // The entered room's games and members go when the member leaves the room.
    void RemoveRoomChildrenLocked()
    {
        // Rooms stay listed. The kinds are tested without looking at a room id, as the model holds
        // games and members of the entered room only.
        RemoveIf([](CTreeItemData& e) {
            return e.m_nKind == ITEMKIND_GAME || e.m_nKind == ITEMKIND_MEMBER
                || e.m_nKind == ITEMKIND_OWN_MEMBER;
        });
    }
    void ClearModel()
    {
        CDeferringLockGuard lock(TreeModelLock());
        // The pointers go first, then the objects they point to, all under one lock.
        g_LocalMember.m_pCurrentRoom = nullptr;
        g_LocalMember.m_pCurrentGame = nullptr;
        g_LocalMember.m_pOwnEntry = nullptr;
        m_entries.clear();
        // The numbers are forgotten but the counter m_nListings runs on, so a number is not given
        // out twice.
        m_listings.clear();
        m_nTotalMembers = 0;
        m_nAutoJoin = kAutoJoinNone;
    }

    // A room of the UDP kind entered while UDP is not known to work: the reachability test, as
    // the tree starts it.
    void StartUdpTest()
    {
        // A test object left from an earlier room is used again.
        if (!theApp.m_pUdpTest)
            theApp.m_pUdpTest.Set(std::make_shared<CUdpTest>());
        g_LocalMember.m_bOperationPending = true;
        if (auto room = theApp.m_pRoomConnection.Get())
            room->SendUdpTestRequest();
    }

    void Changed()
    {
        {
            // Must not be called with m_mutex held, which a std::mutex does not allow to be locked
            // twice by one thread. The model calls therefore end their own lock scope first.
            std::lock_guard lock(m_mutex);
            ++m_nChanges;
        }
        m_changed.notify_all();
    }

    // Waits until ready() holds or the lobby closes; ready is tested at every model change and
    // at least every 100 ms (the UDP test ends without telling the model).
    template<class Ready> bool WaitUntil(Ready ready)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_bStop || g_bClosing)
                return false;
            // ready() takes TreeModelLock(), so m_mutex is let go meanwhile. Holding it would make
            // the two locks nest and block callers of Changed().
            lock.unlock();
            bool done = ready();
            lock.lock();
            if (done)
                return true;
            // The lobby may have closed while the lock was open. Without this second look the
            // actor would sleep through one more slice.
            if (m_bStop || g_bClosing)
                return false;
            // A change made between ready() and this line sends its wake-up before anyone waits;
            // the time limit makes up for it.
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    bool InRoomReady()
    {
        CDeferringLockGuard lock(TreeModelLock());
        CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load();
        // Being listed in the room is not enough: the room connection must be up, and a UDP room
        // also needs UDP known to work. In other rooms the UDP flag is not looked at.
        return room && theApp.m_bRoomConnected
            && (room->m_nRoomKind != ROOMKIND_UDP || g_LocalMember.m_bUdpWorks);
    }

    // The script's actions, on the actor thread.
    LobbyScript Script()
    {
        // Returns a copy, so the caller works on a script that SetScript cannot change under it
        // and holds no lock while doing so.
        std::lock_guard lock(m_mutex);
        return m_script;
    }

    // Runs once per lobby window: waits for the room, then creates or joins one game. A script
    // that names neither just stays in the room.
    void Act()
    {
        const LobbyScript script = Script();
        if (!WaitUntil([this] { return InRoomReady(); }))
            return;
        if (!script.create.empty()) {
            int players = 0, seats = 0, paramA = 0, paramB = 0;
            {
                // The wait tested the room under a lock it has since released, so the room is
                // looked up again and may be gone. The values are copied for use after the lock.
                CDeferringLockGuard lock(TreeModelLock());
                CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load();
                if (!room)
                    return;
                players = script.players > 0 ? script.players : room->m_nMinPlayers;
                // There are never fewer seats than players to wait for: players 4 and seats 2 give
                // 4 seats, players 2 and seats 6 give 6.
                seats = std::max(players, script.seats);
                paramA = room->m_nGameParamA;
                paramB = room->m_nGameParamB;
            }
            auto roomConnection = theApp.m_pRoomConnection.Get();
            if (!roomConnection)
                return;
            g_LocalMember.m_bOperationPending = true;
            // Set before the request is sent, so that the answer, which clears it, cannot come
            // first.
            g_LocalMember.SetTargetGame(script.create);
            roomConnection->CreateGame(script.create, seats, seats, paramA, paramB, -1, -1);
            const std::string game = script.create;
            bool startedAlready = false;
            // Holds until the creator is in the game and the wanted number of members, the creator
            // included, has been reached.
            if (!WaitUntil([&] {
                    CDeferringLockGuard lock(TreeModelLock());
                    CGameItemData* entry = Game(game);
                    // A game that fills up is started by the service; its start is awaited
                    // already (CGameItemData::AddMember).
                    startedAlready = g_LocalMember.m_bStartRequested || g_LocalMember.m_bGameStarted
                        || (entry && (entry->IsFull() || entry->IsStarted()));
                    return g_LocalMember.m_bInGame && entry && entry->GetMemberCount() >= players;
                }))
                return;
            // The start is under way without this thread, and a second request would ask for it
            // twice.
            if (startedAlready)
                return;
            // Goes up before the request: the result handler lowers it, and a fast answer would
            // otherwise be overwritten by this line.
            g_LocalMember.m_bStartRequested = true;
            if (auto server = theApp.m_pGameServerConnection.Get())
                server->SendStartGame();
        } else if (!script.join.empty()) {
            const std::string game = script.join;
            // A refused join is asked again of the next game listed under that name, as a user
            // would: the one refused may have been an earlier game of the same name on its way out.
            uint64_t asked = 0;
            for (;;) {
                // A game is joined once its captain is in it, as a user would see it.
                if (!WaitUntil([&] {
                        CDeferringLockGuard lock(TreeModelLock());
                        CGameItemData* entry = Game(game);
                        // Listing numbers begin at 1, so the starting 0 accepts the first listing.
                        // After a refused join of listing 3 the wait goes on until the name is
                        // listed under another number.
                        return entry && entry->GetMemberCount() > 0 && Listing(game) != asked;
                    }))
                    return;
                {
                    CDeferringLockGuard lock(TreeModelLock());
                    asked = Listing(game);
                }
                auto roomConnection = theApp.m_pRoomConnection.Get();
                if (!roomConnection)
                    return;
                // The refusal test below reads an empty target, so the target must be filled
                // before the request; one still empty would pass for a refusal at once.
                g_LocalMember.SetTargetGame(game);
                roomConnection->JoinGame(game, "IMTRH", -1, -1);
                // Joined, or refused: a refusal clears the game aimed at.
                bool refused = false;
                if (!WaitUntil([&] {
                        CDeferringLockGuard lock(TreeModelLock());
                        // A successful join empties the target as well, so the refusal needs both:
                        // not in a game and no target.
                        refused = !g_LocalMember.m_bInGame && g_LocalMember.GetTargetGame().empty();
                        return g_LocalMember.m_bInGame || refused;
                    }))
                    return;
                // In the game: the script is finished and the thread ends. After a refusal the
                // loop waits for another listing.
                if (!refused)
                    return;
            }
        }
    }

    // Under TreeModelLock(): which listing of a game of that name the model holds (0: none yet).
    uint64_t Listing(const std::string& game) const
    {
        auto it = m_listings.find(game);
        return it == m_listings.end() ? 0 : it->second;
    }

    std::atomic<int> m_nLogIns {0};

    // Under TreeModelLock().
    std::vector<std::unique_ptr<CTreeItemData>> m_entries;
    // The sum of the rooms' member counts, kept up by each change to a room and not worked out
    // anew when asked for.
    int m_nTotalMembers = 0;
    int m_nAutoJoin = kAutoJoinNone;
    std::map<std::string, uint64_t> m_listings; // by game name: when it was last listed
    uint64_t m_nListings = 0;

    std::mutex m_mutex; // over the fields below
    std::condition_variable m_changed;
    LobbyScript m_script;
    uint64_t m_nChanges = 0;
    HWND m_window = nullptr;
    // Kept apart from the handle: it tells whether the lobby counts as open, which is what Shown()
    // and HasLobbyWindow() ask.
    bool m_bWindow = false;
    bool m_bActing = false;
    bool m_bStop = false;
    std::thread m_actor;
};

// Guards the pointer below, both when the object is made and when it is looked up.
std::mutex g_scriptedMutex;
ScriptedLobby* g_pScripted = nullptr; // never destroyed: the seams must outlive every call

} // namespace

// Reads entries of the form key=value, separated by semicolons or newlines, as in "member=m1;
// password-fd=3; create=g1; players=2". Empty entries are skipped, and of a key given twice the
// later value counts. The first mistake ends the call with a reason in error, if that is given.
bool ParseLobbyScript(const std::string& text, LobbyScript& script, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    // Filled in place of the caller's script, which therefore stays unchanged when the text is
    // refused.
    LobbyScript parsed;
    size_t start = 0;
    // Runs once more when start equals the size, which covers empty text and a separator at the
    // end; start then moves past the size and the loop stops.
    while (start <= text.size()) {
        size_t end = text.find_first_of(";\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = Trim(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty())
            continue;
        // Splits at the first equals sign, so a value may contain more of them. It cannot contain
        // a semicolon or newline, as those have already cut the entry.
        size_t equals = entry.find('=');
        if (equals == std::string::npos)
            return fail("lobby script: no value in \"" + entry + "\"");
        std::string key = Trim(entry.substr(0, equals));
        std::string value = Trim(entry.substr(equals + 1));
        // Refused outright with a reason of its own, so that the secret is not kept in an
        // environment variable.
        if (key == "password")
            return fail(
                "lobby script: a password does not belong in the script; use password-file or password-fd");
        if (key == "member") {
            parsed.member = value;
        } else if (key == "password-file") {
            parsed.passwordFile = value;
        } else if (key == "password-fd") {
            if (!ParseNumber(value, 0, 1 << 20, parsed.passwordFd))
                return fail("lobby script: bad password-fd");
        } else if (key == "room") {
            parsed.room = value;
        } else if (key == "create") {
            parsed.create = value;
        } else if (key == "join") {
            parsed.join = value;
        } else if (key == "players") {
            if (!ParseNumber(value, 1, 64, parsed.players))
                return fail("lobby script: bad players");
        } else if (key == "seats") {
            if (!ParseNumber(value, 1, 64, parsed.seats))
                return fail("lobby script: bad seats");
        } else if (key == "approve") {
            if (value != "yes" && value != "no")
                return fail("lobby script: approve is yes or no");
            parsed.approve = value == "yes";
        } else if (key == "boxes") {
            if (value != "stderr" && value != "quiet")
                return fail("lobby script: boxes is stderr or quiet");
            parsed.boxesToStderr = value == "stderr";
        } else if (key == "results-server") {
            // The last colon divides host from port, so a host may contain colons itself:
            // "host:8080" splits at 4 into "host" and 8080. An empty host or a port outside 1 to
            // 65535 is refused.
            size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0
                || !ParseNumber(value.substr(colon + 1), 1, 65535, parsed.resultsPort))
                return fail("lobby script: results-server is HOST:PORT");
            parsed.resultsHost = value.substr(0, colon);
        } else {
            return fail("lobby script: unknown entry \"" + key + "\"");
        }
    }
    if (parsed.member.empty())
        return fail("lobby script: no member");
    // Both sides are true when neither source is given and both are false when both are given, so
    // equality means the choice is not exactly one.
    if (parsed.passwordFile.empty() == (parsed.passwordFd < 0))
        return fail("lobby script: give exactly one of password-file and password-fd");
    if (!parsed.create.empty() && !parsed.join.empty())
        return fail("lobby script: create and join exclude each other");
    script = std::move(parsed);
    return true;
}

// Puts the first line of the chosen source into password. An empty line counts as no password.
bool ReadScriptPassword(const LobbyScript& script, std::string& password, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (script.passwordFd >= 0) {
        // The descriptor is closed after this one read, whether or not it gave a password, so it
        // serves for a single log-on.
        bool ok = ReadFirstLine(script.passwordFd, password);
        ::close(script.passwordFd);
        return ok || fail("lobby script: no password on descriptor " + std::to_string(script.passwordFd));
    }
    // A symbolic link as the last part of the path is refused, and a named pipe does not block the
    // open, so the type test below gets to see it. Child programs do not inherit the descriptor.
    int fd = ::open(script.passwordFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail("lobby script: cannot open the password file");
    struct stat info { };
    // Asks about the open descriptor and not the path, so the file tested is the very one read
    // afterwards.
    bool ok = ::fstat(fd, &info) == 0;
    // It must be a regular file of the effective user with no rights for group or others: mode
    // 0600 leaves 0 after the mask, 0640 leaves 040 and is refused.
    if (ok && (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)) {
        ::close(fd);
        return fail("lobby script: the password file must be the user's own, mode 0600 or 0400");
    }
    ok = ok && ReadFirstLine(fd, password);
    ::close(fd);
    return ok || fail("lobby script: the password file holds no password");
}

void InstallScriptedLobbyFromEnvironment()
{
    const char* text = std::getenv("VARNHOLTNW_LOBBY_SCRIPT");
    if (!text || !*text)
        return;
    std::lock_guard lock(g_scriptedMutex);
    // A log-in dialog installed by someone else keeps its place. On later calls the dialog found
    // is the scripted one itself, which is why g_pScripted is tested first.
    if (!g_pScripted && ui::Find<ILogInDialog>())
        return; // the user interface answers
    LobbyScript script;
    std::string error;
    // A faulty script is reported and nothing is installed; an object from an earlier call keeps
    // the script it had.
    if (!ParseLobbyScript(text, script, &error)) {
        std::fprintf(stderr, "VarnholtNW: %s\n", error.c_str());
        return;
    }
    // No session runs yet, so the settings may still change.
    if (!script.resultsHost.empty()) {
        vnw::GetSettings().httpHost = script.resultsHost;
        // The cast loses nothing: the parser accepts a results host only together with a port from
        // 1 to 65535.
        vnw::GetSettings().httpPort = static_cast<uint16_t>(script.resultsPort);
    }
    if (g_pScripted) {
        // The seams already point at this object, so only its script and its log-in count are
        // renewed.
        g_pScripted->SetScript(std::move(script));
        return;
    }
    g_pScripted = new ScriptedLobby(std::move(script));
    g_pScripted->Install();
}

void ScriptedLobbyShown()
{
    ScriptedLobby* scripted = nullptr;
    {
        // Held only to read the pointer. Shown() runs after it, which is allowed because the
        // object is never destroyed.
        std::lock_guard lock(g_scriptedMutex);
        scripted = g_pScripted;
    }
    if (scripted)
        scripted->Shown();
}
