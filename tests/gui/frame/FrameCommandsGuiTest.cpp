/*
 * Runs the lobby window's menu, button and key commands as a user would and checks what reaches
 * the tree, the dialogs, the scripted message boxes and the fake connections. Test bodies run
 * apart from the UI thread: state is read and set through ui::Invoke, while commands that may open
 * a dialog are posted so that the test can go on and work that dialog. Results that arrive later
 * are polled with WaitUntil before they are checked. The fake connections are installed in the
 * global theApp, so each test's teardown takes them out again before the lobby window closes.
 */
#include "FrameFixture.h"

#include "DlgScript.h"

#include "lobby/chat/ChatControls.h"
#include "lobby/dialogs/CdlgChat.h"
#include "lobby/dialogs/CdlgNewMember.h"
#include "lobby/dialogs/CdlgNews.h"
#include "lobby/dialogs/DialogSupport.h"
#include "lobby/dialogs/RoomDlgLogic.h"
#include "lobby/frame/CGPMainFrameCommandsLogic.h"
#include "lobby/look/Text.h"
#include "session/CLobbyConnection.h"
#include "session/CRoomConnection.h"

#include <wx/checklst.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

namespace {

using frametest::FrameGui;
using roomdlgtest::FindDialog;

// A lobby connection that keeps the complaints it is asked to send.
class FakeLobby final : public CLobbyConnection {
public:
    // Called by the complaint command while the test thread may be polling Sent(), so both take
    // the lock.
    void SendComplaint(const char* member, const char* text) override
    {
        std::lock_guard lock(m_mutex);
        sent.emplace_back(member, text);
    }
    // Returns a copy made under the lock; a reference would let the caller read the vector while
    // SendComplaint grows it.
    std::vector<std::pair<std::string, std::string>> Sent()
    {
        std::lock_guard lock(m_mutex);
        return sent;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> sent;
};

class FrameCommands : public FrameGui {
protected:
    void SetUp() override
    {
        FrameGui::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so it has to be
        // checked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Lowers the wait-cursor count by one. The count stops at 0, so a call too many does no
        // harm.
        theApp.DoWaitCursor(-1);
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            // These windows and any dialog a failed assertion left open are ended first, because
            // the base TearDown closes the lobby window and waits for its frame to be destroyed.
            GetGameChatWindow().Close();
            GetNewsWindows().CloseAll();
            ui::Invoke([] { ui::EndAllDialogs(); });
        }
        theApp.m_pLobbyConnection.Take();
        theApp.m_pRoomConnection.Take();
        theApp.m_bLobbyConnected = false;
        FrameGui::TearDown();
    }

    // What the menu item `id` would show: enabled, and its text when the handler set one.
    struct ItemState {
        bool enabled = true;
        std::string text;
    };
    // Sends the frame the same update event the toolkit sends to refresh a menu item, then reads
    // back what the handlers put into it. GetSetEnabled() is false when no handler called Enable,
    // and such an item counts as enabled. An id that nobody handles therefore reads as enabled
    // with an empty text.
    ItemState Item(int id)
    {
        return ui::Invoke(
            [this, id] {
                wxUpdateUIEvent e(id);
                e.SetEventObject(m_frame);
                m_frame->ProcessWindowEvent(e);
                return ItemState {!e.GetSetEnabled() || e.GetEnabled(), vnw::ToCp1252(e.GetText())};
            },
            ItemState {});
    }
    void Select(const std::string& name)
    {
        ui::Invoke([this, name] { m_frame->Tree()->SelectItem(m_frame->Tree()->FindItem(name)); });
    }
    // Runs a command as a menu click does; one that opens a dialog returns while it is open.
    void Run(int id)
    {
        // Posted, not invoked: a command that opens a modal dialog returns only when that dialog
        // ends, and an Invoke would hold the test thread until then.
        ui::Post([this, id] { m_frame->OnCommand(id); });
        // An empty step queued behind the command. It is reached when the command has finished or
        // when its dialog's own loop handles the queue, so the effects of a command without a
        // dialog are in place once Run returns.
        ui::Invoke([] {});
    }
    bool WaitForDialog(const std::string& title)
    {
        return WaitUntil([&] { return FindDialog(title) && FindDialog(title)->IsShownOnScreen(); });
    }
    // Needs the dialog to be open already: if none is found, nothing is clicked and the wait below
    // succeeds at once. Callers use WaitForDialog first.
    void Press(const std::string& title, int id)
    {
        ui::Post([title, id] {
            if (roomdlg::CheckedDialog* d = FindDialog(title)) {
                wxCommandEvent click(wxEVT_BUTTON, id);
                // The event starts at the button and, being a command event, travels up to the
                // dialog's handlers like a real click.
                click.SetEventObject(d->FindWindow(id));
                d->FindWindow(id)->ProcessWindowEvent(click);
            }
        });
        // A time-out ends only this helper; the failure is recorded and the calling test carries
        // on.
        ASSERT_TRUE(WaitUntil([&] { return FindDialog(title) == nullptr; }));
    }
};

TEST_F(FrameCommands, ComplaintIsRefusedOfflineAndSendsTheChatExcerpt)
{
    Run(vnw::kCmdComplaint);
    // The presenter's list is never emptied during a test, so an exact match also proves that no
    // other box came up.
    EXPECT_EQ(m_boxes.Texts(),
        (std::vector<std::string> {"Communications Error.  Unable to transmit complaints at this time."}));
    ui::Invoke([] { EXPECT_EQ(FindDialog("User Complaint"), nullptr); });

    auto lobby = std::make_shared<FakeLobby>();
    theApp.m_pLobbyConnection.Set(lobby);
    theApp.m_bLobbyConnected = true;
    ui::Invoke([this] {
        m_frame->AppendChatLine("hello", 0, "bob", 0);
        // A line with an empty name enters the excerpt as bare text, while bob's gets the prefix "
        // <bob> ", which gives " <bob> hello\nwelcome\n" below.
        m_frame->AppendChatLine("welcome", 0, "", 0);
    });
    Run(vnw::kCmdComplaint);
    ASSERT_TRUE(WaitForDialog("User Complaint"));
    EXPECT_TRUE(Screenshot([] { return FindDialog("User Complaint"); }, "complaint"));
    ui::Invoke(
        [] { roomdlg::SetCtrlText(FindDialog("User Complaint"), roomdlg::IDC_COMPLAINT_TEXT, "Rude."); });
    Press("User Complaint", IDOK);
    // The dialog can be gone before the command that opened it has gone on to send, so the send is
    // waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return !lobby->Sent().empty(); }));
    const auto sent = lobby->Sent();
    EXPECT_EQ(sent.front().first, "QOR.NET");
    // The expected text is built with the same helper, so this checks which chat lines were passed
    // on, not how the helper joins them.
    EXPECT_EQ(sent.front().second, vnw::ComplaintWithExcerpt("Rude.", " <bob> hello\nwelcome\n"));
}

TEST_F(FrameCommands, PreferredOpponentTogglesAndTheDialogKeepsTheCheckedNames)
{
    Run(vnw::kCmdPreferredOpponents);
    // The tree has not been fed yet, so there is nobody to offer and a box takes the place of the
    // dialog.
    EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string> {"There are no opponents available!"}));

    FeedTree();
    Select("bob");
    // The item's text follows the selected member: "Add" while bob is not in the preferred list,
    // "Remove" once he is.
    EXPECT_EQ(Item(vnw::kCmdPreferredOpponent).text, "Add &Preferred Opponent");
    Run(vnw::kCmdPreferredOpponent);
    EXPECT_EQ(CGPMainFrame::Lists().preferred, (std::vector<std::string> {"bob"}));
    EXPECT_EQ(Item(vnw::kCmdPreferredOpponent).text, "Remove &Preferred Opponent");
    Run(vnw::kCmdPreferredOpponent);
    EXPECT_TRUE(CGPMainFrame::Lists().preferred.empty());

    // The first list holds muted names, the second preferred ones. "Gone" is not in the tree, so
    // the dialog can only get it from the kept list.
    ui::Invoke([this] { m_frame->SetLists({{}, {"Gone"}}); });
    Run(vnw::kCmdPreferredOpponents);
    ASSERT_TRUE(WaitForDialog("Preferred Opponents"));
    ui::Invoke([] {
        auto* list = FindDialog("Preferred Opponents")->Ctrl<wxCheckListBox>(1159);
        ASSERT_TRUE(list);
        const int alice = list->FindString("Alice", true);
        ASSERT_NE(alice, wxNOT_FOUND);
        list->Check(static_cast<unsigned>(alice), true);
        EXPECT_NE(list->FindString("Gone", true), wxNOT_FOUND); // kept names are offered too
    });
    Press("Preferred Opponents", IDOK);
    // The command takes the checks once its dialog's loop has returned.
    ASSERT_TRUE(WaitUntil([] { return CGPMainFrame::Lists().preferred.size() == 2; }));
    // Names are counted one by one because their order in the list is not part of the check.
    const std::vector<std::string> kept = CGPMainFrame::Lists().preferred;
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "Alice"), 1);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "Gone"), 1);
    EXPECT_EQ(kept.size(), 2u);
}

TEST_F(FrameCommands, SortRoomContentsAndThePreferencesHookSortByName)
{
    // With sorting on, the tree could already be in name order and the command would have nothing
    // to show.
    theApp.WriteMemberInt("SortTree", 0);
    FeedTree();
    const std::vector<std::string> unsorted = Children("Main Hall");
    ASSERT_EQ(unsorted.size(), 4u);
    ASSERT_EQ(unsorted[1], "bob"); // as added: members first, then games
    EXPECT_TRUE(Item(vnw::kCmdSortRoomContents).enabled);
    Select("Main Hall");
    Run(vnw::kCmdSortRoomContents);
    // Only the two middle entries change places. The first entry, the member's own "Me", stays on
    // top although it comes after "bob" by name, and the game stays last.
    const std::vector<std::string> sorted = {unsorted[0], "Alice", "bob", unsorted[3]};
    EXPECT_EQ(Children("Main Hall"), sorted);

    m_tree->AddMemberToRoom(1, "Aaron");
    // Adding a member does not sort, so Aaron must not be second yet; otherwise the check after
    // the hook would prove nothing.
    ASSERT_NE(Children("Main Hall")[1], "Aaron");
    ui::Invoke([] { roomdlg::Hooks().sortRoom("Main Hall"); });
    EXPECT_EQ(Children("Main Hall")[1], "Aaron");
}

TEST_F(FrameCommands, GameChatShowsAndHidesAndItsMuteAllReadsTheLobbyList)
{
    ItemState item = Item(vnw::kCmdShowGameChat);
    EXPECT_FALSE(item.enabled);
    EXPECT_EQ(item.text, "Show &QOR.NET Game Chat");

    theApp.m_pRoomConnection.Set(std::make_shared<CRoomConnection>());
    ASSERT_TRUE(GetGameChatWindow().Start());
    // Gives null until the chat thread exists, so it can be polled from the start.
    auto chat = [] {
        auto thread = GetChatThread();
        return thread ? thread->MainWindow() : nullptr;
    };
    // Shown, and framed by the window manager if one runs, before it is hidden again: the news of
    // the first mapping must not come after the hiding.
    ASSERT_TRUE(WaitUntilPlaced(chat));
    item = Item(vnw::kCmdShowGameChat);
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(item.text, "Hide &QOR.NET Game Chat");
    Run(vnw::kCmdShowGameChat);
    ui::Invoke([&] { EXPECT_FALSE(chat()->IsShown()); });
    EXPECT_EQ(Item(vnw::kCmdShowGameChat).text, "Show &QOR.NET Game Chat");
    Run(vnw::kCmdShowGameChat);
    ui::Invoke([&] { EXPECT_TRUE(chat()->IsShown()); });
    EXPECT_TRUE(WaitUntilPlaced(chat));

    // Mute All switched off with names in the lobby's mute list mutes those names.
    ui::Invoke([this] { m_frame->SetLists({{"Troll"}, {}}); });
    theApp.WriteMemberInt("MuteAll", 1);
    // The stored setting goes from 1 to 2 here, and not to off, because the lobby's list is not
    // empty.
    ui::Invoke([&] { chat()->RunCommand(ID_MUTE_ALL); });
    EXPECT_EQ(theApp.GetMemberInt("MuteAll"), 2);
}

TEST_F(FrameCommands, DisabledButtonIgnoresItsAltLetterAndSelectAllEndsWhenAllIsSelected)
{
    ui::Invoke([this] {
        m_frame->UpdateButtons(false); // every session button off
        // Sent straight to the frame, past the disabled button, so only the frame's own handling
        // can stop the command. The fixture's observer would have recorded it in Commands().
        wxCommandEvent alt(wxEVT_MENU, IDC_CREATE_ROOM); // what Alt+R sends
        alt.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(alt);
    });
    EXPECT_TRUE(Commands().empty());

    // The chat display is still empty, so there is nothing to select.
    EXPECT_FALSE(Item(ID_SELECT_ALL).enabled);
    // As a person's menu click finds it: the window active. Its activation, which a window
    // manager brings late, gives the chat entry the focus and ends the display's selection.
    ASSERT_TRUE(Activate([this] { return m_frame; }));
    ui::Invoke([this] {
        m_frame->AppendChatLine("one", 0, "", 0);
        m_frame->AppendChatLine("two", 0, "", 0);
    });
    EXPECT_TRUE(Item(ID_SELECT_ALL).enabled);
    Run(ID_SELECT_ALL);
    EXPECT_FALSE(Item(ID_SELECT_ALL).enabled);
}

// A room connection that keeps the public lines it is asked to send.
class FakeRoom final : public CRoomConnection {
public:
    BOOL SendRoomChat(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        sent.push_back(text);
        // Tells the caller that the line went out.
        return TRUE;
    }
    std::vector<std::string> Sent()
    {
        std::lock_guard lock(m_mutex);
        return sent;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> sent;
};

TEST_F(FrameCommands, ThePlaceholderIsNeverSentAndKeysTypedAnywhereReachTheEntry)
{
    auto room = std::make_shared<FakeRoom>();
    theApp.m_pRoomConnection.Set(room);
    ui::Invoke([this] { EXPECT_EQ(m_frame->ChatEntry()->GetValue(), "Enter chat messages here!"); });
    Run(IDC_PUBLIC);
    Run(IDC_PRIVATE);
    EXPECT_TRUE(room->Sent().empty());
    EXPECT_TRUE(m_boxes.Texts().empty());

    // Real keys, typed while the tree and then the chat display hold the focus.
    ASSERT_TRUE(Activate([this] { return m_frame; }));
    ui::Invoke([this] {
        // ChangeValue sets the text without a text event, unlike SetValue.
        m_frame->ChatEntry()->ChangeValue("hi");
        m_frame->Tree()->SetFocus();
    });
    // Simulated keys go to whichever window has the focus when they arrive, so the focus has to
    // have moved first.
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->Tree(); }));
    ui::Invoke([] { wxUIActionSimulator().Text("xy"); });
    // "hi" followed by "xy" must give "hixy": redirected keys are added at the end and do not
    // replace the entry's text. On failure the entry's real content is printed.
    EXPECT_TRUE(WaitUntil([this] { return m_frame->ChatEntry()->GetValue() == "hixy"; }))
        << ui::Invoke([this] { return vnw::ToCp1252(m_frame->ChatEntry()->GetValue()); }, std::string());
    ui::Invoke([this] { m_frame->ChatDisplay()->SetFocus(); });
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatDisplay(); }));
    ui::Invoke([] { wxUIActionSimulator().Text("z"); });
    EXPECT_TRUE(WaitUntil([this] { return m_frame->ChatEntry()->GetValue() == "hixyz"; }))
        << ui::Invoke([this] { return vnw::ToCp1252(m_frame->ChatEntry()->GetValue()); }, std::string());
    // Coming back to the window keeps what was typed: the next key adds to it.
    ui::Invoke([this] {
        m_frame->Tree()->SetFocus();
        wxActivateEvent back(wxEVT_ACTIVATE, true, m_frame->GetId());
        back.SetEventObject(m_frame);
        m_frame->HandleWindowEvent(back);
    });
    // The activation moves the focus from the tree to the entry. Had it selected or cleared the
    // text, the next key would leave "!" instead of "hixyz!".
    ASSERT_TRUE(WaitUntil([this] { return wxWindow::FindFocus() == m_frame->ChatEntry(); }));
    ui::Invoke([] { wxUIActionSimulator().Text("!"); });
    EXPECT_TRUE(WaitUntil([this] { return m_frame->ChatEntry()->GetValue() == "hixyz!"; }))
        << ui::Invoke([this] { return vnw::ToCp1252(m_frame->ChatEntry()->GetValue()); }, std::string());
    Run(IDC_PUBLIC);
    EXPECT_EQ(room->Sent(), (std::vector<std::string> {"hixyz!"}));
}

TEST_F(FrameCommands, TheMembershipPolicyOpensOverTheLobby)
{
    // Away from the screen's middle, where the policy would stand by itself.
    ui::Invoke([this] { m_frame->Move(0, 0); });
    // A limit of 100 rather than an exact 0 leaves room for a window manager that keeps the frame
    // below a panel or title bar.
    ASSERT_TRUE(WaitUntil([this] { return guitest::IsPlaced(m_frame) && m_frame->GetScreenRect().y < 100; }));
    m_frame->PostCommand(vnw::kCmdMembershipPolicy);
    // Declared before the first assertion that could leave the test with the policy still open.
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitUntilPlaced([] { return dlg::FindOpen<CdlgMembershipPolicy>(); }));
    ui::Invoke([this] {
        CdlgMembershipPolicy* policy = dlg::FindOpen<CdlgMembershipPolicy>();
        EXPECT_EQ(policy->GetParent(), m_frame);
        EXPECT_TRUE(guitest::IsCentredOver(policy, m_frame))
            << policy->GetScreenRect().x << "," << policy->GetScreenRect().y;
        ui::EndAllDialogs();
    });
}

TEST_F(FrameCommands, NewsTakesTheFocusSoItsEnterPostsNothingToTheRoom)
{
    auto room = std::make_shared<FakeRoom>();
    theApp.m_pRoomConnection.Set(room);
    auto news = [] {
        auto thread = GetNewsWindows().Current();
        return thread ? thread->MainWindow() : nullptr;
    };
    // The news of the log-on may come just before the lobby window, or just after it.
    ASSERT_TRUE(ui::Find<IUiHost>()->CloseLobbyWindow(5000));
    ASSERT_TRUE(GetNewsWindows().Start("Welcome back.", false));
    ASSERT_TRUE(WaitUntil([&] { return news() && news()->IsShownOnScreen(); }));
    ASSERT_TRUE(ui::Find<IUiHost>()->StartLobbyWindow());
    m_frame = ui::Invoke([] { return GetMainFrame(); }, static_cast<CGPMainFrame*>(nullptr));
    ASSERT_TRUE(m_frame);
    ASSERT_TRUE(WaitUntil([this] { return m_frame->IsShownOnScreen(); }));
    // The second lobby window needs the same step that SetUp took for the first.
    theApp.DoWaitCursor(-1);
    // The Enter goes to the active window, so the news must be active before the key is sent.
    EXPECT_TRUE(WaitUntil([&] { return news() && news()->IsActive(); }));
    ui::Invoke([] { wxUIActionSimulator().Char(WXK_RETURN); });
    EXPECT_TRUE(WaitUntil([] { return !GetNewsWindows().IsOpen(); }));
    ui::Invoke([this] { m_frame->ChatEntry()->ChangeValue("after"); });
    Run(IDC_PUBLIC); // a later line goes out, so the Enter above would have too
    EXPECT_EQ(room->Sent(), (std::vector<std::string> {"after"}));
}

} // namespace
