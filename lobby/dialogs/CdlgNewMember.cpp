/*
 * Shows the two texts that come before registration, the membership policy and the email notice,
 * and returns the user's answer as IDOK or IDCANCEL. Each Run function starts the UI host and
 * gives ui::RunDialog a factory, which builds the dialog, calls OnInitDialog and returns null if
 * that fails. SetViewOnly has to come before OnInitDialog, which reads the flag once to choose
 * between accepting or declining and merely reading.
 */
#include "lobby/dialogs/CdlgNewMember.h"

#include "lobby/look/Text.h"
#include "lobby/dialogs/DialogLogic.h"
#include "lobby/dialogs/DialogSupport.h"
#include "lobby/dialogs/PrintPort.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"
#include "session/ui/MessageBoxes.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace {

// The text is never shown selected: the focus puts the caret at the start.
void ShowAtStart(wxTextCtrl* edit, const std::string& text)
{
    edit->ChangeValue(vnw::FromCp1252(text));
    edit->SetSelection(0, 0);
    edit->ShowPosition(0);
    // Skip lets the control's own focus handling run, which may select the text. The caret is
    // therefore reset through CallAfter, once that handling is over; the call is queued on the
    // control itself and is dropped if the control is destroyed first.
    edit->Bind(wxEVT_SET_FOCUS, [edit](wxFocusEvent& e) {
        e.Skip();
        edit->CallAfter([edit] { edit->SetSelection(0, 0); });
    });
}

} // namespace

CdlgMembershipPolicy::CdlgMembershipPolicy(wxWindow* parent)
    : ui::ModelessDialog(parent, "Membership Policy", IDCANCEL, wxCAPTION)
{
}

bool CdlgMembershipPolicy::OnInitDialog()
{
    wxPanel* panel = dlg::LoadTemplate(this, "391");
    if (!panel)
        return false;
    m_editText = dlg::Ctrl<wxTextCtrl>(panel, 1210);
    auto* accept = dlg::Ctrl<wxButton>(panel, 1);
    auto* decline = dlg::Ctrl<wxButton>(panel, 2);
    auto* print = dlg::Ctrl<wxButton>(panel, 3);
    if (!m_editText || !accept || !decline || !print)
        return false;
    dlg::PutTemplate(this, panel);
    ShowAtStart(m_editText, dlg::PolicyText());

    if (m_bViewOnly) {
        // Accept and Print stand as a pair in the middle, keeping the gap that lay between
        // Accept and Decline: Decline and one of the two gaps go.
        decline->Disable();
        decline->Hide();
        if (wxSizer* row = decline->GetContainingSizer()) {
            const wxSizerItemList& items = row->GetChildren();
            size_t at = 0;
            // Looks for Decline's place in the row; a gap has no window and never matches. In a
            // row of Accept, gap, Decline, gap, Print, Decline is item 2, so item 3 is hidden and
            // Accept, gap, Print remain. The test below also covers Decline being last or not
            // found.
            while (at < items.size() && items[at]->GetWindow() != decline)
                ++at;
            if (at + 1 < items.size())
                row->Hide(at + 1);
        }
        accept->SetLabel("&OK");
        // Hiding items does not move the others, so the row has to be laid out again.
        panel->Layout();
    }
    accept->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(IDOK); });
    decline->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(IDCANCEL); });
    print->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrint(); });
    accept->SetDefault();
    dlg::HandleKeys(
        this, [this] { EndWith(IDOK); }, [this] { EndWith(IDCANCEL); });
    // Over the window it was opened from (the lobby's menu gives the lobby), else the screen's
    // middle.
    CentreOnParent();
    return true;
}

void CdlgMembershipPolicy::OnPrint()
{
    IPrintPort& port = GetPrintPort();
    // Two results keep the failures apart: no printer name means there is no default printer,
    // while a name with printed still false means the job itself failed.
    std::optional<std::string> printer;
    bool printed = false;
    {
        // The inner block ends the busy cursor before any of the message boxes appears.
        wxBusyCursor wait;
        printer = port.DefaultPrinter();
        if (printer)
            printed = port.PrintOnePage(*printer, "PolicyDoc", vnw::ToCp1252(m_editText->GetValue()));
    }
    if (!printer) {
        dlg::OwnedBox(
            this, "Unable to find a default printer for this system!", MB_ICONEXCLAMATION, "System Error");
        return;
    }
    if (!printed) {
        dlg::OwnedBox(this, "The QOR.NET membership policy could not be printed on \"" + *printer + "\".",
            MB_ICONEXCLAMATION, "System Error");
        return;
    }
    dlg::OwnedBox(
        this, "The QOR.NET membership policy has been sent to default printer \"" + *printer + "\".", MB_OK);
}

CdlgEmailVerification::CdlgEmailVerification(wxWindow* parent)
    : ui::ModelessDialog(parent, "Email Verification", IDCANCEL, wxCAPTION)
{
}

bool CdlgEmailVerification::OnInitDialog()
{
    wxPanel* panel = dlg::LoadTemplate(this, "393");
    if (!panel)
        return false;
    m_editText = dlg::Ctrl<wxTextCtrl>(panel, 1210);
    auto* ok = dlg::Ctrl<wxButton>(panel, 1);
    if (!m_editText || !ok)
        return false;
    dlg::PutTemplate(this, panel);
    ShowAtStart(m_editText, dlg::EmailVerificationText(vnw::GetSettings().emailHelpPage));
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(IDOK); });
    ok->SetDefault();
    // Esc gives IDCANCEL although OK is the only button; OnCreateMember treats both codes alike.
    dlg::HandleKeys(
        this, [this] { EndWith(IDOK); }, [this] { EndWith(IDCANCEL); });
    CentreOnScreen();
    return true;
}

int RunMembershipPolicy(wxWindow* parent, bool viewOnly)
{
    // A UI host that does not start looks like a declined policy to the caller, so OnCreateMember
    // stops the registration there.
    if (!vnw::UiHost::Start())
        return IDCANCEL;
    return ui::RunDialog(
        [parent, viewOnly]() -> ui::ModelessDialog* {
            auto* d = new CdlgMembershipPolicy(parent);
            d->SetViewOnly(viewOnly);
            if (d->OnInitDialog())
                return d;
            d->EndWith(IDCANCEL);
            return nullptr;
        },
        IDCANCEL, IDCANCEL);
}

int RunEmailVerification(wxWindow* parent)
{
    if (!vnw::UiHost::Start())
        return IDCANCEL;
    return ui::RunDialog(
        [parent]() -> ui::ModelessDialog* {
            // The factory holds the parent as a bare pointer, so a given parent must exist until
            // the dialog has been built.
            auto* d = new CdlgEmailVerification(parent);
            if (d->OnInitDialog())
                return d;
            d->EndWith(IDCANCEL);
            return nullptr;
        },
        IDCANCEL, IDCANCEL);
}
