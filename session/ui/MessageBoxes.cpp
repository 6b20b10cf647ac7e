/*
 * Looks up the installed presenter afresh on each request and passes the arguments on, so a
 * presenter installed or removed between two boxes takes effect at the next one.
 */
#include "session/ui/MessageBoxes.h"

#include "session/ui/UiSeam.h"

void SetMessageBoxPresenter(IMessageBoxPresenter* presenter)
{
    ui::Install<IMessageBoxPresenter>(presenter);
}

int ShowMessageBoxEx(HWND owner, const std::string& text, const char* caption, unsigned flags)
{
    auto* presenter = ui::Find<IMessageBoxPresenter>();
    // 0 equals none of the button results, which start at IDOK = 1, so a caller comparing with
    // IDYES sees no consent.
    return presenter ? presenter->ShowMessageBoxEx(owner, text, caption, flags) : 0;
}

int ShowMessageBox(const std::string& text, unsigned flags, int /*unused*/)
{
    auto* presenter = ui::Find<IMessageBoxPresenter>();
    return presenter ? presenter->ShowMessageBox(text, flags) : 0;
}

void ShowSocketErrorBox(int /*unused1*/, int /*unused2*/, const char* caption, unsigned flags, int error)
{
    if (auto* presenter = ui::Find<IMessageBoxPresenter>())
        presenter->ShowSocketErrorBox(caption, flags, error);
}

void ShowSocketError(int error)
{
    if (auto* presenter = ui::Find<IMessageBoxPresenter>())
        presenter->ShowSocketError(error);
}

void ShowSystemError(unsigned long error, const char* caption)
{
    if (auto* presenter = ui::Find<IMessageBoxPresenter>())
        presenter->ShowSystemError(error, caption);
}
