/*
 * Creates the three dialog objects on the first call and registers each under its session
 * interface; being static, they outlive the call that registers them.
 */
#include "lobby/dialogs/DialogsInstall.h"

#include "lobby/dialogs/CdlgGameRequest.h"
#include "lobby/dialogs/CdlgLogIn.h"
#include "lobby/dialogs/CdlgMembershipProfile.h"
#include "session/ui/UiSeam.h"

void InstallLogOnDialogs()
{
    static CLogInDialog s_logIn;
    static CMembershipProfileSheet s_sheet;
    static CGameRequestPrompt s_prompt;
    ui::Install<ILogInDialog>(&s_logIn);
    ui::Install<IMembershipProfileSheet>(&s_sheet);
    ui::Install<IGameRequestPrompt>(&s_prompt);
}
