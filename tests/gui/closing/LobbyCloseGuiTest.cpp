// CloseDLL with the lobby window up, logged on through the real log-in dialog: when CloseDLL
// returns, the lobby window has been destroyed (its banner stopped with it), and the close woke
// what it waited for instead of waiting out the time limits, which the test makes long.
#include "tests/gui/exit/ExitChildSupport.h"
#include "tests/loopback/e2e/E2eFixture.h"

#include "VarnholtNW.h"
#include "lobby/frame/CGPMainFrame.h"
#include "lobby/frame/CGPWindowThread.h"
#include "platform/Settings.h"

#include <atomic>

namespace {

using namespace std::chrono_literals;
using e2e::Clock;

class LobbyCloseTest : public e2e::E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        m_saved = vnw::GetSettings();
        vnw::Settings& s = vnw::GetSettings();
        // Longer than the test's bound, so that waiting one of them out shows.
        s.receiveSliceMs = 60000;
        s.threadStopMs = 60000;
        s.lobbyCloseMs = 60000;
        s.windowCloseWaitMs = 60000;
        s.bannerStopWaitMs = 60000;
        s.webNoDataMs = 60000;
        s.adDownloadStallMs = 60000;
        s.adDownloadStopMs = 60000;
        s.webCloseWaitMs = 60000;
        // The banner's ads come from the local service, which stalls in the middle of an image:
        // at the close a banner worker is inside that download.
        s.httpHost = "127.0.0.1";
        s.httpPort = m_cgi->Port();
        s.adCacheDir = (m_folder / "cache").string() + "/";
        fakeservice::HttpCgi::Ads ads;
        ads.imageFolder = (m_folder / "ads").string();
        fakeservice::HttpCgi::WriteSampleAds(ads.imageFolder);
        ads.imageFault = fakeservice::HttpCgi::AdFault::Stalled;
        m_cgi->SetAds(ads);
        ::unsetenv("VARNHOLTNW_LOBBY_SCRIPT");
        ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    }
    void TearDown() override
    {
        CloseDLL();
        vnw::GetSettings() = m_saved;
        E2eTest::TearDown();
    }

    vnw::Settings m_saved;
};

} // namespace

TEST_F(LobbyCloseTest, CloseDLLReturnsOnceTheLobbyWindowIsGone)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    std::thread user([&] { exitchild::AnswerLogIn("alice", exitchild::PasswordOf(PasswordFile("alice"))); });
    const int logged = InitializeDLL("127.0.0.1", m_service->LobbyPort());
    user.join();
    ASSERT_EQ(logged, 1);
    ShowGatheringPlace();
    ASSERT_TRUE(exitchild::WaitOnUi(exitchild::LobbyShown));
    // The banner has asked for its image, which the service holds back.
    ASSERT_TRUE(exitchild::WaitOnUi([&] {
        for (const auto& request : m_cgi->Received())
            if (request.program.rfind("/ads/", 0) == 0)
                return true;
        return false;
    }));
    HWND lobby = GetGatheringPlaceHwnd();
    ASSERT_TRUE(IsWindow(lobby));

    // What the lobby thread's end looked like when the frame's destruction was over.
    struct Seen {
        std::atomic<bool> destroyed {false};
        std::atomic<bool> threadEndedFirst {false};
    };
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(exitchild::OnUi([seen] {
        CGPMainFrame* frame = GetMainFrame();
        auto thread = GetLobbyThread();
        if (!frame || !thread)
            return;
        // Sent once the frame's own destructor, and the banner's stop in it, are through.
        frame->Bind(wxEVT_DESTROY, [seen, thread, frame](wxWindowDestroyEvent& e) {
            e.Skip();
            if (e.GetEventObject() != frame)
                return;
            seen->threadEndedFirst = thread->HasEnded();
            seen->destroyed = true;
        });
    }));

    const auto start = Clock::now();
    EXPECT_EQ(CloseDLL(), 1);
    // Read at once, before the UI thread is asked anything.
    EXPECT_TRUE(seen->destroyed) << "CloseDLL returned before the lobby frame was destroyed";
    EXPECT_FALSE(IsWindow(lobby)) << "CloseDLL returned while the lobby window still existed";
    EXPECT_FALSE(seen->threadEndedFirst) << "the lobby thread ended before its window was gone";
    EXPECT_LT(Clock::now() - start, 30s) << "the close waited out one of the long limits";
    bool shown = true;
    ASSERT_TRUE(exitchild::OnUi([&] { shown = exitchild::LobbyShown(); }));
    EXPECT_FALSE(shown);
}
