/*
 * Passes a page address to ShellOpen and shows a message box when the start fails at once or,
 * through the callback, when a failure is reported later.
 */
#include "web/BannerHelpers.h"

#include "platform/ShellOpen.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"

namespace {

constexpr const char* kNoBrowserText = "Unable to start Web Browser.";

// Through the presenter the session installs; the caption stays the application's default.
void ShowNoBrowserBox(HWND wnd)
{
    if (auto* presenter = ui::Find<IMessageBoxPresenter>())
        presenter->ShowMessageBoxEx(wnd, kNoBrowserText, nullptr, MB_OK);
}

} // namespace

BOOL LaunchBrowser(HWND wnd, const char* url, std::function<void()> onLaterFailure)
{
    bool started = false;
    try {
        // The callback holds its own copies of wnd and onLaterFailure, since it can run after
        // LaunchBrowser has returned; a null url goes on as an empty text.
        started = vnw::ShellOpen(url ? url : "", [wnd, onLaterFailure = std::move(onLaterFailure)](bool ok) {
            if (ok)
                return;
            ShowNoBrowserBox(wnd);
            if (onLaterFailure)
                onLaterFailure();
        });
    } catch (...) {
        started = false;
    }
    if (started)
        return TRUE;
    ShowNoBrowserBox(wnd);
    return FALSE;
}
