/*
 * Runs the game chat window from its creation by the session to its final close. CGameChatWindow
 * takes the session's calls, finds the current CdlgChatThread and runs each window action on the
 * UI thread through WithWindow; the thread object creates a CdlgChat in InitInstance. Typed text
 * leaves through OnPublic or OnPrivate, to a hook when one is set and otherwise to the game-server
 * connection. Esc and the close box only hide the window, while CloseChat leads to
 * CdlgChat::OnClose, which saves the placement, gives up the handle and ends the thread. The
 * thread pointer and the hooks each have their own mutex, and user choices are kept as member
 * settings that are read again when needed.
 */
#include "lobby/dialogs/CdlgChat.h"

#include "lobby/dialogs/CdlgAbout.h"
#include "lobby/dialogs/CdlgChatLogic.h"
#include "lobby/look/DibImage.h"
#include "lobby/look/LobbyLook.h"
#include "lobby/look/Text.h"
#include "lobby/look/XrcResources.h"
#include "lobby/ui/FirstPlace.h"
#include "lobby/ui/SessionView.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"
#include "protocol/LstBlck.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CObscenityFilter.h"
#include "session/CPlayerRecord.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/xrc/xmlres.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// Tells the window manager that the window is a main window, not a dialog: a window manager
// keeps a dialog without an owner above every other window of the process, so the lobby window
// could never come in front of it, whatever "Chat On Top" says. The toolkit's call is looked up
// in the process (the library is not built against the toolkit's own headers); it must come
// before the window is first shown.
void StackAsMainWindow(wxWindow& window)
{
    using SetTypeHint = void (*)(void*, int);
    // Looked up once, on the first call. If the process has no such symbol the pointer is null and
    // the window keeps its default stacking.
    static const auto setTypeHint
        = reinterpret_cast<SetTypeHint>(dlsym(RTLD_DEFAULT, "gtk_window_set_type_hint"));
    constexpr int kTypeHintNormal = 0;
    if (setTypeHint && window.GetHandle())
        setTypeHint(window.GetHandle(), kTypeHintNormal);
}

// Guarded by g_hooksMutex.
std::mutex g_hooksMutex;
GameChatHooks g_hooks;

// Hands out a copy, so a hook runs after the lock is released. A hook that called SetGameChatHooks
// under this non-recursive mutex would deadlock.
GameChatHooks Hooks()
{
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

// The running chat thread; read by several threads, so it is held under a lock and readers
// take a snapshot.
std::mutex g_chatMutex;
// Start fills this before the thread runs. ExitInstance and a failed Start clear it, but only
// while it still points at their own thread.
std::shared_ptr<CdlgChatThread> g_pChatThread;

// A COLORREF keeps red in the lowest byte: 0x000000FF becomes wxColour(255, 0, 0), so the number
// can't be passed on as an RGB value.
wxColour ToColour(COLORREF c)
{
    return wxColour(GetRValue(c), GetGValue(c), GetBValue(c));
}

COLORREF GameChatColour(int id)
{
    return vnw::LookColourOf(id);
}

int MemberInt(const char* name)
{
    return theApp.GetMemberInt(name);
}

// A window too small for its children gives them no size rather than a negative one.
wxRect ToWx(const vnw::ChatRect& r)
{
    return wxRect(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
}

// Right and bottom are exclusive edges: x 10 with width 5 gives right 15, not the 14 that
// wxRect::GetRight would return. ToWx relies on the same convention.
vnw::ChatRect FromWx(const wxRect& r)
{
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// The result may start below zero. A 1920x1080 display at (0, 0) with a 1280x1024 one at (-1280,
// 0) gives left -1280, top 0, right 1920, bottom 1080.
vnw::ChatRect DesktopRect()
{
    // An empty rectangle adds nothing to a union, so the first display replaces it and the origin
    // isn't drawn in by accident.
    wxRect all;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i)
        all.Union(wxDisplay(i).GetGeometry());
    if (all.IsEmpty())
        all = wxRect(wxPoint(0, 0), wxGetDisplaySize());
    return FromWx(all);
}

// A painted caption with a sunken edge, in the caption colours of the look.
class CGameChatCaption : public wxWindow {
public:
    CGameChatCaption(wxWindow* parent, wxWindowID id, const wxString& label, const wxRect& r)
        : wxWindow(parent, id, r.GetPosition(), r.GetSize(), wxBORDER_SUNKEN | wxFULL_REPAINT_ON_RESIZE)
    {
        SetLabel(label);
        // wxAutoBufferedPaintDC needs this background style; it must be in place before the first
        // paint event.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(this);
            const wxSize size = GetClientSize();
            dc.SetBrush(wxBrush(ToColour(GameChatColour(2003))));
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.DrawRectangle(wxPoint(0, 0), size);
            dc.SetFont(GetFont());
            dc.SetTextForeground(ToColour(GameChatColour(2004)));
            const wxString text = GetLabel();
            // "Pla&yer Chat List:" has its marker at index 3. Once that character is removed,
            // index 3 is the "y", which DrawLabel underlines. Without a marker the value is
            // wxNOT_FOUND, which DrawLabel takes as no underline.
            const int accel = text.Find('&');
            wxString shown = text;
            if (accel != wxNOT_FOUND)
                shown.Remove(accel, 1);
            dc.DrawLabel(shown, wxRect(wxPoint(2, 0), wxSize(size.x - 2, size.y)),
                wxALIGN_LEFT | wxALIGN_CENTRE_VERTICAL, accel);
        });
    }
    bool AcceptsFocus() const override { return false; }
};

} // namespace

// Replaces the whole set. An empty muteListHasEntries here also drops a query put in earlier by
// SetGameChatMuteListQuery.
void SetGameChatHooks(GameChatHooks hooks)
{
    std::lock_guard lock(g_hooksMutex);
    g_hooks = std::move(hooks);
}

// Leaves the two send hooks as they are, so it can be called before or after they are set, unlike
// SetGameChatHooks.
void SetGameChatMuteListQuery(std::function<bool()> query)
{
    std::lock_guard lock(g_hooksMutex);
    g_hooks.muteListHasEntries = std::move(query);
}

// --- CGameChatDisplay ---

CGameChatDisplay::CGameChatDisplay(wxWindow* parent, wxWindowID id)
    : CChatDisplayCtrl(parent, id, wxRect(0, 0, 100, 100))
{
    SetBackgroundColour(ToColour(GameChatColour(2005)));
    SetDefaultStyle(wxTextAttr(ToColour(GameChatColour(2006)), ToColour(GameChatColour(2005))));
}

void CGameChatDisplay::AppendColoured(const wxString& text, COLORREF colour)
{
    SetInsertionPointEnd();
    // Only the text colour is given; the parts left unset, such as the background from the
    // constructor, carry over from the previous default style.
    SetDefaultStyle(wxTextAttr(ToColour(colour)));
    WriteText(text);
}

// Asks which character lies under the pixel (1, 1) and turns its position into a zero-based line
// number. Where the control can't tell, the answer is 0, the same as for a display scrolled to the
// top.
int CGameChatDisplay::GetFirstVisibleLine() const
{
    long pos = 0;
    if (HitTest(wxPoint(1, 1), &pos) == wxTE_HT_UNKNOWN)
        return 0;
    long x = 0;
    long y = 0;
    return PositionToXY(pos, &x, &y) ? int(y) : 0;
}

// Without a selection both ends are equal and the result is 0, which MakeEditMenu uses to disable
// Copy.
long CGameChatDisplay::SelectionLength() const
{
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    return to - from;
}

// --- CGameChatPlayerList ---

CGameChatPlayerList::CGameChatPlayerList(wxWindow* parent, wxWindowID id)
    : CIconListBox(parent, id, wxDefaultPosition, wxDefaultSize, true)
{
    SetName("TALM Game Chat Player Chat List");
}

void CGameChatPlayerList::AddName(const std::string& name, unsigned bitmapId)
{
    // The list sorts its rows, so the new row can land anywhere. The icon must go to the returned
    // index, not to the last row; a negative index means there is no row to mark.
    const int index = AddString(name);
    if (index >= 0)
        SetItemIcon(index, static_cast<int>(bitmapId));
}

void CGameChatPlayerList::ClearPicked()
{
    SetSel(-1, false);
    Refresh();
}

// Returns copies, so the result stays valid when rows are added or removed later. With 103 rows
// picked, the first 100 are returned and the last three are left out.
std::vector<std::string> CGameChatPlayerList::PickedNames() const
{
    std::vector<std::string> out;
    for (int index : GetSelItems())
        if (out.size() < kMaxSelected)
            out.push_back(GetText(index));
    return out;
}

std::vector<std::string> CGameChatPlayerList::Names() const
{
    std::vector<std::string> out;
    for (int i = 0; i < GetCount(); ++i)
        out.push_back(GetText(i));
    return out;
}

// --- CdlgChat ---

CdlgChat::CdlgChat(std::weak_ptr<CdlgChatThread> thread)
    : m_thread(std::move(thread))
{
}

// Also covers a window deleted without OnClose, such as one whose creation failed. After an
// OnClose the handle is already null and ReleaseHandle does nothing.
CdlgChat::~CdlgChat()
{
    if (m_pFilter) {
        m_pFilter->Unload();
        m_pFilter.reset();
    }
    ReleaseHandle();
}

void CdlgChat::ReleaseHandle()
{
    if (!m_hWnd)
        return;
    // The thread's copy is cleared before the handle is destroyed, so GetGameChatWindowHandle on
    // another thread stops handing it out first.
    if (auto thread = m_thread.lock())
        thread->SetHandle(nullptr);
    ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

// The order matters: the handle is published first, then the client panel and its children are
// built, then the handlers that use them are bound, and the window is filled, placed and shown
// last. False comes back only when the dialog itself can't be created.
bool CdlgChat::CreateAndInit()
{
    LoadXrcResources();
    // wxDIALOG_NO_PARENT is needed with the null parent; otherwise wxWidgets may choose the
    // application's top window as the owner.
    const long style = wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX
        | wxCLOSE_BOX | wxDIALOG_NO_PARENT;
    if (!Create(nullptr, IDD_GAME_CHAT, "Chat", wxDefaultPosition, wxSize(600, 185), style))
        return false;
    StackAsMainWindow(*this);
    SetEscapeId(wxID_NONE); // Esc hides the window; it never ends it
    // This handle is separate from the toolkit's own. It is stored in the thread object so that it
    // can be read off the UI thread, and ReleaseHandle undoes both steps.
    m_hWnd = vnwin_CreateWindow();
    if (auto thread = m_thread.lock())
        thread->SetHandle(m_hWnd);

    // Whatever the resource doesn't supply is made in code below, so the rest of the class can
    // count on a panel and both buttons.
    m_pClient = wxXmlResource::Get()->LoadPanel(this, "225");
    if (m_pClient) {
        // For a purely numeric name XRCID yields the number itself, so "1134" matches
        // IDC_GAME_CHAT_PRIVATE and "1135" IDC_GAME_CHAT_PUBLIC. The button handlers bound by id
        // below therefore work for loaded and for hand-made buttons.
        m_btnPrivate = XRCCTRL(*m_pClient, "1134", wxButton);
        m_btnPublic = XRCCTRL(*m_pClient, "1135", wxButton);
    } else {
        m_pClient = new wxPanel(this, wxID_ANY);
    }
    if (!m_btnPrivate)
        m_btnPrivate = new wxButton(m_pClient, IDC_GAME_CHAT_PRIVATE, "Pri&vate");
    if (!m_btnPublic)
        m_btnPublic = new wxButton(m_pClient, IDC_GAME_CHAT_PUBLIC, "P&ublic");
    m_btnPublic->SetDefault();
    m_pClient->SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The handler reads the list caption, which doesn't exist yet. That holds because the window
    // isn't shown until the end of this method.
    m_pClient->Bind(wxEVT_PAINT, &CdlgChat::OnPaintClient, this);

    CreateChildControls();

    // The About box is offered in the display's menu (the window has no system menu of its own).
    SetIcon(LoadResourceIcon(338).IsOk() ? LoadResourceIcon(338) : LoadResourceIcon(339));
    SetTitle(vnw::FromCp1252(vnw::GameChatTitle(g_LocalMember.GetName())));
    SetSizeHints(vnw::kGameChatMinWidth, vnw::kGameChatMinHeight);

    Bind(wxEVT_SIZE, &CdlgChat::OnSize, this);
    Bind(wxEVT_CHAR_HOOK, &CdlgChat::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &CdlgChat::OnCloseBox, this);
    Bind(wxEVT_ACTIVATE, &CdlgChat::OnActivate, this);
    m_pClient->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnPublic(); }, IDC_GAME_CHAT_PUBLIC);
    m_pClient->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrivate(); }, IDC_GAME_CHAT_PRIVATE);
    m_pClient->Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnChatOnTop(); }, IDC_GAME_CHAT_ON_TOP);
    // Both context menus pop up on the dialog, so their choices arrive here whatever the id, and
    // RunCommand sorts them out.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { RunCommand(e.GetId()); });

    FillPlayerList();
    PlaceWindow();
    // SetValue sends no check box event, so OnChatOnTop is called by hand to apply the style. It
    // also writes the setting back, turning any nonzero stored value into 1.
    m_pChatOnTop->SetValue(MemberInt("ChatOnTop") != 0);
    OnChatOnTop();

    // Loaded even while masking is off, so switching it on in the menu works from the next line
    // without reloading.
    m_pFilter = std::make_unique<CObscenityFilter>();
    m_pFilter->Load();

    Show();
    // OnSize ignores a hidden window, so the sizes set by PlaceWindow haven't been laid out yet.
    // This first layout has to follow Show.
    DoLayout();
    return true;
}

void CdlgChat::ApplyFont(wxWindow* w)
{
    // The window may outlive the lobby frame and its font; it then keeps the font it was given.
    if (g_pUiFont && g_pUiFont->IsOk())
        w->SetFont(*g_pUiFont);
}

// Needs the client panel and both buttons to exist. It sets the line height and button width that
// every later DoLayout uses.
void CdlgChat::CreateChildControls()
{
    ApplyFont(m_pClient);
    ApplyFont(m_btnPublic);
    ApplyFont(m_btnPrivate);
    // The lobby frame measures the line and button sizes from its UI font; without a frame the
    // window measures its own font the same way.
    int fontHeight = g_nUiFontHeight;
    int privateWidth = g_nPrivateTextWidth;
    // If either value is missing both are measured again, so that height and width come from the
    // same font.
    if (fontHeight <= 0 || privateWidth <= 0) {
        wxClientDC dc(m_pClient);
        dc.SetFont(m_pClient->GetFont());
        const wxSize extent = dc.GetTextExtent("Private");
        fontHeight = dc.GetCharHeight();
        privateWidth = extent.x;
    }
    // With a font height of 16 and a "Private" width of 40, lines are 22 high, buttons 50 wide and
    // the caption 25 high.
    m_lineHeight = fontHeight + 6;
    m_buttonWidth = privateWidth + 10;
    const int captionHeight = fontHeight + 9;

    m_pDisplay = new CGameChatDisplay(m_pClient, IDC_GAME_CHAT_DISPLAY);
    m_pChatOnTop = new wxCheckBox(m_pClient, IDC_GAME_CHAT_ON_TOP, "&Chat On Top", wxPoint(0, 0));
    m_pChatOnTop->SetSize(
        std::max(108, m_pChatOnTop->GetBestSize().x), std::max(16, m_pChatOnTop->GetBestSize().y));
    m_pChatOnTop->SetForegroundColour(ToColour(GameChatColour(2007)));
    // 104 pixels, or what the caption's text needs in this platform's font.
    const int captionWidth = std::max(104, m_pClient->GetTextExtent("Player Chat List:").x + 8);
    // This rectangle is more than a starting value: DoLayout reads it back as an input to
    // LayoutGameChat. A text 120 pixels wide gives a width of 128, while one of 90 stays at the
    // minimum of 104.
    m_pListCaption = new CGameChatCaption(m_pClient, IDC_GAME_CHAT_LIST_CAPTION,
        "Pla&yer Chat List:", wxRect(0, 24, captionWidth, captionHeight));
    m_pPlayerList = new CGameChatPlayerList(m_pClient, IDC_GAME_CHAT_LIST);
    // The lobby's entry box: its limit lets a long paste in as far as it fits.
    m_pEntry = new CChatEntryEdit(m_pClient, IDC_GAME_CHAT_ENTRY, wxRect(wxDefaultPosition, wxDefaultSize));
    m_pEntry->SetMaxLength(300);
    m_pEntry->SetBackgroundColour(ToColour(GameChatColour(2005)));
    m_pEntry->SetForegroundColour(ToColour(GameChatColour(2006)));
    // Enter sends publicly, even from an empty line: OnPublic decides what that means.
    m_pEntry->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { CallAfter([this] { OnPublic(); }); });
    for (wxWindow* w :
        std::initializer_list<wxWindow*> {m_pDisplay, m_pChatOnTop, m_pListCaption, m_pPlayerList, m_pEntry})
        ApplyFont(w);

    // The menu is built anew for each click, so its enabled and checked items match the current
    // state. PopupMenu returns only when the menu is dismissed, so the local pointer outlives its
    // use. The position comes in screen coordinates and must be converted.
    m_pDisplay->SetContextMenuHandler([this](const wxPoint& at) {
        std::unique_ptr<wxMenu> menu = MakeEditMenu();
        PopupMenu(menu.get(), ScreenToClient(at));
    });
    m_pPlayerList->SetContextMenuHandler([this](const wxPoint& at) {
        std::unique_ptr<wxMenu> menu = MakeListMenu();
        PopupMenu(menu.get(), ScreenToClient(at));
    });

    // The wxBitmap copy holds its own reference to the pixels, so this window can go on painting
    // after the global bitmap is released.
    if (g_bmpBackground.IsOk())
        m_background = g_bmpBackground;
    else
        m_background = LoadResourceBitmap(nullptr, vnw::kOwnBackgroundBitmap, nullptr);
}

void CdlgChat::FillPlayerList()
{
    // The names are copied under the player-list lock and added after it is let go, so that no
    // session lock is held while the list is drawn.
    std::vector<std::string> names;
    const std::string own = g_LocalMember.GetName();
    {
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        if (Lst* list = theApp.m_pPlayerList.get()) {
            for (LstNode* node = list->GetHead(); node; node = node->m_pNext) {
                const auto* record = static_cast<const CPlayerRecord*>(node->m_pData);
                // A node may carry no record; it is skipped rather than ending the walk.
                if (!record)
                    continue;
                std::string name = record->GetName();
                // The local member is left out of the list, so a player isn't offered as the
                // target of their own private message. The comparison is exact, including case.
                if (name != own)
                    names.push_back(std::move(name));
            }
        }
    }
    for (const std::string& name : names)
        AddPlayer(name);
}

// Collects the saved edges, the area of all displays and, when there is one, the lobby window's
// rectangle; PlaceGameChat makes the choice. The saved values are edges, not sizes, in the form
// that OnClose writes.
void CdlgChat::PlaceWindow()
{
    vnw::GameChatPlacementInputs in;
    in.saved = {MemberInt("ChatLeft"), MemberInt("ChatTop"), MemberInt("ChatRight"), MemberInt("ChatBottom")};
    in.desktop = DesktopRect();
    vnw::ISessionView& view = vnw::GetSessionView();
    if (view.LobbyWindowExists()) {
        if (wxWindow* lobby = view.LobbyWindow()) {
            in.lobbyWindow = true;
            in.lobby = FromWx(lobby->GetScreenRect());
        }
    }
    const vnw::GameChatPlacement placed = vnw::PlaceGameChat(in);
    SetSize(ToWx(placed.rect));
    ui::KeepFirstPlace(*this);
}

void CdlgChat::DoLayout()
{
    if (!m_pClient || !m_btnPublic || !m_pDisplay)
        return;
    // The panel must take its new size first, because the layout is computed from the panel's
    // client size and not the dialog's.
    m_pClient->SetSize(GetClientSize());
    vnw::GameChatLayoutInputs in;
    // The inputs mix fixed measures with the present positions of the caption and the display, so
    // they have to be read before any child is moved.
    in.client = FromWx(wxRect(wxPoint(0, 0), m_pClient->GetClientSize()));
    in.caption = FromWx(m_pListCaption->GetRect());
    in.displayTop = m_pDisplay->GetPosition().y;
    in.margin = m_nMargin;
    in.gap = m_nGap;
    in.buttonWidth = m_buttonWidth;
    in.lineHeight = m_lineHeight;
    const vnw::GameChatLayout out = vnw::LayoutGameChat(in);
    m_pListCaption->SetSize(ToWx(out.caption));
    // A theme whose check box needs more room than the caption gives grows it to the left.
    wxRect onTop = ToWx(out.chatOnTop);
    // The toolkit's natural width leaves the end of the label under the window's edge with some
    // themes: the box gets its indicator, the label and a gap, whichever is wider.
    wxSize best = m_pChatOnTop->GetBestSize();
    best.x = std::max(best.x, m_pChatOnTop->GetTextExtent(m_pChatOnTop->GetLabelText()).x + 2 * best.y);
    // The right edge stays where the layout put it. With a label of 80 and a best height of 20 the
    // box needs 120; if the layout gave 104, x moves 16 to the left and the width becomes 120.
    if (onTop.width < best.x) {
        onTop.x -= best.x - onTop.width;
        onTop.width = best.x;
    }
    onTop.height = std::max(onTop.height, best.y);
    m_pChatOnTop->SetSize(onTop);
    m_btnPrivate->SetSize(ToWx(out.privateButton));
    m_btnPublic->SetSize(ToWx(out.publicButton));
    m_pEntry->SetSize(ToWx(out.entry));
    m_pPlayerList->SetSize(ToWx(out.list));
    m_pDisplay->SetSize(ToWx(out.display));
    // OnSize sets this flag for one layout. Scrolling has to wait until the display has its new
    // size, and clearing the flag keeps later layouts from moving a reader who has scrolled up.
    if (m_bKeepAtEnd) {
        m_pDisplay->ScrollToEnd();
        m_bKeepAtEnd = 0;
    }
    // The tiled background and the entry band are painted by hand at positions that depend on the
    // size, so the whole panel has to be redrawn.
    m_pClient->Refresh();
}

void CdlgChat::OnSize(wxSizeEvent& e)
{
    // The event ends here, so the toolkit's own resizing of the child panel doesn't compete with
    // DoLayout.
    e.Skip(false);
    if (IsIconized() || !IsShown() || !m_btnPublic)
        return;
    // The display is still at its old size here, as it was when the resize began.
    m_bKeepAtEnd = m_pDisplay && m_pDisplay->KeepsEnd();
    DoLayout();
}

void CdlgChat::OnPaintClient(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(m_pClient);
    const wxSize size = m_pClient->GetClientSize();
    // The size checks also protect the loops below: a bitmap of zero width or height would never
    // advance them.
    if (m_background.IsOk() && m_background.GetWidth() > 0 && m_background.GetHeight() > 0) {
        for (int y = 0; y < size.y; y += m_background.GetHeight())
            for (int x = 0; x < size.x; x += m_background.GetWidth())
                dc.DrawBitmap(m_background, x, y, false);
    } else {
        dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
        dc.Clear();
    }
    // The layout is worked out again only for entryBand; no child is moved. The line height is the
    // Private button's actual height, so the band agrees with the row as it stands on the screen.
    vnw::GameChatLayoutInputs in;
    in.client = {0, 0, size.x, size.y};
    in.caption = FromWx(m_pListCaption->GetRect());
    in.margin = m_nMargin;
    in.gap = m_nGap;
    in.buttonWidth = m_buttonWidth;
    in.lineHeight = m_btnPrivate->GetSize().y;
    const wxRect band = ToWx(vnw::LayoutGameChat(in).entryBand);
    vnw::PaintEntryRow(dc, band);
}

// The dialog sees a key here before the focused control does. Esc or Ctrl+Break in the entry line
// or the display hides the window and is swallowed; every other key, and Esc with the focus
// elsewhere, is passed on.
void CdlgChat::OnCharHook(wxKeyEvent& e)
{
    wxWindow* focus = FindFocus();
    const bool inPane = focus && (focus == m_pEntry || focus == m_pDisplay);
    const int key = e.GetKeyCode();
    const bool cancelKey = key == WXK_ESCAPE || (e.ControlDown() && (key == WXK_PAUSE || key == WXK_CANCEL));
    if (inPane && cancelKey) {
        OnCancel();
        return;
    }
    e.Skip();
}

void CdlgChat::OnCloseBox(wxCloseEvent& e)
{
    // The system close command only hides the window; the toolkit's own destruction (at the
    // end of the process) may not be refused.
    if (e.CanVeto() && !m_closing) {
        e.Veto();
        OnCancel();
        return;
    }
    e.Skip();
}

void CdlgChat::OnActivate(wxActivateEvent& e)
{
    e.Skip();
    if (e.GetActive() && m_pEntry)
        CallAfter([this] {
            if (m_pEntry && IsShown())
                m_pEntry->SetFocus();
        });
}

void CdlgChat::AddChatLine(
    const std::string& text, COLORREF textColour, const std::string& name, COLORREF nameColour)
{
    if (!m_pDisplay)
        return;
    // Filtering works on a copy and covers only the text, not the name. The caller's string stays
    // as it was.
    std::string shown = text;
    if (MemberInt("MaskObscenities") == 1 && m_pFilter)
        m_pFilter->Filter(shown);
    // Must be asked before anything is appended, because the new line itself can push the end out
    // of view. A user who has scrolled up keeps their place.
    const bool atEnd = m_pDisplay->KeepsEnd();
    // Name "abc" with text "hi" is shown as " <abc> hi"; with an empty name the text stands alone,
    // as for the notice in OnPlayerLeft.
    if (!name.empty())
        m_pDisplay->AppendColoured(vnw::FromCp1252(" <" + name + "> "), nameColour);
    m_pDisplay->AppendColoured(vnw::FromCp1252(shown) + "\n", textColour);
    if (atEnd) {
        m_pDisplay->ScrollToEnd();
        m_pDisplay->Update();
    }
}

void CdlgChat::AddPlayer(const std::string& name)
{
    if (!m_pPlayerList)
        return;
    // The local member's name gets a different icon from everyone else's. FillPlayerList skips
    // that name, so the first icon appears only when a caller adds it directly.
    m_pPlayerList->AddName(name, name == g_LocalMember.GetName() ? 215 : 218);
}

// A name that isn't in the list gives neither a notice line nor a message, so a repeated call for
// the same player has no further effect.
bool CdlgChat::OnPlayerLeft(const std::string& name)
{
    if (!m_pPlayerList)
        return false;
    const int index = m_pPlayerList->FindName(name);
    if (index < 0)
        return false;
    // Read before the removal: once row 1 is gone, index 1 refers to what was row 2.
    const bool picked = m_pPlayerList->IsPicked(index);
    m_pPlayerList->RemoveAt(index);
    AddChatLine(vnw::PlayerLeftLine(name), GameChatColour(kColourNoticeText), "", 0);
    // The caller's message is wanted only for a picked player and only while no game has started
    // or is running; the notice line above appears either way.
    return picked && !g_LocalMember.m_bGameStarted && !g_LocalMember.m_bGameRunning;
}

// Reached from the button, from Enter and through RunCommand. Unlike OnPrivate it adds no line to
// the display itself.
void CdlgChat::OnPublic()
{
    if (!m_pEntry)
        return;
    const std::string text = vnw::ToCp1252(m_pEntry->GetValue());
    if (text.empty())
        return;
    GameChatHooks hooks = Hooks();
    const std::string own = g_LocalMember.GetName();
    // A hook takes the place of the connection; the two are never both used for one line.
    if (hooks.sendChat) {
        hooks.sendChat(own, text);
    } else if (auto connection = theApp.m_pGameServerConnection.Get()) {
        connection->SendChat(own.c_str(), text.c_str());
    }
    m_pEntry->Clear();
    m_pEntry->SetFocus();
}

void CdlgChat::OnPrivate()
{
    if (!m_pEntry || !m_pPlayerList)
        return;
    const std::vector<std::string> picked = m_pPlayerList->PickedNames();
    const std::string text = vnw::ToCp1252(m_pEntry->GetValue());
    // The text is checked before the selection, so Private on an empty line does nothing, even
    // with no player picked.
    if (text.empty())
        return;
    if (picked.empty()) {
        // The typed text is kept through this path, so the user can pick a player and press
        // Private again.
        ShowMessageBoxEx(m_hWnd, "Please select one or more players from the list.", "Send Private", MB_OK);
        if (m_pEntry)
            m_pEntry->SetFocus();
        return;
    }
    const std::string label = vnw::PrivateSendLabel(picked);
    GameChatHooks hooks = Hooks();
    const std::string own = g_LocalMember.GetName();
    auto connection = hooks.sendPrivateChat ? nullptr : theApp.m_pGameServerConnection.Get();
    // One message goes out per recipient, last picked row first: rows A, B, C are sent as C, B, A.
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
        if (hooks.sendPrivateChat)
            hooks.sendPrivateChat(*it, own, text);
        else if (connection)
            connection->SendPrivateChat(it->c_str(), own.c_str(), text.c_str());
    }
    // However many recipients there are, the sender sees one line, labelled with all of the picked
    // names. Masking applies only to this display; the recipients were sent the text as typed.
    AddChatLine(text, GameChatColour(kColourPrivateText), label, GameChatColour(kColourPrivateTo));
    m_pEntry->Clear();
    m_pEntry->SetFocus();
}

// Changes only the stay-on-top bit and leaves the rest of the window style alone. The setting is
// saved at once, not when the window closes.
void CdlgChat::OnChatOnTop()
{
    const bool onTop = m_pChatOnTop && m_pChatOnTop->GetValue();
    long style = GetWindowStyleFlag();
    style = onTop ? (style | wxSTAY_ON_TOP) : (style & ~long(wxSTAY_ON_TOP));
    SetWindowStyleFlag(style);
    theApp.WriteMemberInt("ChatOnTop", onTop ? 1 : 0);
}

void CdlgChat::OnCopy()
{
    if (m_pDisplay)
        m_pDisplay->Copy();
}

void CdlgChat::OnSelectAll()
{
    if (m_pDisplay)
        m_pDisplay->SelectAll();
}

void CdlgChat::OnClearAll()
{
    if (m_pDisplay)
        m_pDisplay->Clear();
}

void CdlgChat::OnClearAllSelections()
{
    if (m_pPlayerList)
        m_pPlayerList->ClearPicked();
}

void CdlgChat::OnMuteAll()
{
    std::function<bool()> muteList = Hooks().muteListHasEntries;
    // Without a lobby window there is no mute list: it counts as empty.
    const bool entries = muteList && muteList();
    // The next value depends on the mute list as well as the old value, so this isn't a plain
    // toggle. The menu shows a check mark only when the stored value is exactly 1.
    theApp.WriteMemberInt("MuteAll", vnw::NextMuteAll(MemberInt("MuteAll"), entries));
}

void CdlgChat::OnMaskObscenities()
{
    // AddChatLine reads this setting for each line, so a change affects lines added from now on
    // and leaves those already shown untouched.
    theApp.WriteMemberInt("MaskObscenities", vnw::NextMaskObscenities(MemberInt("MaskObscenities")));
}

void CdlgChat::OnAbout()
{
    RunAboutBox(this);
}

void CdlgChat::OnCancel()
{
    // The thread keeps running and AddChatLine doesn't look at visibility, so lines that arrive
    // while hidden are there when the window is shown again.
    Hide();
}

void CdlgChat::OnClose()
{
    if (m_closing)
        return;
    // Set before anything else, so a second close returns at once and OnCloseBox no longer vetoes.
    m_closing = true;
    // Taken while the window is still in place. A window at (100, 100) of 600 by 185 is saved as
    // 100, 100, 700, 285; an empty rectangle leaves the earlier placement in the settings.
    const wxRect r = GetScreenRect();
    if (!r.IsEmpty()) {
        theApp.WriteMemberInt("ChatLeft", r.x);
        theApp.WriteMemberInt("ChatTop", r.y);
        theApp.WriteMemberInt("ChatRight", r.x + r.width);
        theApp.WriteMemberInt("ChatBottom", r.y + r.height);
    }
    // The game's handle goes with the close, before the toolkit deletes the object.
    ReleaseHandle();
    // ReleaseWindow drops the thread's reference before it quits the loop, so ExitInstance finds
    // no window to destroy a second time.
    if (auto thread = m_thread.lock())
        thread->ReleaseWindow(0);
    // The toolkit deletes a top-level window later; it must leave the screen now.
    Hide();
    Destroy();
}

std::unique_ptr<wxMenu> CdlgChat::MakeEditMenu()
{
    auto menu = std::make_unique<wxMenu>();
    menu->Append(ID_COPY, "&Copy");
    menu->Append(ID_CLEAR_ALL, "Cl&ear All");
    menu->Append(ID_SELECT_ALL, "Select &All");
    menu->AppendSeparator();
    menu->AppendCheckItem(ID_MUTE_ALL, "&Mute All");
    menu->AppendCheckItem(ID_MASK_OBSCENITIES, "Mask &Obscenities");
    std::string about;
    // The About item and its separator appear only when the resource text can be loaded, so the
    // menu never has a blank entry.
    if (LoadStringInto(nullptr, 312, about) > 0) {
        menu->AppendSeparator();
        menu->Append(IDM_ABOUTBOX, vnw::FromCp1252(about));
    }
    const bool empty = !m_pDisplay || m_pDisplay->IsEmpty();
    const long selection = m_pDisplay ? m_pDisplay->SelectionLength() : 0;
    menu->Enable(ID_COPY, selection > 0);
    menu->Enable(ID_CLEAR_ALL, !empty);
    // "empty" is also true without a display, so testing it first keeps the pointer from being
    // used when null.
    menu->Enable(ID_SELECT_ALL, !empty && vnw::SelectAllEnabled(m_pDisplay->GetLastPosition(), selection));
    menu->Check(ID_MUTE_ALL, MemberInt("MuteAll") == 1);
    menu->Check(ID_MASK_OBSCENITIES, MemberInt("MaskObscenities") == 1);
    return menu;
}

std::unique_ptr<wxMenu> CdlgChat::MakeListMenu()
{
    auto menu = std::make_unique<wxMenu>();
    menu->Append(ID_CLEAR_ALL_SELECTIONS, "&Clear All Selections");
    menu->Enable(ID_CLEAR_ALL_SELECTIONS, m_pPlayerList && m_pPlayerList->HasPicked());
    return menu;
}

// Lets menu choices and the buttons' own ids reach the same methods; an id not listed here is
// ignored.
void CdlgChat::RunCommand(int id)
{
    switch (id) {
    case IDC_GAME_CHAT_PUBLIC:
        OnPublic();
        break;
    case IDC_GAME_CHAT_PRIVATE:
        OnPrivate();
        break;
    case IDC_GAME_CHAT_ON_TOP:
        OnChatOnTop();
        break;
    case ID_COPY:
        OnCopy();
        break;
    case ID_SELECT_ALL:
        OnSelectAll();
        break;
    case ID_CLEAR_ALL:
        OnClearAll();
        break;
    case ID_CLEAR_ALL_SELECTIONS:
        OnClearAllSelections();
        break;
    case ID_MUTE_ALL:
        OnMuteAll();
        break;
    case ID_MASK_OBSCENITIES:
        OnMaskObscenities();
        break;
    case IDM_ABOUTBOX:
        OnAbout();
        break;
    default:
        break;
    }
}

// --- CdlgChatThread ---

bool CdlgChatThread::InitInstance()
{
    // The window stores this as a weak pointer and the thread holds the window by a weak
    // reference, so neither keeps the other alive.
    auto self = std::static_pointer_cast<CdlgChatThread>(shared_from_this());
    auto* window = new (std::nothrow) CdlgChat(self);
    if (!window)
        return false;
    // Recorded before initialisation. The reference becomes null by itself when the window is
    // deleted, including after the failure below.
    m_pMainWnd = window;
    if (!window->CreateAndInit()) {
        window->Destroy();
        return false;
    }
    return true;
}

int CdlgChatThread::ExitInstance()
{
    // Only a window that didn't go through its own OnClose is still known here, for instance when
    // the loop is ended directly.
    if (CdlgChat* window = m_pMainWnd.get())
        window->Destroy();
    m_pMainWnd = nullptr;
    {
        std::lock_guard lock(g_chatMutex);
        // By now Start may have put a newer thread in place; that one must not be cleared by an
        // old thread on its way out.
        if (g_pChatThread.get() == this)
            g_pChatThread.reset();
    }
    return UiThread::ExitInstance();
}

void CdlgChatThread::ReleaseWindow(int exitCode)
{
    m_pMainWnd = nullptr;
    Quit(exitCode);
}

void CdlgChatThread::OnClose()
{
    // With a window, its OnClose ends the loop through ReleaseWindow. Without one nobody else
    // would, so the loop is told to quit here.
    if (CdlgChat* window = m_pMainWnd.get())
        window->OnClose();
    else
        Quit(0);
}

void CdlgChatThread::CloseChat()
{
    if (HasEnded())
        return;
    // The closure holds a strong pointer, so the thread object survives until it has run, even if
    // the global pointer is cleared or the wait below times out.
    auto self = std::static_pointer_cast<CdlgChatThread>(shared_from_this());
    auto close = [self] {
        if (CdlgChat* window = self->MainWindow()) {
            // Restored before the close, so that OnClose saves the normal placement and not that
            // of a minimised window.
            if (window->IsIconized())
                window->Iconize(false);
            window->Show();
        }
        self->OnClose();
    };
    // On the UI thread the close runs directly. Waiting there would block the very thread that has
    // to carry out the posted closure.
    if (vnw::UiHost::IsUiThread()) {
        close();
        return;
    }
    // Waits only if the closure was accepted, and then only for the configured time, so a busy UI
    // thread can't hold the caller for ever.
    if (ui::Post(close))
        WaitFor(std::chrono::milliseconds(vnw::GetSettings().windowCloseWaitMs));
}

std::shared_ptr<CdlgChatThread> GetChatThread()
{
    std::lock_guard lock(g_chatMutex);
    // The returned copy keeps the object alive for the caller after the lock is released, even if
    // the thread ends meanwhile.
    return g_pChatThread;
}

HWND GetGameChatWindowHandle()
{
    auto thread = GetChatThread();
    return thread ? thread->Handle() : nullptr;
}

// --- CGameChatWindow ---

namespace {

// Runs `fn` with the window on the UI thread while the caller waits; nothing without a window.
template<class Fn> void WithWindow(Fn&& fn)
{
    auto thread = GetChatThread();
    if (!thread || thread->HasEnded())
        return;
    // Capturing by reference is sound only because Invoke returns after the closure has run. The
    // window is looked up inside, since it may have closed after the check above.
    ui::Invoke([&] {
        if (CdlgChat* window = thread->MainWindow())
            fn(*window);
    });
}

} // namespace

bool CGameChatWindow::Start()
{
    // A window left from an earlier game would be out of reach once replaced: close it first.
    if (auto old = GetChatThread())
        old->CloseChat();
    std::shared_ptr<CdlgChatThread> thread;
    try {
        thread = std::make_shared<CdlgChatThread>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        std::lock_guard lock(g_chatMutex);
        // Published before the start, so GetChatThread can already find the thread while its
        // window is being built.
        g_pChatThread = thread;
    }
    if (!thread->Start()) {
        std::lock_guard lock(g_chatMutex);
        // A failed start takes back only its own entry, in case another one has replaced it.
        if (g_pChatThread == thread)
            g_pChatThread.reset();
        return false;
    }
    return true;
}

// Depends on the thread, not on visibility: a window hidden with Esc still counts as open.
bool CGameChatWindow::IsOpen()
{
    auto thread = GetChatThread();
    return thread && !thread->HasEnded();
}

void CGameChatWindow::Close()
{
    if (auto thread = GetChatThread())
        thread->CloseChat();
}

void CGameChatWindow::Show(bool show)
{
    WithWindow([show](CdlgChat& window) {
        if (show) {
            // Show alone would leave a minimised window minimised, so it is restored first.
            if (window.IsIconized())
                window.Iconize(false);
            window.Show();
            window.Raise();
        } else {
            window.Hide();
        }
    });
}

void CGameChatWindow::AddChatLine(
    const std::string& text, LookColour textColour, const std::string& label, LookColour labelColour)
{
    // Colours are looked up on the caller's thread, so the window receives plain values.
    const COLORREF textRgb = GameChatColour(textColour);
    const COLORREF labelRgb = GameChatColour(labelColour);
    WithWindow([&](CdlgChat& window) { window.AddChatLine(text, textRgb, label, labelRgb); });
}

void CGameChatWindow::AddPlayer(const std::string& name)
{
    WithWindow([&](CdlgChat& window) { window.AddPlayer(name); });
}

void CGameChatWindow::OnPlayerLeft(const std::string& name)
{
    // Stays false when there is no window, so no message appears then.
    bool notice = false;
    WithWindow([&](CdlgChat& window) { notice = window.OnPlayerLeft(name); });
    // The box runs after the window's step, on the caller's thread, as it waits for the answer.
    if (notice)
        ShowMessageBox(vnw::PlayerUnavailableText(name), MB_OK);
}

CGameChatWindow& GetGameChatWindow()
{
    // The object holds no data, so one instance serves every caller. InstallGameChatWindow passes
    // on its address, which stays valid until the program exits.
    static CGameChatWindow s_window;
    return s_window;
}

void InstallGameChatWindow()
{
    ui::Install<IGameChatWindow>(&GetGameChatWindow());
}
