// The lobby window as a keyboard user meets it: every key and click goes in as a real X event
// (xdotool), as a person's would.
#include "FrameFixture.h"

#include "lobby/banner/CAdBannerWnd.h"
#include "lobby/chat/CIconListBox.h"
#include "lobby/chat/ChatControls.h"
#include "lobby/dialogs/CdlgNews.h"
#include "lobby/frame/StatusBar.h"
#include "lobby/look/DibImage.h"
#include "lobby/look/Text.h"
#include "session/CRoomConnection.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

namespace {

using frametest::FrameGui;
using guitest::Xdo;

// A room connection that keeps the public lines it is asked to send.
class FakeRoom final : public CRoomConnection {
public:
    BOOL SendRoomChat(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(text);
        return TRUE;
    }
    std::vector<std::string> Sent()
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_sent;
};

class FrameKeys : public FrameGui {
protected:
    void SetUp() override
    {
        FrameGui::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!guitest::HaveXdo())
            GTEST_SKIP() << "no xdotool";
        FeedTree();
        theApp.DoWaitCursor(-1);
        ASSERT_TRUE(Activate([this] { return m_frame; }));
    }

    // A name for each child of the frame that a test may meet, for the messages.
    std::string NameOf(const wxWindow* w)
    {
        if (!w)
            return "(none)";
        if (w == m_frame->Tree())
            return "tree";
        if (w == m_frame->ChatList())
            return "chat list";
        if (w == m_frame->ChatDisplay())
            return "chat display";
        if (w == m_frame->ChatEntry())
            return "chat entry";
        if (w == m_frame->PrivateButton())
            return "Private";
        if (w == m_frame->PublicButton())
            return "Public";
        if (w == m_frame->StatusBar())
            return "status bar";
        if (w == m_frame->AdBanner())
            return "banner";
        for (int i = 0; i < 9; ++i)
            if (w == m_frame->CommandButton(i))
                return "button " + std::to_string(IDC_CREATE_ROOM + i);
        return "other";
    }

    void TearDown() override
    {
        if (!IsSkipped())
            GetNewsWindows().CloseAll();
        theApp.m_pRoomConnection.Take();
        FrameGui::TearDown();
    }

    // Clicks the middle of the window with the first button, as a person would (the X server takes
    // the move before the click; no waiting for the move, which never comes when the pointer is
    // already there).
    bool Click(const std::function<wxWindow*()>& find)
    {
        const wxRect r = ui::Invoke([&] { return find()->GetScreenRect(); }, wxRect());
        return !r.IsEmpty()
            && Xdo({"mousemove", std::to_string(r.x + r.width / 2), std::to_string(r.y + r.height / 2),
                "click", "1"});
    }
    std::string EntryText()
    {
        return ui::Invoke([this] { return vnw::ToCp1252(m_frame->ChatEntry()->GetValue()); }, std::string());
    }

    wxWindow* Focus()
    {
        return ui::Invoke([] { return wxWindow::FindFocus(); }, static_cast<wxWindow*>(nullptr));
    }

    // Presses `keys` and returns where the focus went ("(stuck)" when it stayed).
    std::string Press(const std::string& keys)
    {
        wxWindow* before = Focus();
        EXPECT_TRUE(Xdo({"key", "--clearmodifiers", keys}));
        if (!WaitUntil([&] { return wxWindow::FindFocus() != before; }))
            return "(stuck)";
        return ui::Invoke([&] { return NameOf(wxWindow::FindFocus()); }, std::string());
    }
};

TEST_F(FrameKeys, TabWalksTheTabStopsInCreationOrderAndAltYReachesThePlayerList)
{
    // The command buttons that can be pressed now, the disabled ones skipped (the member has no
    // game, so Invite, Start and Leave are among those).
    std::vector<std::string> buttons;
    ui::Invoke([&] {
        for (int i = 0; i < 9; ++i)
            if (m_frame->CommandButton(i)->IsEnabled())
                buttons.push_back(NameOf(m_frame->CommandButton(i)));
    });
    ASSERT_LT(buttons.size(), 9u);
    std::vector<std::string> cycle {"chat list", "chat display", "chat entry", "Private", "Public"};
    cycle.insert(cycle.end(), buttons.begin(), buttons.end());
    cycle.push_back("tree");

    ui::Invoke([this] { m_frame->Tree()->SetFocus(); });
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->Tree(); }));
    std::vector<std::string> forward;
    for (size_t i = 0; i < cycle.size(); ++i)
        forward.push_back(Press("Tab"));
    EXPECT_EQ(forward, cycle);
    std::vector<std::string> backward;
    for (size_t i = 0; i < cycle.size(); ++i)
        backward.push_back(Press("shift+Tab"));
    std::vector<std::string> reverse(cycle.rbegin() + 1, cycle.rend());
    reverse.push_back(cycle.back());
    EXPECT_EQ(backward, reverse);

    // Alt and the caption's letter, from the entry; the keys then reach the list itself.
    ui::Invoke([this] { m_frame->ChatEntry()->SetFocus(); });
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatEntry(); }));
    EXPECT_EQ(Press("alt+y"), "chat list");
    ASSERT_TRUE(Xdo({"key", "--clearmodifiers", "space"}));
    EXPECT_TRUE(WaitUntil([this] { return m_frame->ChatList()->GetSelCount() == 1; }));
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "frame_keys_player_list"));
}

TEST_F(FrameKeys, AClickIntoTheFirstTimeTextSelectsItSoTheFirstKeyReplacesIt)
{
    auto room = std::make_shared<FakeRoom>();
    theApp.m_pRoomConnection.Set(room);
    ASSERT_EQ(EntryText(), "Enter chat messages here!");
    // The focus elsewhere first, so that the click is what brings it to the entry.
    ui::Invoke([this] { m_frame->Tree()->SetFocus(); });
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->Tree(); }));
    ASSERT_TRUE(Click([this] { return m_frame->ChatEntry(); }));
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatEntry(); }));
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "frame_entry_clicked"));
    ASSERT_TRUE(Xdo({"type", "--delay", "20", "hi bob"}));
    EXPECT_TRUE(WaitUntil([this] { return EntryText() == "hi bob"; })) << EntryText();
    ASSERT_TRUE(Xdo({"key", "Return"}));
    EXPECT_TRUE(WaitUntil([&] { return room->Sent() == std::vector<std::string> {"hi bob"}; }))
        << ::testing::PrintToString(room->Sent());
    // Typed text is the member's own: a click into it only moves the caret.
    ASSERT_TRUE(Xdo({"type", "--delay", "20", "abc"}));
    ASSERT_TRUE(WaitUntil([this] { return EntryText() == "abc"; }));
    ASSERT_TRUE(Click([this] { return m_frame->ChatEntry(); }));
    ASSERT_TRUE(Xdo({"key", "x"}));
    EXPECT_TRUE(WaitUntil([this] { return EntryText().size() == 4; })) << EntryText();
}

TEST_F(FrameKeys, TextSelectedInAnotherWindowLeavesTheFirstTimeTextToBeReplaced)
{
    auto room = std::make_shared<FakeRoom>();
    theApp.m_pRoomConnection.Set(room);
    ASSERT_EQ(EntryText(), "Enter chat messages here!");
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatEntry(); }));
    // Text selected elsewhere (another program's entry, a dialog's field) takes the display's
    // selection, which the toolkit takes back from the entry.
    wxFrame* other = ui::Invoke(
        [] {
            auto* frame = new wxFrame(nullptr, wxID_ANY, "Other", wxDefaultPosition, wxSize(300, 100));
            auto* text = new wxTextCtrl(frame, wxID_ANY, "someone else's words");
            frame->Show();
            text->SetFocus();
            text->SelectAll();
            return frame;
        },
        static_cast<wxFrame*>(nullptr));
    ASSERT_TRUE(other);
    ASSERT_TRUE(Activate([&] { return other; }));
    ui::Invoke([other] {
        auto* text = dynamic_cast<wxTextCtrl*>(other->GetChildren().GetFirst()->GetData());
        text->SelectAll();
    });
    ui::Invoke([other] { other->Destroy(); });
    // Back in the lobby, the first key still replaces the text.
    ASSERT_TRUE(Activate([this] { return m_frame; }));
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatEntry(); }));
    ASSERT_TRUE(Xdo({"type", "--delay", "20", "hi bob"}));
    EXPECT_TRUE(WaitUntil([this] { return EntryText() == "hi bob"; })) << EntryText();
    ASSERT_TRUE(Xdo({"key", "Return"}));
    EXPECT_TRUE(WaitUntil([&] { return room->Sent() == std::vector<std::string> {"hi bob"}; }))
        << ::testing::PrintToString(room->Sent());
}

TEST_F(FrameKeys, WithoutARoomConnectionTheTypedLineIsKeptNotThrownAway)
{
    ui::Invoke([this] {
        m_frame->ChatEntry()->Clear();
        m_frame->ChatEntry()->SetFocus();
    });
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatEntry(); }));
    ASSERT_TRUE(Xdo({"type", "--delay", "20", "hello"}));
    ASSERT_TRUE(WaitUntil([this] { return EntryText() == "hello"; }));
    ASSERT_TRUE(Xdo({"key", "Return"}));
    // Private to a picked member, by its button: nothing sent, so nothing echoed either.
    ui::Invoke([this] { m_frame->ChatList()->SetSel(0); });
    ASSERT_TRUE(Click([this] { return m_frame->PrivateButton(); }));
    ui::Invoke([] {}); // the posted commands
    for (int i = 0; i < 5; ++i)
        ui::Invoke([] { wxWakeUpIdle(); });
    ASSERT_EQ(Commands(), (std::vector<int> {IDC_PUBLIC, IDC_PRIVATE}));
    EXPECT_EQ(EntryText(), "hello");
    ui::Invoke([this] { EXPECT_EQ(m_frame->ChatDisplay()->GetValue(), ""); });

    // With the room back, the same Enter sends the line and empties the entry.
    auto room = std::make_shared<FakeRoom>();
    theApp.m_pRoomConnection.Set(room);
    ui::Invoke([this] { m_frame->ChatEntry()->SetFocus(); });
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatEntry(); }));
    ASSERT_TRUE(Xdo({"key", "Return"}));
    EXPECT_TRUE(WaitUntil([&] { return room->Sent() == std::vector<std::string> {"hello"}; }));
    EXPECT_TRUE(WaitUntil([this] { return EntryText().empty(); })) << EntryText();
}

TEST_F(FrameKeys, APasteLongerThanTheEntryTakesInsertsWhatFits)
{
    std::string long1, long2;
    for (int i = 0; i < 400; ++i)
        long1 += static_cast<char>('a' + i % 26);
    for (int i = 0; i < 400; ++i)
        long2 += static_cast<char>('0' + i % 10);
    ui::Invoke([this] {
        m_frame->ChatEntry()->Clear();
        m_frame->ChatEntry()->SetFocus();
    });
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatEntry(); }));
    ASSERT_TRUE(Xdo({"type", "--delay", "20", "hi "}));
    ASSERT_TRUE(WaitUntil([this] { return EntryText() == "hi "; }));
    ASSERT_TRUE(guitest::PasteWithKeys(long1));
    EXPECT_TRUE(WaitUntil([&] { return EntryText() == "hi " + long1.substr(0, 297); })) << EntryText().size();
    // Full: a key and a further paste add nothing; with part of the text selected, a paste
    // replaces it with as much as fits there.
    ASSERT_TRUE(Xdo({"key", "x"}));
    ASSERT_TRUE(guitest::PasteWithKeys("more"));
    ui::Invoke([this] { m_frame->ChatEntry()->SetSelection(3, 13); });
    ASSERT_TRUE(guitest::PasteWithKeys(long2));
    EXPECT_TRUE(WaitUntil([&] { return EntryText() == "hi " + long2.substr(0, 10) + long1.substr(10, 287); }))
        << EntryText();
    ui::Invoke([this] { EXPECT_EQ(m_frame->ChatEntry()->GetInsertionPoint(), 13); });
}

TEST_F(FrameKeys, NewsKeepsTheFocusWhenTheGameShowsTheLobby)
{
    auto room = std::make_shared<FakeRoom>();
    theApp.m_pRoomConnection.Set(room);
    ui::Invoke([this] { m_frame->ChatEntry()->ChangeValue("not for the room"); });
    auto news = [] {
        auto thread = GetNewsWindows().Current();
        return thread ? thread->MainWindow() : nullptr;
    };
    // The game's window over the lobby, then the log-on's news over both when the game shows the
    // lobby (ShowGatheringPlace).
    wxFrame* game = ui::Invoke(
        [] {
            auto* frame = new wxFrame(nullptr, wxID_ANY, "Game", wxDefaultPosition, wxSize(300, 200));
            frame->Show();
            return frame;
        },
        static_cast<wxFrame*>(nullptr));
    ASSERT_TRUE(game);
    ASSERT_TRUE(Activate([&] { return game; }));
    ASSERT_TRUE(GetNewsWindows().Start("Welcome back.", false));
    ASSERT_TRUE(WaitUntilPlaced([&] { return news(); }));
    ASSERT_TRUE(WaitUntil([&] { return news() && news()->IsActive(); }));
    // Whether the news ever gave up the focus while the lobby came up.
    auto lostFocus = std::make_shared<std::atomic<bool>>(false);
    ui::Invoke([&] {
        news()->Bind(wxEVT_ACTIVATE, [lostFocus](wxActivateEvent& e) {
            if (!e.GetActive())
                *lostFocus = true;
            e.Skip();
        });
    });
    ui::Find<ILobbyWindows>()->ShowLobbyWindow(true);
    // Once the window manager has the lobby over the game and the news over the lobby, the news
    // must still have the focus, and never have lost it.
    EXPECT_TRUE(WaitUntil([&] {
        return news() && guitest::IsStackedAbove(m_frame, game) && guitest::IsStackedAbove(news(), m_frame)
            && news()->IsActive();
    }));
    EXPECT_FALSE(*lostFocus);
    // Enter answers the news, not the lobby's chat entry.
    ASSERT_TRUE(Xdo({"key", "Return"}));
    EXPECT_TRUE(WaitUntil([] { return !GetNewsWindows().IsOpen(); }));
    for (int i = 0; i < 5; ++i)
        ui::Invoke([] { wxWakeUpIdle(); });
    EXPECT_TRUE(room->Sent().empty()) << ::testing::PrintToString(room->Sent());
    ui::Invoke([game] { game->Destroy(); });
}

} // namespace
