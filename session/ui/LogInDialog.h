// The log-in dialog, as the log-on sequence drives it.
//
// The game's thread calls RunLogIn and blocks until the dialog closes on the UI thread. One
// state object lives through the whole sequence, so a run after a refusal shows the last name.
#pragma once

#include "session/CMemberProfile.h"

#include <string>

struct LogInDialogState {
    bool createMember = false; // m_bCreateMember: ended through Create Member
    std::string memberName; // m_strMemberName
    std::string password; // m_strPassword
    bool savePassword = false; // m_bSavePassword
    bool savePasswordOffered = true; // false where no secret store exists: no Save Password box
    CMemberProfile newProfile; // the completed Membership Profile sheet of a new member
};

class ILogInDialog {
public:
    virtual ~ILogInDialog() = default;
    // IDOK, or IDCANCEL (also when the session closes while it is open).
    virtual int RunLogIn(LogInDialogState& state) = 0;
};
