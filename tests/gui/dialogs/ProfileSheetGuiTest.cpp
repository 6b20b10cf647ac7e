/*
 * Runs the membership profile sheet and the membership policy dialog as real windows and checks
 * what they show, ask and store. A run blocks until its dialog ends, so each test starts it on a
 * worker thread and keeps the result as a future. Meanwhile the test thread reads and changes the
 * controls through ui::Invoke. A click expected to bring up a message box goes through ui::Post
 * instead, which leaves the test thread free to answer the box. The profile object is both the
 * sheet's input and its output, so it is filled before a run and checked once the future has
 * delivered.
 */
#include "DialogsFixture.h"

#include "lobby/dialogs/CdlgMembershipProfile.h"
#include "lobby/dialogs/CdlgNewMember.h"
#include "lobby/dialogs/DialogLogic.h"
#include "lobby/dialogs/PrintPort.h"
#include "lobby/look/Text.h"

#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>

namespace {

using dlgtest::IsReady;
using dlgtest::Open;

// Null while no sheet is open, which WaitOpen relies on. The helpers below dereference it
// unchecked, so they may be used only after WaitOpen has succeeded.
CdlgMembershipProfile* Sheet()
{
    return Open<CdlgMembershipProfile>();
}

// Control ids repeat between pages (1088 is the real name on page 0 and the street address on page
// 1), so a lookup starts from one page's panel and not from the sheet. Pages count from 0: log-in,
// About You, Internet, computer.
wxWindow* PageOf(int index)
{
    return Sheet()->Page(index)->Panel();
}

std::string TextOf(int page, int id)
{
    return ui::Invoke(
        [=] {
            auto* t = dynamic_cast<wxTextCtrl*>(PageOf(page)->FindWindow(id));
            return t ? vnw::ToCp1252(t->GetValue()) : std::string("<none>");
        },
        std::string());
}

// Serves radio buttons and check boxes alike. False also covers a missing control or one of
// another kind, so a true result says more than a false one.
bool Checked(int page, int id)
{
    return ui::Invoke(
        [=] {
            wxWindow* w = PageOf(page)->FindWindow(id);
            if (auto* r = dynamic_cast<wxRadioButton*>(w))
                return r->GetValue();
            auto* c = dynamic_cast<wxCheckBox*>(w);
            return c && c->GetValue();
        },
        false);
}

// Gives each test its own defaults folder, a fixed processor type and a fresh sheet and profile.
class ProfileSheetGui : public dlgtest::DialogTest {
protected:
    void SetUp() override
    {
        dlgtest::DialogTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_dir = std::filesystem::temp_directory_path() / ("vnw_profile_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        vnw::GetSettings().profileDefaultsDir = m_dir.string();
        // Fixes the CPU the sheet finds, so the expected processor button does not depend on the
        // machine running the test.
        dlg::SetProcessorTypeForTest(486);
    }
    // Undoes SetUp in reverse order, the base fixture last. The settings and the processor type
    // outlive the test object, so values left here would leak into the next test.
    void TearDown() override
    {
        dlg::SetProcessorTypeForTest(-1);
        vnw::GetSettings().profileDefaultsDir.clear();
        std::filesystem::remove_all(m_dir);
        dlgtest::DialogTest::TearDown();
    }
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // this returns. Call it before RunFromThread. Without it the defaults folder is empty.
    void WriteIni(const std::string& text) { std::ofstream(m_dir / "VARNHOLT.INI") << text; }

    // The worker uses m_sheet and m_profile of this fixture, so leave the profile alone from here
    // until the future is ready.
    std::future<int> RunFromThread(bool newMember)
    {
        return std::async(std::launch::async,
            [this, newMember] { return m_sheet.RunMembershipProfile(nullptr, newMember, m_profile); });
    }
    bool WaitOpen()
    {
        return WaitUntil([] { return Sheet() && Sheet()->IsShownOnScreen(); });
    }
    // The policy dialog active, with the caret in its text: the keys go there.
    bool KeysGoToThePolicyText()
    {
        return Activate([] { return Open<CdlgMembershipPolicy>(); }) && WaitUntil([] {
            return ui::Invoke(
                [] {
                    CdlgMembershipPolicy* p = Open<CdlgMembershipPolicy>();
                    return p && p->IsActive() && wxWindow::FindFocus() == p->FindWindow(1210);
                },
                false);
        });
    }

    std::filesystem::path m_dir;
    CMembershipProfileSheet m_sheet;
    CMemberProfile m_profile;
};

TEST_F(ProfileSheetGui, NewMemberStartsFromTheDefaultsFileAndTheSystem)
{
    WriteIni("[UserInfo]\nFirstName=Hal\nLastName=Hart\nAddress=2 High St\nCity=York\nCountry=UK\n"
             "ZipCode=YO1\nEmailName=hal\nProvider=mail.example.net dial-up\n"
             "[Last Test]\nCDRomDetected=TRUE\n[Config]\nMemKB=8001\n");
    m_profile.m_strMemberName = "hal";
    // A password already in the profile must not survive for a new member: both password fields
    // show the notice, and the notice itself is what gets stored.
    m_profile.m_strPassword = "typed";
    auto result = RunFromThread(true);
    // Declared after the future and so destroyed before it. The destructor of a std::async future
    // waits for its worker, which an early return from an ASSERT would otherwise leave blocked in
    // an open dialog.
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    EXPECT_EQ(TextOf(0, 1111), "hal");
    EXPECT_EQ(TextOf(0, 1088), "Hal Hart");
    EXPECT_EQ(TextOf(0, 1079), "Assigned via Email");
    EXPECT_EQ(TextOf(0, 1090), "Assigned via Email");
    ui::Invoke([] {
        auto* password = dynamic_cast<wxTextCtrl*>(PageOf(0)->FindWindow(1079));
        // The field holds a notice to be read, hence neither editable nor masked.
        EXPECT_FALSE(password->IsEditable());
        EXPECT_FALSE(password->HasFlag(wxTE_PASSWORD));
        EXPECT_TRUE(dynamic_cast<wxTextCtrl*>(PageOf(0)->FindWindow(1111))->IsEditable());
        EXPECT_EQ(Sheet()->CurrentPage(), 0);
    });
    EXPECT_TRUE(Shot([] { return Sheet(); }, "profile_login_page"));
    EXPECT_EQ(TextOf(1, 1088), "2 High St");
    EXPECT_EQ(TextOf(1, 1044), "York");
    EXPECT_EQ(TextOf(1, 1045), ""); // the state never comes from the file
    EXPECT_EQ(TextOf(1, 1098), "hal@mail.example.net");
    EXPECT_TRUE(Checked(1, 1056)); // age "My Secret"
    EXPECT_TRUE(Checked(1, 1092)); // sex "My Secret"
    EXPECT_TRUE(Checked(2, 1084)); // "28,800"
    EXPECT_TRUE(Checked(2, 1117));
    EXPECT_TRUE(Checked(2, 1014));
    EXPECT_TRUE(Checked(3, 1099)); // a 486
    EXPECT_TRUE(Checked(3, 1104)); // 8001 KB: "8 - 12"
    EXPECT_TRUE(Checked(3, 1049)); // "17 in. or greater"
    EXPECT_TRUE(Checked(3, 1054)); // microphone "No"
    EXPECT_TRUE(Checked(3, 1051)); // CD-ROM "Yes"

    // The address taken from the file is not questioned: OK ends at once.
    ui::Invoke([] {
        dlgtest::Click(PageOf(0), 1108); // ">>" to About You
        EXPECT_EQ(Sheet()->CurrentPage(), 1);
        dlgtest::Click(Sheet(), 1);
    });
    // get() waits for the worker, so the sheet has finished with m_profile before the checks below
    // read it.
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(m_profile.m_strMemberName, "hal");
    EXPECT_EQ(m_profile.m_strPassword, "Assigned via Email");
    EXPECT_EQ(m_profile.m_strEmail, "hal@mail.example.net");
    // These are stored codes, not button positions: age 99 and sex 9 both mean "My Secret", speed
    // 4 is "28,800", and RAM 2 is "8 - 12".
    EXPECT_EQ(m_profile.m_nAgeCode, 99);
    EXPECT_EQ(m_profile.m_nSexCode, 9);
    EXPECT_EQ(m_profile.m_nConnectionSpeed, 4);
    EXPECT_EQ(m_profile.m_nCpu, 2);
    EXPECT_EQ(m_profile.m_nRam, 2);
    EXPECT_EQ(m_profile.m_nMonitor, 3);
    EXPECT_EQ(m_profile.m_nMicrophone, 0);
    EXPECT_EQ(m_profile.m_nCdRom, 1);
    // The provider named in the defaults file helps form the address but ticks no service.
    EXPECT_EQ(m_profile.m_nProviders, 0);
}

TEST_F(ProfileSheetGui, OkWithAnEmptyMemberNameFromTheComputerTabGoesToTheLogInPage)
{
    auto result = RunFromThread(true);
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    ui::Invoke([] {
        // Starts away from page 0, so that ending there shows the sheet changed the page itself.
        Sheet()->SelectPage(3);
        EXPECT_EQ(Sheet()->CurrentPage(), 3);
    });
    EXPECT_TRUE(Shot([] { return Sheet(); }, "profile_computer_page"));
    ui::Post([] { dlgtest::Click(Sheet(), 1); });
    AnswerBox("Please Enter: Member Name", IDOK);
    ui::Invoke([] { EXPECT_EQ(Sheet()->CurrentPage(), 0); });
    // The test display hands its focus around as windows come and go; the field is given it.
    EXPECT_TRUE(WaitUntil([] {
        wxWindow* field = PageOf(0)->FindWindow(1111);
        return dlgtest::HoldsWindowFocus(field) || wxWindow::FindFocus() == field;
    }));
    EXPECT_FALSE(IsReady(result));
    ui::Invoke([] { dlgtest::Key(Sheet(), WXK_ESCAPE); });
    EXPECT_EQ(result.get(), IDCANCEL);
}

TEST_F(ProfileSheetGui, AnotherAddressIsConfirmedFirstAndBadOnesAreRefused)
{
    m_profile.m_strMemberName = "ivy";
    auto result = RunFromThread(true);
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    // With both names present, the address is what OK stops at.
    ui::Invoke([] { dlgtest::Type(PageOf(0), 1088, "Ivy Ives"); });
    const std::pair<const char*, const char*> refused[] = {
        {"", "Please Enter: EMail Address"},
        {"ivy@@example.net", "Your Email address may contain only one @ symbol!"},
        {"ivy at example.net", "QOR.NET only allows letters"},
    };
    for (auto [email, start] : refused) {
        ui::Invoke([email = email] { dlgtest::Type(PageOf(1), 1098, email); });
        ui::Post([] { dlgtest::Click(Sheet(), 1); });
        const std::string text = BoxText();
        // rfind from position 0 matches only at the start, so the table can hold just the opening
        // words of a long message.
        EXPECT_EQ(text.rfind(start, 0), 0u) << email << ": " << text;
        AnswerBox(text, IDOK);
    }
    ui::Invoke([] { dlgtest::Type(PageOf(1), 1098, "ivy@example.net"); });
    ui::Post([] { dlgtest::Click(Sheet(), 1); });
    // No leaves the sheet open with the address still typed in, and the next OK asks the same
    // question again.
    AnswerBox(dlg::EmailConfirmQuestion(true, "ivy@example.net"), IDNO);
    EXPECT_FALSE(IsReady(result));
    ui::Post([] { dlgtest::Click(Sheet(), 1); });
    AnswerBox(dlg::EmailConfirmQuestion(true, "ivy@example.net"), IDYES);
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(m_profile.m_strEmail, "ivy@example.net");
}

TEST_F(ProfileSheetGui, ChangeModeShowsTheStoredProfileAndAsksOnlyForANewAddress)
{
    m_profile.m_strMemberName = "jo";
    m_profile.m_strRealName = "Jo Jones";
    m_profile.m_strPassword = "pw";
    m_profile.m_strEmail = "jo@example.net";
    m_profile.m_strAddress1 = "old street";
    m_profile.m_nAgeCode = 4;
    m_profile.m_nSexCode = 77; // unknown: "My Secret"
    // Bit flags: 4 | 1 is stored as 5, and switching Other off below must clear bit 1 and leave 4.
    m_profile.m_nProviders = 4 | 1; // AOL and Other
    m_profile.m_strOtherProvider = "LocalNet";
    m_profile.m_nConnectionSpeed = 9;
    m_profile.m_nCpu = 4;
    m_profile.m_nRam = 3;
    m_profile.m_nMonitor = 4;
    m_profile.m_nMicrophone = 1;
    m_profile.m_nCdRom = 0;
    auto result = RunFromThread(false);
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(WaitOpen());
    ui::Invoke([] {
        EXPECT_FALSE(dynamic_cast<wxTextCtrl*>(PageOf(0)->FindWindow(1111))->IsEditable());
        EXPECT_TRUE(dynamic_cast<wxTextCtrl*>(PageOf(0)->FindWindow(1079))->HasFlag(wxTE_PASSWORD));
        EXPECT_TRUE(PageOf(2)->FindWindow(1017)->IsEnabled());
    });
    // The focus starts on the first field that can be changed, not on the fixed member name.
    EXPECT_TRUE(WaitUntil([] {
        wxWindow* field = PageOf(0)->FindWindow(1088);
        return dlgtest::HoldsWindowFocus(field) || wxWindow::FindFocus() == field;
    }));
    EXPECT_EQ(TextOf(0, 1079), "pw");
    EXPECT_EQ(TextOf(0, 1090), "pw");
    EXPECT_TRUE(Checked(1, 1096)); // age 4: "19 - 25"
    EXPECT_TRUE(Checked(1, 1092));
    EXPECT_TRUE(Checked(2, 1080));
    EXPECT_TRUE(Checked(2, 1037));
    EXPECT_FALSE(Checked(2, 1036));
    EXPECT_TRUE(Checked(2, 1086));
    EXPECT_EQ(TextOf(2, 1017), "LocalNet");
    EXPECT_TRUE(Checked(3, 1101));
    EXPECT_TRUE(Checked(3, 1050));
    EXPECT_TRUE(Checked(3, 1052)); // CD-ROM "No"
    ui::Invoke([] {
        Sheet()->SelectPage(2);
        dlgtest::Toggle(PageOf(2), 1037, false); // "Other:" off empties and disables its field
        EXPECT_FALSE(PageOf(2)->FindWindow(1017)->IsEnabled());
    });
    EXPECT_TRUE(Shot([] { return Sheet(); }, "profile_internet_page"));
    // Only the address changes: no question, the services stay as they were (but Other).
    ui::Invoke([] {
        dlgtest::Type(PageOf(1), 1088, "new street");
        dlgtest::Click(Sheet(), 1);
    });
    ASSERT_EQ(result.get(), IDOK);
    EXPECT_EQ(m_profile.m_strAddress1, "new street");
    EXPECT_EQ(m_profile.m_nProviders, 4);
    EXPECT_EQ(m_profile.m_strOtherProvider, "");
    EXPECT_EQ(m_profile.m_nAgeCode, 4);
    // The unknown code 77 is not kept: it was shown as "My Secret" and goes back as that button's
    // code, 9.
    EXPECT_EQ(m_profile.m_nSexCode, 9);
    EXPECT_EQ(m_profile.m_nConnectionSpeed, 9);
    EXPECT_EQ(m_profile.m_nCdRom, 0);
    EXPECT_EQ(m_profile.m_nMicrophone, 1);
    EXPECT_EQ(m_profile.m_strPassword, "pw");

    // A changed address is asked with the change's question.
    auto again = RunFromThread(false);
    ASSERT_TRUE(WaitOpen());
    ui::Invoke([] { dlgtest::Type(PageOf(1), 1098, "jo@other.net"); });
    ui::Post([] { dlgtest::Click(Sheet(), 1); });
    AnswerBox(dlg::EmailConfirmQuestion(false, "jo@other.net"), IDYES);
    EXPECT_EQ(again.get(), IDOK);
}

// Stands in for the printer: the test sets the outcome, and the text handed over is kept for
// checking.
class FakePrintPort : public IPrintPort {
public:
    std::optional<std::string> printer;
    bool succeeds = true;
    std::string printedDocument, printedText;

    std::optional<std::string> DefaultPrinter() override { return printer; }
    // Dereferences the printer, so it must not be reached when DefaultPrinter gave none. The page
    // is recorded even when the call reports failure.
    bool PrintOnePage(const std::string& p, const std::string& document, const std::string& text) override
    {
        EXPECT_EQ(p, *printer);
        printedDocument = document;
        printedText = text;
        return succeeds;
    }
};

TEST_F(ProfileSheetGui, ReadOnlyPolicyCentresOkAndPrintAndReportsThePrinting)
{
    FakePrintPort port;
    SetPrintPort(&port);
    auto result = std::async(std::launch::async, [] { return RunMembershipPolicy(nullptr, true); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(
        WaitUntil([] { return Open<CdlgMembershipPolicy>() && Open<CdlgMembershipPolicy>()->IsShown(); }));
    ui::Invoke([] {
        CdlgMembershipPolicy* p = Open<CdlgMembershipPolicy>();
        wxWindow* ok = p->FindWindow(1);
        wxWindow* decline = p->FindWindow(2);
        wxWindow* print = p->FindWindow(3);
        EXPECT_FALSE(decline->IsShown());
        EXPECT_EQ(ok->GetLabel(), "&OK");
        // The pair's middle is the dialog's middle, with the old gap between the two.
        const int c = p->GetClientSize().GetWidth() / 2;
        // GetRight is the last pixel inside the rectangle, so one more gives the edge. With OK
        // ending at pixel 174 the edge is 175, Print must start at 191, and the middle is 183.
        // Halving whole numbers may lose a pixel, hence the tolerance of 1.
        const int okRight = ok->GetRect().GetRight() + 1;
        const int printLeft = print->GetRect().GetLeft();
        EXPECT_EQ(printLeft - okRight, 16);
        EXPECT_LE(std::abs((okRight + printLeft) / 2 - c), 1);
    });
    EXPECT_TRUE(Shot([] { return Open<CdlgMembershipPolicy>(); }, "membership_policy_view_only"));

    // The policy is read with the dialog active and the caret in the text, as a person has it
    // before pressing Print; the boxes give the text back its focus.
    ASSERT_TRUE(KeysGoToThePolicyText());
    const std::pair<std::optional<std::string>, bool> runs[]
        = {{std::nullopt, true}, {"Office", false}, {"Office", true}};
    const char* expected[] = {"Unable to find a default printer for this system!",
        "The QOR.NET membership policy could not be printed on \"Office\".",
        "The QOR.NET membership policy has been sent to default printer \"Office\"."};
    for (int i = 0; i < 3; ++i) {
        // Changed only between runs, once the previous box has been answered. In the first run the
        // success flag plays no part, as there is no printer.
        port.printer = runs[i].first;
        port.succeeds = runs[i].second;
        ui::Post([] { dlgtest::Click(Open<CdlgMembershipPolicy>(), 3); });
        AnswerBox(expected[i], IDOK);
    }
    EXPECT_EQ(port.printedDocument, "PolicyDoc");
    EXPECT_EQ(port.printedText, dlg::PolicyText());
    ASSERT_TRUE(KeysGoToThePolicyText());
    ui::Invoke([] {
        wxUIActionSimulator sim;
        // A simulated key goes to whichever window has the keyboard, so the focus check above must
        // come first. Return has to end the dialog even from inside the text.
        sim.Char(WXK_RETURN);
    });
    // The bounded wait makes a lost key fail here instead of hanging in get().
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), IDOK);
    // The port is a local object, so it is unhooked before it goes out of scope, and after the
    // dialog has ended.
    SetPrintPort(nullptr);
}

TEST_F(ProfileSheetGui, BoxOverAnInactivePolicyGivesItsTextTheFocusBack)
{
    FakePrintPort port;
    SetPrintPort(&port);
    auto result = std::async(std::launch::async, [] { return RunMembershipPolicy(nullptr, true); });
    guitest::EndDialogsAtExit endDialogs;
    ASSERT_TRUE(KeysGoToThePolicyText());
    // Another window is active when the box comes: the policy's own focus is what it gets back.
    ASSERT_TRUE(ShowStandInLobby(wxRect(0, 0, 200, 150)));
    ASSERT_TRUE(Activate([this] { return m_standInLobby; }));
    ui::Post([] { dlgtest::Click(Open<CdlgMembershipPolicy>(), 3); });
    AnswerBox("Unable to find a default printer for this system!", IDOK);
    // The helper activates the dialog but never clicks into the text, so the caret can be there
    // only if the focus was given back.
    EXPECT_TRUE(KeysGoToThePolicyText());
    ui::Invoke([] { dlgtest::Key(Open<CdlgMembershipPolicy>(), WXK_ESCAPE); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    SetPrintPort(nullptr);
}

} // namespace
