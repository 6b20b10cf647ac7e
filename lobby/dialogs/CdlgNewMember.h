// The first two dialogs of registering a new member: the Membership Policy, which the user must
// accept (and which the lobby's menu also shows read-only), and the Email Verification notice.
//
// End codes: IDOK ("I &Accept", or "&OK"), IDCANCEL ("I &Decline", Esc, the close box).
// Threads: UI thread; the Run functions may be called on any thread and block until the end.
#pragma once

#include "lobby/ui/Modeless.h"

class wxButton;
class wxTextCtrl;

class CdlgMembershipPolicy : public ui::ModelessDialog {
public:
    explicit CdlgMembershipPolicy(wxWindow* parent);
    void SetViewOnly(bool viewOnly) { m_bViewOnly = viewOnly; }
    // False when the template cannot be loaded.
    bool OnInitDialog();
    void OnPrint();

    wxTextCtrl* m_editText = nullptr;
    bool m_bViewOnly = false;
};

class CdlgEmailVerification : public ui::ModelessDialog {
public:
    explicit CdlgEmailVerification(wxWindow* parent);
    bool OnInitDialog();

    wxTextCtrl* m_editText = nullptr;
};

// Runs the policy (read-only when `viewOnly`) or the notice; IDCANCEL when it cannot be shown.
// A parent may be given on the UI thread only (other threads pass null).
int RunMembershipPolicy(wxWindow* parent, bool viewOnly);
int RunEmailVerification(wxWindow* parent);
