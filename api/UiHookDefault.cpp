#include "api/UiHook.h"

// Replaced by the lobby's definition in the shared library when it is built with the lobby.
__attribute__((weak)) void InstallLobbyUserInterface()
{
}
