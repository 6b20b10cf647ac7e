/*
 * Exercises the frame's arithmetic and decisions as plain functions: placing the child windows,
 * filtering input, retrying a ping, finding the chat's scroll position, checking name characters
 * and quoting chat in a complaint. Values go in and a result comes back, so no window is opened
 * and the tests share no state. Rectangles are left, top, right, bottom in pixels, and FrameRects
 * is indexed by the kChild constants. Larger tests run a table of cases through one function.
 */
#include "lobby/frame/CGPMainFrameLogic.h"
#include "lobby/chat/ChatControls.h"

#include <gtest/gtest.h>

#include <wx/defs.h>

namespace {

using namespace vnw;

TEST(FrameLayout, EightPointFontAtNinetySixDpi)
{
    // The button width affects the entry row alone: Private grows right from 119, Public grows
    // left from 593, and the entry takes what remains. With 40 the entry runs from 161 to 551.
    const int W = 40;
    const FrameRects r = InitialFrameLayout(10, W);
    EXPECT_EQ(r[kChildChatDisplay], (Rect {116, 245, 596, 349}));
    // The entry row: the buttons span 356 to 372, the entry 2 pixels inside them.
    EXPECT_EQ(r[kChildPrivate], (Rect {119, 356, 119 + W, 372}));
    EXPECT_EQ(r[kChildPublic], (Rect {593 - W, 356, 593, 372}));
    EXPECT_EQ(r[kChildChatEntry], (Rect {121 + W, 358, 591 - W, 372}));
    EXPECT_EQ(r[kChildStatusBar], (Rect {0, 379, 600, 400}));
    EXPECT_EQ(r[kChildTreeCaption], (Rect {116, 68, 446, 87}));
    EXPECT_EQ(r[kChildTree], (Rect {116, 85, 446, 224}));
    EXPECT_EQ(r[kChildChatList], (Rect {450, 85, 596, 224}));
    EXPECT_EQ(r[kChildHomePage], (Rect {4, 327, 112, 375}));
}

TEST(FrameLayout, LargerFontsMoveOnlyTheLowerRows)
{
    struct Case {
        int fontHeight;
        int displayBottom, rowTop, rowBottom, statusTop;
    };
    // L = h - 8, S = min(L + 20, 21), E = S - 20.
    const Case cases[] = {
        {10, 349, 356, 372, 379},
        {13, 346, 353, 372, 379},
        {8, 352, 359, 373, 380},
    };
    // For h = 13 the formulas give L = 5, S = 21 and E = 1. The row then ends at 373 - E = 372,
    // starts at 359 - L - E = 353, and the status bar starts at 400 - S = 379. For h = 8 both L
    // and E are 0, which yields 359, 373 and 380. The display ends 7 pixels above the row in all
    // three cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fontHeight);
        const FrameRects r = InitialFrameLayout(c.fontHeight, 40);
        EXPECT_EQ(r[kChildChatDisplay].bottom, c.displayBottom);
        EXPECT_EQ(r[kChildPrivate].top, c.rowTop);
        EXPECT_EQ(r[kChildPrivate].bottom, c.rowBottom);
        EXPECT_EQ(r[kChildStatusBar].top, c.statusTop);
        EXPECT_EQ(r[kChildTreeCaption].Height(), c.fontHeight + 9);
    }
}

TEST(FrameLayout, GrowingScalesTheTreeAndGluesTheBottomRows)
{
    const FrameRects before = InitialFrameLayout(10, 40);
    // The old size is not an argument, so it has to come from the rectangles in before, here 600
    // by 400.
    const FrameRects r = RelayoutFrame(before, 800, 600);
    EXPECT_EQ(r[kChildBanner], (Rect {0, 0, 800, 64}));
    // This loop relies on the enum order: the children from logo to home page are neighbours and
    // keep their places when the frame grows.
    for (int i = kChildLogo; i <= kChildHomePage; ++i)
        EXPECT_EQ(r[i], before[i]) << i;
    // 330 / 600 * 800 = 440; 139 / 400 * 600 = 208.5, truncated.
    EXPECT_EQ(r[kChildTreeCaption], (Rect {116, 68, 556, 87}));
    // Relayout puts the top at 84, one pixel above the first layout, while the bottom is counted
    // from 85: 85 + 208 = 293. The chat list must end on the same 293.
    EXPECT_EQ(r[kChildTree], (Rect {116, 84, 556, 85 + 208}));
    EXPECT_EQ(r[kChildChatListCaption], (Rect {560, 68, 796, 87}));
    EXPECT_EQ(r[kChildChatList], (Rect {560, 84, 796, 293}));
    EXPECT_EQ(r[kChildChatCaption], (Rect {116, 297, 796, 316}));
    EXPECT_EQ(r[kChildChatDisplay], (Rect {116, 313, 796, 549}));
    // The lower rows keep their distance to the bottom edge, so 200 more pixels of height move 356
    // to 556 and 379 to 579. Public also follows the right edge, and the entry stretches between
    // the two buttons.
    EXPECT_EQ(r[kChildPrivate], (Rect {119, 556, 159, 572}));
    EXPECT_EQ(r[kChildChatEntry], (Rect {161, 558, 751, 572}));
    EXPECT_EQ(r[kChildPublic], (Rect {753, 556, 793, 572}));
    EXPECT_EQ(r[kChildStatusBar], (Rect {0, 579, 800, 600}));
}

TEST(FrameLayout, NoPreviousSizeLeavesEverything)
{
    FrameRects zero {};
    // All-zero rectangles give an old size of zero, by which nothing can be scaled, so the input
    // comes back unchanged.
    EXPECT_EQ(RelayoutFrame(zero, 800, 600), zero);
}

TEST(FrameSize, ClientAreaIsExactlySixHundredByFourHundred)
{
    int w = 0, h = 0;
    // A frame whose client area measured 592 by 354 lacks 8 and 46 pixels. Adding them to the
    // wanted size gives 600 + 8 = 608 and 400 + 46 = 446.
    FrameSizeForClient(600, 400, 592, 354, &w, &h);
    EXPECT_EQ(w, 608);
    EXPECT_EQ(h, 446);
}

TEST(FrameTexts, TitleAndCloseQuestion)
{
    EXPECT_EQ(FrameTitle(""), "Qorhaven");
    EXPECT_EQ(FrameTitle("1.0.0"), "Qorhaven - Version 1.0.0");
    EXPECT_EQ(CloseQuestion(false), "Are you sure you want to exit QOR.NET?");
    EXPECT_EQ(CloseQuestion(true),
        "You are currently playing in a game.  Exiting QOR.NET will end that game.\nDo you wish to exit "
        "anyway?");
}

TEST(FrameFilter, Table)
{
    using K = InputKind;
    using T = InputTarget;
    using V = FilterVerdict;
    struct Case {
        const char* what;
        // After the key code come two optional flags, Alt and then Shift, so {..., WXK_TAB, true}
        // is Alt+Tab and {..., WXK_TAB, false, true} is Shift+Tab.
        InputEvent e;
        bool blocked;
        V verdict;
    };
    // Blocking is decided first and still lets mouse motion through. Blank (0x20) and tilde (0x7E)
    // are the ends of the printable range that is redirected to the entry; 0x7F lies just past it.
    const Case cases[] = {
        {"blocked key", {K::KeyDown, T::Other, T::Other, 'A'}, true, V::Swallow},
        {"blocked key up", {K::KeyUp, T::ChatEntry, T::ChatEntry, 'A'}, true, V::Swallow},
        {"blocked char", {K::Char, T::ChatEntry, T::ChatEntry, 'a'}, true, V::Swallow},
        {"blocked click", {K::MouseButton, T::Other, T::Other, 0}, true, V::Swallow},
        {"blocked menu", {K::MenuSelection, T::Other, T::Other, 0}, true, V::Swallow},
        {"blocked motion passes", {K::MouseMotion, T::Other, T::Other, 0}, true, V::Pass},
        {"click", {K::MouseButton, T::Other, T::Other, 0}, false, V::Pass},
        {"Esc at the entry", {K::KeyDown, T::ChatEntry, T::ChatEntry, WXK_ESCAPE}, false, V::Swallow},
        {"Cancel at the display", {K::KeyDown, T::ChatDisplay, T::ChatDisplay, WXK_CANCEL}, false,
            V::Swallow},
        {"Esc elsewhere", {K::KeyDown, T::Other, T::Other, WXK_ESCAPE}, false, V::Pass},
        {"Tab at the entry", {K::KeyDown, T::ChatEntry, T::ChatEntry, WXK_TAB}, false, V::TabForward},
        {"Shift+Tab at the display", {K::KeyDown, T::ChatDisplay, T::ChatDisplay, WXK_TAB, false, true},
            false, V::TabBackward},
        {"Alt+Tab at the entry", {K::KeyDown, T::ChatEntry, T::ChatEntry, WXK_TAB, true}, false, V::Swallow},
        {"Tab in the tree", {K::KeyDown, T::Other, T::Other, WXK_TAB}, false, V::Pass},
        {"letter in the tree", {K::Char, T::Other, T::Other, 'a'}, false, V::TypeIntoEntry},
        {"blank on a button", {K::Char, T::Other, T::Other, ' '}, false, V::TypeIntoEntry},
        {"tilde", {K::Char, T::Other, T::Other, '~'}, false, V::TypeIntoEntry},
        {"DEL is not printable", {K::Char, T::Other, T::Other, 0x7F}, false, V::Pass},
        {"letter in the entry", {K::Char, T::ChatEntry, T::ChatEntry, 'a'}, false, V::Pass},
        {"letter in the chat list", {K::Char, T::ChatList, T::ChatList, 'a'}, false, V::Pass},
        {"Alt+letter is a mnemonic", {K::Char, T::Other, T::Other, 'r', true}, false, V::Pass},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterInput(c.e, c.blocked), c.verdict) << c.what;
}

TEST(FramePing, ThreeAttemptsAtMost)
{
    struct Case {
        std::vector<int> results;
        int expected;
        int attempts;
    };
    const Case cases[] = {
        {{-1, -1, -1, 7}, -1, 3},
        {{-1, 12}, 12, 2},
        {{0}, 0, 1},
    };
    for (const Case& c : cases) {
        int n = 0;
        // Here -1 means a failed attempt and 0 is a valid result that ends the retries. The 7 in
        // the first case must stay unread, and at() throws if a case makes more calls than it has
        // results.
        EXPECT_EQ(PingWithRetries([&] { return c.results.at(n++); }), c.expected);
        EXPECT_EQ(n, c.attempts);
    }
}

TEST(ChatView, AtEndAndScrollArithmetic)
{
    struct Case {
        ChatView v;
        bool atEnd;
        int scroll;
    };
    // The fields are visible, first and count. The lines left to scroll are count - visible -
    // first, never below 0: 50 - 10 - 39 = 1. One line or less counts as the end.
    const Case cases[] = {
        {{10, 0, 5}, true, 0}, // the text fits: nothing to scroll
        {{10, 40, 50}, true, 0}, // the last line in view
        {{10, 39, 50}, true, 1}, // one line more below still counts as the end
        {{10, 38, 50}, false, 2}, // scrolled up two lines
        {{10, 0, 50}, false, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatViewAtEnd(c.v), c.atEnd) << c.v.first;
        EXPECT_EQ(ChatViewScrollLines(c.v), c.scroll) << c.v.first;
    }
}

TEST(ChatView, FromScrollState)
{
    // 20-pixel lines, a 100-pixel page: 5 lines seen; 1000 pixels of text: 50 lines.
    const ChatView v = ChatViewFromScroll(900, 100, 1000, 20);
    EXPECT_EQ(v.visible, 5);
    EXPECT_EQ(v.first, 45);
    EXPECT_EQ(v.count, 50);
    EXPECT_TRUE(ChatViewAtEnd(v));
    // A partial line counts as one more.
    EXPECT_EQ(ChatViewFromScroll(0, 110, 1000, 20).visible, 6);
}

TEST(NameEdit, AllowedCharacters)
{
    const std::string allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789~@_-.";
    struct Case {
        int ch;
        bool ok;
    };
    // Code 8 is backspace. It passes although the allowed string lacks it, because otherwise a
    // typed name could not be corrected.
    const Case cases[] = {{'a', true}, {'Z', true}, {'7', true}, {'@', true}, {'.', true}, {'~', true},
        {' ', false}, {'\'', false}, {0xE9, false}, {'!', false}, {8, true}, {0x2022, false}};
    for (const Case& c : cases)
        EXPECT_EQ(NameCharAllowed(allowed, c.ch), c.ok) << c.ch;
}

TEST(Complaint, CarriesTheLastTwentyLinesOldestFirst)
{
    const std::string header = "\r\n---------------\r\nThe last 20 lines of Room chat at the time this "
                               "complaint was sent:\r\n\r\n";
    std::string many, last20;
    for (int i = 1; i <= 25; ++i) {
        many += " <bob> line " + std::to_string(i) + "\n";
        // Of 25 lines the last twenty are 6 to 25. The chat uses bare line feeds, while the
        // excerpt must use carriage return and line feed.
        if (i > 5)
            last20 += " <bob> line " + std::to_string(i) + "\r\n";
    }
    struct Case {
        std::string chat, excerpt;
    };
    // Existing carriage returns are not doubled, and text after the last line end is left out.
    // With an empty chat the header still appears.
    const Case cases[] = {
        {"", ""},
        {"a\nb\n\nc\nd\n", "a\r\nb\r\n\r\nc\r\nd\r\n"}, // five lines, an empty one among them
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nunended", "a\r\n"},
        {many, last20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComplaintWithExcerpt("Rude.", c.chat), "Rude." + header + c.excerpt) << c.chat;
}

} // namespace
