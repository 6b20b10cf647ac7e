// The member dialogs: the own gaming profile, the search for a member by name, the check list of
// preferred opponents and the complaint about a member or to the service's team. They collect and
// check input only; the callers send the requests and keep the lists.
//
// As in RoomDialogs.h, each class holds the members and lives on its caller's thread; DoModal runs
// the window on the UI thread, blocks until it closes and writes the results back only on IDOK.
//
// Threads: a dialog object belongs to the one thread that calls DoModal (any thread).
#pragma once

#include <string>
#include <vector>

class wxWindow;
class CTreeItemData;

struct GamingProfileData {
    std::string m_strLocation; // 1106, at most 25
    std::string m_strDescription; // 1016, at most 200
    int m_nSkillLevel = -1; // the checked button's index; after OK the skill code 1 to 4
};

class CdlgGamingProfile : public GamingProfileData {
public:
    explicit CdlgGamingProfile(wxWindow* parent);
    // Codes 1 to 4 check "Novice" to "Guru"; any other code checks "Novice".
    void SetProfile(int skillCode, const std::string& location, const std::string& description);
    int DoModal();

private:
    wxWindow* m_pParent;
};

class CdlgFindOpponent {
public:
    CdlgFindOpponent(wxWindow* parent, const std::vector<std::string>* names);
    // After IDOK m_strMemberName holds the name as typed (case-sensitive, untrimmed).
    int DoModal();

    std::string m_strMemberName; // 1173, at most 25
    const std::vector<std::string>* m_pNames = nullptr; // not owned

private:
    wxWindow* m_pParent;
};

class CdlgPreferredOpponents {
public:
    CdlgPreferredOpponents(wxWindow* parent, const std::vector<std::string>* names,
        std::vector<std::string>* checked, const std::string& title, const std::string& caption);
    // After IDOK *m_pChecked holds exactly the checked entries, in list order; after IDCANCEL it
    // is unchanged.
    int DoModal();

    std::vector<std::string>* m_pChecked = nullptr; // not owned
    const std::vector<std::string>* m_pNames = nullptr; // not owned
    std::string m_strCaption;
    std::string m_strTitle;

private:
    wxWindow* m_pParent;
};

class CdlgUserComplaint {
public:
    // `entries`: the lobby tree's entries (read under the tree model's lock when DoModal starts);
    // only members other than the own one are offered.
    CdlgUserComplaint(const std::vector<CTreeItemData*>* entries, wxWindow* parent);
    // IDOK: m_strComment and m_strTarget ("QOR.NET" or the member) hold the complaint.
    int DoModal();

    std::string m_strComment; // 1155, at most 1000
    std::string m_strTarget;
    int m_nRegards = -1; // 0 "&Player", 1 "&QOR.NET"
    const std::vector<CTreeItemData*>* m_pEntries = nullptr; // not owned

private:
    wxWindow* m_pParent;
};
