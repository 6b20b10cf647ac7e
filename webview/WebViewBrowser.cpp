// The banner's hosted browser on the toolkit's web view. Only web pages are shown: any other
// navigation (file:, javascript:, data:, ...) is refused, since the pages are the service's and
// whatever they link to is outside input. No context menu and no developer tools; a page that
// asks for a window of its own gets the user's browser instead.
//
// Threads: the banner's UI thread, as every window.
#include "platform/Modules.h"
#include "web/AdBannerThreadBrowser.h"

#include <wx/weakref.h>
#include <wx/webview.h>

#include <cstddef>
#include <dlfcn.h>
#include <strings.h>

namespace {

bool IsWebAddress(const wxString& url)
{
    const wxScopedCharBuffer text = url.utf8_str();
    return strncasecmp(text.data(), "http://", 7) == 0 || strncasecmp(text.data(), "https://", 8) == 0;
}

std::string Text(const wxString& url)
{
    const wxScopedCharBuffer text = url.utf8_str();
    return std::string(text.data(), text.length());
}

// The engine's default context is released at the process's exit, on the main thread, and the
// engine aborts when that is not the thread it runs on (the lobby's UI thread): one reference
// more keeps it alive to the end. Looked up at run time, as the engine's headers are not needed.
void KeepEngineContext()
{
    static const bool kept = [] {
        using GetDefaultFn = void* (*)();
        using RefFn = void* (*)(void*);
        auto getDefault
            = reinterpret_cast<GetDefaultFn>(::dlsym(RTLD_DEFAULT, "webkit_web_context_get_default"));
        auto ref = reinterpret_cast<RefFn>(::dlsym(RTLD_DEFAULT, "g_object_ref"));
        if (getDefault && ref)
            if (void* context = getDefault())
                ref(context);
        return true;
    }();
    (void)kept;
}

class WebViewBrowser final : public CWebBrowser {
public:
    ~WebViewBrowser() override { Destroy(); }

    BOOL Create(void* parent, const BannerRect& rect, int id) override
    {
        if (!parent || !wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
            return FALSE;
        wxWebView* view = wxWebView::New(static_cast<wxWindow*>(parent), id, wxWebViewDefaultURLStr,
            wxPoint(rect.x, rect.y), wxSize(rect.width, rect.height));
        if (!view)
            return FALSE;
        m_view = view;
        KeepEngineContext();
        view->EnableContextMenu(false);
        view->EnableAccessToDevTools(false);
        view->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& e) {
            if (!IsWebAddress(e.GetURL()) && e.GetURL() != wxWebViewDefaultURLStr)
                e.Veto();
        });
        view->Bind(wxEVT_WEBVIEW_NAVIGATED, [this](wxWebViewEvent& e) {
            if (m_onNavigateComplete && IsWebAddress(e.GetURL()))
                m_onNavigateComplete(Text(e.GetURL()));
        });
        view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [this](wxWebViewEvent& e) {
            // Never a window of the engine's own: the address goes to the user's browser.
            if (m_onNewWindow && IsWebAddress(e.GetURL()))
                m_onNewWindow(Text(e.GetURL()));
        });
        return TRUE;
    }

    void Navigate(const std::string& url) override
    {
        if (m_view)
            m_view->LoadURL(wxString::FromUTF8(url.c_str()));
    }

    void Move(const BannerRect& rect) override
    {
        if (m_view)
            m_view->SetSize(rect.x, rect.y, rect.width, rect.height);
    }

    void Destroy() override
    {
        if (wxWebView* view = m_view.get())
            view->Destroy();
        m_view = nullptr;
    }

private:
    wxWeakRef<wxWebView> m_view; // the window may go with its parent first
};

CWebBrowser* CreateWebBrowser()
{
    return new WebViewBrowser();
}

const vnw::ModuleExport kExports[] = {
    {kCreateWebBrowser, reinterpret_cast<vnw::ProcAddress>(&CreateWebBrowser)},
};

} // namespace

extern "C" __attribute__((visibility("default"))) const vnw::ModuleExport* vnw_module_exports(
    std::size_t* count)
{
    if (count)
        *count = sizeof kExports / sizeof kExports[0];
    return kExports;
}
