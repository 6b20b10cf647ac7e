// The banner's hosted browser (the vnw_webview module) showing the local service's page: the
// page is asked for with the player's information, a click on its link ends on the sponsor's
// address, and that address goes to the user's browser. Skipped when the module is not built.
#include "BannerTestSupport.h"
#include "GuiFixture.h"

#include "lobby/banner/CAdBannerWnd.h"
#include "platform/Registry.h"
#include "platform/ShellOpen.h"
#include "tools/fakeservice/HttpCgi.h"

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

std::atomic<bool> g_engineUsed {false};

} // namespace

// LeakSanitizer's scan of the threads at the process's end faults on the engine's JavaScript
// threads ("Tracer caught signal 11"), so a process that ran the engine has no leak check; the
// address and undefined-behaviour checks stay on.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off()
{
    return g_engineUsed.load() ? 1 : 0;
}

namespace {

class BrowserBannerTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        guitest::GuiTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!std::filesystem::exists(std::string(VNW_WEBVIEW_DIR) + "/libvnw_webview.so"))
            GTEST_SKIP() << "the browser module is not built (libwxgtk-webview3.2-dev missing)";
        g_engineUsed = true;
        m_saved = vnw::GetSettings();
        char pattern[] = "/tmp/vnw-browserbanner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        std::filesystem::create_directories(m_root + "/images");
        std::ofstream(m_root + "/images/a.bmp", std::ios::binary)
            << bannertest::MakeBmp(600, 64, vnw::RgbColour(0, 128, 255));
        fakeservice::HttpCgi::Ads ads;
        ads.imageFolder = m_root + "/images";
        m_cgi.SetAds(ads);
        auto& s = vnw::GetSettings();
        s.sharedModuleDir = VNW_WEBVIEW_DIR;
        s.httpHost = "127.0.0.1";
        s.httpPort = m_cgi.Port();
        s.homePage = m_cgi.BaseUrl() + "/home";
        s.adCacheDir = m_root + "/cache";
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        ResetBannerProcessState();
        vnw::SetShellOpenHook([this](const std::string& url, vnw::ShellOpenDone) {
            std::lock_guard lock(m_mutex);
            m_opened.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        if (m_frame)
            ui::Invoke([this] { m_frame->Destroy(); });
        if (!m_root.empty()) {
            vnw::SetShellOpenHook({});
            vnw::SetRegistry(nullptr);
            vnw::GetSettings() = m_saved;
            std::error_code ignored;
            std::filesystem::remove_all(m_root, ignored);
        }
        guitest::GuiTest::TearDown();
    }
    bool Asked(const std::string& target)
    {
        for (const auto& r : m_cgi.Received())
            if (r.target == target)
                return true;
        return false;
    }

    fakeservice::HttpCgi m_cgi;
    vnw::Settings m_saved;
    std::string m_root;
    wxFrame* m_frame = nullptr;
    CAdBannerWnd* m_banner = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

TEST_F(BrowserBannerTest, HostsTheServicesPageAndSendsItsSponsorToTheUsersBrowser)
{
    ASSERT_TRUE(ui::Invoke(
        [&] {
            m_frame = new wxFrame(nullptr, wxID_ANY, "browser banner", wxPoint(40, 40), wxSize(640, 120));
            m_banner = new CAdBannerWnd();
            CAdBanner& core = m_banner->Core();
            core.m_pPinger = std::make_unique<bannertest::LoopbackPinger>();
            core.m_strUserName = "Ann";
            core.m_strGameId = "QOR";
            core.m_bForceImageMode = FALSE;
            core.m_bAutoStart = TRUE;
            auto* panel = new wxPanel(m_frame);
            const bool made = m_banner->Create(panel);
            m_frame->Show();
            return made;
        },
        false));

    ASSERT_TRUE(WaitUntil(
        [&] { return m_banner->Core().State() == BANNER_BROWSER && m_banner->Core().HasBrowser(); }));
    // The page, asked for with the player's information, and its image.
    ASSERT_TRUE(WaitUntil([&] { return Asked("/home?playerId=Ann&gameId=QOR") && Asked("/ads/a.bmp"); }));
    // The engine draws from a process of its own: wait for its picture of the page to arrive.
    EXPECT_TRUE(WaitUntil([&] {
        const wxImage shot = guitest::CaptureWindow(m_banner).ConvertToImage();
        return shot.IsOk() && shot.GetRed(300, 32) == 0 && shot.GetGreen(300, 32) == 128
            && shot.GetBlue(300, 32) == 255;
    })) << "the page's image never showed";
    EXPECT_TRUE(Screenshot([&]() -> wxWindow* { return m_frame; }, "banner_browser_page"));

    // The page's link leads through an address naming the sponsor: the navigation's end hands
    // that address, with the player's information, to the user's browser.
    const std::string sponsor = m_cgi.BaseUrl() + "/sponsor/a.bmp";
    ui::Invoke([&] {
        const wxRect r = m_banner->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(r.GetX() + r.GetWidth() / 2, r.GetY() + r.GetHeight() / 2);
        sim.MouseClick();
    });
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(m_mutex);
        return !m_opened.empty();
    }));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_opened, (std::vector<std::string> {sponsor + "?playerId=Ann&gameId=QOR"}));
    EXPECT_TRUE(Asked("/click?ad=0&sponserUrl=" + sponsor));
}

} // namespace
