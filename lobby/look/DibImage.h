// Bitmaps from DIB resources on wx: the loaders of the shared helpers, `CDibImage`,
// `DrawTransparentBitmap` and the four-face `CDibBitmapButton`.
//
// A DIB is drawn from a wxImage decoded out of the checked bytes; palettes are still made from
// the colour tables and handed out, but realising them changes nothing on a true-colour display.
// Threads: the loaders that return a wxImage run on any thread; everything that makes a
// wxBitmap or draws runs on the UI thread.
#pragma once

#include "lobby/look/Dib.h"
#include "lobby/look/Resources.h"
#include "lobby/look/UiHelpers.h"

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/cursor.h>
#include <wx/icon.h>
#include <wx/image.h>

#include <array>
#include <memory>
#include <vector>

class wxDC;

// The image of a checked DIB.
wxImage DibToImage(const vnw::DibInfo& dib);

// Bitmap `name` ("#1011", or the id in decimal) of `module` (null: the library's own), checked
// and decoded; null (an invalid bitmap) when it is missing or refused. When `palette` is not
// null it receives the image's palette (null for a true-colour image); when the bitmap is
// missing it is left untouched.
wxBitmap LoadDibResource(HRESMODULE module, const char* name, std::unique_ptr<vnw::Palette>* palette);
wxBitmap LoadResourceBitmap(HRESMODULE module, unsigned id, std::unique_ptr<vnw::Palette>* palette);

// A picture copied out of the library's own bitmap resources, with the palette of its colour table.
class CDibImage {
public:
    CDibImage() = default;
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;

    // Loads bitmap "#id"; a missing or refused one shows "Cannot load DIB", one too big (or
    // top-down) "DIB too big", and leaves the image empty. True when the image loaded.
    bool LoadResource(unsigned id);
    // Loads from a DIB's bytes, with the same checks and boxes.
    bool LoadFromBytes(std::span<const std::uint8_t> dib);
    int RealizePalette(wxDC& dc);
    // Paints the part of the image under `r` into `r` at its own scale.
    void Draw(wxDC& dc, const wxRect& r, bool realise);
    // Paints the image's top-left `extent` at `position`, leaving pixels of colour `key` unpainted.
    void DrawTransparent(wxDC& dc, const wxPoint& position, const wxSize& extent, COLORREF key);
    void Free();

    bool IsEmpty() const { return m_hDIB.empty(); }
    const vnw::Palette* GetPalette() const { return m_pPalette.get(); }
    wxRect GetSize() const { return m_rcSize; }

private:
    std::vector<std::uint8_t> m_hDIB;
    std::unique_ptr<vnw::Palette> m_pPalette;
    wxRect m_rcSize;
    wxImage m_image; // decoded from m_hDIB
};

// Paints the top-left `extent` of bitmap `id` of the library at `position`, leaving pixels of
// colour `key` unpainted.
void DrawTransparentBitmap(
    wxDC& dc, unsigned id, const wxPoint& position, const wxSize& extent, COLORREF key);

// A push button painted from four faces: up, down (pressed), focused and disabled.
class CDibBitmapButton : public wxControl {
public:
    enum Face { FaceUp, FaceDown, FaceFocus, FaceDisabled };

    CDibBitmapButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxRect& rect);

    // Loads the faces (ids of 0 are not loaded). False when up, or any other requested face,
    // failed to load; the faces that did load are kept.
    bool LoadBitmaps(
        HRESMODULE module, unsigned up, unsigned down = 0, unsigned focus = 0, unsigned disabled = 0);

    // The face the button's state shows, as the platform's bitmap button chose it.
    static Face ChooseFace(bool pressed, bool focused, bool disabled, const std::array<bool, 4>& loaded);
    Face CurrentFace() const;
    const wxBitmap& FaceBitmap(Face face) const { return m_faces[face]; }
    bool Enable(bool enable = true) override;
    bool AcceptsFocus() const override { return true; }
    // Test hook: show the pressed face as a held mouse button would.
    void SetPressed(bool pressed);
    void Render(wxDC& dc) const;

protected:
    wxSize DoGetBestSize() const override;

private:
    void Click();

    std::array<wxBitmap, 4> m_faces;
    bool m_pressed = false;
    bool m_captured = false;
    wxSize m_size;
};

// The library's own icon and cursor resources (white is transparent in both); null when missing.
wxIcon LoadResourceIcon(unsigned id);
wxCursor LoadResourceCursor(unsigned id);
