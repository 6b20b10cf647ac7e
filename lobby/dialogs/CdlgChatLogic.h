// The arithmetic of the game chat, news and About windows that needs no display: where the
// game chat window goes, how its children are laid out, the setting toggles of its menus, the
// label of a private send, and the texts of the About box.
//
// Threads: every function may be called on any thread; none keeps state.
#pragma once

#include <string>
#include <vector>

namespace vnw {

// A rectangle as the platform gave it: right and bottom are one past the last pixel.
struct ChatRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ChatRect&) const = default;
};

constexpr int kGameChatMinWidth = 420;
constexpr int kGameChatMinHeight = 185;
// Height of the window laid over the bottom of the lobby window.
constexpr int kGameChatLobbyHeight = 185;

struct GameChatPlacementInputs {
    ChatRect saved {-1, -1, -1, -1}; // "ChatLeft", "ChatTop", "ChatRight", "ChatBottom"
    ChatRect desktop; // the union of the displays
    bool lobbyWindow = false;
    ChatRect lobby; // the lobby window's rectangle, when it exists
};

enum class GameChatPlacementKind { Saved, OverLobby, Centred };

struct GameChatPlacement {
    GameChatPlacementKind kind = GameChatPlacementKind::Centred;
    ChatRect rect; // the window's rectangle, its minimum size applied
};

GameChatPlacement PlaceGameChat(const GameChatPlacementInputs& in);

struct GameChatLayoutInputs {
    ChatRect client;
    ChatRect caption; // the caption's rectangle before this layout
    int displayTop = 0; // the display's top before this layout
    int margin = 4;
    int gap = 3;
    int buttonWidth = 0; // GetChatButtonWidth
    int lineHeight = 0; // GetLineHeight
};

struct GameChatLayout {
    ChatRect caption;
    ChatRect chatOnTop;
    ChatRect privateButton;
    ChatRect publicButton;
    ChatRect entry;
    ChatRect list;
    ChatRect display;
    ChatRect entryBand; // the sunken band painted behind the entry line
};

GameChatLayout LayoutGameChat(const GameChatLayoutInputs& in);

// "MuteAll" after Mute All: 1 unless it was 1; then 2 with a non-empty mute list, else 0.
int NextMuteAll(int current, bool muteListHasEntries);
// "MaskObscenities" after Mask Obscenities: 1 only from 0.
int NextMaskObscenities(int current);

// The label of a private send's echo; `selected` holds at least one name.
std::string PrivateSendLabel(const std::vector<std::string>& selected);

// Select All is offered while there is text and not all of it is selected.
bool SelectAllEnabled(long textLength, long selectionLength);

// A chat display's end rule in whole lines: the view shows `visible` lines from line `first`
// of `count`.
bool ChatDisplayIsAtEnd(int visible, int first, int count);
// The lines to scroll down so that the last line is in view; 0 when it already is.
int ChatDisplayLinesToEnd(int visible, int first, int count);

// The game chat window's title.
std::string GameChatTitle(const std::string& member);
// The line shown when a player leaves.
std::string PlayerLeftLine(const std::string& name);
std::string PlayerUnavailableText(const std::string& name);

// The About box's version line for a product version; the socket library's lines.
std::string AboutVersionText(const std::string& productVersion);
std::string AboutWinsockText(const std::string& company, const std::string& version);
struct ChatPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ChatPoint&) const = default;
};
// Where the logo goes: centred left of the version text and above the OK button.
ChatPoint AboutLogoPosition(int versionTextLeft, int okButtonTop);

// The news text as a text control shows it: CR LF and lone CR become LF.
std::string NewsDisplayText(const std::string& text);

} // namespace vnw
