/*
 * Builds and runs the lobby's main window: its fixed set of children, their layout, its commands,
 * the room chat lines and the mute and preferred lists. CreateFrame makes the window,
 * CreateChildWindows fills it, and the input filter goes in once the children exist. Menu,
 * accelerator and button events pass OnMenu or OnButton into OnCommand, which offers ids it does
 * not know to RunListCommand and then RunFrameCommand. Tree entries' names and kinds are read
 * under TreeModelLock, the two lists under s_mxLists. CloseForSession saves the member's state and
 * ends in DestroyFromMainLoop; the destructor then reports that the window is gone.
 */
#include "lobby/frame/CGPMainFrame.h"

#include "lobby/banner/CAdBannerWnd.h"
#include "lobby/banner/CAdPopupCtrl.h"

#include "lobby/tree/CGPTreeCtrl.h"
#include "lobby/chat/CIconListBox.h"
#include "lobby/chat/ChatControls.h"
#include "lobby/dialogs/CdlgChat.h"
#include "lobby/dialogs/CdlgChatLogic.h"
#include "lobby/dialogs/DlgBase.h"
#include "lobby/dialogs/MemberDialogs.h"
#include "lobby/look/DibImage.h"
#include "lobby/look/LobbyLook.h"
#include "lobby/frame/StatusBar.h"
#include "lobby/look/Text.h"
#include "lobby/look/XrcResources.h"
#include "lobby/ui/Modeless.h"
#include "lobby/ui/UiHost.h"
#include "platform/WorkerThread.h"
#include "protocol/RQComMgr.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CObscenityFilter.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomConnection.h"
#include "session/CTreeItemData.h"
#include "session/ui/MessageBoxes.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Command ids of the frame's menus that this window carries out itself (the chat display's
// edit, mute and masking ids are the game chat window's too, CdlgChat.h).
enum : int {
    ID_EXIT = 57667,
    ID_PING_GAME_SERVER = 57743,
    ID_PING_ROOM_SERVER = 57744,
    ID_PING_LOBBY_SERVER = 57745,
    ID_MUTE_PLAYER = 57741,
};

// HoldsPlaceholder compares the entry with this same text, which keeps it from being sent as chat.
constexpr const char* kEntryPlaceholder = "Enter chat messages here!";
// The letter after '&' becomes a shortcut: CreateChildWindows finds the 'y', so Alt+Y puts the
// focus in the chat list.
constexpr const char* kChatListCaption = "Pla&yer Chat List";

wxRect ToWx(const vnw::Rect& r)
{
    return wxRect(r.left, r.top, r.Width(), r.Height());
}

// Right and bottom lie one past the last pixel, unlike wxRect's own GetRight and GetBottom. With
// left 10 and width 20 the result has right 30, where GetRight would give 29, and ToWx gets the
// width of 20 back.
vnw::Rect FromWx(const wxRect& r)
{
    return {r.GetLeft(), r.GetTop(), r.GetLeft() + r.GetWidth(), r.GetTop() + r.GetHeight()};
}

wxColour Colour(COLORREF c)
{
    return wxColour(GetRValue(c), GetGValue(c), GetBValue(c));
}

} // namespace

// The lobby's part of what PreTranslateMessage did: it acts only on events aimed at this frame's
// windows, so other windows of the process (the game's, when it shares the loop) are untouched.
class CGPMainFrame::InputFilter : public wxEventFilter {
public:
    // The filter works for exactly as long as the object lives, so making and dropping
    // m_pInputFilter is what switches it on and off.
    explicit InputFilter(CGPMainFrame* frame)
        : m_frame(frame)
    {
        wxEvtHandler::AddFilter(this);
    }
    ~InputFilter() override { wxEvtHandler::RemoveFilter(this); }

    // Turns a key or mouse button event into a toolkit-neutral vnw::InputEvent, lets
    // vnw::FilterInput judge it, and carries out the verdict. Event_Skip lets the toolkit go on as
    // usual; Event_Processed ends the event here, before its window sees it.
    int FilterEvent(wxEvent& event) override
    {
        // A wx event filter is called for events of the whole process, some of them sent by
        // objects that are no windows. A dialog is a top-level window itself, so even one owned by
        // this frame fails the test below.
        wxWindow* target = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (!m_frame || !target || wxGetTopLevelParent(target) != m_frame)
            return Event_Skip;
        const wxEventType type = event.GetEventType();
        vnw::InputEvent in;
        if (type == wxEVT_KEY_DOWN || type == wxEVT_KEY_UP || type == wxEVT_CHAR) {
            auto& key = static_cast<wxKeyEvent&>(event);
            in.kind = type == wxEVT_KEY_DOWN ? vnw::InputKind::KeyDown
                : type == wxEVT_KEY_UP       ? vnw::InputKind::KeyUp
                                             : vnw::InputKind::Char;
            // A character event carries the typed character where there is one; keys without a
            // character report WXK_NONE and fall back to the key code.
            in.key = type == wxEVT_CHAR && key.GetUnicodeKey() != WXK_NONE
                ? static_cast<int>(key.GetUnicodeKey())
                : key.GetKeyCode();
            in.alt = key.AltDown();
            in.shift = key.ShiftDown();
            // The read-only display makes no characters of its keys: its printable key presses
            // stand for them.
            if (type == wxEVT_KEY_DOWN && target == m_frame->m_pChatDisplay && !key.ControlDown()
                && !key.AltDown() && !key.MetaDown()) {
                // Ctrl, Alt and Meta are left out above, so that shortcuts such as Ctrl+C stay key
                // presses for the display instead of turning into text.
                const int ch = PrintableOf(key);
                if (ch != 0) {
                    in.kind = vnw::InputKind::Char;
                    in.key = ch;
                }
            }
        } else if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_UP || type == wxEVT_LEFT_DCLICK
            || type == wxEVT_RIGHT_DOWN || type == wxEVT_RIGHT_UP || type == wxEVT_RIGHT_DCLICK
            || type == wxEVT_MIDDLE_DOWN || type == wxEVT_MIDDLE_UP || type == wxEVT_MIDDLE_DCLICK) {
            // Only button events are judged; mouse moves and the wheel take the branch below and
            // pass untouched, even while input is blocked.
            in.kind = vnw::InputKind::MouseButton;
        } else {
            return Event_Skip;
        }
        in.target = Classify(target);
        // Keys go to the window with the focus: the target is that window.
        in.focus = in.target;
        switch (vnw::FilterInput(in, g_bInputBlocked.load())) {
        case vnw::FilterVerdict::Pass:
            // The dialog-style navigation: Tab anywhere in the window walks the tab stops.
            if (type == wxEVT_KEY_DOWN && in.key == WXK_TAB && !in.alt
                && !static_cast<wxKeyEvent&>(event).ControlDown()) {
                // Shift+Tab walks backwards. Ctrl+Tab is not taken here and reaches the window
                // with the focus.
                m_frame->MoveFocus(target, !in.shift);
                return Event_Processed;
            }
            return Event_Skip;
        case vnw::FilterVerdict::Swallow:
            return Event_Processed;
        case vnw::FilterVerdict::TabForward:
        case vnw::FilterVerdict::TabBackward:
            // Both verdicts share this call, because the direction is read from the Shift state.
            m_frame->MoveFocus(target, !in.shift);
            return Event_Processed;
        case vnw::FilterVerdict::TypeIntoEntry:
            if (CChatEntryEdit* entry = m_frame->m_pChatEntry) {
                // The focus first, so that the next keys go to the entry itself.
                entry->SetFocus();
                entry->SetInsertionPointEnd();
                entry->WriteText(wxString(static_cast<wxChar>(in.key)));
                entry->SetInsertionPointEnd();
                entry->ShowPosition(entry->GetLastPosition());
            }
            return Event_Processed;
        }
        return Event_Skip;
    }

private:
    // The character a key press types (letters by Shift and Caps Lock), or 0.
    static int PrintableOf(const wxKeyEvent& key)
    {
        // Only printable ASCII counts, 0x20 to 0x7E. Enter, arrows and function keys give 0 and
        // remain key presses.
        int ch = static_cast<int>(key.GetUnicodeKey());
        if (ch < 0x20 || ch > 0x7E)
            return 0;
        if (std::isalpha(ch)) {
            // A key press names its letter in upper case whatever the modifiers, so the case is
            // worked out here. Shift and Caps Lock cancel each other: with both on, 'A' becomes
            // 'a'; with either one alone it stays 'A'.
            const bool upper = key.ShiftDown() != wxGetKeyState(WXK_CAPITAL);
            ch = upper ? std::toupper(ch) : std::tolower(ch);
        }
        return ch;
    }

    // The null test comes first because a null window would otherwise compare equal to a child
    // that has not been made.
    vnw::InputTarget Classify(const wxWindow* w) const
    {
        if (!w)
            return vnw::InputTarget::Other;
        if (w == m_frame->m_pChatEntry)
            return vnw::InputTarget::ChatEntry;
        if (w == m_frame->m_pChatDisplay)
            return vnw::InputTarget::ChatDisplay;
        if (w == m_frame->m_pChatList)
            return vnw::InputTarget::ChatList;
        return vnw::InputTarget::Other;
    }

    // Borrowed: the frame owns this filter and drops it first in its destructor, so the pointer
    // stays good for the filter's life.
    CGPMainFrame* m_frame;
};

// Takes only the resources; the window itself is made later by CreateFrame, which can fail and say
// so. The library is loaded first because the background is read from it.
CGPMainFrame::CGPMainFrame()
    : m_ToolTip(std::make_unique<CLobbyToolTips>())
{
    m_hResourceDll = vnw::LoadResourceDll();
    vnw::LoadLookBackground(m_hResourceDll.get(), &m_hBackgroundPalette);
}

CGPMainFrame::~CGPMainFrame()
{
    // The filter goes first, since it reads the frame's child pointers on every key and click and
    // the children are about to go.
    m_pInputFilter.reset();
    {
        // The tree's entries go under the model lock before any child does.
        CDeferringLockGuard lock(TreeModelLock());
        // Only this frame's own tree is withdrawn. CloseForSession may have done it already, and a
        // tree set by someone else must stay.
        if (LobbyTreeLocked() == m_pTree)
            SetLobbyTreeLocked(nullptr);
        s_pInfoItem = nullptr;
    }
    if (m_pTree) {
        // Destroyed by hand: the base class would delete its remaining children only after this
        // class's members are gone.
        m_pTree->Destroy();
        m_pTree = nullptr;
    }
    // The banner borrows the default bitmap, which goes with the frame's members.
    if (m_pAdBanner) {
        m_pAdBanner->Destroy();
        m_pAdBanner = nullptr;
    }
    // A frame destroyed before CreateFrame got as far as loading the word filter has nothing to
    // unload.
    if (m_pFilter && m_bFilterLoaded)
        m_pFilter->Unload();
    m_pFilter.reset();
    vnw::DestroyUiFont();
    // The exchange makes the handle read as null before its window goes, and lets it be destroyed
    // only once.
    if (HWND h = m_hWnd.exchange(nullptr))
        DestroyWindow(h);
    // The last step, so the callback finds the children above gone and the handle cleared. It is
    // empty unless CloseForSession stored one.
    if (auto gone = std::move(m_onGone))
        gone();
}

// Passes a new child through, giving it the UI font on the way. A null child shows the failure
// text and comes back as null, so the caller can still test for it. The font must exist by then,
// or the child keeps the toolkit's own.
template<class T> T* CGPMainFrame::Made(T* child, const char* failureText)
{
    if (!child)
        ShowSystemError(0, failureText);
    else if (child != static_cast<void*>(m_pAdBanner) && child != static_cast<void*>(m_pLogo) && g_pUiFont)
        child->SetFont(*g_pUiFont);
    return child;
}

// Returns false when the window or a child it cannot do without is not made. A missing icon or
// menu bar is tolerated. The steps depend on each other: resources before the menu bar, the panel
// before the children, the children before the handlers, tips and input filter that use them.
bool CGPMainFrame::CreateFrame(const std::string& title)
{
    // Must precede the menu bar, which is looked up in these resources by its name.
    LoadXrcResources();
    if (!wxFrame::Create(nullptr, wxID_ANY, vnw::FromCp1252(title), wxDefaultPosition, wxDefaultSize,
            wxDEFAULT_FRAME_STYLE | wxCLIP_CHILDREN))
        return false;
    const wxIcon icon = LoadResourceIcon(339);
    if (icon.IsOk())
        SetIcon(icon);
    if (wxMenuBar* bar = wxXmlResource::Get()->LoadMenuBar("103"))
        SetMenuBar(bar);

    // The children sit on this panel and not on the frame, so their rectangles are in the panel's
    // coordinates and it is the panel's size that drives the layout.
    m_pPanel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(vnw::kClientWidth, vnw::kClientHeight),
        wxTAB_TRAVERSAL | wxBORDER_NONE);
    // wxAutoBufferedPaintDC in OnPanelPaint requires this style. It also stops the toolkit from
    // erasing the background before each paint, which would flicker.
    m_pPanel->SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_pPanel->Bind(wxEVT_PAINT, &CGPMainFrame::OnPanelPaint, this);

    // The client area is exactly 600 x 400, whatever the decorations and the menu bar take.
    SetClientSize(vnw::kClientWidth, vnw::kClientHeight);
    Centre(wxBOTH);
    // Where the member last left it, while that is on a screen: games of several members on
    // one desktop each keep their own place.
    const wxPoint saved(theApp.GetMemberInt("LobbyLeft"), theApp.GetMemberInt("LobbyTop"));
    // A negative coordinate counts as no saved place: a window left at -8 to the left of the
    // screen opens centred next time, while 0, 0 is a real place. A place on a monitor since
    // unplugged fails the display test and is dropped too.
    if (saved.x >= 0 && saved.y >= 0 && wxDisplay::GetFromPoint(saved) != wxNOT_FOUND)
        Move(saved);
    // A separate native window, not this frame's own handle. OnPrivateChat passes it as the owner
    // of its message box, and the destructor destroys it.
    m_hWnd = vnwin_CreateWindow();

    if (!CreateChildWindows())
        return false;
    // The toolkit clamps a window to its minimum, so the minimum comes after the first sizing.
    SetMinSize(wxSize(vnw::kMinTrackWidth, std::min(vnw::kMinTrackHeight, GetSize().y)));
    // Bound only now, so the sizing done while the children were being made does not reach
    // Relayout.
    m_pPanel->Bind(wxEVT_SIZE, &CGPMainFrame::OnPanelSize, this);
    Bind(wxEVT_CLOSE_WINDOW, &CGPMainFrame::OnCloseWindow, this);
    m_destroyTimer.SetOwner(this);
    // The id limits the handler to this one timer, which DestroyFromMainLoop starts to try again
    // later.
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { DestroyFromMainLoop(); }, m_destroyTimer.GetId());
    Bind(wxEVT_ACTIVATE, &CGPMainFrame::OnActivate, this);
    Bind(wxEVT_MENU, &CGPMainFrame::OnMenu, this);
    Bind(wxEVT_BUTTON, &CGPMainFrame::OnButton, this);
    Bind(wxEVT_UPDATE_UI, &CGPMainFrame::OnUpdateUi, this);

    theApp.DoWaitCursor(1);
    SetWaitCursor(true);
    m_pStatusBar->SetSimpleText("Initializing QOR.NET Data...", CLR_ATTENTION);

    // The lists belong to the signed-in member, so the name must be known before the frame is
    // created.
    SetLists(vnw::LoadPlayerLists(g_LocalMember.GetName()));
    // Each tip goes to the child it names: the status bar shares the entry's id.
    std::vector<std::pair<unsigned, wxWindow*>> tools;
    // Button and description share an index: m_pCommandButtons[i] was made from
    // kCommandButtons[i].
    for (size_t i = 0; i < m_pCommandButtons.size(); ++i)
        tools.emplace_back(vnw::kCommandButtons[i].id, m_pCommandButtons[i]);
    tools.insert(tools.end(),
        {{IDC_TREE, m_pTree}, {IDC_PLAYER_CHAT_LIST, m_pChatList}, {IDC_CHAT_DISPLAY, m_pChatDisplay},
            {IDC_CHAT_ENTRY, m_pChatEntry}, {IDC_PRIVATE, m_pPrivateButton}, {IDC_PUBLIC, m_pPublicButton}});
    m_ToolTip->Init(tools, g_nLanguageId, theApp.GetMemberInt("ShowToolTips") == 1);

    // This object loads the filter and unloads it in the destructor. MaskIfSet does its filtering
    // through a temporary CObscenityFilter of its own.
    m_pFilter = std::make_unique<CObscenityFilter>();
    m_pFilter->Load();
    m_bFilterLoaded = true;
    // Installed after the children, which it compares with the target of each event.
    m_pInputFilter = std::make_unique<InputFilter>(this);
    // The game chat's Mute All and the Preferences' sorting reach the lobby's lists and tree.
    SetGameChatMuteListQuery([] { return !Lists().mute.empty(); });
    roomdlg::Hooks().sortRoom = SortLobbyRoomByName;

    wxWeakRef<CGPMainFrame> self(this);
    // The tree is built from a later turn of the event loop, once CreateFrame has returned. The
    // weak reference covers a window that has gone by then.
    ui::Post([self] {
        if (self && self->m_pTree)
            self->m_pTree->OnBuildTree();
    });
    Raise();
    return true;
}

// Makes the children in an order that matters: the font before the layout and the controls, the
// entry before the display that is tied to it. Returns false when the banner, a command button or
// the tree is missing. CreateFrame gives up then, and the destructor cleans up whatever was made.
bool CGPMainFrame::CreateChildWindows()
{
    // The layout below is computed from the font's height, and Made hands this font to the
    // controls.
    vnw::CreateUiFont(this, m_hResourceDll.get());
    const vnw::FrameRects r = vnw::InitialFrameLayout(g_nUiFontHeight, GetChatButtonWidth());
    wxWindow* p = m_pPanel;

    if (!CreateAdBanner()) {
        ShowSystemError(0, "Error Creating Advertising Banner");
        return false;
    }

    wxBitmap logo = LoadResourceBitmap(m_hResourceDll.get(), vnw::kLookLogo, nullptr);
    // The logo of the resource library is preferred; the bitmap loaded without a library stands in
    // when that one is missing.
    if (!logo.IsOk())
        logo = LoadResourceBitmap(nullptr, vnw::kOwnLogoBitmap, nullptr);
    m_pLogo = new wxStaticBitmap(
        p, wxID_ANY, logo, ToWx(r[vnw::kChildLogo]).GetPosition(), ToWx(r[vnw::kChildLogo]).GetSize());

    // Three things run in step here: the button array, the descriptions in kCommandButtons and the
    // rectangles from kChildCreateRoom on. A button added or moved in one must be changed in the
    // others as well.
    for (size_t i = 0; i < m_pCommandButtons.size(); ++i) {
        // A button that cannot be made has shown its own box.
        m_pCommandButtons[i] = vnw::CreateBitmapButton(
            p, m_hResourceDll.get(), vnw::kCommandButtons[i], ToWx(r[vnw::kChildCreateRoom + i]));
        if (!m_pCommandButtons[i])
            return false;
    }

    m_pTreeCaption = Made(
        new CColorStatic(p, "", ToWx(r[vnw::kChildTreeCaption])), "Error Creating Tree Control Caption");
    auto* tree = new CGPTreeCtrl(this);
    // Creation is in two steps. Until Create succeeds no parent owns the control, so it is deleted
    // here, and the null pointer then makes Made show the failure text.
    if (!tree->Create(p, IDC_TREE, ToWx(r[vnw::kChildTree]))) {
        delete tree;
        tree = nullptr;
    }
    m_pTree = Made(tree, "Error Creating Tree Control");
    if (!m_pTree)
        return false;
    {
        // From here on other code can find the tree through LobbyTreeLocked. The destructor and
        // CloseForSession withdraw it under the same lock.
        CDeferringLockGuard lock(TreeModelLock());
        SetLobbyTreeLocked(m_pTree);
    }
    m_pChatListCaption = Made(new CColorStatic(p, kChatListCaption, ToWx(r[vnw::kChildChatListCaption])),
        "Error Creating Player Chat List Caption");
    const wxRect list = ToWx(r[vnw::kChildChatList]);
    m_pChatList = Made(new CIconListBox(p, IDC_PLAYER_CHAT_LIST, list.GetPosition(), list.GetSize(), true),
        "Error Creating Private Chat List");
    m_pChatList->SetName("TALM Player Chat List");
    m_pChatCaption = Made(
        new CColorStatic(p, "", ToWx(r[vnw::kChildChatCaption])), "Error Creating Chat Display Caption");
    m_pChatDisplay = Made(new CChatDisplayCtrl(p, IDC_CHAT_DISPLAY, ToWx(r[vnw::kChildChatDisplay])),
        "Error Creating Chat Display");
    // The handlers below hold the frame weakly, so a call that comes after the frame has gone does
    // nothing.
    wxWeakRef<CGPMainFrame> self(this);
    m_pChatDisplay->SetContextMenuHandler([self](const wxPoint& screen) {
        if (self)
            self->PopupEditMenu(screen);
    });

    m_pChatEntry = Made(new CChatEntryEdit(p, IDC_CHAT_ENTRY, ToWx(r[vnw::kChildChatEntry])),
        "Error Creating Chat Entry Box");
    // The entry's own command is that of the Public button, so both end in OnPublicChat. It is
    // posted, so the entry is cleared only after its own handler has returned.
    m_pChatEntry->SetCommandId(IDC_PUBLIC);
    m_pChatEntry->SetCommandSink([self](int id) {
        if (self)
            self->PostCommand(id);
    });
    SetupEntryText();
    m_pChatDisplay->SetEntryBox(m_pChatEntry);

    const wxRect priv = ToWx(r[vnw::kChildPrivate]);
    m_pPrivateButton
        = Made(new wxButton(p, IDC_PRIVATE, "Pri&vate", priv.GetPosition(), priv.GetSize(), wxBU_EXACTFIT),
            "Error Creating Private Chat Button");
    const wxRect pub = ToWx(r[vnw::kChildPublic]);
    m_pPublicButton
        = Made(new wxButton(p, IDC_PUBLIC, "P&ublic", pub.GetPosition(), pub.GetSize(), wxBU_EXACTFIT),
            "Error Creating Public Chat Button");
    m_pStatusBar = Made(
        new CGPStatusBarCtrl(p, IDC_CHAT_ENTRY, ToWx(r[vnw::kChildStatusBar])), "Error Creating Status Bar");

    // Buttons that show only a picture still answer Alt and their letter.
    std::vector<wxAcceleratorEntry> keys;
    for (const auto& look : vnw::kCommandButtons) {
        const char* amp = std::strchr(look.text, '&');
        // A text without '&', or with nothing after it, gets no key. The letter is raised to upper
        // case because accelerator entries name letter keys that way.
        if (amp && amp[1])
            keys.emplace_back(wxACCEL_ALT, static_cast<int>(std::toupper(static_cast<unsigned char>(amp[1]))),
                static_cast<int>(look.id));
    }
    // A caption's letter, as a static text's mnemonic does, puts the focus in what it captions.
    if (const char* amp = std::strchr(kChatListCaption, '&'); amp && amp[1])
        keys.emplace_back(wxACCEL_ALT, static_cast<int>(std::toupper(static_cast<unsigned char>(amp[1]))),
            static_cast<int>(IDC_PLAYER_CHAT_LIST));
    // An accelerator arrives as a menu event with the button's id, even while the button is
    // disabled; OnMenu makes that check.
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));
    return true;
}

void CGPMainFrame::SetupEntryText()
{
    // CloseForSession writes 0 here, so the hint appears only until the member's first orderly end
    // of a session.
    if (theApp.GetMemberInt("FirstTimeUser") != 1)
        return;
    // Selected whole, so that the first key typed replaces it.
    m_pChatEntry->ChangeValue(kEntryPlaceholder);
    m_pChatEntry->SelectAll();
    // ChangeValue sends no text event and the handler below is bound afterwards, so the flag stays
    // true until the first real edit.
    m_bEntryHoldsPlaceholder = true;
    // The flag is never raised again: a member who later types the very same words has written an
    // ordinary line.
    m_pChatEntry->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        e.Skip();
        m_bEntryHoldsPlaceholder = false;
    });
    // A click keeps that promise too: it selects the text whole instead of placing the caret.
    m_pChatEntry->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        // After an edit the click is passed on and places the caret as usual. Before it the event
        // is kept, since the control's own handling would undo the selection.
        if (!HoldsPlaceholder()) {
            e.Skip();
            return;
        }
        m_pChatEntry->SetFocus();
        m_pChatEntry->SelectAll();
    });
}

bool CGPMainFrame::HoldsPlaceholder() const
{
    // Both tests are needed: the flag tells the hint from the same words typed by hand, and the
    // text makes sure that the hint is still there.
    return m_bEntryHoldsPlaceholder && m_pChatEntry->GetValue() == kEntryPlaceholder;
}

// The order is that of the vnw child indexes, which ChildRects and Relayout use to pair a window
// with its rectangle. Children not yet made stay in as null, because leaving them out would shift
// every index after them.
std::vector<wxWindow*> CGPMainFrame::Children() const
{
    std::vector<wxWindow*> out {m_pAdBanner, m_pLogo};
    for (CDibBitmapButton* b : m_pCommandButtons)
        out.push_back(b);
    out.insert(out.end(),
        {m_pTreeCaption, m_pTree, m_pChatListCaption, m_pChatList, m_pChatCaption, m_pChatDisplay,
            m_pChatEntry, m_pPrivateButton, m_pPublicButton, m_pStatusBar});
    return out;
}

// The order here is the order in which Tab walks. Nulls can be dropped, since unlike in Children
// no index has a meaning of its own.
std::vector<wxWindow*> CGPMainFrame::TabStops() const
{
    std::vector<wxWindow*> out(m_pCommandButtons.begin(), m_pCommandButtons.end());
    out.insert(
        out.end(), {m_pTree, m_pChatList, m_pChatDisplay, m_pChatEntry, m_pPrivateButton, m_pPublicButton});
    std::erase(out, nullptr);
    return out;
}

// Moves the focus to the next stop that is shown and enabled, wrapping at both ends. With no such
// stop the focus stays where it is, and an empty list skips the loop before any division by its
// size.
void CGPMainFrame::MoveFocus(const wxWindow* from, bool forward)
{
    const std::vector<wxWindow*> stops = TabStops();
    const int count = static_cast<int>(stops.size());
    int at = -1;
    // Climbs from the window towards the frame, so that a focus inside a composite control counts
    // as being on the tab stop that contains it.
    for (const wxWindow* w = from; w && at < 0 && w != this; w = w->GetParent())
        for (int i = 0; i < count; ++i)
            if (stops[i] == w)
                at = i;
    // From a window that is no tab stop, the first (last) one is next.
    if (at < 0)
        at = forward ? count - 1 : 0;
    for (int step = 1; step <= count; ++step) {
        // In C++ the remainder of a negative number is negative, hence the added count and the
        // second modulo. With 8 stops, going back from stop 0 gives -1, then 7. The last step
        // comes round to the starting stop itself.
        wxWindow* next = stops[((at + (forward ? step : -step)) % count + count) % count];
        if (next->IsShown() && next->IsEnabled()) {
            next->SetFocusFromKbd();
            return;
        }
    }
}

// An index out of range throws std::out_of_range. A negative one does too, since the cast makes it
// a huge number.
wxWindow* CGPMainFrame::ChildAt(int index) const
{
    return Children().at(static_cast<size_t>(index));
}

vnw::FrameRects CGPMainFrame::ChildRects() const
{
    // Starts at zero, so a child that was not made is reported as an empty rectangle.
    vnw::FrameRects rects {};
    const std::vector<wxWindow*> children = Children();
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i])
            rects[i] = FromWx(children[i]->GetRect());
    return rects;
}

// --- layout and painting ---

void CGPMainFrame::OnPanelSize(wxSizeEvent& e)
{
    e.Skip();
    Relayout(e.GetSize());
}

// Works out new rectangles from the children's present ones, not from the first layout, so each
// call builds on the one before. The banner's right edge and the status bar's bottom tell which
// client size the children fit now: at 600 x 400 their last pixels are 599 and 399, and one is
// added to compare.
void CGPMainFrame::Relayout(const wxSize& client)
{
    // A hidden or minimised window reports sizes nobody sees; laying the children out for them
    // would spoil the rectangles that the next layout starts from.
    if (!m_pAdBanner || !m_pStatusBar || !IsShown() || IsIconized())
        return;
    // The first showing reports the size the children were made for: nothing moves.
    if (client.x == m_pAdBanner->GetRect().GetRight() + 1
        && client.y == m_pStatusBar->GetRect().GetBottom() + 1)
        return;
    // Whether the chat showed its end is taken before anything moves.
    const bool atEnd = m_pChatDisplay && m_pChatDisplay->KeepsEnd();
    m_bChatWasAtEnd = atEnd;
    const vnw::FrameRects now = ChildRects();
    const vnw::FrameRects next = vnw::RelayoutFrame(now, client.x, client.y);
    const std::vector<wxWindow*> children = Children();
    for (size_t i = 0; i < children.size(); ++i) {
        // The logo and the command buttons keep their place and size at any window size.
        if (i == vnw::kChildLogo || (i >= vnw::kChildCreateRoom && i <= vnw::kChildHomePage))
            continue;
        // A child whose rectangle stays the same is left alone, which spares it a needless
        // repaint.
        if (children[i] && !(now[i] == next[i]))
            children[i]->SetSize(ToWx(next[i]));
    }
    if (m_bChatWasAtEnd && m_pChatDisplay) {
        // A new height or line wrap can push the last lines out of view. The display is scrolled
        // only if it showed its end before, so a member reading older lines keeps the place.
        m_pChatDisplay->ScrollToEnd();
        m_bChatWasAtEnd = false;
    }
    // The background and the frame around the entry row are painted by the panel, so they must be
    // drawn anew around the moved children.
    m_pPanel->Refresh();
}

void CGPMainFrame::OnPanelPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(m_pPanel);
    vnw::PaintLookBackground(dc, wxRect(wxPoint(0, 0), m_pPanel->GetClientSize()));
    // The paint handler is bound before the children are made, so a paint can come while the
    // buttons are still null.
    if (m_pPrivateButton && m_pPublicButton)
        vnw::PaintEntryRow(dc, vnw::EntryRowRect(m_pPrivateButton->GetRect(), m_pPublicButton->GetRect()));
}

void CGPMainFrame::OnActivate(wxActivateEvent& e)
{
    e.Skip();
    // Static, so it is shared by successive frames of one process: only the very first
    // deactivation can bring the lobby back to the front.
    static bool s_firstDeactivation = true;
    if (e.GetActive()) {
        if (m_pChatEntry) {
            m_pChatEntry->SetFocus();
            // Text selected in another window meanwhile took the selection from the entry; the
            // first-time text must still give way to the first key.
            if (HoldsPlaceholder())
                m_pChatEntry->SelectAll();
        }
    } else {
        // Raised only if a query has been set and it answers yes; without one the window simply
        // goes to the back.
        if (s_firstDeactivation && m_foreignWindowQuery && m_foreignWindowQuery())
            Raise();
        s_firstDeactivation = false;
    }
    Refresh(false);
}

// A plain switch and not a count: two calls with true are undone by a single false.
void CGPMainFrame::SetWaitCursor(bool busy)
{
    if (busy == m_bBusy)
        return;
    m_bBusy = busy;
    const wxCursor cursor = busy ? wxCursor(wxCURSOR_WAIT) : wxNullCursor;
    // Only this window and its children: the process's other windows keep their cursors.
    std::function<void(wxWindow*)> apply = [&](wxWindow* w) {
        // Set on each window separately, since a child with a cursor of its own does not take its
        // parent's. wxNullCursor gives each one its default back.
        w->SetCursor(cursor);
        for (wxWindow* child : w->GetChildren())
            apply(child);
    };
    apply(this);
}

// --- closing ---

void CGPMainFrame::OnCloseWindow(wxCloseEvent& e)
{
    // A close that cannot be refused, or one that follows CloseForSession, is left to the
    // toolkit's default handler, which destroys the frame.
    if (!e.CanVeto() || m_bClosing) {
        e.Skip();
        return;
    }
    // The member cannot close the lobby; while a wait cursor is up the click is swallowed.
    e.Veto();
    if (g_bInputBlocked)
        return;
    wxWeakRef<CGPMainFrame> self(this);
    // The question waits until this handler has returned, because its box runs an event loop of
    // its own.
    ui::Post([self] {
        if (self)
            self->AskToExit(true);
    });
}

// Asks whether to leave and on a yes sets the connect status to -1. The window stays open here; it
// goes only when CloseForSession is called. ID_EXIT passes false, which skips the question unless
// a game is started or running.
void CGPMainFrame::AskToExit(bool askAlways)
{
    const bool playing = g_LocalMember.m_bGameStarted || g_LocalMember.m_bGameRunning;
    if (!askAlways && !playing) {
        g_GameConnectStatus.Set(-1);
        return;
    }
    if (ShowMessageBox(vnw::CloseQuestion(playing), MB_YESNO | MB_ICONQUESTION) == IDYES)
        g_GameConnectStatus.Set(-1);
}

// Saves the member's settings and lists, takes the tree away from the session and sets the
// window's destruction going. Only the first call counts: a later one returns at once and its
// callback is not kept. The callback runs at the end of the destructor, not from here.
void CGPMainFrame::CloseForSession(std::function<void()> gone)
{
    if (m_bClosing)
        return;
    // Also makes OnCloseWindow let close events through from now on.
    m_bClosing = true;
    m_onGone = std::move(gone);
    const std::string member = g_LocalMember.GetName();
    theApp.WriteMemberInt("FirstTimeUser", 0, member);
    // The position of a minimised window is not where the member put it, so the place saved
    // earlier is kept.
    if (!IsIconized()) {
        const wxPoint at = GetPosition();
        theApp.WriteMemberInt("LobbyLeft", at.x, member);
        theApp.WriteMemberInt("LobbyTop", at.y, member);
    }
    vnw::SavePlayerLists(member, Lists());
    {
        // The window goes at the next idle time; the session finds no tree from now on.
        CDeferringLockGuard lock(TreeModelLock());
        if (LobbyTreeLocked() == m_pTree)
            SetLobbyTreeLocked(nullptr);
    }
    DestroyFromMainLoop();
}

void CGPMainFrame::DestroyFromMainLoop()
{
    // A dialog's loop may run nested in one of this window's handlers (a command's dialog):
    // its idle time would delete the window under that handler. The dialogs end first, and
    // the window goes once their loops have returned.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    // Without an application object there is no main loop to compare with, and the window is
    // destroyed directly.
    wxEventLoopBase* main = wxTheApp ? wxTheApp->GetMainLoop() : nullptr;
    if (active && main && active != main) {
        ui::EndAllDialogs();
        // Looked at again after a pause: a call queued at once would run inside that same loop,
        // again and again, and never let it return.
        if (!m_destroyTimer.IsRunning())
            m_destroyTimer.StartOnce(10);
        return;
    }
    // For a top-level window the toolkit puts off the deletion until it is idle, so the caller can
    // still return through this object.
    Destroy();
}

// --- the shown entry and the status bar ---

void CGPMainFrame::SetInfoItem(const CTreeItemData* entry)
{
    // Stored before ShowInfo, so that a ForgetInfoItem for this entry during the call clears it
    // and the test below notices.
    s_pInfoItem = entry;
    if (!entry)
        return;
    entry->ShowInfo();
    std::string name;
    {
        CDeferringLockGuard lock(TreeModelLock());
        // The entry may have been removed while its information was shown. The pointer is used
        // again only if it is still the current one, checked under the model lock; otherwise the
        // caption is set to an empty text.
        if (s_pInfoItem.load() == entry)
            name = entry->GetName();
    }
    if (m_pTreeCaption)
        m_pTreeCaption->SetLabelText(name);
}

void CGPMainFrame::ForgetInfoItem(const CTreeItemData* entry)
{
    // The exchange clears the pointer only if it still names this entry, so forgetting an old
    // entry leaves a newer one shown. The copy is needed because a failed exchange writes the
    // current value into it.
    const CTreeItemData* expected = entry;
    s_pInfoItem.compare_exchange_strong(expected, nullptr);
}

void CGPMainFrame::SetStatusInfo(int layout, const std::vector<std::string>& texts)
{
    if (m_pStatusBar)
        m_pStatusBar->SetParts(layout, texts);
}

void CGPMainFrame::SetSimpleText(const char* text, COLORREF colour)
{
    if (m_pStatusBar)
        m_pStatusBar->SetSimpleText(text, colour);
}

// Gathers the member's state and the tree's entries, lets vnw::ChooseSessionButtons decide, and
// enables each command button by the answer at its own index.
void CGPMainFrame::UpdateButtons(bool connected)
{
    vnw::ButtonInputs in;
    std::vector<const CTreeItemData*> entries;
    // Held to the end of the method: the room, the game and the entries are bare pointers into the
    // model, and ChooseSessionButtons still reads them.
    CDeferringLockGuard lock(TreeModelLock());
    in.connected = connected;
    in.inGame = g_LocalMember.m_bInGame;
    in.startedOrRunning = g_LocalMember.m_bGameStarted || g_LocalMember.m_bGameRunning;
    const CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load();
    in.currentRoom = room;
    in.currentRoomKind = room ? room->m_nRoomKind : 0;
    in.currentGame = g_LocalMember.m_pCurrentGame.load();
    in.captain = in.currentGame ? in.currentGame->GetCaptain() : std::string();
    in.udpWorks = g_LocalMember.m_bUdpWorks;
    in.ownName = g_LocalMember.GetName();
    if (m_pTree)
        entries = m_pTree->Entries();
    const vnw::SessionButtons on = vnw::ChooseSessionButtons(in, entries);
    for (size_t i = 0; i < on.size(); ++i)
        if (m_pCommandButtons[i])
            m_pCommandButtons[i]->Enable(on[i]);
}

void CGPMainFrame::AddGameType(const std::string& title)
{
    // Titles keep the order in which they first came, and a repeated one is ignored. The
    // comparison is exact, so a different case makes a new title.
    if (std::find(m_GameTypeList.begin(), m_GameTypeList.end(), title) == m_GameTypeList.end())
        m_GameTypeList.push_back(title);
}

// --- pings ---

namespace {

// One ICMP echo at a time, from the ping commands and from PingTime on the game's thread. It
// outlives the frame, since a ping worker may still run when the window goes.
std::mutex& PingLock()
{
    // Allocated and not freed, so a detached ping worker can still lock it while the process takes
    // down its static objects.
    static std::mutex* s_lock = new std::mutex;
    return *s_lock;
}

} // namespace

// Blocks until an answer or the last failure, so RunPing calls it on a worker. The lock is taken
// anew for each try, which lets another ping in between retries. Without a communication manager a
// try counts as failed with -1.
int CGPMainFrame::PingHostNow(const std::string& host)
{
    return vnw::PingWithRetries([&] {
        std::lock_guard lock(PingLock());
        auto manager = theApp.m_pComMgr.Get();
        return manager ? manager->PingHost(host.c_str()) : -1;
    });
}

void CGPMainFrame::RunPing(int command)
{
    std::string host;
    std::string name;
    // Doubles as the sign that there is something to ping: it stays null when the selected entry
    // is not of the kind the command asks for.
    const char* first = nullptr;
    {
        // Host and name are copied under the lock, because the entry may be gone by the time the
        // worker uses them.
        CDeferringLockGuard lock(TreeModelLock());
        const CTreeItemData* entry = m_pTree ? m_pTree->GetSelectedEntry() : nullptr;
        if (command == ID_PING_LOBBY_SERVER) {
            if (auto lobby = theApp.m_pLobbyConnection.Get())
                host = lobby->GetHost();
            first = "Pinging Lobby server...";
        } else if (command == ID_PING_ROOM_SERVER && entry && entry->m_nKind == ITEMKIND_ROOM) {
            host = static_cast<const CRoomItemData*>(entry)->m_strServer;
            name = entry->GetName();
            first = "Pinging Room server...";
        } else if (command == ID_PING_GAME_SERVER && entry && entry->m_nKind == ITEMKIND_GAME) {
            host = static_cast<const CGameItemData*>(entry)->m_strServer;
            name = entry->GetName();
            first = "Pinging Game server...";
        }
    }
    if (!first)
        return;
    // Balanced by the -1 in the posted result, which runs even if the window has gone meanwhile.
    theApp.DoWaitCursor(1);
    SetSimpleText(first, CLR_ATTENTION);
    // The echoes run on a worker: the one UI thread also carries the other windows.
    wxWeakRef<CGPMainFrame> self(this);
    std::thread([self, host, name, command] {
        const int ms = PingHostNow(host);
        // snprintf cuts an overlong server name to fit and still ends the text with a zero.
        char text[600];
        if (command == ID_PING_LOBBY_SERVER) {
            // Zero is a real answer from a very near server; only a negative value means failure.
            if (ms >= 0)
                std::snprintf(text, sizeof text, "Ping time to Lobby server is %i ms.", ms);
            else
                std::snprintf(text, sizeof text, "Unable to ping Lobby server.");
        } else {
            const char* kind = command == ID_PING_ROOM_SERVER ? "Room" : "Game";
            if (ms >= 0)
                std::snprintf(
                    text, sizeof text, "Ping time to %s server \"%s\" is %i ms.", kind, name.c_str(), ms);
            else
                std::snprintf(text, sizeof text, "Unable to ping %s server \"%s.\"", kind, name.c_str());
        }
        // The result goes back to the UI thread, where the window may be touched. The text is
        // copied, since the buffer ends with the worker.
        ui::Post([self, result = std::string(text)] {
            theApp.DoWaitCursor(-1);
            if (self)
                self->SetSimpleText(result.c_str(), CLR_ATTENTION);
        });
    }).detach();
}

// --- commands ---

void CGPMainFrame::PostCommand(int id)
{
    wxWeakRef<CGPMainFrame> self(this);
    ui::Post([self, id] {
        if (self)
            self->OnCommand(id);
    });
}

void CGPMainFrame::OnMenu(wxCommandEvent& e)
{
    // Menu-bar clicks never reach the input filter as mouse events.
    if (g_bInputBlocked)
        return;
    // Comes from the chat list's shortcut and only moves the focus; it is not passed to OnCommand.
    if (e.GetId() == IDC_PLAYER_CHAT_LIST) {
        if (m_pChatList)
            m_pChatList->SetFocusFromKbd();
        return;
    }
    // Alt and a button's letter arrive here too: a disabled button does nothing.
    for (const CDibBitmapButton* b : m_pCommandButtons)
        if (b && b->GetId() == e.GetId() && !b->IsEnabled())
            return;
    OnCommand(e.GetId());
}

void CGPMainFrame::OnButton(wxCommandEvent& e)
{
    if (g_bInputBlocked)
        return;
    if (auto* w = dynamic_cast<wxWindow*>(e.GetEventObject()); w && !w->IsEnabled())
        return;
    OnCommand(e.GetId());
}

void CGPMainFrame::OnCommand(int id)
{
    // Told of each command before it runs, unknown ids included.
    if (m_commandObserver)
        m_commandObserver(id);
    switch (id) {
    case IDC_CLOSE:
        AskToExit(true);
        break;
    case ID_EXIT:
        AskToExit(false);
        break;
    case IDC_PUBLIC:
        OnPublicChat();
        break;
    case IDC_PRIVATE:
        OnPrivateChat();
        break;
    case ID_PING_LOBBY_SERVER:
    case ID_PING_ROOM_SERVER:
    case ID_PING_GAME_SERVER:
        RunPing(id);
        break;
    case ID_MUTE_ALL:
        OnMuteAll();
        break;
    case ID_MUTE_PLAYER:
        OnMutePlayer();
        break;
    case ID_MASK_OBSCENITIES:
        OnMaskObscenities();
        break;
    case ID_COPY:
        if (m_pChatDisplay)
            m_pChatDisplay->Copy();
        break;
    case ID_SELECT_ALL:
        if (m_pChatDisplay)
            m_pChatDisplay->SelectAll();
        break;
    case ID_CLEAR_ALL:
        ClearChatDisplay();
        break;
    case ID_CLEAR_ALL_SELECTIONS:
        if (m_pChatList) {
            // Index -1 stands for the whole list.
            m_pChatList->SetSel(-1, false);
            m_pChatList->Refresh();
        }
        break;
    default:
        // The two helpers return true for an id that is theirs, whether or not there was anything
        // to do. Only an id that neither one claims reaches the observer.
        if (!RunListCommand(id) && !RunFrameCommand(id) && m_unhandledObserver)
            m_unhandledObserver(id);
        break;
    }
}

void CGPMainFrame::OnUpdateUi(wxUpdateUIEvent& e)
{
    switch (e.GetId()) {
    case ID_MUTE_ALL:
        // The setting has three values and only 1 shows the tick; 2, which OnMutePlayer sets along
        // with muted names, leaves the item unticked.
        e.Check(theApp.GetMemberInt("MuteAll") == 1);
        break;
    case ID_MASK_OBSCENITIES:
        e.Check(theApp.GetMemberInt("MaskObscenities") == 1);
        break;
    case ID_MUTE_PLAYER: {
        // The name is copied out first, so the tree lock is released before IsMuted takes the
        // lists' lock. With nothing selected the name is empty.
        std::string name;
        {
            CDeferringLockGuard lock(TreeModelLock());
            if (const CTreeItemData* entry = m_pTree ? m_pTree->GetSelectedEntry() : nullptr)
                name = entry->GetName();
        }
        e.SetText(IsMuted(name) ? "Un&mute Player" : "&Mute Player");
        break;
    }
    case ID_COPY: {
        long from = 0, to = 0;
        if (m_pChatDisplay)
            m_pChatDisplay->GetSelection(&from, &to);
        e.Enable(from != to);
        break;
    }
    case ID_SELECT_ALL: {
        long from = 0, to = 0;
        const long length = m_pChatDisplay ? m_pChatDisplay->GetLastPosition() : 0;
        if (m_pChatDisplay)
            m_pChatDisplay->GetSelection(&from, &to);
        e.Enable(vnw::SelectAllEnabled(length, to - from));
        break;
    }
    case ID_CLEAR_ALL:
        e.Enable(m_pChatDisplay && m_pChatDisplay->GetLastPosition() > 0);
        break;
    case ID_CLEAR_ALL_SELECTIONS:
        e.Enable(m_pChatList && m_pChatList->GetSelCount() != 0);
        break;
    default:
        // Ids unknown to both are skipped, so the toolkit goes on looking for another handler.
        if (!UpdateListCommand(e) && !UpdateFrameCommand(e))
            e.Skip();
        break;
    }
}

// --- kept lists, the game chat and sorting ---

std::string CGPMainFrame::SelectedName() const
{
    CDeferringLockGuard lock(TreeModelLock());
    const CTreeItemData* entry = m_pTree ? m_pTree->GetSelectedEntry() : nullptr;
    // A copy, so it stays usable after the lock is released; empty when nothing is selected.
    return entry ? entry->GetName() : std::string();
}

namespace {

// The game chat window while its thread runs, or null (UI thread).
CdlgChat* GameChatWindow()
{
    // The shared pointer keeps the thread object alive while it is asked for its window.
    const std::shared_ptr<CdlgChatThread> thread = GetChatThread();
    return thread ? thread->MainWindow() : nullptr;
}

} // namespace

// Returns true when the id belongs here, even if nothing could be done, for example with no entry
// selected. Otherwise OnCommand would offer the id to RunFrameCommand as well.
bool CGPMainFrame::RunListCommand(int id)
{
    switch (id) {
    case vnw::kCmdPreferredOpponent: {
        const std::string name = SelectedName();
        if (name.empty())
            return true;
        std::lock_guard lock(s_mxLists);
        vnw::TogglePreferredOpponent(m_PreferredList, name);
        return true;
    }
    case vnw::kCmdPreferredOpponents:
        OnPreferredOpponents();
        return true;
    case vnw::kCmdShowGameChat:
        if (CdlgChat* chat = GameChatWindow())
            chat->Show(!chat->IsShown());
        return true;
    case vnw::kCmdSortRoomContents:
        if (m_pTree) {
            const wxTreeItemId item = m_pTree->GetSelection();
            if (item.IsOk())
                m_pTree->SortChildrenByName(item);
        }
        return true;
    default:
        return false;
    }
}

bool CGPMainFrame::UpdateListCommand(wxUpdateUIEvent& e)
{
    switch (e.GetId()) {
    case vnw::kCmdPreferredOpponent: {
        const std::string name = SelectedName();
        std::lock_guard lock(s_mxLists);
        e.SetText(vnw::PreferredOpponentMenuText(m_PreferredList, name));
        return true;
    }
    case vnw::kCmdShowGameChat: {
        // The item is greyed both without a room connection and without a chat window, and it then
        // offers to show the chat.
        CdlgChat* chat = theApp.m_pRoomConnection.Get() ? GameChatWindow() : nullptr;
        e.Enable(chat != nullptr);
        e.SetText(chat && chat->IsShown() ? "Hide &QOR.NET Game Chat" : "Show &QOR.NET Game Chat");
        return true;
    }
    default:
        return false;
    }
}

void CGPMainFrame::OnPreferredOpponents()
{
    std::vector<std::string> members;
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (m_pTree)
            for (const CTreeItemData* entry : m_pTree->Entries())
                if (entry->m_nKind == ITEMKIND_MEMBER)
                    members.push_back(entry->GetName());
    }
    // A copy: the dialog changes this list and not the frame's, so Cancel needs no undoing and no
    // lock is held while the dialog is open.
    std::vector<std::string> checked = Lists().preferred;
    const std::vector<std::string> names = vnw::CollectOpponents(members, checked);
    if (names.empty()) {
        ShowMessageBox(vnw::kNoOpponentsText, 0);
        return;
    }
    CdlgPreferredOpponents dialog(
        this, &names, &checked, vnw::kPreferredOpponentsTitle, vnw::kPreferredOpponentsCaption);
    if (dialog.DoModal() != IDOK)
        return;
    std::lock_guard lock(s_mxLists);
    // The list is replaced as a whole by the dialog's result, not merged with the one kept until
    // now.
    m_PreferredList = std::move(checked);
}

void CGPMainFrame::PopupEditMenu(const wxPoint& screen)
{
    // A pop-up menu is not owned by the window it appears over, so it is freed here once PopupMenu
    // has returned.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu("377"));
    if (menu)
        PopupMenu(menu.get(), ScreenToClient(screen));
}

// --- the room chat ---

std::string CGPMainFrame::MaskIfSet(const std::string& text)
{
    std::string line = text;
    // Only the value 1 masks; otherwise the text comes back unchanged.
    if (theApp.GetMemberInt("MaskObscenities") == 1)
        CObscenityFilter().Filter(line);
    return line;
}

// Masks the text, not the name, and then writes the line. A caller whose text has already been
// through MaskIfSet can use AppendChatLine directly.
void CGPMainFrame::AddChatLine(
    const std::string& text, COLORREF textColour, const std::string& name, COLORREF nameColour)
{
    AppendChatLine(MaskIfSet(text), textColour, name, nameColour);
}

void CGPMainFrame::AppendChatLine(
    const std::string& line, COLORREF textColour, const std::string& name, COLORREF nameColour)
{
    if (!m_pChatDisplay)
        return;
    // Asked before anything is written, since the new text itself moves the end. A member who has
    // scrolled back is not pulled down by new lines.
    const bool atEnd = m_pChatDisplay->KeepsEnd();
    m_pChatDisplay->SetInsertionPointEnd();
    const wxColour background = Colour(g_crChatBackground);
    if (!name.empty()) {
        // The default style applies to what is written next, so it is set once for the name and
        // again for the text. For "bob" the first piece reads " <bob> ".
        m_pChatDisplay->SetDefaultStyle(wxTextAttr(Colour(nameColour), background));
        m_pChatDisplay->WriteText(vnw::FromCp1252(" <" + name + "> "));
    }
    m_pChatDisplay->SetDefaultStyle(wxTextAttr(Colour(textColour), background));
    m_pChatDisplay->WriteText(vnw::FromCp1252(line) + "\n");
    if (atEnd) {
        m_pChatDisplay->ScrollToEnd();
        m_pChatDisplay->Update();
    }
}

void CGPMainFrame::ClearChatDisplay()
{
    if (m_pChatDisplay)
        m_pChatDisplay->Clear();
}

void CGPMainFrame::SetChatCaption(const std::string& text)
{
    if (m_pChatCaption)
        m_pChatCaption->SetLabelText(text);
}

void CGPMainFrame::AddChatListPlayer(const std::string& name)
{
    // Names are matched exactly: "bob" and "Bob" are two members.
    if (!m_pChatList || m_pChatList->FindStringExact(name) >= 0)
        return;
    const int index = m_pChatList->AddString(name);
    // The member's own name gets icon 215, everyone else's 218.
    if (index >= 0)
        m_pChatList->SetItemIcon(index, name == g_LocalMember.GetName() ? 215 : 218);
}

void CGPMainFrame::RemoveChatListPlayer(const std::string& name)
{
    if (!m_pChatList)
        return;
    const int index = m_pChatList->FindStringExact(name);
    if (index < 0)
        return;
    // Read before the deletion, after which the same index would mean the next player.
    const bool selected = m_pChatList->GetSel(index) > 0;
    m_pChatList->DeleteString(index);
    // The notice matters only if the player was picked for a private message, and it is held back
    // during a game, where a box would interrupt.
    if (selected && !g_LocalMember.m_bGameStarted && !g_LocalMember.m_bGameRunning)
        ShowMessageBox("Player " + name + " is no longer available for private chat.", 0);
}

void CGPMainFrame::ClearChatList()
{
    if (m_pChatList)
        m_pChatList->ResetContent();
}

void CGPMainFrame::ShowToolTips(bool show)
{
    m_ToolTip->Show(show);
    // The banner's hover pop-up follows; only its on/off changes.
    if (m_pAdBanner)
        m_pAdBanner->SetPopupOptions(show ? TRUE : FALSE, POPUP_COLOR_NO_CHANGE, POPUP_COLOR_NO_CHANGE,
            POPUP_COLOR_NO_CHANGE, POPUP_FONT_NO_CHANGE, POPUP_FACE_NO_CHANGE);
}

// Copies both lists under one lock, so they belong to the same moment and the caller can walk them
// without holding it.
vnw::PlayerLists CGPMainFrame::Lists()
{
    std::lock_guard lock(s_mxLists);
    return {m_MuteList, m_PreferredList};
}

void CGPMainFrame::SetLists(const vnw::PlayerLists& lists)
{
    std::lock_guard lock(s_mxLists);
    m_MuteList = lists.mute;
    m_PreferredList = lists.preferred;
}

bool CGPMainFrame::IsMuted(const std::string& name)
{
    std::lock_guard lock(s_mxLists);
    return vnw::ListHas(m_MuteList, name);
}

bool CGPMainFrame::IsPreferred(const std::string& name)
{
    std::lock_guard lock(s_mxLists);
    return vnw::ListHas(m_PreferredList, name);
}

void CGPMainFrame::OnPublicChat()
{
    if (!m_pChatDisplay || !m_pChatEntry || HoldsPlaceholder())
        return;
    // Converted first, so the loop below works on single bytes. isspace is undefined for negative
    // values, hence the cast for characters above 0x7F.
    std::string text = vnw::ToCp1252(m_pChatEntry->GetValue());
    // Only trailing blanks go: "hi  " is sent as "hi". A line of nothing but blanks is not sent
    // and stays in the entry.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    if (text.empty())
        return;
    // Without a room there is no one to send to: the line stays for when there is.
    auto room = theApp.m_pRoomConnection.Get();
    if (!room)
        return;
    // Unlike OnPrivateChat, this adds no line to the display.
    room->SendRoomChat(text);
    m_pChatEntry->Clear();
    m_pChatEntry->SetFocus();
}

void CGPMainFrame::OnPrivateChat()
{
    if (!m_pChatList || !m_pChatEntry || HoldsPlaceholder())
        return;
    std::vector<int> selected = m_pChatList->GetSelItems();
    // At most the first 100 selected players are written to, and the rest are left out without a
    // message.
    if (selected.size() > 100)
        selected.resize(100);
    // Tested before the selection, so an empty entry does not bring up the box about picking
    // players.
    if (m_pChatEntry->GetValue().empty())
        return;
    if (selected.empty()) {
        ShowMessageBoxEx(
            m_hWnd.load(), "Please select one or more players from the list.", "Send Private", 0);
        m_pChatEntry->SetFocus();
        return;
    }
    const std::string text = vnw::ToCp1252(m_pChatEntry->GetValue());
    // One player gives "Private to bob"; two or more give "Private to Group".
    const std::string label
        = selected.size() == 1 ? "Private to " + m_pChatList->GetText(selected.front()) : "Private to Group";
    // Nothing goes out without a room: no echo of what was never sent, and the line stays.
    auto room = theApp.m_pRoomConnection.Get();
    if (!room)
        return;
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        room->SendPrivateChat(m_pChatList->GetText(*it), text);
    // The member's own copy of the line. Masking applies to this copy only: the players were sent
    // the text as typed.
    AddChatLine(text, g_crPrivateText, label, g_crPrivateToText);
    m_pChatEntry->Clear();
    m_pChatEntry->SetFocus();
}

// Switches between 1 and the state that fits the list: from 0 or 2 it goes to 1, and from 1 back
// to 2 if names are muted or to 0 if none are.
void CGPMainFrame::OnMuteAll()
{
    const int now = theApp.GetMemberInt("MuteAll");
    int next = 1;
    if (now == 1) {
        std::lock_guard lock(s_mxLists);
        next = m_MuteList.empty() ? 0 : 2;
    }
    theApp.WriteMemberInt("MuteAll", next);
}

// Mutes the selected player, or unmutes one already on the list, and keeps the MuteAll setting in
// step. What happened is carried out of the lock in two flags, so the setting is written without
// holding the list.
void CGPMainFrame::OnMutePlayer()
{
    std::string name;
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (const CTreeItemData* entry = m_pTree ? m_pTree->GetSelectedEntry() : nullptr)
            name = entry->GetName();
    }
    if (name.empty())
        return;
    const int muteAll = theApp.GetMemberInt("MuteAll");
    bool nowEmpty = false;
    bool added = false;
    {
        std::lock_guard lock(s_mxLists);
        auto it = std::find(m_MuteList.begin(), m_MuteList.end(), name);
        if (it == m_MuteList.end()) {
            m_MuteList.push_back(name);
            added = true;
        } else {
            m_MuteList.erase(it);
            nowEmpty = m_MuteList.empty();
        }
    }
    // Starting from 0, muting "bob" makes the setting 2, and unmuting him as the last name makes
    // it 0 again. While it is 1, neither step changes it.
    if (added) {
        if (muteAll == 0)
            theApp.WriteMemberInt("MuteAll", 2);
    } else if (muteAll == 2 && nowEmpty) {
        theApp.WriteMemberInt("MuteAll", 0);
    } else if (muteAll == 0) {
        theApp.WriteMemberInt("MuteAll", 2);
    }
}

void CGPMainFrame::OnMaskObscenities()
{
    // Only 0 turns masking on; whatever else is stored turns into 0.
    theApp.WriteMemberInt("MaskObscenities", theApp.GetMemberInt("MaskObscenities") == 0 ? 1 : 0);
}
