/*
 * Shows the preferences on two notebook pages, general and chat, and stores them on OK. The window
 * creates both pages, loads their settings into the controls and links their buttons for changing
 * pages. On OK it checks the chat page, then lets each page read its controls and write its
 * values. The settings are stored by the pages themselves on the UI thread; only the mute list
 * travels back, through a shared vector that CdlgPreferences::DoModal copies to the caller after
 * IDOK.
 */
#include "lobby/dialogs/Preferences.h"

#include "lobby/look/Text.h"
#include "lobby/look/XrcResources.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/notebook.h>
#include <wx/xrc/xmlres.h>

#include <memory>

using namespace roomdlg;

namespace {

// Radio indices as the registry keeps them; a stored index outside the group checks the first.
void SetRadioIndex(wxWindow* root, const int (&ids)[3], int index)
{
    // A stored 2 checks the third button, while -1 or 7 checks the first. The parameter type
    // accepts only arrays of exactly three ids, which is what the range test relies on.
    SetCtrlChecked(root, ids[(index >= 0 && index <= 2) ? index : 0], true);
}

// Gives 0 when no button is checked, so the result is always a valid index into the id array.
int RadioIndex(const wxWindow* root, const int (&ids)[3])
{
    for (int i = 0; i < 3; ++i)
        if (IsCtrlChecked(root, ids[i]))
            return i;
    return 0;
}

// The position in each of these arrays is the stored value. Changing the order would give settings
// already saved another meaning.
constexpr int kInviteIds[3] = {IDC_INVITES_ALL, IDC_INVITES_NONE, IDC_INVITES_PREFERRED};
constexpr int kJoinIds[3] = {IDC_JOINS_ALL, IDC_JOINS_NONE, IDC_JOINS_PREFERRED};
constexpr int kMuteIds[3] = {IDC_MUTE_OFF, IDC_MUTE_ALL, IDC_MUTE_SPECIFIC};

// Counts the root itself as within, and gives false for a null window.
bool IsWithin(const wxWindow* w, const wxWindow* root)
{
    for (; w; w = w->GetParent())
        if (w == root)
            return true;
    return false;
}

} // namespace

// --- General page ---

CdlgPrefGeneral::CdlgPrefGeneral(wxWindow* parent)
{
    // The resources must be loaded before the panel is looked up. If the panel cannot be built
    // from them, Create still makes an empty one, so the notebook gets a real window as its page.
    LoadXrcResources();
    if (!wxXmlResource::Get()->LoadPanel(this, parent, "399"))
        Create(parent);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // Tested at the click, because the dialog sets the callback only after the page has
            // been constructed.
            if (m_onOtherPage)
                m_onOtherPage();
        },
        IDC_PREF_OTHER_PAGE);
}

// Fills the members from the stored values and then the controls from the members; SaveSettings
// goes the opposite way.
void CdlgPrefGeneral::LoadSettings()
{
    const PrefGeneralValues v = LoadPrefGeneral();
    m_bExpandGames = v.expandGames;
    m_bJustNewMessages = v.justNewMessages;
    m_bNoJoinDuringGame = v.noJoinDuringGame;
    m_nRefuseInvites = v.refuseInvites;
    m_nRefuseJoins = v.refuseJoins;
    m_bShowToolTips = v.showToolTips;
    m_bSortTree = v.sortTree;
    ToControls();
}

void CdlgPrefGeneral::ToControls()
{
    SetCtrlChecked(this, IDC_EXPAND_GAMES, m_bExpandGames != 0);
    SetCtrlChecked(this, IDC_JUST_NEW_MESSAGES, m_bJustNewMessages != 0);
    SetCtrlChecked(this, IDC_NO_JOIN_DURING_GAME, m_bNoJoinDuringGame != 0);
    SetRadioIndex(this, kInviteIds, m_nRefuseInvites);
    SetRadioIndex(this, kJoinIds, m_nRefuseJoins);
    SetCtrlChecked(this, IDC_SHOW_TOOLTIPS, m_bShowToolTips != 0);
    SetCtrlChecked(this, IDC_SORT_TREE, m_bSortTree != 0);
}

void CdlgPrefGeneral::FromControls()
{
    m_bExpandGames = IsCtrlChecked(this, IDC_EXPAND_GAMES) ? 1 : 0;
    m_bJustNewMessages = IsCtrlChecked(this, IDC_JUST_NEW_MESSAGES) ? 1 : 0;
    m_bNoJoinDuringGame = IsCtrlChecked(this, IDC_NO_JOIN_DURING_GAME) ? 1 : 0;
    m_nRefuseInvites = RadioIndex(this, kInviteIds);
    m_nRefuseJoins = RadioIndex(this, kJoinIds);
    m_bShowToolTips = IsCtrlChecked(this, IDC_SHOW_TOOLTIPS) ? 1 : 0;
    m_bSortTree = IsCtrlChecked(this, IDC_SORT_TREE) ? 1 : 0;
}

// Reads the controls first, so the members match the screen, then stores them and applies the tool
// tip and sorting choices to the running lobby. It has no failure path and returns 1.
int CdlgPrefGeneral::SaveSettings()
{
    FromControls();
    PrefGeneralValues v;
    v.expandGames = m_bExpandGames;
    v.justNewMessages = m_bJustNewMessages;
    v.noJoinDuringGame = m_bNoJoinDuringGame;
    v.refuseInvites = m_nRefuseInvites;
    v.refuseJoins = m_nRefuseJoins;
    v.showToolTips = m_bShowToolTips;
    v.sortTree = m_bSortTree;
    SavePrefGeneral(v);

    if (auto* frame = ui::Find<ILobbyFrame>())
        frame->ShowToolTips(m_bShowToolTips != 0);
    // Sorting is applied at once to the current room only. Turning the option off does not
    // rearrange anything here.
    if (m_bSortTree == 1) {
        std::string room;
        bool inRoom = false;
        {
            // The room entry is used only under the tree lock, and its name is copied out. The
            // hook is called after the lock is released, so it does not run with the tree locked.
            CDeferringLockGuard lock(TreeModelLock());
            if (const CRoomItemData* entry = g_LocalMember.m_pCurrentRoom.load()) {
                room = entry->m_strName;
                inRoom = true;
            }
        }
        if (inRoom && Hooks().sortRoom)
            Hooks().sortRoom(room);
    }
    return 1;
}

void CdlgPrefGeneral::OnShown()
{
    // Leaves the focus alone when it is already on this page or on the notebook itself, so a user
    // moving along the tabs by keyboard is not pulled into the page.
    const wxWindow* focus = wxWindow::FindFocus();
    if (IsWithin(focus, this) || (focus && focus == GetParent()))
        return;
    FocusCtrl(this, IDC_JUST_NEW_MESSAGES);
}

// --- Chat page ---

CdlgPrefChat::CdlgPrefChat(wxWindow* parent)
{
    LoadXrcResources();
    if (!wxXmlResource::Get()->LoadPanel(this, parent, "397"))
        Create(parent);
    // Null if the control is missing or of another class; the uses below test for that.
    m_pList = dynamic_cast<wxCheckListBox*>(FindWindow(IDC_MUTE_LIST));
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (m_onOtherPage)
                m_onOtherPage();
        },
        IDC_PREF_OTHER_PAGE);
    for (int id : kMuteIds)
        Bind(
            wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnModeClicked(); }, id);
}

// Keeps `muted` as a plain pointer and writes through it in SaveSettings, so the vector must
// outlive the page. The dialog ensures this by holding it in m_muted.
void CdlgPrefChat::LoadSettings(const std::vector<std::string>& names, std::vector<std::string>* muted)
{
    m_nMuteMode = theApp.GetMemberInt("MuteAll");
    m_pMuted = muted;
    m_entries = SortedNames(names);
    if (m_pList) {
        // Cleared first so that loading again does not double the rows; row i must stay
        // m_entries[i].
        m_pList->Clear();
        for (const std::string& name : m_entries)
            m_pList->Append(vnw::FromCp1252(name));
        if (muted) {
            const std::vector<bool> checks = ChecksFromList(m_entries, *muted);
            for (std::size_t i = 0; i < checks.size(); ++i)
                m_pList->Check(static_cast<unsigned>(i), checks[i]);
        }
        // An empty list offers nothing to check, whatever the mode.
        m_pList->Enable(m_nMuteMode == 2 && !m_entries.empty());
    }
    if (m_entries.empty())
        EnableCtrl(this, IDC_MUTE_SPECIFIC, false);
    m_bMaskObscenities = theApp.GetMemberInt("MaskObscenities");
    // Checking a button from code sends no event, so OnModeClicked does not run here. That is why
    // the list was enabled or disabled by hand above.
    SetRadioIndex(this, kMuteIds, m_nMuteMode);
    SetCtrlChecked(this, IDC_MASK_OBSCENITIES, m_bMaskObscenities != 0);
}

int CdlgPrefChat::ModeFromControls() const
{
    return RadioIndex(this, kMuteIds);
}

void CdlgPrefChat::OnModeClicked()
{
    // The checks stay whatever the mode: they are kept in the mute list on OK.
    if (m_pList)
        m_pList->Enable(IsCtrlChecked(this, IDC_MUTE_SPECIFIC));
}

// Only reads the controls, so the dialog can call it before anything is stored. It passes on the
// mode and whether at least one name is checked.
std::optional<Problem> CdlgPrefChat::Check() const
{
    bool anyChecked = false;
    if (m_pList)
        for (unsigned i = 0; i < m_pList->GetCount(); ++i)
            anyChecked = anyChecked || m_pList->IsChecked(i);
    return CheckPrefChat(ModeFromControls(), anyChecked);
}

int CdlgPrefChat::SaveSettings()
{
    // Returns 0 before the first write when there is a problem, and 1 after everything is stored.
    if (Check())
        return 0;
    m_nMuteMode = ModeFromControls();
    m_bMaskObscenities = IsCtrlChecked(this, IDC_MASK_OBSCENITIES) ? 1 : 0;
    theApp.WriteMemberInt("MuteAll", m_nMuteMode);
    // The mute list is updated in every mode, so names checked while muting is off are kept for
    // later.
    if (m_pMuted) {
        std::vector<bool> checks(m_entries.size(), false);
        if (m_pList)
            for (std::size_t i = 0; i < checks.size() && i < m_pList->GetCount(); ++i)
                checks[i] = m_pList->IsChecked(static_cast<unsigned>(i));
        *m_pMuted = MuteListFromChecks(m_entries, checks);
    }
    theApp.WriteMemberInt("MaskObscenities", m_bMaskObscenities);
    return 1;
}

void CdlgPrefChat::OnShown()
{
    // The mode is always 0 to 2 here, so it can index kMuteIds; the focus goes to the button that
    // is checked.
    const int mode = ModeFromControls();
    FocusCtrl(this, kMuteIds[mode]);
}

// --- the dialog ---

CdlgPreferencesWindow::CdlgPreferencesWindow(
    wxWindow* parent, const std::vector<std::string>& names, std::shared_ptr<std::vector<std::string>> muted)
    : CheckedDialog(ParentOrLobby(parent), "398", "QOR.NET Preferences")
    , m_muted(std::move(muted))
{
    // Without the notebook both page pointers stay null, and OnOK then ends the dialog as
    // cancelled.
    m_pTabs = Ctrl<wxNotebook>(IDC_PREF_TABS);
    if (m_pTabs) {
        // The notebook owns and deletes both pages with the dialog.
        m_pGeneral = new CdlgPrefGeneral(m_pTabs);
        m_pChat = new CdlgPrefChat(m_pTabs);
        m_pTabs->AddPage(m_pGeneral, "General");
        m_pTabs->AddPage(m_pChat, "Chat");
        m_pGeneral->m_onOtherPage = [this] { SelectPage(1); };
        m_pChat->m_onOtherPage = [this] { SelectPage(0); };
        m_pGeneral->LoadSettings();
        m_pChat->LoadSettings(names, m_muted.get());
        // Bound after the pages are added and loaded, so OnPageShown is not called for a
        // half-built dialog. Skipping the event lets the notebook handle it as well.
        m_pTabs->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
            e.Skip();
            OnPageShown(e.GetSelection());
        });
        m_pTabs->ChangeSelection(0);
    }
    Relayout();
    Fit();
    CentreOnParent();
    OnPageShown(0);
}

void CdlgPreferencesWindow::SelectPage(int index)
{
    if (!m_pTabs || index < 0 || index >= int(m_pTabs->GetPageCount()))
        return;
    // ChangeSelection sends no page-changed event, unlike SetSelection, so OnPageShown has to be
    // called directly.
    m_pTabs->ChangeSelection(static_cast<std::size_t>(index));
    OnPageShown(index);
}

void CdlgPreferencesWindow::OnPageShown(int index)
{
    // An index other than 0 or 1, such as -1 for no page, is ignored.
    if (index == 0 && m_pGeneral)
        m_pGeneral->OnShown();
    else if (index == 1 && m_pChat)
        m_pChat->OnShown();
}

void CdlgPreferencesWindow::OnOK()
{
    if (!m_pGeneral || !m_pChat) {
        EndWith(IDCANCEL);
        return;
    }
    // Both pages are checked before either writes, so a refusal stores nothing.
    if (auto problem = m_pChat->Check()) {
        Refuse(*problem);
        return;
    }
    // The general page cannot refuse, so its result is not used. The chat page repeats its check,
    // and the dialog closes only if it stored its values.
    m_pGeneral->SaveSettings();
    if (m_pChat->SaveSettings() == 1)
        EndWith(IDOK);
}

CdlgPreferences::CdlgPreferences(
    wxWindow* parent, const std::vector<std::string>* names, std::vector<std::string>* muted)
    : m_pNames(names)
    , m_pMuted(muted)
    , m_pParent(parent)
{
}

int CdlgPreferences::DoModal()
{
    const std::vector<std::string> names = m_pNames ? *m_pNames : std::vector<std::string>();
    // The window edits this copy, so the caller's mute list changes only after IDOK, on the
    // calling thread.
    auto muted
        = std::make_shared<std::vector<std::string>>(m_pMuted ? *m_pMuted : std::vector<std::string>());
    wxWindow* parent = m_pParent;
    const int code
        = RunOnUi([=]() -> ui::ModelessDialog* { return new CdlgPreferencesWindow(parent, names, muted); });
    if (code == IDOK && m_pMuted)
        *m_pMuted = *muted;
    return code;
}
