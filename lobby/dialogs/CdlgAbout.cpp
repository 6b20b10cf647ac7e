/*
 * Builds the About box from its XRC template, or from controls made in code where the template or
 * one of its parts is missing. The constructor fills in the texts before fitting the window, since
 * the size depends on them, and binds the handlers last. The logo is not a control: it is painted
 * on the client panel at a position worked out from two of its children. The version text can be
 * replaced through a source function guarded by a mutex.
 */
#include "lobby/dialogs/CdlgAbout.h"

#include "lobby/dialogs/CdlgChatLogic.h"
#include "lobby/look/Text.h"
#include "lobby/look/XrcResources.h"
#include "session/LogOn.h"
#include "session/ui/MessageBoxes.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <mutex>

#ifndef VNW_PRODUCT_VERSION
#error "the build names the product version"
#endif

namespace {

std::mutex g_versionMutex;
std::function<std::optional<std::string>()> g_versionSource; // guarded by g_versionMutex

// The source is copied under the lock and called after the lock is released, so a source that
// itself calls SetAboutVersionSource does not deadlock. A nullopt from it is passed on, and the
// template's text then stays.
std::optional<std::string> ProductVersion()
{
    std::function<std::optional<std::string>()> source;
    {
        std::lock_guard lock(g_versionMutex);
        source = g_versionSource;
    }
    if (source)
        return source();
    return std::string(VNW_PRODUCT_VERSION);
}

constexpr unsigned kLogoBitmap = 328;
constexpr int kLogoWidth = 191;
constexpr int kLogoHeight = 88;

} // namespace

void SetAboutVersionSource(std::function<std::optional<std::string>()> source)
{
    std::lock_guard lock(g_versionMutex);
    g_versionSource = std::move(source);
}

CdlgAbout::CdlgAbout(wxWindow* parent)
    : ui::ModelessDialog(parent, "About the Qorhaven", IDCANCEL)
{
    SetId(IDD_ABOUTBOX);
    LoadXrcResources();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Each control is looked up by its id as a name, and the checks below fill any gap one by one.
    // From there on m_pVersion, m_pWinsock and m_pOk are non-null, which OnInitDialog and
    // LogoPosition rely on.
    m_pClient = wxXmlResource::Get()->LoadPanel(this, "317");
    if (m_pClient) {
        m_pVersion = XRCCTRL(*m_pClient, "1166", wxStaticText);
        m_pWinsock = XRCCTRL(*m_pClient, "1167", wxStaticText);
        m_pOk = m_pClient->FindWindow(IDOK);
    } else {
        // Without the template the box still says what it knows.
        m_pClient = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(480, 220));
    }
    if (!m_pVersion)
        m_pVersion = new wxStaticText(
            m_pClient, IDC_ABOUT_VERSION, "Version Number", wxPoint(220, 34), wxSize(250, 18));
    if (!m_pWinsock)
        m_pWinsock = new wxStaticText(
            m_pClient, IDC_ABOUT_WINSOCK, "WinSock32\nVersion\nLine 3", wxPoint(220, 84), wxSize(250, 54));
    if (!m_pOk)
        m_pOk = new wxButton(m_pClient, IDOK, "&OK", wxPoint(200, 180), wxSize(80, 28));
    // The texts are filled before the window takes its size from them.
    OnInitDialog();
    if (wxSizer* own = m_pClient->GetSizer())
        own->SetSizeHints(m_pClient);
    sizer->Add(m_pClient, 1, wxEXPAND);
    SetSizerAndFit(sizer);
    SetAffirmativeId(IDOK);
    SetEscapeId(IDCANCEL);
    m_pClient->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(IDOK); }, IDOK);
    // Esc is caught at the window before the focused child sees it and ends the box with IDCANCEL;
    // other keys go on as usual.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            EndWith(IDCANCEL);
            return;
        }
        e.Skip();
    });
    m_pClient->Bind(wxEVT_PAINT, &CdlgAbout::OnPaintClient, this);
    if (auto* ok = dynamic_cast<wxButton*>(m_pOk))
        ok->SetDefault();
    Centre();
}

// Called from the constructor once the controls exist. A version of nullopt leaves the label
// alone, while the socket text is always replaced.
bool CdlgAbout::OnInitDialog()
{
    if (std::optional<std::string> version = ProductVersion())
        m_pVersion->SetLabel(vnw::FromCp1252(vnw::AboutVersionText(*version)));
    // What the socket library's information lacks reads "Unknown".
    std::string version = "Unknown";
    std::string company = "Unknown";
    CheckWinsockVersion(version, company, FALSE);
    m_pWinsock->SetLabel(vnw::FromCp1252(vnw::AboutWinsockText(company, version)));
    // The logo is read once; a missing one has been reported by the loader and is not drawn.
    m_dibLogo.LoadResource(kLogoBitmap);
    return true;
}

// Worked out afresh on each call from the left edge of the version text and the top of the OK
// button, so the logo follows the layout.
wxPoint CdlgAbout::LogoPosition() const
{
    const vnw::ChatPoint p = vnw::AboutLogoPosition(m_pVersion->GetPosition().x, m_pOk->GetPosition().y);
    return wxPoint(p.x, p.y);
}

void CdlgAbout::OnPaintClient(wxPaintEvent&)
{
    wxPaintDC dc(m_pClient);
    DrawLogo(dc);
}

void CdlgAbout::DrawLogo(wxDC& dc)
{
    if (!m_dibLogo.IsEmpty())
        m_dibLogo.DrawTransparent(dc, LogoPosition(), wxSize(kLogoWidth, kLogoHeight), RGB(0, 255, 0));
}

// The box is made inside the lambda and not here, because the caller may be on another thread
// while the window belongs to the UI thread.
int RunAboutBox(wxWindow* parent)
{
    return ui::RunDialog(
        [parent]() -> ui::ModelessDialog* { return new CdlgAbout(parent); }, IDCANCEL, IDCANCEL);
}
