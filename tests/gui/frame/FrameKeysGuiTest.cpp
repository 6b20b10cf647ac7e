// The lobby window as a keyboard user meets it: every key and click goes in as a real X event
// (xdotool), as a person's would.
#include "FrameFixture.h"

#include "lobby/banner/CAdBannerWnd.h"
#include "lobby/chat/CIconListBox.h"
#include "lobby/chat/ChatControls.h"
#include "lobby/frame/StatusBar.h"
#include "lobby/look/DibImage.h"

#include <wx/button.h>

namespace {

using frametest::FrameGui;
using guitest::Xdo;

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

} // namespace
