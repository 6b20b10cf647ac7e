/*
 * Picks the banner's browser: an installed factory decides alone, otherwise the web view module's
 * maker is asked, and a browser that does nothing stands in when the chosen source gives none.
 */
#include "web/AdBannerThreadBrowser.h"

#include "platform/Modules.h"

#include <utility>

namespace {

class NoEngineBrowser : public CWebBrowser {
public:
    BOOL Create(void*, const BannerRect&, int) override { return FALSE; }
    void Navigate(const std::string&) override { }
    void Move(const BannerRect&) override { }
    void Destroy() override { }
};

WebBrowserFactory g_browserFactory;

using CreateWebBrowserFn = CWebBrowser* (*)();

// The module's maker, looked for once; kept loaded.
CreateWebBrowserFn ModuleMaker()
{
    // A static local is set once, so a failed search is remembered as null and not repeated.
    static const CreateWebBrowserFn s_maker = [] {
        vnw::ModuleHandle module = vnw::LoadModule(kWebViewModule);
        auto maker = module ? vnw::FindSymbolAs<CreateWebBrowserFn>(module, kCreateWebBrowser) : nullptr;
        if (module && !maker)
            vnw::FreeModule(module);
        return maker;
    }();
    return s_maker;
}

} // namespace

void SetWebBrowserFactory(WebBrowserFactory factory)
{
    g_browserFactory = std::move(factory);
}

std::unique_ptr<CWebBrowser> MakeWebBrowser()
{
    if (g_browserFactory) {
        // A factory that returns null leads to NoEngineBrowser; the module is not tried.
        if (auto browser = g_browserFactory())
            return browser;
    } else if (CreateWebBrowserFn maker = ModuleMaker()) {
        if (CWebBrowser* browser = maker())
            return std::unique_ptr<CWebBrowser>(browser);
    }
    return std::make_unique<NoEngineBrowser>();
}
