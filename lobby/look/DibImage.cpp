/*
 * Turns device-independent bitmap bytes into wx bitmaps, icons and cursors, and paints them. The
 * bytes pass vnw::ParseDib before DibToImage decodes them, so a picture the parser refuses is
 * never decoded. The bitmap loaders answer failure with an invalid object that callers test with
 * IsOk, while CDibImage keeps its own copy of the bytes and reports failure in a message box.
 * CDibBitmapButton fills its four faces through the same loaders; its event handlers change the
 * pressed state, and each repaint picks a face from that state, the focus and the enabled flag.
 */
#include "lobby/look/DibImage.h"

#include "session/ui/MessageBoxes.h"

#include <wx/dc.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <cstdlib>
#include <cstring>

wxImage DibToImage(const vnw::DibInfo& dib)
{
    std::vector<std::uint8_t> rgb = vnw::DecodeDibRgb(dib);
    // wxImage takes its own malloc'd copy of the pixels.
    auto* data = static_cast<unsigned char*>(std::malloc(rgb.size()));
    if (!data)
        return {};
    std::memcpy(data, rgb.data(), rgb.size());
    // The final false passes ownership of the block to the wxImage, which releases it with free();
    // that is why it comes from malloc and is not freed here.
    return wxImage(static_cast<int>(dib.width), static_cast<int>(dib.height), data, false);
}

namespace {

// "#1011" or "1011" name numeric ids; our resources have no other names.
unsigned IdFromName(const char* name)
{
    if (!name)
        return 0;
    if (*name == '#')
        ++name;
    char* end = nullptr;
    const unsigned long id = std::strtoul(name, &end, 10);
    // The whole text must be a number that fits 16 bits: "#1011" gives 1011, while "12a", "70000"
    // and an empty name all give 0, which LoadDibResource treats as missing.
    return (end && *end == '\0' && id <= 0xFFFF) ? static_cast<unsigned>(id) : 0;
}

// The top-left `extent` of `image` with colour `key` masked out.
wxBitmap MaskedPart(const wxImage& image, const wxSize& extent, COLORREF key)
{
    // GetSubImage needs a rectangle inside the image, so the extent is clamped first: 100 x 20
    // asked of a 64 x 32 image gives 64 x 20.
    const int w = std::min(extent.GetWidth(), image.GetWidth());
    const int h = std::min(extent.GetHeight(), image.GetHeight());
    if (w <= 0 || h <= 0)
        return {};
    wxImage part = image.GetSubImage(wxRect(0, 0, w, h));
    part.SetMaskColour(GetRValue(key), GetGValue(key), GetBValue(key));
    return wxBitmap(part);
}

} // namespace

wxBitmap LoadDibResource(HRESMODULE module, const char* name, std::unique_ptr<vnw::Palette>* palette)
{
    const vnw::ResourceModule& m = module ? *module : vnw::OwnResources();
    const unsigned id = IdFromName(name);
    if (id == 0)
        return {};
    const std::span<const std::uint8_t> bytes = m.FindBitmap(id);
    if (bytes.empty())
        return {};
    vnw::DibInfo dib;
    // A refused picture counts as missing, so the caller falls back to its own.
    if (vnw::ParseDib(bytes, dib) != vnw::DibError::None)
        return {};
    // Set only after the parse succeeds, so a missing or refused bitmap leaves the caller's
    // palette as it was.
    if (palette)
        *palette = CreateDibPalette(dib, nullptr);
    wxImage image = DibToImage(dib);
    if (!image.IsOk())
        return {};
    return wxBitmap(image);
}

wxBitmap LoadResourceBitmap(HRESMODULE module, unsigned id, std::unique_ptr<vnw::Palette>* palette)
{
    // The id travels as "#id" text so that both loaders share one path; an id of 0 becomes "#0",
    // which comes back as an invalid bitmap.
    const std::string name = "#" + std::to_string(id & 0xFFFF);
    return LoadDibResource(module, name.c_str(), palette);
}

bool CDibImage::LoadResource(unsigned id)
{
    // A missing id needs no test here, because LoadFromBytes reports an empty span with its own
    // box.
    return LoadFromBytes(vnw::OwnResources().FindBitmap(id));
}

bool CDibImage::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    // The old picture goes first, so a failed load leaves the object empty rather than showing the
    // previous image. The span must therefore not point into this object's own bytes.
    Free();
    m_hDIB.assign(bytes.begin(), bytes.end());
    if (!m_hDIB.empty()) {
        vnw::DibInfo dib;
        const vnw::DibError error = vnw::ParseDib(m_hDIB, dib);
        if (error == vnw::DibError::None) {
            m_pPalette = CreateDibPalette(dib, nullptr);
            m_image = DibToImage(dib);
            m_rcSize = wxRect(0, 0, static_cast<int>(dib.width), static_cast<int>(dib.height));
            return true;
        }
        // IsEmpty looks at these bytes alone, so they must go for a refused picture to count as
        // empty; Free has already reset the other members.
        m_hDIB.clear();
        // This case shows its own box and then falls through to the general one below.
        if (error == vnw::DibError::TooBig)
            ShowMessageBox("DIB too big", MB_OK);
    }
    ShowMessageBox("Cannot load DIB", MB_OK);
    return false;
}

int CDibImage::RealizePalette(wxDC&)
{
    // A true-colour display has no palette to realise.
    return 0;
}

// The rectangle serves as both image and device coordinates, so image pixel (x, y) lands at (x, y)
// of the dc. With a 64 x 48 image and r at (10, 10) sized 100 x 100, the part is 54 x 38 and is
// drawn at (10, 10).
void CDibImage::Draw(wxDC& dc, const wxRect& r, bool realise)
{
    if (realise)
        RealizePalette(dc);
    if (IsEmpty() || !m_image.IsOk())
        return;
    // The image's rows are top-down here, so the region under r starts at r's own top.
    const wxRect part = r.Intersect(wxRect(0, 0, m_image.GetWidth(), m_image.GetHeight()));
    if (part.IsEmpty())
        return;
    dc.DrawBitmap(wxBitmap(m_image.GetSubImage(part)), part.GetTopLeft(), false);
}

void CDibImage::DrawTransparent(wxDC& dc, const wxPoint& position, const wxSize& extent, COLORREF key)
{
    RealizePalette(dc);
    if (IsEmpty() || !m_image.IsOk())
        return;
    // The mask is set on a sub-image copy, so m_image stays unmasked and a later call may use
    // another key.
    const wxBitmap bitmap = MaskedPart(m_image, extent, key);
    if (bitmap.IsOk())
        dc.DrawBitmap(bitmap, position, true);
}

void CDibImage::Free()
{
    m_pPalette.reset();
    m_hDIB.clear();
    m_image = wxImage();
    m_rcSize = wxRect();
}

void DrawTransparentBitmap(wxDC& dc, unsigned id, const wxPoint& position, const wxSize& extent, COLORREF key)
{
    // The bitmap is loaded and decoded again on each call, and a missing one is skipped without a
    // message box.
    const wxBitmap bitmap = LoadResourceBitmap(nullptr, id, nullptr);
    if (!bitmap.IsOk())
        return;
    const wxBitmap part = MaskedPart(bitmap.ConvertToImage(), extent, key);
    if (part.IsOk())
        dc.DrawBitmap(part, position, true);
}

CDibBitmapButton::CDibBitmapButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxRect& rect)
    : wxControl(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxWANTS_CHARS)
    , m_size(rect.GetSize())
{
    SetLabel(label);
    // wxAutoBufferedPaintDC requires this style; it also stops the background being erased before
    // the paint handler runs, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        Render(dc);
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
        if (!IsEnabled())
            return;
        SetFocus();
        // With the mouse captured, motion and release still arrive when the pointer has left the
        // button, so a press always finds its end.
        CaptureMouse();
        m_captured = true;
        SetPressed(true);
    });
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
        // A second click of a double click presses the button again.
        wxMouseEvent down(e);
        down.SetEventType(wxEVT_LEFT_DOWN);
        ProcessWindowEvent(down);
    });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        // Dragging off the button raises it and dragging back presses it again, as long as the
        // capture lasts.
        if (m_captured)
            SetPressed(wxRect(GetClientSize()).Contains(e.GetPosition()));
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
        if (!m_captured)
            return;
        m_captured = false;
        if (HasCapture())
            ReleaseMouse();
        const bool inside = wxRect(GetClientSize()).Contains(e.GetPosition());
        // The face is raised before Click, because Click runs the owner's handler at once and that
        // handler should find the button's state settled.
        SetPressed(false);
        if (inside)
            Click();
    });
    // Losing the capture to another window ends the press without a click.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        m_captured = false;
        SetPressed(false);
    });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_SPACE && !e.IsAutoRepeat())
            SetPressed(true);
        else
            e.Skip();
    });
    Bind(wxEVT_KEY_UP, [this](wxKeyEvent& e) {
        // Testing m_pressed ignores a Space that went down in another control and is released
        // here.
        if (e.GetKeyCode() == WXK_SPACE && m_pressed) {
            SetPressed(false);
            Click();
        } else {
            e.Skip();
        }
    });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        // Focus takes part in the choice of face, so gaining it needs a repaint; Skip lets wx do
        // its own focus handling too.
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
}

bool CDibBitmapButton::LoadBitmaps(
    HRESMODULE module, unsigned up, unsigned down, unsigned focus, unsigned disabled)
{
    for (wxBitmap& face : m_faces)
        face = wxBitmap();
    // The palettes the loads make are not kept.
    m_faces[FaceUp] = LoadResourceBitmap(module, up, nullptr);
    if (!m_faces[FaceUp].IsOk())
        return false;
    bool ok = true;
    // The order must follow the Face enum after FaceUp, since entry i is stored in face i + 1:
    // down in 1, focus in 2, disabled in 3.
    const unsigned others[] = {down, focus, disabled};
    for (int i = 0; i < 3; ++i) {
        if (others[i] == 0)
            continue;
        m_faces[i + 1] = LoadResourceBitmap(module, others[i], nullptr);
        if (!m_faces[i + 1].IsOk())
            ok = false;
    }
    Refresh();
    return ok;
}

// The tests run in priority order, and a state whose face is not loaded falls through to the next.
// A pressed, focused button without a down face shows the focus face, and a disabled one that
// still has the focus shows the focus face if there is one.
CDibBitmapButton::Face CDibBitmapButton::ChooseFace(
    bool pressed, bool focused, bool disabled, const std::array<bool, 4>& loaded)
{
    if (pressed && loaded[FaceDown])
        return FaceDown;
    if (focused && loaded[FaceFocus])
        return FaceFocus;
    if (disabled && loaded[FaceDisabled])
        return FaceDisabled;
    return FaceUp;
}

CDibBitmapButton::Face CDibBitmapButton::CurrentFace() const
{
    const std::array<bool, 4> loaded
        = {m_faces[0].IsOk(), m_faces[1].IsOk(), m_faces[2].IsOk(), m_faces[3].IsOk()};
    return ChooseFace(m_pressed, HasFocus(), !IsEnabled(), loaded);
}

bool CDibBitmapButton::Enable(bool enable)
{
    const bool changed = wxControl::Enable(enable);
    if (!enable)
        m_pressed = false;
    Refresh();
    return changed;
}

void CDibBitmapButton::SetPressed(bool pressed)
{
    // The motion handler calls this for each mouse move during a press, so repainting only on a
    // change avoids needless work.
    if (m_pressed != pressed) {
        m_pressed = pressed;
        Refresh();
    }
}

void CDibBitmapButton::Render(wxDC& dc) const
{
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    // A face may be smaller than the button or not loaded at all, so the whole area gets the
    // button colour first.
    dc.Clear();
    const wxBitmap& face = m_faces[CurrentFace()];
    if (face.IsOk())
        dc.DrawBitmap(face, 0, 0, false);
}

wxSize CDibBitmapButton::DoGetBestSize() const
{
    return m_size;
}

void CDibBitmapButton::Click()
{
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

namespace {

wxImage EmbeddedImage(const std::string& path)
{
    // These are whole bitmap files, so the file header is skipped to reach the DIB that ParseDib
    // reads.
    const std::span<const std::uint8_t> bytes = vnw::SkipBitmapFileHeader(vnw::EmbeddedFile(path));
    vnw::DibInfo dib;
    if (bytes.empty() || vnw::ParseDib(bytes, dib) != vnw::DibError::None)
        return {};
    wxImage image = DibToImage(dib);
    if (image.IsOk())
        image.SetMaskColour(255, 255, 255);
    return image;
}

// The hot spots of the cursors, which a bitmap file cannot hold.
wxPoint CursorHotSpot(unsigned id)
{
    return id == 457 ? wxPoint(5, 0) : wxPoint(0, 0);
}

} // namespace

wxIcon LoadResourceIcon(unsigned id)
{
    const wxImage image = EmbeddedImage("icons/" + std::to_string(id) + ".bmp");
    wxIcon icon;
    if (image.IsOk())
        icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

wxCursor LoadResourceCursor(unsigned id)
{
    wxImage image = EmbeddedImage("cursors/" + std::to_string(id) + ".bmp");
    if (!image.IsOk())
        return wxCursor();
    const wxPoint hot = CursorHotSpot(id);
    // The hot spot must be set on the image before the cursor is built, because the wxCursor
    // constructor reads it from these options.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, hot.x);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, hot.y);
    return wxCursor(image);
}
