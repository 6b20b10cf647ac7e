// The lobby's status bar: two or three parts that show the selected tree entry's information,
// or one coloured text across the whole bar while an operation runs.
//
// A painted child window of the lobby frame (the toolkit's frame status bar lies outside the
// frame's 600 x 400 client area). Threads: `SetSimpleText` and `SetParts` may be called on any
// thread and are carried out on the UI thread through ui::Invoke; everything else is UI thread.
// The fields are touched only on the UI thread.
#pragma once

#include "lobby/look/UiHelpers.h"
#include "session/ui/StatusInfo.h" // the layout numbers

#include <wx/window.h>

#include <array>
#include <string>
#include <vector>

// Markers rather than colours: resolved only when the text is drawn.
constexpr COLORREF CLR_ATTENTION = 0xFEFFFFFF; // red, or the button face's inverse on a reddish face
constexpr COLORREF CLR_BUTTONTEXT = 0xFFFFFFFF; // the system's button-text colour

namespace vnw {

// The parts of a layout on a bar `width` pixels wide: right edges, the last -1 (the right end).
// Empty for an unknown layout.
std::vector<int> StatusPartEdges(int layout, int width);
// The edges moved right where a part (not the last) is narrower than `need`, the whole width its
// text takes: a text is never cut while there is room on its right; the parts after it give it
// up. No edge passes `width`.
std::vector<int> FitStatusPartEdges(std::vector<int> edges, const std::vector<int>& need, int width);
// How many parts a layout has (0 for an unknown layout).
int StatusPartCount(int layout);
// The colour a simple text of colour `c` is drawn in.
COLORREF ResolveSimpleTextColour(COLORREF c, COLORREF buttonFace, COLORREF buttonText);

} // namespace vnw

class CGPStatusBarCtrl : public wxWindow {
public:
    CGPStatusBarCtrl(wxWindow* parent, wxWindowID id, const wxRect& rect);
    ~CGPStatusBarCtrl() override;

    void SetParts(int layout, const std::vector<std::string>& texts);
    // text null: the parts come back.
    void SetSimpleText(const char* text, COLORREF colour);

    // What the bar shows now (UI thread): its part edges and whether the simple text is up.
    std::vector<int> CurrentEdges() const { return m_edges; }
    bool IsSimple() const { return m_bSimple; }
    const std::string& SimpleText() const { return m_strSimple; }
    const std::string& PartText(int i) const { return m_strParts.at(i); }
    int Layout() const { return m_nLayout; }

    // A status bar is no tab stop.
    bool AcceptsFocus() const override { return false; }

    // Paints the bar into `dc` as it would appear at `size` (the window's paint handler uses it).
    void Render(wxDC& dc, const wxSize& size) const;

private:
    // The frame, the indent and a gap around a part's text (Render).
    static constexpr int kPartTextRoom = 8;

    void RecalcParts();
    void DoSetParts(int layout, const std::vector<std::string>& texts);
    void DoSetSimpleText(const char* text, COLORREF colour);

    std::array<std::string, 3> m_strParts;
    bool m_bSimple = false;
    int m_nLayout = 0;
    std::string m_strSimple;
    COLORREF m_crSimple = 0;
    std::vector<int> m_edges; // the parts as set, -1 for the right end
};
