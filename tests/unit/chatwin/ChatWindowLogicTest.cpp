/*
 * Pins the rules behind the game chat window, the About box and the news window by passing in
 * plain values and rectangles and comparing what comes back, so no window has to exist. The
 * placement and end-of-text rules run from tables of branches and boundaries; the rest are direct
 * calls. Expected texts and pixel positions are exact, so a change of wording or margin in those
 * functions has to be made here too.
 */
#include "lobby/dialogs/CdlgChatLogic.h"

#include <gtest/gtest.h>

namespace {

using vnw::ChatRect;
using vnw::GameChatPlacementKind;

struct PlacementCase {
    const char* name;
    ChatRect saved;
    ChatRect desktop;
    bool lobbyWindow;
    ChatRect lobby;
    GameChatPlacementKind kind;
    ChatRect expected;
};

// A coordinate of -1 means no value was saved. The row with only its right edge at -1 shows that
// one missing value discards the whole rectangle.
const ChatRect kUnset {-1, -1, -1, -1};
const ChatRect kXga {0, 0, 1024, 768};

// A complete saved rectangle that reaches the desktop wins, then the lobby, then the centre. Over
// the lobby the window keeps the lobby's width and bottom and is 185 high, so its top is 430 - 185
// = 245. Centring 614 x 230 on 1024 x 768 gives left (1024 - 614) / 2 = 205; with the 420 x 185
// minimum on 640 x 480, the top (480 - 185) / 2 drops its half and is 147.
const PlacementCase kPlacements[] = {
    {"saved rectangle used as it is", {100, 200, 700, 400}, kXga, true, {0, 0, 600, 400},
        GameChatPlacementKind::Saved, {100, 200, 700, 400}},
    {"saved rectangle on a monitor gone", {2000, 100, 2600, 300}, kXga, false, {},
        GameChatPlacementKind::Centred, {205, 269, 819, 499}},
    {"saved rectangle above the desktop", {10, -500, 600, -300}, kXga, true, {20, 30, 620, 430},
        GameChatPlacementKind::OverLobby, {20, 245, 620, 430}},
    {"one saved value missing", {100, 200, -1, 400}, kXga, true, {20, 30, 620, 430},
        GameChatPlacementKind::OverLobby, {20, 245, 620, 430}},
    {"saved rectangle touching the desktop's edge counts", {1024, 0, 1500, 200}, kXga, false, {},
        GameChatPlacementKind::Saved, {1024, 0, 1500, 200}},
    {"first game with the lobby open covers its bottom", kUnset, kXga, true, {20, 30, 620, 430},
        GameChatPlacementKind::OverLobby, {20, 245, 620, 430}},
    {"no lobby on 1024 x 768: 614 x 230 centred", kUnset, kXga, false, {}, GameChatPlacementKind::Centred,
        {205, 269, 819, 499}},
    {"no lobby on 640 x 480: the minimum size, centred", kUnset, {0, 0, 640, 480}, false, {},
        GameChatPlacementKind::Centred, {110, 147, 530, 332}},
    {"a saved rectangle below the minimum grows to it", {10, 10, 110, 60}, kXga, false, {},
        GameChatPlacementKind::Saved, {10, 10, 430, 195}},
};

TEST(GameChatPlacement, FollowsTheSavedLobbyAndDesktopRules)
{
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.name);
        vnw::GameChatPlacementInputs in;
        in.saved = c.saved;
        in.desktop = c.desktop;
        in.lobbyWindow = c.lobbyWindow;
        in.lobby = c.lobby;
        const vnw::GameChatPlacement out = vnw::PlaceGameChat(in);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.rect, c.expected);
    }
}

// The caption keeps its 104 x 22 size and its top, and moves to left 600 - 4 - 104 = 492, which
// the list shares. The buttons end 7 above the client bottom, so a line height of 19 puts them at
// 134 to 153, and the entry fills the space between them less 2 on either side.
TEST(GameChatLayout, PlacesEveryChildFromTheClientRectangle)
{
    vnw::GameChatLayoutInputs in;
    in.client = {0, 0, 600, 160};
    in.caption = {0, 24, 104, 46};
    in.displayTop = 0;
    in.buttonWidth = 50;
    in.lineHeight = 19;
    const vnw::GameChatLayout out = vnw::LayoutGameChat(in);
    EXPECT_EQ(out.caption, (ChatRect {492, 24, 596, 46}));
    EXPECT_EQ(out.chatOnTop, (ChatRect {495, 0, 596, 23}));
    EXPECT_EQ(out.privateButton, (ChatRect {7, 134, 57, 153}));
    EXPECT_EQ(out.publicButton, (ChatRect {543, 134, 593, 153}));
    EXPECT_EQ(out.entry, (ChatRect {59, 136, 541, 153}));
    EXPECT_EQ(out.list, (ChatRect {492, 43, 596, 127}));
    EXPECT_EQ(out.display, (ChatRect {4, 0, 488, 127}));
    EXPECT_EQ(out.entryBand, (ChatRect {4, 131, 596, 156}));

    // A second pass from its own result changes nothing: the caption keeps its size and top.
    in.caption = out.caption;
    EXPECT_EQ(vnw::LayoutGameChat(in).caption, out.caption);
}

// From 1 the flag picks the next mute state, 2 when true and 0 when false, while both 0 and 2 lead
// to 1.
TEST(GameChatToggles, MuteAllAndMaskObscenities)
{
    EXPECT_EQ(vnw::NextMuteAll(0, false), 1);
    EXPECT_EQ(vnw::NextMuteAll(2, true), 1);
    EXPECT_EQ(vnw::NextMuteAll(1, true), 2);
    EXPECT_EQ(vnw::NextMuteAll(1, false), 0);
    EXPECT_EQ(vnw::NextMaskObscenities(0), 1);
    EXPECT_EQ(vnw::NextMaskObscenities(1), 0);
    EXPECT_EQ(vnw::NextMaskObscenities(2), 0); // any value but 0 counts as on
}

TEST(GameChatTexts, LabelsLinesAndTitle)
{
    EXPECT_EQ(vnw::PrivateSendLabel({"Ann"}), "Private to Ann");
    EXPECT_EQ(vnw::PrivateSendLabel({"Ann", "Bob", "Cy"}), "Private to Group");
    EXPECT_EQ(vnw::PlayerLeftLine("Bob"), " Bob has left the game.");
    EXPECT_EQ(vnw::PlayerUnavailableText("Bob"), "Player Bob is no longer available for private chat.");
    EXPECT_EQ(vnw::GameChatTitle("Ann"), "Game Chat - Ann");
}

TEST(GameChatMenus, SelectAllOffOnlyWhenEmptyOrAllSelected)
{
    EXPECT_FALSE(vnw::SelectAllEnabled(0, 0));
    EXPECT_TRUE(vnw::SelectAllEnabled(10, 0));
    EXPECT_TRUE(vnw::SelectAllEnabled(10, 9));
    EXPECT_FALSE(vnw::SelectAllEnabled(10, 10));
}

// The distance to the end is count - first - visible, held at 0 when the text is shorter than the
// view: 31 - 20 - 10 = 1, but 5 - 0 - 10 gives 0. A distance of 0 or 1 counts as being at the end.
TEST(GameChatDisplay, EndRuleInLines)
{
    struct {
        int visible, first, count;
        bool atEnd;
        int toEnd;
    } cases[] = {
        {10, 0, 5, true, 0}, // the text fits the view
        {10, 0, 11, true, 1}, // one line more below the view still counts as the end
        {10, 0, 12, false, 2}, // scrolled back two lines
        {10, 20, 31, true, 1},
        {10, 20, 30, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.visible << "/" << c.first << "/" << c.count);
        EXPECT_EQ(vnw::ChatDisplayIsAtEnd(c.visible, c.first, c.count), c.atEnd);
        EXPECT_EQ(vnw::ChatDisplayLinesToEnd(c.visible, c.first, c.count), c.toEnd);
    }
}

TEST(AboutBox, TextsAndLogoPosition)
{
    EXPECT_EQ(vnw::AboutVersionText("1.0.0"), "Version: 1.0.0");
    EXPECT_EQ(
        vnw::AboutWinsockText("Unknown", "Unknown"), "WinSock32 Information:\nUnknown\nVersion: Unknown");
    EXPECT_EQ(vnw::AboutLogoPosition(220, 180), (vnw::ChatPoint {15, 46}));
    EXPECT_EQ(vnw::AboutLogoPosition(221, 181), (vnw::ChatPoint {15, 46})); // integer halves
}

// A CR LF pair is one break and must not become two newlines. A lone CR converts too, even as the
// last character, where no LF can follow.
TEST(NewsWindow, LineBreaksBecomeTheToolkitsOwn)
{
    EXPECT_EQ(vnw::NewsDisplayText("a\r\nb\rc\nd"), "a\nb\nc\nd");
    EXPECT_EQ(vnw::NewsDisplayText("end\r"), "end\n");
}

} // namespace
