#include "web/AdBannerThreadBrowser.h"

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

} // namespace

void SetWebBrowserFactory(WebBrowserFactory factory)
{
    g_browserFactory = std::move(factory);
}

std::unique_ptr<CWebBrowser> MakeWebBrowser()
{
    if (g_browserFactory) {
        if (auto browser = g_browserFactory())
            return browser;
    }
    return std::make_unique<NoEngineBrowser>();
}
