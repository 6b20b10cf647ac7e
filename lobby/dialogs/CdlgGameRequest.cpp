/*
 * Puts a yes-or-no question on screen with a countdown and turns the answer, or the lack of one,
 * into an end code. Run starts the UI host and gives ui::RunDialog a factory; Create builds the
 * dialog, and OnInitDialog finds the controls and starts the timer as its last step. From then on
 * the buttons, the close box and the timer all lead to Finish, which stops the timer and ends the
 * dialog.
 */
#include "lobby/dialogs/CdlgGameRequest.h"

#include "lobby/look/Text.h"
#include "lobby/dialogs/DialogLogic.h"
#include "lobby/dialogs/DialogSupport.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/stattext.h>

CdlgGameRequest::CdlgGameRequest(wxWindow* parent, bool onTop)
    : ui::ModelessDialog(parent, "Game Request", REQUEST_NO,
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | (onTop ? wxSTAY_ON_TOP : 0))
    , m_timer(this, dlg::GAMEREQUEST_TIMER_ID)
{
}

CdlgGameRequest* CdlgGameRequest::Create(wxWindow* parent, const std::string& question, bool onTop)
{
    auto* dialog = new CdlgGameRequest(parent, onTop);
    // A dialog whose setup failed is ended through EndWith, and the caller gets null instead of
    // the object.
    if (!dialog->OnInitDialog(question)) {
        dialog->EndWith(REQUEST_NO);
        return nullptr;
    }
    return dialog;
}

bool CdlgGameRequest::OnInitDialog(const std::string& question)
{
    wxPanel* panel = dlg::LoadTemplate(this, "362");
    if (!panel)
        return false;
    dlg::PutTemplate(this, panel);
    m_question = dlg::Ctrl<wxStaticText>(panel, 1168);
    m_countdown = dlg::Ctrl<wxStaticText>(panel, 1169);
    m_btnYes = dlg::Ctrl<wxButton>(panel, 1170);
    m_btnNo = dlg::Ctrl<wxButton>(panel, 1171);
    // All four controls must be there before going on: the lines below and UpdateData use them
    // unchecked.
    if (!m_question || !m_countdown || !m_btnYes || !m_btnNo)
        return false;
    m_btnYes->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnYes(); });
    m_btnNo->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNo(); });
    Bind(wxEVT_TIMER, &CdlgGameRequest::OnTimer, this, dlg::GAMEREQUEST_TIMER_ID);
    dlg::HandleKeys(this, nullptr, [this] { Close(); });

    m_strQuestion = question;
    m_nSeconds = dlg::kGameRequestSeconds;
    m_nTicks = 0;
    m_strCountdown = dlg::CountdownText(m_nSeconds);
    UpdateData();
    Fit();
    // Over the member's own lobby, which the question is about, not just wherever the screen's
    // middle is (another program's window, another member's lobby).
    ui::CentreOverLobby(this);
    // OnTimer takes one off the count per tick whatever the interval is, so the count runs in real
    // seconds only when the setting is 1000 ms.
    m_timer.Start(vnw::GetSettings().gameRequestTickMs);
    return true;
}

void CdlgGameRequest::UpdateData()
{
    m_question->SetLabel(vnw::FromCp1252(m_strQuestion));
    m_countdown->SetLabel(vnw::FromCp1252(m_strCountdown));
}

void CdlgGameRequest::OnTimer(wxTimerEvent&)
{
    // A tick already queued when the dialog ended can still arrive; it must not end the dialog
    // again.
    if (HasEnded())
        return;
    ++m_nTicks;
    // With m_nSeconds at 30, tick 1 shows 29 and tick 29 shows 1; tick 30 fails this test and
    // times out, so 0 is never shown.
    if (m_nTicks < m_nSeconds) {
        m_strCountdown = dlg::CountdownText(m_nSeconds - m_nTicks);
        UpdateData();
        return;
    }
    OnTimeOut();
}

void CdlgGameRequest::Finish(int code)
{
    m_timer.Stop();
    EndWith(code);
}

void CdlgGameRequest::OnYes()
{
    Finish(REQUEST_YES);
}

void CdlgGameRequest::OnNo()
{
    Finish(REQUEST_NO);
}

void CdlgGameRequest::OnTimeOut()
{
    Finish(REQUEST_TIMEOUT);
}

void CdlgGameRequest::OnCloseBox(wxCloseEvent&)
{
    Finish(CancelCode());
}

int CGameRequestPrompt::Run(const std::string& question, bool onTop)
{
    // Without a UI host nobody can be asked, and the caller gets the same code as for a question
    // left unanswered.
    if (!vnw::UiHost::Start())
        return REQUEST_TIMEOUT;
    return ui::RunDialog(
        [question, onTop]() -> ui::ModelessDialog* {
            return CdlgGameRequest::Create(nullptr, question, onTop);
        },
        REQUEST_TIMEOUT, REQUEST_TIMEOUT);
}

int CGameRequestPrompt::Ask(const std::string& question)
{
    return Run(question, false);
}

int CGameRequestPrompt::AskOnTop(const std::string& question)
{
    return Run(question, true);
}
