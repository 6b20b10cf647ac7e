// The About box: the library's version, what is known of the socket library, and the logo.
//
// Threads: UI thread; RunAboutBox may be called on any thread and returns when the box is closed.
#pragma once

#include "lobby/look/DibImage.h"
#include "lobby/ui/Modeless.h"

#include <functional>
#include <optional>
#include <string>

class wxDC;
class wxStaticText;

enum : int {
    IDD_ABOUTBOX = 317,
    IDC_ABOUT_VERSION = 1166,
    IDC_ABOUT_WINSOCK = 1167,
};

// The product version the box shows; nullopt leaves the template's text. The default is the
// build's own version; tests put their own in place (null restores the default).
void SetAboutVersionSource(std::function<std::optional<std::string>()> source);

class CdlgAbout : public ui::ModelessDialog {
public:
    explicit CdlgAbout(wxWindow* parent);

    wxStaticText* VersionText() const { return m_pVersion; }
    wxStaticText* WinsockText() const { return m_pWinsock; }
    wxPoint LogoPosition() const;
    // Paints the logo where it belongs, its pure green left unpainted.
    void DrawLogo(wxDC& dc);

private:
    bool OnInitDialog();
    void OnPaintClient(wxPaintEvent& e);

    CDibImage m_dibLogo;
    wxStaticText* m_pWinsock = nullptr;
    wxStaticText* m_pVersion = nullptr;
    wxWindow* m_pClient = nullptr;
    wxWindow* m_pOk = nullptr;
};

// Runs the box modal over `parent` (may be null) and returns IDOK, or IDCANCEL when it was
// dismissed otherwise.
int RunAboutBox(wxWindow* parent);
