// The banner's hover pop-up: one line of text centred at the top of a one-pixel frame, below
// the mouse pointer, in colours and a font the lobby may set or leave to the system's tool-tip
// colours and UI font. A pop-up window: it never takes the focus.
//
// What it reads of the system (colours, the UI font, the cursor height, the screen size, font
// creation and text measurement) goes through IPopupSystem, so tests can fix it.
//
// Threads: UI thread (every member, and the installed IPopupSystem).
#pragma once

#include "lobby/look/UiHelpers.h"

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/popupwin.h>

#include <memory>
#include <string>

// Colours: keep the current one, or take the system's.
inline constexpr COLORREF POPUP_COLOR_NO_CHANGE = 0xFFFFFFFF;
inline constexpr COLORREF POPUP_COLOR_DEFAULT = 0xFEFFFFFF;
// Font sizes (tenths of a point): keep the current one, or take the system font's.
inline constexpr int POPUP_FONT_NO_CHANGE = 0x77777777;
inline constexpr int POPUP_FONT_DEFAULT = 0x77777778;
// Font faces: keep the current one, or take the system font's.
inline constexpr const char* POPUP_FACE_NO_CHANGE = "no change";
inline constexpr const char* POPUP_FACE_DEFAULT = "default";

// The system as the pop-up sees it. The default answers come from the toolkit.
class IPopupSystem {
public:
    virtual ~IPopupSystem() = default;
    virtual COLORREF InfoTextColour();
    virtual COLORREF InfoBackColour();
    // The system's UI font: size in tenths of a point (whole points, truncated), face name.
    virtual void StatusFont(int* sizeTenths, std::string* face);
    // The cursor's height in pixels.
    virtual int CursorHeight();
    // The usable size of the primary screen.
    virtual wxSize FullScreenSize();
    // Null when no such font can be made.
    virtual std::unique_ptr<wxFont> CreatePointFont(int sizeTenths, const std::string& face);
    // The extent of one line of text in font (null: the window's own) on window.
    virtual wxSize MeasureText(wxWindow* window, const wxFont* font, const wxString& text);
};
// The installed system, else the toolkit's. Null restores the toolkit's; the installed one must
// outlive every pop-up that uses it.
IPopupSystem& GetPopupSystem();
void SetPopupSystem(IPopupSystem* system);

// Where a pop-up of `size` goes for the anchor: two thirds of a cursor height below it, or
// above it when it would reach below the screen; moved left to end at the right edge when it
// would reach past it; never past the top or the left edge.
wxPoint PopupPlacement(wxPoint anchor, wxSize size, int cursorHeight, wxSize screen);

class CPopupCtrl : public wxPopupWindow {
public:
    CPopupCtrl();
    ~CPopupCtrl() override;

    // Creates the window owned by owner, with style added to the pop-up's own.
    virtual bool Create(wxWindow* owner, long style = 0);

    // Texts are Windows-1252 bytes.
    void SetText(const std::string& text);
    // POPUP_COLOR_NO_CHANGE keeps a colour; POPUP_COLOR_DEFAULT takes the tool-tip colour
    // (text, back) or black (frame).
    void SetColors(COLORREF text, COLORREF back, COLORREF frame);
    // POPUP_FONT_* and POPUP_FACE_* as above; the font is made again only when size or face
    // changed.
    void SetTextFont(int size, const std::string& face);
    // point (may be null) becomes the anchor; shows without taking the focus, or hides.
    void ShowAt(bool show, const wxPoint* point);
    // At the anchor, as wide as the text (at most the screen's width).
    void SizeToText();
    void PlaceNearCursor();

    // Paints the pop-up into dc at size (the paint handler uses it).
    void Render(wxDC& dc, const wxSize& size) const;

    std::string m_strText;
    wxPoint m_ptAnchor {0, 0};
    COLORREF m_crText = 0;
    COLORREF m_crBack = 0;
    COLORREF m_crFrame = 0;
    int m_nFontSize = 0; // tenths of a point
    std::string m_strFontFace;
    bool m_bDefaultSize = false; // the size follows the system font
    bool m_bDefaultFace = false; // the face follows the system font
    std::unique_ptr<wxFont> m_pFont; // none when its creation failed

private:
    bool IsVisible() const { return GetHandle() && IsShown(); }
    wxSize TextSize();
    // SizeToText and PlaceNearCursor in one move.
    void SizeAndPlace();
};
