// The lobby window's banner against the local service: the library is pointed at the service
// through its service file, the banner rotates the service's ads, a click opens the current
// ad's page and the hover pop-up shows its text. Real mouse events; a PNG of the lobby is saved.
#include "FrameFixture.h"

#include "../bannerwnd/BannerTestSupport.h"
#include "lobby/banner/CAdBannerWnd.h"
#include "lobby/banner/CAdPopupCtrl.h"
#include "platform/ServiceAddresses.h"
#include "platform/ShellOpen.h"
#include "tools/fakeservice/HttpCgi.h"
#include "web/BannerHelpers.h"

#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <dlfcn.h>

namespace {

// The service's sample ads, away from their stripes.
constexpr uint32_t kFirst = vnw::RgbColour(20, 90, 200);
constexpr uint32_t kSecond = vnw::RgbColour(240, 140, 20);

class LobbyBannerGui : public frametest::FrameGui {
protected:
    void BeforeLobbyWindow() override
    {
        m_saved = vnw::GetSettings();
        char pattern[] = "/tmp/vnw-lobbybanner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        ASSERT_TRUE(fakeservice::HttpCgi::WriteSampleAds(m_root + "/images"));
        fakeservice::HttpCgi::Ads ads;
        ads.imageFolder = m_root + "/images";
        ads.visibleMs = 400;
        m_cgi.SetAds(ads);

        // As a user (or the demo) would: a service file that the library is told of.
        const std::string file = m_root + "/service.ini";
        std::ofstream(file) << vnw::ServiceFileText("127.0.0.1", m_cgi.Port());
        ::setenv(vnw::kServiceFileEnv, file.c_str(), 1);
        ASSERT_TRUE(vnw::ApplyServiceFile(vnw::ServiceFilePath(), vnw::GetSettings()));
        auto& s = vnw::GetSettings();
        s.adCacheDir = m_root + "/cache";
        s.adDownloadPollMs = 10;
        ResetBannerProcessState();
        vnw::SetShellOpenHook([this](const std::string& url, vnw::ShellOpenDone) {
            // Called on the UI thread by the click: what the banner shows at that moment.
            CAdBanner& core = m_frame->AdBanner()->Core();
            const CAdEntry* ad = core.Ad(core.CurrentAd());
            std::lock_guard lock(m_openedMutex);
            m_opened.push_back({url, ad ? core.AppendPlayerInfo(ad->m_strURL) : std::string()});
            return m_openSucceeds.load();
        });
    }
    void TearDown() override
    {
        frametest::FrameGui::TearDown();
        vnw::SetShellOpenHook({});
        ::unsetenv(vnw::kServiceFileEnv);
        if (!m_root.empty()) {
            vnw::GetSettings() = m_saved;
            std::error_code ignored;
            std::filesystem::remove_all(m_root, ignored);
        }
    }

    // Runs fn with the banner's core on the UI thread.
    template<class Fn> auto OnBanner(Fn fn)
    {
        return ui::Invoke([&] { return fn(m_frame->AdBanner()->Core(), *m_frame->AdBanner()); },
            decltype(fn(m_frame->AdBanner()->Core(), *m_frame->AdBanner())) {});
    }

    // The lobby started its banner with the real echo, which may not be permitted here: start
    // it again with one that answers.
    void RestartWithAnsweringEcho()
    {
        ASSERT_TRUE(ui::Invoke([this] { return m_frame->AdBanner() != nullptr; }, false));
        OnBanner([](CAdBanner& core, CAdBannerWnd& wnd) {
            wnd.StopBanner();
            core.m_pPinger = std::make_unique<bannertest::LoopbackPinger>();
            wnd.StartBanner();
            return true;
        });
    }

    // The banner rotating both ads in the lobby window, which is active and takes input.
    void RotatingInTheActiveLobby()
    {
        ASSERT_NO_FATAL_FAILURE(RestartWithAnsweringEcho());
        ASSERT_TRUE(WaitUntil([this] {
            CAdBanner& core = m_frame->AdBanner()->Core();
            return core.State() == BANNER_ROTATING && core.AdCount() == 2;
        }));
        theApp.DoWaitCursor(-1);
        ASSERT_TRUE(Activate([this] { return static_cast<wxWindow*>(m_frame); }));
    }

    fakeservice::HttpCgi m_cgi;
    vnw::Settings m_saved;
    std::string m_root;
    std::mutex m_openedMutex;
    std::vector<std::pair<std::string, std::string>> m_opened; // asked for, the current ad's
    std::atomic<bool> m_openSucceeds {true};
};

// Where a widget of the toolkit is on the screen: its rectangle in its top-level window, moved by
// that window's origin. Asked of the toolkit the process has loaded (UI thread).
wxRect GtkScreenRect(void* widget)
{
    struct Allocation {
        int x, y, width, height;
    };
    using GetToplevel = void* (*)(void*);
    using Translate = int (*)(void*, void*, int, int, int*, int*);
    using GetAllocation = void (*)(void*, Allocation*);
    using GetOrigin = int (*)(void*, int*, int*);
    static const auto toplevel
        = reinterpret_cast<GetToplevel>(dlsym(RTLD_DEFAULT, "gtk_widget_get_toplevel"));
    static const auto translate
        = reinterpret_cast<Translate>(dlsym(RTLD_DEFAULT, "gtk_widget_translate_coordinates"));
    static const auto allocation
        = reinterpret_cast<GetAllocation>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
    static const auto window = reinterpret_cast<GetToplevel>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto origin = reinterpret_cast<GetOrigin>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
    if (!widget || !toplevel || !translate || !allocation || !window || !origin)
        return {};
    void* top = toplevel(widget);
    void* topWindow = top ? window(top) : nullptr;
    int x = 0, y = 0, ox = 0, oy = 0;
    if (!topWindow || !translate(widget, top, 0, 0, &x, &y))
        return {};
    origin(topWindow, &ox, &oy);
    Allocation a {};
    allocation(widget, &a);
    return wxRect(ox + x, oy + y, a.width, a.height);
}

// The middle of a rectangle.
wxPoint Middle(const wxRect& r)
{
    return wxPoint(r.GetX() + r.GetWidth() / 2, r.GetY() + r.GetHeight() / 2);
}

// An echo that never answers: the banner stays on its default image.
class SilentPinger : public IBannerPinger {
public:
    bool Load() override { return true; }
    void Unload() override { }
    int PingHostOnce(const std::string&, const std::function<bool()>&) override { return -1; }
};

TEST_F(LobbyBannerGui, RotatesTheServicesAdsOpensTheClickedOneAndShowsItsText)
{
    ASSERT_NO_FATAL_FAILURE(RestartWithAnsweringEcho());

    // Each ad in turn, painted in its own colour.
    for (auto [index, colour] : {std::pair {0, kFirst}, {1, kSecond}, {0, kFirst}}) {
        EXPECT_TRUE(WaitUntil([&] {
            CAdBannerWnd& wnd = *m_frame->AdBanner();
            wnd.Update();
            return wnd.Core().State() == BANNER_ROTATING && wnd.Core().CurrentAd() == index
                && !wnd.Core().Downloading() && wnd.Surface().GetPixel(10, 10) == colour;
        })) << "ad "
            << index;
    }
    const std::string base = m_cgi.BaseUrl();
    EXPECT_TRUE(OnBanner([&](CAdBanner& core, CAdBannerWnd&) {
        return core.AdCount() == 2 && core.Ad(0)->m_strFile == "sample1.bmp"
            && core.Ad(1)->m_strFile == "sample2.bmp"
            && core.Ad(1)->m_strURL == base + "/sponsor/sample2.bmp";
    }));
    EXPECT_TRUE(std::filesystem::exists(m_root + "/cache/sample1.bmp"));
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "lobby_banner_rotating"));

    // A click on the banner opens the page of the ad it shows, with the player's information.
    theApp.DoWaitCursor(-1); // the session's first room entry ends the start-up's input block
    ui::Invoke([this] {
        m_frame->Raise();
        const wxRect r = m_frame->AdBanner()->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(r.GetX() + 300, r.GetY() + 30);
        sim.MouseClick();
    });
    ASSERT_TRUE(WaitUntil([this] {
        std::lock_guard lock(m_openedMutex);
        return !m_opened.empty();
    }));
    {
        std::lock_guard lock(m_openedMutex);
        EXPECT_EQ(m_opened[0].first, m_opened[0].second);
        EXPECT_EQ(m_opened[0].first.rfind(base + "/sponsor/", 0), 0u) << m_opened[0].first;
        EXPECT_NE(m_opened[0].first.find("?playerId=Me&gameId=QOR"), std::string::npos) << m_opened[0].first;
    }

    // The mouse rests on the banner: the pop-up shows the current ad's text.
    EXPECT_TRUE(WaitUntil([this] {
        CAdBanner& core = m_frame->AdBanner()->Core();
        const CAdEntry* ad = core.Ad(core.CurrentAd());
        CPopupCtrl* popup = m_frame->AdBanner()->Popup();
        return core.PopupShown() && ad && core.PopupText() == ad->m_strPopupText
            && core.PopupText().rfind("Visit ", 0) == 0 && popup && popup->IsShown()
            && popup->m_strText == core.PopupText();
    }));
    // The record: the lobby with the pop-up below the cursor.
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "lobby_banner_popup"));

    // Tool tips off in the preferences: the pop-up goes at once and stays away; on: it is back.
    EXPECT_TRUE(OnBanner([this](CAdBanner& core, CAdBannerWnd& wnd) {
        m_frame->ShowToolTips(false);
        return !core.PopupShown() && !wnd.Popup()->IsShown() && !core.m_bPopupEnabled;
    }));
    // Through the next change of ad (ticks that would show it again), the pop-up stays hidden.
    const int shown = ui::Invoke([this] { return m_frame->AdBanner()->Core().CurrentAd(); }, -1);
    bool reappeared = false;
    EXPECT_TRUE(WaitUntil([&] {
        CAdBanner& core = m_frame->AdBanner()->Core();
        reappeared = reappeared || core.PopupShown();
        return core.CurrentAd() != shown;
    }));
    EXPECT_FALSE(reappeared);
    ui::Invoke([this] { m_frame->ShowToolTips(true); });
    EXPECT_TRUE(WaitUntil([this] { return m_frame->AdBanner()->Core().PopupShown(); }));
}

TEST_F(LobbyBannerGui, WaitCursorAndBoxesBelongToTheBanner)
{
    // The start shows the toolkit's busy cursor while it runs.
    EXPECT_TRUE(ui::Invoke(
        [] {
            PushWaitCursor();
            PushWaitCursor();
            PopWaitCursor();
            const bool busy = wxIsBusy();
            PopWaitCursor();
            return busy && !wxIsBusy();
        },
        false));

    // On the default image (no answer from the server), a click whose browser cannot start shows
    // the opener's box and the banner's own, both owned by the banner.
    m_openSucceeds = false;
    vnw::GetSettings().bannerPingPauseMs = 1;
    OnBanner([](CAdBanner& core, CAdBannerWnd& wnd) {
        wnd.StopBanner();
        core.m_pPinger = std::make_unique<SilentPinger>();
        core.m_strDefaultURL = "http://127.0.0.1/home";
        ResetBannerProcessState(); // the lobby's own start may have found the server reachable
        wnd.StartBanner();
        return true;
    });
    ASSERT_TRUE(WaitUntil([this] {
        CAdBanner& core = m_frame->AdBanner()->Core();
        return core.State() == BANNER_DEFAULT_IMAGE && core.TimerRunning(); // the pings are over
    }));
    theApp.DoWaitCursor(-1);
    ui::Invoke([this] {
        const wxRect r = m_frame->AdBanner()->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(r.GetX() + 300, r.GetY() + 30);
        sim.MouseClick();
    });
    ASSERT_TRUE(WaitUntil([this] { return m_boxes.Texts().size() >= 2; }));
    const HWND banner = ui::Invoke([this] { return m_frame->AdBanner()->Core().m_hWnd; }, HWND {});
    EXPECT_TRUE(banner && IsWindow(banner));
    EXPECT_EQ(m_boxes.Texts(),
        (std::vector<std::string> {"Unable to start Web Browser.", "http://127.0.0.1/home"}));
    EXPECT_EQ(m_boxes.Owners(), (std::vector<HWND> {banner, banner}));
}

// The ads change while the mouse rests on the banner: the pop-up takes each ad's text and stays
// beside the pointer, so clicks reach the banner; the pointer moved onto the pop-up hides it.
TEST_F(LobbyBannerGui, PopupFollowsTheAdsBesideThePointerAndLeavesTheClicksToTheBanner)
{
    ASSERT_NO_FATAL_FAILURE(RotatingInTheActiveLobby());
    const wxPoint rest = ui::Invoke(
        [this] {
            const wxRect r = m_frame->AdBanner()->GetScreenRect();
            const wxPoint at(r.GetX() + 300, r.GetY() + 12);
            wxUIActionSimulator().MouseMove(at);
            return at;
        },
        wxPoint());

    // Shown, and through changes of ad with its text, never over the pointer.
    std::set<std::string> texts;
    std::string lastText;
    int changes = 0; // of the text of a shown pop-up
    bool overPointer = false;
    ASSERT_TRUE(WaitUntil([&] {
        CAdBannerWnd& wnd = *m_frame->AdBanner();
        CPopupCtrl* popup = wnd.Popup();
        if (!wnd.Core().PopupShown() || !popup || !popup->IsShown()) {
            lastText.clear();
            return false;
        }
        texts.insert(popup->m_strText);
        changes += !lastText.empty() && popup->m_strText != lastText;
        lastText = popup->m_strText;
        overPointer = overPointer || popup->GetScreenRect().Contains(wxGetMousePosition());
        return changes >= 2;
    })) << "the shown pop-up never took the next ads' texts";
    EXPECT_FALSE(overPointer);
    EXPECT_EQ(texts, (std::set<std::string> {"Visit sample1", "Visit sample2"}));

    // A click after changes of ad (far enough apart not to make a double click), three times:
    // each opens the page of the ad shown.
    for (size_t n = 1; n <= 3; ++n) {
        changes = 0;
        EXPECT_TRUE(WaitUntil([&] {
            CPopupCtrl* popup = m_frame->AdBanner()->Popup();
            if (!popup || !popup->IsShown())
                return false;
            changes += popup->m_strText != lastText;
            lastText = popup->m_strText;
            overPointer = overPointer || popup->GetScreenRect().Contains(wxGetMousePosition());
            return changes >= 3;
        }));
        ui::Invoke([] { wxUIActionSimulator().MouseClick(); });
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard lock(m_openedMutex);
            return m_opened.size() >= n;
        })) << "click "
            << n << " opened nothing";
    }
    EXPECT_FALSE(overPointer);
    {
        std::lock_guard lock(m_openedMutex);
        for (const auto& [asked, shown] : m_opened)
            EXPECT_EQ(asked, shown);
    }

    // The pointer moved onto the shown pop-up, where it covers the banner: it goes.
    wxPoint onPopup;
    ASSERT_TRUE(WaitUntil([&] {
        CAdBannerWnd& wnd = *m_frame->AdBanner();
        CPopupCtrl* popup = wnd.Popup();
        if (!wnd.Core().PopupShown() || !popup || !popup->IsShown())
            return false;
        const wxRect r = popup->GetScreenRect();
        onPopup = wxPoint(rest.x + 2, r.GetY() + r.GetHeight() / 2);
        return guitest::IsPlaced(popup) && r.Contains(onPopup);
    }));
    ASSERT_TRUE(ui::Invoke([&] { return m_frame->AdBanner()->GetScreenRect().Contains(onPopup); }, false));
    ui::Invoke([&] { wxUIActionSimulator().MouseMove(onPopup); });
    EXPECT_TRUE(WaitUntil([&] { return !m_frame->AdBanner()->Core().PopupShown(); }))
        << "the pop-up stayed under the moving pointer";
    EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); }, "lobby_banner_popup_moved"));
}

// A menu of the lobby opened by a click: with the pointer on the banner below it, no pop-up shows
// while the menu is open, and the menu's submenus still open on hover; once the menus are closed,
// the pop-up is back.
TEST_F(LobbyBannerGui, NoPopupOverAnOpenMenuWhoseSubmenusStillOpen)
{
    ASSERT_NO_FATAL_FAILURE(RotatingInTheActiveLobby());
    std::vector<wxMenu*> opened; // UI thread
    ui::Invoke([&] {
        m_frame->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
            e.Skip();
            opened.push_back(e.GetMenu());
        });
    });
    auto wasOpened
        = [&](wxMenu* menu) { return std::find(opened.begin(), opened.end(), menu) != opened.end(); };

    // menu: the lobby's menu (1 Tools, 2 Help), sub: the position of its submenu's item.
    for (auto [menuIndex, subPosition] : {std::pair {1, 3}, {2, 2}}) {
        SCOPED_TRACE(menuIndex);
        wxMenu* menu = nullptr;
        wxMenu* sub = nullptr;
        wxRect title, subItem;
        ui::Invoke([&] {
            menu = m_frame->GetMenuBar()->GetMenu(static_cast<size_t>(menuIndex));
            wxMenuItem* item = menu->FindItemByPosition(static_cast<size_t>(subPosition));
            sub = item->GetSubMenu();
            title = GtkScreenRect(menu->m_owner);
            opened.clear();
        });
        ASSERT_NE(sub, nullptr);
        ASSERT_FALSE(title.IsEmpty());
        ui::Invoke([&] {
            wxUIActionSimulator sim;
            sim.MouseMove(Middle(title));
            sim.MouseClick();
        });
        ASSERT_TRUE(WaitUntil([&] { return wasOpened(menu); })) << "the menu did not open";

        // The pointer on the banner beside the open menu, through two changes of ad.
        const wxRect menuRect = ui::Invoke([&] { return GtkScreenRect(menu->m_menu); }, wxRect());
        const wxPoint onBanner = ui::Invoke(
            [&] {
                const wxRect r = m_frame->AdBanner()->GetScreenRect();
                wxPoint at(r.GetRight() - 20, r.GetY() + r.GetHeight() / 2);
                if (menuRect.Contains(at))
                    at.x = r.GetX() + 20;
                wxUIActionSimulator().MouseMove(at);
                return at;
            },
            wxPoint());
        EXPECT_FALSE(menuRect.Contains(onBanner));
        int changes = 0;
        int last = -2;
        bool popped = false;
        EXPECT_TRUE(WaitUntil([&] {
            CAdBanner& core = m_frame->AdBanner()->Core();
            popped = popped || core.PopupShown();
            if (core.CurrentAd() != last) {
                last = core.CurrentAd();
                ++changes;
            }
            return changes > 3 && wxGetMousePosition() == onBanner;
        }));
        EXPECT_FALSE(popped) << "a pop-up over the open menu";

        // The submenu's item under the pointer: its submenu opens.
        ui::Invoke([&] {
            subItem
                = GtkScreenRect(menu->FindItemByPosition(static_cast<size_t>(subPosition))->GetMenuItem());
            wxUIActionSimulator().MouseMove(Middle(subItem));
        });
        ASSERT_FALSE(subItem.IsEmpty());
        EXPECT_TRUE(WaitUntil([&] { return wasOpened(sub); })) << "the submenu did not open";
        EXPECT_TRUE(Screenshot([this] { return static_cast<wxWindow*>(m_frame); },
            menuIndex == 1 ? "lobby_menu_tools_submenu" : "lobby_menu_help_submenu"));
        EXPECT_FALSE(ui::Invoke([this] { return m_frame->AdBanner()->Core().PopupShown(); }, true));

        // Closed by the keyboard, the pointer back on the banner: the pop-up shows again.
        ui::Invoke([&] {
            wxUIActionSimulator sim;
            sim.Char(WXK_ESCAPE);
            sim.Char(WXK_ESCAPE);
            sim.MouseMove(onBanner + wxPoint(1, 0));
        });
        EXPECT_TRUE(WaitUntil([this] { return m_frame->AdBanner()->Core().PopupShown(); }))
            << "no pop-up once the menus closed";
    }
}

} // namespace
