// The banner's hosted web browser, behind an interface: the banner window makes one through the
// installed factory, creates it as its child (id IDC_BANNER_BROWSER), tells it where to go and
// hears of each finished navigation. The engine is a separately built module, "vnw_webview"
// (libvnw_webview.so, on the toolkit's web view), loaded through the module registry the first
// time a browser is asked for, so that a game never showing a browser banner never loads it.
// Without it the browser fails to create, and the banner takes its image road.
//
// Threads: UI thread (the banner window's), factory included.
#pragma once

#include "web/WinInet.h"

#include <functional>
#include <memory>
#include <string>

inline constexpr int IDC_BANNER_BROWSER = 99;

// A rectangle of the parent's client area, in pixels.
struct BannerRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class CWebBrowser {
public:
    virtual ~CWebBrowser() = default;
    // parent is the banner's toolkit window. FALSE when no browser can be shown.
    virtual BOOL Create(void* parent, const BannerRect& rect, int id) = 0;
    virtual void Navigate(const std::string& url) = 0;
    virtual void Move(const BannerRect& rect) = 0;
    virtual void Destroy() = 0;

    // Called with the URL of every navigation the browser finished.
    std::function<void(const std::string& url)> m_onNavigateComplete;
    // A page asked for a new window: it opens in the user's browser instead.
    std::function<void(const std::string& url)> m_onNewWindow;
};

// The module and the function of it that makes a browser (CWebBrowser* (*)(), owned by the caller).
inline constexpr const char* kWebViewModule = "vnw_webview";
inline constexpr const char* kCreateWebBrowser = "CreateWebBrowser";

using WebBrowserFactory = std::function<std::unique_ptr<CWebBrowser>()>;
// An empty factory goes back to the module's, else the one without an engine.
void SetWebBrowserFactory(WebBrowserFactory factory);
// Never null: without an engine, a browser whose Create fails and whose other calls do nothing.
// The first call without a factory of the caller's loads the module.
std::unique_ptr<CWebBrowser> MakeWebBrowser();
