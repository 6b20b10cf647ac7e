/*
 * Shows an ad banner as a toolkit window around a core object, m_pCore, which holds the banner's
 * state and settings. Timer, mouse, size and paint events are passed to the core, and this window
 * is registered with it as its view, for timer, repaint and pop-up requests. Painting goes through
 * an off-screen surface that the core fills and that is then copied to the screen. The constructor
 * only makes the core; Create builds the native window, attaches the view and binds the events,
 * and the destructor takes this apart again. The pop-up is a child window made on first use and
 * then reused.
 */
#include "lobby/banner/CAdBannerWnd.h"

#include "lobby/banner/CAdPopupCtrl.h"
#include "lobby/ui/UiHost.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <utility>

namespace {

// The banner's wait cursor over the toolkit's busy cursor.
class ToolkitBusyCursor final : public IBusyCursor {
public:
    // The toolkit counts these calls, so each BeginBusy needs its own EndBusy before the normal
    // cursor returns.
    void BeginBusy() override { wxBeginBusyCursor(); }
    void EndBusy() override { wxEndBusyCursor(); }
};
// Has static lifetime because every banner is given a pointer to this one object.
ToolkitBusyCursor g_busyCursor;

COLORREF SysColour(wxSystemColour which)
{
    const wxColour c = wxSystemSettings::GetColour(which);
    return vnw::RgbColour(c.Red(), c.Green(), c.Blue());
}

// Whether the toolkit has handed the pointer to a grab of this process, as an open menu of the
// lobby (and each of its submenus) holds it. Asked of the toolkit the process has loaded.
bool InputGrabbed(wxWindow* top)
{
    using GetGroup = void* (*)(void*);
    using GetGrab = void* (*)(void*);
    using GetDefault = void* (*)();
    using GetSeat = void* (*)(void*);
    using IsGrabbed = int (*)(void*, void*);
    // Each lookup runs once, on the first call, and its result is kept, null included. A missing
    // function only skips the check that needs it; with both checks skipped the answer is false.
    static const auto getGroup = reinterpret_cast<GetGroup>(dlsym(RTLD_DEFAULT, "gtk_window_get_group"));
    static const auto getGrab
        = reinterpret_cast<GetGrab>(dlsym(RTLD_DEFAULT, "gtk_window_group_get_current_grab"));
    static const auto getDisplay
        = reinterpret_cast<GetDefault>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const auto getSeat
        = reinterpret_cast<GetSeat>(dlsym(RTLD_DEFAULT, "gdk_display_get_default_seat"));
    static const auto getPointer = reinterpret_cast<GetSeat>(dlsym(RTLD_DEFAULT, "gdk_seat_get_pointer"));
    static const auto isGrabbed
        = reinterpret_cast<IsGrabbed>(dlsym(RTLD_DEFAULT, "gdk_display_device_is_grabbed"));
    if (getGroup && getGrab && top && top->GetHandle())
        if (void* group = getGroup(top->GetHandle()); group && getGrab(group))
            return true;
    // Second check: a pointer grab held on the display itself, which need not show up as a grab in
    // the window's group.
    if (getDisplay && getSeat && getPointer && isGrabbed)
        if (void* display = getDisplay())
            if (void* seat = getSeat(display))
                if (void* pointer = getPointer(seat))
                    return isGrabbed(display, pointer) != 0;
    return false;
}

} // namespace

CAdBannerWnd::CAdBannerWnd()
    : m_pCore(CAdBanner::Make())
    , m_timer(this, BANNER_TIMER_ID)
{
    m_pCore->m_post = [](std::function<void()> fn) { return ui::Post(std::move(fn)); };
    SetBusyCursor(&g_busyCursor);
}

CAdBannerWnd::~CAdBannerWnd()
{
    // A child gets no close event: it dies with its frame, so the banner stops here.
    m_pCore->StopBanner();
    // Detached only after StopBanner, so the core still has its view while stopping and keeps no
    // pointer to this window afterwards.
    m_pCore->SetView(nullptr);
    m_timer.Stop();
    if (m_pCore->m_hWnd)
        ::DestroyWindow(m_pCore->m_hWnd);
    m_pCore->m_hWnd = nullptr;
}

bool CAdBannerWnd::Create(wxWindow* parent, int id, const wxRect& rect, const wxString& title)
{
    // Set before the native window exists. The toolkit then erases nothing itself, so painting has
    // to cover the whole client area.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxWindow::Create(
            parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, title))
        return false;
    SetLabel(title);
    // The handle the banner's boxes are owned by; the lobby maps it back to this window.
    m_pCore->m_hWnd = vnwin_CreateWindow();
    m_pCore->m_sysColours = {SysColour(wxSYS_COLOUR_BTNHIGHLIGHT), SysColour(wxSYS_COLOUR_BTNSHADOW),
        SysColour(wxSYS_COLOUR_3DLIGHT), SysColour(wxSYS_COLOUR_3DDKSHADOW)};
    m_pCore->SetView(this);
    Bind(wxEVT_PAINT, &CAdBannerWnd::OnPaint, this);
    Bind(wxEVT_TIMER, &CAdBannerWnd::OnTimer, this, BANNER_TIMER_ID);
    Bind(wxEVT_MOTION, &CAdBannerWnd::OnMouseMove, this);
    Bind(wxEVT_LEFT_DOWN, &CAdBannerWnd::OnLeftDown, this);
    Bind(wxEVT_SIZE, &CAdBannerWnd::OnSize, this);
    // Comes last, so that the handle, colours, view and event handlers are in place before the
    // banner runs.
    if (m_pCore->m_bAutoStart)
        m_pCore->StartBanner();
    return true;
}

void CAdBannerWnd::SetDefaultBitmap(const wxBitmap& bitmap)
{
    // An invalid bitmap is the way to remove the default image.
    if (!bitmap.IsOk()) {
        m_pCore->m_pDefaultImage.reset();
        return;
    }
    const wxImage image = bitmap.ConvertToImage();
    auto surface = std::make_unique<vnw::ImageSurface>(image.GetWidth(), image.GetHeight());
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            surface->SetPixel(
                x, y, vnw::RgbColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)));
    m_pCore->m_pDefaultImage = std::move(surface);
}

void CAdBannerWnd::SetFrameStyle(int style, int width, COLORREF colour, BannerFramePainter painter)
{
    m_pCore->SetFrameStyle(style, width, colour, painter);
}

void CAdBannerWnd::SetPopupOptions(
    BOOL enable, COLORREF text, COLORREF back, COLORREF frame, int fontSize, const std::string& face)
{
    CAdBanner& core = *m_pCore;
    core.m_bPopupEnabled = enable;
    core.m_crPopupText = text;
    core.m_crPopupBack = back;
    core.m_crPopupFrame = frame;
    core.m_nPopupFontSize = fontSize;
    core.m_strPopupFace = face;
    // Without a pop-up the values just wait in the core; ShowPopup applies them when it creates
    // one.
    if (m_pPopup)
        ApplyPopupOptions();
    if (!enable)
        core.HidePopup(); // switched off while shown: it goes at once
}

void CAdBannerWnd::ApplyPopupOptions()
{
    const CAdBanner& core = *m_pCore;
    m_pPopup->SetColors(core.m_crPopupText, core.m_crPopupBack, core.m_crPopupFrame);
    m_pPopup->SetTextFont(core.m_nPopupFontSize, core.m_strPopupFace);
}

void CAdBannerWnd::SetCursors(const wxCursor& click, const wxCursor& normal)
{
    m_clickCursor = click;
    m_normalCursor = normal;
}

BannerRect CAdBannerWnd::ClientRect()
{
    const wxSize size = GetClientSize();
    return {0, 0, size.GetWidth(), size.GetHeight()};
}

void CAdBannerWnd::Invalidate()
{
    // Only queues a repaint, without erasing; PaintNow draws before it returns.
    Refresh(false);
}

void CAdBannerWnd::PaintNow()
{
    if (!IsShownOnScreen())
        return;
    wxClientDC dc(this);
    PaintInto(dc);
}

bool CAdBannerWnd::StartTimer(int periodMs)
{
    // The timer repeats until StopTimer; starting it while it runs restarts it with the new
    // period.
    return m_timer.Start(periodMs);
}

void CAdBannerWnd::StopTimer()
{
    m_timer.Stop();
}

bool CAdBannerWnd::MayShowPopup(int frameWidth)
{
    if (wxWindow::GetCapture() != nullptr)
        return false;
    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
    if (!top || !top->IsActive())
        return false;
    // An open menu holds the pointer as a capture does: no pop-up over it.
    if (InputGrabbed(top))
        return false;
    wxRect area = GetScreenRect();
    // Leaves out the frame on all sides. With a screen area at x 100, 200 wide, and a frame of 2,
    // the area becomes x 102, width 196, and the test below accepts x from 102 to 298.
    area.Deflate(frameWidth);
    const wxPoint p = wxGetMousePosition();
    // Edges included.
    return p.x >= area.GetLeft() && p.x <= area.GetLeft() + area.GetWidth() && p.y >= area.GetTop()
        && p.y <= area.GetTop() + area.GetHeight();
}

bool CAdBannerWnd::ShowPopup(const std::string& text)
{
    if (!m_pPopup) {
        auto* popup = new CPopupCtrl();
        if (!popup->Create(this)) {
            // Creation failed, so the object is deleted directly; m_pPopup stays null and the next
            // call tries again.
            delete popup;
            return false;
        }
        m_pPopup = popup;
        ApplyPopupOptions();
        // The pointer over the pop-up is over the banner: moving it there hides the pop-up, a
        // click there is the banner's.
        popup->Bind(wxEVT_MOTION, [this, popup](wxMouseEvent& event) {
            // Goes through screen coordinates, as the two windows have different origins. With the
            // banner at screen (100,200) and the pop-up at (150,260), pop-up point (5,5) is screen
            // (155,265) and banner point (55,65).
            const wxPoint at = ScreenToClient(popup->ClientToScreen(event.GetPosition()));
            m_pCore->OnMouseMove(at.x, at.y);
        });
        popup->Bind(wxEVT_LEFT_DOWN, [this, popup](wxMouseEvent& event) {
            // Worked out before the pop-up is hidden, while its position still matches the click.
            const wxPoint at = ScreenToClient(popup->ClientToScreen(event.GetPosition()));
            m_pCore->HidePopup();
            // The pop-up can reach beyond the banner; a click out there is never offered to the
            // core and is skipped.
            if (!wxRect(GetClientSize()).Contains(at) || !m_pCore->OnLButtonDown())
                event.Skip();
        });
    }
    m_pPopup->SetText(text);
    const wxPoint at = wxGetMousePosition();
    m_pPopup->ShowAt(true, &at);
    return true;
}

void CAdBannerWnd::SetPopupText(const std::string& text)
{
    // A shown pop-up sizes and places itself below the cursor again.
    if (m_pPopup)
        m_pPopup->SetText(text);
}

void CAdBannerWnd::HidePopup()
{
    // The window is kept hidden for the next ShowPopup, with its handlers and options.
    if (m_pPopup)
        m_pPopup->ShowAt(false, nullptr);
}

void CAdBannerWnd::DestroyPopup()
{
    if (m_pPopup) {
        m_pPopup->ShowAt(false, nullptr);
        m_pPopup->Destroy();
        // Cleared so that the next ShowPopup builds a new pop-up, binding its handlers and
        // applying the options again.
        m_pPopup = nullptr;
    }
}

void CAdBannerWnd::PaintInto(wxDC& dc)
{
    if (m_pCore->State() == BANNER_BROWSER)
        return; // the hosted browser paints itself
    const wxSize size = GetClientSize();
    if (size.GetWidth() <= 0 || size.GetHeight() <= 0)
        return;
    // The surface is kept between paints and replaced only when the client size changes.
    if (m_surface.Width() != size.GetWidth() || m_surface.Height() != size.GetHeight())
        m_surface = vnw::ImageSurface(size.GetWidth(), size.GetHeight());
    m_pCore->Paint(m_surface);
    // Left uncleared because the loop writes three bytes for each pixel of the surface.
    wxImage image(m_surface.Width(), m_surface.Height(), false);
    unsigned char* rgb = image.GetData();
    // Red sits in the lowest byte: pixel 0x00563412 is written as 0x12, 0x34, 0x56.
    for (uint32_t pixel : m_surface.Pixels()) {
        *rgb++ = static_cast<unsigned char>(pixel & 0xFF);
        *rgb++ = static_cast<unsigned char>((pixel >> 8) & 0xFF);
        *rgb++ = static_cast<unsigned char>((pixel >> 16) & 0xFF);
    }
    dc.DrawBitmap(wxBitmap(image), 0, 0, false);
}

void CAdBannerWnd::OnPaint(wxPaintEvent&)
{
    // Must be created in every paint event, even when PaintInto returns without drawing.
    wxPaintDC dc(this);
    PaintInto(dc);
}

void CAdBannerWnd::OnTimer(wxTimerEvent&)
{
    m_pCore->OnTimer();
}

void CAdBannerWnd::OnMouseMove(wxMouseEvent& event)
{
    event.Skip();
    m_pCore->OnMouseMove(event.GetX(), event.GetY());
    // A busy cursor stays up: pointer moves do not replace it with the click or normal cursor.
    if (IsWaitCursorOn())
        return;
    const wxCursor& cursor = m_pCore->m_bClickable ? m_clickCursor : m_normalCursor;
    // A cursor that was never set leaves the current one unchanged.
    if (cursor.IsOk())
        SetCursor(cursor);
}

void CAdBannerWnd::OnLeftDown(wxMouseEvent& event)
{
    // A click the core does not take goes on to the toolkit's default handling.
    if (!m_pCore->OnLButtonDown())
        event.Skip();
}

void CAdBannerWnd::OnSize(wxSizeEvent& event)
{
    event.Skip();
    m_pCore->OnSize();
    Refresh(false);
}
