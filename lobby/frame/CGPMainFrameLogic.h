// The display-free rules of the lobby frame: where its 21 children go, how they move when the
// window is resized, what a close attempt asks, what the input filter does, and the pings.
//
// Threads: any.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace vnw {

// A rectangle in client coordinates: left, top, right, bottom.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// The children in creation order (which is also the tab order).
enum FrameChild : int {
    kChildBanner,
    kChildLogo,
    kChildCreateRoom, // the nine command buttons, 1044 to 1052
    kChildJoinRoom,
    kChildCreateGame,
    kChildJoinGame,
    kChildInvitePlayer,
    kChildStartGame,
    kChildLeaveGame,
    kChildClose,
    kChildHomePage,
    kChildTreeCaption,
    kChildTree,
    kChildChatListCaption,
    kChildChatList,
    kChildChatCaption,
    kChildChatDisplay,
    kChildChatEntry,
    kChildPrivate,
    kChildPublic,
    kChildStatusBar,
    kFrameChildCount,
};

using FrameRects = std::array<Rect, kFrameChildCount>;

// The client area the frame is made with.
constexpr int kClientWidth = 600;
constexpr int kClientHeight = 400;
// The smallest window (not client) size the frame can be tracked to.
constexpr int kMinTrackWidth = 440;
constexpr int kMinTrackHeight = 450;

// The rectangles at creation for the UI font's height and the chat buttons' width.
FrameRects InitialFrameLayout(int fontHeight, int chatButtonWidth);

// The rectangles after the client area became cx x cy, from the current ones. The logo and the
// command buttons keep theirs.
FrameRects RelayoutFrame(const FrameRects& current, int cx, int cy);

// The window size that gives a 600 x 400 client area, from a window and client size measured
// together.
void FrameSizeForClient(int windowW, int windowH, int clientW, int clientH, int* outW, int* outH);

// The frame's title for the product version ("" when none was found).
std::string FrameTitle(const std::string& productVersion);

// The question a close attempt asks.
std::string CloseQuestion(bool gameStartedOrRunning);

// What the input filter does with one event.
enum class FilterVerdict {
    Pass, // the toolkit handles it
    Swallow, // dropped
    TabForward, // focus to the next tab stop, then dropped
    TabBackward, // focus to the previous one, then dropped
    TypeIntoEntry, // appended to the chat entry, which gets the focus; then dropped
};

enum class InputKind { KeyDown, KeyUp, Char, MouseButton, MouseMotion, MenuSelection, Other };
enum class InputTarget { ChatEntry, ChatDisplay, ChatList, Other };

struct InputEvent {
    InputKind kind = InputKind::Other;
    InputTarget target = InputTarget::Other; // the window the event is aimed at
    InputTarget focus = InputTarget::Other; // the window that has the focus
    int key = 0; // wx key code for keys, the character for Char
    bool alt = false;
    bool shift = false;
};

FilterVerdict FilterInput(const InputEvent& e, bool inputBlocked);

// PingHost: up to three attempts, the first result that is not negative; -1 after three.
int PingWithRetries(const std::function<int()>& attempt);

// A complaint's text: the comment, a header, then the chat display's last 20 lines, oldest
// first, each ending with CR LF. `chat` is the display's text with its lines ending in LF or
// CR LF; a last line without an end is not taken (the display ends every line).
std::string ComplaintWithExcerpt(const std::string& comment, const std::string& chat);

} // namespace vnw
