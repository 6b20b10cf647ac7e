/*
 * Runs the log-in dialog on a shared copy of the caller's state. OnInitDialog fills the fields,
 * then the list of remembered members, and binds the events after that. A name that is typed or
 * picked goes to LoadSavedPassword, which sets the password field, its editable state and the
 * check box together. OnEnter and OnCreateMember both read the controls with TakeFields and end
 * with IDOK; createMember in the state tells the caller which of the two it was.
 */
#include "lobby/dialogs/CdlgLogIn.h"

#include "lobby/look/DibImage.h"
#include "lobby/look/Text.h"
#include "lobby/dialogs/CdlgMembershipProfile.h"
#include "lobby/dialogs/CdlgNewMember.h"
#include "lobby/dialogs/DialogLogic.h"
#include "lobby/dialogs/DialogSupport.h"
#include "lobby/ui/FirstPlace.h"
#include "lobby/ui/UiHost.h"
#include "platform/Registry.h"
#include "session/CLobbyApp.h"
#include "session/ui/MessageBoxes.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <algorithm>

namespace {

constexpr unsigned kLogoBitmap = 328;
constexpr int kLogoWidth = 191;
constexpr int kLogoHeight = 88;
constexpr int kLobbyWidth = 600; // the lobby window's client area
constexpr int kLobbyHeight = 400;

} // namespace

CdlgLogIn::CdlgLogIn(wxWindow* parent, std::shared_ptr<LogInDialogState> state)
    : ui::ModelessDialog(parent, "QOR.NET", IDCANCEL, wxBORDER_RAISED)
    , m_state(std::move(state))
{
}

CdlgLogIn* CdlgLogIn::Create(wxWindow* parent, std::shared_ptr<LogInDialogState> state)
{
    auto* dialog = new CdlgLogIn(parent, std::move(state));
    if (!dialog->OnInitDialog()) {
        dialog->EndWith(IDCANCEL);
        return nullptr;
    }
    return dialog;
}

bool CdlgLogIn::OnInitDialog()
{
    m_panel = dlg::LoadTemplate(this, "127");
    if (!m_panel)
        return false;
    m_comboMemberName = dlg::Ctrl<wxComboBox>(m_panel, 1028);
    m_editPassword = dlg::Ctrl<wxTextCtrl>(m_panel, 1027);
    m_btnSavePassword = dlg::Ctrl<wxCheckBox>(m_panel, 1161);
    auto* enter = dlg::Ctrl<wxButton>(m_panel, 1);
    auto* create = dlg::Ctrl<wxButton>(m_panel, 1024);
    auto* exit = dlg::Ctrl<wxButton>(m_panel, 2);
    if (!m_comboMemberName || !m_editPassword || !m_btnSavePassword || !enter || !create || !exit)
        return false;
    dlg::PutTemplate(this, m_panel);

    // The current name and password appear, then the remembered members replace them.
    PutFields();
    // The box starts ticked only if the state asks for it and saving is offered at all.
    m_btnSavePassword->SetValue(m_state->savePassword && m_state->savePasswordOffered);
    m_btnSavePassword->Enable(m_state->savePasswordOffered);
    FillMemberList();

    // This runs at each change of the text, and a name without a saved password empties the
    // password field. A password typed before the name is finished is therefore lost.
    m_comboMemberName->Bind(wxEVT_TEXT,
        [this](wxCommandEvent&) { LoadSavedPassword(vnw::ToCp1252(m_comboMemberName->GetValue())); });
    // The name comes from the list entry the event points to, so it does not matter whether the
    // edit field already shows the choice.
    m_comboMemberName->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& e) {
        LoadSavedPassword(vnw::ToCp1252(m_comboMemberName->GetString(e.GetSelection())));
    });
    m_btnSavePassword->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSavePassword(); });
    enter->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEnter(); });
    create->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCreateMember(); });
    exit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(IDCANCEL); });
    enter->SetDefault();
    dlg::HandleKeys(
        this, [this] { OnEnter(); }, [this] { EndWith(IDCANCEL); });
    m_panel->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
    // With names in its list the toolkit's combo box takes Tab to its own drop-down button,
    // and the password typed next would be lost: Tab goes from the name to the password.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        const wxWindow* focus = wxWindow::FindFocus();
        // The focus may be on the combo box itself or on a text control inside it, so the parent
        // is tested too.
        const bool inName = focus && (focus == m_comboMemberName || focus->GetParent() == m_comboMemberName);
        if (e.GetKeyCode() == WXK_TAB && !e.ShiftDown() && !e.ControlDown() && inName) {
            m_editPassword->SetFocus();
            return;
        }
        // A char hook that is not skipped swallows the key, so everything but the plain Tab
        // handled above is passed on.
        e.Skip();
    });

    // Fit comes before the placing, which works with the dialog's final size.
    Fit();
    CentreOnScreen();
    // Over the place where the remembered member's lobby window opens.
    if (m_comboMemberName->GetCount() > 0) {
        const std::string name = vnw::ToCp1252(m_comboMemberName->GetString(0));
        const wxPoint lobby(theApp.GetMemberInt("LobbyLeft", name), theApp.GetMemberInt("LobbyTop", name));
        // A negative position, or one that lies on no display now connected, leaves the dialog
        // centred on the screen.
        if (lobby.x >= 0 && lobby.y >= 0 && wxDisplay::GetFromPoint(lobby) != wxNOT_FOUND) {
            // Centres the dialog in the lobby's area: one 400 wide moves (600 - 400) / 2 = 100 to
            // the right. For a dialog larger than the area the offset would be negative, and max
            // keeps its corner on the lobby's corner instead.
            Move(lobby
                + wxSize(std::max(0, (kLobbyWidth - GetSize().x) / 2),
                    std::max(0, (kLobbyHeight - GetSize().y) / 2)));
            ui::KeepFirstPlace(*this);
        }
    }
    m_comboMemberName->SetFocus();
    return true;
}

// Has a lasting effect besides filling the list: members picked as forgotten are deleted from the
// stored data each time the dialog opens. When no member is left to show, the fields keep what
// PutFields wrote.
void CdlgLogIn::FillMemberList()
{
    const vnw::RegKey players = theApp.ProfileRoot().Sub("Players");
    if (!vnw::GetRegistry()->KeyExists(players))
        return;
    std::vector<dlg::CRememberedMember> enumerated;
    for (const std::string& name : theApp.EnumMembers()) {
        // A member without a TimeStamp gets 0. The stored value is unsigned but is compared as a
        // signed 32-bit number from here on.
        const uint32_t stamp = vnw::RegGetDword(theApp.MemberSection(name), "TimeStamp", 0);
        enumerated.push_back({name, static_cast<int32_t>(stamp)});
    }
    // Deleting starts only after the enumeration is complete, so it cannot disturb the loop above.
    const dlg::RememberedList list = dlg::SelectRememberedMembers(enumerated, dlg::NowSeconds());
    for (const std::string& name : list.forget)
        theApp.DeleteMember(name);
    for (const std::string& name : list.shown)
        m_comboMemberName->Append(vnw::FromCp1252(name));
    if (!list.shown.empty()) {
        // SetSelection sends no event, so the password of the first member has to be loaded by an
        // explicit call.
        m_comboMemberName->SetSelection(0);
        LoadSavedPassword(list.shown.front());
    }
    m_comboMemberName->SetMaxLength(dlg::kMemberNameMax);
}

// An empty result stands for "nothing saved", "saving not offered" and "no name" alike, and
// callers test only for that. A saved password longer than kPasswordMax is cut to the field's
// limit.
std::string CdlgLogIn::SavedPasswordOf(const std::string& memberName) const
{
    if (!m_state->savePasswordOffered || memberName.empty())
        return {};
    std::string saved = theApp.GetSavedPassword(memberName);
    if (saved.size() > dlg::kPasswordMax)
        saved.resize(dlg::kPasswordMax);
    return saved;
}

// A saved password is shown with the box ticked and the field locked; without one the field is
// empty and open for typing. ChangeValue sets the text without sending a text event.
void CdlgLogIn::LoadSavedPassword(const std::string& memberName)
{
    const std::string saved = SavedPasswordOf(memberName);
    m_btnSavePassword->SetValue(!saved.empty());
    m_editPassword->ChangeValue(vnw::FromCp1252(saved));
    m_editPassword->SetEditable(saved.empty());
}

void CdlgLogIn::OnSavePassword()
{
    // Clearing the box unlocks the field so that another password can be typed. Ticking it locks
    // the field with whatever it holds, so the password has to be typed first.
    m_editPassword->SetEditable(!m_btnSavePassword->GetValue());
}

bool CdlgLogIn::TakeFields()
{
    // Both texts are read into locals, so a field that fails its check leaves the whole state as
    // it was, even when the other one was fine.
    std::string name = m_state->memberName;
    std::string password = m_state->password;
    if (!dlg::TakeText(m_editPassword, password, dlg::kPasswordMax)
        || !dlg::TakeText(m_comboMemberName, name, dlg::kMemberNameMax))
        return false;
    m_state->memberName = name;
    m_state->password = password;
    m_state->savePassword = m_state->savePasswordOffered && m_btnSavePassword->GetValue();
    return true;
}

void CdlgLogIn::PutFields()
{
    dlg::PutText(m_editPassword, m_state->password, dlg::kPasswordMax);
    dlg::PutText(m_comboMemberName, m_state->memberName, dlg::kMemberNameMax);
}

void CdlgLogIn::OnEnter()
{
    if (HasEnded())
        return;
    if (!TakeFields())
        return;
    // A name made of blanks alone counts as missing. The dialog stays open after the message, with
    // the state already holding the fields' values.
    if (dlg::TrimRight(m_state->memberName).empty()) {
        dlg::OwnedBox(this, "You must enter a Member name.", MB_OK);
        return;
    }
    if (m_state->savePassword) {
        // With the box ticked, a password already saved under this name wins over the field's
        // text; the field counts only when nothing is saved.
        const std::string saved = SavedPasswordOf(m_state->memberName);
        if (!saved.empty())
            m_state->password = saved;
    }
    m_state->createMember = false;
    EndWith(IDOK);
}

void CdlgLogIn::OnCreateMember()
{
    if (HasEnded())
        return;
    // Each nested dialog may outlive this one when the library closes its dialogs meanwhile.
    wxWeakRef<wxWindow> self(this);
    // The order of the tests matters: once this dialog is destroyed, self is null and the
    // condition stops before HasEnded touches a dead object. Declining the policy returns to the
    // log-in dialog.
    if (RunMembershipPolicy(nullptr, false) != IDOK || !self || HasEnded())
        return;
    // The end code is not used: however the notice is closed, registration goes on as long as this
    // dialog still stands.
    RunEmailVerification(nullptr);
    if (!self || HasEnded())
        return;
    if (!TakeFields())
        return;
    // The sheet starts with the name and password typed so far. Its values reach the state only
    // after IDOK, so a cancelled sheet leaves the log-in dialog open as it was.
    CMemberProfile profile;
    profile.m_strMemberName = m_state->memberName;
    profile.m_strPassword = m_state->password;
    if (RunMembershipProfileSheet(this, true, profile) != IDOK || !self || HasEnded())
        return;
    m_state->memberName = profile.m_strMemberName;
    m_state->password = profile.m_strPassword;
    m_state->newProfile = profile;
    PutFields();
    m_state->createMember = true;
    EndWith(IDOK);
}

void CdlgLogIn::OnPaint()
{
    // The paint DC is created before anything can return, because a paint handler must create one
    // even if it draws nothing.
    wxPaintDC dc(m_panel);
    const wxSize client = m_panel->GetClientSize();
    const wxRect combo = m_comboMemberName->GetRect();
    // Centres the logo across the panel and between the panel's top and the combo box. In a panel
    // 400 wide with the combo box at 100, that is x = 200 - 95 = 105 and y = 50 - 44 = 6.
    const wxPoint at(client.GetWidth() / 2 - kLogoWidth / 2, combo.GetTop() / 2 - kLogoHeight / 2);
    CDibImage logo;
    if (!logo.LoadResource(kLogoBitmap))
        return;
    logo.RealizePalette(dc);
    logo.DrawTransparent(dc, at, wxSize(kLogoWidth, kLogoHeight), RGB(0, 255, 0));
    logo.Free();
}

int CLogInDialog::RunLogIn(LogInDialogState& state)
{
    if (!vnw::UiHost::Start())
        return IDCANCEL;
    // The factory and the dialog share ownership of the copy, so it stays valid for the dialog
    // even if this call has already returned.
    auto copy = std::make_shared<LogInDialogState>(state);
    const int code = ui::RunDialog(
        [copy]() -> ui::ModelessDialog* { return CdlgLogIn::Create(nullptr, copy); }, IDCANCEL, IDCANCEL);
    if (code == IDOK)
        state = *copy;
    return code;
}
