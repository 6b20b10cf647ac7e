// The game chat window: a chat display, the other players of the game, an entry line and the
// Public and Private buttons, beside the game while the local member is in one.
//
// `CdlgChatThread` keeps the role of the window's thread (InitInstance builds the window, a
// posted close ends it, a completion future stands for the thread handle); the window itself,
// `CdlgChat`, lives on the one UI thread. The session reaches it through `IGameChatWindow`,
// which `InstallGameChatWindow` puts in place; every call it makes from a receive thread is one
// closure on the UI thread while the caller waits.
//
// Threads: `CdlgChat` and its controls belong to the UI thread. `CdlgChatThread`'s Start,
// CloseChat and Handle may be used on any thread. The running thread object (g_pChatThread)
// and the hooks are guarded by mutexes of their own.
#pragma once

#include "lobby/chat/CIconListBox.h"
#include "lobby/chat/ChatControls.h"
#include "lobby/look/UiHelpers.h"
#include "lobby/ui/UiThread.h"
#include "session/ui/GameChatWindow.h"
#include "vnwin.h"

#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/vlbox.h>
#include <wx/weakref.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxButton;
class wxCheckBox;
class wxMenu;
class wxPanel;
class CObscenityFilter;

// Control and command ids of the window and its menus.
enum : int {
    IDD_GAME_CHAT = 225,
    IDC_GAME_CHAT_DISPLAY = 1074,
    IDC_GAME_CHAT_ENTRY = 1075,
    IDC_GAME_CHAT_LIST = 1076,
    IDC_GAME_CHAT_ON_TOP = 1077,
    IDC_GAME_CHAT_LIST_CAPTION = 1078,
    IDC_GAME_CHAT_PRIVATE = 1134,
    IDC_GAME_CHAT_PUBLIC = 1135,
    IDM_ABOUTBOX = 16,
    ID_MUTE_ALL = 57684,
    ID_CLEAR_ALL_SELECTIONS = 57755,
    ID_COPY = 57759,
    ID_SELECT_ALL = 57760,
    ID_MASK_OBSCENITIES = 57763,
    ID_CLEAR_ALL = 57764,
};

// What the window takes from the lobby frame and the session besides the look. Every hook may be
// left empty: the mute list then counts as empty (as without a lobby window), and sends go to
// the game-server connection. Set them on the UI thread (the lobby frame when it is made; tests
// before they open the window).
struct GameChatHooks {
    std::function<bool()> muteListHasEntries; // the lobby window's mute list
    std::function<bool(const std::string& sender, const std::string& text)> sendChat;
    std::function<bool(const std::string& recipient, const std::string& sender, const std::string& text)>
        sendPrivateChat;
};
void SetGameChatHooks(GameChatHooks hooks);
// Sets only the mute-list query (the lobby frame's, when it is made).
void SetGameChatMuteListQuery(std::function<bool()> query);

// The chat display: the lobby's read-only rich text pane (keeps to its end only while its last
// line is in view), in the game chat's colours, appending coloured lines.
class CGameChatDisplay : public CChatDisplayCtrl {
public:
    CGameChatDisplay(wxWindow* parent, wxWindowID id);

    // Appends `text` in `colour` at the end, wherever the user left the insertion point.
    void AppendColoured(const wxString& text, COLORREF colour);
    int GetFirstVisibleLine() const;
    int GetLineCount() const { return GetNumberOfLines(); }
    long SelectionLength() const;
};

// The player chat list: the lobby's icon list (sorted without regard to case, a small icon
// before each name, every click toggles the player's selection, title tips for long names),
// with the names the game chat window works by.
class CGameChatPlayerList : public CIconListBox {
public:
    static constexpr int kMaxSelected = 100;

    CGameChatPlayerList(wxWindow* parent, wxWindowID id);

    void AddName(const std::string& name, unsigned bitmapId);
    // The index of exactly `name`, or -1.
    int FindName(const std::string& name) const { return FindStringExact(name); }
    void RemoveAt(int index) { DeleteString(index); }
    bool IsPicked(int index) const { return GetSel(index) > 0; }
    void SetPicked(int index, bool picked) { SetSel(index, picked); }
    void TogglePicked(int index) { SetPicked(index, !IsPicked(index)); }
    void ClearPicked();
    bool HasPicked() const { return GetSelCount() > 0; }
    // The selected names in list order, at most kMaxSelected.
    std::vector<std::string> PickedNames() const;
    std::vector<std::string> Names() const;
    unsigned BitmapOf(int index) const { return static_cast<unsigned>(GetItemData(index)); }
};

class CdlgChatThread;

class CdlgChat : public wxDialog {
public:
    CdlgChat(std::weak_ptr<CdlgChatThread> thread);
    ~CdlgChat() override;

    // Makes the window (resource 225, the desktop as parent) and initialises it.
    bool CreateAndInit();

    // Called through the session's seam, on the UI thread.
    void AddChatLine(
        const std::string& text, COLORREF textColour, const std::string& name, COLORREF nameColour);
    void AddPlayer(const std::string& name);
    // Removes a player; true when the caller must tell the user that a selected player is gone
    // (the box is left to the caller, which may not run a nested loop here).
    bool OnPlayerLeft(const std::string& name);

    // The commands of the buttons, the check box and the menus.
    void OnPublic();
    void OnPrivate();
    void OnChatOnTop();
    void OnCopy();
    void OnSelectAll();
    void OnClearAll();
    void OnClearAllSelections();
    void OnMuteAll();
    void OnMaskObscenities();
    void OnAbout();
    // The dialog cancel, Esc and the close box: the window hides and keeps its contents.
    void OnCancel();
    // The close that ends the window: saves the placement, ends the thread, destroys the window.
    void OnClose();

    // The two context menus, enabled and checked as the state asks.
    std::unique_ptr<wxMenu> MakeEditMenu();
    std::unique_ptr<wxMenu> MakeListMenu();
    void RunCommand(int id);

    HWND Handle() const { return m_hWnd; }
    CGameChatDisplay* Display() const { return m_pDisplay; }
    CGameChatPlayerList* PlayerList() const { return m_pPlayerList; }
    wxTextCtrl* Entry() const { return m_pEntry; }
    wxCheckBox* ChatOnTop() const { return m_pChatOnTop; }
    wxButton* PublicButton() const { return m_btnPublic; }
    wxButton* PrivateButton() const { return m_btnPrivate; }
    wxWindow* ListCaption() const { return m_pListCaption; }
    wxPanel* Client() const { return m_pClient; }
    // Lays the children out for the current client size.
    void DoLayout();

private:
    void CreateChildControls();
    void FillPlayerList();
    void PlaceWindow();
    void OnSize(wxSizeEvent& e);
    void OnCharHook(wxKeyEvent& e);
    void OnCloseBox(wxCloseEvent& e);
    void OnActivate(wxActivateEvent& e);
    void OnPaintClient(wxPaintEvent& e);
    void ApplyFont(wxWindow* w);
    void ReleaseHandle();

    int m_bKeepAtEnd = 0;
    std::unique_ptr<CObscenityFilter> m_pFilter;
    wxButton* m_btnPublic = nullptr;
    wxButton* m_btnPrivate = nullptr;
    CGameChatDisplay* m_pDisplay = nullptr;
    wxCheckBox* m_pChatOnTop = nullptr;
    wxWindow* m_pListCaption = nullptr;
    CGameChatPlayerList* m_pPlayerList = nullptr;
    wxTextCtrl* m_pEntry = nullptr;
    int m_nMargin = 4;
    int m_nGap = 3;

    wxPanel* m_pClient = nullptr;
    wxBitmap m_background;
    int m_lineHeight = 0;
    int m_buttonWidth = 0;
    HWND m_hWnd = nullptr;
    bool m_closing = false;
    std::weak_ptr<CdlgChatThread> m_thread;
};

class CdlgChatThread : public ui::UiThread {
public:
    // The window, while it exists (UI thread).
    CdlgChat* MainWindow() const { return m_pMainWnd.get(); }
    // The window's vnwin handle, while it exists (any thread).
    HWND Handle() const { return m_hWnd.load(); }
    void SetHandle(HWND h) { m_hWnd.store(h); }
    // The window is going: it lets go of it and ends the loop (UI thread).
    void ReleaseWindow(int exitCode);

    // Shows the window normally and closes it; returns once it is gone (off the UI thread, up
    // to the windowCloseWaitMs setting). Nothing happens without a window.
    void CloseChat();

protected:
    bool InitInstance() override;
    int ExitInstance() override;
    void OnClose() override;

private:
    wxWeakRef<CdlgChat> m_pMainWnd;
    std::atomic<HWND> m_hWnd {nullptr};
};

// The running game chat thread, or null (any thread).
std::shared_ptr<CdlgChatThread> GetChatThread();
// The game chat window's vnwin handle for GetGameChatHwnd, or null (any thread).
HWND GetGameChatWindowHandle();

// The session's door to the window.
class CGameChatWindow final : public IGameChatWindow {
public:
    bool Start() override;
    bool IsOpen() override;
    void Close() override;
    void Show(bool show) override;
    void AddChatLine(const std::string& text, LookColour textColour, const std::string& label,
        LookColour labelColour) override;
    void AddPlayer(const std::string& name) override;
    void OnPlayerLeft(const std::string& name) override;
};

CGameChatWindow& GetGameChatWindow();
// Makes the wx game chat window the one the session uses.
void InstallGameChatWindow();
