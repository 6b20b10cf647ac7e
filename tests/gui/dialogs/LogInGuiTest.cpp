/*
 * Runs the log-in dialog on a second thread, as the game does, and checks what it shows and what
 * it hands back. A test first seeds the registry and secret store, then starts RunLogIn, which
 * holds its thread until the dialog ends with IDOK or IDCANCEL. Meanwhile the test's thread reads
 * the controls through Read and works them with sent events or simulated input. The state belongs
 * to the running dialog until the future's get() returns, so tests fill it in before the start and
 * check it only after that.
 */
#include "DialogsFixture.h"

#include "lobby/dialogs/CdlgLogIn.h"
#include "lobby/dialogs/CdlgMembershipProfile.h"
#include "lobby/dialogs/CdlgNewMember.h"
#include "lobby/dialogs/DialogLogic.h"
#include "lobby/look/Text.h"
#include "session/CLobbyApp.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

namespace {

using dlgtest::IsReady;
using dlgtest::Open;

constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kDay = 86400;

// A snapshot of the dialog's controls, taken in one visit to the UI thread so that its values
// belong to the same moment.
struct Fields {
    std::vector<std::string> names;
    std::string name, password;
    bool saveChecked = false, saveEnabled = false, passwordEditable = false;
};

Fields Read()
{
    return ui::Invoke(
        [] {
            Fields f;
            CdlgLogIn* d = Open<CdlgLogIn>();
            // With no dialog open the result is empty names and false flags, so Read can be polled
            // at any time.
            if (!d)
                return f;
            for (const wxString& s : d->m_comboMemberName->GetStrings())
                f.names.push_back(vnw::ToCp1252(s));
            f.name = vnw::ToCp1252(d->m_comboMemberName->GetValue());
            f.password = vnw::ToCp1252(d->m_editPassword->GetValue());
            f.saveChecked = d->m_btnSavePassword->GetValue();
            f.saveEnabled = d->m_btnSavePassword->IsEnabled();
            f.passwordEditable = d->m_editPassword->IsEditable();
            return f;
        },
        Fields());
}

class LogInGui : public dlgtest::DialogTest {
protected:
    void SetUp() override
    {
        dlgtest::DialogTest::SetUp();
        dlg::SetNowForTest(kNow);
    }
    void TearDown() override
    {
        dlg::SetNowForTest(-1);
        dlgtest::DialogTest::TearDown();
    }

    static void Remember(const std::string& name, int64_t stamp)
    {
        // The time stamp alone is enough to make a name a known member. It is stored as an int:
        // kNow, 1,700,000,000, still fits below the limit of 2,147,483,647.
        theApp.WriteMemberInt("TimeStamp", static_cast<int>(stamp), name);
    }

    // The game's thread runs the dialog on its own state, as the log-on sequence does.
    std::future<int> RunFromGameThread()
    {
        // The thread works on the fixture's own members, so it must end before the fixture does.
        // The tests keep the future in a local, whose destructor waits for the thread.
        return std::async(std::launch::async, [this] { return m_dialog.RunLogIn(m_state); });
    }
    // Open, and where the window manager put it: clicks aim at where its controls will stay.
    bool WaitOpen()
    {
        return WaitUntil([] { return Open<CdlgLogIn>() && Open<CdlgLogIn>()->IsShownOnScreen(); })
            && WaitUntilPlaced([] { return Open<CdlgLogIn>(); });
    }
    // The window manager gives the dialog the keyboard in its own time: keys typed before go to
    // no one.
    bool KeysGoTo(int id)
    {
        return WaitUntil([id] {
            return ui::Invoke(
                [id] {
                    CdlgLogIn* d = Open<CdlgLogIn>();
                    // Both conditions are needed: the focus may already be on the control while
                    // another window still gets the keys.
                    return d && d->IsActive() && wxWindow::FindFocus() == d->FindWindow(id);
                },
                false);
        });
    }

    CLogInDialog m_dialog;
    LogInDialogState m_state;
};

TEST_F(LogInGui, TenNewestMembersListedAndTheNewestLogsOnWithItsSavedPassword)
{
    // Stamps one hour apart, member0 the newest and member11 eleven hours old. Only ten names are
    // listed, so member10, member11 and the much older "recent" stay known but are not shown.
    for (int i = 0; i < 12; ++i)
        Remember("member" + std::to_string(i), kNow - i * 3600);
    // Just past the age limit, while "recent" below lies exactly on it: 180 * 86400 = 15,552,000
    // seconds old, and that is still kept.
    Remember("stale", kNow - 181 * kDay);
    theApp.WriteMemberList("MuteList", "MutePlayer", {"noisy"}, "stale");
    Remember("recent", kNow - 180 * kDay);
    m_secrets->Store("member0", "s3cret");
    m_secrets->Store("stale", "gone");

    auto result = RunFromGameThread();
    // Made after the future and so destroyed before it, as the future's destructor would otherwise
    // wait for a dialog that nobody closes.
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    const Fields f = Read();
    // An ASSERT, because the loop below indexes ten names.
    ASSERT_EQ(f.names.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(f.names[i], "member" + std::to_string(i));
    EXPECT_EQ(f.name, "member0");
    EXPECT_EQ(f.password, "s3cret");
    EXPECT_TRUE(f.saveChecked);
    // A saved password is shown but locked; the next test unlocks it through the save box.
    EXPECT_FALSE(f.passwordEditable);
    // The 181-day-old member is gone with its lists and saved password; the 180-day one stays.
    const std::vector<std::string> members = theApp.EnumMembers();
    EXPECT_EQ(std::count(members.begin(), members.end(), "stale"), 0);
    EXPECT_EQ(std::count(members.begin(), members.end(), "recent"), 1);
    EXPECT_FALSE(vnw::GetRegistry()->KeyExists(theApp.MemberSection("stale").Sub("MuteList")));
    EXPECT_FALSE(m_secrets->Lookup("stale"));
    EXPECT_TRUE(Shot([] { return Open<CdlgLogIn>(); }, "login_remembered"));

    ui::Invoke([] { dlgtest::Key(Open<CdlgLogIn>(), WXK_RETURN); });
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_FALSE(m_state.createMember);
    EXPECT_EQ(m_state.memberName, "member0");
    EXPECT_EQ(m_state.password, "s3cret");
    EXPECT_TRUE(m_state.savePassword);
}

// The ids used from here on: 1028 is the name, 1027 the password, 1161 the save box, 1024 starts a
// new member, 1 accepts and 2 cancels.
TEST_F(LogInGui, PasswordFieldFollowsTheNameAndTheSaveBox)
{
    Remember("ann", kNow);
    Remember("bob", kNow - kDay);
    m_secrets->Store("bob", "bobpw");
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    EXPECT_EQ(Read().name, "ann");
    // ann is the newest member but has no saved password, so the field is open for typing.
    EXPECT_TRUE(Read().passwordEditable);

    ui::Invoke([] { dlgtest::Type(Open<CdlgLogIn>(), 1028, "bob"); });
    Fields f = Read();
    EXPECT_EQ(f.password, "bobpw");
    EXPECT_TRUE(f.saveChecked);
    EXPECT_FALSE(f.passwordEditable);

    // The saved password is looked up by the whole name: "bobby" only begins with bob's name, so
    // field and save box are cleared.
    ui::Invoke([] { dlgtest::Type(Open<CdlgLogIn>(), 1028, "bobby"); });
    f = Read();
    EXPECT_EQ(f.password, "");
    EXPECT_FALSE(f.saveChecked);
    EXPECT_TRUE(f.passwordEditable);

    // Back to bob, then Save unchecked: the field unlocks and keeps its text, which is typed over.
    ui::Invoke([] {
        CdlgLogIn* d = Open<CdlgLogIn>();
        // The list runs from newest to oldest, ann then bob, so index 1 is bob. SetSelection sends
        // no event, so the one a user's pick would cause is sent by hand.
        d->m_comboMemberName->SetSelection(1);
        wxCommandEvent pick(wxEVT_COMBOBOX, 1028);
        pick.SetInt(1);
        pick.SetEventObject(d->m_comboMemberName);
        d->m_comboMemberName->ProcessWindowEvent(pick);
    });
    EXPECT_EQ(Read().password, "bobpw");
    ui::Invoke([] { dlgtest::Toggle(Open<CdlgLogIn>(), 1161, false); });
    f = Read();
    EXPECT_TRUE(f.passwordEditable);
    EXPECT_EQ(f.password, "bobpw");
    ui::Invoke([] {
        dlgtest::Type(Open<CdlgLogIn>(), 1027, "typed");
        dlgtest::Click(Open<CdlgLogIn>(), 1);
    });
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(m_state.memberName, "bob");
    EXPECT_EQ(m_state.password, "typed");
    // Unchecking the save box holds to the end: the typed password logs on and is not marked for
    // saving.
    EXPECT_FALSE(m_state.savePassword);
}

TEST_F(LogInGui, RealInputTypesTheNameAndPasswordAndClicksEnter)
{
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    auto clickOn = [](int id) {
        ui::Invoke([id] {
            // The middle of the control in screen coordinates: a left edge of 100 and a width of
            // 80 give x = 140. The simulated click hits whatever lies at that point, so the dialog
            // must have reached its final place.
            const wxRect r = Open<CdlgLogIn>()->FindWindow(id)->GetScreenRect();
            wxUIActionSimulator sim;
            sim.MouseMove(r.GetX() + r.GetWidth() / 2, r.GetY() + r.GetHeight() / 2);
            sim.MouseClick();
        });
    };
    auto type = [](const char* text) {
        ui::Invoke([text] {
            wxUIActionSimulator sim;
            sim.Text(text);
        });
    };
    clickOn(1028);
    // Focus follows the click only after a while, and keys sent too early would go elsewhere.
    ASSERT_TRUE(KeysGoTo(1028));
    type("carol");
    clickOn(1027);
    ASSERT_TRUE(KeysGoTo(1027));
    type("pw1");
    // Simulated keys come back through the window system after Text has returned, so the fields
    // are polled until both texts have arrived.
    ASSERT_TRUE(WaitUntil([] { return Read().name == "carol" && Read().password == "pw1"; }))
        << Read().name << "/" << Read().password;
    EXPECT_TRUE(Shot([] { return Open<CdlgLogIn>(); }, "login_typed"));
    clickOn(1);
    // A click that missed would leave the dialog open; the time limit turns that into a failure
    // where get() alone would hang.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), IDOK);
    EXPECT_EQ(m_state.memberName, "carol");
    EXPECT_EQ(m_state.password, "pw1");
}

TEST_F(LogInGui, TabFromTheNameGoesToThePassword)
{
    // The name field therefore opens holding "bob". The typed "carol" has to replace it, not be
    // added to it, which the last check of the test shows.
    Remember("bob", dlg::NowSeconds());
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    // The dialog opens with the focus in the name.
    ASSERT_TRUE(Activate([] { return Open<CdlgLogIn>(); }));
    ASSERT_TRUE(KeysGoTo(1028));
    ui::Invoke([] {
        wxUIActionSimulator sim;
        sim.Text("carol");
    });
    // The Tab goes in an Invoke of its own, between the two texts, so the password is sent only
    // after the UI thread has finished with the key before it. No wait for focus is made here: the
    // order of the keys alone must bring "pw1" into the password.
    ui::Invoke([] {
        wxUIActionSimulator sim;
        sim.Char(WXK_TAB);
    });
    ui::Invoke([] {
        wxUIActionSimulator sim;
        sim.Text("pw1");
    });
    ASSERT_TRUE(WaitUntil([] { return Read().password == "pw1"; })) << Read().name << "/" << Read().password;
    EXPECT_EQ(Read().name, "carol");
}

TEST_F(LogInGui, BlankNameIsRefusedAndATrailingBlankIsKept)
{
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    ui::Invoke([] { dlgtest::Type(Open<CdlgLogIn>(), 1028, "   "); });
    // Posted, not invoked: the click's handler does not return until the box is answered, and this
    // thread is the one that answers it in the next line.
    ui::Post([] { dlgtest::Click(Open<CdlgLogIn>(), 1); });
    AnswerBox("You must enter a Member name.", IDOK);
    EXPECT_FALSE(IsReady(result));
    ui::Invoke([] {
        // Only a name made up of blanks alone is refused. This one passes, and its trailing blank
        // comes back in the state unchanged.
        dlgtest::Type(Open<CdlgLogIn>(), 1028, "dave ");
        dlgtest::Type(Open<CdlgLogIn>(), 1027, "x");
        dlgtest::Click(Open<CdlgLogIn>(), 1);
    });
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(m_state.memberName, "dave ");
}

TEST_F(LogInGui, AfterTheEmptyNameBoxTheKeysGoBackIntoTheDialog)
{
    // The test needs keys that travel through the window manager to whichever window is active,
    // since where they land is what it checks.
    if (!guitest::HaveXdo())
        GTEST_SKIP() << "no xdotool";
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    ASSERT_TRUE(Activate([] { return Open<CdlgLogIn>(); }));
    ASSERT_TRUE(WaitUntil([] { return wxWindow::FindFocus() == Open<CdlgLogIn>()->m_comboMemberName; }));
    // Enter with no name: the box; Enter again answers it, as a person would.
    ASSERT_TRUE(guitest::Xdo({"key", "Return"}));
    // Waits for the box to be active, not just open; otherwise the second Return could reach the
    // log-in dialog again.
    ASSERT_TRUE(WaitUntil([] { return Open<CMessageBoxDlg>() && Open<CMessageBoxDlg>()->IsActive(); }));
    EXPECT_EQ(BoxText(), "You must enter a Member name.");
    ASSERT_TRUE(guitest::Xdo({"key", "Return"}));
    ASSERT_TRUE(WaitUntil([] { return !Open<CMessageBoxDlg>(); }));
    // Typed without clicking the field first, so the letters arrive only if closing the box gave
    // the focus back to the name. The delay is in milliseconds between keys.
    ASSERT_TRUE(guitest::Xdo({"type", "--delay", "20", "dave"}));
    EXPECT_TRUE(WaitUntil([] { return Read().name == "dave"; })) << Read().name;
    EXPECT_FALSE(IsReady(result));
}

TEST_F(LogInGui, TooLongANameStaysWithTheLengthMessage)
{
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    // The field's own limit stops typing; a pasted text is checked on Enter.
    ui::Invoke([] {
        CdlgLogIn* d = Open<CdlgLogIn>();
        // Zero lifts the field's limit so that 26 characters fit, one more than the 25 that are
        // accepted. ChangeValue sets them without a text event.
        d->m_comboMemberName->SetMaxLength(0);
        d->m_comboMemberName->ChangeValue(wxString(26, 'n'));
    });
    ui::Post([] { dlgtest::Click(Open<CdlgLogIn>(), 1); });
    AnswerBox("Please enter no more than 25 characters.", IDOK);
    ui::Invoke([] { dlgtest::Key(Open<CdlgLogIn>(), WXK_ESCAPE); });
    EXPECT_EQ(result.get(), IDCANCEL);
}

TEST_F(LogInGui, WithoutASecretStoreSavePasswordIsDisabled)
{
    // Takes the place of the memory store from SetUp before the dialog opens.
    vnw::SetSecretStore(vnw::MakeUnavailableSecretStore());
    Remember("erin", kNow);
    // The two flags disagree on purpose: when saving is not offered, the box must come up
    // unchecked and disabled even though savePassword is set.
    m_state.savePasswordOffered = false;
    m_state.savePassword = true;
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    const Fields f = Read();
    EXPECT_FALSE(f.saveEnabled);
    EXPECT_FALSE(f.saveChecked);
    EXPECT_TRUE(f.passwordEditable);
    ui::Invoke([] {
        dlgtest::Type(Open<CdlgLogIn>(), 1027, "pw");
        dlgtest::Click(Open<CdlgLogIn>(), 2);
    });
    EXPECT_EQ(result.get(), IDCANCEL);
}

TEST_F(LogInGui, DecliningThePolicyLeavesTheDialogAsItWas)
{
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    ui::Invoke([] { dlgtest::Type(Open<CdlgLogIn>(), 1028, "frank"); });
    // Posted because the handler stays in the policy dialog until that is closed, as with the
    // message box.
    ui::Post([] { dlgtest::Click(Open<CdlgLogIn>(), 1024); });
    ASSERT_TRUE(WaitUntil([] { return Open<CdlgMembershipPolicy>() != nullptr; }));
    EXPECT_TRUE(Shot([] { return Open<CdlgMembershipPolicy>(); }, "membership_policy"));
    ui::Invoke([] {
        CdlgMembershipPolicy* p = Open<CdlgMembershipPolicy>();
        EXPECT_EQ(p->GetParent(), nullptr);
        EXPECT_EQ(vnw::ToCp1252(p->m_editText->GetValue()), dlg::PolicyText());
        dlgtest::Click(p, 2);
    });
    EXPECT_TRUE(WaitUntil([] { return Open<CdlgMembershipPolicy>() == nullptr; }));
    // Declining ends the sequence at once: the e-mail notice, which comes next after accepting,
    // must not open.
    EXPECT_EQ(Open<CdlgEmailVerification>(), nullptr);
    EXPECT_FALSE(IsReady(result));
    EXPECT_EQ(Read().name, "frank");
    ui::Invoke([] { dlgtest::Click(Open<CdlgLogIn>(), 2); });
    EXPECT_EQ(result.get(), IDCANCEL);
}

// The whole path on one log-in dialog: policy, e-mail notice, profile sheet, then the question
// about the address. Each step is waited for before it is pressed, and only the final yes lets
// RunLogIn return.
TEST_F(LogInGui, CreateMemberRunsPolicyNoticeAndSheetThenEndsWithTheNewProfile)
{
    auto result = RunFromGameThread();
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    ui::Invoke([] { dlgtest::Type(Open<CdlgLogIn>(), 1028, "gina"); });
    ui::Post([] { dlgtest::Click(Open<CdlgLogIn>(), 1024); });
    ASSERT_TRUE(WaitUntil([] { return Open<CdlgMembershipPolicy>() != nullptr; }));
    ui::Invoke([] { dlgtest::Click(Open<CdlgMembershipPolicy>(), 1); });
    ASSERT_TRUE(WaitUntil([] { return Open<CdlgEmailVerification>() != nullptr; }));
    EXPECT_TRUE(Shot([] { return Open<CdlgEmailVerification>(); }, "email_verification"));
    ui::Invoke([] { dlgtest::Click(Open<CdlgEmailVerification>(), 1); });
    ASSERT_TRUE(WaitUntil([] { return Open<CdlgMembershipProfile>() != nullptr; }));
    ui::Invoke([] {
        CdlgMembershipProfile* sheet = Open<CdlgMembershipProfile>();
        // Unlike the policy, the sheet is a child of the log-in dialog, which stays disabled
        // beneath it.
        EXPECT_EQ(sheet->GetParent(), Open<CdlgLogIn>());
        EXPECT_FALSE(Open<CdlgLogIn>()->IsEnabled());
        wxWindow* logIn = sheet->Page(0)->Panel();
        // The name typed in the log-in dialog has been carried over to the sheet's first page.
        EXPECT_EQ(vnw::ToCp1252(dynamic_cast<wxTextCtrl*>(logIn->FindWindow(1111))->GetValue()), "gina");
        dlgtest::Type(logIn, 1088, "Gina Gray");
        dlgtest::Type(sheet->Page(1)->Panel(), 1098, "gina@example.net");
    });
    // Accepting the sheet opens the address question inside this click, so it is posted as well.
    ui::Post([] { dlgtest::Click(Open<CdlgMembershipProfile>(), 1); });
    const std::string question = dlg::EmailConfirmQuestion(true, "gina@example.net");
    AnswerBox(question, IDYES);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), IDOK);
    EXPECT_TRUE(m_state.createMember);
    EXPECT_EQ(m_state.memberName, "gina");
    // No password was entered on the way; this text is what the state carries for a new member
    // instead.
    EXPECT_EQ(m_state.password, "Assigned via Email");
    EXPECT_EQ(m_state.newProfile.m_strRealName, "Gina Gray");
    EXPECT_EQ(m_state.newProfile.m_strEmail, "gina@example.net");
    // The test leaves the age and sex choices alone, so these are the codes a profile gets when
    // neither is picked.
    EXPECT_EQ(m_state.newProfile.m_nAgeCode, 99);
    EXPECT_EQ(m_state.newProfile.m_nSexCode, 9);
}

} // namespace
