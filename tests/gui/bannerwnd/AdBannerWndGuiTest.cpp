/*
 * Runs a real banner window against a loopback HTTP server and checks the result by its pixels.
 * The fixture swaps in a temporary cache folder and an in-memory registry and puts the settings
 * back afterwards. The server hands out an ad list that points back to itself for the image, so
 * list, download, cache and painting are covered in one pass. Widgets are created, stopped and
 * destroyed through ui::Invoke.
 */
#include "BannerTestSupport.h"
#include "GuiFixture.h"

#include "lobby/banner/CAdBannerWnd.h"
#include "platform/Registry.h"
#include "tests/loopback/internet/HttpPeer.h"

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <cstdlib>
#include <filesystem>

namespace {

using bannertest::LoopbackPinger;
using bannertest::MakeBmp;

constexpr uint32_t kBlue = vnw::RgbColour(0, 0, 255);

class BannerWndTest : public guitest::GuiTest {
protected:
    void SetUp() override
    {
        guitest::GuiTest::SetUp();
        // Leaves m_dir empty, which tells TearDown that no settings were saved.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_saved = vnw::GetSettings();
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/vnw-bannerwnd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The slash is needed because file names are appended directly, as in m_dir + "ad.bmp".
        m_dir = std::string(pattern) + "/";
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        ResetBannerProcessState();
    }
    void TearDown() override
    {
        // Destroying the frame also destroys its children, the panel and the banner in it.
        if (m_frame)
            ui::Invoke([this] { m_frame->Destroy(); });
        // Without this check a skipped test would overwrite the global settings with a
        // default-constructed m_saved.
        if (!m_dir.empty()) {
            vnw::SetRegistry(nullptr);
            vnw::GetSettings() = m_saved;
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
        guitest::GuiTest::TearDown();
    }

    vnw::Settings m_saved;
    std::string m_dir;
    wxFrame* m_frame = nullptr;
    CAdBannerWnd* m_banner = nullptr;
};

TEST_F(BannerWndTest, ShowsAnImageFetchedFromTheAdvertisingServer)
{
    const std::string bmp = MakeBmp(200, 40, kBlue);
    // The handler holds peer by reference and asks for its port only when a request comes in, as
    // the list must name the port in use.
    HttpPeer peer([&](HttpPeer&, int fd, const std::string& request, int) {
        if (request.find("AdDriver.exe") != std::string::npos) {
            HttpPeer::Send(fd,
                HttpPeer::Ok("[AdList]\r\nFile00=ad.bmp\r\nSrcPath00=http://127.0.0.1:"
                    + std::to_string(peer.Port()) + "/img\r\nSize00=" + std::to_string(bmp.size())
                    + "\r\nVisibleTime00=60000\r\nBackgroundColor00=0,255,0\r\nPopupText00=Ad\r\n"));
        } else if (request.find("ad.bmp") != std::string::npos) {
            HttpPeer::Send(fd, HttpPeer::Ok(bmp));
        } else {
            HttpPeer::Send(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    });
    auto& s = vnw::GetSettings();
    s.httpHost = "127.0.0.1";
    s.httpPort = peer.Port();
    s.adCacheDir = m_dir;
    s.adDownloadPollMs = 10;

    ASSERT_TRUE(ui::Invoke(
        [&] {
            m_frame = new wxFrame(nullptr, wxID_ANY, "banner", wxPoint(40, 40), wxSize(640, 120));
            m_banner = new CAdBannerWnd();
            CAdBanner& core = m_banner->Core();
            core.m_pPinger = std::make_unique<LoopbackPinger>();
            core.m_strUserName = "Ann";
            core.m_strGameId = "QOR";
            core.m_bForceImageMode = TRUE;
            core.m_bShowDefaultImage = TRUE;
            core.m_bAutoStart = TRUE;
            wxImage red(100, 30);
            // Red differs from the served blue and the green background, so the default image
            // cannot pass for the downloaded one.
            red.SetRGB(wxRect(0, 0, 100, 30), 255, 0, 0);
            m_banner->SetDefaultBitmap(wxBitmap(red));
            m_banner->SetFrameStyle(BANNER_FRAME_SUNKEN, 2, 0xFFFFFFFF, nullptr);
            auto* panel = new wxPanel(m_frame); // keeps the banner at its own size
            const bool made = m_banner->Create(panel);
            m_frame->Show();
            return made;
        },
        false));

    // The list arrives, the first tick makes the image current, its download ends, it is painted.
    ASSERT_TRUE(WaitUntil([&] {
        // Update repaints any invalid area at once, so the surface read below is not waiting for a
        // later paint event.
        m_banner->Update();
        return m_banner->Core().State() == BANNER_ROTATING && m_banner->Core().CurrentAd() == 0
            && m_banner->Surface().GetPixel(10, 10) == kBlue;
    }));
    bool green = false;
    // The image is 200 pixels wide and 40 high, so x = 300 lies beyond it while y = 30 is still
    // level with it.
    ui::Invoke([&] { green = m_banner->Surface().GetPixel(300, 30) == vnw::RgbColour(0, 255, 0); });
    EXPECT_TRUE(green) << "the area right of the image takes the entry's background colour";
    EXPECT_TRUE(std::filesystem::exists(m_dir + "ad.bmp"));
    ASSERT_TRUE(Screenshot([&]() -> wxWindow* { return m_banner; }, "banner_window_image"));

    ui::Invoke([&] { m_banner->StopBanner(); });
    bool idle = false;
    ui::Invoke([&] { idle = m_banner->Core().State() == BANNER_IDLE && !m_banner->IsActive(); });
    EXPECT_TRUE(idle);
}

} // namespace
