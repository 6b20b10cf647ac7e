/*
 * Drives a live lobby window through its menus, buttons, tree and close box, then checks what the
 * widgets show and what the session state, message boxes and posted commands record. Test bodies
 * reach the widgets through ui::Invoke or the polling helpers, and feed rooms and members in
 * through the session's own interfaces. The window starts with input blocked, so tests that act on
 * it first call DoWaitCursor(-1) to lift that wait. Handlers post part of their work, so an empty
 * ui::Invoke lets the posted steps run before their results are checked.
 */
#include "FrameFixture.h"

#include "api/LobbyWindows.h"

#include "lobby/chat/CIconListBox.h"
#include "lobby/chat/ChatControls.h"
#include "lobby/chat/KeptLists.h"
#include "lobby/frame/CGPMainFrame.h"
#include "lobby/frame/CGPWindowThread.h"
#include "lobby/frame/StatusBar.h"
#include "lobby/look/DibImage.h"
#include "lobby/look/Text.h"
#include "lobby/look/UiHelpers.h"
#include "lobby/tree/CGPTreeCtrl.h"
#include "lobby/ui/Modeless.h"
#include "platform/Registry.h"
#include "platform/ShellOpen.h"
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
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <mutex>
#include <set>

namespace {

using frametest::FrameGui;
using guitest::GuiTest;

// Feeds no tree and does not lift the wait, so that it sees the window just as start-up leaves it.
TEST_F(FrameGui, ClientAreaAndChildrenAsLaidOut)
{
    ui::Invoke([this] {
        EXPECT_EQ(m_frame->GetClientSize(), wxSize(600, 400));
        // The expected rectangles are computed from the font height and button width in use, so
        // the check does not depend on which font the display supplies.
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
        // A search backwards from position 0 can match only at index 0, so this tests for a
        // prefix: a title that goes on after the name passes too.
        EXPECT_EQ(m_frame->GetTitle().ToStdString().rfind("Qorhaven", 0), 0u);
        EXPECT_TRUE(m_frame->GetMenuBar());
        // A first-time member finds the hint in the entry, selected whole.
        EXPECT_EQ(m_frame->ChatEntry()->GetValue(), "Enter chat messages here!");
        EXPECT_EQ(m_frame->StatusBar()->SimpleText(), "Initializing QOR.NET Data...");
    });
    // Holds because nothing here has lifted the start-up wait; a DoWaitCursor(-1) earlier in this
    // test would break it.
    EXPECT_TRUE(g_bInputBlocked.load());
    ASSERT_TRUE(ui::Find<ILobbyWindows>());
    EXPECT_TRUE(IsWindow(ui::Find<ILobbyWindows>()->LobbyWindow()));
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "frame_initial"));
}

TEST_F(FrameGui, EachToolTipIsOnTheChildItNamesAndTheStatusBarHasNone)
{
    ui::Invoke([this] {
        EXPECT_EQ(m_frame->StatusBar()->GetToolTip(), nullptr) << m_frame->StatusBar()->GetToolTipText();
        // The control holds Unicode text and the table gives the code page's bytes, so the
        // control's side is converted before the two are compared.
        EXPECT_EQ(vnw::ToCp1252(m_frame->ChatEntry()->GetToolTipText()),
            vnw::ToolTipText(IDC_CHAT_ENTRY, g_nLanguageId));
        EXPECT_EQ(vnw::ToCp1252(m_frame->PublicButton()->GetToolTipText()),
            vnw::ToolTipText(IDC_PUBLIC, g_nLanguageId));
        EXPECT_EQ(vnw::ToCp1252(m_frame->CommandButton(0)->GetToolTipText()),
            vnw::ToolTipText(IDC_CREATE_ROOM, g_nLanguageId));
    });
}

TEST_F(FrameGui, AMembersStatusTextsAreNotCut)
{
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] {
        // Clears the start-up text first, so that the bar is free to show the separate parts set
        // next.
        m_frame->SetSimpleText(nullptr, 0);
        m_frame->SetStatusInfo(
            STATUS_LAYOUT_MEMBER, {"Skill Level: Intermediate", "Location: Lisbon", "Plays at night"});
    });
    // A step of its own, so that work queued by the previous one can run before the part edges are
    // read.
    ui::Invoke([this] {
        CGPStatusBarCtrl* bar = m_frame->StatusBar();
        // An edge is the right end of a part measured from the bar's left. The first edge is
        // therefore itself a width, while the second part's width is edges[1] - edges[0].
        const std::vector<int> edges = bar->CurrentEdges();
        ASSERT_EQ(edges.size(), 3u);
        // Drawn 3 pixels into its part, which keeps 3 more for its frame on the right.
        EXPECT_GE(edges[0], bar->GetTextExtent("Skill Level: Intermediate").x + 6);
        EXPECT_GE(edges[1] - edges[0], bar->GetTextExtent("Location: Lisbon").x + 6);
    });
    EXPECT_TRUE(
        Screenshot([this] { return static_cast<wxWindow*>(m_frame->StatusBar()); }, "frame_member_status"));
}

TEST_F(FrameGui, TreeOfRoomsGamesAndMembers)
{
    FeedTree();
    // The label counts 3 and 2 add up to the 5 shown on the root. Main Hall's 3 matches Me, Alice
    // and bob, its direct members, although Dave and Carol sit in the game below it. Arena carries
    // no count at all.
    EXPECT_EQ(Children(""), (std::vector<std::string> {"Main Hall  (3)", "Private Den  (2)", "Arena"}));
    EXPECT_EQ(Children("Main Hall"), (std::vector<std::string> {"Me", "Alice", "bob", "Chess Night"}));
    // Dave stands before Carol, so the tree does not sort a game's members by name, unlike the
    // chat list checked below.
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
        // Compares pointers: the tree's selection and the member's current room have to be the
        // same entry, not just two entries with equal names.
        EXPECT_EQ(t->GetSelectedEntry(), g_LocalMember.m_pCurrentRoom.load());
        // Room chat list: the other members, sorted.
        CIconListBox* list = m_frame->ChatList();
        // Four names: Alice and bob from the room, Carol and Dave from its game, with the member
        // left out.
        ASSERT_EQ(list->GetCount(), 4);
        EXPECT_EQ(list->GetText(0), "Alice");
        // Dave in the last place shows that sorting ignores case. By character code the capitals
        // would come first, giving Alice, Carol, Dave, bob, and bob would be last.
        EXPECT_EQ(list->GetText(3), "Dave");
        // The member's own context menu; an administrator's member menu gets "Waste 'Em!".
        EXPECT_EQ(t->ContextMenuIds(t->FindItem("bob")), (std::vector<int> {57697, 57741, 0, 57722}));
    });
    // The private room was not entered on its own; the first open room was asked for.
    EXPECT_EQ(g_LocalMember.GetCurrentRoomName(), "Main Hall");
    // The sender's name travels apart from the text; the display joins them, and the check below
    // pins the leading space, the angle brackets and the line end.
    ui::Find<ILobbyChat>()->AddChatLine("hello", kColourPublicText, "bob", kColourSenderName1);
    ui::Invoke([this] { EXPECT_EQ(m_frame->ChatDisplay()->GetValue(), " <bob> hello\n"); });
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] { m_frame->SetSimpleText(nullptr, 0); });
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "frame_tree"));
}

TEST_F(FrameGui, AChatAtItsLastLineStaysThereThroughResizesAndOneScrolledBackStays)
{
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] {
        // Sixty lines are more than the display can show at once. Otherwise its start and its end
        // would be the same view, and the checks below could not tell them apart.
        for (int i = 1; i <= 60; ++i)
            m_frame->AppendChatLine("line " + std::to_string(i), 0, "", 0);
    });
    auto frame = [this] { return static_cast<wxWindow*>(m_frame); };
    auto display = [this] { return m_frame->ChatDisplay(); };
    ASSERT_TRUE(WaitUntil([&] { return display()->IsAtEnd(); }));
    // Larger, then smaller than at first: each time the last line stays in view.
    for (const wxSize size : {wxSize(800, 600), wxSize(600, 440)}) {
        SCOPED_TRACE(size.x);
        ASSERT_TRUE(ResizeOnScreen(frame, size.x, size.y));
        EXPECT_TRUE(WaitUntil([&] { return display()->IsAtEnd(); }))
            << "first line shown " << ui::Invoke([&] { return display()->CurrentView().first; }, -1) << " of "
            << ui::Invoke([&] { return display()->CurrentView().count; }, -1);
    }
    EXPECT_TRUE(Screenshot(frame, "frame_chat_after_resize"));
    // Scrolled back to the start, the view stays there.
    ui::Invoke([&] { display()->ShowPosition(0); });
    // Both conditions matter: with the last line still in view, the resize below would test a
    // display that follows its end, not one scrolled back.
    ASSERT_TRUE(WaitUntil([&] { return display()->CurrentView().first == 0 && !display()->IsAtEnd(); }));
    ASSERT_TRUE(ResizeOnScreen(frame, 700, 500));
    // Gives a late jump to the last line several idle rounds in which to happen. Polling for first
    // == 0 would succeed at once and prove nothing.
    for (int i = 0; i < 5; ++i)
        ui::Invoke([] { wxWakeUpIdle(); });
    ui::Invoke([&] { EXPECT_EQ(display()->CurrentView().first, 0); });
}

// The cases share one window and run in order. The blocked one has to come first, because nothing
// blocks the input again once the wait is lifted.
TEST_F(FrameGui, CloseBoxAsksAndNeverCloses)
{
    struct Case {
        const char* what;
        bool blocked;
        int answer;
        int status;
        // A running total over the cases, not a count for each: 0 while blocked, 1 after No, 2
        // after Yes.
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
        // Set in the blocked case as well: if a question did slip through there, it would be
        // answered Yes and show up as status -1 besides the extra box.
        m_boxes.answer = c.answer;
        // Sends a close event that the frame can veto, which is how the window can still be shown
        // after either answer.
        ui::Invoke([this] { m_frame->Close(); });
        ui::Invoke([] {}); // the question is a posted step
        EXPECT_EQ(m_boxes.Texts().size(), c.boxes);
        EXPECT_EQ(g_GameConnectStatus.Get(), c.status);
        // Holds for Yes too: the answer only sets the status, and the window stays until the
        // session closes it.
        EXPECT_TRUE(ui::Invoke([this] { return m_frame->IsShown(); }, false));
    }
    EXPECT_EQ(m_boxes.Texts().back(), "Are you sure you want to exit QOR.NET?");
}

TEST_F(FrameGui, RemovingTheSelectedItemLeavesNoHighlight)
{
    FeedTree();
    // The item has to be the highlighted one before it goes; removing any other would not exercise
    // the loss of the selection.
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
        // The rectangle covers just the item's text, in the tree's client coordinates, so 2 pixels
        // in and half way down lands on the label and not on the expander.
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
    // One command for the two events: the double click posts the join, and the activation adds
    // nothing. If Enter acted as well, the list would hold a second entry.
    EXPECT_EQ(Commands(), (std::vector<int> {IDC_JOIN_GAME}));
}

TEST_F(FrameGui, LetterTypedInTheTreeGoesToTheEntry)
{
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] {
        m_frame->ChatEntry()->ChangeValue("hi");
        wxKeyEvent key(wxEVT_CHAR);
        key.m_uniChar = 'x';
        // Both fields are filled because a handler may read the key through GetUnicodeKey or
        // through GetKeyCode, and a real character event carries both.
        key.m_keyCode = 'x';
        key.SetEventObject(m_frame->Tree());
        m_frame->Tree()->ProcessWindowEvent(key);
        // The letter has to land after the text already there, neither before it nor in place of
        // it.
        EXPECT_EQ(m_frame->ChatEntry()->GetValue(), "hix");
    });
}

TEST_F(FrameGui, SessionCloseSavesAndEndsTheThread)
{
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] { m_frame->SetLists({{"Troll"}, {"Friend"}}); });
    ASSERT_TRUE(ui::Find<IUiHost>()->CloseLobbyWindow(5000));
    EXPECT_EQ(m_exits.load(), 1);
    // Closing stores that the member is no longer a first-time user, the state in which the chat
    // entry opens with its hint.
    EXPECT_EQ(theApp.GetMemberInt("FirstTimeUser", "Me"), 0);
    EXPECT_FALSE(ui::Find<IUiHost>()->HasLobbyWindow());
    EXPECT_EQ(ui::Find<ILobbyWindows>()->LobbyWindow(), nullptr);
    // Even the root's name finds nothing, so the session's tree is emptied along with the window.
    EXPECT_EQ(m_tree->FindEntry("Gaming Rooms"), nullptr);
}

} // namespace

namespace {

// The ids of a menu's items, submenus walked, separators left out.
void MenuIds(const wxMenu& menu, std::vector<int>& ids)
{
    for (const wxMenuItem* item : menu.GetMenuItems()) {
        // An item that opens a submenu is not added itself; the items below it are added in its
        // place.
        if (item->GetSubMenu())
            MenuIds(*item->GetSubMenu(), ids);
        else if (!item->IsSeparator())
            ids.push_back(item->GetId());
    }
}

TEST_F(FrameGui, EveryEnabledMenuItemContextMenuItemAndButtonHasAHandler)
{
    FeedTree();
    theApp.DoWaitCursor(-1);
    // Takes the place of the real shell call, so commands that open something outside the program
    // report success without starting anything.
    vnw::SetShellOpenHook([](const std::string&, vnw::ShellOpenDone) { return true; });
    std::set<int> unhandled;
    std::set<int> walked;
    // Each enabled command runs for real; whatever dialog it opens is ended at once.
    std::unique_ptr<wxTimer> closer;
    // The timer is made, started and later destroyed in UI steps, because its ticks are delivered
    // by that thread's event loop.
    ui::Invoke([&] {
        m_frame->SetUnhandledCommandObserver([&](int id) { unhandled.insert(id); });
        closer = std::make_unique<wxTimer>();
        closer->Bind(wxEVT_TIMER, [](wxTimerEvent&) { ui::EndAllDialogs(); });
        // Repeats every 20 ms. A dialog runs its own event loop inside OnCommand, so these ticks
        // are what let the command return.
        closer->Start(20);
    });
    // Asks the frame as the toolkit does before it shows a menu. If no handler sets a state, the
    // command counts as enabled, so an item nobody looks after is still walked. Call it inside a
    // UI step.
    auto enabled = [this](int id) {
        wxUpdateUIEvent e(id);
        e.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(e);
        return !e.GetSetEnabled() || e.GetEnabled();
    };
    auto walk = [&](const std::vector<int>& ids) {
        for (int id : ids) {
            // Context menu lists hold 0 where there is no command to run; disabled commands are
            // passed over because a user could not choose them.
            if (id == 0 || !ui::Invoke([&] { return enabled(id); }, false))
                continue;
            walked.insert(id);
            ui::Invoke([&] { m_frame->OnCommand(id); });
            ui::Invoke([] {}); // what the command posted
            // A command that ends in the exit question can leave -1 here, as the close box does on
            // Yes. Resetting it keeps one command from colouring the next.
            g_GameConnectStatus.Set(0);
        }
    };
    // The menu bar and the chat display's and chat list's menus, with the room selected.
    std::vector<int> ids;
    ui::Invoke([&] {
        m_frame->Tree()->SelectByName("Main Hall");
        const wxMenuBar* bar = m_frame->GetMenuBar();
        // A missing menu bar ends the loop at once instead of being dereferenced; the count of
        // walked commands at the end would then give it away.
        for (size_t i = 0; bar && i < bar->GetMenuCount(); ++i)
            MenuIds(*bar->GetMenu(i), ids);
        for (const char* popup : {"377", "384"})
            if (std::unique_ptr<wxMenu> menu {wxXmlResource::Get()->LoadMenu(popup)})
                MenuIds(*menu, ids);
    });
    walk(ids);
    // Each kind of tree item's context menu with that item selected, then the buttons as they
    // stand: first in the room, then as the captain of a game of one's own.
    auto walkTreeAndButtons = [&](std::vector<const char*> names) {
        for (const char* name : names) {
            SCOPED_TRACE(name);
            // The ids are fetched in one UI step and walked after it, since a command may change
            // the tree or the selection that the menu was built from.
            ids = ui::Invoke(
                [&] {
                    CGPTreeCtrl* t = m_frame->Tree();
                    // An empty name stands for the root item.
                    const wxTreeItemId item = *name ? t->FindItem(name) : t->GetRootItem();
                    t->SelectItem(item);
                    return t->ContextMenuIds(item);
                },
                std::vector<int> {});
            // Guards against a walk that tests nothing, as when an item is missing from the tree.
            EXPECT_FALSE(ids.empty());
            walk(ids);
        }
        // The nine buttons have consecutive ids starting at IDC_CREATE_ROOM, so button i sends
        // IDC_CREATE_ROOM + i. Each state is read just before its turn, because the command before
        // it may have changed it.
        for (int i = 0; i < 9; ++i)
            if (ui::Invoke([&] { return m_frame->CommandButton(i)->IsEnabled(); }, false))
                walk({IDC_CREATE_ROOM + i});
        walk({IDC_PUBLIC, IDC_PRIVATE});
    };
    walkTreeAndButtons({"", "Main Hall", "Arena", "Chess Night", "bob", "Me"});
    m_tree->AddGame("Mine", "127.0.0.1", 4, 4, 0, 10, 5001);
    m_tree->AddMemberToGame(1, "Mine", 0, 1, "Me");
    // Without this the second walk would run as a plain room member and repeat the first.
    ASSERT_TRUE(g_LocalMember.m_bInGame.load());
    walkTreeAndButtons({"Mine", "bob", "Me"});
    // Disabled commands are skipped silently, so this proves that the captain's three were enabled
    // at some point and did run.
    EXPECT_TRUE(
        walked.count(IDC_INVITE_PLAYER) && walked.count(IDC_START_GAME) && walked.count(IDC_LEAVE_GAME))
        << "the captain's buttons were walked";
    // The observer refers to this test's local sets and the timer belongs to the UI thread, so
    // both are let go there before the locals end.
    ui::Invoke([&] {
        closer.reset();
        m_frame->SetUnhandledCommandObserver(nullptr);
    });
    vnw::SetShellOpenHook(nullptr);

    // Keeps the test from passing because nearly everything was disabled: an empty unhandled set
    // means little if few commands ran.
    EXPECT_GE(walked.size(), 30u);
    EXPECT_TRUE(unhandled.empty()) << "enabled, with no handler: " << ::testing::PrintToString(unhandled);
}

TEST_F(FrameGui, GameCommandsOpenTheirDialogsOrRefuse)
{
    FeedTree();
    theApp.DoWaitCursor(-1);
    struct Case {
        const char* what;
        int command;
        // Becomes the last value of the room settings, the one value that differs between the
        // cases.
        int roomKind;
        std::vector<std::string> dialogs; // "title" or "title, no Cancel"
        std::vector<std::string> boxes;
    } cases[] = {
        {"Create Room, not forced", IDC_CREATE_ROOM, 0, {"Create Room"}, {}},
        {"Create Game", IDC_CREATE_GAME, 0, {"Create Game"}, {}},
        {"Create Game without UDP in a UDP room", IDC_CREATE_GAME, ROOMKIND_UDP, {},
            {"You may not create a game because your current\nInternet connection does not allow UDP "
             "messaging."}},
        {"Change Gaming Profile", vnw::kCmdChangeGamingProfile, 0, {"Gaming Profile"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Room 1 is Main Hall, where the member is. Setting it for each case also undoes the UDP
        // kind left by the case before.
        m_tree->SetRoomSettings(1, {2, 4, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, c.roomKind});
        // The recorded boxes pile up over the cases, so the count is noted here and only the texts
        // after it are compared below.
        const size_t boxesBefore = m_boxes.Texts().size();
        std::vector<std::string> dialogs;
        std::unique_ptr<wxTimer> closer;
        ui::Invoke([&] {
            closer = std::make_unique<wxTimer>();
            closer->Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                for (ui::ModelessDialog* d : ui::ModelessDialog::OpenDialogs()) {
                    // The button is found by its id, 2. A dialog without one, or with it enabled,
                    // is recorded by its title alone.
                    wxWindow* cancel = d->FindWindow(2);
                    dialogs.push_back(
                        d->GetTitle().ToStdString() + (cancel && !cancel->IsEnabled() ? ", no Cancel" : ""));
                }
                ui::EndAllDialogs();
            });
            closer->Start(20);
            // Returns only after the dialog has ended, because the dialog's loop runs inside it.
            // The timer must therefore be running before this call and can be dropped right after
            // it.
            m_frame->OnCommand(c.command);
            closer.reset();
        });
        // A refused command has to leave this empty, so the message box comes instead of the
        // dialog and not on top of it.
        EXPECT_EQ(dialogs, c.dialogs);
        const std::vector<std::string> texts = m_boxes.Texts();
        EXPECT_EQ(
            std::vector<std::string>(texts.begin() + static_cast<long>(boxesBefore), texts.end()), c.boxes);
        EXPECT_FALSE(g_LocalMember.m_bOperationPending.load()) << "a cancelled dialog leaves nothing pending";
    }
}

} // namespace

TEST_F(FrameGui, EveryEntryIntoAUdpRoomTestsUdpUntilItWorks)
{
    FeedTree(); // the member is in Main Hall, an open room
    theApp.DoWaitCursor(-1);
    m_tree->SetRoomSettings(3, {2, 4, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, ROOMKIND_UDP});
    const std::string testing = "Testing UDP Message Transfer...";
    // Moves the member into a room and returns the bar's simple text, or an empty string when the
    // bar shows its parts. The old text and the pending flag are cleared first, so that whatever
    // is found afterwards comes from this entry.
    auto enter = [&](int room) {
        ui::Invoke([this] { m_frame->SetSimpleText(nullptr, 0); });
        g_LocalMember.m_bOperationPending = false;
        m_tree->AddMemberToRoom(room, "Me");
        return ui::Invoke(
            [this] {
                CGPStatusBarCtrl* bar = m_frame->StatusBar();
                return bar->IsSimple() ? bar->SimpleText() : std::string();
            },
            std::string());
    };
    // The steps build on each other: where the member stands after one is where the next begins.
    // The third repeats the first with UDP still not working, to show that one earlier test does
    // not count as done.
    struct Step {
        const char* what;
        int room;
        bool udpWorks;
        bool tested;
    } steps[] = {
        {"the UDP room entered from another room", 3, false, true},
        {"back in the open room", 1, false, false},
        {"the UDP room entered again, no echo yet", 3, false, true},
        {"back in the open room once UDP works", 1, true, false},
        {"the UDP room once UDP works", 3, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        g_LocalMember.m_bUdpWorks = s.udpWorks;
        const std::string status = enter(s.room);
        // Checks both directions at once: the testing text must appear when a test is due and must
        // be absent when it is not.
        EXPECT_EQ(status == testing, s.tested) << status;
        EXPECT_EQ(g_LocalMember.m_bOperationPending.load(), s.tested);
        // Lifts the wait that a started test puts on, so that the next step begins with the input
        // free. Steps without a test have none to lift.
        if (s.tested)
            theApp.DoWaitCursor(-1);
    }
    EXPECT_EQ(g_LocalMember.GetCurrentRoomName(), "Arena");
    // These globals outlive the test, so the flags are put back and the UDP test object is taken
    // out of the application.
    g_LocalMember.m_bUdpWorks = false;
    g_LocalMember.m_bOperationPending = false;
    theApp.m_pUdpTest.Take();
}

TEST_F(FrameGui, ALobbyOfPrivateRoomsLetsTheMemberActAndLeave)
{
    // Every listed room asks for a password: none is entered by itself, and the start-up's wait
    // must not hold the member.
    m_tree->AddRoom("Den", 1, "Chess", "secret", "", "127.0.0.1", 0, 2, 0, 4000);
    m_tree->AddRoom("Vault", 2, "Go", "hidden", "", "127.0.0.1", 0, 0, 0, 4001);
    EXPECT_TRUE(g_LocalMember.GetTargetRoom().empty());
    // No DoWaitCursor(-1) was called in this test: listing the private rooms has to lift the
    // start-up wait by itself.
    EXPECT_FALSE(g_bInputBlocked.load());
    ui::Invoke(
        [this] { EXPECT_FALSE(m_frame->StatusBar()->IsSimple()) << m_frame->StatusBar()->SimpleText(); });

    // A click on a room selects it (a swallowed click would leave the root selected).
    if (!guitest::HaveXdo())
        GTEST_SKIP() << "no xdotool";
    // The click goes to whatever window lies under the pointer, so the lobby has to be in front
    // first.
    ASSERT_TRUE(Activate([this] { return m_frame; }));
    // The tree lays its new rows out when it is next idle: until then they all stand at its top.
    wxPoint at;
    // The point is stored only once both rows have rectangles, Vault's is not empty and the two
    // differ in height. Clicking earlier could hit the wrong row.
    ASSERT_TRUE(WaitUntil([&] {
        CGPTreeCtrl* t = m_frame->Tree();
        wxRect den, vault;
        if (!t->GetBoundingRect(t->FindItem("Den"), den, true) || !t->GetBoundingRect(t->FindItem("Vault"), vault, true)
            || vault.IsEmpty() || vault.y == den.y)
            return false;
        at = t->ClientToScreen(vault.GetPosition() + wxSize(vault.GetWidth() / 2, vault.GetHeight() / 2));
        return true;
    }));
    // The X server takes the move before the click.
    ASSERT_TRUE(guitest::Xdo({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}));
    std::string selectedName;
    EXPECT_TRUE(WaitUntil([&] {
        const CTreeItemData* selected = m_frame->Tree()->GetSelectedEntry();
        // Kept outside the lambda so that a failure reports the last selection seen.
        selectedName = selected ? selected->GetName() : "(none)";
        return selectedName == "Vault";
    })) << selectedName;
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "frame_private_rooms"));

    // The close box asks.
    m_boxes.answer = IDNO;
    ui::Invoke([this] { m_frame->Close(); });
    ui::Invoke([] {}); // the question is a posted step
    // Stops the test here if no box came up, since back() on an empty vector is undefined.
    ASSERT_FALSE(m_boxes.Texts().empty());
    EXPECT_EQ(m_boxes.Texts().back(), "Are you sure you want to exit QOR.NET?");

    // An open room listed later is still joined by itself (here the join finds no lobby).
    m_tree->AddRoom("Hall", 3, "Chess", "", "", "127.0.0.1", 0, 0, 0, 4002);
    // The error is the evidence that a join was tried: until now the last box was the exit
    // question, so a room that was merely listed would leave that text in place.
    EXPECT_EQ(
        m_boxes.Texts().back(), "An error has occurred while connecting to QOR.NET.\nPlease try again.");
}

TEST_F(FrameGui, TheSessionClosingWhileACommandsDialogIsOpenEndsTheDialogBeforeTheWindow)
{
    FeedTree();
    theApp.DoWaitCursor(-1);
    // NEW ROOM clicked: its dialog's loop runs inside the button's handler.
    ASSERT_TRUE(Activate([this] { return m_frame; }));
    ui::Invoke([this] {
        const wxRect r = m_frame->FindWindow(IDC_CREATE_ROOM)->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(r.GetX() + r.GetWidth() / 2, r.GetY() + r.GetHeight() / 2);
        sim.MouseClick();
    });
    // The click is handled as an input event, so the dialog is waited for. Exactly one has to be
    // open, or the close below would not meet the case meant here.
    ASSERT_TRUE(WaitUntil([] {
        const auto open = ui::ModelessDialog::OpenDialogs();
        return open.size() == 1 && open[0]->GetTitle() == "Create Room";
    }));
    // The session ends meanwhile (CloseDLL): the window must outlive the handler it runs.
    wxWeakRef<CGPMainFrame> frame = m_frame;
    EXPECT_TRUE(ui::Find<IUiHost>()->CloseLobbyWindow(5000));
    // The weak reference turns null when the frame is destroyed, which a plain pointer could not
    // show. The dialog and the window must both be gone.
    EXPECT_TRUE(WaitUntil([&] { return ui::ModelessDialog::OpenDialogs().empty() && !frame; }));
}

// A member whose lobby window was last at (40, 30).
class PlacedFrameGui : public FrameGui {
protected:
    // Stores the position before the window exists, because the frame looks it up as it opens;
    // writing it later would not move the window.
    void BeforeLobbyWindow() override
    {
        theApp.WriteMemberInt("LobbyLeft", 40, "Me");
        theApp.WriteMemberInt("LobbyTop", 30, "Me");
    }
};

TEST_F(PlacedFrameGui, TheLobbyWindowOpensWhereTheMemberLeftItAndKeepsWhereItGoes)
{
    // Placement is up to the window manager and comes some time after the window is shown, so a
    // position read earlier could be a passing one.
    ASSERT_TRUE(WaitUntilPlaced([this] { return m_frame; }));
    EXPECT_EQ(ui::Invoke([this] { return m_frame->GetPosition(); }, wxPoint()), wxPoint(40, 30));
    // Moved, then closed with the session: the new place is kept for the member.
    ui::Invoke([this] { m_frame->Move(120, 90); });
    // The move also takes effect later. Closing before it has would store the old 40, 30 instead
    // of 120, 90.
    ASSERT_TRUE(WaitUntil([this] { return m_frame->GetPosition() == wxPoint(120, 90); }));
    EXPECT_TRUE(ui::Find<IUiHost>()->CloseLobbyWindow(5000));
    EXPECT_EQ(theApp.GetMemberInt("LobbyLeft", "Me"), 120);
    EXPECT_EQ(theApp.GetMemberInt("LobbyTop", "Me"), 90);
}
