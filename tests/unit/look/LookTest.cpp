/*
 * Checks how the lobby's look is read from a resource pack, how the mute and preferred lists are
 * kept in the registry, and how tool tips get their text and place. The look tests build a pack in
 * memory from a map of string ids, hand it to one reader and compare the result with a table row;
 * a null pack stands for no pack at all. The colours are globals and the registry is a
 * process-wide setting, so their fixtures reset them around each test. The other tests call
 * functions on plain values and need no set-up.
 */
#include "lobby/chat/CIconListBox.h"
#include "lobby/chat/KeptLists.h"
#include "lobby/look/LobbyLook.h"
#include "lobby/look/Resources.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "session/CLobbyApp.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The strings go through the builder and then the parser, so the readers see a pack in its real
// format. A failed parse is reported here but still returns null, which the readers take as having
// no pack.
std::unique_ptr<vnw::ResourceModule> Pack(const std::map<unsigned, std::string>& strings,
    const std::map<unsigned, std::vector<std::uint8_t>>& bitmaps = {})
{
    auto pack = vnw::ParseResourcePack(vnw::BuildResourcePack(strings, bitmaps));
    EXPECT_TRUE(pack);
    return pack;
}

// --- colours -------------------------------------------------------------------------------

class LookColours : public ::testing::Test {
protected:
    // The colours keep a pack's values until the next pack: every case starts from the defaults.
    void SetUp() override { vnw::ResetLookColours(); }
    void TearDown() override { vnw::ResetLookColours(); }
};

TEST_F(LookColours, PackTable)
{
    // The row's name is printed with a failed check. The four colours are those that the rows
    // change: string 2005 sets the background, 2006 the text, 2051 the first sender name and 2053
    // the label of a private message.
    struct Case {
        const char* name;
        std::map<unsigned, std::string> strings;
        COLORREF background, text, sender1, privateFrom;
    };
    const COLORREF white = RGB(255, 255, 255), black = 0, navy = RGB(0, 0, 128), red = RGB(255, 0, 0);
    // The word "Default" counts only in exactly this spelling. In "default" the parser finds no
    // numbers and each part becomes 0, so the background turns black instead of keeping its white.
    const Case cases[] = {
        {"no strings", {}, white, black, navy, red},
        {"Default keeps", {{2005, "Default"}, {2051, "Default"}}, white, black, navy, red},
        {"default in other case is parsed", {{2005, "default"}}, RGB(0, 0, 0), black, navy, red},
        {"with parenthesis", {{2005, "(0,0,64)"}}, RGB(0, 0, 64), black, navy, red},
        {"without parenthesis", {{2005, "0,0,64"}, {2006, "255,255,0"}}, RGB(0, 0, 64), RGB(255, 255, 0),
            navy, red},
        {"sender and label", {{2051, "1,2,3"}, {2053, "(4,5,6)"}}, white, black, RGB(1, 2, 3), RGB(4, 5, 6)},
    };
    for (const Case& c : cases) {
        // Makes each row independent of the colours that the row before it set.
        vnw::ResetLookColours();
        auto pack = Pack(c.strings);
        vnw::ReadLookColours(pack.get());
        EXPECT_EQ(g_crChatBackground, c.background) << c.name;
        EXPECT_EQ(g_crChatText, c.text) << c.name;
        EXPECT_EQ(g_crSenderName1, c.sender1) << c.name;
        EXPECT_EQ(g_crPrivateFromText, c.privateFrom) << c.name;
        // No row has a string for these four, so they must still show their defaults.
        EXPECT_EQ(g_crSenderName2, navy) << c.name;
        EXPECT_EQ(g_crPrivateToText, red) << c.name;
        EXPECT_EQ(g_crSysOpText, red) << c.name;
        EXPECT_EQ(g_crChatOnTopText, white) << c.name;
    }
}

TEST_F(LookColours, EveryIdSetsItsOwnGlobal)
{
    std::map<unsigned, std::string> strings;
    // The red part comes from the id itself, so a value that lands in another id's global shows
    // up. For 2058 the string is "10,7,9", because 2058 - 8 * 256 = 10.
    for (unsigned id : vnw::kLookColourOrder)
        strings[id] = std::to_string(id % 256) + ",7,9";
    auto pack = Pack(strings);
    vnw::ReadLookColours(pack.get());
    for (unsigned id : vnw::kLookColourOrder) {
        EXPECT_EQ(vnw::LookColourOf(static_cast<int>(id)), RGB(id % 256, 7, 9)) << id;
        ASSERT_NE(vnw::LookColourSlot(id), nullptr);
    }
    // String 2001 is the font's face name, not a colour, so it has no slot.
    EXPECT_EQ(vnw::LookColourSlot(2001), nullptr);
    // This colour is not one that the pack sets: it still reads as 0 after every id in the order
    // was given another value.
    EXPECT_EQ(vnw::LookColourOf(kColourAttention), 0u);
    // No pack: nothing is read, and the colours of the last pack stay.
    vnw::ReadLookColours(nullptr);
    EXPECT_EQ(g_crNoticeText, RGB(2058 % 256, 7, 9));
}

// --- font ----------------------------------------------------------------------------------

TEST(LookFont, SpecTable)
{
    struct Case {
        std::map<unsigned, std::string> strings;
        const char* face;
        int tenths;
    };
    // The size is in tenths of a point. Values above 120 are cut to 120, and text after the digits
    // is ignored, so "121pt" gives 120 as well. A size that is missing, zero or negative falls
    // back to 80.
    const Case cases[] = {
        {{}, "MS Sans Serif", 80},
        {{{2002, "100"}}, "MS Sans Serif", 100},
        {{{2002, "120"}}, "MS Sans Serif", 120},
        {{{2002, "200"}}, "MS Sans Serif", 120},
        {{{2002, "121pt"}}, "MS Sans Serif", 120},
        {{{2002, "abc"}}, "MS Sans Serif", 80}, // no digits: the toolkit has no font of size 0
        {{{2002, "0"}}, "MS Sans Serif", 80},
        {{{2002, "-40"}}, "MS Sans Serif", 80},
        {{{2001, "DejaVu Sans"}, {2002, "90"}}, "DejaVu Sans", 90},
    };
    for (const Case& c : cases) {
        auto pack = Pack(c.strings);
        const vnw::UiFontSpec spec = vnw::ReadUiFontSpec(pack.get());
        EXPECT_EQ(spec.face, c.face);
        EXPECT_EQ(spec.tenths, c.tenths);
    }
    EXPECT_EQ(vnw::ReadUiFontSpec(nullptr).tenths, 80);
    // The height is dpi * tenths / 720, as an inch has 72 points: 96 * 80 / 720 = 10.67, truncated
    // to 10, and 96 * 120 / 720 = 16.
    EXPECT_EQ(vnw::UiFontHeight(96, 80), 10);
    EXPECT_EQ(vnw::UiFontHeight(96, 120), 16);
    EXPECT_EQ(vnw::UiFontHeight(120, 85), 14); // 14.16, truncated
}

TEST(LookLayout, EntryRowAroundTheButtons)
{
    // Private at (8, 356) 40 x 16 and Public at (52, 356) 40 x 16: the row is 3 pixels wider
    // on every side, from the Private button's left to the Public button's right.
    const wxRect row = vnw::EntryRowRect(wxRect(8, 356, 40, 16), wxRect(52, 356, 40, 16));
    // Left is 8 - 3 = 5 and top 356 - 3 = 353. The Public button ends at 52 + 40 = 92, so the row
    // ends at 95 and is 90 wide; its height is 16 + 2 * 3 = 22.
    EXPECT_EQ(row, wxRect(5, 353, 90, 22));
}

TEST(LookButtons, TheNineButtons)
{
    ASSERT_EQ(vnw::kCommandButtons.size(), 9u);
    // The table is in id order without gaps: button k has the id 1044 + k, and its library bitmaps
    // start at 1011 + 10 * k, so the last button, 1052, starts at 1091.
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(vnw::kCommandButtons[k].id, 1044 + k);
        EXPECT_EQ(vnw::kCommandButtons[k].libraryFirstId, 1011 + 10 * k);
    }
    EXPECT_STREQ(vnw::kCommandButtons[0].text, "&R");
    EXPECT_EQ(vnw::kCommandButtons[8].up, 454u);
    EXPECT_EQ(vnw::kCommandButtons[8].disabled, 455u);
    EXPECT_STREQ(vnw::kCommandButtons[7].text, "&X");
}

// --- banner --------------------------------------------------------------------------------

TEST(LookBanner, PackTable)
{
    // The default address comes from the settings, so it is read from there rather than written
    // out in the table.
    const std::string home = vnw::GetSettings().homePage;
    struct Case {
        std::map<unsigned, std::string> strings;
        std::string url, popup;
        bool staticOnly, forceImage;
    };
    // The kind of banner in string 2104 is compared with case. Only "Web Browser" turns the image
    // mode off, and only "Static Image" limits the banner to the static image; another spelling or
    // an unknown kind behaves like a pack without the string.
    const Case cases[] = {
        {{}, home, "Go to QOR NET", false, true},
        {{{2104, "Web Browser"}}, home, "Go to QOR NET", false, false},
        {{{2104, "web browser"}}, home, "Go to QOR NET", false, true},
        {{{2104, "Static Image"}}, home, "Go to QOR NET", true, true},
        {{{2104, "STATIC IMAGE"}}, home, "Go to QOR NET", false, true},
        {{{2104, "Rotating JPEG"}}, home, "Go to QOR NET", false, true},
        {{{2101, "https://games.example/"}, {2102, "Play more"}}, "https://games.example/", "Play more",
            false, true},
        {{{2101, "mailto:ads@example"}}, "mailto:ads@example", "Go to QOR NET", false, true},
        // The banner hands its address to the user's browser: only web and mail addresses.
        {{{2101, "file:///etc/passwd"}}, home, "Go to QOR NET", false, true},
        {{{2101, "javascript:alert(1)"}}, home, "Go to QOR NET", false, true},
    };
    for (const Case& c : cases) {
        auto pack = Pack(c.strings);
        const vnw::BannerLook look = vnw::ReadBannerLook(pack.get());
        EXPECT_EQ(look.defaultUrl, c.url);
        EXPECT_EQ(look.popupText, c.popup);
        EXPECT_EQ(look.staticImageOnly, c.staticOnly);
        EXPECT_EQ(look.forceImageMode, c.forceImage);
    }
    // Having no pack gives the same address and mode as a pack without strings.
    const vnw::BannerLook none = vnw::ReadBannerLook(nullptr);
    EXPECT_EQ(none.defaultUrl, home);
    EXPECT_TRUE(none.forceImageMode);
}

// --- kept lists ----------------------------------------------------------------------------

class KeptListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store lives in memory, so the tests do not touch the user's registry. It is also
        // held here, which lets a test look at the raw values behind the functions it calls.
        m_store = vnw::MakeMemoryRegistry();
        vnw::SetRegistry(m_store);
        // The member's own key exists from the log-on on.
        m_store->SetValue(theApp.MemberSection("Ann"), "ShowToolTips", vnw::RegValue::Dword(1));
    }
    void TearDown() override { vnw::SetRegistry(nullptr); }

    vnw::RegKey ListKey(const std::string& member, const char* sub) const
    {
        return theApp.MemberSection(member).Sub(sub);
    }
    // Writes straight to the store, past the list functions, so the tests also pin down the value
    // names and the place of the keys.
    void Put(const char* sub, const std::string& name, const std::string& value)
    {
        m_store->SetValue(ListKey("Ann", sub), name, vnw::RegValue::String(value));
    }
    std::string Get(const char* sub, const std::string& name)
    {
        auto v = m_store->GetValue(ListKey("Ann", sub), name);
        return v ? v->data : "<none>";
    }

    std::shared_ptr<vnw::IRegistryStore> m_store;
};

TEST_F(KeptListsTest, MissingSubKeyReadsEmpty)
{
    const vnw::PlayerLists lists = vnw::LoadPlayerLists("Ann");
    EXPECT_TRUE(lists.mute.empty());
    EXPECT_TRUE(lists.preferred.empty());
    // This member has no key at all, while Ann has one without the list sub-keys; both read as
    // empty lists.
    EXPECT_TRUE(vnw::LoadPlayerLists("Nobody").mute.empty());
}

TEST_F(KeptListsTest, RoundTripReversesTheOrder)
{
    Put("MuteList", "MutePlayer1", "A");
    Put("MuteList", "MutePlayer2", "B");
    Put("PreferredList", "PreferredPlayer1", "C");
    vnw::PlayerLists lists = vnw::LoadPlayerLists("Ann");
    // Reading puts the highest number first, while saving numbers the list from 1 in the order
    // given. One load and save therefore turns A, B into B, A, and a second one would turn it
    // back.
    EXPECT_EQ(lists.mute, (std::vector<std::string> {"B", "A"}));
    EXPECT_EQ(lists.preferred, (std::vector<std::string> {"C"}));

    vnw::SavePlayerLists("Ann", lists);
    EXPECT_EQ(Get("MuteList", "MutePlayer1"), "B");
    EXPECT_EQ(Get("MuteList", "MutePlayer2"), "A");
    EXPECT_EQ(m_store->EnumValues(ListKey("Ann", "MuteList")).size(), 2u);
    EXPECT_EQ(Get("PreferredList", "PreferredPlayer1"), "C");
}

TEST_F(KeptListsTest, EmptyValuesAreSkippedAndStaleOnesDropped)
{
    Put("MuteList", "MutePlayer1", "");
    Put("MuteList", "MutePlayer2", "Eve");
    Put("MuteList", "MutePlayer3", "Mallory");
    // The empty first value is passed over and does not end the reading; the other two come back
    // with the higher number first.
    EXPECT_EQ(vnw::ReadKeptList("Ann", vnw::KeptList::Mute), (std::vector<std::string> {"Mallory", "Eve"}));
    // A shorter list leaves no value of the longer one behind.
    ASSERT_TRUE(vnw::WriteKeptList("Ann", vnw::KeptList::Mute, {"Trent"}));
    EXPECT_EQ(m_store->EnumValues(ListKey("Ann", "MuteList")), (std::vector<std::string> {"MutePlayer1"}));
}

TEST_F(KeptListsTest, EmptyListRemovesTheSubKeyAndNothingElse)
{
    Put("MuteList", "MutePlayer1", "Eve");
    // An empty list is stored as no sub-key at all. The member's own key has to stay, because it
    // holds other settings and its presence is what allows later saves.
    vnw::SavePlayerLists("Ann", {});
    EXPECT_FALSE(m_store->KeyExists(ListKey("Ann", "MuteList")));
    EXPECT_FALSE(m_store->KeyExists(ListKey("Ann", "PreferredList")));
    EXPECT_TRUE(m_store->GetValue(theApp.MemberSection("Ann"), "ShowToolTips"));
}

TEST_F(KeptListsTest, UnknownMemberIsNotSaved)
{
    // Saving needs the member's key to be there already: without it the write returns false and
    // creates nothing. An empty name is refused as well.
    EXPECT_FALSE(vnw::WriteKeptList("Bob", vnw::KeptList::Mute, {"Eve"}));
    EXPECT_FALSE(m_store->KeyExists(theApp.MemberSection("Bob")));
    EXPECT_FALSE(vnw::WriteKeptList("", vnw::KeptList::Mute, {"Eve"}));
}

TEST_F(KeptListsTest, MemberNameWithBackslashStaysOneKey)
{
    // A backslash separates keys in a registry path. Taken literally, this name would make a key
    // "a" with a sub-key "b", which the last check rules out.
    m_store->SetValue(theApp.MemberSection("a\\b"), "ShowToolTips", vnw::RegValue::Dword(1));
    ASSERT_TRUE(vnw::WriteKeptList("a\\b", vnw::KeptList::Preferred, {"Eve"}));
    EXPECT_EQ(vnw::ReadKeptList("a\\b", vnw::KeptList::Preferred), (std::vector<std::string> {"Eve"}));
    EXPECT_FALSE(m_store->KeyExists(theApp.MemberSection("a")));
}

TEST(KeptListOps, PreferredOpponentCommands)
{
    std::vector<std::string> preferred = {"Bob"};
    // Names are compared with case, so "bob" is not the "Bob" in the list. The menu offers to add
    // it, and toggling appends it as a second entry; toggling "Bob" then removes only the exact
    // match.
    EXPECT_STREQ(vnw::PreferredOpponentMenuText(preferred, "Bob"), "Remove &Preferred Opponent");
    EXPECT_STREQ(vnw::PreferredOpponentMenuText(preferred, "bob"), "Add &Preferred Opponent");
    vnw::TogglePreferredOpponent(preferred, "bob");
    EXPECT_EQ(preferred, (std::vector<std::string> {"Bob", "bob"}));
    vnw::TogglePreferredOpponent(preferred, "Bob");
    EXPECT_EQ(preferred, (std::vector<std::string> {"bob"}));

    // The tree's members in their order, then the preferred ones not among them.
    EXPECT_EQ(vnw::CollectOpponents({"Zed", "Amy"}, {"Amy", "Kim", "zed"}),
        (std::vector<std::string> {"Zed", "Amy", "Kim", "zed"}));
    EXPECT_TRUE(vnw::CollectOpponents({}, {}).empty());
}

// --- tool tips -----------------------------------------------------------------------------

TEST(ToolTips, TextsByLanguage)
{
    ASSERT_EQ(vnw::kToolTipRows.size(), 15u);
    // The rows follow their own order, not that of the ids: 1047 comes before 1046, and 1054
    // before 1053.
    const unsigned order[]
        = {1045, 1047, 1046, 1044, 1048, 1049, 1050, 1051, 1052, 1054, 1053, 1065, 1066, 1067, 1068};
    for (std::size_t i = 0; i < 15; ++i) {
        const unsigned child = vnw::kToolTipRows[i].child;
        EXPECT_EQ(child, order[i]);
        // Only language 7 picks the German string; 9 and the two values without texts of their
        // own, 0 and 12, get the English one.
        for (int language : {7, 9, 0, 12}) {
            const unsigned id = vnw::ToolTipStringId(child, language);
            EXPECT_EQ(id, language == 7 ? vnw::kToolTipRows[i].germanId : vnw::kToolTipRows[i].englishId);
            EXPECT_FALSE(vnw::ToolTipText(child, language).empty()) << child << " " << language;
        }
        EXPECT_EQ(vnw::kToolTipRows[i].germanId, vnw::kToolTipRows[i].englishId + 100);
    }
    EXPECT_EQ(vnw::ToolTipText(1051, 9), "Close QOR.NET.");
    // The literal is split because a hex escape takes in every hex digit that follows: "\xdfe"
    // would be read as one character. The same goes for the "c" after \xfc below, while the "u"
    // after \xe4 is no hex digit and needs no split.
    EXPECT_EQ(vnw::ToolTipText(1051, 7),
        "QOR.NET schlie\xdf"
        "en.");
    EXPECT_EQ(vnw::ToolTipText(1068, 9), "Type your chat messages here.  Press [Enter] to send the message.");
    EXPECT_EQ(vnw::ToolTipText(1068, 7),
        "Geben Sie hier Ihre Chat-Nachrichten ein. Dr\xfc"
        "cken Sie [ENTER], um die Nachricht abzuschicken.");
    EXPECT_EQ(
        vnw::ToolTipText(1065, 7), "Dieser Baum zeigt alle aktuellen R\xe4ume, Partien und Mitspieler an.");
    EXPECT_EQ(vnw::ToolTipText(1064, 9), ""); // the banner has no tip of the frame's
}

// --- the tip's geometry --------------------------------------------------------------------

TEST(TipGeometry, WidenedOnlyWhenTheTextDoesNotFit)
{
    const wxRect row(0, 32, 100, 16);
    EXPECT_EQ(vnw::WidenTipRect(row, 74, false), row); // 74 + 26 fits exactly
    // 75 + 26 = 101 is one pixel more than the row has, so the tip grows to 101 and keeps its left
    // edge. With the flag set, as in the next check, even a text of 300 leaves the row as it is.
    EXPECT_EQ(vnw::WidenTipRect(row, 75, false), wxRect(0, 32, 101, 16));
    EXPECT_EQ(vnw::WidenTipRect(row, 300, true), row);
}

TEST(TipGeometry, KeptOnTheScreen)
{
    struct Case {
        wxRect tip;
        int expectedX;
    };
    // On a screen 1024 wide the left edge may be at most 1024 - width, so a tip of 300 at 900
    // moves to 724. For a width of 2000 that limit is -976, and the lower bound of 0 wins.
    const Case cases[] = {
        {{10, 5, 50, 16}, 10},
        {{974, 5, 50, 16}, 974}, // ends exactly at the edge
        {{975, 5, 50, 16}, 974},
        {{900, 5, 300, 16}, 724},
        {{100, 5, 2000, 16}, 0}, // wider than the screen: starts at 0
        {{-20, 5, 50, 16}, 0},
    };
    for (const Case& c : cases) {
        const wxRect r = vnw::PlaceTipOnScreen(c.tip, 1024);
        EXPECT_EQ(r.x, c.expectedX);
        // Only the left edge moves: a tip that is too wide is not made narrower.
        EXPECT_EQ(r.width, c.tip.width);
        EXPECT_EQ(r.y, c.tip.y);
    }
}

} // namespace
