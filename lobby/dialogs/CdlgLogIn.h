// The log-in dialog: the user picks or types a member name, gives the password (or lets a saved
// one stand) and enters the service or starts registering as a new member.
//
// The list holds the members who logged on from this account before, newest first; members
// not seen for more than 180 days are forgotten (their keys and saved passwords go). Saved
// passwords come from the secret store only; where there is none, "&Save Password" is disabled.
// Each run works on its own copy of the caller's state, handed back only on IDOK, so a caller
// that stopped waiting is never written to.
// Threads: the dialog lives on the UI thread; CLogInDialog::RunLogIn is called on the game's
// thread and blocks until the dialog ends.
#pragma once

#include "lobby/ui/Modeless.h"
#include "session/ui/LogInDialog.h"

#include <memory>
#include <string>

class wxCheckBox;
class wxComboBox;
class wxPanel;
class wxTextCtrl;

class CdlgLogIn : public ui::ModelessDialog {
public:
    // Null when the template cannot be loaded.
    static CdlgLogIn* Create(wxWindow* parent, std::shared_ptr<LogInDialogState> state);

    void OnEnter();
    void OnCreateMember();
    void OnSavePassword();
    void LoadSavedPassword(const std::string& memberName);

    wxTextCtrl* m_editPassword = nullptr;
    wxCheckBox* m_btnSavePassword = nullptr;
    wxComboBox* m_comboMemberName = nullptr;

    const LogInDialogState& State() const { return *m_state; }

private:
    CdlgLogIn(wxWindow* parent, std::shared_ptr<LogInDialogState> state);
    bool OnInitDialog();
    void FillMemberList();
    // Controls into the state (false after a length message) and back.
    bool TakeFields();
    void PutFields();
    void OnPaint();
    std::string SavedPasswordOf(const std::string& memberName) const;

    std::shared_ptr<LogInDialogState> m_state;
    wxPanel* m_panel = nullptr;
};

class CLogInDialog final : public ILogInDialog {
public:
    int RunLogIn(LogInDialogState& state) override;
};
