/*
 * Checks the lobby's small helpers against exact inputs and results: colour parsing, error texts,
 * message box rules, status bar layout, button faces, code page conversion, resource packs and the
 * UI entry points without a display. Most tests are tables run through one function, with the row
 * printed on failure. The pack tests build their input with BuildResourcePack and read it back
 * with ParseResourcePack, so writer and reader must agree on the format. Two tests touch
 * process-wide state: the pack search moves the working directory and a setting and restores both,
 * and the last test changes the display variables.
 */
#include "lobby/look/DibImage.h"
#include "lobby/dialogs/MessageBox.h"
#include "lobby/look/Resources.h"
#include "lobby/frame/StatusBar.h"
#include "lobby/look/Text.h"
#include "lobby/look/UiHelpers.h"
#include "lobby/ui/Modeless.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

TEST(ParseColorTriple, FollowsThe32BitConversion)
{
    // Red is the lowest byte of a COLORREF, so "(255,0,0)" is 0x0000FF and "(0,0,64)" is 0x400000.
    // Numbers missing at the end count as 0.
    struct Case {
        const char* text;
        COLORREF expected;
    };
    // Only the low byte of each number counts: 300 is 0x12C and leaves 0x2C. A number too large
    // for 32 bits stops at the highest value instead of wrapping, so 4294967296 gives 0xFF and not
    // 0. In "a,5" red reads nothing and skips the 'a', green reads nothing and skips the comma,
    // and blue gets the 5.
    const Case cases[] = {
        {"(255,0,0)", 0x0000FF}, {"0,128,255", 0xFF8000}, {"300,1,2", 0x02012C}, {"12", 0x00000C}, {"", 0},
        {"(", 0}, {"(0,0,64)", 0x400000}, {"0,0,64", 0x400000}, {" 1; +2;3)", 0x030201}, {"-1,0,0", 0x0000FF},
        {"4294967296,0,0", 0x0000FF}, {"99999999999999999999,0,0", 0x0000FF}, {"1,", 0x000001},
        {"a,5", 0x050000}, // no digits: the separator skipped is the 'a' itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseColorTriple(c.text), c.expected) << '"' << c.text << '"';
    // A null text is a valid argument and gives the same 0 as an empty one.
    EXPECT_EQ(ParseColorTriple(nullptr), 0u);
}

TEST(SocketErrorText, ExactTexts)
{
    const std::string page = "https://help.example/";
    const std::string mail = "help@example";
    // Shared by both 10054 checks: the two forms of the text differ only in the blank after the
    // last line break.
    const std::string reset
        = "You have been disconnected from the Server.\nThis may be caused by a bad connection.\n"
          "Please reestablish your connection to the Internet.\n\nShould you continue to "
          "experience difficulties,\nplease visit QOR.NET Support web page at\n\"https://help.example/\"";
    EXPECT_EQ(vnw::SocketErrorText(10054, false, page, mail),
        reset + "\nfor further details on error number 10054.");
    EXPECT_EQ(vnw::SocketErrorText(10054, true, page, mail),
        reset + "\n for further details on error number 10054.");
    EXPECT_EQ(vnw::SocketErrorText(10051, false, page, mail),
        "Your computer is unable to reach the QOR.NET Servers.\nYou may want to contact your Internet "
        "Service "
        "Provider.\nAsk for help with a WSAENETUNREACH error (10051).\n");
    EXPECT_EQ(vnw::SocketErrorText(10065, true, page, mail),
        "Your computer is unable to reach the QOR.NET Servers.\nYou may wish to contact your Internet "
        "Service "
        "Provider.\nAsk for help with a WSAEHOSTUNREACH error (10065).\n");
    EXPECT_EQ(vnw::SocketErrorText(10061, true, page, mail),
        "The QOR.NET Server is currently off-line\nand should restart within 15 minutes.\nPlease try again "
        "later."
        "\n\nShould you continue to experience difficulties,\nplease visit QOR.NET Support web page at\n"
        "\"https://help.example/\"\nfor further details on error number 10061.");
    // For these two codes the flag must make no difference, so the full texts are compared with
    // each other and only their ends and beginnings are spelled out.
    for (int code : {10055, 10060}) {
        const std::string text = vnw::SocketErrorText(code, false, page, mail);
        EXPECT_EQ(text, vnw::SocketErrorText(code, true, page, mail));
        EXPECT_TRUE(text.ends_with("\n\"https://help.example/\"\nfor further details on error number "
            + std::to_string(code) + "."));
    }
    EXPECT_TRUE(vnw::SocketErrorText(10055, false, page, mail)
                    .starts_with("Your system was unable to perform a network operation due\nto lack of "
                                 "buffer space.  You may"));
    EXPECT_TRUE(vnw::SocketErrorText(10060, false, page, mail)
                    .starts_with("Your connection to the QOR.NET Server has failed.\n"));
    // A code without a text of its own gets the general one, which names the mail address instead
    // of the support page.
    EXPECT_EQ(vnw::SocketErrorText(11004, false, page, mail),
        "There has been an error in the connection between your computer and the QOR.NET Servers.\nYou may "
        "wish to terminate your Internet connection and reconnect.\n\nIf you continue to have difficulties, "
        "please report error code 11004 to help@example.");
}

TEST(SystemErrorText, NoErrorGivesNoText)
{
    EXPECT_EQ(vnw::SystemErrorText(0), "");
    // The argument is an errno value here, not a socket error number such as 10054.
    EXPECT_EQ(vnw::SystemErrorText(ENOENT), "No such file or directory");
}

TEST(BoxOwnerRule, Table)
{
    using vnw::BoxOwner;
    // The first flag picks the rule set, Ex or plain; the other four are passed on as
    // BoxOwnerInputs in this order.
    struct Case {
        bool ex, given, active, game, lobby;
        BoxOwner expected;
    };
    // The rows fix an order of precedence. With Ex a given owner wins, without it the active
    // window does. After that a running game leads to the top window even if the lobby window
    // exists, then comes the lobby window, and the top window again when nothing is left.
    const Case cases[] = {
        {true, true, false, true, true, BoxOwner::Given},
        {true, false, true, false, true, BoxOwner::LobbyWindow}, // Ex ignores the active window
        {true, false, false, true, true, BoxOwner::TopWindow},
        {true, false, false, false, false, BoxOwner::TopWindow},
        {false, false, true, true, true, BoxOwner::Active},
        {false, true, false, false, true, BoxOwner::LobbyWindow}, // ShowMessageBox takes no owner
        {false, false, false, true, true, BoxOwner::TopWindow},
        {false, false, false, false, false, BoxOwner::TopWindow},
        {false, false, false, false, true, BoxOwner::LobbyWindow},
    };
    for (const Case& c : cases) {
        vnw::BoxOwnerInputs in {c.given, c.active, c.game, c.lobby};
        EXPECT_EQ(vnw::ChooseBoxOwner(c.ex, in), c.expected)
            << c.ex << c.given << c.active << c.game << c.lobby;
    }
}

TEST(BoxFlags, ModalityDroppedForegroundAdded)
{
    // Buttons, icon and default button have to survive; only the modality bits go.
    EXPECT_EQ(vnw::FixBoxFlags(MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL | MB_DEFBUTTON2),
        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
    EXPECT_EQ(vnw::FixBoxFlags(MB_TASKMODAL), unsigned {MB_SETFOREGROUND});
    EXPECT_EQ(vnw::FixBoxFlags(MB_OK), unsigned {MB_SETFOREGROUND});

    // Closing a box answers as its mildest button: Cancel where there is one, No for Yes/No, OK
    // for a lone OK. Abort/Retry/Ignore has no such button and gives 0.
    const std::pair<unsigned, int> close[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO},
        {MB_YESNOCANCEL, IDCANCEL}, {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, 0}};
    // The icon bit is mixed in to show that the answer depends on the button bits alone.
    for (auto [flags, answer] : close)
        EXPECT_EQ(vnw::BoxCloseAnswer(flags | MB_ICONHAND), answer) << flags;
}

TEST(StatusBarRules, APartNarrowerThanItsTextGrowsIntoTheNext)
{
    // need holds the width each text wants, edges the right edges expected after fitting.
    struct Case {
        const char* what;
        std::vector<int> need;
        std::vector<int> edges;
    } cases[] = {
        {"every text fits", {100, 150, 400}, {128, 305, -1}},
        {"the first is cut", {150, 0, 0}, {150, 305, -1}},
        {"the first passes the second's edge", {320, 0, 0}, {320, 320, -1}},
        {"the second is cut", {0, 250, 0}, {128, 378, -1}},
        {"no further than the bar", {700, 50, 0}, {610, 610, -1}},
        {"no texts", {}, {128, 305, -1}},
    };
    // Starting from {128, 305, -1}, a need of 250 in the second part gives 128 + 250 = 378. A
    // first part of 320 passes the second edge, which moves along to 320, so edges never run
    // backwards. A need of 700 stops at the bar's 610. The last part keeps its -1 whatever it
    // needs, as the 400 in the first row shows.
    for (const Case& c : cases)
        EXPECT_EQ(vnw::FitStatusPartEdges({128, 305, -1}, c.need, 610), c.edges) << c.what;
    // A lone part is also the last one, so it stays at -1 though 900 is wider than the bar.
    EXPECT_EQ(vnw::FitStatusPartEdges({-1}, {900}, 610), (std::vector<int> {-1}));
}

TEST(StatusBarRules, PartEdgesOn610Pixels)
{
    // An edge of -1 makes the part reach the right end of the bar. The others are whole pixels
    // with the fraction dropped: 152 and 488 are 25 and 80 percent of 610, the first being 152.5
    // before the cut.
    EXPECT_EQ(vnw::StatusPartEdges(STATUS_LAYOUT_ROOT, 610), (std::vector<int> {201, -1}));
    EXPECT_EQ(vnw::StatusPartEdges(STATUS_LAYOUT_ROOM, 610), (std::vector<int> {152, 488, -1}));
    EXPECT_EQ(vnw::StatusPartEdges(STATUS_LAYOUT_GAME, 610), (std::vector<int> {305, -1}));
    EXPECT_EQ(vnw::StatusPartEdges(STATUS_LAYOUT_MEMBER, 610), (std::vector<int> {128, 305, -1}));
    // An unknown layout gives no edges at all, and a count of 0 below, rather than some default
    // layout.
    EXPECT_TRUE(vnw::StatusPartEdges(4, 610).empty());
    EXPECT_TRUE(vnw::StatusPartEdges(-1, 610).empty());
    // The count includes the last part, the one whose edge is -1.
    EXPECT_EQ(vnw::StatusPartCount(STATUS_LAYOUT_ROOM), 3);
    EXPECT_EQ(vnw::StatusPartCount(9), 0);
}

TEST(StatusBarRules, SimpleTextColour)
{
    const COLORREF text = RGB(1, 2, 3);
    // The attention colour is the inverse of the background here: 255 - 200 = 55 and 255 - 100 =
    // 155.
    EXPECT_EQ(vnw::ResolveSimpleTextColour(CLR_ATTENTION, RGB(200, 100, 100), text), RGB(55, 155, 155));
    // On this grey the inverse would be (63,63,63), and on the next background (55,55,155); both
    // get plain red instead.
    EXPECT_EQ(vnw::ResolveSimpleTextColour(CLR_ATTENTION, RGB(192, 192, 192), text), RGB(255, 0, 0));
    EXPECT_EQ(vnw::ResolveSimpleTextColour(CLR_ATTENTION, RGB(200, 200, 100), text), RGB(255, 0, 0));
    // The button text colour stands for the text colour passed in, and an ordinary colour comes
    // back unchanged whatever the background.
    EXPECT_EQ(vnw::ResolveSimpleTextColour(CLR_BUTTONTEXT, RGB(192, 192, 192), text), text);
    EXPECT_EQ(vnw::ResolveSimpleTextColour(RGB(0, 0, 128), RGB(200, 100, 100), text), RGB(0, 0, 128));
}

TEST(BitmapButtonFaces, ChosenAsThePlatformDid)
{
    using B = CDibBitmapButton;
    // One entry for each face the button has a picture for; the first is the up face, which also
    // stands in for the missing ones.
    const std::array<bool, 4> all = {true, true, true, true};
    const std::array<bool, 4> upOnly = {true, false, false, false};
    EXPECT_EQ(B::ChooseFace(false, false, false, all), B::FaceUp);
    // The order of the checks matters when several states hold: pressed beats focused, and focused
    // beats disabled, as the fourth check shows.
    EXPECT_EQ(B::ChooseFace(true, true, false, all), B::FaceDown);
    EXPECT_EQ(B::ChooseFace(false, true, false, all), B::FaceFocus);
    EXPECT_EQ(B::ChooseFace(false, true, true, all), B::FaceFocus);
    EXPECT_EQ(B::ChooseFace(false, false, true, all), B::FaceDisabled);
    EXPECT_EQ(B::ChooseFace(true, true, true, upOnly), B::FaceUp);
}

TEST(Cp1252, ConvertsAtTheToolkitBoundary)
{
    // The literal is split after \xDF because the following 'e' is a hex digit and would be read
    // as part of the escape.
    const std::string bytes = "Stra\xDF"
                              "e \x80 \x93x\x94 \x81";
    const wxString text = vnw::FromCp1252(bytes);
    // Byte 0x81 has no character in the code page; it becomes U+0081 so that the way back restores
    // the same byte.
    EXPECT_EQ(text, wxString::FromUTF8("Straße € “x” \xC2\x81"));
    EXPECT_EQ(vnw::ToCp1252(text), bytes);
    // A character outside the code page becomes one '?', not one for each of its four UTF-8 bytes.
    EXPECT_EQ(vnw::ToCp1252(wxString::FromUTF8("a\xF0\x9F\x98\x80z")), "a?z");
}

class ResourcePack : public ::testing::Test {
protected:
    // Copies a bitmap of the library's own resources to serve as pack content. Begin and end come
    // from two calls, so FindBitmap must return views of the same storage.
    std::vector<std::uint8_t> Dib8x8()
    {
        return std::vector<std::uint8_t>(
            vnw::OwnResources().FindBitmap(451).begin(), vnw::OwnResources().FindBitmap(451).end());
    }
};

TEST_F(ResourcePack, ReadsStringsAndBitmaps)
{
    // Longer than the 511 characters LoadStringInto hands over, so the cut shows in both the
    // result and the text.
    const std::string longText(600, 'x');
    auto pack = vnw::ParseResourcePack(
        vnw::BuildResourcePack({{2001, "Arial"}, {2005, "(0,0,64)"}, {2102, longText}}, {{1011, Dib8x8()}}));
    ASSERT_TRUE(pack);
    std::string out = "kept";
    EXPECT_EQ(LoadStringInto(pack.get(), 2001, out), 5);
    EXPECT_EQ(out, "Arial");
    EXPECT_EQ(LoadStringInto(pack.get(), 2102, out), 511);
    EXPECT_EQ(out, std::string(511, 'x'));
    out = "kept";
    // An id the pack lacks returns 0 and leaves the target alone, so callers can preset a default.
    EXPECT_EQ(LoadStringInto(pack.get(), 2003, out), 0);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(ParseColorTriple(pack->FindString(2005)->c_str()), RGB(0, 0, 64));
    EXPECT_EQ(pack->FindBitmap(1011).size(), Dib8x8().size());
    EXPECT_TRUE(pack->FindBitmap(1012).empty());

    // A null pack is allowed: the id still finds a text, whose 17 characters are the result.
    EXPECT_EQ(LoadStringInto(nullptr, 312, out), 17);
    EXPECT_EQ(out, "&About QOR.NET...");
}

TEST_F(ResourcePack, RefusesBadFiles)
{
    const std::vector<std::uint8_t> good = vnw::BuildResourcePack({{1, "a"}, {2, "b"}}, {});
    // Returns a copy of the good pack with one byte changed, so each bad file has a single defect.
    auto with = [&](std::size_t at, std::uint8_t v) {
        std::vector<std::uint8_t> b = good;
        b[at] = v;
        return b;
    };
    // The header takes 12 bytes, so 20 bytes end in the middle of the first table entry.
    std::vector<std::uint8_t> shortTable(good.begin(), good.begin() + 20);
    std::vector<std::uint8_t> shortData(good.begin(), good.end() - 1);
    // Numbers are stored low byte first. Offset 8 is the low byte of the entry count and 11 its
    // high byte; in an entry, the offset starts at byte 4 and the size at byte 8, and the + 3
    // reaches their high bytes. There 0x10 adds 0x10000000, far beyond this small file.
    const std::vector<std::uint8_t> bad[] = {
        {},
        with(0, 'X'), // not a pack
        with(8, 0xFF), // entry count beyond the table
        with(11, 0x01), // entry count above the limit
        with(12 + 4 + 3, 0x10), // an entry's offset beyond the file
        with(12 + 8 + 3, 0x10), // an entry's size beyond the file
        shortTable,
        shortData,
    };
    for (std::size_t i = 0; i < std::size(bad); ++i)
        EXPECT_FALSE(vnw::ParseResourcePack(bad[i])) << i;
}

TEST_F(ResourcePack, LookedForInTheWorkingDirectoryThenTheCache)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's directories.
    const fs::path root = fs::temp_directory_path() / ("vnw-pack-" + std::to_string(getpid()));
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "cache");
    // ASSERT_TRUE in here leaves only the lambda, not the test.
    auto write = [](const fs::path& p, const std::string& face) {
        const std::vector<std::uint8_t> bytes = vnw::BuildResourcePack({{2001, face}}, {});
        std::FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    const fs::path before = fs::current_path();
    const std::string cacheBefore = vnw::GetSettings().lookPackCacheDir;
    vnw::GetSettings().lookPackCacheDir = (root / "cache").string();
    fs::current_path(root / "cwd");

    EXPECT_FALSE(vnw::FindResourcePack());
    write(root / "cache" / "TalmRes.DLL", "Cache");
    auto pack = vnw::FindResourcePack();
    ASSERT_TRUE(pack);
    EXPECT_EQ(*pack->FindString(2001), "Cache");
    // With both files present the working directory wins, and the new file is seen at once, so the
    // earlier find must not be remembered.
    write(root / "cwd" / "TalmRes.DLL", "Here");
    pack = vnw::FindResourcePack();
    ASSERT_TRUE(pack);
    EXPECT_EQ(*pack->FindString(2001), "Here");

    // Go back before the tree is deleted, or the process would be left in a directory that no
    // longer exists.
    fs::current_path(before);
    vnw::GetSettings().lookPackCacheDir = cacheBefore;
    fs::remove_all(root);
}

// The toolkit cannot start without a display: the start fails quietly, and every door into
// the UI answers with the caller's default instead of waiting or ending the process.
TEST(UiHostWithoutDisplay, FailsCleanly)
{
    // Both variables have to go, since either one can lead the toolkit to a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(vnw::UiHost::Start());
    EXPECT_FALSE(vnw::UiHost::IsRunning());
    EXPECT_FALSE(vnw::UiHost::IsUiThread());
    EXPECT_FALSE(ui::Post([] { FAIL() << "ran without a UI"; }));
    // The 7 is the caller's default; a 5 would mean that the function had run.
    EXPECT_EQ(ui::Invoke([] { return 5; }, 7), 7);
    EXPECT_EQ(ui::RunDialog([]() -> ui::ModelessDialog* { return nullptr; }, 0, 2), 0);
    EXPECT_EQ(GetMessageBoxPresenter().ShowMessageBox("no display", MB_OK), 0);

    // A display that is not there: the toolkit itself refuses, and stays refused.
    setenv("DISPLAY", ":97", 1);
    EXPECT_FALSE(vnw::UiHost::Start());
    EXPECT_FALSE(vnw::UiHost::Start());
    EXPECT_FALSE(vnw::UiHost::IsRunning());
}

} // namespace
