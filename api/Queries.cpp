// The status and player queries, the windows, and the requests passed straight to a connection.
#include "api/GameInterface.h"
#include "api/LobbyWindows.h"
#include "api/ScriptedLobby.h"

#include "VarnholtNW.h"
#include "protocol/LstBlck.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomConnection.h"
#include "session/CRoomMsgHandler.h"
#include "session/CTreeItemData.h"
#include "session/Notify.h"
#include "session/ui/GameChatWindow.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiHost.h"
#include "session/ui/UiSeam.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Gives null when no user interface has installed an ILobbyWindows object, the same answer as for
// a window that does not exist yet.
HWND LobbyWindowHandle()
{
    auto* windows = ui::Find<ILobbyWindows>();
    return windows ? windows->LobbyWindow() : nullptr;
}

HWND GameChatWindowHandle()
{
    auto* windows = ui::Find<ILobbyWindows>();
    return windows ? windows->GameChatWindow() : nullptr;
}

void ShowLobbyWindow(bool show)
{
    if (auto* windows = ui::Find<ILobbyWindows>())
        windows->ShowLobbyWindow(show);
}

// Calls visit for each record of the player list, in order, under the player-list lock, until
// it returns false.
template<class Visit> void ForEachPlayer(Visit&& visit)
{
    // Held for the whole walk, visit included, so no record can go while visit looks at it.
    // ActivateNewPlayerX already holds this lock when it gets here, so the lock has to let its own
    // thread in again.
    CDeferringLockGuard lock(theApp.m_csPlayerList);
    Lst* list = theApp.m_pPlayerList.get();
    if (!list)
        return;
    for (LstNode* node = list->GetHead(); node; node = node->m_pNext) {
        if (!visit(*static_cast<CPlayerRecord*>(node->m_pData)))
            return;
    }
}

// Answers -1 without a lobby frame or for an empty host name, so PingTime can hand over a
// connection's host without testing it first.
int Ping(const std::string& host)
{
    auto* frame = ui::Find<ILobbyFrame>();
    if (!frame || host.empty())
        return -1;
    return frame->PingHost(host);
}

} // namespace

extern "C" {

int CheckGameConnectStatus(void)
{
    return Guarded(-1, [] { return LoggedOn() ? g_GameConnectStatus.Get() : -1; });
}

// Gives 0 for a number on the player list and -1 for one that is not there, whether or not that
// player is active.
int CheckPlayerConnectStatus(int playerNumber)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        int result = -1;
        ForEachPlayer([&](CPlayerRecord& player) {
            if (player.m_nPlayerNumber.load() != playerNumber)
                return true;
            result = 0;
            return false;
        });
        return result;
    });
}

int GetMyPlayerNumber(void)
{
    return Guarded(-1, [] { return LoggedOn() ? g_LocalMember.m_nPlayerNumber.load() : -1; });
}

// Returns the count and writes the highest player number as text. Until the game runs, each record
// counts and the number written stays 0; once it runs, only active players count. With active
// numbers 3 and 1 and an inactive 5, the result is 2 and the text is "3".
int GetNumberOfPlayers(char* highestNumberText)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        int count = 0;
        int highest = 0;
        bool running = g_LocalMember.m_bGameRunning.load();
        ForEachPlayer([&](CPlayerRecord& player) {
            if (!running) {
                ++count;
            } else if (player.m_bActive.load()) {
                ++count;
                int number = player.m_nPlayerNumber.load();
                // The first active player sets the value even if its number is below the starting
                // 0; later ones only raise it.
                if (count == 1 || number > highest)
                    highest = number;
            }
            return true;
        });
        // The caller's buffer must hold 12 bytes, enough for "-2147483648" and its terminating
        // zero. A null pointer just skips the text.
        if (highestNumberText)
            std::snprintf(highestNumberText, 12, "%d", highest);
        return count;
    });
}

// The name goes into a buffer that must hold 26 bytes. The result is 1 when the player was found,
// 0 for an unknown number or a null buffer, in which case nothing is written.
int GetPlayerXName(char* nameOut, WORD playerNumber)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        if (!nameOut)
            return 0;
        int result = 0;
        ForEachPlayer([&](CPlayerRecord& player) {
            // The record's number is cut to 16 bits to match the parameter's type, so a record
            // numbered -1 answers to 65535.
            if (static_cast<WORD>(player.m_nPlayerNumber.load()) != playerNumber)
                return true;
            CopyNotifyText(nameOut, 26, player.GetName());
            result = 1;
            return false;
        });
        return result;
    });
}

// Returns the number of the first player on the list who is not active yet, for the game to pass
// to ActivateNewPlayerX. A connect status below 2 gives -1 without looking at the list.
int GetNewPlayersIndex(void)
{
    return Guarded(-1, [] {
        if (!LoggedOn() || g_GameConnectStatus.Get() < 2)
            return -1;
        int result = -1;
        ForEachPlayer([&](CPlayerRecord& player) {
            if (player.m_bActive.load())
                return true;
            result = player.m_nPlayerNumber.load();
            return false;
        });
        return result;
    });
}

// Marks the player active, tells the game server by name and moves the connect status on. A status
// below 2 is returned as it is and changes nothing.
int ActivateNewPlayerX(int playerNumber)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        int status = g_GameConnectStatus.Get();
        if (status < 2)
            return status;
        {
            // Spans the search and the send, so the list cannot change between marking the player
            // and announcing the name. It ends before the status is touched below.
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            std::string name;
            bool found = false;
            ForEachPlayer([&](CPlayerRecord& player) {
                if (player.m_nPlayerNumber.load() != playerNumber)
                    return true;
                player.m_bActive = true;
                name = player.GetName();
                found = true;
                return false;
            });
            if (found) {
                if (auto server = theApp.m_pGameServerConnection.Get())
                    server->SendActivatePlayer(name);
            }
        }
        return g_GameConnectStatus.DecrementWhileNewPlayers();
    });
}

// Unlike its neighbours this needs no log-on and answers 0 rather than -1; it is 1 only when the
// connect status is at least 1 and the flag is set.
int WasGameRunning(void)
{
    return Guarded(0, [] { return g_GameConnectStatus.Get() >= 1 && g_bGameWasRunning.load() ? 1 : 0; });
}

// With 1 it gives the total the lobby tree keeps, or 0 without a tree; with 2 the member count of
// the room the member is in, or -1 outside a room. Other values give -1.
int GetServerPopulation(int which)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        if (which == 1) {
            auto* tree = ui::Find<ILobbyTree>();
            return tree ? tree->GetTotalMembers() : 0;
        }
        if (which == 2) {
            // The tree owns the room entry and may erase it when a message arrives; the lock keeps
            // the pointer good until the count is read.
            CDeferringLockGuard lock(TreeModelLock());
            CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load();
            return room ? room->GetMemberCount() : -1;
        }
        return -1;
    });
}

int PingTime(int method)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        switch (method) {
        case PING_LOBBY_SERVER:
            return Ping(LobbyConnection()->GetHost());
        case PING_ROOM_SERVER: {
            auto room = theApp.m_pRoomConnection.Get();
            // A room connection object alone is not enough: the room must also be marked
            // connected, otherwise the answer is -1.
            return room && theApp.m_bRoomConnected ? Ping(room->GetServer()) : -1;
        }
        case PING_GAME_SERVER: {
            auto server = theApp.m_pGameServerConnection.Get();
            return server ? Ping(server->GetHost()) : -1;
        }
        case PING_PLAYER:
            ShowMessageBox("PING_METHOD value PING_PLAYER not yet usable!\n", 0);
            return -1;
        default:
            return -1;
        }
    });
}

// --- windows ---

void ShowGatheringPlace(void)
{
    // Showing the lobby also lets message boxes through again, undoing what HideGatheringPlace
    // set. Without a log-on or a lobby window neither the window nor the flag is touched.
    GuardedVoid([] {
        auto* host = ui::Find<IUiHost>();
        if (!LoggedOn() || !host || !host->HasLobbyWindow())
            return;
        ShowLobbyWindow(true);
        g_bMsgBoxSuppressed = false;
        // A scripted user acts in the lobby once the game has shown it.
        ScriptedLobbyShown();
    });
}

void HideGatheringPlace(void)
{
    GuardedVoid([] {
        auto* host = ui::Find<IUiHost>();
        if (!LoggedOn() || !host || !host->HasLobbyWindow())
            return;
        ShowLobbyWindow(false);
        g_bMsgBoxSuppressed = true;
    });
}

HWND GetGatheringPlaceHwnd(void)
{
    // The type is spelled out because nullptr alone would make the result type std::nullptr_t
    // instead of HWND.
    return Guarded<HWND>(nullptr, [] { return LoggedOn() ? LobbyWindowHandle() : nullptr; });
}

void ShowGameChat(void)
{
    GuardedVoid([] {
        auto* chat = ui::Find<IGameChatWindow>();
        // A chat window that is not open is left alone: this call does not open one.
        if (LoggedOn() && chat && chat->IsOpen())
            chat->Show(true);
    });
}

void HideGameChat(void)
{
    GuardedVoid([] {
        auto* chat = ui::Find<IGameChatWindow>();
        if (LoggedOn() && chat && chat->IsOpen())
            chat->Show(false);
    });
}

HWND GetGameChatHwnd(void)
{
    return Guarded<HWND>(nullptr, [] { return LoggedOn() ? GameChatWindowHandle() : nullptr; });
}

int SuppressMsgBox(void)
{
    return Guarded(-1, [] {
        if (!LoggedOn())
            return -1;
        ShowMessageBox("VarnholtNW.dll - SuppressMsgBox() not functional in this revision", 0);
        return 0;
    });
}

// --- requests ---

void SetGameState(int kind, int value)
{
    GuardedVoid([&] {
        if (!LoggedOn())
            return;
        if (auto room = theApp.m_pRoomConnection.Get())
            room->SetGameState(kind, value);
    });
}

// Returns -1 when not logged on, 0 when there is no connected game server or no text, else whether
// the connection took the line.
int SendChatMessage(const char* text)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        auto server = theApp.m_pGameServerConnection.Get();
        if (!server || !theApp.m_bGameServerConnected || !text)
            return 0;
        // A local copy, so the pointer handed to SendChat stays good for the whole call.
        std::string name = g_LocalMember.GetName();
        return server->SendChat(name.c_str(), text) ? 1 : 0;
    });
}

// Null arguments are sent as empty strings. The result is 1 once the complaint was handed to the
// lobby connection; it tells nothing of an answer.
int SendUserComplaint(const char* target, const char* text)
{
    return Guarded(-1, [&] {
        auto lobby = LobbyConnection();
        if (!lobby)
            return -1;
        lobby->SendComplaint(target ? target : "", text ? text : "");
        return 1;
    });
}

} // extern "C"
