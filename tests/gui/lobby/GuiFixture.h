// The lobby's GUI tests: the UI host is started from the test's own thread, as the library
// starts it from the game's, so the toolkit runs on a thread of its own.
#pragma once

#include "lobby/ui/SessionView.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"
#include "tests/support/xinput/Xdo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class wxWindow;
class wxRect;
class wxBitmap;

namespace guitest {

// A session view whose state the test sets; only the thread named in `stopped` sees its
// waits cancelled, as a stopped receive thread would.
class FakeView : public vnw::ISessionView {
public:
    std::atomic<bool> suppressed {false};
    std::atomic<bool> game {false};
    std::atomic<wxWindow*> lobby {nullptr};
    std::atomic<std::thread::id> stopped {};

    bool MsgBoxSuppressed() const override { return suppressed; }
    bool GameStartedOrRunning() const override { return game; }
    wxWindow* LobbyWindow() const override { return lobby; }
    bool LobbyWindowExists() const override { return lobby != nullptr; }
    std::string SupportEmail() const override { return "help@example"; }
    std::string SupportWebPage() const override { return "https://help.example/"; }
    bool WaitCancelled() const override { return stopped.load() == std::this_thread::get_id(); }
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Polls `pred` on the UI thread until it holds or 10 s pass.
    bool WaitUntil(const std::function<bool()>& pred);
    // Waits until the top-level window is on the screen as the window manager, if one runs, has
    // framed and placed it, and the toolkit has heard so: its rectangles are final from then on
    // (a window manager moves, frames and resizes a window some time after it was shown).
    bool WaitUntilPlaced(const std::function<wxWindow*()>& find);
    // Has the window manager, if one runs, make the top-level window the active one, as a click
    // on it would, and waits until it is (other tests' windows on the display take the focus).
    bool Activate(const std::function<wxWindow*()>& find);
    // Resizes the top-level window as a person dragging its border would: the request goes to
    // the X server and its window manager (xdotool), for the window's own area without the
    // frame around it. Waits until the window has that size and the toolkit has heard so.
    bool ResizeOnScreen(const std::function<wxWindow*()>& find, int width, int height);
    // A stand-in for the lobby window at `rect` on the screen, placed there before this returns
    // (null when it never was), which the session view reports as the lobby until the test ends.
    wxWindow* ShowStandInLobby(const wxRect& rect);
    // Saves a picture of the window as it is on the screen, once its pixels have arrived there
    // (a freshly mapped window reads as one flat colour until the toolkit has drawn it).
    bool Screenshot(const std::function<wxWindow*()>& find, const std::string& name);
    // Expects every text of the window to fit (ClippedControls), once it is on the screen.
    void ExpectTextsFit(const std::function<wxWindow*()>& find);

    FakeView m_view;
    wxWindow* m_standInLobby = nullptr;
};

// Ends every open dialog when it goes out of scope, so that a failed check never leaves a worker
// waiting on a box (declare it after the futures it guards).
struct EndDialogsAtExit {
    ~EndDialogsAtExit();
};

// The static texts, buttons, check boxes and radio buttons under `top` (shown ones only) whose
// best size is larger than their rectangle, or whose rectangle is not inside their parent's
// client area: one line each naming the control (UI thread). Empty when every text fits.
std::vector<std::string> ClippedControls(wxWindow* top);

// Whether the middle of `window` lies within a few pixels of the middle of `over` (screen
// rectangles, frames included; UI thread).
bool IsCentredOver(const wxWindow* window, const wxWindow* over);

// Whether `top` is where the X server has it, framed if a window manager runs (UI thread).
bool IsPlaced(wxWindow* top);

// Whether the window manager stacks `upper` above `lower`; false when no window manager runs or
// it lists either not (UI thread).
bool IsStackedAbove(wxWindow* upper, wxWindow* lower);

// The kind of window `top` tells the window manager it is (_NET_WM_WINDOW_TYPE), such as
// "_NET_WM_WINDOW_TYPE_NORMAL"; empty when it tells none (UI thread).
std::string WindowType(wxWindow* top);

// Call it off the UI thread: the toolkit must be free to take the events.
using vnw::test::Xdo;
// Whether xdotool can be run at all.
bool HaveXdo();
// Puts `text` on the clipboard and pastes it with Ctrl+V into what has the focus; true when both
// went through. Off the UI thread, as Xdo.
bool PasteWithKeys(const std::string& text);

// The GLib and toolkit criticals logged since the last call (each "domain: message"), and the
// start of their watch (before the toolkit starts; GuiTest does both).
void WatchCriticals();
std::vector<std::string> TakeCriticals();

// A picture of `window` as it is on the screen (UI thread).
wxBitmap CaptureWindow(wxWindow* window);
// Saves a bitmap (UI thread).
void SaveBitmap(const wxBitmap& bitmap, const std::string& name);

} // namespace guitest
