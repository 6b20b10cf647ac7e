/*
 * Keeps a status bar that shows either a row of parts or one simple text, and paints it. Both
 * setters hop to the UI thread, change the members and ask for a repaint, and Render draws from
 * those members alone. The two modes share m_edges, the right edge of each part with -1 for the
 * window's right end. Simple text sets it to a single -1, so going back to parts has to compute it
 * again from the layout, the width and the texts.
 */
#include "lobby/frame/StatusBar.h"

#include "lobby/look/Text.h"
#include "lobby/ui/UiHost.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>

namespace vnw {

// Fractions are cut to whole pixels: the room layout at width 600 gives {150, 480, -1}. A layout
// not listed gives no edges at all.
std::vector<int> StatusPartEdges(int layout, int width)
{
    auto at = [width](double f) { return static_cast<int>(f * width); };
    switch (layout) {
    case STATUS_LAYOUT_ROOT:
        return {at(0.33), -1};
    case STATUS_LAYOUT_ROOM:
        return {at(0.25), at(0.8), -1};
    case STATUS_LAYOUT_GAME:
        return {at(0.5), -1};
    case STATUS_LAYOUT_MEMBER:
        return {at(0.21), at(0.5), -1};
    default:
        return {};
    }
}

// Widens parts whose text needs more room, pushing later edges right but not past width. With
// edges {150, 480, -1}, needs {200, 320} and width 600 the result is {200, 520, -1}. The last part
// gets what remains, so its need is ignored.
std::vector<int> FitStatusPartEdges(std::vector<int> edges, const std::vector<int>& need, int width)
{
    int left = 0;
    for (std::size_t i = 0; i + 1 < edges.size() && edges[i] >= 0; ++i) {
        const int wanted = i < need.size() ? left + need[i] : 0;
        edges[i] = std::min(std::max({edges[i], wanted, left}), width);
        left = edges[i];
    }
    return edges;
}

int StatusPartCount(int layout)
{
    // The width changes only the edge values, not their number, so 0 will do.
    return static_cast<int>(StatusPartEdges(layout, 0).size());
}

COLORREF ResolveSimpleTextColour(COLORREF c, COLORREF buttonFace, COLORREF buttonText)
{
    if (c == CLR_ATTENTION) {
        const unsigned r = GetRValue(buttonFace), g = GetGValue(buttonFace), b = GetBValue(buttonFace);
        // Red would be hard to read on a reddish face, so that face's inverse is used: (200, 100,
        // 100) gives (55, 155, 155). An even grey has no leading red and gets plain red.
        if (r > g && r > b)
            return RGB(255 - r, 255 - g, 255 - b);
        return RGB(255, 0, 0);
    }
    if (c == CLR_BUTTONTEXT)
        return buttonText;
    return c;
}

} // namespace vnw

namespace {

COLORREF ToColorRef(const wxColour& c)
{
    return RGB(c.Red(), c.Green(), c.Blue());
}

wxColour ToColour(COLORREF c)
{
    return wxColour(GetRValue(c), GetGValue(c), GetBValue(c));
}

} // namespace

CGPStatusBarCtrl::CGPStatusBarCtrl(wxWindow* parent, wxWindowID id, const wxRect& rect)
    : wxWindow(parent, id, rect.GetPosition(), rect.GetSize(), wxFULL_REPAINT_ON_RESIZE)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        Render(dc, GetClientSize());
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // In simple mode the single -1 edge fits any width, and recomputing would put the part
        // edges in its place.
        if (!m_bSimple)
            RecalcParts();
        Refresh();
        e.Skip();
    });
    // As at creation: layout 0 with empty texts.
    DoSetSimpleText(nullptr, CLR_ATTENTION);
}

CGPStatusBarCtrl::~CGPStatusBarCtrl() = default;

void CGPStatusBarCtrl::RecalcParts()
{
    const int width = GetClientSize().GetWidth();
    const std::vector<int> edges = vnw::StatusPartEdges(m_nLayout, width);
    if (edges.empty())
        return;
    // What each text takes, as Render draws it: the frame, the indent and a gap.
    std::vector<int> need;
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    // An empty text asks for nothing, so its part keeps the layout's proportional edge unless an
    // earlier part pushes it.
    for (const std::string& text : m_strParts)
        need.push_back(text.empty() ? 0 : dc.GetTextExtent(vnw::FromCp1252(text)).x + kPartTextRoom);
    m_edges = vnw::FitStatusPartEdges(edges, need, width);
}

void CGPStatusBarCtrl::SetParts(int layout, const std::vector<std::string>& texts)
{
    if (vnw::UiHost::IsUiThread()) {
        DoSetParts(layout, texts);
        return;
    }
    // The closure refers to the caller's arguments, so it must have run before this call returns.
    ui::Invoke([&] { DoSetParts(layout, texts); });
}

void CGPStatusBarCtrl::SetSimpleText(const char* text, COLORREF colour)
{
    if (vnw::UiHost::IsUiThread()) {
        DoSetSimpleText(text, colour);
        return;
    }
    ui::Invoke([&] { DoSetSimpleText(text, colour); });
}

void CGPStatusBarCtrl::DoSetParts(int layout, const std::vector<std::string>& texts)
{
    m_nLayout = layout;
    m_bSimple = false;
    // Parts for which the caller gives no text become blank instead of keeping the previous
    // layout's; surplus texts are dropped.
    m_strParts.fill({});
    const int n = vnw::StatusPartCount(layout);
    for (int i = 0; i < n && i < static_cast<int>(texts.size()); ++i)
        m_strParts[i] = texts[i];
    RecalcParts();
    Refresh();
}

void CGPStatusBarCtrl::DoSetSimpleText(const char* text, COLORREF colour)
{
    if (text) {
        m_bSimple = true;
        m_edges = {-1};
        m_crSimple = colour;
        m_strSimple = text;
    } else {
        // The part texts kept their values while the simple text was up.
        m_bSimple = false;
        RecalcParts();
    }
    Refresh();
}

void CGPStatusBarCtrl::Render(wxDC& dc, const wxSize& size) const
{
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    dc.SetBackground(wxBrush(face));
    dc.Clear();
    dc.SetFont(GetFont());

    // One sunken frame per part, 2 pixels apart, as the platform's status bar drew them.
    int left = 0;
    for (std::size_t i = 0; i < m_edges.size(); ++i) {
        const int right = m_edges[i] < 0 ? size.GetWidth() : std::min(m_edges[i], size.GetWidth());
        // The 2 pixels taken off the width make the gap: edges {150, 480, -1} at width 600 give
        // frames over 0-147, 150-477 and 480-597.
        const wxRect part(left, 2, std::max(0, right - left - 2), std::max(0, size.GetHeight() - 2));
        dc.SetPen(wxPen(shadow));
        dc.DrawLine(part.GetLeft(), part.GetTop(), part.GetRight(), part.GetTop());
        dc.DrawLine(part.GetLeft(), part.GetTop(), part.GetLeft(), part.GetBottom());
        dc.SetPen(wxPen(highlight));
        // DrawLine leaves out its end point, so the extra pixel closes the lower right corner.
        dc.DrawLine(part.GetLeft(), part.GetBottom(), part.GetRight() + 1, part.GetBottom());
        dc.DrawLine(part.GetRight(), part.GetTop(), part.GetRight(), part.GetBottom());
        const wxRect inner = wxRect(part).Deflate(1);
        dc.SetClippingRegion(inner);
        if (m_bSimple) {
            // The owner-drawn face: left-aligned at the top, 2 pixels in, no background.
            const COLORREF c = vnw::ResolveSimpleTextColour(m_crSimple, ToColorRef(face), ToColorRef(text));
            dc.SetTextForeground(ToColour(c));
            dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
            dc.DrawText(vnw::FromCp1252(m_strSimple), inner.GetLeft() + 2, inner.GetTop());
        } else if (i < m_strParts.size()) {
            dc.SetTextForeground(text);
            const wxString s = vnw::FromCp1252(m_strParts[i]);
            const int y = inner.GetTop() + (inner.GetHeight() - dc.GetCharHeight()) / 2;
            dc.DrawText(s, inner.GetLeft() + 2, y);
        }
        // Clipping regions intersect, so without this the next part's text would be clipped away.
        dc.DestroyClippingRegion();
        left = right;
    }
}
