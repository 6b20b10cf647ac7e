// The lobby's look: the UI font, the colours, the tiled background, the command-button faces and
// the banner's defaults, each taken from the optional look pack "TalmRes.DLL" by resource id and
// otherwise kept at its built-in default.
//
// The lobby frame holds the pack (m_hResourceDll) from its construction to its destruction and
// calls these helpers while it builds itself; the game chat window and every chat writer only
// read the globals.
//
// Threads: the globals are written on the UI thread while the lobby frame is built (before any
// receive thread can add chat) and only read afterwards, from any thread, without a lock. The
// wx objects (font, bitmap, brush) are touched on the UI thread only. The functions marked
// "any thread" need no display.
#pragma once

#include "lobby/look/Resources.h"
#include "lobby/look/UiHelpers.h"
#include "session/ui/LookColour.h"

#include <array>
#include <memory>
#include <string>

class wxBitmap;
class wxBrush;
class wxDC;
class wxFont;
class wxRect;
class wxWindow;
class CDibBitmapButton;

// --- the look globals -------------------------------------------------------------------------

// The UI font: made by the frame's child creation, deleted (and nulled) by its destruction.
extern wxFont* g_pUiFont;
// g_nUiFontHeight and g_nPrivateTextWidth are declared with the metrics in UiHelpers.h.

extern COLORREF g_crCaptionBk; // 2003: captions over the tree, the chat list and the display
extern COLORREF g_crCaptionText; // 2004
extern COLORREF g_crChatBackground; // 2005: chat panes, tree, chat list; the entry row's fill
extern COLORREF g_crChatText; // 2006
extern COLORREF g_crChatOnTopText; // 2007: the game chat window's Chat On Top check box
extern COLORREF g_crSenderName1; // 2051
extern COLORREF g_crSenderName2; // 2052
extern COLORREF g_crPrivateFromText; // 2053
extern COLORREF g_crPrivateToText; // 2054
extern COLORREF g_crPublicText; // 2055
extern COLORREF g_crPrivateText; // 2056
extern COLORREF g_crSysOpText; // 2057
extern COLORREF g_crNoticeText; // 2058

// The tiled background of the lobby frame and the game chat window, and a pattern brush of it.
// They live as long as the process (never destroyed, so no toolkit object outlives the toolkit).
extern wxBitmap& g_bmpBackground;
extern wxBrush& g_brBackground;

namespace vnw {

// --- resource ids of the look pack -------------------------------------------------------------

enum LookId : unsigned {
    kLookFontFace = 2001,
    kLookFontSize = 2002,
    kLookCaptionBk = 2003,
    kLookCaptionText = 2004,
    kLookChatBackground = 2005,
    kLookChatText = 2006,
    kLookChatOnTopText = 2007,
    kLookBannerAddress = 2101,
    kLookBannerPopupText = 2102,
    kLookBannerMode = 2104,
    kLookBackground = 1201,
    kLookLogo = 1202,
    kLookBannerBitmap = 1203,
};

// The library's own bitmaps that the look falls back on.
constexpr unsigned kOwnBackgroundBitmap = 451; // 8 x 8 pattern
constexpr unsigned kOwnLogoBitmap = 456; // 108 x 48
constexpr unsigned kOwnBannerBitmap = 404; // 468 x 60
constexpr unsigned kOwnClickCursor = 457;

// The order in which a pack's colours are read.
constexpr std::array<unsigned, 13> kLookColourOrder
    = {2051, 2052, 2053, 2054, 2055, 2056, 2057, 2058, 2003, 2004, 2005, 2006, 2007};

// The global a colour id sets, or null for an id that is no colour (any thread).
COLORREF* LookColourSlot(unsigned id);
// The colour of a colour id as it stands now; 0 for an unknown id (any thread).
COLORREF LookColourOf(int id);

// Puts every colour back to its built-in default; the caption colours to the system's as first
// read (any thread; for a fresh start in tests).
void ResetLookColours();
// Reads the system's caption colours into the caption globals the first time it is called in
// the process (UI thread, once the toolkit runs); later calls do nothing.
void ReadSystemCaptionColours();

// Reads the pack's colours in their fixed order: a missing string keeps the colour, "Default"
// (exactly) keeps it, anything else goes through ParseColorTriple. Null reads nothing (any thread).
void ReadLookColours(HRESMODULE pack);

// Looks for the pack in its two places and, when one is found, reads its colours (UI thread:
// the caption colours are taken from the system first). Null when there is none, which is no
// error: everything keeps its default.
std::unique_ptr<ResourceModule> LoadResourceDll();

// --- the UI font --------------------------------------------------------------------------------

struct UiFontSpec {
    std::string face = "MS Sans Serif";
    int tenths = 80; // size in tenths of a point
};

// The font the pack asks for: strings 2001 and 2002; a size above 120 becomes 120, and one that
// gives no positive number keeps 80, since the toolkit refuses a font of size 0 (any thread).
UiFontSpec ReadUiFontSpec(HRESMODULE pack);
// The font's pixel height at `ppiY` pixels per inch: ppiY x tenths / 720 (any thread).
int UiFontHeight(int ppiY, int tenths);

// Makes g_pUiFont for `frame` from the pack, sets g_nUiFontHeight and g_nPrivateTextWidth (the
// width of "Private" in it) and gives the frame the font (UI thread).
void CreateUiFont(wxWindow* frame, HRESMODULE pack);
// Deletes g_pUiFont and nulls it (UI thread).
void DestroyUiFont();

// --- background and the entry row --------------------------------------------------------------

// Loads bitmap 1201 of the pack, else the own bitmap 451, into g_bmpBackground and makes
// g_brBackground a pattern brush of it. `palette` (when not null) receives its palette (UI thread).
void LoadLookBackground(HRESMODULE pack, std::unique_ptr<Palette>* palette);
// Tiles the background over `area` of `dc` (UI thread).
void PaintLookBackground(wxDC& dc, const wxRect& area);

// The rectangle of the chat entry row around the Private and Public buttons, from
// (Private left - 3, Private top - 3) to (Public right + 3, Private bottom + 3) (any thread).
wxRect EntryRowRect(const wxRect& privateButton, const wxRect& publicButton);
// Fills the entry row with g_crChatBackground and draws a sunken edge along it (UI thread).
void PaintEntryRow(wxDC& dc, const wxRect& row);

// --- the command buttons ------------------------------------------------------------------------

struct CommandButtonLook {
    unsigned id;
    const char* text;
    unsigned up, down, focus, disabled; // the library's own bitmaps
    unsigned libraryFirstId; // the pack's up face; down, focus and disabled follow
};

// The nine command buttons, 1044 to 1052, in creation order.
extern const std::array<CommandButtonLook, 9> kCommandButtons;

// Makes an owner-drawn bitmap button of `parent` with the UI font and the pack's four faces
// (libraryFirstId to +3), or the own four when there is no pack or any of its faces is missing.
// Null, after a system-error box ("Error Allocating Button" or "Error Creating Button"), when
// the button cannot be made (UI thread).
CDibBitmapButton* CreateBitmapButton(wxWindow* parent, HRESMODULE pack, const char* text, const wxRect& rect,
    unsigned id, unsigned up, unsigned down, unsigned focus, unsigned disabled, unsigned libraryFirstId);
CDibBitmapButton* CreateBitmapButton(
    wxWindow* parent, HRESMODULE pack, const CommandButtonLook& look, const wxRect& rect);

// --- the banner's defaults ----------------------------------------------------------------------

// What the look gives the advertising banner (CreateAdBanner applies it to the banner window).
struct BannerLook {
    std::string defaultUrl; // opened by a click on the default image
    std::string popupText; // hover text over the default image
    bool staticImageOnly = false; // "Static Image": only the default image
    bool forceImageMode = true; // "Web Browser" clears it: the banner may host a web page
};

// The banner's defaults from the pack (null: none) and the settings: strings 2101, 2102 and
// 2104 (exact matches). An address that is not http, https, ftp or mailto keeps the home page,
// since the banner opens it in the user's browser; an empty address or text gives the
// built-in one (any thread).
BannerLook ReadBannerLook(HRESMODULE pack);
// Bitmap 1203 of the pack, else the own bitmap 404 (UI thread).
wxBitmap LoadBannerBitmap(HRESMODULE pack, bool* fromPack = nullptr);

// True for the addresses the library hands to the user's browser: http, https, ftp, mailto.
bool IsOpenableAddress(const std::string& url);

} // namespace vnw
