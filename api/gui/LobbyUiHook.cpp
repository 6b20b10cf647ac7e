// Linked into libVarnholtNW.so only when the lobby's user interface is built.
#include "api/GameInterface.h"
#include "api/UiHook.h"

#include "VarnholtNW.h"
#include "lobby/frame/CGPWindowThread.h"
#include "lobby/ui/LobbyInstall.h"
#include "lobby/dialogs/MessageBox.h"
#include "lobby/ui/UiHost.h"

void InstallLobbyUserInterface()
{
    InstallLobbyUi();
    LobbyWindowHooks hooks;
    // The lobby window's end ends the session, as the game's own CloseDLL would.
    hooks.onExit = [] { CloseDLL(); };
    hooks.msgBoxSuppressed = [] { return g_bMsgBoxSuppressed.load(); };
    InstallLobbyWindow(std::move(hooks));
    // A game that ends without CloseDLL gets the same teardown at its process's end.
    vnw::UiHost::SetSessionExit([] { CloseDLL(); });
}

namespace {

// Boxes are the session's from the moment the library is loaded (an export called too early
// explains itself in one). Installing the presenter starts nothing: the UI thread comes up with
// the first box. A scripted user, where one is named, replaces it at the initialisation.
[[gnu::constructor]] void InstallBoxesAtLoad()
{
    InstallMessageBoxPresenter();
}

} // namespace
