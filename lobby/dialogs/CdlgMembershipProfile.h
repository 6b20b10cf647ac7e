// The membership profile sheet: four pages (Log In, About You, Internet, Computer) on tabs,
// for a new member (Create Member) and for changing the own profile. The sheet only collects
// and checks; the callers send the requests.
//
// Switching tabs never checks anything; OK checks the pages in the order Log In, About You,
// Internet, Computer and stays open on the first page that is not valid. End codes IDOK and
// IDCANCEL ("&Cancel", Esc, the close box, the library closing its dialogs).
// Threads: UI thread; RunMembershipProfileSheet may be called on any thread and blocks.
#pragma once

#include "lobby/ui/Modeless.h"
#include "session/CMemberProfile.h"
#include "session/ui/ProfileSheet.h"

#include <wx/panel.h>

#include <array>
#include <memory>
#include <string>

class wxNotebook;
class wxBookCtrlEvent;
class CdlgMembershipProfile;

// One page of the sheet: a child panel with its values, `Load` and `Validate`. The sheet owns
// the page; the panel is a window of the sheet's tabs.
class CProfilePage {
public:
    CProfilePage(CdlgMembershipProfile* sheet, int index);
    virtual ~CProfilePage() = default;
    CProfilePage(const CProfilePage&) = delete;
    CProfilePage& operator=(const CProfilePage&) = delete;
    bool Create(wxWindow* parent, const char* templateName);
    wxPanel* Panel() const { return m_pPanel; }

    virtual void Load(bool newMember) = 0;
    // 1 when valid; else 0 after the page has shown its message.
    virtual int Validate() = 0;
    // The page was brought to the front.
    virtual void OnShown() { }

protected:
    virtual void OnCreated() { }
    // True when the focus is inside this page or on the sheet's tabs: then showing the page
    // leaves it there.
    bool FocusStaysPut() const;
    void FocusAndSelect(int id);
    CdlgMembershipProfile* m_pSheet;
    int m_nIndex;
    wxPanel* m_pPanel = nullptr;
};

class CdlgProfileLogIn final : public CProfilePage {
public:
    explicit CdlgProfileLogIn(CdlgMembershipProfile* sheet)
        : CProfilePage(sheet, 0)
    {
    }
    void Load(bool newMember) override;
    int Validate() override;
    void OnShown() override;

    std::string m_strPassword;
    std::string m_strVerifyPassword;
    std::string m_strRealName;
    std::string m_strMemberName;

private:
    void ShowPasswordsInClear();
};

class CdlgProfileAboutYou final : public CProfilePage {
public:
    explicit CdlgProfileAboutYou(CdlgMembershipProfile* sheet)
        : CProfilePage(sheet, 1)
    {
    }
    void Load(bool newMember) override;
    int Validate() override;
    void OnShown() override;

    bool m_bNewMember = true;
    std::string m_strOriginalEmail;
    std::string m_strCity;
    std::string m_strCountry;
    std::string m_strPostalCode;
    std::string m_strState;
    std::string m_strAddress2;
    std::string m_strAddress1;
    int m_nAgeCode = -1;
    int m_nSexCode = -1;
    std::string m_strEmail;

protected:
    void OnCreated() override;
};

class CdlgProfileInternet final : public CProfilePage {
public:
    explicit CdlgProfileInternet(CdlgMembershipProfile* sheet)
        : CProfilePage(sheet, 2)
    {
    }
    void Load(bool newMember) override;
    int Validate() override;
    void OnShown() override;

    int m_nProviders = 0;
    // AOL, Compuserve, Genie, MSN, Other, Prodigy, WOW
    std::array<bool, 7> m_bChecked {};
    std::string m_strOtherProvider;
    int m_nConnectionSpeed = -1;
    int m_nHours = 0;
    int m_nMonths = 0;

protected:
    void OnCreated() override;

private:
    void OnOtherProvider();
};

class CdlgProfileComputer final : public CProfilePage {
public:
    explicit CdlgProfileComputer(CdlgMembershipProfile* sheet)
        : CProfilePage(sheet, 3)
    {
    }
    void Load(bool newMember) override;
    int Validate() override;
    void OnShown() override;

    int m_nCdRom = -1;
    int m_nCpu = -1;
    int m_nMicrophone = 1;
    int m_nMonitor = -1;
    int m_nRam = -1;
};

class CdlgMembershipProfile : public ui::ModelessDialog {
public:
    // The profile as the caller fills it and reads it back after IDOK.
    struct Profile {
        CMemberProfile member;
        std::string verifyPassword;
    };

    // Null when the templates cannot be loaded.
    static CdlgMembershipProfile* Create(bool newMember, wxWindow* parent, std::shared_ptr<Profile> profile);

    void SelectPage(int index);
    int CurrentPage() const;
    CProfilePage* Page(int index) const { return m_pages[index].get(); }
    wxNotebook* Tabs() const { return m_tabs; }
    bool IsNewMember() const { return m_bNewMember; }

    void OnOK();

private:
    CdlgMembershipProfile(bool newMember, wxWindow* parent, std::shared_ptr<Profile> profile);
    ~CdlgMembershipProfile() override;
    bool OnInitDialog();
    void LoadPages();
    bool CollectProfile();

    bool m_bNewMember;
    std::shared_ptr<Profile> m_profile;
    std::array<std::unique_ptr<CProfilePage>, 4> m_pages;
    wxNotebook* m_tabs = nullptr;
};

// Runs the sheet and, on IDOK, writes the profile back. A parent may be given on the UI thread
// only. With `newMember` false, both password fields start with profile.m_strPassword.
int RunMembershipProfileSheet(wxWindow* parent, bool newMember, CMemberProfile& profile);

// The session's door to the sheet (the own profile's change). A given owner stands for the
// lobby window, the only window of the library that asks.
class CMembershipProfileSheet final : public IMembershipProfileSheet {
public:
    int RunMembershipProfile(HWND parent, bool newMember, CMemberProfile& profile) override;
};
