// Scripting the room, game, preferences and member dialogs from the test's thread: each dialog
// is run by DoModal on a worker (as a receive thread or a lobby command would), then found among
// the open dialogs, filled and pressed through closures on the UI thread.
#pragma once

#include "GuiFixture.h"

#include "lobby/dialogs/MessageBox.h"
#include "lobby/dialogs/DlgBase.h"
#include "platform/Registry.h"
#include "session/CPlayerRecord.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/UiSeam.h"
#include "session/ui/WaitCursor.h"

#include <atomic>
#include <future>
#include <string>

namespace roomdlgtest {

// The open dialog of this library whose title is `title`, or null (UI thread).
roomdlg::CheckedDialog* FindDialog(const std::string& title);
// The open message box, or null (UI thread).
CMessageBoxDlg* FindBox();

class FakeBeep : public IBeep {
public:
    void Beep() override { ++count; }
    std::atomic<int> count {0};
};

class FakeFrame : public ILobbyFrame {
public:
    void UpdateButtons(bool) override { }
    void ShowToolTips(bool show) override { toolTips = show ? 1 : 0; }
    int PingHost(const std::string&) override { return -1; }
    std::atomic<int> toolTips {-1};
};

class DialogGui : public guitest::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Waits until the dialog titled `title` is on the screen.
    bool WaitForDialog(const std::string& title);
    // Runs `fn` on the UI thread with the dialog (which must be open).
    void With(const std::string& title, const std::function<void(roomdlg::CheckedDialog&)>& fn);
    // Clicks button `id` of the dialog. The click is posted: a failed check opens a box whose own
    // loop would otherwise hold the test's thread.
    void Click(const std::string& title, int id);
    void SetText(const std::string& title, int id, const std::string& text);
    std::string GetText(const std::string& title, int id);
    // Clicks a check box or radio button as the user would (its value changes, its event fires).
    void Toggle(const std::string& title, int id, bool value);

    // Expects a box with `text` to open, answers it with OK and waits until it is gone.
    void ExpectBox(const std::string& text);
    // Clicks OK and expects the check to refuse with `text` and the focus on `field`.
    void ExpectRefused(const std::string& title, const std::string& text, int field);
    bool IsGone(const std::string& title);
    bool Shot(const std::string& title, const std::string& name);

    static bool Ready(const std::future<int>& f)
    {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    FakeBeep m_beep;
    FakeFrame m_frame;
    roomdlg::DialogHooks m_savedHooks;
};

} // namespace roomdlgtest
