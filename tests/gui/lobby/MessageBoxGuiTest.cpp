/*
 * Drives the lobby's message boxes from outside: a worker asks the presenter for a box and blocks,
 * while the test thread waits for that box, inspects it and answers it through closures run on the
 * UI thread. What the presenter decided is read back from LastShown, and what the user would see
 * from the open dialog itself. The fixture's m_view plays the session, so a test sets its fields
 * to give the box a lobby, a running game, suppression or a stopped caller. The last tests turn to
 * what lies under the boxes: dialogs ending out of order, Invoke giving up on a busy thread, and
 * logical UI threads.
 */
#include "GuiFixture.h"

#include "lobby/dialogs/MessageBox.h"
#include "lobby/ui/Modeless.h"
#include "lobby/ui/UiThread.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "platform/WorkerThread.h"
#include "session/CLobbyApp.h"

#include <future>

namespace {

using guitest::GuiTest;

// Picks the box by its dynamic type, so another kind of dialog open at the same time is passed
// over. Null means no box is open, which the tests use as the sign that one has closed. Call it on
// the UI thread, as the list of open dialogs belongs to it.
CMessageBoxDlg* OpenBox()
{
    for (ui::ModelessDialog* d : ui::ModelessDialog::OpenDialogs())
        if (auto* box = dynamic_cast<CMessageBoxDlg*>(d))
            return box;
    return nullptr;
}

// Presses a box's button as a script would: the button's own click event.
void Press(int code)
{
    // Runs on the UI thread and returns once the click is handled. The box and its button are used
    // unchecked, so wait for the box first and pass a code it has a button for.
    ui::Invoke([code] {
        wxButton* b = OpenBox()->ButtonFor(code);
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->ProcessWindowEvent(click);
    });
}

// A zero wait only polls. The futures here come from std::launch::async, so they are never
// deferred and report either ready or timeout.
bool IsReady(const std::future<int>& f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class MessageBoxGui : public GuiTest {
protected:
    // Not made afresh by the fixture, so its count of shown boxes need not start at zero: tests
    // compare it with a value taken beforehand.
    CMessageBoxPresenter& m_presenter = GetMessageBoxPresenter();
};

TEST_F(MessageBoxGui, BoxOfAWorkerThreadWaitsForTheScriptedAnswer)
{
    const int before = m_presenter.LastShown().count;
    auto answer = std::async(std::launch::async, [&] {
        return m_presenter.ShowMessageBox(
            "Are you sure you want to exit QOR.NET?", MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL);
    });
    // Locals are destroyed in reverse order. When an ASSERT leaves the test early, this ends the
    // box first, and only then does the future's destructor block for the worker; declared the
    // other way round, the test would hang.
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntil([] { return OpenBox() && OpenBox()->IsShownOnScreen(); }));
    EXPECT_FALSE(IsReady(answer));
    const CMessageBoxPresenter::Shown shown = m_presenter.LastShown();
    EXPECT_EQ(shown.count, before + 1);
    EXPECT_EQ(shown.caption, "QOR.NET");
    // The recorded flags differ from those passed: MB_SYSTEMMODAL is gone and MB_SETFOREGROUND
    // stands in its place, while the button and icon bits are kept.
    EXPECT_EQ(shown.flags, unsigned {MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND});
    EXPECT_EQ(shown.owner, vnw::BoxOwner::TopWindow); // no lobby window yet
    ui::Invoke([] {
        EXPECT_EQ(OpenBox()->GetTitle(), "QOR.NET");
        EXPECT_EQ(OpenBox()->GetParent(), nullptr);
        EXPECT_TRUE(OpenBox()->ButtonFor(IDYES) && OpenBox()->ButtonFor(IDNO));
        EXPECT_FALSE(OpenBox()->ButtonFor(IDCANCEL));
    });
    EXPECT_TRUE(Screenshot([] { return OpenBox(); }, "box_yes_no"));
    Press(IDYES);
    EXPECT_EQ(answer.get(), IDYES);
    // The answer and the box's leaving the list of open dialogs are not taken to happen together,
    // so the second is polled for.
    EXPECT_TRUE(WaitUntil([] { return OpenBox() == nullptr; }));
}

TEST_F(MessageBoxGui, LongTextsWrapAndShowEverything)
{
    const std::string question = "Your initial password will be assigned automatically and sent to the Email "
                                 "address that you have given.  If the Email address you have given is not "
                                 "valid you will NOT receive your password! \n\nYour Email address was "
                                 "entered as someone@example.net.  Do you wish to continue?";
    const std::string lines
        = "A default web browser has not been detected on your system.\nIf you have a web "
          "browser, make sure that it is set as the default\napplication for file type "
          "\"URL:HyperText Transfer Protocol.\"\nIf not, you must obtain a browser in "
          "order to view QOR.NET online help.";
    // The first text has a long paragraph that the box must wrap itself; the second brings its own
    // line breaks. Flags of 0 give a plain OK box.
    const struct {
        std::string text;
        unsigned flags;
        const char* shot;
    } cases[] = {{question, MB_YESNO | MB_ICONQUESTION, "box_email_question"}, {lines, 0, "box_no_browser"}};
    for (const auto& c : cases) {
        auto answer
            = std::async(std::launch::async, [&] { return m_presenter.ShowMessageBox(c.text, c.flags); });
        guitest::EndDialogsAtExit endDialogs;
        ASSERT_TRUE(WaitUntil([] { return OpenBox() && OpenBox()->IsShownOnScreen(); }));
        ui::Invoke([] {
            const wxRect screen(wxPoint(0, 0), wxGetDisplaySize());
            // At most half the display's width: on a screen 1280 wide the box may take 640.
            EXPECT_LE(OpenBox()->GetSize().x, screen.width / 2);
            EXPECT_TRUE(screen.Contains(OpenBox()->GetScreenRect()));
        });
        EXPECT_TRUE(Screenshot([] { return OpenBox(); }, c.shot)); // every text and button fits
        // The low four bits name the button set: MB_YESNO with MB_ICONQUESTION is 0x24, and 0x24 &
        // 0x0F is 4, MB_YESNO, so Yes is pressed. Flags of 0 fall through to OK.
        Press((c.flags & 0x0F) == MB_YESNO ? IDYES : IDOK);
        answer.get();
        // Without this wait the next round's OpenBox could find the old box.
        ASSERT_TRUE(WaitUntil([] { return OpenBox() == nullptr; }));
    }
}

TEST_F(MessageBoxGui, ABoxWithoutAnOwnerStandsOverTheLobbyNotTheScreensMiddle)
{
    // A connection lost while the game runs: no owner of ours, raised over everything.
    wxWindow* lobby = ShowStandInLobby(wxRect(0, 0, 420, 320));
    ASSERT_TRUE(lobby);
    // Lobby and game together are the case under test: the box gets no parent, yet takes its
    // position from the lobby.
    m_view.game = true;
    auto answer = std::async(std::launch::async,
        [&] { m_presenter.ShowSocketErrorBox("ERROR ON LOBBY SERVER RECEIVE THREAD.", MB_ICONHAND, 10054); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntilPlaced([] { return OpenBox(); }));
    EXPECT_EQ(m_presenter.LastShown().owner, vnw::BoxOwner::TopWindow);
    ui::Invoke([&] { EXPECT_EQ(OpenBox()->GetParent(), nullptr); });
    // Where the window manager finally has it (a first show may have to be put right).
    wxRect at;
    EXPECT_TRUE(WaitUntil([&] {
        // Kept outside the closure so that a failure prints the last position seen.
        at = OpenBox()->GetScreenRect();
        return guitest::IsPlaced(OpenBox()) && guitest::IsCentredOver(OpenBox(), lobby);
    })) << at.x << "," << at.y;
    EXPECT_TRUE(Screenshot([] { return OpenBox(); }, "box_lost_connection"));
    Press(IDOK);
    answer.get();
}

TEST_F(MessageBoxGui, BoxAnsweredByARealClick)
{
    auto answer = std::async(std::launch::async, [&] {
        return m_presenter.ShowMessageBoxEx(
            nullptr, "Click OK to go on.", "Real Click", MB_OKCANCEL | MB_ICONINFORMATION);
    });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntil([] { return OpenBox() && OpenBox()->IsShownOnScreen(); }));
    // Besides taking the picture, this waits until the window is placed, so the button's rectangle
    // read below is where the click must land.
    EXPECT_TRUE(Screenshot([] { return OpenBox(); }, "box_real_click"));
    ui::Invoke([] {
        CMessageBoxDlg* box = OpenBox();
        const wxRect r = box->ButtonFor(IDOK)->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(r.GetX() + r.GetWidth() / 2, r.GetY() + r.GetHeight() / 2);
        sim.MouseClick();
    });
    // A bounded wait makes a click that missed the button fail the test, where get() alone would
    // block for good.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), IDOK);
    EXPECT_EQ(m_presenter.LastShown().caption, "Real Click");
}

TEST_F(MessageBoxGui, CloseBoxGivesTheBoxsCloseAnswer)
{
    const std::pair<unsigned, int> cases[] = {{MB_YESNO, IDNO}, {MB_OK, IDOK}, {MB_YESNOCANCEL, IDCANCEL}};
    for (auto [flags, expected] : cases) {
        // The init-capture gives the lambda a plain copy of the structured binding.
        auto answer = std::async(
            std::launch::async, [&, flags = flags] { return m_presenter.ShowMessageBox("Close me", flags); });
        guitest::EndDialogsAtExit endDialogs;
        ASSERT_TRUE(WaitUntil([] { return OpenBox() != nullptr; }));
        ui::Invoke([] { OpenBox()->Close(); });
        EXPECT_EQ(answer.get(), expected) << flags;
        ASSERT_TRUE(WaitUntil([] { return OpenBox() == nullptr; }));
    }
    // Abort/Retry/Ignore has no close answer: the close box does nothing.
    auto answer = std::async(
        std::launch::async, [&] { return m_presenter.ShowMessageBox("Stuck", MB_ABORTRETRYIGNORE); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntil([] { return OpenBox() != nullptr; }));
    ui::Invoke([] { OpenBox()->Close(); });
    ui::Invoke([] {}); // one more round of the UI thread
    // The empty closure above let the UI thread finish what Close set off, so a box that wrongly
    // took the close would have had its chance to answer.
    EXPECT_FALSE(IsReady(answer));
    Press(IDRETRY);
    EXPECT_EQ(answer.get(), IDRETRY);
}

TEST_F(MessageBoxGui, SuppressedWhileTheLobbyIsHidden)
{
    m_view.suppressed = true;
    const int before = m_presenter.LastShown().count;
    // Called straight from the test thread, since a suppressed box returns at once. The answer is
    // IDOK even for a button set that has no OK.
    EXPECT_EQ(m_presenter.ShowMessageBox("hidden", MB_YESNO), IDOK);
    EXPECT_EQ(m_presenter.ShowMessageBoxEx(nullptr, "hidden", "Caption", MB_YESNOCANCEL), IDOK);
    m_presenter.ShowSocketError(10054);
    EXPECT_EQ(m_presenter.LastShown().count, before);
    EXPECT_TRUE(ui::Invoke([] { return OpenBox() == nullptr; }, false));
}

TEST_F(MessageBoxGui, OwnerIsTheLobbyWindowUnlessAGameRuns)
{
    wxFrame* lobby = ui::Invoke(
        [] {
            auto* f = new wxFrame(nullptr, wxID_ANY, "Qorhaven", wxPoint(0, 0), wxSize(600, 400));
            f->Show();
            return f;
        },
        static_cast<wxFrame*>(nullptr));
    ASSERT_TRUE(lobby);
    // The view must report the lobby before the box is asked for, as the owner is chosen from it.
    m_view.lobby = lobby;

    auto answer
        = std::async(std::launch::async, [&] { return m_presenter.ShowMessageBox("Over the lobby", MB_OK); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntil([] { return OpenBox() && OpenBox()->IsShownOnScreen(); }));
    EXPECT_EQ(m_presenter.LastShown().owner, vnw::BoxOwner::LobbyWindow);
    ui::Invoke([&] {
        EXPECT_EQ(OpenBox()->GetParent(), lobby);
        EXPECT_FALSE(lobby->IsEnabled());
    });
    EXPECT_TRUE(Screenshot([] { return OpenBox(); }, "box_over_lobby"));
    Press(IDOK);
    EXPECT_EQ(answer.get(), IDOK);
    // Checked once, without polling: the lobby has to be usable again by the time the caller holds
    // its answer.
    EXPECT_TRUE(ui::Invoke([&] { return lobby->IsEnabled(); }, false));

    // While the own game runs the box stands over the game, and the lobby stays usable.
    m_view.game = true;
    // Reusing the variable keeps the future declared before endDialogs. The 0 only fills the
    // future's int; the socket error box's own result is not looked at.
    answer = std::async(std::launch::async, [&] {
        m_presenter.ShowSocketErrorBox("ERROR ON ROOM SERVER RECEIVE THREAD", MB_OK, 10054);
        return 0;
    });
    ASSERT_TRUE(WaitUntil([] { return OpenBox() != nullptr; }));
    const CMessageBoxPresenter::Shown shown = m_presenter.LastShown();
    EXPECT_EQ(shown.owner, vnw::BoxOwner::TopWindow);
    // The first argument becomes the caption; the text ends with the view's support page and the
    // error number passed in.
    EXPECT_EQ(shown.caption, "ERROR ON ROOM SERVER RECEIVE THREAD");
    EXPECT_TRUE(
        shown.text.ends_with("\"https://help.example/\"\nfor further details on error number 10054."));
    ui::Invoke([&] {
        EXPECT_EQ(OpenBox()->GetParent(), nullptr);
        EXPECT_TRUE(lobby->IsEnabled());
    });
    Press(IDOK);
    answer.get();
    // Cleared before the frame is destroyed, so the view never reports a window that is gone.
    m_view.lobby = nullptr;
    ui::Invoke([&] { lobby->Destroy(); });
}

TEST_F(MessageBoxGui, BoxOnTheUiThreadRunsItsOwnLoop)
{
    // A box asked for on the UI thread itself: the caller's closure resumes with the answer.
    std::promise<int> result;
    // Post, not Invoke, which would hold the test thread here until the box was answered.
    ui::Post([&] { result.set_value(m_presenter.ShowMessageBox("From the UI thread", MB_OKCANCEL)); });
    ASSERT_TRUE(WaitUntil([] { return OpenBox() != nullptr; }));
    EXPECT_EQ(m_presenter.LastShown().owner, vnw::BoxOwner::TopWindow);
    // ShowMessageBox is still on the UI thread's stack at this point. This closure can run only
    // because the box pumps events in a loop of its own.
    ui::Post([] {
        wxButton* b = OpenBox()->ButtonFor(IDCANCEL);
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        b->ProcessWindowEvent(click);
    });
    EXPECT_EQ(result.get_future().get(), IDCANCEL);
}

// A dialog that answers 3 when its countdown ends, as the game request does.
class CountdownDialog : public ui::ModelessDialog {
public:
    CountdownDialog()
        : ui::ModelessDialog(nullptr, "Game Request", 2)
        , m_timer(this)
    {
        SetSize(0, 0, 300, 120); // clear of the boxes, which stand in the middle of the screen
        // The dialog owns the timer, so the timer's events arrive here, on the UI thread.
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { EndWith(3); });
    }
    void StartCountdown(int ms) { m_timer.StartOnce(ms); }

private:
    wxTimer m_timer;
};

CountdownDialog* OpenCountdown()
{
    for (ui::ModelessDialog* d : ui::ModelessDialog::OpenDialogs())
        if (auto* c = dynamic_cast<CountdownDialog*>(d))
            return c;
    return nullptr;
}

TEST_F(MessageBoxGui, LaterBoxDoesNotHoldBackAnEarlierDialogsTimeOut)
{
    auto request = std::async(
        std::launch::async, [] { return ui::RunDialog([] { return new CountdownDialog; }, 0, 2); });
    ASSERT_TRUE(WaitUntil([] { return OpenCountdown() != nullptr; }));
    auto box
        = std::async(std::launch::async, [&] { return m_presenter.ShowMessageBox("A later box", MB_OK); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntil([] { return OpenBox() && OpenBox()->IsShownOnScreen(); }));
    EXPECT_TRUE(Screenshot([] { return OpenBox(); }, "box_later_than_request"));

    // The earlier dialog's time runs out while the later box is still open.
    ui::Invoke([] { OpenCountdown()->StartCountdown(20); });
    // The countdown is 20 ms. With nested modal loops the earlier dialog could not return until
    // the later box had closed, and this wait would run out.
    ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(request.get(), 3);
    EXPECT_TRUE(ui::Invoke([] { return OpenBox() != nullptr; }, false));
    EXPECT_FALSE(IsReady(box));
    Press(IDOK);
    EXPECT_EQ(box.get(), IDOK);
}

TEST_F(MessageBoxGui, StoppedCallerGetsTheDefaultAnswer)
{
    // A box whose caller is stopped ends with the box's close answer, and closes.
    std::promise<std::thread::id> id;
    auto answer = std::async(std::launch::async, [&] {
        // FakeView cancels waits only for the thread named in stopped, so the worker must publish
        // its id before it blocks.
        id.set_value(std::this_thread::get_id());
        return m_presenter.ShowMessageBox("Waiting for an answer", MB_YESNO);
    });
    guitest::EndDialogsAtExit endDialogs;
    const std::thread::id worker = id.get_future().get();
    ASSERT_TRUE(WaitUntil([] { return OpenBox() != nullptr; }));
    // Set before the wake-up: a waiter woken first would find nothing cancelled and might go back
    // to sleep.
    m_view.stopped = worker;
    ui::WakeWaiters();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), IDNO);
    EXPECT_TRUE(WaitUntil([] { return OpenBox() == nullptr; }));
}

TEST_F(MessageBoxGui, InvokeGivesUpOnABusyUiThreadAndDropsItsClosure)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> busy;
    ui::Post([&, released] {
        busy.set_value();
        released.wait();
    });
    // Makes sure the UI thread is already held before the worker queues its closure.
    busy.get_future().wait();

    std::atomic<bool> ran {false};
    std::promise<std::thread::id> id;
    auto answer = std::async(std::launch::async, [&] {
        id.set_value(std::this_thread::get_id());
        return ui::Invoke(
            [&] {
                ran = true;
                return 1;
            },
            9);
    });
    guitest::EndDialogsAtExit endDialogs;
    m_view.stopped = id.get_future().get();
    ui::WakeWaiters();
    // The closure would have returned 1, so 9, the fallback, shows that Invoke gave up.
    EXPECT_EQ(answer.get(), 9);
    // Must come before the next Invoke and before endDialogs goes out of scope, as both need the
    // UI thread free.
    release.set_value();
    ui::Invoke([] {}); // the dropped closure was queued before this one
    EXPECT_FALSE(ran);
}

// With the session's own view, stopping a receive thread ends the box it waits in, as the
// session's StopWorkerThread relies on.
TEST_F(MessageBoxGui, StoppingAWorkerThreadEndsItsBox)
{
    vnw::SetSessionView(nullptr);
    std::atomic<int> answer {-1};
    vnw::WorkerThread worker;
    // The closure ignores its stop token, so it is the box's wait itself that has to notice the
    // stop.
    ASSERT_TRUE(worker.Start([&](std::stop_token) {
        answer = m_presenter.ShowMessageBox("ERROR ON LOBBY SERVER RECEIVE THREAD", MB_OKCANCEL);
        return 0u;
    }));
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntil([] { return OpenBox() != nullptr; }));
    EXPECT_EQ(worker.Stop(10000), vnw::WorkerThread::StopResult::Ended);
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_TRUE(WaitUntil([] { return OpenBox() == nullptr; }));

    // The closing session ends every wait the same way.
    g_bClosing = true;
    // Asked on the test thread: a closing session yields the close answer without anyone pressing
    // a button.
    EXPECT_EQ(m_presenter.ShowMessageBox("Closing", MB_YESNO), IDNO);
    // The flag is global, so leaving it set would cancel the waits of later tests.
    g_bClosing = false;
}

class TestThread : public ui::UiThread {
public:
    explicit TestThread(bool initOk)
        : m_initOk(initOk)
    {
    }
    std::atomic<bool> initOnUi {false};
    wxFrame* frame = nullptr;

protected:
    bool InitInstance() override
    {
        // Recorded before the early return, so it holds for a failing start too; atomic because
        // the test thread reads it.
        initOnUi = vnw::UiHost::IsUiThread();
        if (!m_initOk)
            return false;
        frame = new wxFrame(nullptr, wxID_ANY, "Window Thread");
        frame->Show();
        return true;
    }
    void OnClose() override
    {
        frame->Destroy();
        frame = nullptr;
        Quit(5);
    }
    // Adding 100 shows that the quit code passed through here: Quit(5) completes with 105, and a
    // failed InitInstance, which never calls Quit, with 100.
    int ExitInstance() override { return QuitCode() + 100; }

private:
    bool m_initOk;
};

TEST_F(MessageBoxGui, LogicalUiThreadsRunTheirSteps)
{
    auto thread = std::make_shared<TestThread>(true);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(WaitUntil([&] { return thread->frame != nullptr; }));
    EXPECT_TRUE(thread->initOnUi);
    EXPECT_FALSE(thread->HasEnded());
    ASSERT_TRUE(thread->PostClose());
    ASSERT_TRUE(thread->WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(thread->Completion().get(), 105);
    // Once the thread has ended there is nothing left to close, and the post is refused.
    EXPECT_FALSE(thread->PostClose());

    auto failing = std::make_shared<TestThread>(false);
    // Start succeeds even though InitInstance will return false; the failure shows only in how the
    // thread completes.
    ASSERT_TRUE(failing->Start());
    ASSERT_TRUE(failing->WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(failing->Completion().get(), 100);
}

} // namespace
