/*
 * Drives a CAdBanner through start, host ping, list download, rotation, decoding, painting, clicks
 * and stop, with fakes for the view, the pinger, the message boxes and the browser launch. The
 * fixture puts the fakes in place before a test and stops the banner before taking them away.
 * Closures that the banner posts land in a locked queue and run on the test thread in Pump, so
 * that thread plays the UI thread. No real timer ticks: tests call OnTimer themselves, often
 * through Tick, and move m_clock by hand where time matters. WaitFor pumps while it polls, because
 * the workers finish in real time on threads of their own.
 */
#include "tests/unit/adlist/AdTestSupport.h"

#include "platform/Modules.h"
#include "platform/WorkerThread.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"
#include "web/AdBanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* kListUrl = "http://ads.test/cgi-bin/AdDriver.exe";
constexpr uint32_t kRed = vnw::RgbColour(255, 0, 0);

// A 24-bit BMP of one colour, built by hand.
std::string MakeBmp(int width, int height, uint32_t colour)
{
    // A BMP row is padded to a multiple of 4 bytes. A width of 10 has 30 bytes of pixels and gives
    // 33 & ~3 = 32; a width of 4 has 12 and needs no padding.
    const int row = (width * 3 + 3) & ~3;
    const uint32_t image = static_cast<uint32_t>(row * height);
    std::string out;
    // Appends the low bytes of v, lowest first, so put(54, 4) adds 36 00 00 00 in hex. BMP header
    // fields are little-endian, and the shifts give that order whatever the byte order of the
    // machine.
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The headers take 54 bytes, 14 for the file and 40 for the image, so 54 is both the pixel
    // offset and the part added to the file size. A 4 x 4 picture comes to 54 + 48 = 102 bytes,
    // which the tests then write as the ad's Size.
    out += "BM";
    put(54 + image, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<uint32_t>(width), 4);
    put(static_cast<uint32_t>(height), 4);
    // One plane and 24 bits per pixel; the 0 after them means that the pixels are not compressed.
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(image, 4);
    put(0, 4);
    put(0, 4);
    put(0, 4);
    put(0, 4);
    // With a positive height the rows are stored bottom up, which makes no difference in a picture
    // of one colour.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The colour value has red in its low byte and blue in its third, while a BMP pixel is
            // stored as blue, green, red. The bytes therefore go out from the third one down.
            out.push_back(static_cast<char>((colour >> 16) & 0xFF)); // blue
            out.push_back(static_cast<char>((colour >> 8) & 0xFF));
            out.push_back(static_cast<char>(colour & 0xFF));
        }
        out.append(static_cast<size_t>(row - width * 3), '\0');
    }
    return out;
}

// Records what the banner asks of its window and starts nothing itself. StartTimer reports
// success, but no tick follows until a test calls OnTimer.
class FakeView : public IBannerView {
public:
    BannerRect ClientRect() override { return {0, 0, 600, 64}; }
    void Invalidate() override { ++invalidates; }
    void PaintNow() override { ++paints; }
    bool StartTimer(int periodMs) override
    {
        // The period doubles as a running flag: StopTimer sets it back to 0, so a test that waits
        // for 100 waits for a started timer.
        timerMs = periodMs;
        return true;
    }
    void StopTimer() override { timerMs = 0; }
    bool MayShowPopup(int) override { return mayShow; }
    bool ShowPopup(const std::string& text) override
    {
        shown = text;
        ++shows;
        return true;
    }
    void SetPopupText(const std::string& text) override { shown = text; }
    void HidePopup() override { ++hides; }
    void DestroyPopup() override { }
    void* BrowserParent() override { return nullptr; }

    int invalidates = 0;
    int paints = 0;
    int timerMs = 0;
    bool mayShow = true;
    std::string shown;
    int shows = 0;
    int hides = 0;
};

// Answers every echo with `answer`, or holds it until it is cancelled.
class FakePinger : public IBannerPinger {
public:
    bool Load() override { return true; }
    void Unload() override { }
    int PingHostOnce(const std::string&, const std::function<bool()>& cancelled) override
    {
        // Counted before the block check, so a held echo counts too.
        ++echoes;
        if (block) {
            // Set before the loop, so a test that sees it true knows the echo is under way. The
            // loop ends only when cancelled() turns true, and the echo then reports -1, the same
            // answer the tests use for an unreachable host.
            entered = true;
            while (!cancelled())
                std::this_thread::sleep_for(1ms);
            return -1;
        }
        return answer;
    }
    // Atomic because the echo runs on a worker while the test thread sets and reads these. An
    // answer of 3 or 5 makes the host reachable, -1 unreachable.
    std::atomic<int> echoes {0};
    std::atomic<int> answer {3};
    std::atomic<bool> block {false};
    std::atomic<bool> entered {false};
};

// Keeps the text and caption of the boxes so that tests can compare them, and returns at once, so
// no test waits for a user. The socket and system error boxes are dropped.
class FakeBoxes : public IMessageBoxPresenter {
public:
    int ShowMessageBoxEx(HWND, const std::string& text, const char* caption, unsigned) override
    {
        std::lock_guard lock(mutex);
        boxes.push_back({text, caption ? caption : ""});
        return 1;
    }
    int ShowMessageBox(const std::string& text, unsigned flags) override
    {
        // Forwards without taking the mutex. ShowMessageBoxEx takes it, and a std::mutex must not
        // be locked twice by one thread. The null caption is stored as an empty string.
        return ShowMessageBoxEx(nullptr, text, nullptr, flags);
    }
    void ShowSocketErrorBox(const char*, unsigned, int) override { }
    void ShowSocketError(int) override { }
    void ShowSystemError(unsigned long, const char*) override { }
    std::vector<std::pair<std::string, std::string>> Boxes()
    {
        std::lock_guard lock(mutex);
        // The copy is made under the lock, so a test can walk through it even while another box is
        // being added.
        return boxes;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> boxes;
};

// Owns the banner and the things it talks to. The lambdas given to the banner capture this
// fixture, and members are destroyed in reverse order, so m_posts and m_postMutex would go before
// m_banner if TearDown did not release the banner first.
class BannerTest : public adtest::AdFixture {
protected:
    void SetUp() override
    {
        adtest::AdFixture::SetUp();
        auto& s = vnw::GetSettings();
        s.httpHost = "ads.test";
        // The short pauses keep polling and pinging quick. The stop wait of 2000 ms matches the 2
        // s limit checked in the test that stops a stalled download.
        s.adDownloadPollMs = 1;
        s.bannerPingPauseMs = 1;
        s.bannerStopWaitMs = 2000;
        // A host once found reachable is remembered for the whole process. Clearing that here and
        // in TearDown keeps one test's ping from deciding how many echoes the next one sees.
        ResetBannerProcessState();
        ui::Install<IMessageBoxPresenter>(&m_boxes);
        m_banner = CAdBanner::Make();
        m_banner->SetView(&m_view);
        auto pinger = std::make_unique<FakePinger>();
        // Borrowed: the banner owns the pinger from the next line on. The pointer is valid only
        // until m_pPinger is replaced or the banner is destroyed.
        m_pinger = pinger.get();
        m_banner->m_pPinger = std::move(pinger);
        // Takes the place of posting to the UI thread. The queue is locked because a worker may
        // post while the test thread is pumping; the closure waits until the next Pump.
        m_banner->m_post = [this](std::function<void()> fn) {
            std::lock_guard lock(m_postMutex);
            m_posts.push_back(std::move(fn));
            return true;
        };
        // Records the page instead of starting a browser, and fails when m_launchOk is false, so a
        // test can choose the failure path.
        m_banner->m_launch = [this](const std::string& url, std::function<void()>) {
            m_launched.push_back(url);
            return m_launchOk ? TRUE : FALSE;
        };
        m_banner->m_strUserName = "Ann";
        m_banner->m_strGameId = "QOR";
        m_banner->m_bForceImageMode = TRUE;
        m_banner->m_bShowDefaultImage = TRUE;
        // Red marks the fallback picture. A test that must tell it from an ad gives its ads other
        // colours, such as green and blue.
        m_banner->m_pDefaultImage = std::make_unique<vnw::ImageSurface>(10, 10, kRed);
    }

    void TearDown() override
    {
        // Must come first: the observers set by the tests capture local variables of the test
        // body, which are already gone here. A decode still running could otherwise call into
        // them.
        SetAdImageLoadObserver({});
        m_banner->StopBanner();
        m_banner.reset();
        // The presenter is taken out only after the banner is gone, because the banner's start and
        // clicks can show boxes.
        ui::Install<IMessageBoxPresenter>(nullptr);
        ResetBannerProcessState();
        adtest::AdFixture::TearDown();
    }

    // Runs the posted closures, as the UI thread would.
    void Pump()
    {
        std::deque<std::function<void()>> posts;
        {
            // The lock covers only the swap. The closures run without it, so one that posts again
            // does not deadlock; its new post is left for the next Pump.
            std::lock_guard lock(m_postMutex);
            posts.swap(m_posts);
        }
        for (auto& fn : posts)
            fn();
    }

    bool WaitFor(const std::function<bool()>& pred)
    {
        // Uses the real clock, as workers run in real time and m_clock moves only by hand. The
        // posts are pumped before the condition is tested, since a worker's result may need its
        // closure to run first. After 10 s it gives up with false.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            Pump();
            if (pred())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    bool WorkersDone()
    {
        return m_banner->m_pInitThread.IsEmpty() && m_banner->m_pListThread.IsEmpty()
            && !m_banner->Downloading();
    }

    // Starts with this list and waits until the banner rotates it.
    void StartRotating(const std::string& list)
    {
        m_downloads.Set(kListUrl, {adtest::Script::Kind::Deliver, list});
        m_banner->StartBanner();
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on and may report further failures. Waiting for the workers as well makes the first Tick
        // start from a settled state.
        ASSERT_TRUE(WaitFor([&] { return m_banner->State() == BANNER_ROTATING && WorkersDone(); }));
    }

    // One tick, then waits for a download it may have started.
    void Tick()
    {
        // m_clock does not move here, so whether the banner goes on to the next ad depends on the
        // ad's VisibleTime and on what the test added to the clock before.
        m_banner->OnTimer();
        ASSERT_TRUE(WaitFor([&] { return WorkersDone(); }));
        Pump();
    }

    int ImageRequests()
    {
        int n = 0;
        // rfind with position 0 matches only at the start of the string, so this counts the
        // requests to the host that Entry writes as SrcPath and leaves the list downloads out.
        for (const auto& url : m_downloads.Urls())
            n += url.rfind("http://img.test/", 0) == 0;
        return n;
    }

    FakeView m_view;
    FakePinger* m_pinger = nullptr;
    FakeBoxes m_boxes;
    std::shared_ptr<CAdBanner> m_banner;
    std::mutex m_postMutex;
    std::deque<std::function<void()>> m_posts;
    std::vector<std::string> m_launched;
    bool m_launchOk = true;
};

// Writes one ad of the list, with its number in every key: Entry(1, "b.bmp", 102) gives
// File01=b.bmp, SrcPath01, Size01=102 and VisibleTime01=0. Further lines in extra must carry the
// same two digits and their own line ends.
std::string Entry(int i, const std::string& file, int size, int visible = 0, const std::string& extra = "")
{
    // Room for two digits and the terminator, so i must stay within 0 to 99; snprintf would cut a
    // longer number short.
    char n[3];
    std::snprintf(n, sizeof n, "%02d", i);
    return std::string("File") + n + "=" + file + "\nSrcPath" + n + "=http://img.test/ads\nSize" + n + "="
        + std::to_string(size) + "\nVisibleTime" + n + "=" + std::to_string(visible) + "\n" + extra;
}

TEST_F(BannerTest, RotatesOnEveryTickWithVisibleTimeZeroFromTheFirstTick)
{
    const std::string bmp = MakeBmp(4, 4, kRed);
    // The copies are in the cache before the start, so the rotation needs no download.
    for (const char* f : {"a.bmp", "b.bmp", "c.bmp"})
        WriteFile(m_dir + f, bmp);
    const int size = static_cast<int>(bmp.size());
    StartRotating("[AdList]\n" + Entry(0, "a.bmp", size) + Entry(1, "b.bmp", size) + Entry(2, "c.bmp", size));
    EXPECT_EQ(m_view.timerMs, 100);
    // Before the first tick no ad is chosen. That tick picks ad 0, not ad 1, and after ad 2 the
    // rotation wraps to 0.
    EXPECT_EQ(m_banner->CurrentAd(), -1);
    const int expected[] = {0, 1, 2, 0, 1};
    for (int want : expected) {
        Tick();
        EXPECT_EQ(m_banner->CurrentAd(), want);
    }
    EXPECT_EQ(ImageRequests(), 0); // every cached copy was newer than its date and not empty
    EXPECT_EQ(m_banner->ImagePath(), m_dir + "b.bmp");
}

TEST_F(BannerTest, AFollowedNewSourceIsWhereTheNextStartFetches)
{
    const std::string second = "http://ads.test/lists/second.adl";
    m_downloads.Set(second, {adtest::Script::Kind::Deliver, "[AdList]\n" + Entry(0, "a.bmp", 10)});
    // The first list holds no ads, just the address of another list. The first start asks the
    // server once and the second list once; the second start goes straight to the second list,
    // which makes the counts 1 and 2.
    StartRotating("[NewSourcePath]\nAdBanner=" + second + "\n");
    m_banner->StopBanner();
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return m_banner->State() == BANNER_ROTATING && WorkersDone(); }));
    Tick();
    EXPECT_EQ(m_banner->AdCount(), 1);
    const auto urls = m_downloads.Urls();
    EXPECT_EQ(std::count(urls.begin(), urls.end(), std::string(kListUrl)), 1) << "the server was asked again";
    EXPECT_EQ(std::count(urls.begin(), urls.end(), second), 2);
}

TEST_F(BannerTest, AnAdStaysForItsVisibleTime)
{
    const std::string bmp = MakeBmp(4, 4, kRed);
    WriteFile(m_dir + "a.bmp", bmp);
    WriteFile(m_dir + "b.bmp", bmp);
    const int size = static_cast<int>(bmp.size());
    StartRotating("[AdList]\n" + Entry(0, "a.bmp", size, 1000) + Entry(1, "b.bmp", size, 1000));
    Tick();
    EXPECT_EQ(m_banner->CurrentAd(), 0);
    // The limit is exact: at 999 ms the ad is still shown, and at 1000 ms the next tick moves on.
    m_clock.tick += 999;
    Tick();
    EXPECT_EQ(m_banner->CurrentAd(), 0);
    m_clock.tick += 1;
    Tick();
    EXPECT_EQ(m_banner->CurrentAd(), 1);
}

// One cache situation and what must follow from it. cached is separate from cachedBytes because an
// empty file and no file are different cases, though both lead to a download.
struct CacheCase {
    const char* name;
    bool cached; // a copy is in the cache before
    std::string cachedBytes;
    std::string date; // the entry's Date
    std::string served; // what the download delivers
    bool fetched;
    bool kept; // the file is in the cache after
};

TEST_F(BannerTest, CachedCopyIsUsedOrFetchedAndAWrongSizeIsDeleted)
{
    const std::string bmp = MakeBmp(4, 4, kRed);
    const CacheCase cases[] = {
        {"newer non-empty copy: no download", true, bmp, "", bmp, false, true},
        {"empty copy: fetched again", true, "", "", bmp, true, true},
        {"copy older than the date: fetched", true, bmp, "1/1/2099", bmp, true, true},
        {"no copy: fetched", false, "", "", bmp, true, true},
        {"downloaded with the wrong size: deleted", false, "", "", bmp + "x", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one banner and one file name. The banner is stopped before the file is
        // changed, so nothing from the previous case still works on it; removing a file that is
        // not there is no error.
        m_banner->StopBanner();
        std::filesystem::remove(m_dir + "a.bmp");
        if (c.cached)
            WriteFile(m_dir + "a.bmp", c.cachedBytes);
        m_downloads.Set("http://img.test/ads/a.bmp", {adtest::Script::Kind::Deliver, c.served});
        // Earlier cases leave their requests in the list, so each case checks the difference.
        const int before = ImageRequests();
        // The list names the size of the real bitmap, 102 bytes. The last case delivers 103, so
        // its download is deleted. The date in 2099 is later than the file just written, which
        // makes that copy count as old.
        StartRotating("[AdList]\n"
            + Entry(0, "a.bmp", static_cast<int>(bmp.size()), 0,
                c.date.empty() ? "" : "Date00=" + c.date + "\n"));
        Tick();
        EXPECT_EQ(ImageRequests() - before, c.fetched ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(m_dir + "a.bmp"), c.kept);
        // A wrong-sized image is not fetched again until the list is loaded again.
        Tick();
        Tick();
        EXPECT_EQ(ImageRequests() - before, c.fetched ? 1 : 0);
        vnw::ImageSurface dc(600, 64);
        m_banner->Paint(dc);
        EXPECT_EQ(dc.GetPixel(3, 3), kRed) << "the ad image, or the red default image in its place";
    }
}

TEST_F(BannerTest, UnsafeFileNamesHaveNoImageButAreCounted)
{
    struct {
        const char* file;
        const char* name;
    } const names[] = {{"a.jpg", "a.jpg"}, {"x/../b.bmp", "b.bmp"}, {"dir\\c.jpg", "c.jpg"}, {"..", ""},
        {".", ""}, {"d/", ""}, {"", ""}, {"e\nf.jpg", ""}};
    // What is left is the part after the last slash or backslash, so x/../b.bmp becomes b.bmp. The
    // result is empty when that part is missing, is a dot or two dots, or holds a line break.
    for (const auto& n : names)
        EXPECT_EQ(AdCacheName(n.file), n.name) << n.file;

    m_downloads.Set("http://img.test/ads/ok.bmp", {adtest::Script::Kind::Deliver, "0123456789"});
    StartRotating("[AdList]\n" + Entry(0, "ok.bmp", 10) + "File01=..\nSrcPath01=http://img.test/\n");
    Tick();
    // The second entry still takes its turn in the rotation, with an empty image path and no
    // request. The ten bytes served for ok.bmp match its Size of 10.
    EXPECT_EQ(m_banner->AdCount(), 2);
    Tick();
    EXPECT_EQ(m_banner->CurrentAd(), 1);
    EXPECT_EQ(m_banner->ImagePath(), "");
    EXPECT_EQ(ImageRequests(), 1); // only ok.bmp
}

TEST_F(BannerTest, ReachabilityIsPingedOnceReachableAndAgainWhileUnreachable)
{
    // No host: nothing is pinged, the default image stays.
    vnw::GetSettings().httpHost = "";
    // Both places a host can come from are emptied. Later only m_strAdHost is set again, and that
    // is enough for the pings to start.
    m_banner->m_strAdHost = "";
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return WorkersDone() && m_view.timerMs == 100; }));
    EXPECT_EQ(m_pinger->echoes, 0);
    EXPECT_EQ(m_banner->State(), BANNER_DEFAULT_IMAGE);
    m_banner->StopBanner();

    // Unreachable: three series of three echoes, no list, and pinged again at the next start.
    m_banner->m_strAdHost = "ads.test";
    m_pinger->answer = -1;
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return WorkersDone() && m_view.timerMs == 100; }));
    EXPECT_EQ(m_pinger->echoes, 9);
    EXPECT_EQ(m_banner->State(), BANNER_DEFAULT_IMAGE);
    EXPECT_TRUE(m_downloads.Urls().empty());
    m_banner->StopBanner();

    m_pinger->answer = 5;
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return m_banner->State() == BANNER_ROTATING; }));
    // A reachable host needs one echo: 9 failed ones before plus 1 makes 10. The start after that
    // adds none.
    EXPECT_EQ(m_pinger->echoes, 10);
    m_banner->StopBanner();
    // Remembered for the process.
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return m_banner->State() == BANNER_ROTATING; }));
    EXPECT_EQ(m_pinger->echoes, 10);
}

TEST_F(BannerTest, MissingEchoModuleShowsItsBoxAndStaysOnTheDefaultImage)
{
    vnw::ScopedModuleHooks hooks("ICMP.DLL", {true, 0});
    // The real pinger replaces the fake one, which destroys the fake, so m_pinger must not be used
    // in the rest of this test. The hooks object must live until the start has run.
    m_banner->m_pPinger = MakeIcmpPinger();
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return WorkersDone() && m_view.timerMs == 100; }));
    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Unable to locate ICMP.DLL!");
    EXPECT_EQ(boxes[0].second, "Ping Failure");
    EXPECT_EQ(m_banner->State(), BANNER_DEFAULT_IMAGE);
}

TEST_F(BannerTest, PopupShowsAfterTheMouseRestsAndHidesOnAMove)
{
    m_banner->m_strDefaultPopupText = "Go";
    // An unreachable host keeps the banner on the default image, so the popup takes its text from
    // m_strDefaultPopupText.
    m_pinger->answer = -1;
    vnw::GetSettings().bannerPingPauseMs = 0;
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return WorkersDone() && m_view.timerMs == 100; }));
    m_banner->OnMouseMove(5, 5);
    // The popup needs 500 ms without a move: 499 is too early, one more is enough. Time alone
    // shows nothing; it takes the OnTimer call to notice it.
    m_clock.tick += 499;
    m_banner->OnTimer();
    EXPECT_FALSE(m_banner->PopupShown());
    m_clock.tick += 1;
    m_banner->OnTimer();
    EXPECT_TRUE(m_banner->PopupShown());
    EXPECT_EQ(m_view.shown, "Go");
    m_banner->OnMouseMove(6, 5);
    EXPECT_FALSE(m_banner->PopupShown());
    // Another application in front (or the cursor outside the frame): never.
    m_view.mayShow = false;
    m_clock.tick += 5000;
    m_banner->OnTimer();
    EXPECT_FALSE(m_banner->PopupShown());
}

TEST_F(BannerTest, FrameStyleWidths)
{
    struct {
        // A double frame stores 2 and no frame stores 0, though 5 was asked for; the sunken and
        // flat frames keep the width they were given.
        int style, width, stored;
    } const cases[] = {{BANNER_FRAME_DOUBLE, 5, 2}, {BANNER_FRAME_NONE, 5, 0}, {BANNER_FRAME_SUNKEN, 3, 3},
        {BANNER_FRAME_FLAT, 1, 1}};
    for (const auto& c : cases) {
        m_banner->SetFrameStyle(c.style, c.width, 0xFFFFFFFF, nullptr);
        EXPECT_EQ(m_banner->FrameWidth(), c.stored) << c.style;
    }
}

TEST_F(BannerTest, SunkenFrameAndDefaultImageArePainted)
{
    m_banner->SetFrameStyle(BANNER_FRAME_SUNKEN, 2, 0xFFFFFFFF, nullptr);
    m_banner->m_sysColours = {0x0000FF00, 0x00FF0000, 0x00112233, 0x00445566};
    // The fill colour is used nowhere else in the test, so a pixel that still has it after both
    // paints was left out by the painting.
    vnw::ImageSurface dc(20, 16, 0x00ABCDEF);
    m_banner->Paint(dc); // idle: background and frame only
    EXPECT_EQ(dc.GetPixel(5, 5), 0x00FFFFFFu);
    m_pinger->answer = -1;
    vnw::GetSettings().bannerPingPauseMs = 0;
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return WorkersDone(); }));
    m_banner->Paint(dc);
    EXPECT_EQ(dc.GetPixel(2, 2), kRed); // the default image at (w, w), 10 x 10
    EXPECT_EQ(dc.GetPixel(11, 11), kRed);
    // With a frame of 2 the image covers 2 to 11 in both directions, so 12 is the first background
    // pixel after it.
    EXPECT_EQ(dc.GetPixel(12, 12), 0x00FFFFFFu);
    EXPECT_EQ(dc.GetPixel(0, 15), 0x0000FF00u); // bottom rows: highlight
    EXPECT_EQ(dc.GetPixel(19, 0), 0x0000FF00u); // right columns: highlight
    EXPECT_EQ(dc.GetPixel(0, 0), 0x00FF0000u); // the inner lines (k = 1) leave the outer corner to D
    EXPECT_EQ(dc.GetPixel(5, 0), 0x00FF0000u); // top row: shadow
    EXPECT_EQ(dc.GetPixel(5, 1), 0x00445566u); // inner top line: dark
    EXPECT_EQ(dc.GetPixel(19, 15), 0x00ABCDEFu); // the end point is never drawn
}

TEST_F(BannerTest, ClicksOpenPagesAndAFailureShowsTheSecondBox)
{
    m_pinger->answer = -1;
    vnw::GetSettings().bannerPingPauseMs = 0;
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return WorkersDone(); }));
    // The click counts as handled even though there is no page to open; only m_bClickable = FALSE
    // makes the call return false.
    EXPECT_TRUE(m_banner->OnLButtonDown());
    EXPECT_TRUE(m_launched.empty()); // empty default URL: nothing
    m_banner->m_strDefaultURL = "http://d.test/";
    m_banner->m_bAppendInfoToDefaultURL = TRUE;
    m_launchOk = false;
    m_banner->OnLButtonDown();
    ASSERT_EQ(m_launched.size(), 1u);
    // The address has no query yet, so the player information begins with a question mark.
    EXPECT_EQ(m_launched[0], "http://d.test/?playerId=Ann&gameId=QOR");
    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "http://d.test/"); // without the player information
    EXPECT_EQ(boxes[0].second, "Unable to start browser");
    m_banner->m_bClickable = FALSE;
    EXPECT_FALSE(m_banner->OnLButtonDown());
    EXPECT_EQ(m_launched.size(), 1u);
}

TEST_F(BannerTest, RotatingClickAppendsPlayerInfoOnlyWhenAsked)
{
    m_banner->m_strUserName = "";
    // No image is written to the cache or scripted for download: the click uses the URL of the
    // current entry and does not wait for its picture. An empty user name is sent as Anonymous.
    StartRotating("[AdList]\n" + Entry(0, "a.bmp", 1, 0, "URL00=http://x.test/p\nAppendInfo00=yes\n")
        + Entry(1, "b.bmp", 1, 0, "URL01=http://y.test/\n"));
    Tick();
    m_banner->OnLButtonDown();
    Tick();
    m_banner->OnLButtonDown();
    EXPECT_EQ(m_launched,
        (std::vector<std::string> {"http://x.test/p?playerId=Anonymous&gameId=QOR", "http://y.test/"}));
}

TEST_F(BannerTest, NavigationToASponsorOpensItsPage)
{
    // The page is taken when the parameter follows an ampersand with some address before it and
    // has a value. The rows without a launch have an empty value, nothing before the parameter, or
    // a question mark before it. The scheme plays no part at this stage, as the file: row shows.
    struct {
        const char* url;
        const char* launched; // null: nothing
    } const cases[] = {
        {"http://s.test/a?b=1&sponserUrl=http://y", "http://y?playerId=Ann&gameId=QOR"},
        {"http://s.test/a?b=1&sponserUrl=", nullptr},
        {"&sponserUrl=http://y", nullptr},
        {"http://s.test/a?sponserUrl=http://y&other=1", nullptr},
        {"http://s.test/?x&sponserUrl=file:/etc/passwd", "file:/etc/passwd?playerId=Ann&gameId=QOR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        m_launched.clear();
        m_banner->OnNavigateComplete(c.url);
        if (c.launched) {
            ASSERT_EQ(m_launched.size(), 1u);
            EXPECT_EQ(m_launched[0], c.launched);
        } else {
            EXPECT_TRUE(m_launched.empty());
        }
    }
    m_launched.clear();
    m_banner->m_bClickable = FALSE;
    m_banner->OnNavigateComplete("http://s.test/a?b=1&sponserUrl=http://y");
    EXPECT_TRUE(m_launched.empty());
}

TEST_F(BannerTest, RefusedSponsorSchemeTakesTheFailureRoad)
{
    m_banner->m_launch = nullptr; // the real launcher refuses file: before starting anything
    m_banner->OnNavigateComplete("http://s.test/?x&sponserUrl=file:/etc/passwd");
    const auto boxes = m_boxes.Boxes();
    // The launcher reports first and the banner's own box follows. With the fake launcher only the
    // second one appears.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, "Unable to start Web Browser.");
    EXPECT_EQ(boxes[1].first, "file:/etc/passwd");
    EXPECT_EQ(boxes[1].second, "Unable to start browser");
}

TEST_F(BannerTest, StopEndsAStalledDownloadAndABlockedEchoWithinItsBound)
{
    // A download that never moves.
    m_downloads.Set(kListUrl, {adtest::Script::Kind::Stall, ""});
    m_banner->StartBanner();
    // The stop must meet a download already under way, so the test first waits until the list was
    // requested.
    ASSERT_TRUE(WaitFor([&] { return !m_downloads.Urls().empty(); }));
    auto start = std::chrono::steady_clock::now();
    m_banner->StopBanner();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(m_banner->State(), BANNER_IDLE);
    EXPECT_TRUE(WorkersDone());
    EXPECT_FALSE(m_banner->TimerRunning());

    // An echo that never answers.
    ResetBannerProcessState();
    // The first start had already found the host reachable. Without the reset just before, no echo
    // would be sent and the wait for entered would time out.
    m_pinger->block = true;
    m_banner->StartBanner();
    ASSERT_TRUE(WaitFor([&] { return m_pinger->entered.load(); }));
    start = std::chrono::steady_clock::now();
    m_banner->StopBanner();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(m_banner->State(), BANNER_IDLE);
    // A closure posted by the stopped start does nothing.
    Pump();
    EXPECT_FALSE(m_banner->TimerRunning());
}

TEST_F(BannerTest, EachAdImageIsDecodedOnceAndNeverOnTheLobbyThread)
{
    constexpr uint32_t kGreen = vnw::RgbColour(0, 255, 0);
    constexpr uint32_t kBlue = vnw::RgbColour(0, 0, 255);
    const std::string a = MakeBmp(8, 8, kGreen), b = MakeBmp(8, 8, kBlue);
    WriteFile(m_dir + "a.bmp", a);
    WriteFile(m_dir + "b.bmp", b);
    std::mutex mutex;
    std::map<std::string, int> decodes;
    bool onLobby = false;
    // The test thread stands for the lobby thread, since it pumps the posts, ticks and paints.
    const auto lobby = std::this_thread::get_id();
    SetAdImageLoadObserver([&](const std::string& path) {
        std::lock_guard lock(mutex);
        ++decodes[path];
        onLobby = onLobby || std::this_thread::get_id() == lobby;
    });
    StartRotating("[AdList]\n" + Entry(0, "a.bmp", static_cast<int>(a.size()))
        + Entry(1, "b.bmp", static_cast<int>(b.size())));
    for (int round = 0; round < 3; ++round) {
        for (uint32_t colour : {kGreen, kBlue}) {
            SCOPED_TRACE(round);
            Tick();
            // The ad's image shows once it is decoded (the red default image until then).
            vnw::ImageSurface dc(600, 64);
            // The decode finishes on its worker at some later moment, so the banner is painted
            // again and again until the ad's colour shows.
            EXPECT_TRUE(WaitFor([&] {
                m_banner->Paint(dc);
                return dc.GetPixel(4, 4) == colour;
            }));
        }
    }
    std::lock_guard lock(mutex);
    EXPECT_FALSE(onLobby);
    // Each ad was shown in three rounds and painted at least three times, so a count of 1 means
    // that the decoded image was kept between its turns.
    EXPECT_EQ(decodes[m_dir + "a.bmp"], 1);
    EXPECT_EQ(decodes[m_dir + "b.bmp"], 1);
}

TEST_F(BannerTest, StopEndsADecodeInFlightAndKeepsTheFile)
{
    const std::string bmp = MakeBmp(8, 8, kRed);
    WriteFile(m_dir + "a.bmp", bmp);
    std::atomic<bool> entered {false};
    std::atomic<bool> sawStop {false};
    SetAdImageLoadObserver([&](const std::string&) {
        entered = true;
        // Holds the decode until its worker is asked to stop (at most 10 s).
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!vnw::WorkerThread::CurrentStopToken().stop_requested()
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        sawStop = vnw::WorkerThread::CurrentStopToken().stop_requested();
    });
    StartRotating("[AdList]\n" + Entry(0, "a.bmp", static_cast<int>(bmp.size())));
    Tick();
    vnw::ImageSurface dc(600, 64);
    m_banner->Paint(dc);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    m_banner->StopBanner();
    // There is no wait before this check, so it also demands that StopBanner return only after the
    // observer has seen the stop request.
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(m_banner->State(), BANNER_IDLE);
    // A stopped decode is no unreadable image.
    EXPECT_TRUE(std::filesystem::exists(m_dir + "a.bmp"));
}

TEST_F(BannerTest, AnImageThatCannotBeReadIsDeletedOnceItsDecodeFailed)
{
    WriteFile(m_dir + "a.jpg", "not a picture");
    // The text is 13 bytes long, the same as the Size given, so it is the failed decode and not a
    // wrong size that gets the file deleted.
    StartRotating("[AdList]\n" + Entry(0, "a.jpg", 13));
    Tick();
    vnw::ImageSurface dc(600, 64);
    EXPECT_TRUE(WaitFor([&] {
        m_banner->Paint(dc);
        return !std::filesystem::exists(m_dir + "a.jpg");
    }));
    EXPECT_EQ(dc.GetPixel(4, 4), kRed); // the default image in its place
}

} // namespace
