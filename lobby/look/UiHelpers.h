// The shared helpers of the lobby that need no display: the colour-text parser, the layout
// metrics, the string loader, the DIB palette, the owner rule and texts of the message boxes.
//
// Threads: every function may be called on any thread. The two look globals are written on the
// UI thread while the lobby frame is built, before any other thread reads them.
#pragma once

#include "lobby/look/Dib.h"
#include "lobby/look/Resources.h"

#include <cstdint>
#include <memory>
#include <string>

using COLORREF = std::uint32_t;

constexpr COLORREF RGB(unsigned red, unsigned green, unsigned blue)
{
    return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
}
constexpr unsigned GetRValue(COLORREF c)
{
    return c & 0xFF;
}
constexpr unsigned GetGValue(COLORREF c)
{
    return (c >> 8) & 0xFF;
}
constexpr unsigned GetBValue(COLORREF c)
{
    return (c >> 16) & 0xFF;
}

// The UI font's pixel height and the pixel width of "Private" in it (measured by the lobby frame).
extern int g_nUiFontHeight;
extern int g_nPrivateTextWidth;

int GetLineHeight();
int GetChatButtonWidth();
int GetCaptionHeight();

// "r,g,b", optionally opened by "(", each part read as a 32-bit strtoul does and taken modulo
// 256; a text that ends early gives 0 for the missing parts. Never reads past the terminator.
COLORREF ParseColorTriple(const char* text);

// Loads string `id` of `module` (null: the library's own) into `out`, at most 511 characters,
// and returns their number; 0 when the string does not exist, leaving `out` as it was.
int LoadStringInto(HRESMODULE module, unsigned id, std::string& out, int language = 0);

// The palette of a checked DIB's colour table, and its entry count in `colours` (0 for a
// true-colour image, which gets no palette).
std::unique_ptr<vnw::Palette> CreateDibPalette(const vnw::DibInfo& dib, int* colours);

namespace vnw {

// Which window a box is shown over.
enum class BoxOwner {
    Given, // the owner the caller passed to ShowMessageBoxEx
    Active, // ShowMessageBox: the active window of the calling thread
    TopWindow, // the window at the top of the window order (a game's window): no parent, raised
    LobbyWindow, // the lobby frame
};

struct BoxOwnerInputs {
    bool ownerGiven = false; // ShowMessageBoxEx got a non-null owner
    bool activeWindow = false; // ShowMessageBox: the calling thread has an active window
    bool gameStartedOrRunning = false; // m_bGameStarted or m_bGameRunning
    bool lobbyWindowExists = false; // CLobbyApp::m_pMainFrame
};

// The owner rule: `ex` is true for ShowMessageBoxEx, false for ShowMessageBox.
BoxOwner ChooseBoxOwner(bool ex, const BoxOwnerInputs& in);

// The flags a box is really shown with: no system- or task-modal bit, always brought forward.
unsigned FixBoxFlags(unsigned flags);

// The words for a Windows Sockets error; `fromConnect` picks ShowSocketError's form of 10054.
std::string SocketErrorText(
    int error, bool fromConnect, const std::string& supportWebPage, const std::string& supportEmail);

// The C library's words for a system error; empty for 0, which is no error at all.
std::string SystemErrorText(unsigned long error);

} // namespace vnw
