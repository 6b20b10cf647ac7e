/*
 * Puts up the game request dialog the way a room thread does and checks which answer comes back.
 * Ask and AskOnTop hold their thread until the request is decided, so they run in std::async while
 * the test's thread inspects and presses the dialog through ui::Invoke, then takes the answer from
 * the future. The answers covered are yes, no, and the time-out, which stands both for a finished
 * countdown and for a stopped room thread.
 */
#include "DialogsFixture.h"

#include "lobby/look/Text.h"
#include "lobby/dialogs/CdlgGameRequest.h"

#include <wx/stattext.h>

#include <thread>

namespace {

using dlgtest::IsReady;
using dlgtest::Open;

class GameRequestGui : public dlgtest::DialogTest {
protected:
    void TearDown() override
    {
        // The settings outlive the test, so the shortened tick of the overlap test is put back
        // here for the tests after it.
        vnw::GetSettings().gameRequestTickMs = 1000;
        dlgtest::DialogTest::TearDown();
    }

    std::future<int> AskFromRoomThread(const std::string& question, bool onTop = false)
    {
        // launch::async forces a thread of its own; a deferred call would start only at get(), and
        // the dialog the test waits for would never open. The question is captured by value
        // because the caller's string may be gone by then.
        return std::async(std::launch::async,
            [this, question, onTop] { return onTop ? m_prompt.AskOnTop(question) : m_prompt.Ask(question); });
    }

    // The dialog must be open. An id that is not a static text gives an empty string.
    static std::string Label(int id)
    {
        return ui::Invoke(
            [id] {
                auto* text = dynamic_cast<wxStaticText*>(Open<CdlgGameRequest>()->FindWindow(id));
                return text ? vnw::ToCp1252(text->GetLabel()) : std::string();
            },
            std::string());
    }

    CGameRequestPrompt m_prompt;
};

TEST_F(GameRequestGui, TheRequestStandsOverTheMembersOwnLobby)
{
    wxWindow* lobby = ShowStandInLobby(wxRect(0, 0, 620, 460));
    ASSERT_TRUE(lobby);
    auto answer = AskFromRoomThread("bob would like to join Game Chess.\nDo you choose to let them?");
    // Declared after the future so that it is destroyed first: the future's destructor blocks
    // until Ask has returned, also when a failed ASSERT leaves the test early.
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntilPlaced([] { return Open<CdlgGameRequest>(); }));
    ui::Invoke([&] {
        EXPECT_TRUE(guitest::IsCentredOver(Open<CdlgGameRequest>(), lobby))
            << Open<CdlgGameRequest>()->GetScreenRect().x << ","
            << Open<CdlgGameRequest>()->GetScreenRect().y;
    });
    ui::Invoke([] { dlgtest::Click(Open<CdlgGameRequest>(), 1171); });
    EXPECT_EQ(answer.get(), REQUEST_NO);
}

TEST_F(GameRequestGui, YesAnswersTheQuestionThatWasShown)
{
    auto answer = AskFromRoomThread("bob would like to join Game Chess.\nDo you choose to let them?");
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(
        WaitUntil([] { return Open<CdlgGameRequest>() && Open<CdlgGameRequest>()->IsShownOnScreen(); }));
    EXPECT_EQ(Label(1168), "bob would like to join Game Chess.\nDo you choose to let them?");
    EXPECT_EQ(Label(1169), "You have 30 seconds to respond to this request.");
    ui::Invoke([] {
        CdlgGameRequest* d = Open<CdlgGameRequest>();
        EXPECT_EQ(d->GetTitle(), "Game Request");
        EXPECT_EQ(d->GetParent(), nullptr);
        EXPECT_FALSE(d->HasFlag(wxSTAY_ON_TOP));
    });
    EXPECT_TRUE(Shot([] { return Open<CdlgGameRequest>(); }, "game_request"));
    // Still unanswered here, so the yes below can only come from the click on 1170.
    EXPECT_FALSE(IsReady(answer));
    ui::Invoke([] { dlgtest::Click(Open<CdlgGameRequest>(), 1170); });
    EXPECT_EQ(answer.get(), REQUEST_YES);
}

TEST_F(GameRequestGui, EscAndCloseBoxSayNoAndEnterDoesNothing)
{
    // The first pass ends the dialog with Esc, the second with Close; both press Enter first and
    // expect no answer from it.
    for (bool closeBox : {false, true}) {
        auto answer = AskFromRoomThread("ann invites you to join Game Go.\nDo you choose to join?", true);
        guitest::EndDialogsAtExit endDialogs;
        ASSERT_TRUE(WaitUntil([] { return Open<CdlgGameRequest>() != nullptr; }));
        ui::Invoke([] {
            EXPECT_TRUE(Open<CdlgGameRequest>()->HasFlag(wxSTAY_ON_TOP));
            dlgtest::Key(Open<CdlgGameRequest>(), WXK_RETURN);
        });
        ui::Invoke([] {}); // one more round of the UI thread
        EXPECT_FALSE(IsReady(answer));
        ui::Invoke([closeBox] {
            if (closeBox)
                Open<CdlgGameRequest>()->Close();
            else
                dlgtest::Key(Open<CdlgGameRequest>(), WXK_ESCAPE);
        });
        EXPECT_EQ(answer.get(), REQUEST_NO) << closeBox;
        // The old dialog must be gone before the next pass, whose wait would otherwise find it and
        // take it for the new one.
        ASSERT_TRUE(WaitUntil([] { return Open<CdlgGameRequest>() == nullptr; }));
    }
}

TEST_F(GameRequestGui, OverlappingRequestsEndIndependentlyAndTheUnansweredOneTimesOut)
{
    vnw::GetSettings().gameRequestTickMs = 100; // 3 s for the whole countdown
    auto first = AskFromRoomThread("first");
    // The first dialog has to be up before the second is asked, which fixes which of them is the
    // newest.
    ASSERT_TRUE(WaitUntil([] { return Open<CdlgGameRequest>() != nullptr; }));
    auto second = AskFromRoomThread("second");
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntil([] { return ui::ModelessDialog::OpenDialogs().size() == 2; }));
    // The newer request is answered while the older one keeps counting down.
    EXPECT_TRUE(WaitUntil([] { return Label(1169) != "You have 30 seconds to respond to this request."; }));
    // Open finds the newest dialog, so both the countdown label read above and this click belong
    // to "second".
    ui::Invoke([] {
        CdlgGameRequest* newest = Open<CdlgGameRequest>();
        EXPECT_EQ(newest->m_strQuestion, "second");
        dlgtest::Click(newest, 1171);
    });
    EXPECT_EQ(second.get(), REQUEST_NO);
    EXPECT_FALSE(IsReady(first));
    // The bound leaves ample room over the 3 s countdown, and keeps a request that never ends from
    // hanging the test in get().
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get(), REQUEST_TIMEOUT);
}

TEST_F(GameRequestGui, AStoppedRoomThreadGetsTimeOutAndTheDialogCloses)
{
    std::promise<std::thread::id> id;
    auto answer = std::async(std::launch::async, [&] {
        id.set_value(std::this_thread::get_id());
        return m_prompt.Ask("carl would like to join Game Tic.\nDo you choose to let them?");
    });
    // Blocks until the room thread has given its id, which it does before it asks.
    const std::thread::id roomThread = id.get_future().get();
    ASSERT_TRUE(WaitUntil([] { return Open<CdlgGameRequest>() != nullptr; }));
    m_view.stopped = roomThread;
    EXPECT_EQ(answer.get(), REQUEST_TIMEOUT);
    EXPECT_TRUE(WaitUntil([] { return Open<CdlgGameRequest>() == nullptr; }));
    // A default id equals that of no running thread, so nothing counts as stopped any more.
    m_view.stopped = std::thread::id();
}

} // namespace
