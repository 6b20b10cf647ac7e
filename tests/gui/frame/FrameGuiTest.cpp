#include "FrameFixture.h"

#include "api/LobbyWindows.h"

#include "lobby/frame/CGPMainFrame.h"
#include "lobby/tree/CGPTreeCtrl.h"
#include "lobby/frame/CGPWindowThread.h"
#include "lobby/chat/CIconListBox.h"
#include "lobby/chat/ChatControls.h"
#include "lobby/look/DibImage.h"
#include "lobby/frame/StatusBar.h"
#include "lobby/look/UiHelpers.h"
#include "lobby/ui/Modeless.h"
#include "platform/Registry.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"
#include "session/ui/LobbyChat.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiHost.h"
#include "session/ui/UiSeam.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>

#include <mutex>

namespace {

using frametest::FrameGui;
using guitest::GuiTest;

TEST_F(FrameGui, ClientAreaAndChildrenAsLaidOut)
{
    ui::Invoke([this] {
        EXPECT_EQ(m_frame->GetClientSize(), wxSize(600, 400));
        const vnw::FrameRects expected = vnw::InitialFrameLayout(g_nUiFontHeight, GetChatButtonWidth());
        const vnw::FrameRects actual = m_frame->ChildRects();
        for (int i = 0; i < vnw::kFrameChildCount; ++i) {
            EXPECT_EQ(actual[i].left, expected[i].left) << i;
            EXPECT_EQ(actual[i].top, expected[i].top) << i;
            EXPECT_EQ(actual[i].right, expected[i].right) << i;
            EXPECT_EQ(actual[i].bottom, expected[i].bottom) << i;
        }
        EXPECT_EQ(m_frame->GetMinSize().x, vnw::kMinTrackWidth);
        EXPECT_LE(m_frame->GetMinSize().y, vnw::kMinTrackHeight);
        EXPECT_EQ(m_frame->GetTitle().ToStdString().rfind("Qorhaven", 0), 0u);
        EXPECT_TRUE(m_frame->GetMenuBar());
        // A first-time member finds the hint in the entry, selected whole.
        EXPECT_EQ(m_frame->ChatEntry()->GetValue(), "Enter chat messages here!");
        EXPECT_EQ(m_frame->StatusBar()->SimpleText(), "Initializing QOR.NET Data...");
    });
    EXPECT_TRUE(g_bInputBlocked.load());
    ASSERT_TRUE(ui::Find<ILobbyWindows>());
    EXPECT_TRUE(IsWindow(ui::Find<ILobbyWindows>()->LobbyWindow()));
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "frame_initial"));
}

TEST_F(FrameGui, TreeOfRoomsGamesAndMembers)
{
    FeedTree();
    EXPECT_EQ(Children(""), (std::vector<std::string> {"Main Hall  (3)", "Private Den  (2)", "Arena"}));
    EXPECT_EQ(Children("Main Hall"), (std::vector<std::string> {"Me", "Alice", "bob", "Chess Night"}));
    EXPECT_EQ(Children("Chess Night"), (std::vector<std::string> {"Dave", "Carol"}));
    EXPECT_EQ(m_tree->GetTotalMembers(), 5);
    EXPECT_EQ(m_tree->GetRoomName(2), "Private Den");
    std::string server;
    int port = 0;
    EXPECT_TRUE(m_tree->GetGameServer("Chess Night", server, port));
    EXPECT_EQ(port, 5000);
    ui::Invoke([this] {
        CGPTreeCtrl* t = m_frame->Tree();
        EXPECT_EQ(t->GetItemText(t->GetRootItem()), "Gaming Rooms  (5)");
        EXPECT_EQ(t->GetItemPicture(t->FindItem("Main Hall")), TREEIMG_ROOM_ENTERED);
        EXPECT_EQ(t->GetItemPicture(t->FindItem("Arena")), TREEIMG_ROOM);
        EXPECT_EQ(t->GetItemOverlay(t->FindItem("Alice")), OVERLAY_ADMINISTRATOR);
        EXPECT_EQ(t->GetItemPicture(t->FindItem("Chess Night")), TREEIMG_GAME_GREEN);
        EXPECT_TRUE(t->IsExpanded(t->FindItem("Chess Night")));
        EXPECT_EQ(t->GetSelectedEntry(), g_LocalMember.m_pCurrentRoom.load());
        // Room chat list: the other members, sorted.
        CIconListBox* list = m_frame->ChatList();
        ASSERT_EQ(list->GetCount(), 4);
        EXPECT_EQ(list->GetText(0), "Alice");
        EXPECT_EQ(list->GetText(3), "Dave");
        // The member's own context menu; an administrator's member menu gets "Waste 'Em!".
        EXPECT_EQ(t->ContextMenuIds(t->FindItem("bob")), (std::vector<int> {57697, 57741, 0, 57722}));
    });
    // The private room was not entered on its own; the first open room was asked for.
    EXPECT_EQ(g_LocalMember.GetCurrentRoomName(), "Main Hall");
    ui::Find<ILobbyChat>()->AddChatLine("hello", kColourPublicText, "bob", kColourSenderName1);
    ui::Invoke([this] { EXPECT_EQ(m_frame->ChatDisplay()->GetValue(), " <bob> hello\n"); });
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] { m_frame->SetSimpleText(nullptr, 0); });
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "frame_tree"));
}

TEST_F(FrameGui, CloseBoxAsksAndNeverCloses)
{
    struct Case {
        const char* what;
        bool blocked;
        int answer;
        int status;
        size_t boxes;
    };
    const Case cases[] = {
        {"blocked: the click is swallowed", true, IDYES, 0, 0},
        {"No", false, IDNO, 0, 1},
        {"Yes tells the game", false, IDYES, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.blocked)
            theApp.DoWaitCursor(-1);
        m_boxes.answer = c.answer;
        ui::Invoke([this] { m_frame->Close(); });
        ui::Invoke([] {}); // the question is a posted step
        EXPECT_EQ(m_boxes.Texts().size(), c.boxes);
        EXPECT_EQ(g_GameConnectStatus.Get(), c.status);
        EXPECT_TRUE(ui::Invoke([this] { return m_frame->IsShown(); }, false));
    }
    EXPECT_EQ(m_boxes.Texts().back(), "Are you sure you want to exit QOR.NET?");
}

TEST_F(FrameGui, RemovingTheSelectedItemLeavesNoHighlight)
{
    FeedTree();
    ui::Invoke([this] { EXPECT_TRUE(m_frame->Tree()->SelectByName("bob")); });
    m_tree->RemoveEntry("bob");
    // Idle time, when the toolkit's tree would select something on its own, passes too.
    for (int i = 0; i < 5; ++i)
        ui::Invoke([] { wxWakeUpIdle(); });
    ui::Invoke([this] {
        CGPTreeCtrl* t = m_frame->Tree();
        EXPECT_FALSE(t->FindItem("bob").IsOk());
        EXPECT_FALSE(t->HasHighlight());
    });
    EXPECT_EQ(m_tree->FindEntry("bob"), nullptr);
    EXPECT_EQ(Children("Main Hall"), (std::vector<std::string> {"Me", "Alice", "Chess Night"}));
}

TEST_F(FrameGui, DoubleClickNeverTogglesAndEnterDoesNothing)
{
    FeedTree();
    ui::Invoke([this] {
        CGPTreeCtrl* t = m_frame->Tree();
        const wxTreeItemId game = t->FindItem("Chess Night");
        t->SelectItem(game);
        ASSERT_TRUE(t->IsExpanded(game));
        wxRect r;
        ASSERT_TRUE(t->GetBoundingRect(game, r, true));
        wxMouseEvent click(wxEVT_LEFT_DCLICK);
        click.SetPosition(wxPoint(r.x + 2, r.y + r.height / 2));
        click.SetEventObject(t);
        t->ProcessWindowEvent(click);
        EXPECT_TRUE(t->IsExpanded(game));
        // The activation that Enter makes.
        wxTreeEvent enter(wxEVT_TREE_ITEM_ACTIVATED, t, game);
        t->ProcessWindowEvent(enter);
        EXPECT_TRUE(t->IsExpanded(game));
    });
    ui::Invoke([] {}); // the posted command
    EXPECT_EQ(Commands(), (std::vector<int> {IDC_JOIN_GAME}));
}

TEST_F(FrameGui, LetterTypedInTheTreeGoesToTheEntry)
{
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] {
        m_frame->ChatEntry()->ChangeValue("hi");
        wxKeyEvent key(wxEVT_CHAR);
        key.m_uniChar = 'x';
        key.m_keyCode = 'x';
        key.SetEventObject(m_frame->Tree());
        m_frame->Tree()->ProcessWindowEvent(key);
        EXPECT_EQ(m_frame->ChatEntry()->GetValue(), "hix");
    });
}

TEST_F(FrameGui, SessionCloseSavesAndEndsTheThread)
{
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] { m_frame->SetLists({{"Troll"}, {"Friend"}}); });
    ASSERT_TRUE(ui::Find<IUiHost>()->CloseLobbyWindow(5000));
    EXPECT_EQ(m_exits.load(), 1);
    EXPECT_EQ(theApp.GetMemberInt("FirstTimeUser", "Me"), 0);
    EXPECT_FALSE(ui::Find<IUiHost>()->HasLobbyWindow());
    EXPECT_EQ(ui::Find<ILobbyWindows>()->LobbyWindow(), nullptr);
    EXPECT_EQ(m_tree->FindEntry("Gaming Rooms"), nullptr);
}

} // namespace
