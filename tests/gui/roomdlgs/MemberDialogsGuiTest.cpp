/*
 * Checks the member-facing dialogs (gaming profile, opponent search, preferred opponents,
 * complaint, preferences) by what they show, what they refuse and what they hand back. A test
 * prepares the data, starts DoModal in a std::async task, waits for the window by its title and
 * then drives the controls. A refused OK leaves the same run open, so one test can provoke a
 * refusal, correct the input and go on. Outputs of an accepted dialog are read after the future's
 * get() has returned, when the worker is done with them. Two small helpers read and set check
 * lists, and an event filter watches the layout of the preferences window.
 */
#include "DlgScript.h"

#include "lobby/dialogs/MemberDialogs.h"
#include "lobby/dialogs/Preferences.h"
#include "lobby/look/Text.h"
#include "session/CLobbyApp.h"
#include "session/CTreeItemData.h"

#include <wx/checklst.h>
#include <wx/combobox.h>
#include <wx/eventfilter.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/sizer.h>

#include <memory>

using namespace roomdlg;
using roomdlgtest::DialogGui;
using roomdlgtest::FindBox;
using roomdlgtest::FindDialog;

namespace {

// Returns the checked names in the order the list shows them, so comparisons test the sorting too.
// A missing control also gives an empty vector; an empty result alone does not prove that the list
// exists.
std::vector<std::string> CheckedEntries(CheckedDialog& d, int id)
{
    std::vector<std::string> out;
    if (auto* list = d.Ctrl<wxCheckListBox>(id))
        for (unsigned i = 0; i < list->GetCount(); ++i)
            if (list->IsChecked(i))
                out.push_back(vnw::ToCp1252(list->GetString(i)));
    return out;
}

// Sets the first entry that matches exactly, case included. Check() sends no check-box event, so
// handlers in the dialog do not run. The ASSERT returns from this helper only, not from the
// calling test.
void CheckEntry(CheckedDialog& d, int id, const std::string& name, bool check)
{
    auto* list = d.Ctrl<wxCheckListBox>(id);
    ASSERT_TRUE(list);
    for (unsigned i = 0; i < list->GetCount(); ++i)
        if (vnw::ToCp1252(list->GetString(i)) == name) {
            list->Check(i, check);
            return;
        }
    ADD_FAILURE() << "no entry " << name;
}

TEST_F(DialogGui, GamingProfileSkillCodes)
{
    CdlgGamingProfile dlg(nullptr);
    // Code 9 matches no skill button and falls back to Novice, while the two texts load unchanged.
    dlg.SetProfile(9, "Lisbon", "Plays at night");
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    // Declared after the future so that it is destroyed first: a future from std::async blocks in
    // its destructor until DoModal returns, and an ASSERT that leaves the test early would
    // otherwise wait on an open dialog. The dialog object, declared before both, outlives the
    // worker.
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Gaming Profile"));
    With("Gaming Profile", [](CheckedDialog& d) {
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_SKILL_NOVICE)); // an unknown code
    });
    EXPECT_EQ(GetText("Gaming Profile", IDC_PROFILE_LOCATION), "Lisbon");
    // One character over the limit of 25. The refusal keeps the dialog running, so the shorter
    // name below goes into the same run.
    SetText("Gaming Profile", IDC_PROFILE_LOCATION, std::string(26, 'L'));
    ExpectRefused("Gaming Profile", "Please enter no more than 25 characters.", IDC_PROFILE_LOCATION);
    SetText("Gaming Profile", IDC_PROFILE_LOCATION, "Porto");
    Toggle("Gaming Profile", IDC_SKILL_GURU, true);
    EXPECT_TRUE(Shot("Gaming Profile", "gaming_profile"));
    Click("Gaming Profile", IDOK);
    // get() joins the worker's result, which makes the dialog's members safe to read from this
    // thread. Guru comes back as code 4, and the description comes back as it was loaded.
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(dlg.m_nSkillLevel, 4);
    EXPECT_EQ(dlg.m_strLocation, "Porto");
    EXPECT_EQ(dlg.m_strDescription, "Plays at night");
}

TEST_F(DialogGui, FindOpponentHandsTheNameOnAsTyped)
{
    // The first element is deliberately not the alphabetically first, so a prefilled "Amy" shows
    // that the names are ordered and not simply taken from the front.
    const std::vector<std::string> preferred {"zed", "Amy", "bob"};
    CdlgFindOpponent dlg(nullptr, &preferred);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Find Opponent"));
    EXPECT_EQ(GetText("Find Opponent", IDC_FIND_NAME), "Amy"); // the alphabetically first
    // A space and a tab count as no name at all, yet the blanks around " Bob " below are handed on
    // untouched: blanks matter for the check, not for the result.
    SetText("Find Opponent", IDC_FIND_NAME, " \t");
    ExpectRefused(
        "Find Opponent", "You have not entered a Member name in the Find Opponent window!", IDC_FIND_NAME);
    SetText("Find Opponent", IDC_FIND_NAME, " Bob ");
    EXPECT_TRUE(Shot("Find Opponent", "find_opponent"));
    Click("Find Opponent", IDOK);
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(dlg.m_strMemberName, " Bob ");

    // Without a list of preferred opponents the field starts empty.
    CdlgFindOpponent none(nullptr, nullptr);
    auto second = std::async(std::launch::async, [&] { return none.DoModal(); });
    ASSERT_TRUE(WaitForDialog("Find Opponent"));
    EXPECT_EQ(GetText("Find Opponent", IDC_FIND_NAME), "");
    Click("Find Opponent", IDCANCEL);
    EXPECT_EQ(second.get(), IDCANCEL);
}

TEST_F(DialogGui, PreferredOpponentsChecksExactNamesAndKeepsTheListOnCancel)
{
    // The names differ only by case or by a suffix. With "amy" preferred, neither "Amy" nor "Amyx"
    // may be checked, and "Nobody" has no entry in the list.
    const std::vector<std::string> names {"Zed", "amy", "Amy", "Amyx"};
    std::vector<std::string> preferred {"amy", "Nobody"};
    const std::string title = "Preferred Opponents";
    CdlgPreferredOpponents dlg(
        nullptr, &names, &preferred, title, "Check a player to add them to your preferred opponent list.");
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog(title));
    With(title,
        [](CheckedDialog& d) { EXPECT_EQ(CheckedEntries(d, 1159), (std::vector<std::string> {"amy"})); });
    EXPECT_TRUE(Shot(title, "preferred_opponents"));
    Click(title, IDC_UNCHECK_ALL);
    With(title, [](CheckedDialog& d) { EXPECT_TRUE(CheckedEntries(d, 1159).empty()); });
    // Unchecking changes the controls alone. After Cancel the caller's vector still holds both
    // names, including "Nobody", which was never shown.
    Click(title, IDCANCEL);
    EXPECT_EQ(result.get(), IDCANCEL);
    EXPECT_EQ(preferred, (std::vector<std::string> {"amy", "Nobody"}));

    // The same object is run again. All four names are checked and "Amy" is unchecked, leaving
    // amy, Amyx, Zed. OK replaces the caller's vector with these, so "Nobody" drops out.
    auto second = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    ASSERT_TRUE(WaitForDialog(title));
    Click(title, IDC_CHECK_ALL);
    With(title, [](CheckedDialog& d) { CheckEntry(d, 1159, "Amy", false); });
    Click(title, IDOK);
    EXPECT_EQ(second.get(), IDOK);
    EXPECT_EQ(preferred, (std::vector<std::string> {"amy", "Amyx", "Zed"})); // list order

    auto third = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    ASSERT_TRUE(WaitForDialog(title));
    // An empty choice is accepted here and clears the caller's vector.
    Click(title, IDC_UNCHECK_ALL);
    Click(title, IDOK);
    EXPECT_EQ(third.get(), IDOK);
    EXPECT_TRUE(preferred.empty());
}

// Uses real mouse and key input, because the subject is where the keyboard focus lands after the
// box closes; setting the text through the control would bypass that.
TEST_F(DialogGui, AfterTheEmptyComplaintBoxTheKeysGoIntoTheComment)
{
    if (!guitest::HaveXdo())
        GTEST_SKIP() << "no xdotool";
    // With nobody but the local member in the list the complaint concerns the service, so OK gets
    // as far as the check for an empty comment.
    COwnMemberItemData own;
    own.Set(ITEMKIND_OWN_MEMBER, "Tester", "");
    std::vector<CTreeItemData*> alone {&own};
    CdlgUserComplaint dlg(&alone, nullptr);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("User Complaint"));
    // Real keys go to the active window, so the dialog must be active before any input is sent.
    ASSERT_TRUE(Activate([] { return FindDialog("User Complaint"); }));
    // OK clicked as a person clicks it, the box answered with Enter.
    const wxRect ok = ui::Invoke(
        [] { return FindDialog("User Complaint")->FindWindow(IDOK)->GetScreenRect(); }, wxRect());
    ASSERT_TRUE(guitest::Xdo({"mousemove", std::to_string(ok.x + ok.width / 2),
        std::to_string(ok.y + ok.height / 2), "click", "1"}));
    // Return may be sent only once the box is active; earlier it could reach the dialog behind it.
    ASSERT_TRUE(WaitUntil([] { return FindBox() && FindBox()->IsActive(); }));
    ASSERT_TRUE(guitest::Xdo({"key", "Return"}));
    // A closed box is not enough: the dialog must also have stopped being busy before the typing
    // starts.
    ASSERT_TRUE(WaitUntil(
        [] { return !FindBox() && FindDialog("User Complaint") && !FindDialog("User Complaint")->Busy(); }));
    // Nothing here sets the focus, so the text arrives in the comment only if the dialog put the
    // focus back there itself.
    ASSERT_TRUE(guitest::Xdo({"type", "--delay", "20", "rude"}));
    EXPECT_TRUE(WaitUntil([this] { return GetText("User Complaint", IDC_COMPLAINT_TEXT) == "rude"; }))
        << GetText("User Complaint", IDC_COMPLAINT_TEXT);
    // The Return that answered the box must not press the dialog's OK as well. The dialog is still
    // open at this point and is left to the guard above.
    EXPECT_FALSE(Ready(result));
}

TEST_F(DialogGui, ComplaintOffersOnlyOtherMembers)
{
    COwnMemberItemData own;
    own.Set(ITEMKIND_OWN_MEMBER, "Tester", "");
    CRoomItemData room;
    room.m_nKind = ITEMKIND_ROOM;
    room.m_strName = "Main Hall";
    // Neither the room nor the local member can be complained about, so the list stays empty and
    // the service is preselected.
    std::vector<CTreeItemData*> alone {&room, &own};
    CdlgUserComplaint dlg(&alone, nullptr);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("User Complaint"));
    With("User Complaint", [](CheckedDialog& d) {
        EXPECT_FALSE(d.FindWindow(IDC_REGARDS_PLAYER)->IsEnabled());
        EXPECT_FALSE(d.FindWindow(IDC_COMPLAINT_LIST)->IsEnabled());
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_REGARDS_SERVICE));
        EXPECT_EQ(d.Ctrl<wxListBox>(IDC_COMPLAINT_LIST)->GetCount(), 0u);
    });
    ExpectRefused(
        "User Complaint", "You have not entered a comment in the Complaint window!", IDC_COMPLAINT_TEXT);
    // The mask 0xF0 keeps the icon bits of the message box flags and ignores the button bits.
    EXPECT_EQ(GetMessageBoxPresenter().LastShown().flags & 0xF0, unsigned {MB_ICONEXCLAMATION});
    // Three blanks pass as a comment and are kept, unlike a blank name in the opponent search. The
    // service as subject gives code 1 and a fixed target.
    SetText("User Complaint", IDC_COMPLAINT_TEXT, "   ");
    Click("User Complaint", IDOK);
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(dlg.m_strTarget, "QOR.NET");
    EXPECT_EQ(dlg.m_strComment, "   ");
    EXPECT_EQ(dlg.m_nRegards, 1);

    CMemberItemData zed, amy;
    zed.Set(ITEMKIND_MEMBER, "Zed", "", -1, -1);
    amy.Set(ITEMKIND_MEMBER, "amy", "", -1, -1);
    // Four items go in and two come out. "amy" stands before "Zed", which shows an order that
    // ignores case: by character codes the capital Z would come first.
    std::vector<CTreeItemData*> room2 {&room, &zed, &own, &amy};
    CdlgUserComplaint about(&room2, nullptr);
    auto second = std::async(std::launch::async, [&] { return about.DoModal(); });
    ASSERT_TRUE(WaitForDialog("User Complaint"));
    With("User Complaint", [](CheckedDialog& d) {
        auto* list = d.Ctrl<wxListBox>(IDC_COMPLAINT_LIST);
        ASSERT_EQ(list->GetCount(), 2u);
        EXPECT_EQ(list->GetString(0), "amy");
        EXPECT_EQ(list->GetSelection(), 0);
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_REGARDS_PLAYER));
        // The first player is selected by default, so the selection must be removed to reach the
        // check for a missing player.
        list->SetSelection(wxNOT_FOUND);
    });
    // The comment is filled in first so that the missing player is the only thing left to refuse.
    SetText("User Complaint", IDC_COMPLAINT_TEXT, "Rude in chat.");
    ExpectRefused("User Complaint", "You have not selected a Player!", IDC_COMPLAINT_LIST);
    Toggle("User Complaint", IDC_REGARDS_SERVICE, true);
    With("User Complaint",
        [](CheckedDialog& d) { EXPECT_FALSE(d.FindWindow(IDC_COMPLAINT_LIST)->IsEnabled()); });
    Toggle("User Complaint", IDC_REGARDS_PLAYER, true);
    With("User Complaint", [](CheckedDialog& d) {
        EXPECT_TRUE(d.FindWindow(IDC_COMPLAINT_LIST)->IsEnabled());
        // Index 1 is Zed in the sorted list, although Zed was the first member passed in. A player
        // as subject gives code 0.
        d.Ctrl<wxListBox>(IDC_COMPLAINT_LIST)->SetSelection(1);
    });
    EXPECT_TRUE(Shot("User Complaint", "complaint"));
    Click("User Complaint", IDOK);
    ASSERT_EQ(second.get(), IDOK);
    EXPECT_EQ(about.m_strTarget, "Zed");
    EXPECT_EQ(about.m_nRegards, 0);
}

// Serves both to find the window and to let the event filter recognise it, so it must equal the
// title exactly.
const std::string kPrefs = "QOR.NET Preferences";

// Every size the Preferences' client area takes once the dialog is shown that is smaller than
// what its sizers need (the toolkit then squeezes check boxes below their minimum). UI thread.
class SqueezeWatch : public wxEventFilter {
public:
    // The filter sees the events of the whole application from here until the destructor takes it
    // out again.
    SqueezeWatch() { wxEvtHandler::AddFilter(this); }
    ~SqueezeWatch() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& e) override
    {
        // Size events of child controls and other windows come through here too; the cast and the
        // title test drop them. IsShown() leaves out the sizes taken while the dialog is still
        // being built.
        auto* d = e.GetEventType() == wxEVT_SIZE ? dynamic_cast<CheckedDialog*>(e.GetEventObject()) : nullptr;
        if (d && d->IsShown() && d->GetSizer() && d->GetTitle() == kPrefs) {
            const wxSize need = d->GetSizer()->GetMinSize();
            const wxSize have = d->GetClientSize();
            // One short dimension is enough: a client area of 390x300 with a need of 400x300 is
            // recorded as "390x300 for 400x300".
            if (have.x < need.x || have.y < need.y)
                squeezed.push_back(std::to_string(have.x) + "x" + std::to_string(have.y) + " for "
                    + std::to_string(need.x) + "x" + std::to_string(need.y));
        }
        // Event_Skip lets normal processing go on; another result would keep the event from its
        // window.
        return Event_Skip;
    }
    std::vector<std::string> squeezed;
};

TEST_F(DialogGui, PreferencesShowWholeAndKeepOneSizeWhateverTheMembersOffered)
{
    // From its first showing on, also before the window manager's frame is known.
    std::unique_ptr<SqueezeWatch> watch(
        ui::Invoke([] { return new SqueezeWatch; }, static_cast<SqueezeWatch*>(nullptr)));
    // Client sizes by run: index 0 without members, index 1 with twelve.
    std::vector<wxSize> sizes;
    for (const std::vector<std::string>& names : {std::vector<std::string> {},
             std::vector<std::string> {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}}) {
        std::vector<std::string> muted;
        CdlgPreferences dlg(nullptr, &names, &muted);
        auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
        guitest::EndDialogsAtExit endDialogs;
        ASSERT_TRUE(WaitForDialog(kPrefs));
        // The whole of what the sizers ask for, whatever frame a window manager put around it.
        ASSERT_TRUE(WaitUntilPlaced([] { return FindDialog(kPrefs); }));
        With(kPrefs, [&](CheckedDialog& d) {
            const wxSize need = d.GetSizer()->GetMinSize();
            EXPECT_GE(d.GetClientSize().x, need.x);
            EXPECT_GE(d.GetClientSize().y, need.y);
            sizes.push_back(d.GetClientSize());
        });
        EXPECT_TRUE(Shot(kPrefs, names.empty() ? "preferences_empty" : "preferences_many")); // texts fit
        With(kPrefs, [](CheckedDialog& d) { static_cast<CdlgPreferencesWindow&>(d).SelectPage(1); });
        EXPECT_TRUE(Shot(kPrefs, names.empty() ? "preferences_chat_empty" : "preferences_chat_many"));
        Click(kPrefs, IDCANCEL);
        EXPECT_EQ(result.get(), IDCANCEL);
    }
    // at() throws if a run recorded no size, where operator[] would read past the end.
    EXPECT_EQ(sizes.at(0), sizes.at(1));
    // The findings are read and the filter removed on the UI thread, where events are filtered,
    // after both dialogs have closed.
    ui::Invoke([&] {
        EXPECT_TRUE(watch->squeezed.empty()) << ::testing::PrintToString(watch->squeezed);
        watch.reset();
    });
}

TEST_F(DialogGui, PreferencesRefuseSpecificMutingWithNothingCheckedAndStoreNothing)
{
    // Value 2 means muting specific members. With no names to choose from, that button is shown
    // checked but disabled.
    theApp.WriteMemberInt("MuteAll", 2);
    const std::vector<std::string> names;
    std::vector<std::string> muted;
    CdlgPreferences dlg(nullptr, &names, &muted);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog(kPrefs));
    With(kPrefs, [](CheckedDialog& d) {
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_MUTE_SPECIFIC));
        EXPECT_FALSE(d.FindWindow(IDC_MUTE_SPECIFIC)->IsEnabled());
        EXPECT_FALSE(d.FindWindow(IDC_MUTE_LIST)->IsEnabled());
    });
    // Two unrelated settings are changed before the refusal, to prove that the check comes before
    // any of the values is stored.
    Toggle(kPrefs, IDC_SHOW_TOOLTIPS, false);
    Toggle(kPrefs, IDC_INVITES_PREFERRED, true);
    ExpectRefused(kPrefs, "You have not selected any specific Members to mute!", 0);
    // Nothing was written or applied.
    EXPECT_EQ(theApp.GetMemberInt("ShowToolTips"), 1);
    EXPECT_EQ(theApp.GetMemberInt("RefuseInvites"), 0);
    // -1 is the fake frame's starting value, so ShowToolTips() has not been called yet.
    EXPECT_EQ(m_frame.toolTips.load(), -1);
    // Muting everybody needs no checked names, so the same dialog is now accepted, and the two
    // earlier changes are stored along with it.
    Toggle(kPrefs, IDC_MUTE_ALL, true);
    Click(kPrefs, IDOK);
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(theApp.GetMemberInt("MuteAll"), 1);
    EXPECT_EQ(theApp.GetMemberInt("ShowToolTips"), 0);
    EXPECT_EQ(theApp.GetMemberInt("RefuseInvites"), 2);
    EXPECT_EQ(m_frame.toolTips.load(), 0); // applied at once
}

TEST_F(DialogGui, PreferencesLoadAndSaveEveryValue)
{
    // These four are set away from what the dialog would otherwise show; the remaining controls
    // checked below show the values that hold when nothing was written.
    theApp.WriteMemberInt("JustNewMessages", 0);
    theApp.WriteMemberInt("SortTree", 0);
    theApp.WriteMemberInt("RefuseJoins", 1);
    theApp.WriteMemberInt("MaskObscenities", 0);
    CRoomItemData current;
    current.m_strName = "Main Hall";
    g_LocalMember.m_pCurrentRoom = &current;
    std::atomic<int> sorted {0};
    std::string sortedRoom;
    ui::Invoke([&] {
        // The hook records its calls in locals of this test. The string is read only after the
        // dialog has returned.
        Hooks().sortRoom = [&](const std::string& room) {
            ++sorted;
            sortedRoom = room;
        };
    });
    // "Bob" must not also check "bob" or "Bobby": names are matched exactly.
    const std::vector<std::string> names {"Carl", "bob", "Bob", "Bobby"};
    std::vector<std::string> muted {"Bob", "Carl"};
    CdlgPreferences dlg(nullptr, &names, &muted);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog(kPrefs));
    With(kPrefs, [](CheckedDialog& d) {
        EXPECT_FALSE(roomdlg::IsCtrlChecked(&d, IDC_JUST_NEW_MESSAGES));
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_SHOW_TOOLTIPS));
        EXPECT_FALSE(roomdlg::IsCtrlChecked(&d, IDC_SORT_TREE));
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_EXPAND_GAMES));
        EXPECT_FALSE(roomdlg::IsCtrlChecked(&d, IDC_NO_JOIN_DURING_GAME));
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_INVITES_ALL));
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_JOINS_NONE));
        EXPECT_TRUE(roomdlg::IsCtrlChecked(&d, IDC_MUTE_OFF));
        EXPECT_FALSE(roomdlg::IsCtrlChecked(&d, IDC_MASK_OBSCENITIES));
        EXPECT_FALSE(d.FindWindow(IDC_MUTE_LIST)->IsEnabled());
        EXPECT_EQ(CheckedEntries(d, IDC_MUTE_LIST), (std::vector<std::string> {"Bob", "Carl"}));
        EXPECT_EQ(d.Ctrl<wxNotebook>(IDC_PREF_TABS)->GetSelection(), 0);
    });
    EXPECT_TRUE(Shot(kPrefs, "preferences_general"));
    Click(kPrefs, IDC_PREF_OTHER_PAGE); // the General page's ">>"
    With(kPrefs, [](CheckedDialog& d) {
        EXPECT_EQ(d.Ctrl<wxNotebook>(IDC_PREF_TABS)->GetSelection(), 1);
        // Checking while muting is off still counts on OK.
        CheckEntry(d, IDC_MUTE_LIST, "bob", true);
    });
    EXPECT_TRUE(Shot(kPrefs, "preferences_chat"));
    With(kPrefs, [](CheckedDialog& d) { static_cast<CdlgPreferencesWindow&>(d).SelectPage(0); });
    Toggle(kPrefs, IDC_SORT_TREE, true);
    Toggle(kPrefs, IDC_NO_JOIN_DURING_GAME, true);
    Toggle(kPrefs, IDC_MASK_OBSCENITIES, true);
    Click(kPrefs, IDOK);
    ASSERT_EQ(result.get(), IDOK);
    // The list in list order is bob, Bob, Bobby, Carl; the mute list comes out from the last.
    EXPECT_EQ(muted, (std::vector<std::string> {"Carl", "Bob", "bob"}));
    EXPECT_EQ(theApp.GetMemberInt("SortTree"), 1);
    EXPECT_EQ(theApp.GetMemberInt("NoJoinDuringGame"), 1);
    EXPECT_EQ(theApp.GetMemberInt("MaskObscenities"), 1);
    // The mute list is stored even though muting is off; the mode itself stays 0. The two values
    // below were not touched in the dialog and keep what was written at the start.
    EXPECT_EQ(theApp.GetMemberInt("MuteAll"), 0);
    EXPECT_EQ(theApp.GetMemberInt("RefuseJoins"), 1);
    EXPECT_EQ(theApp.GetMemberInt("JustNewMessages"), 0);
    // With sorting switched on, OK sorts exactly once, and for the room the local member is in.
    EXPECT_EQ(sorted.load(), 1);
    EXPECT_EQ(sortedRoom, "Main Hall");
}

} // namespace
