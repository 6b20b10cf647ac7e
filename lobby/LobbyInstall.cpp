/*
 * Runs the lobby's four window installers in a fixed order, once per process; a concurrent call
 * waits for the first.
 */
#include "lobby/LobbyInstall.h"

#include "lobby/CdlgChat.h"
#include "lobby/CdlgNews.h"
#include "lobby/MessageBox.h"
#include "lobby/dialogs/DialogsInstall.h"

#include <mutex>

void InstallLobbyUi()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        InstallMessageBoxPresenter();
        InstallLogOnDialogs();
        InstallGameChatWindow();
        InstallNewsWindows();
    });
}
