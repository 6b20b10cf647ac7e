/*
 * Supplies the lobby's colours, font, background, buttons and banner, preferring an optional
 * resource pack and falling back on built-in values. LoadResourceDll comes first: it takes the
 * caption colours from the system, finds the pack and lays the pack's colours over the globals.
 * The caller keeps the returned pack and passes it to the other helpers, which accept null for no
 * pack. CreateUiFont should run before the buttons are made, since CreateBitmapButton gives them
 * the font only if it exists. The painting functions then work from the globals these steps have
 * filled.
 */
#include "lobby/look/LobbyLook.h"

#include "lobby/look/DibImage.h"
#include "lobby/look/Text.h"
#include "platform/Settings.h"
#include "session/ui/MessageBoxes.h"

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/pen.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <strings.h>

namespace {

// The caption colours before the system's are known: those of the classic desktop scheme.
constexpr COLORREF kClassicCaptionBk = RGB(0, 0, 128);
constexpr COLORREF kClassicCaptionText = RGB(255, 255, 255);

// The system's caption colours as first read; guarded by g_systemOnce.
std::once_flag g_systemOnce;
// Kept apart from the live caption globals so that ResetLookColours can bring the system's colours
// back after a pack has replaced them.
COLORREF g_systemCaptionBk = kClassicCaptionBk;
COLORREF g_systemCaptionText = kClassicCaptionText;

COLORREF ToColorRef(const wxColour& c)
{
    // COLORREF holds red in its low byte, so the channels go through the macros rather than a raw
    // copy of the value.
    return RGB(c.Red(), c.Green(), c.Blue());
}

wxColour ToColour(COLORREF c)
{
    return wxColour(GetRValue(c), GetGValue(c), GetBValue(c));
}

} // namespace

// Null until CreateUiFont runs and again after DestroyUiFont, so readers must test it.
wxFont* g_pUiFont = nullptr;

COLORREF g_crCaptionBk = kClassicCaptionBk;
COLORREF g_crCaptionText = kClassicCaptionText;
// The starting values from here down are repeated in ResetLookColours; change both together, or a
// reset will give different colours from a fresh start.
COLORREF g_crChatBackground = RGB(255, 255, 255);
COLORREF g_crChatText = RGB(0, 0, 0);
COLORREF g_crChatOnTopText = RGB(255, 255, 255);
COLORREF g_crSenderName1 = RGB(0, 0, 128);
COLORREF g_crSenderName2 = RGB(0, 0, 128);
COLORREF g_crPrivateFromText = RGB(255, 0, 0);
COLORREF g_crPrivateToText = RGB(255, 0, 0);
COLORREF g_crPublicText = RGB(0, 0, 0);
COLORREF g_crPrivateText = RGB(0, 0, 0);
COLORREF g_crSysOpText = RGB(255, 0, 0);
COLORREF g_crNoticeText = RGB(0, 0, 0);

// Default-constructed wx objects hold nothing, so making them before the toolkit runs is safe.
wxBitmap& g_bmpBackground = *new wxBitmap;
wxBrush& g_brBackground = *new wxBrush;

namespace vnw {

// Maps two separate id ranges, 2003 to 2007 and 2051 to 2058, to the live globals. The pointer
// leads to the global itself, so writing through it changes the colour for all its readers.
COLORREF* LookColourSlot(unsigned id)
{
    switch (id) {
    case 2003:
        return &g_crCaptionBk;
    case 2004:
        return &g_crCaptionText;
    case 2005:
        return &g_crChatBackground;
    case 2006:
        return &g_crChatText;
    case 2007:
        return &g_crChatOnTopText;
    case 2051:
        return &g_crSenderName1;
    case 2052:
        return &g_crSenderName2;
    case 2053:
        return &g_crPrivateFromText;
    case 2054:
        return &g_crPrivateToText;
    case 2055:
        return &g_crPublicText;
    case 2056:
        return &g_crPrivateText;
    case 2057:
        return &g_crSysOpText;
    case 2058:
        return &g_crNoticeText;
    default:
        return nullptr;
    }
}

COLORREF LookColourOf(int id)
{
    // A negative id would turn into a large unsigned number in the cast. The 0 returned for an
    // unknown id is also the value of black, so callers cannot tell the two apart.
    if (id < 0)
        return 0;
    const COLORREF* slot = LookColourSlot(static_cast<unsigned>(id));
    return slot ? *slot : 0;
}

void ResetLookColours()
{
    // Until ReadSystemCaptionColours has run, these still hold the classic scheme's colours.
    g_crCaptionBk = g_systemCaptionBk;
    g_crCaptionText = g_systemCaptionText;
    g_crChatBackground = RGB(255, 255, 255);
    g_crChatText = RGB(0, 0, 0);
    g_crChatOnTopText = RGB(255, 255, 255);
    g_crSenderName1 = RGB(0, 0, 128);
    g_crSenderName2 = RGB(0, 0, 128);
    g_crPrivateFromText = RGB(255, 0, 0);
    g_crPrivateToText = RGB(255, 0, 0);
    g_crPublicText = RGB(0, 0, 0);
    g_crPrivateText = RGB(0, 0, 0);
    g_crSysOpText = RGB(255, 0, 0);
    g_crNoticeText = RGB(0, 0, 0);
}

void ReadSystemCaptionColours()
{
    // Running once matters beyond saving work: a second run after a pack was read would overwrite
    // the pack's caption colours with the system's.
    std::call_once(g_systemOnce, [] {
        g_systemCaptionBk = ToColorRef(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION));
        g_systemCaptionText = ToColorRef(wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT));
        // The system's colours are the defaults the program starts with; a pack read later
        // replaces them.
        g_crCaptionBk = g_systemCaptionBk;
        g_crCaptionText = g_systemCaptionText;
    });
}

void ReadLookColours(HRESMODULE pack)
{
    if (!pack)
        return;
    // The slot is dereferenced without a null test, so an id added to kLookColourOrder also needs
    // a case in LookColourSlot.
    for (unsigned id : kLookColourOrder) {
        std::string text;
        if (LoadStringInto(pack, id, text) == 0 || text == "Default")
            continue;
        *LookColourSlot(id) = ParseColorTriple(text.c_str());
    }
}

std::unique_ptr<ResourceModule> LoadResourceDll()
{
    // Must come before the pack is read, since the first call writes the caption globals and would
    // otherwise undo the pack's 2003 and 2004.
    ReadSystemCaptionColours();
    std::unique_ptr<ResourceModule> pack = FindResourcePack();
    ReadLookColours(pack.get());
    return pack;
}

// --- the UI font ------------------------------------------------------------------------------

UiFontSpec ReadUiFontSpec(HRESMODULE pack)
{
    // Starts from the struct's defaults, so a string that is absent or unusable leaves its field
    // alone and the two can fall back separately.
    UiFontSpec spec;
    if (!pack)
        return spec;
    std::string text;
    if (LoadStringInto(pack, kLookFontFace, text) > 0)
        spec.face = text;
    text.clear();
    if (LoadStringInto(pack, kLookFontSize, text) > 0) {
        // A decimal number as atoi reads it; kept within int before the cap.
        const long size = std::strtol(text.c_str(), nullptr, 10);
        // "95" gives 95 tenths, or 9.5 points; "200" is capped at 120; text without a leading
        // number parses as 0 and keeps the default of 80.
        if (size > 0)
            spec.tenths = size > 120 ? 120 : static_cast<int>(size);
    }
    return spec;
}

int UiFontHeight(int ppiY, int tenths)
{
    // There are 72 points to the inch and 10 tenths to the point, hence 720. Multiplying first
    // keeps the precision until the division truncates: 96 x 80 / 720 gives 10.
    return ppiY * tenths / 720;
}

void CreateUiFont(wxWindow* frame, HRESMODULE pack)
{
    const UiFontSpec spec = ReadUiFontSpec(pack);
    // Frees the font of an earlier call, so the function can run again without leaking it.
    DestroyUiFont();
    // Dividing by 10.0 rather than 10 keeps half points, so 95 tenths becomes 9.5.
    g_pUiFont = new wxFont(wxFontInfo(spec.tenths / 10.0).FaceName(FromCp1252(spec.face)));
    if (!g_pUiFont->IsOk()) {
        // A face the system cannot make at all falls back on its own face at the same size.
        delete g_pUiFont;
        g_pUiFont = new wxFont(wxFontInfo(spec.tenths / 10.0));
    }
    wxClientDC dc(frame);
    g_nUiFontHeight = UiFontHeight(dc.GetPPI().y, spec.tenths);
    // The font must be selected before the text is measured, or the width would be that of the
    // dc's default font.
    dc.SetFont(*g_pUiFont);
    g_nPrivateTextWidth = dc.GetTextExtent("Private").GetWidth();
    frame->SetFont(*g_pUiFont);
    frame->Refresh();
}

void DestroyUiFont()
{
    // wxFont shares its data by reference count, so windows that were given this font keep a valid
    // one after the delete.
    delete g_pUiFont;
    g_pUiFont = nullptr;
}

// --- background and the entry row -------------------------------------------------------------

void LoadLookBackground(HRESMODULE pack, std::unique_ptr<Palette>* palette)
{
    wxBitmap bitmap;
    if (pack)
        bitmap = LoadResourceBitmap(pack, kLookBackground, palette);
    // Covers both no pack and a pack without a usable background; the same palette pointer is
    // passed on, so the palette follows the bitmap that is used.
    if (!bitmap.IsOk())
        bitmap = LoadResourceBitmap(nullptr, kOwnBackgroundBitmap, palette);
    g_bmpBackground = bitmap;
    // If neither bitmap loads, the brush is left invalid and PaintLookBackground fills with the
    // system's button colour.
    g_brBackground = bitmap.IsOk() ? wxBrush(bitmap) : wxBrush();
}

void PaintLookBackground(wxDC& dc, const wxRect& area)
{
    const wxBrush brush
        = g_brBackground.IsOk() ? g_brBackground : wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    // A visible pen would outline the rectangle in its own colour over the tiles.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(brush);
    dc.DrawRectangle(area);
    dc.SetBrush(wxNullBrush);
    dc.SetPen(wxNullPen);
}

// The top, left and bottom edges come from the Private button and the right edge from the Public
// one, so both are taken to stand in one row. With Private's left at 10, top at 200 and bottom at
// 223, and Public's right at 149, the row runs from (7, 197) to (152, 226), which is 146 x 30
// pixels.
wxRect EntryRowRect(const wxRect& privateButton, const wxRect& publicButton)
{
    const wxPoint topLeft(privateButton.GetLeft() - 3, privateButton.GetTop() - 3);
    // wxRect's right and bottom are the last pixel inside; the row ends 3 pixels past them.
    const wxPoint bottomRight(publicButton.GetRight() + 3, privateButton.GetBottom() + 3);
    return wxRect(topLeft, bottomRight);
}

void PaintEntryRow(wxDC& dc, const wxRect& row)
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(ToColour(g_crChatBackground)));
    dc.DrawRectangle(row);
    // A sunken edge: the outer and inner line pairs of the classic 3-D look, filled pixel rows
    // rather than stroked lines, so that every theme and renderer gives the same pixels.
    const auto line = [&dc](const wxColour& colour, int x, int y, int w, int h) {
        if (w <= 0 || h <= 0)
            return;
        dc.SetBrush(wxBrush(colour));
        dc.DrawRectangle(x, y, w, h);
    };
    const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW);
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_3DHIGHLIGHT);
    const wxColour dark = wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW);
    const wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT);
    const int l = row.GetLeft(), t = row.GetTop(), w = row.GetWidth(), h = row.GetHeight();
    // The outer ring needs two pixels each way for its opposite edges. At the origin with w = 10,
    // the top shadow covers x 0 to 8 and the highlight column takes x = 9, so the shared corners
    // at top right and bottom left belong to the highlight.
    if (w >= 2 && h >= 2) {
        line(shadow, l, t, w - 1, 1);
        line(shadow, l, t, 1, h - 1);
        line(highlight, l, t + h - 1, w, 1);
        line(highlight, l + w - 1, t, 1, h);
    }
    // The inner ring lies one pixel further in and needs four pixels each way. With w = 10 the
    // dark top covers x 1 to 7 and the light column stands at x = 8, just inside the outer
    // highlight.
    if (w >= 4 && h >= 4) {
        line(dark, l + 1, t + 1, w - 3, 1);
        line(dark, l + 1, t + 1, 1, h - 3);
        line(light, l + 1, t + h - 2, w - 2, 1);
        line(light, l + w - 2, t + 1, 1, h - 2);
    }
    // Takes the temporary pen and brush out of the dc, so the caller does not go on drawing with
    // them.
    dc.SetPen(wxNullPen);
    dc.SetBrush(wxNullBrush);
}

// --- the command buttons ----------------------------------------------------------------------

const std::array<CommandButtonLook, 9> kCommandButtons = {{
    {1044, "&R", 419, 436, 437, 432, 1011},
    {1045, "&O", 423, 444, 445, 428, 1021},
    {1046, "&G", 425, 449, 435, 433, 1031},
    {1047, "&A", 422, 442, 443, 429, 1041},
    {1048, "&I", 421, 440, 441, 430, 1051},
    {1049, "&S", 418, 448, 434, 426, 1061},
    {1050, "&L", 424, 446, 447, 427, 1071},
    {1051, "&X", 420, 438, 439, 431, 1081},
    {1052, "&N", 454, 452, 453, 455, 1091},
}};

CDibBitmapButton* CreateBitmapButton(wxWindow* parent, HRESMODULE pack, const char* text, const wxRect& rect,
    unsigned id, unsigned up, unsigned down, unsigned focus, unsigned disabled, unsigned libraryFirstId)
{
    // Tested before the constructor runs, because a control cannot be created without a parent
    // window.
    if (!parent) {
        ShowSystemError(EINVAL, "Error Creating Button");
        return nullptr;
    }
    // With nothrow a failed allocation gives null, which the next test turns into a message box,
    // instead of an exception. Once created, the button belongs to its parent window, which
    // destroys it.
    auto* button = new (std::nothrow)
        CDibBitmapButton(parent, static_cast<wxWindowID>(id), FromCp1252(text ? text : ""), rect);
    if (!button) {
        ShowSystemError(ENOMEM, "Error Allocating Button");
        return nullptr;
    }
    if (!button->GetHandle()) {
        ShowSystemError(errno, "Error Creating Button");
        button->Destroy();
        return nullptr;
    }
    if (g_pUiFont)
        button->SetFont(*g_pUiFont);
    // The pack's faces are taken all or none. For the first command button these are 1011 to 1014;
    // if one of them fails, LoadBitmaps returns false and the next call clears the faces and loads
    // the library's 419, 436, 437 and 432, so the two sets do not mix.
    const bool fromPack = pack
        && button->LoadBitmaps(
            pack, libraryFirstId, libraryFirstId + 1, libraryFirstId + 2, libraryFirstId + 3);
    if (!fromPack)
        button->LoadBitmaps(nullptr, up, down, focus, disabled);
    return button;
}

CDibBitmapButton* CreateBitmapButton(
    wxWindow* parent, HRESMODULE pack, const CommandButtonLook& look, const wxRect& rect)
{
    return CreateBitmapButton(parent, pack, look.text, rect, look.id, look.up, look.down, look.focus,
        look.disabled, look.libraryFirstId);
}

// --- the banner's defaults --------------------------------------------------------------------

bool IsOpenableAddress(const std::string& url)
{
    for (const char* scheme : {"http://", "https://", "ftp://", "mailto:"})
        if (strncasecmp(url.c_str(), scheme, std::char_traits<char>::length(scheme)) == 0)
            return true;
    return false;
}

BannerLook ReadBannerLook(HRESMODULE pack)
{
    const Settings& settings = GetSettings();
    BannerLook look;
    // The home page goes in first, so a pack address that is missing or fails IsOpenableAddress
    // simply leaves it in place.
    look.defaultUrl = settings.homePage;
    look.popupText = "Go to QOR NET";
    if (pack) {
        std::string text;
        if (LoadStringInto(pack, kLookBannerAddress, text) > 0 && IsOpenableAddress(text))
            look.defaultUrl = text;
        text.clear();
        if (LoadStringInto(pack, kLookBannerPopupText, text) > 0)
            look.popupText = text;
        text.clear();
        if (LoadStringInto(pack, kLookBannerMode, text) > 0) {
            // The comparison is exact and case-sensitive; other text leaves both flags at their
            // defaults, with staticImageOnly false and forceImageMode true.
            if (text == "Static Image")
                look.staticImageOnly = true;
            else if (text == "Web Browser")
                look.forceImageMode = false;
        }
    }
    if (look.defaultUrl.empty())
        look.defaultUrl = settings.homePage;
    if (look.popupText.empty())
        look.popupText = settings.bannerFallbackPopupText;
    return look;
}

wxBitmap LoadBannerBitmap(HRESMODULE pack, bool* fromPack)
{
    wxBitmap bitmap;
    if (pack)
        bitmap = LoadResourceBitmap(pack, kLookBannerBitmap, nullptr);
    // Recorded before the fallback below, which could otherwise make the library's own bitmap look
    // as if it came from the pack.
    if (fromPack)
        *fromPack = bitmap.IsOk();
    if (!bitmap.IsOk())
        bitmap = LoadResourceBitmap(nullptr, kOwnBannerBitmap, nullptr);
    return bitmap;
}

} // namespace vnw
