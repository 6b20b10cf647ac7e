// Kept apart from the presenter so that code using the presenter alone does not need the
// session's forwarding functions.
#include "lobby/dialogs/MessageBox.h"

void InstallMessageBoxPresenter()
{
    SetMessageBoxPresenter(&GetMessageBoxPresenter());
}
