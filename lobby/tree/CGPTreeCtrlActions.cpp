// The session's door to the lobby tree (ILobbyTree): lookups under the model lock on the calling
// thread, model updates as one UI closure followed by their network steps on the calling thread,
// and the lobby actions and their results, which run on the thread that calls them.
#include "lobby/frame/CGPMainFrame.h"
#include "lobby/tree/CGPTreeCtrl.h"
#include "lobby/frame/CGPWindowThread.h"
#include "lobby/dialogs/DlgBase.h"
#include "lobby/dialogs/MemberDialogs.h"
#include "lobby/dialogs/RoomDialogs.h"
#include "lobby/ui/UiHost.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CLobbyMsgHandler.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomConnection.h"
#include "session/CRoomMsgHandler.h"
#include "session/CTreeItemData.h"
#include "session/CUdpTest.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiSeam.h"

#include <new>

namespace {

constexpr const char* kLobbyConnectError
    = "An error has occurred while connecting to QOR.NET.\nPlease try again.";

// The function-local static is built on first use and returned by reference, so SetUdpTestFactory
// can assign over it and StartUdpTest calls whatever is stored at that moment.
std::function<std::shared_ptr<CUdpTest>()>& UdpTestFactory()
{
    static std::function<std::shared_ptr<CUdpTest>()> s_factory = [] { return std::make_shared<CUdpTest>(); };
    return s_factory;
}

// Shows a lobby status text, or does nothing while no IStatusInfo is installed. Callers pass
// nullptr when a wait is over and there is no message to leave behind.
void Status(const char* text)
{
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText(text, kColourAttention);
}

// The lobby frame as the parent of a dialog that a thread other than the UI thread opens.
wxWindow* DialogParent()
{
    return ui::Invoke([] { return static_cast<wxWindow*>(GetMainFrame()); }, static_cast<wxWindow*>(nullptr));
}

// Runs `fn` with the tree on the UI thread; its follow-up, or none when there is no tree.
template<class Fn> CGPTreeCtrl::FollowUp OnTree(Fn&& fn)
{
    // The closure captures the caller's locals by reference and its result is returned, so this
    // call has to finish before OnTree returns. OnFindMemberResult relies on that when it reads
    // `found` and `selected` right after the call.
    return ui::Invoke(
        [&] {
            CGPTreeCtrl* tree = nullptr;
            {
                // The lock covers the pointer lookup and is released before `fn` runs, so `fn`
                // starts on the UI thread without the model lock.
                CDeferringLockGuard lock(TreeModelLock());
                tree = LobbyTreeLocked();
            }
            // A void `fn` cannot be an operand of the conditional expression below, so it gets its
            // own branch and yields an empty FollowUp. Both kinds of closure then share one return
            // type.
            if constexpr (std::is_same_v<decltype(fn(*tree)), void>) {
                if (tree)
                    fn(*tree);
                return CGPTreeCtrl::FollowUp {};
            } else {
                return tree ? fn(*tree) : CGPTreeCtrl::FollowUp {};
            }
        },
        CGPTreeCtrl::FollowUp {});
}

class LobbyTreeDoor final : public ILobbyTree {
public:
    // --- queries, under the model lock on the calling thread ---
    CTreeItemData* FindEntry(const std::string& name) override
    {
        // The lock ends with the return, so the pointer is good just as long as the entry stays in
        // the tree. CreateGame shows how to use such a pointer later: compare it under a new lock
        // before reading through it.
        CDeferringLockGuard lock(TreeModelLock());
        CGPTreeCtrl* tree = LobbyTreeLocked();
        return tree ? tree->FindEntry(name) : nullptr;
    }
    std::string GetRoomName(int roomId) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CGPTreeCtrl* tree = LobbyTreeLocked();
        // The returned string is built before the lock is released, so the caller can keep it
        // after the room has gone. Without a tree the result is empty.
        return tree ? tree->GetRoomName(roomId) : std::string();
    }
    bool GetGameServer(const std::string& game, std::string& serverAddress, int& serverPort) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CGPTreeCtrl* tree = LobbyTreeLocked();
        const CGameItemData* entry = tree ? tree->GameByName(game) : nullptr;
        // For an unknown game, or without a tree, the two output parameters keep the values the
        // caller gave them.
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
        CGPTreeCtrl* tree = LobbyTreeLocked();
        const CGameItemData* entry = tree ? tree->GameByName(game) : nullptr;
        // A null entry is handed on, so ReadGameSettings decides the answer for an unknown game.
        // The call stays inside the lock because it reads the entry.
        return ReadGameSettings(entry, maxPlayers, playerLimit, thirdNumber, playerNumberFactor);
    }
    int GetTotalMembers() override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CGPTreeCtrl* tree = LobbyTreeLocked();
        return tree ? tree->GetTotalMembers() : 0;
    }
    void SetRoomServer(int roomId) override
    {
        std::string server;
        int port = 0;
        {
            // Address and port are copied inside this block so that SetServer below is called
            // without the model lock. An unknown room returns early and leaves the room
            // connection's server unchanged.
            CDeferringLockGuard lock(TreeModelLock());
            CGPTreeCtrl* tree = LobbyTreeLocked();
            const CRoomItemData* room = tree ? tree->RoomById(roomId) : nullptr;
            if (!room)
                return;
            server = room->m_strServer;
            port = room->m_nServerPort;
        }
        if (auto connection = theApp.m_pRoomConnection.Get())
            connection->SetServer(server, port);
    }
    void ExpandRoom(const std::string& roomName) override
    {
        OnTree([&](CGPTreeCtrl& t) { t.ExpandRoom(roomName); });
    }
    void SortGameMembers(const std::string& game) override
    {
        OnTree([&](CGPTreeCtrl& t) { t.SortGameMembers(game); });
    }

    // --- model updates ---
    void AddRoom(const std::string& name, int roomId, const std::string& gameTitle,
        const std::string& password, const std::string& description, const std::string& serverAddress, int,
        int memberCount, char, int serverPort) override
    {
        // The closure changes the tree on the UI thread and returns the steps that remain; Run
        // then carries them out on the calling thread. The unnamed int and char parameters are
        // ignored.
        Run(OnTree([&](CGPTreeCtrl& t) {
            return t.AddRoom(
                name, roomId, gameTitle, password, description, serverAddress, memberCount, serverPort);
        }));
    }
    void AddGame(const std::string& name, const std::string& serverAddress, int maxPlayers, int playerLimit,
        int thirdNumber, int playerNumberFactor, int serverPort) override
    {
        Run(OnTree([&](CGPTreeCtrl& t) {
            return t.AddGame(
                name, serverAddress, maxPlayers, playerLimit, thirdNumber, playerNumberFactor, serverPort);
        }));
    }
    void AddMemberToRoom(int roomId, const std::string& member) override
    {
        Run(OnTree([&](CGPTreeCtrl& t) { return t.AddMemberToRoom(roomId, member); }));
    }
    void AddMemberToGame(int, const std::string& game, int a, int b, const std::string& member) override
    {
        // The leading int parameter is ignored: the game is found by its name alone.
        Run(OnTree([&](CGPTreeCtrl& t) { return t.AddMemberToGame(game, a, b, member); }));
    }
    void RemoveEntry(const std::string& name) override
    {
        OnTree([&](CGPTreeCtrl& t) { t.RemoveEntry(name); });
    }
    void SetRoomMemberCount(int roomId, int count) override
    {
        OnTree([&](CGPTreeCtrl& t) { t.SetRoomMemberCount(roomId, count); });
    }
    void SetRoomSettings(int roomId, const std::array<int, 13>& s) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CGPTreeCtrl* tree = LobbyTreeLocked();
        // The values are passed by position, so the order in the array must match the parameter
        // order of SetSettings. Settings for an unknown room are dropped.
        if (CRoomItemData* room = tree ? tree->RoomById(roomId) : nullptr)
            room->SetSettings(
                s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12]);
    }
    void MarkGameStarted(const std::string& game) override
    {
        CDeferringLockGuard lock(TreeModelLock());
        CGPTreeCtrl* tree = LobbyTreeLocked();
        // Changes the entry's flags in place and calls nothing on the control, which is why the
        // lock is enough and no UI closure is needed. UpdateGameIcon is a separate call.
        if (CGameItemData* entry = tree ? tree->GameByName(game) : nullptr) {
            entry->SetStarted();
            entry->SetInProgress(true);
        }
    }
    void UpdateGameIcon(const std::string& game) override
    {
        OnTree([&](CGPTreeCtrl& t) { t.UpdateGameIcon(game); });
    }
    void UpdateGameState(const std::string& game, int kind, int value) override
    {
        OnTree([&](CGPTreeCtrl& t) { t.UpdateGameState(game, kind, value); });
    }
    void UpdateMember(const std::string& member, int status, const std::string& location,
        const std::string& description, uint32_t address, int udpPort) override
    {
        // The follow-up can ask for the profile dialog, in which case Run keeps the calling thread
        // here until the dialog is closed.
        Run(OnTree([&](CGPTreeCtrl& t) {
            return t.UpdateMember(member, status, location, description, address, udpPort);
        }));
    }

    // --- actions ---
    void JoinRoom(int roomId) override
    {
        auto lobby = theApp.m_pLobbyConnection.Get();
        if (!lobby || !theApp.m_bLobbyConnected) {
            Status(nullptr);
            g_LocalMember.SetTargetRoom("");
            theApp.DoWaitCursor(-1);
            ShowMessageBox(kLobbyConnectError, 0);
            return;
        }
        // Starts the wait that OnRoomJoinFailed ends with DoWaitCursor(-1) if the server refuses.
        theApp.DoWaitCursor(1);
        int autoJoin = AUTOJOIN_NONE;
        {
            CDeferringLockGuard lock(TreeModelLock());
            CGPTreeCtrl* tree = LobbyTreeLocked();
            if (tree) {
                // The target is recorded by name before the request goes out, because
                // OnRoomJoinFailed looks for this name in the entry list to find where an
                // automatic join has to continue.
                g_LocalMember.SetTargetRoom(tree->GetRoomName(roomId));
                autoJoin = tree->GetAutoJoinState();
            }
        }
        // In the other two automatic join states the status line is left as it is.
        if (autoJoin == AUTOJOIN_DONE)
            Status("Moving into Room...");
        // Sent after the lock has been released, so the network call does not hold up other users
        // of the model.
        lobby->JoinRoom(roomId);
    }
    void LeaveGame() override
    {
        // Without a room there is no room server to tell.
        if (auto room = theApp.m_pRoomConnection.Get())
            room->LeaveGame();
        // The two servers are told independently: a missing room connection does not keep the game
        // server from hearing of the leave. The local game state is not reset here;
        // OnMemberLeftGame does that when the own member's departure is reported.
        if (auto server = theApp.m_pGameServerConnection.Get())
            server->SendLeave();
        Status(nullptr);
    }
    void FindMember(const std::string& member) override
    {
        auto lobby = theApp.m_pLobbyConnection.Get();
        if (!lobby || !theApp.m_bLobbyConnected) {
            ShowMessageBox(kLobbyConnectError, 0);
            return;
        }
        theApp.DoWaitCursor(1);
        const std::string text = "Searching for Member " + member + ".";
        Status(text.c_str());
        // The answer brings just a room id, so the name has to be stored before sending for
        // OnFindMemberResult to use in its messages.
        g_LocalMember.SetFoundMember(member);
        lobby->SendFindMember(member);
    }
    void RequestRoomView(int roomId) override
    {
        auto lobby = theApp.m_pLobbyConnection.Get();
        // The order of the tests matters: SendViewRoom is tried only with a live connection, and
        // its failure ends in the same box. The view request is then cleared, as no result will
        // come to consume it.
        if (!lobby || !theApp.m_bLobbyConnected || !lobby->SendViewRoom(roomId)) {
            ShowMessageBox("An error has occurred while retrieving Room data.\nPlease try again.", 0);
            g_LocalMember.SetViewRequest("", 0);
        }
    }
    void ResetSession() override
    {
        g_nNextPlayerNumber = 0;
        g_LocalMember.m_bInGame = false;
        g_LocalMember.m_bGameStarted = false;
        g_LocalMember.m_bStartRequested = false;
        g_LocalMember.m_nPlayerNumber = 0;
        g_nCurrentRoomId = 0;
        g_LocalMember.SetTargetGame("");
        g_LocalMember.SetTargetRoom("");
        g_LocalMember.SetGameName("");
        // The lock is taken for the two entry pointers alone. CreateGame compares m_pCurrentRoom
        // under the same lock before it reads a room, so the pointer cannot be cleared here
        // between its test and its reads.
        CDeferringLockGuard lock(TreeModelLock());
        g_LocalMember.m_pCurrentGame = nullptr;
        g_LocalMember.m_pCurrentRoom = nullptr;
    }

    // --- results ---
    void OnRoomCreateFailed(int error) override
    {
        if (error == 0)
            return;
        Status("Room create failed.");
        g_LocalMember.SetTargetRoom("");
        theApp.DoWaitCursor(-1);
        // Someone who is already in a room stays there and just sees the status text. Without a
        // current room the dialog is forced open again, so repeated failures lead back to it until
        // a room is created or the dialog is left.
        if (!g_LocalMember.m_pCurrentRoom.load())
            CreateRoom("An error occured during Room creation.\nPlease try again.", true);
    }
    void OnRoomJoinFailed(int error) override
    {
        if (error == 0)
            return;
        auto lobby = theApp.m_pLobbyConnection.Get();
        // Name and id are copied out of the entries so that nothing below, dialogs included, reads
        // the tree's objects after the lock is released.
        struct Room {
            std::string name;
            int id;
        };
        std::vector<Room> open; // rooms without a password, in list order
        std::optional<Room> next; // the automatic join's next room
        bool autoJoin = false;
        {
            CDeferringLockGuard lock(TreeModelLock());
            CGPTreeCtrl* tree = LobbyTreeLocked();
            if (!tree)
                return;
            autoJoin = tree->GetAutoJoinState() == AUTOJOIN_RUNNING;
            const std::string target = g_LocalMember.GetTargetRoom();
            bool past = false;
            // One pass collects the open rooms and the first open room behind the failed target.
            // With rooms A, B (password), C and D and target A, `open` becomes A, C, D and `next`
            // becomes C. With target D nothing follows, so `next` stays empty.
            for (const CTreeItemData* e : tree->Entries()) {
                if (e->m_nKind != ITEMKIND_ROOM)
                    continue;
                const auto* room = static_cast<const CRoomItemData*>(e);
                if (room->m_strPassword.empty()) {
                    open.push_back({room->m_strName, room->m_nRoomId});
                    if (past && !next)
                        next = Room {room->m_strName, room->m_nRoomId};
                }
                // Set after the check above, so the target itself can never become `next`. A
                // target with a password still marks the position.
                if (room->m_strName == target)
                    past = true;
            }
            // The list is used up. Once the state is DONE, a later join failure takes the dialog
            // path below instead of another automatic attempt.
            if (autoJoin && !next)
                tree->SetAutoJoinState(AUTOJOIN_DONE);
        }
        if (autoJoin) {
            // Calls the connection directly rather than this class's JoinRoom: the wait cursor of
            // the first attempt is still on, and going through JoinRoom would raise it a second
            // time.
            if (next && lobby) {
                g_LocalMember.SetTargetRoom(next->name);
                lobby->JoinRoom(next->id);
                return;
            }
            Status("Initial Room join failed.");
            g_LocalMember.SetTargetRoom("");
            theApp.DoWaitCursor(-1);
            CreateRoom("All Rooms were full or otherwise unavailable.\nYou need to create a new Room!", true);
            return;
        }
        Status("Room join failed.");
        g_LocalMember.SetFoundMember("");
        theApp.DoWaitCursor(-1);
        // The dialog is given a pointer to this list, so the list must outlive it.
        std::vector<std::string> names;
        for (const Room& r : open)
            names.push_back(r.name);
        // A code of -2 stands for a full room; other nonzero codes are shown as a communications
        // error.
        const bool full = error == -2;
        CdlgListChoice dialog(DialogParent(), &names, full ? "Select a Room" : "Communications Error",
            full ? "The Room that you wish to join is full!\nYou must select a new Room."
                 : "An error has occurred while joining a Room!\nPlease try again by selecting a Room.",
            "Create &Room");
        const int answer = dialog.DoModal();
        // A dialog ended by the library's close starts nothing more.
        if (g_bClosing)
            return;
        // IDOK can come without a selected row, so the index is checked too. Without a usable
        // choice the code falls through to the forced room creation at the end.
        if (answer == IDOK && dialog.m_nSelection >= 0 && lobby) {
            const std::string choice = dialog.m_strChoice;
            // The dialog returns a name, and the id is looked up in the copied list rather than in
            // the tree, which may have changed while the dialog was open.
            int id = -1;
            for (const Room& r : open)
                if (r.name == choice)
                    id = r.id;
            OnTree([&](CGPTreeCtrl& t) { t.SelectByName(choice); });
            g_LocalMember.SetTargetRoom(choice);
            Status("Moving into Room...");
            theApp.DoWaitCursor(1);
            lobby->JoinRoom(id);
            return;
        }
        // Reached when no room was chosen, for example after a cancelled dialog. The prompt is
        // forced because the member still has no room to go to.
        CreateRoom("\nPlease specify Room settings below.", true);
    }
    // These two are also called from this class with -1 when a request could not be sent, so a
    // local failure gets the same cleanup as a refusal by the server.
    void OnGameCreateFailed(int error) override { GameFailed(error, "Game create failed."); }
    void OnGameJoinFailed(int error) override { GameFailed(error, "Game join failed."); }
    void OnGameStartResult(int error) override
    {
        // The request is over whatever its result, so the flag and the wait cursor set by
        // StartGame are undone before the error is looked at. StartGame itself calls this with -1
        // when sending fails.
        g_LocalMember.m_bStartRequested = false;
        theApp.DoWaitCursor(-1);
        if (error == 0) {
            Status("You have a game in progress!");
            g_LocalMember.m_bGameStarted = true;
        } else {
            Status(nullptr);
        }
    }
    void OnMemberLeftGame(const std::string&, int, int, const std::string& member) override
    {
        // Departures of other members change nothing here; just the own member's clears the local
        // game state.
        if (member != g_LocalMember.GetName())
            return;
        g_LocalMember.m_bGameStarted = false;
        g_LocalMember.m_bStartRequested = false;
        g_LocalMember.m_bGameRunning = false;
        g_LocalMember.SetTargetGame("");
        g_LocalMember.SetTargetRoom("");
        g_LocalMember.SetGameName("");
        // The pointer to the game entry is cleared under the model lock, as in ResetSession.
        // m_pCurrentRoom is left alone, since leaving a game does not mean leaving the room.
        CDeferringLockGuard lock(TreeModelLock());
        g_LocalMember.m_pCurrentGame = nullptr;
    }
    void EndInvitationWait() override
    {
        // Run calls this when a model update's follow-up reports that the invitation is settled.
        // It drops the invitee that InviteMember recorded.
        Status(nullptr);
        g_LocalMember.SetInvitee("");
        theApp.DoWaitCursor(-1);
    }
    void OnFindMemberResult(int roomId) override
    {
        theApp.DoWaitCursor(-1);
        Status(nullptr);
        const std::string member = g_LocalMember.GetFoundMember();
        const std::string notFound = "Member " + member + " not currently found in any QOR.NET Room!";
        // An id of -1 means no room was found. The own room's id leads to selecting the member in
        // the tree, and if the tree does not have the member the same not-found box appears.
        // Another room's id leads to an offer to move there.
        if (roomId == -1) {
            ShowMessageBox(notFound, 0);
        } else if (roomId == g_LocalMember.m_nRoomId) {
            bool found = false;
            OnTree([&](CGPTreeCtrl& t) { found = t.SelectByName(member); });
            if (!found)
                ShowMessageBox(notFound, 0);
        } else {
            // GetRoomName takes and releases the lock itself, so no lock is held while the boxes
            // below wait for an answer.
            const std::string room = GetRoomName(roomId);
            // A member in a game is told the location but not offered the move.
            if (g_LocalMember.m_bInGame) {
                ShowMessageBox(member + " is currently located in Room " + room
                        + ".\n\nYou will have to leave your current game if you wish to join this Room.",
                    0);
            } else if (ShowMessageBox(member + " is currently located in Room " + room
                               + ".\n\nDo you wish to join this Room now?",
                           MB_YESNO | MB_ICONQUESTION)
                == IDYES) {
                bool selected = false;
                // Yes goes the way of the Join Room button: select the room, then post the
                // button's command. Both happen in one UI closure, so no other UI event can change
                // the selection before the command is posted. `selected` stays false if the room
                // or the tree has gone meanwhile.
                OnTree([&](CGPTreeCtrl& t) {
                    selected = t.SelectByName(room);
                    if (selected && GetMainFrame())
                        GetMainFrame()->PostCommand(IDC_JOIN_ROOM);
                });
                if (!selected)
                    ShowMessageBox("Error joining Room:  Please try again.", 0);
            }
        }
        g_LocalMember.SetFoundMember("");
    }
    void OnRoomViewFailed(int error) override
    {
        if (error != 0)
            g_LocalMember.SetViewRequest("", 0);
    }
    void OnRoomViewResult() override
    {
        // Kind, room name and list are copied before the dialog opens, so it works on its own data
        // while it is up. Kind 1 lists players and kind 2 lists games; other kinds show nothing,
        // yet the request and the list are still cleared below.
        const int kind = g_LocalMember.m_nViewKind;
        const std::string room = g_LocalMember.GetViewRoom();
        std::vector<std::string> names = GetViewList().names;
        if (kind == 1 || kind == 2) {
            CdlgViewRoom dialog(DialogParent(), &names, kind == 1 ? "View Players" : "View Games",
                (kind == 1 ? "Players currently in Room " : "Games currently in Room ") + room + ":");
            dialog.DoModal();
        }
        g_LocalMember.SetViewRequest("", 0);
        ResetViewList();
    }

    // --- the game actions of the lobby window's commands ---
    void CreateGame(const CRoomItemData* room) override
    {
        int kind = 0, maxPlayers = 0, minPlayers = 0, paramA = 0, paramB = 0;
        {
            // The null test is needed besides the comparison: without a current room both pointers
            // could be null and would compare equal. The fields are copied so that the dialog runs
            // without the lock.
            CDeferringLockGuard lock(TreeModelLock());
            // The entry may have gone since the command read it.
            if (!room || room != g_LocalMember.m_pCurrentRoom.load())
                return;
            kind = room->m_nRoomKind;
            maxPlayers = room->m_nMaxPlayers;
            minPlayers = room->m_nMinPlayers;
            paramA = room->m_nGameParamA;
            paramB = room->m_nGameParamB;
        }
        // The same condition disables the Create Game button in ChooseSessionButtons; it is tested
        // again here for a command that arrives anyway.
        if (kind == ROOMKIND_UDP && !g_LocalMember.m_bUdpWorks) {
            ShowMessageBox("You may not create a game because your current\nInternet connection does not "
                           "allow UDP messaging.",
                0);
            return;
        }
        // Stays set after a request has gone out, because the operation then waits for its answer.
        // This method clears it when the dialog is cancelled or sending fails.
        g_LocalMember.m_bOperationPending = true;
        CdlgCreateGame dialog(DialogParent());
        dialog.SetSettings(maxPlayers, minPlayers, paramA, paramB);
        auto connection = theApp.m_pRoomConnection.Get();
        // DoModal comes first in the condition, so the connected and closing flags are read after
        // the dialog has ended and reflect what happened while it was open.
        if (dialog.DoModal() == IDOK && connection && theApp.m_bRoomConnected && !g_bClosing) {
            theApp.DoWaitCursor(1);
            g_LocalMember.SetTargetGame(dialog.m_strGameName);
            Status("Creating Game...");
            const int players = dialog.m_nMaxPlayers;
            // The number chosen in the dialog is passed for both player arguments, so a choice of
            // 4 sends 4 and 4. The two game parameters are the room's values copied above.
            if (!connection->CreateGame(dialog.m_strGameName, players, players, paramA, paramB, -1, -1)) {
                // Nothing went out, so no answer will end the wait.
                g_LocalMember.m_bOperationPending = false;
                OnGameCreateFailed(-1);
            }
            return;
        }
        g_LocalMember.m_bOperationPending = false;
    }
    void RequestJoinGame(const std::string& game) override
    {
        auto connection = theApp.m_pRoomConnection.Get();
        if (!connection || !theApp.m_bRoomConnected)
            return;
        theApp.DoWaitCursor(1);
        // Recorded before sending, so that GameFailed has a target to clear if the join is refused
        // or cannot be sent.
        g_LocalMember.SetTargetGame(game);
        Status("Requesting join approval...");
        if (!connection->JoinGame(game, "IMTRH", -1, -1))
            OnGameJoinFailed(-1);
    }
    bool StartGame() override
    {
        theApp.DoWaitCursor(1);
        // Set before the request goes out, so an answer that arrives at once on another thread
        // finds the flag already set and clears it.
        g_LocalMember.m_bStartRequested = true;
        Status("Starting Game...");
        auto server = theApp.m_pGameServerConnection.Get();
        if (server && server->SendStartGame())
            return true;
        // No answer comes for a request that never left.
        OnGameStartResult(-1);
        return false;
    }
    void InviteMember(const std::string& member) override
    {
        theApp.DoWaitCursor(1);
        g_LocalMember.SetInvitee(member);
        Status("Sending Invitation...");
        // The invitation is sent without waiting for a reply, so status and cursor are restored
        // right away. The invitee stays recorded until EndInvitationWait clears it.
        if (auto connection = theApp.m_pRoomConnection.Get())
            connection->SendInvitation(g_LocalMember.GetGameName(), -1, -1, member);
        Status(nullptr);
        theApp.DoWaitCursor(-1);
    }
    void EditGamingProfile() override
    {
        int level = -1;
        std::string location, description;
        g_LocalMember.GetGamingProfile(level, location, description);
        // Feeds the own profile through the normal member update with no address or port. The
        // tree's follow-up can then ask Run to open the profile dialog.
        UpdateMember(g_LocalMember.GetName(), level, location, description, 0, 0);
    }

    // CreateRoom of the lobby actions: the Create Room command, and the failures above force it.
    void CreateRoom(const std::string& prompt, bool forced) override
    {
        // The failure handlers call this too, so the test keeps a forced dialog from opening while
        // the library is closing.
        if (g_bClosing)
            return;
        g_LocalMember.m_bOperationPending = true;
        // The frame's game types are fetched on the UI thread as a copy. Without a frame the list
        // is empty and the dialog still opens.
        const std::vector<std::string> types = ui::Invoke(
            [] {
                CGPMainFrame* frame = GetMainFrame();
                return frame ? frame->GameTypes() : std::vector<std::string>();
            },
            std::vector<std::string>());
        CdlgCreateRoom dialog(DialogParent(), &types, prompt, forced);
        auto lobby = theApp.m_pLobbyConnection.Get();
        if (dialog.DoModal() == IDOK && lobby && !g_bClosing) {
            theApp.DoWaitCursor(1);
            g_LocalMember.SetTargetRoom(dialog.m_strRoomName);
            Status("Creating Room...");
            // After this request the pending flag stays set, as in CreateGame. Just the path
            // without a request clears it below.
            lobby->CreateRoom(dialog.m_strRoomName, dialog.m_strDescription, dialog.m_strGameType,
                dialog.m_nMaxGamers, static_cast<uint8_t>(dialog.m_cRoomFlag), dialog.m_strPassword);
            return;
        }
        g_LocalMember.m_bOperationPending = false;
    }

private:
    void GameFailed(int error, const char* text)
    {
        if (error == 0)
            return;
        Status(text);
        g_LocalMember.SetTargetGame("");
        g_LocalMember.SetGameName("");
        theApp.DoWaitCursor(-1);
    }

    // The network steps of a model update, on the calling thread with no lock held.
    void Run(const CGPTreeCtrl::FollowUp& next)
    {
        if (next.endFirstWait)
            theApp.EndWaitWithoutRoom();
        if (next.udpTest)
            StartUdpTest();
        if (next.joinRoom)
            JoinRoom(*next.joinRoom);
        if (next.endInvitationWait)
            EndInvitationWait();
        if (next.endWaitCursor)
            theApp.DoWaitCursor(-1);
        if (next.editProfile)
            EditProfile(next.profileStatus, next.profileLocation, next.profileDescription);
    }

    void StartUdpTest()
    {
        // The test object is created once and reused by later tests, so the factory runs again
        // only if the stored one has been removed.
        if (!theApp.m_pUdpTest) {
            std::shared_ptr<CUdpTest> test;
            try {
                // Running out of memory leaves `test` null, the same as a factory that returns
                // nothing, and both end in the box below. Other exceptions pass through to the
                // caller.
                test = UdpTestFactory()();
            } catch (const std::bad_alloc&) {
            }
            if (!test) {
                ShowMessageBox("ERROR: Can't create UDP connection object.\nTry freeing up some memory", 0);
                return;
            }
            theApp.m_pUdpTest.Set(std::move(test));
        }
        // Set after the object exists, so a failed creation returns without leaving an operation
        // pending or the wait cursor on.
        g_LocalMember.m_bOperationPending = true;
        theApp.DoWaitCursor(1);
        Status("Testing UDP Message Transfer...");
        if (auto room = theApp.m_pRoomConnection.Get())
            room->SendUdpTestRequest();
    }

    void EditProfile(int status, const std::string& location, const std::string& description)
    {
        CdlgGamingProfile dialog(DialogParent());
        dialog.SetProfile(status, location, description);
        // A cancelled dialog sends nothing. After OK the new values go to the lobby server, and
        // the local record is not changed here.
        if (dialog.DoModal() != IDOK)
            return;
        if (auto lobby = theApp.m_pLobbyConnection.Get())
            lobby->SendGamingProfile(dialog.m_nSkillLevel, dialog.m_strLocation, dialog.m_strDescription);
    }
};

LobbyTreeDoor g_treeDoor;

} // namespace

// Affects the next creation in StartUdpTest, not a test object that already exists. The factory
// must not be empty: calling an empty std::function throws std::bad_function_call, which
// StartUdpTest does not catch.
void SetUdpTestFactory(std::function<std::shared_ptr<CUdpTest>()> factory)
{
    UdpTestFactory() = std::move(factory);
}

void InstallLobbyTree()
{
    // Registers a pointer to the static door object, which lives until the program ends, so nobody
    // has to free it.
    ui::Install<ILobbyTree>(&g_treeDoor);
}
