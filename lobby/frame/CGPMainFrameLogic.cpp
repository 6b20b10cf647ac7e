/*
 * Holds the frame's arithmetic and decisions apart from its windows: where the children lie, what
 * becomes of an input event, and the texts of the title, the close question and a complaint.
 * InitialFrameLayout gives the rectangles for a 600 by 400 client area, and RelayoutFrame derives
 * each later layout from the one before it. The rectangles themselves carry the previous size, so
 * the caller must pass back the latest set. Nothing here keeps state between calls.
 */
#include "lobby/frame/CGPMainFrameLogic.h"

#include <wx/defs.h>

#include <algorithm>
#include <vector>

namespace vnw {

namespace {

Rect At(int left, int top, int width, int height)
{
    return {left, top, left + width, top + height};
}

// The truncated share of `total` that `part` of `previous` scales to.
int Scaled(int part, int previous, int total)
{
    // Dividing as double keeps the fraction: 139 of 400 scaled to 500 gives 173.75, cut to 173,
    // where an integer division would give 0.
    return static_cast<int>(static_cast<double>(part) / previous * total);
}

} // namespace

// Fits the lower rows to the font. L is how far a text line exceeds 14 pixels, S is the status
// bar's height, at most 21, and E is what S has above 20. With a font height of 11 the line is 17,
// so L is 3, S is 21 and E is 1; the chat buttons then run from 355 to 372, exactly one line high,
// and end 7 pixels above the status bar at 379.
FrameRects InitialFrameLayout(int fontHeight, int chatButtonWidth)
{
    const int lineHeight = fontHeight + 6; // GetLineHeight
    const int captionHeight = fontHeight + 9; // GetCaptionHeight
    const int L = lineHeight - 14;
    const int S = std::min(L + 20, 21);
    const int E = S - 20;
    const int W = chatButtonWidth;

    FrameRects r {};
    r[kChildBanner] = {0, 0, 600, 64};
    r[kChildLogo] = {4, 67, 112, 115};
    r[kChildCreateRoom] = {4, 119, 56, 167};
    r[kChildJoinRoom] = {60, 119, 112, 167};
    r[kChildCreateGame] = {4, 171, 56, 219};
    r[kChildJoinGame] = {60, 171, 112, 219};
    r[kChildInvitePlayer] = {4, 223, 56, 271};
    r[kChildStartGame] = {60, 223, 112, 271};
    r[kChildLeaveGame] = {4, 275, 56, 323};
    r[kChildClose] = {60, 275, 112, 323};
    r[kChildHomePage] = {4, 327, 112, 375};
    r[kChildTreeCaption] = At(116, 68, 330, captionHeight);
    r[kChildTree] = At(116, 85, 330, 139);
    r[kChildChatListCaption] = {450, 68, 596, 68 + captionHeight};
    r[kChildChatList] = At(450, 85, 146, 139);
    r[kChildChatCaption] = {116, 228, 596, 228 + captionHeight};
    r[kChildChatDisplay] = {116, 245, 596, 352 - L - E};
    r[kChildPrivate] = {119, 359 - L - E, 119 + W, 373 - E};
    r[kChildPublic] = {593 - W, 359 - L - E, 593, 373 - E};
    // The entry lies between the two buttons, 2 pixels inside each.
    r[kChildChatEntry] = {r[kChildPrivate].right + 2, r[kChildPrivate].top + 2, r[kChildPublic].left - 2,
        r[kChildPrivate].bottom};
    r[kChildStatusBar] = {0, 400 - S, 600, 400};
    return r;
}

// Reads the old client size from the banner's right edge and the status bar's bottom, so these two
// must always span the client area. Going from 600 by 400 to 700 by 500, the tree widens from 330
// to 385 and grows from 139 to 173 high; the chat list takes the width left over and the chat
// display the height.
FrameRects RelayoutFrame(const FrameRects& current, int cx, int cy)
{
    FrameRects r = current;
    const int dx = cx - current[kChildBanner].right;
    const int dy = cy - current[kChildStatusBar].bottom;
    const int previousW = cx - dx;
    const int previousH = cy - dy;
    // Guards the divisions in Scaled; a layout without a size is returned unchanged.
    if (previousW <= 0 || previousH <= 0)
        return r;

    r[kChildBanner].right += dx;

    Rect& caption = r[kChildTreeCaption];
    caption.right = caption.left + Scaled(current[kChildTreeCaption].Width(), previousW, cx);
    Rect& tree = r[kChildTree];
    tree.right = caption.right;
    tree.top = caption.bottom - 3;
    // Measured from the old top in current, because the top in r has just been moved.
    tree.bottom = current[kChildTree].top + Scaled(current[kChildTree].Height(), previousH, cy);

    Rect& listCaption = r[kChildChatListCaption];
    // Starts 4 pixels right of the tree, so the tree's new width must be settled first.
    listCaption.left = caption.right + 4;
    listCaption.right += dx;
    Rect& list = r[kChildChatList];
    list.left = listCaption.left;
    list.right = listCaption.right;
    list.top = listCaption.bottom - 3;
    list.bottom = tree.bottom;

    Rect& chatCaption = r[kChildChatCaption];
    // Saved before the top moves, since the height is worked out from the edges.
    const int captionHeight = chatCaption.Height();
    chatCaption.top = tree.bottom + 4;
    chatCaption.bottom = chatCaption.top + captionHeight;
    chatCaption.right += dx;
    Rect& display = r[kChildChatDisplay];
    display.top = chatCaption.bottom - 3;
    display.right += dx;
    display.bottom += dy;

    auto move = [](Rect& rect, int mx, int my) {
        rect.left += mx;
        rect.right += mx;
        rect.top += my;
        rect.bottom += my;
    };
    // The bottom row keeps its height: the left button only moves down, the right one also moves
    // sideways, and the entry between them stretches by dx.
    move(r[kChildPrivate], 0, dy);
    r[kChildChatEntry].top += dy;
    r[kChildChatEntry].bottom += dy;
    r[kChildChatEntry].right += dx;
    move(r[kChildPublic], dx, dy);
    r[kChildStatusBar].top += dy;
    r[kChildStatusBar].bottom += dy;
    r[kChildStatusBar].right += dx;
    return r;
}

void FrameSizeForClient(int windowW, int windowH, int clientW, int clientH, int* outW, int* outH)
{
    *outW = kClientWidth + (windowW - clientW);
    *outH = kClientHeight + (windowH - clientH);
}

std::string FrameTitle(const std::string& productVersion)
{
    if (productVersion.empty())
        return "Qorhaven";
    return "Qorhaven - Version " + productVersion;
}

std::string CloseQuestion(bool gameStartedOrRunning)
{
    if (gameStartedOrRunning)
        return "You are currently playing in a game.  Exiting QOR.NET will end that game.\n"
               "Do you wish to exit anyway?";
    return "Are you sure you want to exit QOR.NET?";
}

// The order matters: blocking comes first and swallows keys, characters, mouse buttons and menu
// selections alike. Other kinds of event go on and end in Pass, as the later rules concern only
// KeyDown and Char.
FilterVerdict FilterInput(const InputEvent& e, bool inputBlocked)
{
    if (inputBlocked) {
        switch (e.kind) {
        case InputKind::KeyDown:
        case InputKind::KeyUp:
        case InputKind::Char:
        case InputKind::MouseButton:
        case InputKind::MenuSelection:
            return FilterVerdict::Swallow;
        default:
            break;
        }
    }
    const bool atChat = e.target == InputTarget::ChatEntry || e.target == InputTarget::ChatDisplay;
    if (e.kind == InputKind::KeyDown && atChat) {
        if (e.key == WXK_ESCAPE || e.key == WXK_CANCEL)
            return FilterVerdict::Swallow;
        // Tab moves between the controls instead of reaching the chat text, backward with Shift;
        // with Alt it is dropped.
        if (e.key == WXK_TAB) {
            if (e.alt)
                return FilterVerdict::Swallow;
            return e.shift ? FilterVerdict::TabBackward : FilterVerdict::TabForward;
        }
    }
    // Printable ASCII typed elsewhere is sent to the chat entry, so an "a" (0x61) pressed with the
    // focus on the tree starts a message. The chat list keeps its characters, and the entry
    // already receives its own.
    if (e.kind == InputKind::Char && e.key >= 0x20 && e.key <= 0x7E && !e.alt
        && e.focus != InputTarget::ChatList && e.focus != InputTarget::ChatEntry)
        return FilterVerdict::TypeIntoEntry;
    return FilterVerdict::Pass;
}

// Makes up to three attempts, one after another on the calling thread, and stops at the first that
// is not negative; 0 is a valid time. Three failures give -1.
int PingWithRetries(const std::function<int()>& attempt)
{
    for (int i = 0; i < 3; ++i) {
        const int ms = attempt();
        if (ms >= 0)
            return ms;
    }
    return -1;
}

std::string ComplaintWithExcerpt(const std::string& comment, const std::string& chat)
{
    constexpr size_t kLines = 20;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = chat.find('\n'); end != std::string::npos; end = chat.find('\n', start)) {
        size_t stop = end;
        // The test against start keeps the look back within this line, so an empty line stays
        // empty.
        if (stop > start && chat[stop - 1] == '\r')
            --stop;
        lines.push_back(chat.substr(start, stop - start));
        start = end + 1;
    }
    std::string out = comment
        + "\r\n---------------\r\nThe last 20 lines of Room chat at the time this complaint was "
          "sent:\r\n\r\n";
    // With 25 lines the excerpt starts at index 5 and takes the last 20; with 20 or fewer it takes
    // them all.
    const size_t first = lines.size() > kLines ? lines.size() - kLines : 0;
    for (size_t i = first; i < lines.size(); ++i)
        out += lines[i] + "\r\n";
    return out;
}

} // namespace vnw
