// The Preferences dialog: a tab control over the General and Chat pages, which read the
// logged-on member's values when it opens and write them back on OK. Both pages are checked
// before anything is written, so a refused Chat page leaves every value as it was.
//
// Threads: CdlgPreferences belongs to the thread that calls DoModal (any thread); the window and
// its pages live on the UI thread.
#pragma once

#include "lobby/dialogs/DlgBase.h"

#include <wx/panel.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxCheckListBox;
class wxNotebook;

class CdlgPrefGeneral : public wxPanel {
public:
    explicit CdlgPrefGeneral(wxWindow* parent);

    void LoadSettings();
    // Writes the values and applies tool tips and sorting at once; returns 1.
    int SaveSettings();
    // The focus goes to the first check box, unless it is already inside the page or on the tabs.
    void OnShown();

    int m_bExpandGames = 1;
    int m_bJustNewMessages = 1;
    int m_bNoJoinDuringGame = 0;
    int m_nRefuseInvites = 0;
    int m_nRefuseJoins = 0;
    int m_bShowToolTips = 1;
    int m_bSortTree = 1;

    // What ">>" does (the dialog selects the other page).
    std::function<void()> m_onOtherPage;

private:
    void ToControls();
    void FromControls();
};

class CdlgPrefChat : public wxPanel {
public:
    explicit CdlgPrefChat(wxWindow* parent);

    // Fills the list with `names` (in sorted order) and checks the muted ones (exact names).
    void LoadSettings(const std::vector<std::string>& names, std::vector<std::string>* muted);
    // The check that SaveSettings would refuse on, without writing anything.
    std::optional<roomdlg::Problem> Check() const;
    // Writes the values and rebuilds the mute list; 1 when saved, 0 when refused (nothing written).
    int SaveSettings();
    // The focus goes to the checked mute button.
    void OnShown();

    // The entries of the list in list order, and their check states.
    const std::vector<std::string>& Entries() const { return m_entries; }

    wxCheckListBox* m_pList = nullptr;
    int m_bMaskObscenities = 1;
    int m_nMuteMode = 0; // 0 off, 1 all, 2 specific
    std::vector<std::string>* m_pMuted = nullptr; // the mute list given at loading

    std::function<void()> m_onOtherPage;

private:
    int ModeFromControls() const;
    void OnModeClicked();

    std::vector<std::string> m_entries;
};

// The dialog's window (UI thread).
class CdlgPreferencesWindow final : public roomdlg::CheckedDialog {
public:
    // The window keeps `muted` (the caller's copy of the mute list) alive while the Chat page edits it.
    CdlgPreferencesWindow(wxWindow* parent, const std::vector<std::string>& names,
        std::shared_ptr<std::vector<std::string>> muted);

    // Hides the current page, selects the tab and shows its page.
    void SelectPage(int index);
    CdlgPrefGeneral* General() const { return m_pGeneral; }
    CdlgPrefChat* Chat() const { return m_pChat; }

    void OnOK() override;

private:
    void OnPageShown(int index);

    std::shared_ptr<std::vector<std::string>> m_muted;
    wxNotebook* m_pTabs = nullptr;
    CdlgPrefGeneral* m_pGeneral = nullptr;
    CdlgPrefChat* m_pChat = nullptr;
};

class CdlgPreferences {
public:
    // `names`: the members offered for muting; `muted`: the caller's mute list, rewritten on IDOK.
    CdlgPreferences(wxWindow* parent, const std::vector<std::string>* names, std::vector<std::string>* muted);
    // IDOK only when both pages saved.
    int DoModal();

    const std::vector<std::string>* m_pNames = nullptr; // not owned
    std::vector<std::string>* m_pMuted = nullptr; // not owned

private:
    wxWindow* m_pParent;
};
