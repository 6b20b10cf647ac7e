// The lobby frame's commands: the session commands and their refusals, the member dialogs, the
// web links, and the advertising banner the frame makes. All run on the UI thread.
#include "lobby/banner/CAdBannerWnd.h"
#include "lobby/banner/CAdPopupCtrl.h"
#include "lobby/frame/CGPMainFrame.h"
#include "lobby/tree/CGPTreeCtrl.h"
#include "lobby/dialogs/CdlgAbout.h"
#include "lobby/chat/ChatControls.h"
#include "lobby/look/DibImage.h"
#include "lobby/look/LobbyLook.h"
#include "lobby/look/Text.h"
#include "lobby/dialogs/CdlgNewMember.h"
#include "lobby/dialogs/MemberDialogs.h"
#include "lobby/dialogs/Preferences.h"
#include "lobby/dialogs/RoomDialogs.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"

#include <wx/weakref.h>

#include <cstdio>

// Gathers into one struct what the command rules need, so that refusals, enabling and choices are
// all decided from a single reading. The caller holds TreeModelLock() and keeps it for as long as
// it follows selected, currentRoom or currentGame: they are plain pointers into the tree's
// entries, so handlers copy names and ids out before they let the lock go. With no tree, or
// nothing selected in it, selected is null.
vnw::CommandState CGPMainFrame::CommandStateLocked() const
{
    vnw::CommandState s;
    s.selected = m_pTree ? m_pTree->GetSelectedEntry() : nullptr;
    s.inGame = g_LocalMember.m_bInGame;
    s.started = g_LocalMember.m_bGameStarted;
    s.running = g_LocalMember.m_bGameRunning;
    s.currentRoom = g_LocalMember.m_pCurrentRoom.load();
    s.currentGame = g_LocalMember.m_pCurrentGame.load();
    s.udpWorks = g_LocalMember.m_bUdpWorks;
    s.administrator = g_LocalMember.m_bAdministrator;
    s.viewKind = g_LocalMember.m_nViewKind;
    s.sortTree = theApp.GetMemberInt("SortTree");
    s.ownName = g_LocalMember.GetName();
    return s;
}

// Puts the caret back in the chat entry after a room or game command, so that the member can go on
// typing. Does nothing while the entry has not been made.
void CGPMainFrame::FocusEntry()
{
    if (m_pChatEntry)
        m_pChatEntry->SetFocus();
}

// CommandEnabled gives three answers: on, off, or no value for an id that is not among these
// commands. Only the last returns false, which leaves the event to the caller; a disabled command
// still counts as handled.
bool CGPMainFrame::UpdateFrameCommand(wxUpdateUIEvent& e)
{
    std::optional<bool> on;
    {
        // The lock covers only the decision. The answer is copied into `on`, so the menu or button
        // is changed after the lock is released.
        CDeferringLockGuard lock(TreeModelLock());
        on = vnw::CommandEnabled(e.GetId(), CommandStateLocked());
    }
    if (!on)
        return false;
    e.Enable(*on);
    return true;
}

// Maps a menu item and its command button to the same handler, and returns false for an unknown id
// so that the caller can look elsewhere. True means only that the id was recognised: a refused or
// cancelled command returns true as well. For the room and game commands the focus goes back to
// the entry after any box or dialog has closed, whatever its outcome.
bool CGPMainFrame::RunFrameCommand(int id)
{
    using namespace vnw;
    switch (id) {
    case kCmdCreateRoom:
    case IDC_CREATE_ROOM:
        OnCreateRoom();
        FocusEntry();
        return true;
    case kCmdJoinRoom:
    case IDC_JOIN_ROOM:
        OnJoinRoom();
        FocusEntry();
        return true;
    case kCmdJoinGame:
    case IDC_JOIN_GAME:
        OnJoinGame();
        FocusEntry();
        return true;
    case kCmdInvitePlayer:
    case IDC_INVITE_PLAYER:
        OnInvitePlayer();
        FocusEntry();
        return true;
    case kCmdLeaveGame:
    case IDC_LEAVE_GAME:
        OnLeaveGame();
        FocusEntry();
        return true;
    case kCmdCreateGame:
    case IDC_CREATE_GAME:
        OnCreateGame();
        FocusEntry();
        return true;
    case kCmdStartGame:
    case IDC_START_GAME:
        OnStartGame();
        FocusEntry();
        return true;
    case kCmdChangeGamingProfile:
        OnChangeGamingProfile();
        return true;
    case kCmdViewPlayers:
        OnViewRoom(1);
        return true;
    case kCmdViewGames:
        OnViewRoom(2);
        return true;
    case kCmdFindOpponent:
        OnFindOpponent();
        return true;
    case kCmdPreferences:
        OnPreferences();
        return true;
    case kCmdRemoveFromGame:
        OnRemoveFromGame();
        return true;
    case kCmdComplaint:
        OnComplaint();
        return true;
    case kCmdChangeMembershipProfile:
        // The profile change takes the native handle rather than the frame pointer, hence the load
        // from the atomic.
        g_LocalMember.ChangeMembershipProfile(m_hWnd.load());
        return true;
    case kCmdMembershipPolicy:
        // Modal over the lobby, as the lobby's other dialogs.
        RunMembershipPolicy(this, true);
        return true;
    case kCmdAbout:
        RunAboutBox(this);
        return true;
    case kCmdOnlineHelp:
    case kCmdCompanyHomePage:
    case kCmdHomePage:
    case IDC_HOME_PAGE:
    case kCmdForum:
    case kCmdNews:
    case kCmdFaqs:
        OpenWebLink(id);
        return true;
    default:
        return false;
    }
}

// Joins the selected room, or offers a list when the selection is not a room or is the room the
// member is already in. Everything is decided and copied under the lock, then acted on without it,
// because the boxes and dialogs are modal and would otherwise hold up other users of the tree for
// as long as they stay open.
void CGPMainFrame::OnJoinRoom()
{
    ILobbyTree* tree = ui::Find<ILobbyTree>();
    std::optional<std::string> refusal;
    const CRoomItemData* room = nullptr;
    int roomId = -1;
    std::string password;
    std::vector<std::string> names;
    {
        CDeferringLockGuard lock(TreeModelLock());
        const vnw::CommandState s = CommandStateLocked();
        refusal = vnw::JoinRoomRefusal(s);
        if (!refusal) {
            // The kind is tested before the cast to CRoomItemData, and the number and password are
            // copied while the entry cannot change.
            if (s.selected && s.selected->m_nKind == ITEMKIND_ROOM && s.selected != s.currentRoom) {
                room = static_cast<const CRoomItemData*>(s.selected);
                roomId = room->m_nRoomId;
                password = room->m_strPassword;
            } else if (m_pTree) {
                names = vnw::RoomChoices(m_pTree->Entries(), s.currentRoom);
            }
        }
    }
    if (refusal) {
        ShowMessageBox(*refusal, 0);
        return;
    }
    // Past the lock, `room` only tells that a room was chosen and must not be dereferenced, as the
    // entry may have been deleted since. The copies made above serve instead.
    if (room) {
        // A room with an empty password is joined at once. Otherwise the dialog is given the
        // room's password, and anything but OK drops the join.
        if (!password.empty()) {
            CdlgRoomPassword dialog(this);
            dialog.m_strRoomPassword = std::move(password);
            if (dialog.DoModal() != IDOK)
                return;
        }
        if (tree)
            tree->JoinRoom(roomId);
        return;
    }
    ChooseAndRepeat(names, "Select a Room", "\nPlease select the Room that you wish to join.", IDC_JOIN_ROOM);
}

// Turns a choice from a list into a selection, then runs the same command again. For example,
// choosing a room selects its item and posts IDC_JOIN_ROOM; on that second pass OnJoinRoom finds
// the room selected and joins it without a list. The refusals are thus checked afresh against the
// state after the dialog.
void CGPMainFrame::ChooseAndRepeat(
    const std::vector<std::string>& names, const char* title, const char* caption, int repeat)
{
    CdlgListChoice dialog(this, &names, title, caption, "");
    // An empty list chooses nothing: posting the command again would only reopen it.
    if (dialog.DoModal() != IDOK || dialog.m_strChoice.empty() || !m_pTree)
        return;
    // The entry may have left the tree while the dialog was open; the command then ends quietly.
    const wxTreeItemId item = m_pTree->FindItem(dialog.m_strChoice);
    if (!item.IsOk())
        return;
    // The selection has to be made before the command is posted, since the repeated command acts
    // on whatever is selected when it runs.
    m_pTree->SelectItem(item);
    PostCommand(repeat);
}

// Works in two passes like OnJoinRoom, but asks for the game by name, and shows a box instead of
// an empty list.
void CGPMainFrame::OnJoinGame()
{
    std::optional<std::string> refusal;
    bool chosen = false;
    std::string name;
    std::vector<std::string> names;
    {
        CDeferringLockGuard lock(TreeModelLock());
        const vnw::CommandState s = CommandStateLocked();
        refusal = vnw::JoinGameRefusal(s);
        // The member's current game does not count as chosen, so with it selected the command
        // offers the list instead of asking to join it again.
        chosen = s.selected && s.selected->m_nKind == ITEMKIND_GAME && s.selected != s.currentGame;
        if (chosen)
            name = s.selected->GetName();
        // The tree is walked for names only when a list will be needed: not after a refusal, and
        // not when the selection already settles the game.
        if (!refusal && !chosen && m_pTree)
            names = vnw::GameChoices(m_pTree->Entries());
    }
    if (refusal) {
        ShowMessageBox(*refusal, 0);
        return;
    }
    if (chosen) {
        if (ILobbyTree* tree = ui::Find<ILobbyTree>())
            tree->RequestJoinGame(name);
        return;
    }
    if (names.empty()) {
        ShowMessageBox("There are no Games available to join at this time!", 0);
        return;
    }
    ChooseAndRepeat(names, "Select a Game", "\nPlease select the Game that you wish to join.", IDC_JOIN_GAME);
}

void CGPMainFrame::OnInvitePlayer()
{
    std::optional<std::string> refusal;
    bool chosen = false;
    std::string name;
    std::vector<std::string> names;
    {
        CDeferringLockGuard lock(TreeModelLock());
        const vnw::CommandState s = CommandStateLocked();
        refusal = vnw::InviteRefusal(s);
        // Any selected member counts as chosen. No further test is made here, so a reason against
        // inviting that member has to come from InviteRefusal, whose answer is acted on first.
        chosen = s.selected && s.selected->m_nKind == ITEMKIND_MEMBER;
        if (chosen)
            name = s.selected->GetName();
        if (!refusal && !chosen && m_pTree)
            names = vnw::InviteChoices(m_pTree->Entries());
    }
    if (refusal) {
        ShowMessageBox(*refusal, 0);
        return;
    }
    if (chosen) {
        if (ILobbyTree* tree = ui::Find<ILobbyTree>())
            tree->InviteMember(name);
        return;
    }
    if (names.empty()) {
        ShowMessageBox("There are no Players available to invite at this time!", 0);
        return;
    }
    ChooseAndRepeat(
        names, "Select a Player", "\nPlease select the Player that you wish to invite.", IDC_INVITE_PLAYER);
}

// Leaves the current game, after a Yes where LeaveGameAsks wants one. Without a current game
// nothing happens and no box appears. Both answers come from the same reading of the state, and
// the question is put after the lock is released.
void CGPMainFrame::OnLeaveGame()
{
    bool asks = false;
    bool inGame = false;
    {
        CDeferringLockGuard lock(TreeModelLock());
        const vnw::CommandState s = CommandStateLocked();
        asks = vnw::LeaveGameAsks(s);
        inGame = s.currentGame != nullptr;
    }
    if (!inGame)
        return;
    if (asks && ShowMessageBox(vnw::kLeaveAsCaptain, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (ILobbyTree* tree = ui::Find<ILobbyTree>())
        tree->LeaveGame();
}

// Asks for the selected room's players (kind 1) or games (kind 2). Any other selection, or none,
// is ignored without a box.
void CGPMainFrame::OnViewRoom(int kind)
{
    std::string name;
    int roomId = -1;
    {
        CDeferringLockGuard lock(TreeModelLock());
        const CTreeItemData* sel = m_pTree ? m_pTree->GetSelectedEntry() : nullptr;
        if (!sel || sel->m_nKind != ITEMKIND_ROOM)
            return;
        const auto* room = static_cast<const CRoomItemData*>(sel);
        name = room->m_strName;
        roomId = room->m_nRoomId;
    }
    // The room's name and the kind are recorded before the view is requested, so they are already
    // in place when an answer arrives.
    g_LocalMember.SetViewRequest(name, kind);
    if (ILobbyTree* tree = ui::Find<ILobbyTree>())
        tree->RequestRoomView(roomId);
}

void CGPMainFrame::OnFindOpponent()
{
    // The dialog works on a copy of the preferred list, so s_mxLists is not held while it is open;
    // nothing is written back from here.
    std::vector<std::string> preferred = Lists().preferred;
    CdlgFindOpponent dialog(this, &preferred);
    if (dialog.DoModal() != IDOK)
        return;
    const std::string own = g_LocalMember.GetName();
    if (dialog.m_strMemberName == own) {
        ShowMessageBox("You are Member " + own + "!", 0);
        return;
    }
    if (ILobbyTree* tree = ui::Find<ILobbyTree>())
        tree->FindMember(dialog.m_strMemberName);
}

void CGPMainFrame::OnPreferences()
{
    std::vector<std::string> names;
    // The dialog edits this copy of the mute list. Cancel leaves the kept list as it was, and OK
    // replaces it whole, under s_mxLists because other threads read it through IsMuted.
    std::vector<std::string> muted = Lists().mute;
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (m_pTree)
            names = vnw::PreferenceNames(m_pTree->Entries(), muted);
    }
    CdlgPreferences dialog(this, &names, &muted);
    if (dialog.DoModal() != IDOK)
        return;
    std::lock_guard lock(s_mxLists);
    m_MuteList = std::move(muted);
}

void CGPMainFrame::OnRemoveFromGame()
{
    std::string name;
    {
        CDeferringLockGuard lock(TreeModelLock());
        const vnw::CommandState s = CommandStateLocked();
        // The menu item shows only for moderators; the command itself checks it again.
        if (!vnw::CommandEnabled(vnw::kCmdRemoveFromGame, s).value_or(false))
            return;
        // This relies on CommandEnabled answering true for this id only when an entry is selected.
        // If that rule were loosened, the null selection would have to be tested here.
        name = s.selected->GetName();
    }
    auto lobby = theApp.m_pLobbyConnection.Get();
    if (!lobby)
        return;
    // The member is told before being removed. Only a failed removal brings up the box; the result
    // of the message is not looked at.
    lobby->SendSysOpMessage(name, vnw::kRemovedByModerator);
    if (!lobby->SendRemoveMember(name))
        ShowMessageBoxEx(nullptr, vnw::kRemoveFailed, "Communications Error", 0);
}

void CGPMainFrame::OnComplaint()
{
    // Checked before the dialog opens, so that no one writes a complaint while there is no
    // connection to send it over.
    if (!theApp.m_bLobbyConnected) {
        ShowMessageBox("Communications Error.  Unable to transmit complaints at this time.", 0);
        return;
    }
    std::vector<CTreeItemData*> entries;
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (m_pTree)
            for (const CTreeItemData* e : m_pTree->Entries())
                entries.push_back(const_cast<CTreeItemData*>(e));
    }
    CdlgUserComplaint dialog(&entries, this);
    if (dialog.DoModal() != IDOK)
        return;
    // The excerpt is taken after OK, so it includes chat lines that arrived while the dialog was
    // open. The display's text is converted to code page 1252 before it is joined to the comment.
    const std::string chat = m_pChatDisplay ? vnw::ToCp1252(m_pChatDisplay->GetValue()) : std::string();
    const std::string text = vnw::ComplaintWithExcerpt(dialog.m_strComment, chat);
    // The connection is fetched only now, since it can end while the dialog is open.
    if (auto lobby = theApp.m_pLobbyConnection.Get())
        lobby->SendComplaint(dialog.m_strTarget.c_str(), text.c_str());
}

void CGPMainFrame::OpenWebLink(int id)
{
    const vnw::Settings& cfg = vnw::GetSettings();
    std::string url;
    switch (id) {
    case vnw::kCmdOnlineHelp:
        url = cfg.onlineHelpPage;
        break;
    case vnw::kCmdCompanyHomePage:
        url = cfg.companyHomePage;
        break;
    case vnw::kCmdForum:
        url = cfg.forumPage;
        break;
    case vnw::kCmdNews:
        url = cfg.newsPage;
        break;
    case vnw::kCmdFaqs:
        url = cfg.faqPage;
        break;
    // Both home page ids, the menu item's and the button's, end up here.
    default:
        url = cfg.homePage;
        break;
    }
    // The wording is fixed before the opener starts and is captured by value, because the callback
    // can run after this method has returned. It does not capture the frame either, so it does not
    // depend on the window still existing.
    const std::string text = vnw::NoBrowserText(id == vnw::kCmdOnlineHelp);
    // The opener's end is awaited on its own thread; the box comes back to this one.
    const bool started = vnw::ShellOpen(url, [text](bool ok) {
        if (!ok)
            ui::Post([text] { ShowMessageBox(text, 0); });
    });
    // A failure to start is reported here at once; a failure found later comes through the
    // callback.
    if (!started)
        ShowMessageBox(text, 0);
}

// Needs m_pPanel, which becomes the banner's parent. The look, texts, image and cursors are all
// set before Create, so the window starts with them in place. False means that no banner exists
// and m_pAdBanner is null.
bool CGPMainFrame::CreateAdBanner()
{
    const vnw::BannerLook look = vnw::ReadBannerLook(m_hResourceDll.get());
    // Kept in a member because the banner only borrows the bitmap: it must outlive the banner's
    // use of it.
    m_pBannerBitmap = std::make_unique<wxBitmap>(vnw::LoadBannerBitmap(m_hResourceDll.get()));
    m_pAdBanner = new CAdBannerWnd();
    CAdBanner& core = m_pAdBanner->Core();
    core.m_bForceImageMode = look.forceImageMode;
    core.m_bStaticImageOnly = look.staticImageOnly;
    core.m_strUserName = g_LocalMember.GetName();
    core.m_strGameId = "QOR";
    core.m_strSku = "";
    core.m_strDefaultURL = look.defaultUrl;
    core.m_strDefaultPopupText = look.popupText;
    core.m_bShowDefaultImage = TRUE;
    core.m_bAppendInfoToDefaultURL = FALSE;
    core.m_bClickable = TRUE;
    core.m_bAutoStart = TRUE;
    m_pAdBanner->SetDefaultBitmap(*m_pBannerBitmap);
    m_pAdBanner->SetFrameStyle(BANNER_FRAME_SUNKEN, 2, static_cast<COLORREF>(-1), nullptr);
    m_pAdBanner->SetPopupOptions(TRUE, static_cast<COLORREF>(-1), static_cast<COLORREF>(-1),
        static_cast<COLORREF>(-1), POPUP_FONT_NO_CHANGE, POPUP_FACE_NO_CHANGE);
    m_pAdBanner->SetCursors(LoadResourceCursor(457), wxCursor());
    if (!m_pAdBanner->Create(m_pPanel)) {
        // With Create failed, the panel has not taken the banner over, so it is deleted here, and
        // the pointer is cleared for those who read it through AdBanner().
        delete m_pAdBanner;
        m_pAdBanner = nullptr;
        return false;
    }
    return true;
}
