// Linked into libVarnholtNW.so only when the lobby's user interface is built.
#include "api/UiHook.h"
#include "lobby/LobbyInstall.h"

void InstallLobbyUserInterface()
{
    InstallLobbyUi();
}
