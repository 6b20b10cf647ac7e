/*
 * Runs the dialogs for creating, choosing, viewing and entering rooms and games, checking their
 * start values, the order of their refusals and what they hand back. DoModal runs on a worker
 * while the test's thread scripts the controls by title. Hooks for taken names and lobby commands
 * are replaced on the UI thread and put back by TearDown. The shared g_LocalMember supplies the
 * current room and the in-game flag, so a test sets these before it opens the dialog.
 */
#include "DlgScript.h"

#include "lobby/look/Text.h"
#include "lobby/dialogs/RoomDialogs.h"
#include "session/CLobbyApp.h"
#include "session/CTreeItemData.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listbox.h>

#include <set>

using namespace roomdlg;
using roomdlgtest::DialogGui;
using roomdlgtest::FindDialog;

namespace {

// Entries come in the order shown, which is how the tests see the sorting. A missing control gives
// an empty list.
std::vector<std::string> ChoiceEntries(CheckedDialog& d, int id)
{
    std::vector<std::string> out;
    if (auto* c = d.Ctrl<wxChoice>(id))
        for (unsigned i = 0; i < c->GetCount(); ++i)
            out.push_back(vnw::ToCp1252(c->GetString(i)));
    return out;
}

int ChoiceSelection(CheckedDialog& d, int id)
{
    auto* c = d.Ctrl<wxChoice>(id);
    // wxNOT_FOUND is -1, so -2 tells a missing control apart from one with nothing selected.
    return c ? c->GetSelection() : -2;
}

TEST_F(DialogGui, CreateRoomAfterFullRoomsShowsItsPromptAndButtons)
{
    const std::vector<std::string> types {"Go"};
    // The last argument makes the dialog a forced one. The two-line prompt is there for the
    // screenshot, where it must not push the buttons out of view.
    CdlgCreateRoom dlg(nullptr, &types,
        "All Rooms were full or otherwise unavailable.\nYou need to create a new Room!", true);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Create Room"));
    EXPECT_TRUE(Shot("Create Room", "create_room_forced")); // the prompt, OK and Cancel all fit
    ui::Invoke([] { ui::EndAllDialogs(); }); // a forced one has no Cancel to press
    // Ending the dialog from outside gives IDCANCEL even though the user could not have cancelled
    // it.
    EXPECT_EQ(result.get(), IDCANCEL);
}

TEST_F(DialogGui, CreateRoomChecksOnOkInOrder)
{
    // The stored name is blank, so the name field has nothing usable in it and the missing-name
    // refusal below is reached without editing the field.
    theApp.WriteMemberString("LastRoomCreated", "   ");
    const std::set<std::string> tree {"Main Hall", "Chess Game", "Bob"};
    // The set is captured by value because the hook stays installed until TearDown, after this
    // test's locals are gone.
    ui::Invoke([&] { Hooks().nameTaken = [tree](const std::string& n) { return tree.count(n) > 0; }; });
    CRoomItemData current;
    current.m_strName = "Main Hall";
    current.m_strGameTitle = "Go";
    g_LocalMember.m_pCurrentRoom = &current;

    // Sorted without regard to case this gives backgammon, Chess, Go. A plain byte order would put
    // the lower-case name last.
    const std::vector<std::string> types {"Go", "Chess", "backgammon"};
    CdlgCreateRoom dlg(nullptr, &types, "Create a room of your own.", false);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Create Room"));
    With("Create Room", [](CheckedDialog& d) {
        EXPECT_EQ(ChoiceEntries(d, IDC_GAME_TYPE), (std::vector<std::string> {"backgammon", "Chess", "Go"}));
        EXPECT_EQ(ChoiceSelection(d, IDC_GAME_TYPE), 2); // the current room's game
        EXPECT_TRUE(d.FindWindow(IDC_GAME_TYPE)->IsEnabled());
        EXPECT_FALSE(d.FindWindow(IDC_ROOM_PASSWORD)->IsEnabled());
        EXPECT_TRUE(d.FindWindow(IDCANCEL)->IsEnabled());
    });
    EXPECT_EQ(GetText("Create Room", IDC_PROMPT), "Create a room of your own.");
    EXPECT_EQ(GetText("Create Room", IDC_MAX_GAMERS), "50");

    // The number and the room name are both wrong at this point; the refusal names the number, so
    // that check comes first.
    SetText("Create Room", IDC_MAX_GAMERS, "lots");
    ExpectRefused("Create Room", "Please enter an integer.", IDC_MAX_GAMERS);
    SetText("Create Room", IDC_MAX_GAMERS, "12");
    ExpectRefused("Create Room", "Please enter a Room name", IDC_ROOM_NAME);
    // The blanks are trimmed before the lookup, so this matches "Chess Game", which the hook
    // reports as taken.
    SetText("Create Room", IDC_ROOM_NAME, " Chess Game ");
    ExpectRefused("Create Room", "Room name must be unique.\nPlease try again", IDC_ROOM_NAME);
    SetText("Create Room", IDC_ROOM_NAME, "  Quiet Corner ");
    // Ticking the box fires the event that enables the password field.
    Toggle("Create Room", IDC_ROOM_PRIVATE, true);
    With("Create Room", [](CheckedDialog& d) { EXPECT_TRUE(d.FindWindow(IDC_ROOM_PASSWORD)->IsEnabled()); });
    // A password of blanks counts as none.
    SetText("Create Room", IDC_ROOM_PASSWORD, "   ");
    ExpectRefused("Create Room",
        "Please enter a Password for a Private Room.\nIf you want the room to be Public, uncheck the "
        "Password "
        "box.",
        IDC_ROOM_PASSWORD);
    SetText("Create Room", IDC_ROOM_PASSWORD, " hush ");
    EXPECT_TRUE(Shot("Create Room", "create_room"));
    // None of the refused OKs has ended the dialog.
    EXPECT_FALSE(Ready(result));
    Click("Create Room", IDOK);
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(dlg.m_strRoomName, "Quiet Corner");
    EXPECT_EQ(dlg.m_strPassword, "hush");
    EXPECT_EQ(dlg.m_nMaxGamers, 12);
    EXPECT_EQ(dlg.m_bPrivate, 1);
    EXPECT_EQ(dlg.m_cRoomFlag, 1);
    // The index belongs to the sorted list: "Go" is entry 0 in types but entry 2 on the screen.
    // m_strGameType gives the name itself, so a caller need not look the index up in its own
    // vector.
    EXPECT_EQ(dlg.m_nGameType, 2);
    EXPECT_EQ(dlg.m_strGameType, "Go");
    EXPECT_EQ(dlg.m_pGameTypes, &types);
    // OK stores the trimmed name, not the text as typed.
    EXPECT_EQ(theApp.GetMemberString("LastRoomCreated"), "Quiet Corner");
}

TEST_F(DialogGui, ForcedCreateRoomCannotBeCancelled)
{
    const std::vector<std::string> types {"Chess"};
    CRoomItemData current;
    current.m_strGameTitle = "Chess";
    g_LocalMember.m_pCurrentRoom = &current;
    CdlgCreateRoom dlg(nullptr, &types, "You must create a room.", true);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Create Room"));
    With("Create Room", [](CheckedDialog& d) {
        EXPECT_FALSE(d.FindWindow(IDCANCEL)->IsEnabled());
        // One game type: shown, selected and not to be changed.
        EXPECT_EQ(ChoiceSelection(d, IDC_GAME_TYPE), 0);
        EXPECT_FALSE(d.FindWindow(IDC_GAME_TYPE)->IsEnabled());
    });
    // The two attempts in the closure below each beep once. The click on the disabled Cancel is
    // dropped by the helper and adds nothing, hence exactly two more.
    const int beeps = m_beep.count;
    With("Create Room", [](CheckedDialog& d) {
        d.OnCancel(); // Esc
        EXPECT_FALSE(d.Close()); // the close box is vetoed
    });
    Click("Create Room", IDCANCEL); // disabled: nothing happens
    EXPECT_EQ(m_beep.count, beeps + 2);
    EXPECT_FALSE(Ready(result));
    // A refused cancel leaves the dialog working, and a valid OK still ends it.
    SetText("Create Room", IDC_ROOM_NAME, "Forced Room");
    Click("Create Room", IDOK);
    EXPECT_EQ(result.get(), IDOK);
    EXPECT_EQ(dlg.m_strGameType, "Chess");
}

TEST_F(DialogGui, CreateGameOffersThePlayerCountsAndPings)
{
    theApp.WriteMemberString("LastGameCreated", "Old Game");
    // The hook compares exactly, so "Taken " is refused only because the dialog trims it first.
    ui::Invoke([] { Hooks().nameTaken = [](const std::string& n) { return n == "Taken"; }; });
    CdlgCreateGame dlg(nullptr);
    // At most 4 and at least 2 players, which gives the three entries 2, 3 and 4 with the highest
    // preselected. 7 and 9 are passed through to the result unchanged.
    dlg.SetSettings(4, 2, 7, 9);
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Create Game"));
    With("Create Game", [](CheckedDialog& d) {
        EXPECT_EQ(ChoiceEntries(d, IDC_MAX_PLAYERS),
            (std::vector<std::string> {"   2 Player Maximum", "   3 Player Maximum", "   4 Player Maximum"}));
        EXPECT_EQ(ChoiceSelection(d, IDC_MAX_PLAYERS), 2);
        EXPECT_EQ(ChoiceEntries(d, IDC_MAX_PING).size(), 11u);
        EXPECT_EQ(ChoiceSelection(d, IDC_MAX_PING), 0);
    });
    EXPECT_EQ(GetText("Create Game", IDC_GAME_NAME), "Old Game");
    SetText("Create Game", IDC_GAME_NAME, "  ");
    ExpectRefused("Create Game", "Please enter a Game name", IDC_GAME_NAME);
    SetText("Create Game", IDC_GAME_NAME, "Taken ");
    ExpectRefused("Create Game", "Game name must be unique.\nPlease try again", IDC_GAME_NAME);
    SetText("Create Game", IDC_GAME_NAME, " New Game");
    // SetSelection sends no event, so the dialog has to read both choices when OK is pressed.
    With("Create Game", [](CheckedDialog& d) {
        d.Ctrl<wxChoice>(IDC_MAX_PLAYERS)->SetSelection(1);
        d.Ctrl<wxChoice>(IDC_MAX_PING)->SetSelection(3);
    });
    EXPECT_TRUE(Shot("Create Game", "create_game"));
    Click("Create Game", IDOK);
    ASSERT_EQ(result.get(), IDOK);
    // Entry 1 of a list that starts at 2 means 3 players. The chosen count replaces the minimum as
    // well, which was 2 before.
    EXPECT_EQ(dlg.m_nMaxPlayers, 3);
    EXPECT_EQ(dlg.m_nMinPlayers, 3);
    EXPECT_EQ(dlg.m_nGameParamA, 7);
    EXPECT_EQ(dlg.m_nGameParamB, 9);
    // The ping is handed back as the index of the entry, not as a time.
    EXPECT_EQ(dlg.m_nPingIndex, 3);
    EXPECT_EQ(dlg.m_strGameName, "New Game");
    EXPECT_EQ(theApp.GetMemberString("LastGameCreated"), "New Game");

    // A room of one player offers that one count only.
    CdlgCreateGame single(nullptr);
    single.SetSettings(1, 1, 0, 0);
    auto second = std::async(std::launch::async, [&] { return single.DoModal(); });
    ASSERT_TRUE(WaitForDialog("Create Game"));
    With("Create Game", [](CheckedDialog& d) {
        EXPECT_EQ(ChoiceEntries(d, IDC_MAX_PLAYERS), (std::vector<std::string> {"   1 Player Only"}));
        EXPECT_FALSE(d.FindWindow(IDC_MAX_PLAYERS)->IsEnabled());
    });
    Click("Create Game", IDCANCEL);
    EXPECT_EQ(second.get(), IDCANCEL);
    // The name was never typed in this dialog: it comes from LastGameCreated, which the first
    // dialog stored on OK.
    EXPECT_EQ(single.m_strGameName, "New Game"); // unchanged by Cancel
}

TEST_F(DialogGui, ListChoiceWithCreateRoomButton)
{
    const std::vector<std::string> rooms {"Zebra Room", "alpha room", "Main Hall"};
    // A label for the second button puts it in the place of a Cancel, so Esc is refused with a
    // beep.
    CdlgListChoice dlg(
        nullptr, &rooms, "Select a Room", "The Room that you wish to join is full!", "Create &Room");
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Select a Room"));
    With("Select a Room", [](CheckedDialog& d) {
        EXPECT_EQ(ChoiceEntries(d, IDC_CHOICE_LIST),
            (std::vector<std::string> {"alpha room", "Main Hall", "Zebra Room"}));
        EXPECT_EQ(ChoiceSelection(d, IDC_CHOICE_LIST), 0);
        // The ampersand marks the button's keyboard shortcut and is part of the label that
        // wxWidgets returns.
        EXPECT_EQ(vnw::ToCp1252(d.FindWindow(IDC_CHOICE_SECOND)->GetLabel()), "Create &Room");
    });
    EXPECT_TRUE(Shot("Select a Room", "list_choice"));
    const int beeps = m_beep.count;
    With("Select a Room", [](CheckedDialog& d) { d.OnCancel(); }); // Esc
    EXPECT_EQ(m_beep.count, beeps + 1);
    EXPECT_FALSE(Ready(result));
    Click("Select a Room", IDC_CHOICE_SECOND);
    // The Create Room button also ends the dialog with IDCANCEL, so this result means that no room
    // was picked from the list.
    EXPECT_EQ(result.get(), IDCANCEL);

    // With its own Cancel, Esc ends it; OK hands back the sorted index and the name.
    CdlgListChoice plain(
        nullptr, &rooms, "Select a Room", "\nPlease select the Room that you wish to join.", "");
    auto second = std::async(std::launch::async, [&] { return plain.DoModal(); });
    ASSERT_TRUE(WaitForDialog("Select a Room"));
    EXPECT_TRUE(Shot("Select a Room", "list_choice_join")); // the whole prompt shows
    With("Select a Room", [](CheckedDialog& d) { d.Ctrl<wxChoice>(IDC_CHOICE_LIST)->SetSelection(2); });
    Click("Select a Room", IDOK);
    ASSERT_EQ(second.get(), IDOK);
    // "Zebra Room" is first in rooms but last once sorted, so m_nSelection must not be used as an
    // index into the caller's vector.
    EXPECT_EQ(plain.m_nSelection, 2);
    EXPECT_EQ(plain.m_strChoice, "Zebra Room");

    // The same dialog object can be run again after it has returned.
    auto third = std::async(std::launch::async, [&] { return plain.DoModal(); });
    ASSERT_TRUE(WaitForDialog("Select a Room"));
    With("Select a Room", [](CheckedDialog& d) { d.OnCancel(); });
    EXPECT_EQ(third.get(), IDCANCEL);
}

TEST_F(DialogGui, RoomPasswordTrimsAndComparesExactly)
{
    CdlgRoomPassword dlg(nullptr);
    // Before DoModal this member holds the password to compare with, not a start value: the field
    // opens empty, as the first refusal shows.
    dlg.m_strRoomPassword = "Open Sesame";
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Private Room Password"));
    ExpectRefused("Private Room Password", "Please enter the password.", IDC_ROOM_PASSWORD);
    // Differs from the password in case only, and is refused.
    SetText("Private Room Password", IDC_ROOM_PASSWORD, "open sesame");
    EXPECT_EQ(GetText("Private Room Password", IDC_ROOM_PASSWORD), "open sesame");
    EXPECT_FALSE(Ready(result));
    ExpectRefused(
        "Private Room Password", "That is not the correct password.\nPlease try again", IDC_ROOM_PASSWORD);
    // Leading blanks and the trailing tab are trimmed before the comparison, so this matches.
    SetText("Private Room Password", IDC_ROOM_PASSWORD, "  Open Sesame\t");
    EXPECT_TRUE(Shot("Private Room Password", "room_password"));
    Click("Private Room Password", IDOK);
    EXPECT_EQ(result.get(), IDOK);
    EXPECT_TRUE(dlg.m_strRoomPassword.empty()); // not kept past the dialog
}

TEST_F(DialogGui, ViewWhileInAGameOffersNoJoinRoom)
{
    // The long name gives the screenshot a wide entry. Ignoring case, "A member" sorts before
    // "amy", and "Zed" comes last.
    const std::vector<std::string> names {"Zed", "amy", "A member with a really rather long name indeed"};
    // Set before DoModal, since the flag decides whether the Join Room button is shown.
    g_LocalMember.m_bInGame = true;
    CdlgViewRoom dlg(nullptr, &names, "View Players", "Players currently in Room Main Hall:");
    auto result = std::async(std::launch::async, [&] { return dlg.DoModal(); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("View Players"));
    With("View Players", [](CheckedDialog& d) {
        EXPECT_FALSE(d.FindWindow(IDC_VIEW_JOIN)->IsShown());
        auto* list = d.Ctrl<wxListBox>(IDC_VIEW_LIST);
        ASSERT_EQ(list->GetCount(), 3u);
        EXPECT_EQ(list->GetString(0), "A member with a really rather long name indeed");
        EXPECT_EQ(list->GetString(1), "amy");
        EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
        // A selection is taken back at once.
        list->SetSelection(1);
        // SetSelection fires no event, so the one a click would cause is sent by hand to reach the
        // handler.
        wxCommandEvent e(wxEVT_LISTBOX, IDC_VIEW_LIST);
        e.SetEventObject(list);
        e.SetInt(1);
        list->ProcessWindowEvent(e);
        EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
    });
    EXPECT_TRUE(Shot("View Players", "view_in_game"));
    Click("View Players", IDOK);
    EXPECT_EQ(result.get(), IDOK);

    // Outside a game, Join Room posts the lobby window's Join Room and closes.
    g_LocalMember.m_bInGame = false;
    std::atomic<int> posted {0};
    ui::Invoke([&] { Hooks().postLobbyCommand = [&](int id) { posted = id; }; });
    CdlgViewRoom games(nullptr, &names, "View Games", "Games currently in Room Main Hall:");
    auto second = std::async(std::launch::async, [&] { return games.DoModal(); });
    ASSERT_TRUE(WaitForDialog("View Games"));
    With("View Games", [](CheckedDialog& d) { EXPECT_TRUE(d.FindWindow(IDC_VIEW_JOIN)->IsShown()); });
    Click("View Games", IDC_VIEW_JOIN);
    EXPECT_EQ(second.get(), IDOK);
    // The id posted is the lobby's own join command, not the id of the button that was pressed in
    // this dialog.
    EXPECT_EQ(posted.load(), IDC_JOIN_ROOM);
}

TEST_F(DialogGui, SessionClosingEndsAnOpenDialogWithCancel)
{
    CdlgRoomPassword dlg(nullptr);
    dlg.m_strRoomPassword = "x";
    // Carries the worker's thread id out, because the session is stopped by naming the thread that
    // runs the dialog.
    std::promise<std::thread::id> worker;
    auto result = std::async(std::launch::async, [&] {
        worker.set_value(std::this_thread::get_id());
        return dlg.DoModal();
    });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitForDialog("Private Room Password"));
    // Set only once the dialog is on the screen, so this covers ending an open dialog rather than
    // refusing to open one. Nothing is clicked: DoModal must return by itself.
    m_view.stopped = worker.get_future().get();
    EXPECT_EQ(result.get(), IDCANCEL);
    EXPECT_TRUE(IsGone("Private Room Password"));
    // A default id names no thread, which clears the stop before TearDown runs.
    m_view.stopped = std::thread::id();
}

} // namespace
