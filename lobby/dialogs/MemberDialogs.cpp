/*
 * Runs four member dialogs, each split in two: a class the caller holds and a window class that
 * lives on the UI thread. DoModal copies the caller's input into locals and a shared block, and
 * RunOnUi builds the window from those copies. The window's OnOK reads the controls, refuses bad
 * input where a check applies, and fills the block just before EndWith(IDOK). DoModal then copies
 * the block into its own members or the caller's list on that code alone, so a cancelled window
 * changes nothing.
 */
#include "lobby/dialogs/MemberDialogs.h"

#include "lobby/look/Text.h"
#include "lobby/dialogs/DlgBase.h"
#include "session/CTreeItemData.h"
#include "session/ui/MessageBoxes.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/combobox.h>
#include <wx/listbox.h>

#include <memory>

using namespace roomdlg;

namespace {

// The position in this array is the skill index, so the order must match what SkillIndexFromCode
// returns. Code 2, for example, becomes index 1 and checks the intermediate button.
constexpr int kSkillIds[4] = {IDC_SKILL_NOVICE, IDC_SKILL_INTERMEDIATE, IDC_SKILL_ADVANCED, IDC_SKILL_GURU};

// --- Gaming profile ---

class GamingProfileWindow final : public CheckedDialog {
public:
    // Shares `data` with CdlgGamingProfile::DoModal: the fields are read here to fill the controls
    // and overwritten in OnOK.
    GamingProfileWindow(wxWindow* parent, std::shared_ptr<GamingProfileData> data)
        : CheckedDialog(ParentOrLobby(parent), "125", "Gaming Profile")
        , m_data(std::move(data))
    {
        SetText(IDC_PROFILE_LOCATION, m_data->m_strLocation);
        SetText(IDC_PROFILE_DESCRIPTION, m_data->m_strDescription);
        const int index = m_data->m_nSkillLevel;
        // An index outside 0 to 3, such as the initial -1, would read past kSkillIds; it checks no
        // button here.
        if (index >= 0 && index < 4)
            SetChecked(kSkillIds[index], true);
        Fit();
        CentreOnParent();
    }

    void OnOK() override
    {
        const std::string location = Text(IDC_PROFILE_LOCATION);
        const std::string description = Text(IDC_PROFILE_DESCRIPTION);
        // Both texts are checked before m_data is touched, so a refusal leaves the window open and
        // the shared block as it was. The location comes first, so if both are too long only that
        // one is reported.
        if (auto p = CheckLength(IDC_PROFILE_LOCATION, location, kLocationMax)) {
            Refuse(*p);
            return;
        }
        if (auto p = CheckLength(IDC_PROFILE_DESCRIPTION, description, kProfileDescriptionMax)) {
            Refuse(*p);
            return;
        }
        // Stays -1 when no button is checked, and that value goes to SkillCodeFromIndex as it is.
        int index = -1;
        for (int i = 0; i < 4; ++i)
            if (Checked(kSkillIds[i]))
                index = i;
        m_data->m_strLocation = location;
        m_data->m_strDescription = description;
        // The field changes its meaning here: it came in as a button index and leaves as a skill
        // code. The third button gives index 2 and so code 3. SetProfile must therefore run again
        // before the same object is shown a second time.
        m_data->m_nSkillLevel = SkillCodeFromIndex(index);
        EndWith(IDOK);
    }

private:
    std::shared_ptr<GamingProfileData> m_data;
};

// --- Find opponent ---

class FindOpponentWindow final : public CheckedDialog {
public:
    // `names` only fills the drop-down part of the box; the answer is taken from the box's text,
    // so a name that is not in the list can be given too.
    FindOpponentWindow(wxWindow* parent, std::shared_ptr<std::string> result, std::vector<std::string> names)
        : CheckedDialog(ParentOrLobby(parent), "363", "Find Opponent")
        , m_result(std::move(result))
    {
        if (auto* box = Ctrl<wxComboBox>(IDC_FIND_NAME)) {
            for (const std::string& name : SortedNames(std::move(names)))
                box->Append(vnw::FromCp1252(name));
            // Selecting row 0 of an empty box would be out of range, hence the count test. With
            // names present, the first in sorted order is offered as the answer.
            if (box->GetCount() > 0)
                box->SetSelection(0);
        }
        Fit();
        CentreOnParent();
    }

    void OnOK() override
    {
        const std::string name = Text(IDC_FIND_NAME);
        if (auto p = CheckFindOpponent(name)) {
            Refuse(*p);
            return;
        }
        *m_result = name;
        EndWith(IDOK);
    }

private:
    std::shared_ptr<std::string> m_result;
};

// --- Preferred opponents ---

class PreferredOpponentsWindow final : public CheckedDialog {
public:
    // m_entries keeps the sorted names in the order in which they are appended, so row i of the
    // list stands for m_entries[i]. OnOK relies on this to turn check marks back into names.
    PreferredOpponentsWindow(wxWindow* parent, std::shared_ptr<std::vector<std::string>> checked,
        std::vector<std::string> names, const std::string& title, const std::string& caption)
        : CheckedDialog(ParentOrLobby(parent), "350", title.empty() ? "QOR.NET" : title)
        , m_checked(std::move(checked))
        , m_entries(SortedNames(std::move(names)))
    {
        SetText(IDC_PROMPT, caption);
        m_pList = Ctrl<wxCheckListBox>(IDC_MUTE_LIST);
        if (m_pList) {
            for (const std::string& name : m_entries)
                m_pList->Append(vnw::FromCp1252(name));
            // One flag for each entry, in the order of m_entries. A name in *m_checked that is not
            // among the entries has no row, and so is gone from the list after OK.
            const std::vector<bool> checks = ChecksFromList(m_entries, *m_checked);
            for (std::size_t i = 0; i < checks.size(); ++i)
                m_pList->Check(static_cast<unsigned>(i), checks[i]);
        }
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { CheckEvery(true); }, IDC_CHECK_ALL);
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { CheckEvery(false); }, IDC_UNCHECK_ALL);
        Fit();
        CentreOnParent();
    }

    void OnOK() override
    {
        // Starts with all entries unchecked, and the loop is bounded by both the entries and the
        // rows, so neither side is read past its end.
        std::vector<bool> checks(m_entries.size(), false);
        if (m_pList)
            for (std::size_t i = 0; i < checks.size() && i < m_pList->GetCount(); ++i)
                checks[i] = m_pList->IsChecked(static_cast<unsigned>(i));
        *m_checked = CheckedInOrder(m_entries, checks);
        EndWith(IDOK);
    }

private:
    // Changes the check marks only; the shared list is written in OnOK, so Cancel also undoes a
    // click on either button.
    void CheckEvery(bool check)
    {
        if (m_pList)
            for (unsigned i = 0; i < m_pList->GetCount(); ++i)
                m_pList->Check(i, check);
    }

    std::shared_ptr<std::vector<std::string>> m_checked;
    std::vector<std::string> m_entries;
    wxCheckListBox* m_pList = nullptr;
};

// --- Complaint ---

struct ComplaintResult {
    std::string comment;
    std::string target;
    int regards = -1;
};

class ComplaintWindow final : public CheckedDialog {
public:
    ComplaintWindow(
        wxWindow* parent, std::shared_ptr<ComplaintResult> result, std::vector<std::string> members)
        : CheckedDialog(ParentOrLobby(parent), "349", "User Complaint")
        , m_result(std::move(result))
        , m_members(SortedNames(std::move(members)))
    {
        auto* list = Ctrl<wxListBox>(IDC_COMPLAINT_LIST);
        if (list)
            for (const std::string& name : m_members)
                list->Append(vnw::FromCp1252(name));
        // Without members only a complaint about the service is possible, so the player button and
        // the list are disabled. Otherwise the first member is preselected, which gives the player
        // choice a target from the start.
        if (m_members.empty()) {
            EnableCtrl(IDC_REGARDS_PLAYER, false);
            EnableCtrl(IDC_COMPLAINT_LIST, false);
            SetChecked(IDC_REGARDS_SERVICE, true);
        } else {
            SetChecked(IDC_REGARDS_PLAYER, true);
            if (list)
                list->SetSelection(0);
        }
        // These two handlers run on clicks only. Setting a radio button from code sends no event,
        // which is why the constructor disables the list itself when there are no members.
        Bind(
            wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { EnableCtrl(IDC_COMPLAINT_LIST, true); },
            IDC_REGARDS_PLAYER);
        Bind(
            wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { EnableCtrl(IDC_COMPLAINT_LIST, false); },
            IDC_REGARDS_SERVICE);
        Fit();
        CentreOnParent();
        // Comes last so that the focus ends on the text field, whatever was selected or enabled
        // before.
        if (wxWindow* comment = FindWindow(IDC_COMPLAINT_TEXT))
            comment->SetFocus();
    }

    void OnOK() override
    {
        const std::string comment = Text(IDC_COMPLAINT_TEXT);
        const bool service = Checked(IDC_REGARDS_SERVICE);
        std::string selected;
        if (auto* list = Ctrl<wxListBox>(IDC_COMPLAINT_LIST)) {
            // GetSelection gives -1 when no row is selected; `selected` then stays empty and
            // CheckComplaint has to judge that.
            const int i = list->GetSelection();
            if (i >= 0 && std::size_t(i) < m_members.size())
                selected = m_members[std::size_t(i)];
        }
        std::string target;
        // CheckComplaint both judges the input and fills `target`, so `target` may be used only
        // after it has returned no problem.
        if (auto p = CheckComplaint(comment, service, selected, target)) {
            Refuse(*p);
            return;
        }
        m_result->comment = comment;
        m_result->target = target;
        m_result->regards = service ? 1 : 0;
        EndWith(IDOK);
    }

private:
    std::shared_ptr<ComplaintResult> m_result;
    std::vector<std::string> m_members;
};

} // namespace

CdlgGamingProfile::CdlgGamingProfile(wxWindow* parent)
    : m_pParent(parent)
{
}

void CdlgGamingProfile::SetProfile(int skillCode, const std::string& location, const std::string& description)
{
    // Stores the index, not the code, because the window's constructor uses this field to pick a
    // button.
    m_nSkillLevel = SkillIndexFromCode(skillCode);
    m_strLocation = location;
    m_strDescription = description;
}

int CdlgGamingProfile::DoModal()
{
    // Copies only the GamingProfileData part of this object. The window works on that copy, and
    // the assignment after IDOK brings it back without touching m_pParent.
    auto data = std::make_shared<GamingProfileData>(static_cast<const GamingProfileData&>(*this));
    wxWindow* parent = m_pParent;
    const int code = RunOnUi([=]() -> ui::ModelessDialog* { return new GamingProfileWindow(parent, data); });
    if (code == IDOK)
        static_cast<GamingProfileData&>(*this) = *data;
    return code;
}

CdlgFindOpponent::CdlgFindOpponent(wxWindow* parent, const std::vector<std::string>* names)
    : m_pNames(names)
    , m_pParent(parent)
{
}

int CdlgFindOpponent::DoModal()
{
    auto result = std::make_shared<std::string>();
    // A null list counts as an empty one. The names are copied before the window is created, so
    // the UI thread never reads the caller's vector.
    std::vector<std::string> names = m_pNames ? *m_pNames : std::vector<std::string>();
    wxWindow* parent = m_pParent;
    const int code
        = RunOnUi([=]() -> ui::ModelessDialog* { return new FindOpponentWindow(parent, result, names); });
    if (code == IDOK)
        m_strMemberName = *result;
    return code;
}

CdlgPreferredOpponents::CdlgPreferredOpponents(wxWindow* parent, const std::vector<std::string>* names,
    std::vector<std::string>* checked, const std::string& title, const std::string& caption)
    : m_pChecked(checked)
    , m_pNames(names)
    , m_strCaption(caption)
    , m_strTitle(title)
    , m_pParent(parent)
{
}

int CdlgPreferredOpponents::DoModal()
{
    // Starts from the caller's current list so that the window can show its check marks; with no
    // list, nothing is checked and the result is dropped.
    auto checked
        = std::make_shared<std::vector<std::string>>(m_pChecked ? *m_pChecked : std::vector<std::string>());
    std::vector<std::string> names = m_pNames ? *m_pNames : std::vector<std::string>();
    wxWindow* parent = m_pParent;
    const std::string title = m_strTitle;
    const std::string caption = m_strCaption;
    const int code = RunOnUi([=]() -> ui::ModelessDialog* {
        return new PreferredOpponentsWindow(parent, checked, names, title, caption);
    });
    if (code == IDOK && m_pChecked)
        *m_pChecked = *checked;
    return code;
}

CdlgUserComplaint::CdlgUserComplaint(const std::vector<CTreeItemData*>* entries, wxWindow* parent)
    : m_pEntries(entries)
    , m_pParent(parent)
{
}

int CdlgUserComplaint::DoModal()
{
    std::vector<std::string> members;
    if (m_pEntries) {
        // The lock covers only the copying of names and ends with this block. Holding it while the
        // window is open would block other users of the tree for as long as the user types.
        CDeferringLockGuard lock(TreeModelLock());
        for (const CTreeItemData* entry : *m_pEntries)
            if (entry && entry->m_nKind == ITEMKIND_MEMBER)
                members.emplace_back(entry->GetName());
    }
    auto result = std::make_shared<ComplaintResult>();
    wxWindow* parent = m_pParent;
    const int code
        = RunOnUi([=]() -> ui::ModelessDialog* { return new ComplaintWindow(parent, result, members); });
    if (code == IDOK) {
        m_strComment = result->comment;
        m_strTarget = result->target;
        m_nRegards = result->regards;
    }
    return code;
}
