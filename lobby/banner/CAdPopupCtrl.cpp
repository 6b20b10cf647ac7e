#include "lobby/banner/CAdPopupCtrl.h"

#include "lobby/look/Text.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/settings.h>

#include <algorithm>

namespace {

IPopupSystem g_toolkitPopupSystem;
IPopupSystem* g_pPopupSystem = nullptr;

COLORREF FromColour(const wxColour& c)
{
    return RGB(c.Red(), c.Green(), c.Blue());
}

wxColour ToColour(COLORREF c)
{
    return wxColour(GetRValue(c), GetGValue(c), GetBValue(c));
}

} // namespace

COLORREF IPopupSystem::InfoTextColour()
{
    return FromColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
}

COLORREF IPopupSystem::InfoBackColour()
{
    return FromColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
}

// The toolkit gives whole points and the pop-up counts in tenths, so 9 points become 90.
void IPopupSystem::StatusFont(int* sizeTenths, std::string* face)
{
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    *sizeTenths = font.GetPointSize() * 10;
    *face = vnw::ToCp1252(font.GetFaceName());
}

int IPopupSystem::CursorHeight()
{
    const int height = wxSystemSettings::GetMetric(wxSYS_CURSOR_Y);
    return height > 0 ? height : 32;
}

// Size of the first display without its panels; 0 by 0 when there is no display.
wxSize IPopupSystem::FullScreenSize()
{
    if (wxDisplay::GetCount() == 0)
        return wxSize(0, 0);
    return wxDisplay(0u).GetClientArea().GetSize();
}

// Builds a font from tenths of a point, so 95 gives 9.5. Returns null when the toolkit cannot make
// it; measuring and drawing then use the window's own font.
std::unique_ptr<wxFont> IPopupSystem::CreatePointFont(int sizeTenths, const std::string& face)
{
    // A size of 0 or less asks the system for its usual height, as a zero point size does on
    // the desktop the library came from.
    if (sizeTenths <= 0)
        sizeTenths = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize() * 10;
    wxFontInfo info(static_cast<float>(sizeTenths) / 10.0f);
    if (!face.empty())
        info.FaceName(vnw::FromCp1252(face));
    auto font = std::make_unique<wxFont>(info);
    if (!font->IsOk())
        return nullptr;
    return font;
}

wxSize IPopupSystem::MeasureText(wxWindow* window, const wxFont* font, const wxString& text)
{
    wxClientDC dc(window);
    dc.SetFont(font ? *font : window->GetFont());
    return dc.GetTextExtent(text);
}

IPopupSystem& GetPopupSystem()
{
    return g_pPopupSystem ? *g_pPopupSystem : g_toolkitPopupSystem;
}

// The object stays the caller's and must live as long as it is set; null brings back the toolkit's
// own.
void SetPopupSystem(IPopupSystem* system)
{
    g_pPopupSystem = system;
}

wxPoint PopupPlacement(wxPoint anchor, wxSize size, int cursorHeight, wxSize screen)
{
    int y = anchor.y + cursorHeight * 2 / 3;
    if (y + size.GetHeight() > screen.GetHeight())
        y = anchor.y - size.GetHeight();
    int x = anchor.x;
    if (anchor.x + size.GetWidth() > screen.GetWidth())
        x = screen.GetWidth() - size.GetWidth();
    // Never off the top or the left edge, whatever the pop-up's size.
    return wxPoint(std::max(x, 0), std::max(y, 0));
}

CPopupCtrl::CPopupCtrl()
{
    SetColors(POPUP_COLOR_DEFAULT, POPUP_COLOR_DEFAULT, POPUP_COLOR_DEFAULT);
    SetTextFont(POPUP_FONT_DEFAULT, POPUP_FACE_DEFAULT);
}

CPopupCtrl::~CPopupCtrl() = default;

bool CPopupCtrl::Create(wxWindow* owner, long style)
{
    if (!wxPopupWindow::Create(owner, style | wxBORDER_NONE))
        return false;
    SetName("CPopupCtrlClass");
    // wxAutoBufferedPaintDC requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        Render(dc, GetClientSize());
    });
    return true;
}

// Each colour is decided by itself: the default value asks the system (black for the frame), the
// no-change value keeps the old one, and anything else is taken as given.
void CPopupCtrl::SetColors(COLORREF text, COLORREF back, COLORREF frame)
{
    IPopupSystem& system = GetPopupSystem();
    if (text == POPUP_COLOR_DEFAULT)
        m_crText = system.InfoTextColour();
    else if (text != POPUP_COLOR_NO_CHANGE)
        m_crText = text;
    if (back == POPUP_COLOR_DEFAULT)
        m_crBack = system.InfoBackColour();
    else if (back != POPUP_COLOR_NO_CHANGE)
        m_crBack = back;
    if (frame == POPUP_COLOR_DEFAULT)
        m_crFrame = 0x00000000;
    else if (frame != POPUP_COLOR_NO_CHANGE)
        m_crFrame = frame;
    if (IsVisible())
        Refresh(false);
}

void CPopupCtrl::SetTextFont(int size, const std::string& face)
{
    IPopupSystem& system = GetPopupSystem();
    int statusSize = 0;
    std::string statusFace;
    if (size == POPUP_FONT_DEFAULT || face == POPUP_FACE_DEFAULT)
        system.StatusFont(&statusSize, &statusFace);

    int newSize = m_nFontSize;
    if (size == POPUP_FONT_DEFAULT) {
        newSize = statusSize;
        m_bDefaultSize = true;
    } else if (size != POPUP_FONT_NO_CHANGE) {
        newSize = size;
        m_bDefaultSize = false;
    }
    std::string newFace = m_strFontFace;
    if (face == POPUP_FACE_DEFAULT) {
        newFace = statusFace;
        m_bDefaultFace = true;
    } else if (face != POPUP_FACE_NO_CHANGE) {
        newFace = face;
        m_bDefaultFace = false;
    }
    if (newSize == m_nFontSize && newFace == m_strFontFace)
        return;

    m_nFontSize = newSize;
    m_strFontFace = newFace;
    m_pFont.reset();
    m_pFont = system.CreatePointFont(m_nFontSize, m_strFontFace);
    if (m_pFont && IsVisible())
        SizeAndPlace();
}

void CPopupCtrl::SetText(const std::string& text)
{
    if (text == m_strText)
        return;
    m_strText = text;
    if (IsVisible())
        SizeAndPlace();
}

void CPopupCtrl::ShowAt(bool show, const wxPoint* point)
{
    if (point)
        m_ptAnchor = *point;
    if (!GetHandle())
        return;
    if (!show) {
        wxPopupWindow::Show(false);
        return;
    }
    // The pop-up follows changes of the system font while it uses it.
    if (m_bDefaultSize || m_bDefaultFace)
        SetTextFont(m_bDefaultSize ? POPUP_FONT_DEFAULT : POPUP_FONT_NO_CHANGE,
            m_bDefaultFace ? POPUP_FACE_DEFAULT : POPUP_FACE_NO_CHANGE);
    SizeAndPlace();
    wxPopupWindow::Show(true);
}

wxSize CPopupCtrl::TextSize()
{
    const wxSize text = GetPopupSystem().MeasureText(this, m_pFont.get(), vnw::FromCp1252(m_strText));
    wxSize size(text.GetWidth() + 6, text.GetHeight() + 2);
    // A text longer than the screen is wide is cut at its end instead (Render).
    const wxSize screen = GetPopupSystem().FullScreenSize();
    if (screen.GetWidth() > 0)
        size.SetWidth(std::min(size.GetWidth(), screen.GetWidth()));
    return size;
}

void CPopupCtrl::SizeToText()
{
    if (!GetHandle())
        return;
    const wxSize size = TextSize();
    SetSize(m_ptAnchor.x, m_ptAnchor.y, size.GetWidth(), size.GetHeight());
    Refresh();
}

void CPopupCtrl::SizeAndPlace()
{
    if (!GetHandle())
        return;
    // One move straight to the place below the cursor: the window never passes over the
    // anchor, where the pointer is.
    IPopupSystem& system = GetPopupSystem();
    const wxSize size = TextSize();
    SetSize(wxRect(PopupPlacement(m_ptAnchor, size, system.CursorHeight(), system.FullScreenSize()), size));
    Refresh();
}

void CPopupCtrl::PlaceNearCursor()
{
    if (!GetHandle())
        return;
    IPopupSystem& system = GetPopupSystem();
    Move(PopupPlacement(m_ptAnchor, GetSize(), system.CursorHeight(), system.FullScreenSize()));
    Refresh();
}

void CPopupCtrl::Render(wxDC& dc, const wxSize& size) const
{
    const wxRect client(size);
    dc.SetPen(wxPen(ToColour(m_crFrame), 1));
    dc.SetBrush(wxBrush(ToColour(m_crBack)));
    dc.DrawRectangle(client);
    dc.SetPen(wxNullPen);
    dc.SetBrush(wxNullBrush);

    dc.SetFont(m_pFont ? *m_pFont : GetFont());
    dc.SetTextForeground(ToColour(m_crText));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxString text = vnw::FromCp1252(m_strText);
    if (dc.GetTextExtent(text).GetWidth() > client.GetWidth() - 6)
        text = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, client.GetWidth() - 6);
    // Centred across, drawn from the top: the spare pixels stay below the text.
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, client.GetX() + (client.GetWidth() - extent.GetWidth()) / 2, client.GetY());
}
