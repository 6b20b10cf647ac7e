// The advertising banner's window in the lobby: a child window that paints the banner core's
// picture, drives its 100 ms timer, passes it the mouse, shows its hover pop-up and posts the
// workers' window work onto the UI thread. The lobby frame makes it, sets the core's members
// (Core()), creates it and later destroys it; destruction stops the banner first.
//
// Threads: UI thread only. The core's workers reach the window only through ui::Post closures
// that hold the core weakly and are dropped once the banner stopped or started again.
#pragma once

#include "lobby/look/UiHelpers.h"
#include "web/AdBanner.h"

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <memory>
#include <string>

class CPopupCtrl;

class CAdBannerWnd : public wxWindow, public IBannerView {
public:
    CAdBannerWnd();
    ~CAdBannerWnd() override;

    // The lobby's banner: 600 x 64 at the parent's origin, id 1064, "TALM Ad Banner". Starts the
    // banner when the core's m_bAutoStart is set.
    bool Create(wxWindow* parent, int id = IDC_AD_BANNER_WND, const wxRect& rect = wxRect(0, 0, 600, 64),
        const wxString& title = "TALM Ad Banner");

    // What the caller sets before Create (m_strUserName, m_bAutoStart, ...).
    CAdBanner& Core() { return *m_pCore; }

    void StartBanner() { m_pCore->StartBanner(); }
    void StopBanner() { m_pCore->StopBanner(); }
    BOOL IsActive() const { return m_pCore->IsActive(); }

    // The default image; the caller keeps its bitmap.
    void SetDefaultBitmap(const wxBitmap& bitmap);
    void SetFrameStyle(int style, int width, COLORREF colour, BannerFramePainter painter);
    // Stored as given; the pop-up reads the magic values when it is made or updated.
    void SetPopupOptions(
        BOOL enable, COLORREF text, COLORREF back, COLORREF frame, int fontSize, const std::string& face);
    // Null cursors leave the cursor as it is.
    void SetCursors(const wxCursor& click, const wxCursor& normal);

    // The picture last painted and the pop-up, null before its first use (tests).
    const vnw::ImageSurface& Surface() const { return m_surface; }
    CPopupCtrl* Popup() const { return m_pPopup; }

    // IBannerView
    BannerRect ClientRect() override;
    void Invalidate() override;
    void PaintNow() override;
    bool StartTimer(int periodMs) override;
    void StopTimer() override;
    bool MayShowPopup(int frameWidth) override;
    bool ShowPopup(const std::string& text) override;
    void SetPopupText(const std::string& text) override;
    void HidePopup() override;
    void DestroyPopup() override;
    void* BrowserParent() override { return this; }

private:
    void PaintInto(wxDC& dc);
    void OnPaint(wxPaintEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnMouseMove(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnSize(wxSizeEvent& event);
    void ApplyPopupOptions();

    std::shared_ptr<CAdBanner> m_pCore;
    wxTimer m_timer;
    vnw::ImageSurface m_surface {0, 0}; // kept between paints: some lines leave pixels alone
    CPopupCtrl* m_pPopup = nullptr;
    wxCursor m_clickCursor;
    wxCursor m_normalCursor;
};
