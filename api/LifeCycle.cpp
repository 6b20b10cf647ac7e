// The life-cycle exports: the log-on, the end of a game and the end of the session.
#include "api/GameInterface.h"
#include "api/ScriptedLobby.h"
#include "api/UiHook.h"

#include "VarnholtNW.h"
#include "protocol/LstBlck.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameMsgConnection.h"
#include "session/CGameMsgHandler.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomConnection.h"
#include "session/CRoomMsgHandler.h"
#include "session/Notify.h"
#include "session/Update.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiSeam.h"

#include <cstdlib>
#include <mutex>
#include <string>

std::atomic<int> g_bInitialized {0};

namespace {

int Initialize(const char* lobbyHost, int lobbyPort)
{
    // A game that ends without CloseDLL gets the teardown at its process's end; registered
    // after the library's statics were made, it runs before any of them goes.
    static std::once_flag s_atExit;
    std::call_once(s_atExit, [] { std::atexit([] { CloseDLL(); }); });

    // A scripted user, where one is named, stands in for the lobby's windows; otherwise the
    // lobby's own user interface answers.
    const char* script = std::getenv("VARNHOLTNW_LOBBY_SCRIPT");
    if (script && *script)
        InstallScriptedLobbyFromEnvironment();
    else
        InstallLobbyUserInterface();

    int result = 0;
    int update = InstallPendingUpdate();
    if (g_bInitialized.load()) {
        ShowMessageBox(
            "VarnholtNW.DLL has already been initialized.\nSecond call detected\nThis is a bad thing.", 0);
    } else if (update == 0) {
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        theApp.m_pPlayerList.reset();
    } else {
        g_bInitialized = 1;
        theApp.BeginSession();
        g_GameConnectStatus.Set(0);
        // Nor does its game run on: one the game never closed would keep the new game's start
        // from connecting it.
        g_LocalMember.m_bGameRunning = false;
        if (auto* tree = ui::Find<ILobbyTree>())
            tree->ResetSession();
        result = theApp.LogOn(lobbyHost ? lobbyHost : "", lobbyPort) ? 1 : 0;
    }
    if (result == 0)
        CloseDLL();
    return result;
}

} // namespace

// The tree's Leave Game action, for when no lobby tree is there to carry it out.
void LeaveGameWithoutTree()
{
    if (auto room = theApp.m_pRoomConnection.Get())
        room->LeaveGame();
    if (auto server = theApp.m_pGameServerConnection.Get())
        server->SendLeave();
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText(nullptr, kColourAttention);
}

extern "C" {

int InitializeDLL(const char* lobbyHost, int lobbyPort)
{
    return Guarded(0, [&] { return Initialize(lobbyHost, lobbyPort); });
}

int InitializeTALM(const char* lobbyHost, int lobbyPort, HWND /*gameWindow*/, int udpPort)
{
    return Guarded(0, [&] {
        if (udpPort > 0)
            g_LocalMember.m_bGameHasUdpPort = true;
        g_LocalMember.m_nUdpPort = udpPort;
        return Initialize(lobbyHost, lobbyPort);
    });
}

int GameClose(void)
{
    return Guarded(-1, [] {
        if (!LoggedOn()) {
            ShowMessageBox("GameClose cannot be called before InitializeDLL!\n", 0);
            return -1;
        }
        g_GameConnectStatus.Set(0);
        // The game ends before the leave is sent: a server that closes the game's connections
        // at once must not look like a broken connection to the receive threads.
        g_LocalMember.m_bGameRunning = false;
        if (auto* tree = ui::Find<ILobbyTree>())
            tree->LeaveGame();
        else
            LeaveGameWithoutTree();
        g_nNextPlayerNumber = 0;
        if (auto* frame = ui::Find<ILobbyFrame>())
            frame->BringToForeground();
        return 1;
    });
}

int CloseDLL(void)
{
    return Guarded(0, [] {
        // One caller tears down; every other, at the same time or later, finds nothing to do.
        if (g_bInitialized.exchange(0) == 0)
            return 0;
        g_bClosing = true;
        // A game thread waiting for a game message rechecks now instead of at its next slice.
        if (auto connection = theApp.m_pGameMsgConnection.Get()) {
            if (auto handler = connection->GetHandler())
                handler->Wake();
        }
        ClearNotificationsOnClose();
        g_GameConnectStatus.Set(0);
        theApp.Shutdown();
        return 1;
    });
}

} // extern "C"
