// The lobby window: one frame with the advertising banner's place, the logo, nine command
// buttons, the lobby tree, the player chat list, the room chat display and entry row, and the
// status bar, laid out on a 600 x 400 client area and kept laid out as the window is resized.
// The member cannot close it: a close attempt asks, and Yes tells the game that the session
// should end; only the session's own close (UiThread::PostClose) really closes it.
//
// Threads: the frame and every child belong to the UI thread. Other threads reach it only
// through the seams that CGPWindowThread installs (ui::Invoke, ui::Post). The few values those
// seams read without the UI thread are atomics or sit under a mutex: the shown entry
// (s_pInfoItem), the kept lists (s_mxLists), the vnwin handle, and the process's ping lock.
#pragma once

#include "lobby/frame/CGPMainFrameCommandsLogic.h"
#include "lobby/frame/CGPMainFrameLogic.h"
#include "lobby/chat/KeptLists.h"
#include "lobby/look/Resources.h"
#include "lobby/look/UiHelpers.h"
#include "session/ui/LookColour.h"
#include "vnwin.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CChatDisplayCtrl;
class CChatEntryEdit;
class CColorStatic;
class CAdBannerWnd;
class CDibBitmapButton;
class CGPStatusBarCtrl;
class CGPTreeCtrl;
class CIconListBox;
class CLobbyToolTips;
class CObscenityFilter;
class CTreeItemData;
class wxButton;
class wxEventFilter;
class wxPanel;
class wxStaticBitmap;
class wxUpdateUIEvent;

namespace vnw {
class Palette;
}

class CGPMainFrame : public wxFrame {
public:
    CGPMainFrame();
    ~CGPMainFrame() override;

    // WM_CREATE: the window, its size, its children, lists, tips and filter. False (after the
    // child's box) when it could not be made; the half-made window is then destroyed.
    bool CreateFrame(const std::string& title);

    // --- what the session and the tree call (UI thread) ---
    void SetInfoItem(const CTreeItemData* entry);
    // The entry is being deleted (under TreeModelLock()): it is no longer the shown one.
    void ForgetInfoItem(const CTreeItemData* entry);
    static const CTreeItemData* GetInfoItem() { return s_pInfoItem.load(); }
    void SetStatusInfo(int layout, const std::vector<std::string>& texts);
    void SetSimpleText(const char* text, COLORREF colour);
    void UpdateButtons(bool connected);
    void AddGameType(const std::string& title);
    std::vector<std::string> GameTypes() const { return m_GameTypeList; }
    // Round trip in milliseconds or -1: up to three echoes, one at a time in the process (any
    // thread; the game's PingTime uses it too, and it needs no window).
    int PingHost(const std::string& host) { return PingHostNow(host); }
    static int PingHostNow(const std::string& host);

    // --- the room chat ---
    // Masks the text when "MaskObscenities" is 1, then appends it.
    void AddChatLine(
        const std::string& text, COLORREF textColour, const std::string& name, COLORREF nameColour);
    // Appends a line as it is (the text masked already, the name never).
    void AppendChatLine(
        const std::string& text, COLORREF textColour, const std::string& name, COLORREF nameColour);
    // The masking of a line's text (any thread: the word lists are the process's).
    static std::string MaskIfSet(const std::string& text);
    void ClearChatDisplay();
    void SetChatCaption(const std::string& text);
    void AddChatListPlayer(const std::string& name);
    void RemoveChatListPlayer(const std::string& name);
    void ClearChatList();
    void ShowToolTips(bool show);
    // The kept lists (any thread).
    static bool IsMuted(const std::string& name);
    static bool IsPreferred(const std::string& name);

    // Queues a command for the frame, as a posted WM_COMMAND (any thread).
    void PostCommand(int id);
    // Carries a command out (UI thread).
    void OnCommand(int id);
    // WM_CLOSE from the session: saves the lists, then the window goes. `gone` runs at the end
    // of the frame's destruction (its banner stopped, its records written).
    void CloseForSession(std::function<void()> gone = {});
    // The wait cursor over the whole window (UI thread).
    void SetWaitCursor(bool busy);

    // --- children and state, for the thread object and tests ---
    HWND GetVnwHandle() const { return m_hWnd.load(); }
    CAdBannerWnd* AdBanner() const { return m_pAdBanner; }
    CGPTreeCtrl* Tree() const { return m_pTree; }
    CGPStatusBarCtrl* StatusBar() const { return m_pStatusBar; }
    CChatDisplayCtrl* ChatDisplay() const { return m_pChatDisplay; }
    CChatEntryEdit* ChatEntry() const { return m_pChatEntry; }
    CIconListBox* ChatList() const { return m_pChatList; }
    CColorStatic* TreeCaption() const { return m_pTreeCaption; }
    CColorStatic* ChatCaption() const { return m_pChatCaption; }
    wxButton* PublicButton() const { return m_pPublicButton; }
    wxButton* PrivateButton() const { return m_pPrivateButton; }
    CDibBitmapButton* CommandButton(int index) const { return m_pCommandButtons.at(index); }
    wxPanel* ClientPanel() const { return m_pPanel; }
    // The children that Tab and Shift+Tab walk, in creation order.
    std::vector<wxWindow*> TabStops() const;
    // Tab (forward) or Shift+Tab from `from`: the focus goes to the next (previous) tab stop that
    // is shown and enabled, round the end.
    void MoveFocus(const wxWindow* from, bool forward);
    // The children's rectangles in creation order (client coordinates).
    vnw::FrameRects ChildRects() const;
    std::vector<wxWindow*> Children() const;
    static vnw::PlayerLists Lists();
    static void SetLists(const vnw::PlayerLists& lists);
    // Test hooks: the platform's "is the window active" and "does the Tolkaven window exist".
    void SetForeignWindowQuery(std::function<bool()> query) { m_foreignWindowQuery = std::move(query); }
    // Test hook: sees every command the frame carries out, before it does.
    void SetCommandObserver(std::function<void(int)> observer) { m_commandObserver = std::move(observer); }
    // Test hook: sees every command that no handler of the frame carried out.
    void SetUnhandledCommandObserver(std::function<void(int)> observer)
    {
        m_unhandledObserver = std::move(observer);
    }

private:
    // Destroy, once no dialog's loop runs nested in a handler of this window (UI thread).
    void DestroyFromMainLoop();
    wxTimer m_destroyTimer;
    class InputFilter;

    bool CreateChildWindows();
    template<class T> T* Made(T* child, const char* failureText);
    wxWindow* ChildAt(int index) const;
    void Relayout(const wxSize& client);
    void OnPanelSize(wxSizeEvent& e);
    void OnPanelPaint(wxPaintEvent& e);
    void OnCloseWindow(wxCloseEvent& e);
    void OnActivate(wxActivateEvent& e);
    void OnMenu(wxCommandEvent& e);
    void OnButton(wxCommandEvent& e);
    void OnUpdateUi(wxUpdateUIEvent& e);
    void AskToExit(bool askAlways);
    void RunPing(int command);
    void OnPublicChat();
    void OnPrivateChat();
    void OnMuteAll();
    void OnMutePlayer();
    void OnMaskObscenities();
    // The kept-list, game chat and sorting commands, and their menu items' states.
    bool RunListCommand(int id);
    bool UpdateListCommand(wxUpdateUIEvent& e);
    void OnPreferredOpponents();
    std::string SelectedName() const;
    void SetupEntryText();
    // The entry shows the first-time text that no one typed.
    bool HoldsPlaceholder() const;
    void PopupEditMenu(const wxPoint& screen);
    // The menu and button commands of the session, the dialogs and the web links
    // (CGPMainFrameCommands.cpp). False for ids they do not carry out.
    bool RunFrameCommand(int id);
    bool UpdateFrameCommand(wxUpdateUIEvent& e);
    // The member's state and the selection, read under TreeModelLock() (held by the caller).
    vnw::CommandState CommandStateLocked() const;
    void OpenWebLink(int id);
    void OnJoinRoom();
    void OnJoinGame();
    void OnInvitePlayer();
    void OnLeaveGame();
    void OnViewRoom(int kind);
    void OnFindOpponent();
    void OnPreferences();
    void OnRemoveFromGame();
    void OnComplaint();
    // The game commands (CGPMainFrameGameCommands.cpp).
    void OnCreateRoom();
    void OnCreateGame();
    void OnStartGame();
    void OnChangeGamingProfile();
    // Offers the names; on OK selects the chosen one's item and posts `repeat`.
    void ChooseAndRepeat(
        const std::vector<std::string>& names, const char* title, const char* caption, int repeat);
    bool CreateAdBanner();
    void FocusEntry();

    std::vector<std::string> m_GameTypeList;
    // There is one lobby frame; what other threads read of it outlives it.
    static inline std::mutex s_mxLists; // over the two lists below
    static inline std::vector<std::string> m_PreferredList;
    static inline std::vector<std::string> m_MuteList;
    static inline std::atomic<const CTreeItemData*> s_pInfoItem {nullptr};
    CGPStatusBarCtrl* m_pStatusBar = nullptr;
    std::array<CDibBitmapButton*, 9> m_pCommandButtons {};
    CAdBannerWnd* m_pAdBanner = nullptr;
    std::unique_ptr<wxBitmap> m_pBannerBitmap; // the banner's default image, lent to the banner
    CColorStatic* m_pTreeCaption = nullptr;
    CGPTreeCtrl* m_pTree = nullptr;
    CColorStatic* m_pChatListCaption = nullptr;
    CIconListBox* m_pChatList = nullptr;
    CColorStatic* m_pChatCaption = nullptr;
    CChatDisplayCtrl* m_pChatDisplay = nullptr;
    CChatEntryEdit* m_pChatEntry = nullptr;
    wxButton* m_pPublicButton = nullptr;
    wxButton* m_pPrivateButton = nullptr;
    std::unique_ptr<CLobbyToolTips> m_ToolTip;
    bool m_bChatWasAtEnd = false;
    bool m_bEntryHoldsPlaceholder = false; // the first-time text, never sent
    std::unique_ptr<CObscenityFilter> m_pFilter;
    bool m_bFilterLoaded = false;
    std::unique_ptr<vnw::Palette> m_hBackgroundPalette;
    wxStaticBitmap* m_pLogo = nullptr;
    std::unique_ptr<vnw::ResourceModule> m_hResourceDll;

    wxPanel* m_pPanel = nullptr; // holds the children: panel coordinates are client coordinates
    std::unique_ptr<InputFilter> m_pInputFilter;
    std::atomic<HWND> m_hWnd {nullptr};
    bool m_bBusy = false;
    bool m_bClosing = false;
    std::function<bool()> m_foreignWindowQuery;
    std::function<void(int)> m_commandObserver;
    std::function<void(int)> m_unhandledObserver;
    std::function<void()> m_onGone;
};
