/*
 * Plain functions from integers and strings to a result, with no order of calls between them.
 * PlaceGameChat tries a saved rectangle, then the lobby window, then the desktop's centre.
 * LayoutGameChat works outward from the caption and the button row, so later rectangles are built
 * on edges computed before them. The rest are small rules for toggles, scrolling and displayed
 * text.
 */
#include "lobby/dialogs/CdlgChatLogic.h"

#include <algorithm>

namespace vnw {

namespace {

// A saved rectangle that lies wholly off the desktop belongs to a monitor no longer present.
bool WhollyOff(const ChatRect& r, const ChatRect& desktop)
{
    // Strict comparisons: a rectangle that only touches an edge, such as left == desktop.right,
    // still counts as on the desktop.
    return r.right < desktop.left || r.left > desktop.right || r.bottom < desktop.top
        || r.top > desktop.bottom;
}

ChatRect WithMinimum(ChatRect r)
{
    // Grows to the right and down only, so the top left corner stays: 100 to 300 across becomes
    // 100 to 520.
    r.right = r.left + std::max(r.Width(), kGameChatMinWidth);
    r.bottom = r.top + std::max(r.Height(), kGameChatMinHeight);
    return r;
}

} // namespace

GameChatPlacement PlaceGameChat(const GameChatPlacementInputs& in)
{
    const ChatRect& s = in.saved;
    // One edge of -1 is enough to discard the whole saved rectangle.
    const bool unset = s.left == -1 || s.top == -1 || s.right == -1 || s.bottom == -1;
    if (!unset && !WhollyOff(s, in.desktop))
        return {GameChatPlacementKind::Saved, WithMinimum(s)};
    if (in.lobbyWindow) {
        // Takes the lobby's full width; a lobby narrower than the minimum is overhung on the
        // right.
        ChatRect r {in.lobby.left, in.lobby.bottom - kGameChatLobbyHeight, in.lobby.right, in.lobby.bottom};
        return {GameChatPlacementKind::OverLobby, WithMinimum(r)};
    }
    // Multiplying before dividing keeps the rounding under a pixel. A 1920 by 1080 desktop at the
    // origin gives 1152 by 324 at (384, 378).
    const int width = std::max(in.desktop.Width() * 6 / 10, kGameChatMinWidth);
    const int height = std::max(in.desktop.Height() * 3 / 10, kGameChatMinHeight);
    const int left = in.desktop.left + (in.desktop.Width() - width) / 2;
    const int top = in.desktop.top + (in.desktop.Height() - height) / 2;
    return {GameChatPlacementKind::Centred, {left, top, left + width, top + height}};
}

GameChatLayout LayoutGameChat(const GameChatLayoutInputs& in)
{
    const ChatRect& c = in.client;
    const int m = in.margin;
    const int g = in.gap;
    GameChatLayout out;

    out.caption = in.caption;
    out.caption.right = c.right - m;
    out.caption.left = out.caption.right - in.caption.Width();

    const int captionLeft = out.caption.left;
    // The left edge goes to the last pixel of the caption's 8-pixel step: a caption at 203 gives
    // 200 + 7 = 207.
    out.chatOnTop = {captionLeft - (captionLeft % 8) + 7, 0, out.caption.right, out.caption.top - 1};

    const int buttonTop = c.bottom - m - g - in.lineHeight;
    out.privateButton = {m + g, buttonTop, m + g + in.buttonWidth, buttonTop + in.lineHeight};
    out.publicButton
        = {c.right - m - g - in.buttonWidth, buttonTop, c.right - m - g, buttonTop + in.lineHeight};
    // Fills the space between the two buttons, so both must be placed first.
    out.entry
        = {out.privateButton.right + 2, buttonTop + 2, out.publicButton.left - 2, out.privateButton.bottom};
    out.list = {out.caption.left, out.caption.bottom - 3, out.caption.right, buttonTop - m - g};
    out.display = {m, in.displayTop, captionLeft - m, buttonTop - g - m};
    out.entryBand = {m, c.bottom - m - 2 * g - in.lineHeight, c.right - m, c.bottom - m};
    return out;
}

int NextMuteAll(int current, bool muteListHasEntries)
{
    if (current != 1)
        return 1;
    return muteListHasEntries ? 2 : 0;
}

int NextMaskObscenities(int current)
{
    return current == 0 ? 1 : 0;
}

std::string PrivateSendLabel(const std::vector<std::string>& selected)
{
    if (selected.size() == 1)
        return "Private to " + selected.front();
    return "Private to Group";
}

bool SelectAllEnabled(long textLength, long selectionLength)
{
    return textLength > 0 && selectionLength < textLength;
}

bool ChatDisplayIsAtEnd(int visible, int first, int count)
{
    // One line still below the view counts as the end: of 100 lines with 10 visible, first == 89
    // is at the end, though ChatDisplayLinesToEnd then still returns 1.
    return visible + first > count - 2;
}

int ChatDisplayLinesToEnd(int visible, int first, int count)
{
    return visible + first <= count - 1 ? count - visible - first : 0;
}

std::string GameChatTitle(const std::string& member)
{
    return "Game Chat - " + member;
}

std::string PlayerLeftLine(const std::string& name)
{
    return " " + name + " has left the game.";
}

std::string PlayerUnavailableText(const std::string& name)
{
    return "Player " + name + " is no longer available for private chat.";
}

std::string AboutVersionText(const std::string& productVersion)
{
    return "Version: " + productVersion;
}

std::string AboutWinsockText(const std::string& company, const std::string& version)
{
    return "WinSock32 Information:\n" + company + "\nVersion: " + version;
}

ChatPoint AboutLogoPosition(int versionTextLeft, int okButtonTop)
{
    return {versionTextLeft / 2 - 95, okButtonTop / 2 - 44};
}

std::string NewsDisplayText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "\r\n" gives one LF, "\r\r\n" gives two, and a lone LF passes through unchanged.
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace vnw
