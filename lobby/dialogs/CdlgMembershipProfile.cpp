/*
 * Edits a member profile in a sheet of four pages, for a new member or an existing one. RunSheet
 * works on a shared copy of the caller's profile; LoadPages copies it into the pages' members, and
 * each page's Load puts them on its controls. On OK, CollectProfile has the pages validate in
 * turn, reading the controls back, and writes the profile only when all have passed. Choices are
 * codes in the profile but button indexes on the pages, so the same member changes meaning between
 * Load and Validate.
 */
#include "lobby/dialogs/CdlgMembershipProfile.h"

#include "lobby/look/Resources.h"
#include "lobby/ui/SessionView.h"
#include "lobby/look/Text.h"
#include "lobby/dialogs/DialogLogic.h"
#include "lobby/dialogs/DialogSupport.h"
#include "lobby/ui/UiHost.h"
#include "platform/ProfileFile.h"
#include "session/ui/MessageBoxes.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <functional>

using dlg::Ctrl;
using dlg::Group;

namespace {

// Control ids of the button groups. A position in a table is the index that CheckIndex sets and
// CheckedIndex returns, so a changed order would store other codes. Ids repeat between pages (1090
// is a button here and a password field on the first page), so lookups must start from the page's
// own panel.
constexpr int kAgeIds[] = {1093, 1094, 1095, 1096, 1057, 1058, 1097, 1056};
constexpr int kSexIds[] = {1090, 1091, 1092};
constexpr int kSpeedIds[] = {1081, 1082, 1083, 1084, 1085, 1086};
constexpr int kHoursIds[] = {1117, 1116, 1012, 1013};
constexpr int kMonthsIds[] = {1014, 1015, 1112, 1113, 1114, 1006, 1115};
// AOL, Compuserve, Genie, MSN, Other, Prodigy, WOW
constexpr int kProviderIds[] = {1080, 1030, 1031, 1032, 1037, 1035, 1036};
// Position of 1037 in kProviderIds, the box that opens the free text field.
constexpr int kOtherBox = 4;
constexpr int kCpuIds[] = {1098, 1099, 1100, 1101, 1055};
constexpr int kRamIds[] = {1103, 1104, 1039};
constexpr int kMonitorIds[] = {1059, 1048, 1049, 1050};
constexpr int kMicIds[] = {1053, 1054};
constexpr int kCdRomIds[] = {1051, 1052};

vnw::ProfileFile ProfileDefaultsFile()
{
    // The file is read anew at each call; three of the pages do so when they load for a new
    // member.
    return vnw::ProfileFile::Load(dlg::ProfileDefaultsPath());
}

// The first checked button of a group in the order of testing, else the last.
void FocusChecked(wxWindow* page, std::span<const int> ids)
{
    // The last id is left out of the search and serves as the fallback: of four ids with none of
    // the first three checked, index 3 gets the focus. The group must not be empty.
    int index = dlg::CheckedIndex(page, ids.first(ids.size() - 1));
    if (index < 0)
        index = static_cast<int>(ids.size()) - 1;
    if (auto* b = Ctrl<wxWindow>(page, ids[index]))
        b->SetFocus();
}

} // namespace

// --- pages ---

CProfilePage::CProfilePage(CdlgMembershipProfile* sheet, int index)
    : m_pSheet(sheet)
    , m_nIndex(index)
{
}

bool CProfilePage::Create(wxWindow* parent, const char* templateName)
{
    m_pPanel = dlg::LoadTemplate(parent, templateName);
    if (!m_pPanel)
        return false;
    // Next goes round: from page 3, (3 + 1) % 4 leads back to page 0. A template without the
    // button is accepted.
    if (auto* next = Ctrl<wxButton>(Panel(), 1108))
        next->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_pSheet->SelectPage((m_nIndex + 1) % 4); });
    // The hook runs once the panel exists and before Load has put any values on it.
    OnCreated();
    return true;
}

bool CProfilePage::FocusStaysPut() const
{
    // Tells OnShown whether to leave the focus alone. It stays if it is on the tabs, so a user
    // moving along them with the keyboard is not pulled into a page, or if it is already inside
    // this page. With no focus at all the page must set one.
    const wxWindow* focus = wxWindow::FindFocus();
    if (!focus)
        return false;
    if (focus == m_pSheet->Tabs())
        return true;
    // Walks up the parents because the focus may be in a child of one of the page's controls.
    for (const wxWindow* w = focus; w; w = w->GetParent())
        if (w == m_pPanel)
            return true;
    return false;
}

void CProfilePage::FocusAndSelect(int id)
{
    if (auto* edit = Ctrl<wxTextCtrl>(Panel(), id)) {
        edit->SetFocus();
        edit->SelectAll();
    }
}

// Log In

void CdlgProfileLogIn::ShowPasswordsInClear()
{
    // The toolkit cannot take the password style off a field: put plain read-only ones there.
    for (int id : {1079, 1090}) {
        auto* old = Ctrl<wxTextCtrl>(Panel(), id);
        if (!old)
            continue;
        // Made without the id while the old field still bears it, so the two are never confused in
        // a lookup.
        auto* plain = new wxTextCtrl(
            old->GetParent(), wxID_ANY, wxString(), wxDefaultPosition, old->GetSize(), wxTE_READONLY);
        plain->MoveAfterInTabOrder(old);
        // The swap needs the old field alive: its place in the sizer is found through it.
        if (wxSizer* sizer = old->GetContainingSizer())
            sizer->Replace(old, plain);
        old->Destroy();
        // From here on, Load and Validate find the plain field under the old id.
        plain->SetId(id);
    }
    Panel()->Layout();
}

void CdlgProfileLogIn::Load(bool newMember)
{
    // The two modes lock different fields: a new member cannot edit the passwords, an existing one
    // cannot edit the member name. A default real name replaces the profile's only if it is not
    // empty.
    if (newMember) {
        const dlg::ProfileDefaults defaults = dlg::ReadProfileDefaults(ProfileDefaultsFile());
        if (!defaults.realName.empty())
            m_strRealName = defaults.realName;
        // Must come before the texts are put, since the new fields start empty.
        ShowPasswordsInClear();
    } else if (auto* name = Ctrl<wxTextCtrl>(Panel(), 1111)) {
        name->SetEditable(false);
    }
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1079), m_strPassword, dlg::kPasswordMax);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1090), m_strVerifyPassword, dlg::kPasswordMax);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1088), m_strRealName, 60);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1111), m_strMemberName, dlg::kMemberNameMax);
}

int CdlgProfileLogIn::Validate()
{
    // Stops at the first field that fails. Fields taken before it have already changed in the
    // page, but the profile has not.
    if (!dlg::TakeText(Ctrl<wxWindow>(Panel(), 1079), m_strPassword, dlg::kPasswordMax)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1090), m_strVerifyPassword, dlg::kPasswordMax)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1088), m_strRealName, 60)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1111), m_strMemberName, dlg::kMemberNameMax))
        return 0;
    const auto problem
        = dlg::CheckLogInPage(m_strMemberName, m_strRealName, m_strPassword, m_strVerifyPassword);
    if (!problem)
        return 1;
    wxWindow* sheet = m_pSheet;
    wxWeakRef<wxWindow> field;
    // A field of 0 means the problem belongs to no single control, and the page is then left as it
    // is.
    if (problem->field) {
        // OK can be pressed on any page, so this one is brought forward before its field gets the
        // focus.
        m_pSheet->SelectPage(0);
        field = Ctrl<wxWindow>(Panel(), problem->field);
        if (field)
            field->SetFocus();
    }
    // The sheet and this page may be destroyed while the box is open. After it only locals are
    // used, and the weak reference empties itself if the field is gone.
    dlg::OwnedBox(sheet, problem->message, MB_OK);
    // The sheet lost its focus while the box disabled it: the field gets it back.
    if (field)
        field->SetFocus();
    return 0;
}

void CdlgProfileLogIn::OnShown()
{
    // Load made the name read-only for an existing member, so the control itself tells which mode
    // applies.
    auto* name = Ctrl<wxTextCtrl>(Panel(), 1111);
    const bool fixedName = name && !name->IsEditable();
    // A member name that cannot change is no place for the focus, wherever it came from.
    if (FocusStaysPut() && !(fixedName && wxWindow::FindFocus() == name))
        return;
    // An existing member starts at the real name, a new one at the member name.
    FocusAndSelect(fixedName ? 1088 : 1111);
}

// About You

void CdlgProfileAboutYou::OnCreated()
{
    auto* email = Ctrl<wxTextCtrl>(Panel(), 1098);
    const std::string* allowed = vnw::OwnResources().FindString(311);
    // Without the list of allowed characters no filter is bound and the field takes any key.
    if (!email || !allowed)
        return;
    // Only the characters of a member's e-mail address can be typed (pasting is checked on OK).
    email->Bind(wxEVT_CHAR, [chars = *allowed](wxKeyEvent& e) {
        const wxChar c = e.GetUnicodeKey();
        // Skip lets a key through; leaving it out swallows the key. Editing keys such as Backspace
        // (8) and Delete (127) pass, ASCII characters pass if they are in the list, and anything
        // from 128 up is dropped.
        if (c == WXK_NONE || c < 32 || c == 127
            || (c < 128 && chars.find(static_cast<char>(c)) != std::string::npos))
            e.Skip();
    });
}

void CdlgProfileAboutYou::Load(bool newMember)
{
    m_bNewMember = newMember;
    if (newMember) {
        const dlg::ProfileDefaults d = dlg::ReadProfileDefaults(ProfileDefaultsFile());
        // The address defaults come as a block, e-mail included, and overwrite what LoadPages
        // copied in. The state is not among them.
        if (d.haveAddress) {
            m_strAddress1 = d.address1;
            m_strAddress2 = d.address2;
            m_strCity = d.city;
            m_strCountry = d.country;
            m_strPostalCode = d.postalCode;
            m_strEmail = d.email;
        }
        // A new member starts from fixed codes, whatever the profile holds.
        m_nAgeCode = dlg::IndexFromCode(Group::Age, 99);
        m_nSexCode = dlg::IndexFromCode(Group::Sex, 9);
    } else {
        // Turns the code into an index in place. Run twice without LoadPages in between, it would
        // take the index for a code.
        m_nAgeCode = dlg::IndexFromCode(Group::Age, m_nAgeCode);
        m_nSexCode = dlg::IndexFromCode(Group::Sex, m_nSexCode);
    }
    // Taken after the defaults are applied, so a new member who keeps the default address is not
    // asked to confirm it.
    m_strOriginalEmail = m_strEmail;
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1044), m_strCity, 50);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1046), m_strCountry, 30);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1047), m_strPostalCode, 10);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1045), m_strState, 4);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1089), m_strAddress2, 60);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1088), m_strAddress1, 60);
    dlg::CheckIndex(Panel(), kAgeIds, m_nAgeCode);
    dlg::CheckIndex(Panel(), kSexIds, m_nSexCode);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1098), m_strEmail, 64);
}

int CdlgProfileAboutYou::Validate()
{
    if (!dlg::TakeText(Ctrl<wxWindow>(Panel(), 1044), m_strCity, 50)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1046), m_strCountry, 30)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1047), m_strPostalCode, 10)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1045), m_strState, 4)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1089), m_strAddress2, 60)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1088), m_strAddress1, 60)
        || !dlg::TakeText(Ctrl<wxWindow>(Panel(), 1098), m_strEmail, 64))
        return 0;
    // Kept in locals until the e-mail has passed, so the members are not converted when a check
    // fails.
    const int age = dlg::CheckedIndex(Panel(), kAgeIds);
    const int sex = dlg::CheckedIndex(Panel(), kSexIds);
    wxWindow* sheet = m_pSheet;
    if (m_strEmail.empty()) {
        m_pSheet->SelectPage(1);
        wxWeakRef<wxWindow> email(Ctrl<wxWindow>(Panel(), 1098));
        // Focus is set before the box, so the field is marked while the user reads, and again
        // after it, because the sheet loses the focus while disabled.
        if (email)
            email->SetFocus();
        dlg::OwnedBox(sheet, "Please Enter: EMail Address", MB_OK);
        if (email)
            email->SetFocus();
        return 0;
    }
    if (auto problem = dlg::CheckEmail(m_strEmail, vnw::GetSessionView().SupportEmail())) {
        dlg::OwnedBox(sheet, *problem, MB_OK);
        return 0;
    }
    // Asked only when the address differs from the one Load put there, compared letter for letter.
    if (m_strEmail != m_strOriginalEmail) {
        wxWeakRef<wxWindow> self(m_pSheet);
        const int answer = dlg::OwnedBox(sheet, dlg::EmailConfirmQuestion(m_bNewMember, m_strEmail),
            MB_YESNO | MB_ICONQUESTION, "Email Verification");
        // Any answer but No goes on. The sheet is tested first, because the lines below write to
        // members of a page that goes with it.
        if (!self || answer == IDNO)
            return 0;
    }
    // Each run reads the buttons afresh, so validating again after another page failed gives the
    // same codes.
    m_nAgeCode = dlg::CodeFromIndex(Group::Age, age);
    m_nSexCode = dlg::CodeFromIndex(Group::Sex, sex);
    return 1;
}

void CdlgProfileAboutYou::OnShown()
{
    if (!FocusStaysPut())
        FocusAndSelect(1098);
}

// Internet

void CdlgProfileInternet::OnCreated()
{
    // Closed until the box for another provider is ticked; Load sets it once more from the
    // profile.
    if (auto* other = Ctrl<wxWindow>(Panel(), 1017))
        other->Disable();
    if (auto* box = Ctrl<wxCheckBox>(Panel(), kProviderIds[kOtherBox]))
        box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnOtherProvider(); });
}

void CdlgProfileInternet::OnOtherProvider()
{
    auto* box = Ctrl<wxCheckBox>(Panel(), kProviderIds[kOtherBox]);
    auto* edit = Ctrl<wxTextCtrl>(Panel(), 1017);
    if (!box || !edit)
        return;
    if (box->GetValue()) {
        edit->Enable();
        edit->SetFocus();
    } else {
        // Clearing the text keeps a provider name from being stored after its box was unticked.
        edit->ChangeValue(wxString());
        edit->Disable();
    }
}

void CdlgProfileInternet::Load(bool newMember)
{
    if (newMember) {
        m_nConnectionSpeed = dlg::IndexFromCode(Group::Speed, 4);
    } else {
        // For an existing member the single number m_nProviders is unpacked into one flag for each
        // box; Validate packs it again.
        m_nConnectionSpeed = dlg::IndexFromCode(Group::Speed, m_nConnectionSpeed);
        for (int i = 0; i < dlg::kProviderCount; ++i)
            m_bChecked[i] = dlg::ProviderChecked(m_nProviders, i);
    }
    // These two start at the first button for every member: LoadPages does not fill them, and
    // CollectProfile does not copy them into the profile.
    m_nHours = 0;
    m_nMonths = 0;
    for (int i = 0; i < dlg::kProviderCount; ++i)
        if (auto* box = Ctrl<wxCheckBox>(Panel(), kProviderIds[i]))
            box->SetValue(m_bChecked[i]);
    // Brings the field in line with the box by hand, so that it is right before the user has
    // clicked anything.
    if (auto* edit = Ctrl<wxWindow>(Panel(), 1017))
        edit->Enable(m_bChecked[kOtherBox]);
    dlg::PutText(Ctrl<wxTextCtrl>(Panel(), 1017), m_strOtherProvider, 35);
    dlg::CheckIndex(Panel(), kSpeedIds, m_nConnectionSpeed);
    dlg::CheckIndex(Panel(), kHoursIds, m_nHours);
    dlg::CheckIndex(Panel(), kMonthsIds, m_nMonths);
}

int CdlgProfileInternet::Validate()
{
    if (!dlg::TakeText(Ctrl<wxWindow>(Panel(), 1017), m_strOtherProvider, 35))
        return 0;
    bool checked[dlg::kProviderCount] = {};
    for (int i = 0; i < dlg::kProviderCount; ++i) {
        auto* box = Ctrl<wxCheckBox>(Panel(), kProviderIds[i]);
        // A box missing from the template counts as unticked.
        checked[i] = m_bChecked[i] = box && box->GetValue();
    }
    m_nProviders = dlg::ProvidersFromChecks(checked);
    m_nConnectionSpeed = dlg::CodeFromIndex(Group::Speed, dlg::CheckedIndex(Panel(), kSpeedIds));
    m_nHours = dlg::CodeFromIndex(Group::Hours, dlg::CheckedIndex(Panel(), kHoursIds));
    m_nMonths = dlg::CodeFromIndex(Group::Months, dlg::CheckedIndex(Panel(), kMonthsIds));
    return 1;
}

void CdlgProfileInternet::OnShown()
{
    if (!FocusStaysPut())
        FocusChecked(Panel(), kHoursIds);
}

// Computer

void CdlgProfileComputer::Load(bool newMember)
{
    if (newMember) {
        const vnw::ProfileFile ini = ProfileDefaultsFile();
        const dlg::ProfileDefaults d = dlg::ReadProfileDefaults(ini);
        // For a new member the processor choice is suggested from the machine the program runs on.
        m_nCpu = dlg::CpuIndexForProcessor(dlg::SystemProcessorType());
        m_nMonitor = dlg::IndexFromCode(Group::Monitor, 3);
        m_nMicrophone = dlg::IndexFromCode(Group::Microphone, 0);
        // Already indexes in the defaults, unlike the profile's values, so they must not pass
        // through IndexFromCode.
        m_nCdRom = d.cdRomIndex;
        m_nRam = d.ramIndex;
    } else {
        m_nCdRom = dlg::IndexFromCode(Group::CdRom, m_nCdRom);
        m_nCpu = dlg::IndexFromCode(Group::Cpu, m_nCpu);
        m_nMicrophone = dlg::IndexFromCode(Group::Microphone, m_nMicrophone);
        m_nMonitor = dlg::IndexFromCode(Group::Monitor, m_nMonitor);
        m_nRam = dlg::IndexFromCode(Group::Ram, m_nRam);
    }
    dlg::CheckIndex(Panel(), kCdRomIds, m_nCdRom);
    dlg::CheckIndex(Panel(), kCpuIds, m_nCpu);
    dlg::CheckIndex(Panel(), kMicIds, m_nMicrophone);
    dlg::CheckIndex(Panel(), kMonitorIds, m_nMonitor);
    dlg::CheckIndex(Panel(), kRamIds, m_nRam);
}

int CdlgProfileComputer::Validate()
{
    // Nothing is typed on this page, so there is nothing to reject and the result is fixed at 1.
    m_nCdRom = dlg::CodeFromIndex(Group::CdRom, dlg::CheckedIndex(Panel(), kCdRomIds));
    m_nCpu = dlg::CodeFromIndex(Group::Cpu, dlg::CheckedIndex(Panel(), kCpuIds));
    m_nMicrophone = dlg::CodeFromIndex(Group::Microphone, dlg::CheckedIndex(Panel(), kMicIds));
    m_nMonitor = dlg::CodeFromIndex(Group::Monitor, dlg::CheckedIndex(Panel(), kMonitorIds));
    m_nRam = dlg::CodeFromIndex(Group::Ram, dlg::CheckedIndex(Panel(), kRamIds));
    return 1;
}

void CdlgProfileComputer::OnShown()
{
    if (!FocusStaysPut())
        FocusChecked(Panel(), kCpuIds);
}

// --- the sheet ---

CdlgMembershipProfile::CdlgMembershipProfile(
    bool newMember, wxWindow* parent, std::shared_ptr<Profile> profile)
    : ui::ModelessDialog(
        parent, "QOR.NET Membership Profile", IDCANCEL, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
    , m_bNewMember(newMember)
    , m_profile(std::move(profile))
{
}

CdlgMembershipProfile::~CdlgMembershipProfile()
{
    // The pages' windows go before the pages whose handlers they call.
    DestroyChildren();
}

CdlgMembershipProfile* CdlgMembershipProfile::Create(
    bool newMember, wxWindow* parent, std::shared_ptr<Profile> profile)
{
    auto* sheet = new CdlgMembershipProfile(newMember, parent, std::move(profile));
    // A sheet that could not be completed is ended through EndWith, and the caller gets null in
    // its place.
    if (!sheet->OnInitDialog()) {
        sheet->EndWith(IDCANCEL);
        return nullptr;
    }
    return sheet;
}

bool CdlgMembershipProfile::OnInitDialog()
{
    wxPanel* panel = dlg::LoadTemplate(this, "222");
    if (!panel)
        return false;
    m_tabs = Ctrl<wxNotebook>(panel, 1122);
    auto* ok = Ctrl<wxButton>(panel, 1);
    auto* cancel = Ctrl<wxButton>(panel, 2);
    if (!m_tabs || !ok || !cancel)
        return false;
    // This order is fixed: the casts in LoadPages and CollectProfile and the numbers given to
    // SelectPage rely on it. The template names below follow it too, not their own numeric order.
    m_pages = {std::make_unique<CdlgProfileLogIn>(this), std::make_unique<CdlgProfileAboutYou>(this),
        std::make_unique<CdlgProfileInternet>(this), std::make_unique<CdlgProfileComputer>(this)};
    const char* templates[] = {"243", "240", "242", "241"};
    const char* titles[] = {"Log In", "About You", "Internet", "Computer"};
    for (int i = 0; i < 4; ++i) {
        if (!m_pages[i]->Create(m_tabs, templates[i]))
            return false;
        m_tabs->AddPage(m_pages[i]->Panel(), titles[i], i == 0);
    }
    dlg::PutTemplate(this, panel);
    LoadPages();

    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(IDCANCEL); });
    ok->SetDefault();
    // Covers page changes made by the user; those made by the program go through SelectPage.
    m_tabs->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
        e.Skip();
        const int page = e.GetSelection();
        if (page >= 0 && page < 4)
            m_pages[page]->OnShown();
    });
    dlg::HandleKeys(
        this, [this] { OnOK(); }, [this] { EndWith(IDCANCEL); });
    Fit();
    CentreOnParent();
    // The first page was chosen without an event, so its starting focus has to be set here.
    m_pages[0]->OnShown();
    return true;
}

void CdlgMembershipProfile::LoadPages()
{
    const CMemberProfile& p = m_profile->member;
    auto* about = static_cast<CdlgProfileAboutYou*>(m_pages[1].get());
    about->m_strEmail = p.m_strEmail;
    about->m_strAddress1 = p.m_strAddress1;
    about->m_strAddress2 = p.m_strAddress2;
    about->m_strCity = p.m_strCity;
    about->m_strState = p.m_strState;
    about->m_strCountry = p.m_strCountry;
    about->m_strPostalCode = p.m_strPostalCode;
    about->m_nAgeCode = p.m_nAgeCode;
    about->m_nSexCode = p.m_nSexCode;
    auto* internet = static_cast<CdlgProfileInternet*>(m_pages[2].get());
    internet->m_strOtherProvider = p.m_strOtherProvider;
    internet->m_nProviders = p.m_nProviders;
    internet->m_nConnectionSpeed = p.m_nConnectionSpeed;
    auto* computer = static_cast<CdlgProfileComputer*>(m_pages[3].get());
    computer->m_nCdRom = p.m_nCdRom;
    computer->m_nCpu = p.m_nCpu;
    computer->m_nMicrophone = p.m_nMicrophone;
    computer->m_nMonitor = p.m_nMonitor;
    computer->m_nRam = p.m_nRam;
    auto* logIn = static_cast<CdlgProfileLogIn*>(m_pages[0].get());
    logIn->m_strRealName = p.m_strRealName;
    logIn->m_strMemberName = p.m_strMemberName;
    // A new member has no password of their own yet: both fields show the same text, whatever
    // password the caller passed in.
    logIn->m_strPassword = m_bNewMember ? dlg::kAssignedViaEmail : p.m_strPassword;
    logIn->m_strVerifyPassword = m_bNewMember ? dlg::kAssignedViaEmail : m_profile->verifyPassword;

    // Comes after all the copies above, because Load turns the codes just copied into indexes.
    for (int i : {1, 2, 3, 0})
        m_pages[i]->Load(m_bNewMember);
    m_tabs->ChangeSelection(0);
}

int CdlgMembershipProfile::CurrentPage() const
{
    // -1 stands for no page, also before the tabs exist.
    return m_tabs ? m_tabs->GetSelection() : -1;
}

void CdlgMembershipProfile::SelectPage(int index)
{
    if (index < 0 || index >= 4)
        return;
    // ChangeSelection sends no page event, unlike SetSelection, so OnShown is called by hand
    // below. That happens even if the page is already in front, which lets it place the focus
    // again.
    if (CurrentPage() != index)
        m_tabs->ChangeSelection(static_cast<size_t>(index));
    m_pages[index]->OnShown();
}

bool CdlgMembershipProfile::CollectProfile()
{
    wxWeakRef<wxWindow> self(this);
    // Pages are checked from left to right, and the first failure ends the run, so the user deals
    // with one message at a time.
    for (const auto& page : m_pages) {
        const int valid = page->Validate();
        // A box of the check may have outlived the sheet (the library closing its dialogs).
        if (!self || HasEnded() || valid != 1)
            return false;
    }
    // Reached only when all four pages have passed, so a failed OK leaves the profile as it was.
    CMemberProfile& p = m_profile->member;
    const auto* about = static_cast<CdlgProfileAboutYou*>(m_pages[1].get());
    p.m_strEmail = about->m_strEmail;
    p.m_strAddress1 = about->m_strAddress1;
    p.m_strAddress2 = about->m_strAddress2;
    p.m_strCity = about->m_strCity;
    p.m_strState = about->m_strState;
    p.m_strCountry = about->m_strCountry;
    p.m_strPostalCode = about->m_strPostalCode;
    p.m_nAgeCode = about->m_nAgeCode;
    p.m_nSexCode = about->m_nSexCode;
    const auto* internet = static_cast<CdlgProfileInternet*>(m_pages[2].get());
    p.m_strOtherProvider = internet->m_strOtherProvider;
    p.m_nProviders = internet->m_nProviders;
    p.m_nConnectionSpeed = internet->m_nConnectionSpeed;
    const auto* computer = static_cast<CdlgProfileComputer*>(m_pages[3].get());
    p.m_nCdRom = computer->m_nCdRom;
    p.m_nCpu = computer->m_nCpu;
    p.m_nMicrophone = computer->m_nMicrophone;
    p.m_nMonitor = computer->m_nMonitor;
    p.m_nRam = computer->m_nRam;
    const auto* logIn = static_cast<CdlgProfileLogIn*>(m_pages[0].get());
    p.m_strPassword = logIn->m_strPassword;
    // The repeated password is kept beside the member profile, which has no place for it, and does
    // not reach the caller.
    m_profile->verifyPassword = logIn->m_strVerifyPassword;
    p.m_strRealName = logIn->m_strRealName;
    p.m_strMemberName = logIn->m_strMemberName;
    return true;
}

void CdlgMembershipProfile::OnOK()
{
    if (HasEnded())
        return;
    // On failure the sheet stays open with the user's entries in place.
    if (CollectProfile())
        EndWith(IDOK);
}

namespace {

// The parent is given as a function and asked for inside the builder, so the window is looked up
// when the sheet is made, not when the call is. An empty function means no parent.
int RunSheet(std::function<wxWindow*()> parentOf, bool newMember, CMemberProfile& profile)
{
    if (!vnw::UiHost::Start())
        return IDCANCEL;
    auto data = std::make_shared<CdlgMembershipProfile::Profile>();
    data->member = profile;
    // Starts the repeated password equal to the first, so an existing member's two fields match
    // without retyping.
    data->verifyPassword = profile.m_strPassword;
    const int code = ui::RunDialog(
        [parentOf, newMember, data]() -> ui::ModelessDialog* {
            return CdlgMembershipProfile::Create(newMember, parentOf ? parentOf() : nullptr, data);
        },
        IDCANCEL, IDCANCEL);
    // After any other code the caller's profile keeps its old values, though the copy may have
    // changed.
    if (code == IDOK)
        profile = data->member;
    return code;
}

} // namespace

int RunMembershipProfileSheet(wxWindow* parent, bool newMember, CMemberProfile& profile)
{
    return RunSheet([parent] { return parent; }, newMember, profile);
}

int CMembershipProfileSheet::RunMembershipProfile(HWND parent, bool newMember, CMemberProfile& profile)
{
    std::function<wxWindow*()> parentOf;
    // The handle is only tested for null: any window given leads to the lobby window as the
    // parent, and null leaves the sheet without one.
    if (parent)
        parentOf = [] { return vnw::GetSessionView().LobbyWindow(); };
    return RunSheet(parentOf, newMember, profile);
}
