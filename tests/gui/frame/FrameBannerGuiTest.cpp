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

#include <wx/uiaction.h>
#include <wx/utils.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

    fakeservice::HttpCgi m_cgi;
    vnw::Settings m_saved;
    std::string m_root;
    std::mutex m_openedMutex;
    std::vector<std::pair<std::string, std::string>> m_opened; // asked for, the current ad's
    std::atomic<bool> m_openSucceeds {true};
};

// An echo that never answers: the banner stays on its default image.
class SilentPinger : public IBannerPinger {
public:
    bool Load() override { return true; }
    void Unload() override { }
    int PingHostOnce(const std::string&, const std::function<bool()>&) override { return -1; }
};

TEST_F(LobbyBannerGui, RotatesTheServicesAdsOpensTheClickedOneAndShowsItsText)
{
    ASSERT_TRUE(ui::Invoke([this] { return m_frame->AdBanner() != nullptr; }, false));
    // The lobby started its banner with the real echo, which may not be permitted here: start
    // it again with one that answers.
    OnBanner([](CAdBanner& core, CAdBannerWnd& wnd) {
        wnd.StopBanner();
        core.m_pPinger = std::make_unique<bannertest::LoopbackPinger>();
        wnd.StartBanner();
        return true;
    });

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

} // namespace
