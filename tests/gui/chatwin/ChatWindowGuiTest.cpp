/*
 * Runs the game chat window, the News & Info window and the About box as live windows, and catches
 * in memory what they would send, ask or store. The chat fixture installs a memory registry, a
 * recording message box presenter and send hooks; the tests then run commands and compare the
 * recorded lines, boxes and member settings. The news fixture derives from the chat one and so
 * shares its replacements and clean-up. Windows may be driven from worker threads, so the
 * recorders are locked and hand out copies. The windows have to close before the fixture they
 * report to goes away.
 */
#include "GuiFixture.h"

#include "lobby/dialogs/CdlgAbout.h"
#include "lobby/dialogs/CdlgChat.h"
#include "lobby/dialogs/CdlgNews.h"
#include "lobby/look/Text.h"
#include "platform/Registry.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"
#include "session/LogOn.h"
#include "session/ui/MessageBoxes.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include <dlfcn.h>

namespace {

// Whether a window manager, if one runs, has let the hidden top-level window go: it then sits on
// the root window again, out of the frame it had (UI thread). Until then the old frame is still
// there, and a showing would read as placed before the window manager framed it anew.
bool Released(wxWindow* top)
{
    // A connection of its own, opened at the first call and kept for later polls. With no X
    // display it is null, and the function answers false.
    static Display* display = XOpenDisplay(nullptr);
    using GetWindow = void* (*)(void*);
    using GetXid = unsigned long (*)(void*);
    // Both functions are looked up among the libraries already loaded, so nothing here needs their
    // headers. Either pointer is null when the symbol is absent, which the next condition allows
    // for.
    static const auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto getXid = reinterpret_cast<GetXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    void* gdk
        = display && getWindow && getXid && top && top->GetHandle() ? getWindow(top->GetHandle()) : nullptr;
    // False here means "cannot tell" as much as "not yet": a caller that polls keeps on until its
    // own time limit.
    if (!gdk)
        return false;
    XSync(display, False);
    Window root = None, parent = None;
    // XQueryTree hands back the child list along with the parent. Only the parent is wanted, but
    // the list is allocated by Xlib and must be freed with XFree.
    Window* children = nullptr;
    unsigned int count = 0;
    const bool queried = XQueryTree(display, getXid(gdk), &root, &parent, &children, &count);
    if (children)
        XFree(children);
    // A window manager that frames windows makes its frame the parent, so parent equals root only
    // once that frame is gone. Without such a manager this is true at once. The check of the
    // result keeps a failed query, which leaves both at None, from counting as released.
    return queried && parent == root;
}

using guitest::GuiTest;

// Records the boxes instead of showing them, and answers OK.
class RecordingBoxes : public IMessageBoxPresenter {
public:
    struct Box {
        std::string text;
        std::string caption;
    };
    // Returns at once where a real box would wait for a click, so a test can join the thread that
    // raised the box.
    int ShowMessageBoxEx(HWND, const std::string& text, const char* caption, unsigned) override
    {
        // A null caption is recorded as an empty string, since a std::string cannot be built from
        // null.
        Record(text, caption ? caption : "");
        return IDOK;
    }
    int ShowMessageBox(const std::string& text, unsigned) override
    {
        // This overload is given no caption, so a fixed one is recorded in its place.
        Record(text, "QOR.NET");
        return IDOK;
    }
    // Socket and system errors leave no record: the box counts in the tests do not include them.
    void ShowSocketErrorBox(const char*, unsigned, int) override { }
    void ShowSocketError(int) override { }
    void ShowSystemError(unsigned long, const char*) override { }
    std::vector<Box> Boxes()
    {
        // The copy is made under the lock, so a caller can index the result while other threads go
        // on recording.
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }

private:
    void Record(const std::string& text, const std::string& caption)
    {
        std::lock_guard lock(m_mutex);
        m_boxes.push_back({text, caption});
    }
    std::mutex m_mutex;
    std::vector<Box> m_boxes;
};

// One call of a send hook. A private line to three players gives three of these with the same
// text, one for each recipient.
struct Sent {
    std::string to; // empty for a public line
    std::string from;
    std::string text;
};

// Owns everything the replaced hooks and presenter point at. The chat and news windows therefore
// must not outlive a test, which TearDown sees to.
class ChatWindowGui : public GuiTest {
protected:
    void SetUp() override
    {
        // The base may skip the test. Nothing is replaced in that case, and TearDown has the same
        // check so that it undoes nothing either.
        GuiTest::SetUp();
        if (IsSkipped())
            return;
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        vnw::GetSettings().windowCloseWaitMs = 5000;
        g_LocalMember.SetName("Ann");
        // The local member is a global that outlives a test, and one test below sets the running
        // flag. Without this reset the result of a later test would depend on the order they run
        // in.
        g_LocalMember.m_bGameStarted = false;
        g_LocalMember.m_bGameRunning = false;
        SetMessageBoxPresenter(&m_boxes);
        GameChatHooks hooks;
        // Read when the window asks, not when the hook is installed, so a test can change the
        // answer while the window is open.
        hooks.muteListHasEntries = [this] { return m_muteListHasEntries.load(); };
        // Answers true, so the window takes the line as sent. The empty recipient marks it as
        // public.
        hooks.sendChat = [this](const std::string& from, const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_sent.push_back({"", from, text});
            return true;
        };
        hooks.sendPrivateChat
            = [this](const std::string& to, const std::string& from, const std::string& text) {
                  std::lock_guard lock(m_mutex);
                  m_sent.push_back({to, from, text});
                  return true;
              };
        // The lambda refers to the local hooks, which is sound because Invoke returns only after
        // it has run.
        ui::Invoke([&] { SetGameChatHooks(hooks); });
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            // Windows go first: until they have closed, a command could still reach the hooks and
            // the presenter, which refer to members of this fixture.
            GetGameChatWindow().Close();
            GetNewsWindows().CloseAll();
            ui::Invoke([] { SetGameChatHooks({}); });
            if (m_lobby)
                ui::Invoke([this] { m_lobby->Destroy(); });
            // The base fixture's view must not keep a pointer to the frame just destroyed.
            m_view.lobby = nullptr;
            SetMessageBoxPresenter(nullptr);
            vnw::SetRegistry(nullptr);
        }
        GuiTest::TearDown();
    }

    // Opens the window as the room handler does and waits until it is on the screen.
    CdlgChat* OpenChat()
    {
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. Callers wrap
        // the call in ASSERT_TRUE, and a null window stops the test there.
        EXPECT_TRUE(GetGameChatWindow().Start());
        EXPECT_TRUE(WaitUntilPlaced([] { return Window(); }));
        return ui::Invoke([] { return Window(); }, static_cast<CdlgChat*>(nullptr));
    }

    // Null while no chat thread runs. The helpers below use the result unchecked, so they may be
    // called only after OpenChat has succeeded.
    static CdlgChat* Window()
    {
        auto thread = GetChatThread();
        return thread ? thread->MainWindow() : nullptr;
    }

    static std::string DisplayText()
    {
        // Converted to Windows-1252 so that the tests can compare plain strings; a line in the
        // result ends in a single "\n".
        return ui::Invoke([] { return vnw::ToCp1252(Window()->Display()->GetValue()); }, std::string());
    }

    std::vector<Sent> SentLines()
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

    static void Type(const std::string& text)
    {
        // ChangeValue replaces the whole entry and, unlike SetValue, sends no text event.
        ui::Invoke([text] { Window()->Entry()->ChangeValue(vnw::FromCp1252(text)); });
    }

    // Calls the window's command handler directly, with no menu or click. A command that goes by a
    // check box needs the box set beforehand.
    static void Command(int id)
    {
        ui::Invoke([id] { Window()->RunCommand(id); });
    }

    // Adds to the selection: names picked earlier stay picked. The name has to be in the list, as
    // the result of the search is not checked.
    static void Pick(const std::string& name)
    {
        ui::Invoke([name] {
            CGameChatPlayerList* list = Window()->PlayerList();
            list->SetPicked(list->FindName(name), true);
        });
    }

    // The presenter is installed by address, so this object must stay in place until TearDown has
    // taken it out.
    RecordingBoxes m_boxes;
    std::mutex m_mutex;
    std::vector<Sent> m_sent; // guarded by m_mutex
    // Atomic because the test's thread sets it while the window's commands read it.
    std::atomic<bool> m_muteListHasEntries {false};
    // Null except in the test that needs a lobby window. It is a wx top-level window, so it is
    // destroyed with Destroy on the UI thread and not deleted.
    wxFrame* m_lobby = nullptr;
};

TEST_F(ChatWindowGui, SendsPubliclyAndPrivatelyAndEchoesOneLine)
{
    ASSERT_TRUE(OpenChat());
    std::thread worker([] {
        for (const char* name : {"Bob", "cy", "Dee"})
            GetGameChatWindow().AddPlayer(name);
    });
    // Joined before the list is read, so all three names have been handed over by then.
    worker.join();
    ui::Invoke([] {
        EXPECT_EQ(Window()->GetTitle(), "Game Chat - Ann");
        EXPECT_EQ(Window()->PlayerList()->Names(), (std::vector<std::string> {"Bob", "cy", "Dee"}));
        EXPECT_EQ(Window()->PlayerList()->BitmapOf(0), 218u);
    });

    Command(IDC_GAME_CHAT_PUBLIC); // empty line: nothing
    Type("gl hf");
    Command(IDC_GAME_CHAT_PRIVATE); // nobody picked
    // ASSERT, since the next lines index the first box.
    ASSERT_EQ(m_boxes.Boxes().size(), 1u);
    EXPECT_EQ(m_boxes.Boxes()[0].text, "Please select one or more players from the list.");
    EXPECT_EQ(m_boxes.Boxes()[0].caption, "Send Private");
    EXPECT_TRUE(SentLines().empty());

    // The refused private send left "gl hf" in the entry, so this command has a line to send. It
    // becomes sent[0] below.
    Command(IDC_GAME_CHAT_PUBLIC);
    ui::Invoke([] { EXPECT_TRUE(Window()->Entry()->IsEmpty()); });
    EXPECT_EQ(DisplayText(), ""); // a public send shows nothing until the server echoes it

    for (const char* name : {"Bob", "cy", "Dee"})
        Pick(name);
    Type("ready?");
    Command(IDC_GAME_CHAT_PRIVATE);
    const std::vector<Sent> sent = SentLines();
    // One public line and three private ones; the refused and the empty sends added nothing.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].to, "");
    EXPECT_EQ(sent[0].from, "Ann");
    EXPECT_EQ(sent[0].text, "gl hf");
    // The list holds Bob, cy, Dee, and the recipients are taken from its end.
    EXPECT_EQ(sent[1].to, "Dee"); // last selected first
    EXPECT_EQ(sent[2].to, "cy");
    EXPECT_EQ(sent[3].to, "Bob");
    EXPECT_EQ(sent[3].from, "Ann");
    EXPECT_EQ(sent[3].text, "ready?");
    // Three sends but one echoed line: with more than one recipient it says "Group" in place of a
    // name.
    EXPECT_EQ(DisplayText(), " <Private to Group> ready?\n");

    Pick("Bob");
    ui::Invoke([] {
        // Rows 1 and 2 are cy and Dee. Setting all three rows outright leaves Bob alone picked,
        // whether or not the group send cleared the selection.
        Window()->PlayerList()->SetPicked(1, false);
        Window()->PlayerList()->SetPicked(2, false);
    });
    Type("psst");
    Command(IDC_GAME_CHAT_PRIVATE);
    EXPECT_NE(DisplayText().find(" <Private to Bob> psst\n"), std::string::npos);
    EXPECT_TRUE(Screenshot([] { return Window(); }, "game_chat_sends"));
}

TEST_F(ChatWindowGui, LinesFromThreeWorkersKeepTheirOrder)
{
    ASSERT_TRUE(OpenChat());
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([w] {
            for (int n = 0; n < 30; ++n)
                GetGameChatWindow().AddChatLine("w" + std::to_string(w) + "-" + std::to_string(n),
                    kColourPublicText, "P" + std::to_string(w), kColourSenderName2);
        });
    for (auto& t : workers)
        t.join();
    const std::string text = DisplayText();
    for (int w = 0; w < 3; ++w) {
        // Each search starts after the previous match, so finding all 30 proves this worker's
        // order. How the three workers' lines mix is left open.
        std::size_t at = 0;
        for (int n = 0; n < 30; ++n) {
            // For worker 1 and n = 2 this is " <P1> w1-2" and a line end. The line end matters:
            // without it, "w1-2" would also match the start of "w1-20".
            const std::string line
                = " <P" + std::to_string(w) + "> w" + std::to_string(w) + "-" + std::to_string(n) + "\n";
            const std::size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << line;
            at = found + line.size();
        }
    }
    // The last line stays in view while lines arrive at the end.
    EXPECT_TRUE(WaitUntil([] { return Window()->Display()->IsAtEnd(); }));
    EXPECT_TRUE(Screenshot([] { return Window(); }, "game_chat_lines"));
}

TEST_F(ChatWindowGui, AChatAtItsLastLineStaysThereThroughResizes)
{
    ASSERT_TRUE(OpenChat());
    for (int i = 1; i <= 60; ++i)
        GetGameChatWindow().AddChatLine(
            "line " + std::to_string(i), kColourPublicText, "", kColourPublicText);
    auto window = [] { return static_cast<wxWindow*>(Window()); };
    ASSERT_TRUE(WaitUntil([] { return Window()->Display()->IsAtEnd(); }));
    // One large size and one small one, so the text is laid out anew both ways. The view must be
    // back at the end after each.
    for (const wxSize size : {wxSize(900, 500), wxSize(600, 250)}) {
        SCOPED_TRACE(size.x);
        ASSERT_TRUE(ResizeOnScreen(window, size.x, size.y));
        EXPECT_TRUE(WaitUntil([] { return Window()->Display()->IsAtEnd(); }))
            << "first line shown " << ui::Invoke([] { return Window()->Display()->CurrentView().first; }, -1);
    }
    EXPECT_TRUE(Screenshot(window, "game_chat_after_resize"));
}

TEST_F(ChatWindowGui, APasteLongerThanTheEntryTakesInsertsWhatFits)
{
    if (!guitest::HaveXdo())
        GTEST_SKIP() << "no xdotool";
    ASSERT_TRUE(OpenChat());
    // Simulated keys go to whatever has the focus, so the window must be active and the entry
    // focused before the paste.
    ASSERT_TRUE(Activate([] { return Window(); }));
    ASSERT_TRUE(WaitUntil([] { return wxWindow::FindFocus() == Window()->Entry(); }));
    const std::string text(400, 'p');
    ASSERT_TRUE(guitest::PasteWithKeys(text));
    // Of the 400 characters the first 300 must arrive. An entry that refused the whole paste would
    // stay empty and fail here.
    EXPECT_TRUE(WaitUntil([&] { return Window()->Entry()->GetValue() == text.substr(0, 300); }))
        << ui::Invoke([] { return Window()->Entry()->GetValue().length(); }, size_t(0));
}

TEST_F(ChatWindowGui, PlayerLeavingWhileFormingGivesTheNoticeButNotWhileRunning)
{
    ASSERT_TRUE(OpenChat());
    for (const char* name : {"Bob", "Cy"})
        GetGameChatWindow().AddPlayer(name);
    // Both are picked before they leave, so the running flag is what differs between Bob's case
    // and Cy's.
    Pick("Bob");
    Pick("Cy");
    std::thread([] { GetGameChatWindow().OnPlayerLeft("Bob"); }).join();
    ASSERT_EQ(m_boxes.Boxes().size(), 1u);
    EXPECT_EQ(m_boxes.Boxes()[0].text, "Player Bob is no longer available for private chat.");

    g_LocalMember.m_bGameRunning = true;
    GetGameChatWindow().OnPlayerLeft("Cy");
    GetGameChatWindow().OnPlayerLeft("Nobody"); // not in the list: nothing at all
    EXPECT_EQ(m_boxes.Boxes().size(), 1u);
    // The line in the chat appears in both cases; only the box depends on the game not running.
    EXPECT_EQ(DisplayText(), " Bob has left the game.\n Cy has left the game.\n");
    ui::Invoke([] { EXPECT_TRUE(Window()->PlayerList()->Names().empty()); });
}

TEST_F(ChatWindowGui, LongPlayerNamesGetTheLobbysTitleTip)
{
    ASSERT_TRUE(OpenChat());
    GetGameChatWindow().AddPlayer("Somebody With A Name Much Too Long For The List");
    ui::Invoke([] {
        CGameChatPlayerList* list = Window()->PlayerList();
        // Replaces the list's own test for being active, so the tip does not depend on which
        // window the desktop has in front.
        list->SetActiveQuery([] { return true; });
        list->UpdateTip(0);
        EXPECT_TRUE(list->IsTipShown());
        wxRect tip;
        ASSERT_TRUE(list->GetTipRect(0, tip));
        // The tip must be wider than the list's client area, as a name that fits would need none.
        EXPECT_GT(tip.width, list->GetClientSize().x);
        list->UpdateTip(-1);
    });
}

TEST_F(ChatWindowGui, UserCloseHidesAndTheSessionsCloseSavesThePlacement)
{
    ASSERT_TRUE(OpenChat());
    EXPECT_NE(GetGameChatWindowHandle(), nullptr);
    EXPECT_TRUE(IsWindow(GetGameChatWindowHandle()));
    ui::Invoke([] { Window()->Close(); }); // the close box
    ui::Invoke([] { EXPECT_FALSE(Window()->IsShown()); });
    EXPECT_TRUE(GetGameChatWindow().IsOpen());
    // Shown again once the window manager has taken the hiding, as a person's later click does.
    EXPECT_TRUE(WaitUntil([] { return Released(Window()); }));
    GetGameChatWindow().Show(true);
    EXPECT_TRUE(WaitUntilPlaced([] { return Window(); }));

    // Position and handle are taken while the window exists; after Close there is nothing left to
    // ask.
    const wxRect where = ui::Invoke([] { return Window()->GetScreenRect(); }, wxRect());
    const HWND handle = GetGameChatWindowHandle();
    std::thread([] { GetGameChatWindow().Close(); }).join();
    EXPECT_FALSE(GetGameChatWindow().IsOpen());
    EXPECT_EQ(GetChatThread(), nullptr);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(theApp.GetMemberInt("ChatLeft"), where.x);
    EXPECT_EQ(theApp.GetMemberInt("ChatTop"), where.y);
    // Right and bottom are stored as the edge just past the window: at x = 40 with width 600,
    // ChatRight is 640. wxRect::GetRight would give 639, hence the sums.
    EXPECT_EQ(theApp.GetMemberInt("ChatRight"), where.x + where.width);
    EXPECT_EQ(theApp.GetMemberInt("ChatBottom"), where.y + where.height);
}

TEST_F(ChatWindowGui, FirstGameCoversTheBottomOfTheLobbyWindow)
{
    m_lobby = ui::Invoke(
        [] {
            auto* f = new wxFrame(nullptr, wxID_ANY, "Lobby", wxPoint(40, 50), wxSize(600, 400));
            f->Show();
            return f;
        },
        static_cast<wxFrame*>(nullptr));
    ASSERT_TRUE(WaitUntilPlaced([this] { return m_lobby; }));
    // Set before the chat opens, because the first placement is worked out from the lobby window.
    m_view.lobby = m_lobby;
    ASSERT_TRUE(OpenChat());
    // Where the window manager finally has it (a first show may have to be put right).
    wxRect lobby, chat;
    // The rectangles are written to the outer variables on each try, so the failure message and
    // the height check use the last ones seen. With a lobby at 40,50 of 600 by 400, the bottom
    // edge is 450 and a chat 185 high starts at y = 265.
    EXPECT_TRUE(WaitUntil([&] {
        lobby = m_lobby->GetScreenRect();
        chat = Window()->GetScreenRect();
        return guitest::IsPlaced(Window()) && chat.x == lobby.x && chat.width == lobby.width
            && chat.y + chat.height == lobby.y + lobby.height;
    })) << "lobby " << lobby.x << "," << lobby.y << " " << lobby.width << "x" << lobby.height << ", chat " << chat.x
        << "," << chat.y << " " << chat.width << "x" << chat.height;
    EXPECT_EQ(chat.height, 185);
    ui::Invoke([] {
        // A main window, not a dialog: a window manager would keep a dialog above the lobby
        // window for good, and a click on the lobby window could not bring it in front.
        EXPECT_EQ(guitest::WindowType(Window()), "_NET_WM_WINDOW_TYPE_NORMAL");
    });
    EXPECT_TRUE(Screenshot([] { return Window(); }, "game_chat_over_lobby"));
}

TEST_F(ChatWindowGui, MenusFollowTheMemberSettings)
{
    // Both settings are written before the window opens, and the first menu must already reflect
    // them: 1 shows as checked, 2 as unchecked.
    theApp.WriteMemberInt("MaskObscenities", 2);
    theApp.WriteMemberInt("MuteAll", 1);
    ASSERT_TRUE(OpenChat());
    ui::Invoke([] {
        std::unique_ptr<wxMenu> menu = Window()->MakeEditMenu();
        EXPECT_FALSE(menu->IsEnabled(ID_COPY));
        EXPECT_FALSE(menu->IsEnabled(ID_CLEAR_ALL));
        EXPECT_FALSE(menu->IsEnabled(ID_SELECT_ALL));
        EXPECT_TRUE(menu->IsChecked(ID_MUTE_ALL));
        EXPECT_FALSE(menu->IsChecked(ID_MASK_OBSCENITIES));
        EXPECT_NE(menu->FindItem(IDM_ABOUTBOX), nullptr);
        EXPECT_FALSE(Window()->MakeListMenu()->IsEnabled(ID_CLEAR_ALL_SELECTIONS));
    });
    Command(ID_MASK_OBSCENITIES);
    EXPECT_EQ(theApp.GetMemberInt("MaskObscenities"), 0);
    // From here MuteAll goes 1, 2, 1, 0. With entries in the mute list the command switches
    // between 1 and 2; without them it takes 1 to 0. Each step starts from the value the one
    // before left.
    m_muteListHasEntries = true;
    Command(ID_MUTE_ALL);
    EXPECT_EQ(theApp.GetMemberInt("MuteAll"), 2);
    Command(ID_MUTE_ALL);
    EXPECT_EQ(theApp.GetMemberInt("MuteAll"), 1);
    m_muteListHasEntries = false;
    Command(ID_MUTE_ALL);
    EXPECT_EQ(theApp.GetMemberInt("MuteAll"), 0);

    GetGameChatWindow().AddChatLine("hello", kColourPublicText, "Bob", kColourSenderName2);
    ui::Invoke([] {
        EXPECT_TRUE(Window()->MakeEditMenu()->IsEnabled(ID_SELECT_ALL));
        Window()->RunCommand(ID_SELECT_ALL);
        // A menu shows the state at the time it was made, so a new one is needed after each
        // change. Once everything is selected, Copy is on and Select All is off.
        std::unique_ptr<wxMenu> menu = Window()->MakeEditMenu();
        EXPECT_TRUE(menu->IsEnabled(ID_COPY));
        EXPECT_FALSE(menu->IsEnabled(ID_SELECT_ALL));
        Window()->RunCommand(ID_CLEAR_ALL);
        EXPECT_TRUE(Window()->Display()->IsEmpty());
    });

    ui::Invoke([] {
        // SetValue on a wx check box sends no event, so the command that acts on it is run by
        // hand.
        Window()->ChatOnTop()->SetValue(true);
        Window()->RunCommand(IDC_GAME_CHAT_ON_TOP);
        EXPECT_TRUE(Window()->HasFlag(wxSTAY_ON_TOP));
    });
    EXPECT_EQ(theApp.GetMemberInt("ChatOnTop"), 1);
}

// --- News & Info ---

class NewsWindowGui : public ChatWindowGui {
protected:
    static CdlgNewsInfo* News()
    {
        auto thread = GetNewsWindows().Current();
        return thread ? thread->MainWindow() : nullptr;
    }
    // Returns the thread object itself, not just the window, so a test can still wait for it after
    // the window has closed.
    std::shared_ptr<CdlgNewsThread> OpenNews(const std::string& text, bool dontRepeat)
    {
        EXPECT_TRUE(GetNewsWindows().Start(text, dontRepeat));
        EXPECT_TRUE(WaitUntil([] { return News() && News()->IsShownOnScreen(); }));
        return GetNewsWindows().Current();
    }
};

TEST_F(NewsWindowGui, OkAfterUncheckingWritesZero)
{
    // The true argument makes the box start checked, and the "\r\n" in the text must show as a
    // single line end.
    auto thread = OpenNews("Welcome to QOR.NET!\r\nHave fun.", true);
    ASSERT_TRUE(thread);
    ui::Invoke([] {
        EXPECT_EQ(News()->GetTitle(), "QOR.NET News & Info");
        EXPECT_EQ(News()->Text()->GetValue(), "Welcome to QOR.NET!\nHave fun.");
        EXPECT_TRUE(News()->DontRepeat()->GetValue());
    });
    EXPECT_TRUE(Screenshot([] { return News(); }, "news_info"));
    ui::Invoke([] {
        News()->DontRepeat()->SetValue(false);
        // A click built by hand and handled within the call, so no pointer movement or focus is
        // involved.
        wxCommandEvent click(wxEVT_BUTTON, 1);
        click.SetEventObject(News()->OkButton());
        News()->OkButton()->ProcessWindowEvent(click);
    });
    // The setting is written as the window closes, so the thread must have ended before it is
    // read.
    EXPECT_TRUE(thread->WaitFor(std::chrono::seconds(5)));
    EXPECT_EQ(theApp.GetMemberInt("JustNewMessages"), 0);
    EXPECT_FALSE(GetNewsWindows().IsOpen());
}

TEST_F(NewsWindowGui, EscLeavesTheSettingAndEndsTheWindow)
{
    // Stored as 1, then unchecked in the window and cancelled: a 0 afterwards would mean that
    // Cancel saved the box.
    theApp.WriteMemberInt("JustNewMessages", 1);
    auto thread = OpenNews("News", true);
    ui::Invoke([] {
        News()->DontRepeat()->SetValue(false);
        News()->OnCancel();
    });
    EXPECT_TRUE(thread->WaitFor(std::chrono::seconds(5)));
    EXPECT_EQ(theApp.GetMemberInt("JustNewMessages"), 1);
}

TEST_F(NewsWindowGui, ALongTextStillClosesAndTheShutdownClosesEveryWindow)
{
    auto first = OpenNews(std::string(3000, 'x'), false);
    auto second = OpenNews("second", false);
    // Asks the first thread for its window, because News() goes by the current one and a second
    // has been started since.
    ui::Invoke([&] { EXPECT_EQ(first->MainWindow()->Text()->GetValue().length(), 3000u); });
    std::thread([] { GetNewsWindows().CloseAll(); }).join();
    // Checked without a wait: CloseAll must not return before both windows have ended.
    EXPECT_TRUE(first->HasEnded());
    EXPECT_TRUE(second->HasEnded());
    EXPECT_FALSE(GetNewsWindows().IsOpen());
    EXPECT_EQ(theApp.GetMemberInt("JustNewMessages"), 0); // the shutdown's close writes it too
}

// --- About ---

TEST_F(ChatWindowGui, AboutShowsTheVersionsItKnows)
{
    // An empty record makes the box fall back to its "Unknown" texts, whatever the machine has.
    SetSocketLibraryInfoSource([] { return SocketLibraryInfo {}; });
    SetAboutVersionSource([] { return std::optional<std::string>("9.8.7"); });
    // RunAboutBox returns only when the box is answered, so it runs on a thread of its own and
    // leaves its answer in the future.
    auto answer = std::async(std::launch::async, [] { return RunAboutBox(nullptr); });
    // Declared after the future, so it is destroyed first. The destructor of a future from
    // std::async waits for its task; if an ASSERT returned early with the box still open, that
    // wait would never end.
    guitest::EndDialogsAtExit endDialogs;
    // Null before the box is made and again after it has gone, so waits test the pointer before
    // using it.
    auto about = [] {
        for (ui::ModelessDialog* d : ui::ModelessDialog::OpenDialogs())
            if (auto* box = dynamic_cast<CdlgAbout*>(d))
                return box;
        // The cast gives both returns the same type, which a lambda without a declared return type
        // requires.
        return static_cast<CdlgAbout*>(nullptr);
    };
    ASSERT_TRUE(WaitUntil([&] { return about() && about()->IsShownOnScreen(); }));
    ui::Invoke([&] {
        EXPECT_EQ(about()->GetTitle(), "About the Qorhaven");
        EXPECT_EQ(about()->VersionText()->GetLabel(), "Version: 9.8.7");
        EXPECT_EQ(about()->WinsockText()->GetLabel(), "WinSock32 Information:\nUnknown\nVersion: Unknown");
        // The logo sits in the space left of the texts and above OK.
        const wxPoint logo = about()->LogoPosition();
        EXPECT_EQ(logo.x, 15);
        EXPECT_GE(logo.y, 0);
        // The logo is 88 pixels high, so its lower edge may at most touch the top of the OK
        // button.
        EXPECT_LE(logo.y + 88, about()->FindWindow(IDOK)->GetPosition().y);
    });
    EXPECT_TRUE(Screenshot(about, "about"));
    // The logo over a white ground: its own pixels painted, its pure green left alone.
    ui::Invoke([&] {
        wxBitmap picture(480, 220);
        {
            // The inner block ends the memory DC, which lets go of the bitmap before it is saved
            // and converted.
            wxMemoryDC dc(picture);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            about()->DrawLogo(dc);
        }
        guitest::SaveBitmap(picture, "about_logo");
        const wxImage image = picture.ConvertToImage();
        // The logo is drawn at 15,46, so 16,47 lies one pixel inside its corner. White there shows
        // that the green was skipped, since painting it would have put red and blue at 0.
        EXPECT_EQ(image.GetRed(16, 47), 255); // a corner of the logo is green: left white
        EXPECT_EQ(image.GetGreen(16, 47), 255);
        EXPECT_EQ(image.GetBlue(16, 47), 255);
        EXPECT_EQ(image.GetRed(15 + 95, 46 + 70), 0); // the navy disc below the name
        EXPECT_EQ(image.GetBlue(15 + 95, 46 + 70), 128);
    });
    ui::Invoke([&] {
        wxWindow* ok = about()->FindWindow(IDOK);
        wxCommandEvent click(wxEVT_BUTTON, IDOK);
        click.SetEventObject(ok);
        ok->ProcessWindowEvent(click);
    });
    // Waits for the box to end, then gives the answer that the click produced.
    EXPECT_EQ(answer.get(), IDOK);

    // A module without the version block keeps the template's text.
    SetAboutVersionSource([] { return std::optional<std::string>(); });
    auto second = std::async(std::launch::async, [] { return RunAboutBox(nullptr); });
    ASSERT_TRUE(WaitUntil([&] { return about() && about()->IsShownOnScreen(); }));
    ui::Invoke([&] { EXPECT_EQ(about()->VersionText()->GetLabel(), "Version Number"); });
    ui::Invoke([] { ui::EndAllDialogs(); });
    // Ending the dialogs from outside counts as cancelling, not as OK.
    EXPECT_EQ(second.get(), IDCANCEL);
    // Both sources outlive the test and TearDown does not touch them, so they are taken back here.
    SetAboutVersionSource(nullptr);
    SetSocketLibraryInfoSource(nullptr);
}

} // namespace
