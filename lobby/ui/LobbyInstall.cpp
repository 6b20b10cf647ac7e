/*
 * Runs the four lobby installers in order, once per process; a second caller meanwhile blocks
 * until the first has finished them.
 */
#include "lobby/ui/LobbyInstall.h"

#include "lobby/dialogs/CdlgChat.h"
#include "lobby/dialogs/CdlgNews.h"
#include "lobby/dialogs/MessageBox.h"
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
