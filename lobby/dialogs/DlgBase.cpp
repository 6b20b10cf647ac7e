#include "lobby/dialogs/DlgBase.h"

#include <algorithm>

#include "lobby/ui/SessionView.h"
#include "lobby/look/Text.h"
#include "lobby/look/XrcResources.h"
#include "session/CTreeItemData.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"
#include "session/ui/WaitCursor.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textentry.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <mutex>

namespace roomdlg {

bool TreeHasEntry(const std::string& name)
{
    ILobbyTree* tree = ui::Find<ILobbyTree>();
    if (!tree)
        return false;
    // No thread holds the model lock while it waits for the UI thread, so taking it here is safe.
    CDeferringLockGuard lock(TreeModelLock());
    return tree->FindEntry(name) != nullptr;
}

DialogHooks& Hooks()
{
    // Never destroyed: a dialog may still run while the process's statics go.
    static DialogHooks& hooks = *new DialogHooks {
        TreeHasEntry,
        [](const std::string&) {},
        [](int id) {
            if (wxWindow* lobby = vnw::GetSessionView().LobbyWindow()) {
                auto* click = new wxCommandEvent(wxEVT_BUTTON, id);
                wxQueueEvent(lobby, click);
            }
        },
    };
    return hooks;
}

CheckedDialog::CheckedDialog(wxWindow* parent, const char* templateName, const std::string& title)
    : ui::ModelessDialog(parent, vnw::FromCp1252(title), IDCANCEL)
{
    LoadXrcResources();
    m_panel = wxXmlResource::Get()->LoadPanel(this, templateName);
    auto* top = new wxBoxSizer(wxVERTICAL);
    if (m_panel)
        top->Add(m_panel, 1, wxEXPAND);
    SetSizerAndFit(top);
    // A window manager whose frame is not the size the toolkit guessed leaves the client area
    // a little smaller than fitted: it grows back, so that no text is cut.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        if (!GetSizer())
            return;
        const wxSize need = GetSizer()->GetMinSize();
        const wxSize have = GetClientSize();
        if (have.x < need.x || have.y < need.y)
            CallAfter([this, need] {
                const wxSize now = GetClientSize();
                if (now.x < need.x || now.y < need.y)
                    SetClientSize(wxSize(std::max(now.x, need.x), std::max(now.y, need.y)));
            });
    });

    SetAffirmativeId(IDOK);
    // Esc and the close box go through OnCancel, which may refuse them.
    SetEscapeId(wxID_NONE);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (!m_busy)
                OnOK();
        },
        IDOK);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (!m_busy)
                OnCancel();
        },
        IDCANCEL);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() != WXK_ESCAPE) {
            e.Skip();
            return;
        }
        if (!m_busy)
            OnCancel();
    });
}

void CheckedDialog::OnCancel()
{
    EndWith(IDCANCEL);
}

void CheckedDialog::OnCloseBox(wxCloseEvent& e)
{
    if (!m_busy)
        OnCancel();
    if (!HasEnded() && e.CanVeto())
        e.Veto();
    else if (!HasEnded())
        EndWith(IDCANCEL);
}

bool CheckedDialog::Refuse(const Problem& problem)
{
    m_lastProblemField = problem.field;
    wxWeakRef<CheckedDialog> self(this);
    m_busy = true;
    ShowMessageBox(problem.message, problem.flags);
    // The box ran a loop of its own: the dialog may have been ended (and deleted) meanwhile.
    if (!self || self->HasEnded())
        return false;
    m_busy = false;
    if (problem.field != 0)
        FocusCtrl(this, problem.field);
    return true;
}

void CheckedDialog::Beep()
{
    if (auto* beep = ui::Find<IBeep>())
        beep->Beep();
    else
        wxBell();
}

std::string GetCtrlText(const wxWindow* root, int id)
{
    wxWindow* w = root ? root->FindWindow(id) : nullptr;
    if (auto* entry = dynamic_cast<wxTextEntry*>(w))
        return vnw::ToCp1252(entry->GetValue());
    return w ? vnw::ToCp1252(w->GetLabel()) : std::string();
}

void SetCtrlText(wxWindow* root, int id, const std::string& text)
{
    wxWindow* w = root ? root->FindWindow(id) : nullptr;
    if (auto* entry = dynamic_cast<wxTextEntry*>(w))
        entry->ChangeValue(vnw::FromCp1252(text));
    else if (w)
        w->SetLabel(vnw::FromCp1252(text));
}

bool IsCtrlChecked(const wxWindow* root, int id)
{
    wxWindow* w = root ? root->FindWindow(id) : nullptr;
    if (auto* box = dynamic_cast<wxCheckBox*>(w))
        return box->GetValue();
    if (auto* radio = dynamic_cast<wxRadioButton*>(w))
        return radio->GetValue();
    return false;
}

void SetCtrlChecked(wxWindow* root, int id, bool checked)
{
    wxWindow* w = root ? root->FindWindow(id) : nullptr;
    if (auto* box = dynamic_cast<wxCheckBox*>(w))
        box->SetValue(checked);
    else if (auto* radio = dynamic_cast<wxRadioButton*>(w))
        radio->SetValue(checked);
}

void EnableCtrl(wxWindow* root, int id, bool enable)
{
    if (wxWindow* w = root ? root->FindWindow(id) : nullptr)
        w->Enable(enable);
}

void FocusCtrl(wxWindow* root, int id)
{
    if (wxWindow* w = root ? root->FindWindow(id) : nullptr)
        w->SetFocus();
}

std::string CheckedDialog::Text(int id) const
{
    return GetCtrlText(this, id);
}

void CheckedDialog::SetText(int id, const std::string& text)
{
    SetCtrlText(this, id, text);
}

bool CheckedDialog::Checked(int id) const
{
    return IsCtrlChecked(this, id);
}

void CheckedDialog::SetChecked(int id, bool checked)
{
    SetCtrlChecked(this, id, checked);
}

void CheckedDialog::EnableCtrl(int id, bool enable)
{
    roomdlg::EnableCtrl(this, id, enable);
}

void CheckedDialog::Fit()
{
    // The template's panel keeps the minimum size its texts had when it was loaded; a prompt
    // set since (of several lines) would push OK and Cancel out of the window.
    if (m_panel && m_panel->GetSizer())
        m_panel->GetSizer()->SetSizeHints(m_panel);
    ui::ModelessDialog::Fit();
}

void CheckedDialog::Relayout()
{
    if (m_panel)
        m_panel->Layout();
    Layout();
}

wxWindow* ParentOrLobby(wxWindow* parent)
{
    return parent ? parent : vnw::GetSessionView().LobbyWindow();
}

int RunOnUi(std::function<ui::ModelessDialog*()> make)
{
    auto checked = [make = std::move(make)]() -> ui::ModelessDialog* {
        ui::ModelessDialog* dialog = make();
        // A dialog without its template would hand back empty fields as if they were typed.
        if (auto* d = dynamic_cast<CheckedDialog*>(dialog); d && !d->IsLoaded()) {
            d->Destroy();
            return nullptr;
        }
        return dialog;
    };
    return ui::RunDialog(std::move(checked), IDCANCEL, IDCANCEL);
}

} // namespace roomdlg
