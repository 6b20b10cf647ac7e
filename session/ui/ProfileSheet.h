// The Membership Profile sheet, for a new member and for changing the own profile.
//
// Called from any thread; the caller blocks until the sheet closes on the UI thread. The sheet
// only collects and checks: profile is read before the run and written back on IDOK only.
#pragma once

#include "session/CMemberProfile.h"
#include "vnwin.h"

class IMembershipProfileSheet {
public:
    virtual ~IMembershipProfileSheet() = default;
    // IDOK or IDCANCEL. With newMember false, both password fields show profile.m_strPassword.
    virtual int RunMembershipProfile(HWND parent, bool newMember, CMemberProfile& profile) = 0;
};
