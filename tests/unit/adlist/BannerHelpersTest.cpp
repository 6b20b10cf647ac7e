/*
 * Checks the banner helpers: the nested wait cursor, file extensions, drawing and loading of ad
 * images, downloads with retries and limits, and opening links. The helpers reach the cursor,
 * clock, downloader, message boxes and shell opener through process-wide hooks, so a test installs
 * a fake, calls the helper and reads what the fake recorded. A hook that points at a local object
 * has to be replaced or cleared once that object is gone. Drawing is checked pixel by pixel
 * against colours computed from the position in the image. Downloads that would not end by
 * themselves run on a second thread, which the test ends through the abort flag.
 */
#include "AdTestSupport.h"

#include "platform/ShellOpen.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"
#include "web/BannerHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using adtest::AdFixture;
using adtest::Script;

namespace {

// ---- wait cursor ----

class CountingCursor : public IBusyCursor {
public:
    void BeginBusy() override { ++begins; }
    void EndBusy() override { ++ends; }
    int begins = 0;
    int ends = 0;
};

// Pushes are counted: two of them call BeginBusy() once, and only the pop that brings the count
// back to zero calls EndBusy().
TEST(WaitCursorTest, NestsAndRestoresOnTheLastPop)
{
    CountingCursor cursor;
    SetBusyCursor(&cursor);
    EXPECT_FALSE(IsWaitCursorOn());
    PushWaitCursor();
    PushWaitCursor();
    PopWaitCursor();
    EXPECT_TRUE(IsWaitCursorOn());
    EXPECT_EQ(cursor.begins, 1);
    EXPECT_EQ(cursor.ends, 0);
    PopWaitCursor();
    EXPECT_FALSE(IsWaitCursorOn());
    EXPECT_EQ(cursor.ends, 1);
    PopWaitCursor(); // unmatched: stays off, and never goes below zero
    PushWaitCursor();
    // Shows that the unmatched pop left the count at zero. Had it dropped to -1, this push would
    // only have brought it back to 0 and the cursor would not have begun again.
    EXPECT_EQ(cursor.begins, 2);
    PopWaitCursor();
    // The cursor is a local object, so the hook must be cleared before the test returns.
    SetBusyCursor(nullptr);
}

// The case of the extension is kept. A name without a dot and a name ending in one both give an
// empty string.
TEST(FileExtensionTest, TextAfterTheLastDot)
{
    EXPECT_EQ(GetFileExtension("/c/ad.one.JPG"), "JPG");
    EXPECT_EQ(GetFileExtension("/c/noext"), "");
    EXPECT_EQ(GetFileExtension("/c/trailing."), "");
}

// ---- drawing ----

// An image whose every pixel differs, addressed top-down.
std::unique_ptr<CImage> MakeImage(int width, int height)
{
    auto image = std::make_unique<CImage>();
    EXPECT_TRUE(image->Create(width, height, 24, 0));
    for (int y = 0; y < height; ++y) {
        // SetRGB() counts rows from the bottom, so row y from the top is stored at height - 1 - y.
        // The colours stay distinct up to 32 pixels a side: x = 31 gives 249, but x = 32 gives
        // 257, which wraps to 1 in a byte.
        for (int x = 0; x < width; ++x)
            image->SetRGB(
                x, height - 1 - y, static_cast<uint8_t>(x * 8 + 1), static_cast<uint8_t>(y * 8 + 1), 0x55);
    }
    return image;
}

// The surfaces start out in this colour, so a pixel that is still white was not drawn on.
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kFillColour = 0x00123456;

// The colour MakeImage() gives the pixel at x, y counted from the top left. Both use the same
// formula and must change together.
uint32_t ImagePixel(int x, int y)
{
    return vnw::RgbColour(static_cast<uint8_t>(x * 8 + 1), static_cast<uint8_t>(y * 8 + 1), 0x55);
}

TEST(DrawAdImageTest, SolidFillCoversExactlyTheUncoveredArea)
{
    struct {
        const char* name;
        int imageW, imageH, w, h;
    } cases[] = {{"same size", 20, 10, 20, 10}, {"narrower", 10, 10, 20, 10}, {"lower", 20, 6, 20, 10},
        {"both", 12, 7, 20, 10}, {"larger", 30, 20, 20, 10}};
    // The offset leaves a white border on all sides: the 20 x 10 area covers x 2-21 and y 3-12 of
    // the 40 x 20 surface, so drawing outside it shows up.
    const int x0 = 2, y0 = 3;
    for (const auto& c : cases) {
        vnw::ImageSurface surface(40, 20, kWhite);
        auto image = MakeImage(c.imageW, c.imageH);
        DrawAdImage(&surface, image.get(), x0, y0, c.w, c.h, CORNER_NONE, CORNER_NONE, 1, kFillColour);
        for (int y = 0; y < surface.Height(); ++y) {
            for (int x = 0; x < surface.Width(); ++x) {
                bool inArea = x >= x0 && x < x0 + c.w && y >= y0 && y < y0 + c.h;
                // In the "both" case the 12 x 7 image covers x 2-13 and y 3-9. Pixel (14, 3) must
                // then have the fill colour and (22, 3) must still be white. In the "larger" case
                // the image is cut off at the area's edge.
                bool inImage = inArea && x < x0 + c.imageW && y < y0 + c.imageH;
                uint32_t expected = inImage ? ImagePixel(x - x0, y - y0) : inArea ? kFillColour : kWhite;
                ASSERT_EQ(surface.GetPixel(x, y), expected) << c.name << " at " << x << "," << y;
            }
        }
    }
}

// With a corner or position given, the space beside the image is filled from a square of the image
// instead of the solid colour. Only the columns to the right of the image are compared.
TEST(DrawAdImageTest, TilesRepeatTheChosenSquare)
{
    struct {
        const char* name;
        int imageW, imageH, x, y, tile;
        int tx, ty; // the square's origin in the image
    } cases[] = {
        {"LR 8: the bottom-right square once", 16, 16, CORNER_LR, CORNER_LR, 8, 8, 8},
        {"UR 4", 16, 16, CORNER_UR, CORNER_UR, 4, 12, 0},
        {"LL 2", 16, 16, CORNER_LL, CORNER_LL, 2, 0, 14},
        {"UL 8", 16, 16, CORNER_UL, CORNER_UL, 8, 0, 0},
        {"one pixel 64 times", 16, 16, 3, 5, 1, 3, 5},
        {"position inside", 16, 16, 6, 2, 4, 6, 2},
        {"position past the edge is kept inside", 16, 16, 40, 40, 4, 12, 12},
        {"image smaller than the tile", 4, 4, CORNER_LR, CORNER_LR, 8, 0, 0},
    };
    for (const auto& c : cases) {
        vnw::ImageSurface surface(48, 16, kWhite);
        auto image = MakeImage(c.imageW, c.imageH);
        DrawAdImage(&surface, image.get(), 0, 0, 48, 16, c.x, c.y, c.tile, kFillColour);
        for (int y = 0; y < 16; ++y) {
            for (int x = c.imageW; x < 48; ++x) {
                // The tile sizes divide 8, so the pattern repeats evenly within 8-pixel blocks.
                // For "UR 4" the square starts at column 16 - 4 = 12, and x = 21 gives 21 % 8 = 5,
                // 5 % 4 = 1, so column 13. The min() matters for the 4 x 4 image with tile 8,
                // whose last column and row are repeated.
                int sx = std::min(c.tx + (x % 8) % c.tile, c.imageW - 1);
                int sy = std::min(c.ty + (y % 8) % c.tile, c.imageH - 1);
                ASSERT_EQ(surface.GetPixel(x, y), ImagePixel(sx, sy)) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST(DrawAdImageTest, TallerImageShowsItsTopRowsAndNoImageDrawsNothing)
{
    vnw::ImageSurface surface(10, 10, kWhite);
    // Thirty rows are drawn into a height of five. Rows 0 to 4 must come from the top of the
    // image, and row 5 of the surface must stay untouched.
    auto image = MakeImage(10, 30);
    DrawAdImage(&surface, image.get(), 0, 0, 10, 5, CORNER_NONE, CORNER_NONE, 1, kFillColour);
    EXPECT_EQ(surface.GetPixel(0, 0), ImagePixel(0, 0));
    EXPECT_EQ(surface.GetPixel(9, 4), ImagePixel(9, 4));
    EXPECT_EQ(surface.GetPixel(0, 5), kWhite);

    vnw::ImageSurface untouched(10, 10, kWhite);
    // Without an image not even the fill colour is drawn.
    DrawAdImage(&untouched, nullptr, 0, 0, 10, 10, CORNER_NONE, CORNER_NONE, 1, kFillColour);
    EXPECT_EQ(untouched.GetPixel(5, 5), kWhite);
}

// A 24-bit 4 x 3 BMP, built by hand.
std::string SmallBmp()
{
    // Appends the lowest byte first, as BMP headers require: 130 in 4 bytes becomes 82 00 00 00 in
    // hex.
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string bmp = "BM";
    // The whole file is 130 bytes: a 14-byte file header, a 40-byte info header and 36 bytes of
    // pixels. A row is 4 x 3 = 12 bytes, already a multiple of 4, so it needs no padding; another
    // width might, and the sizes here would change with it.
    le(bmp, 14 + 40 + 36, 4);
    le(bmp, 0, 4);
    le(bmp, 14 + 40, 4);
    le(bmp, 40, 4);
    le(bmp, 4, 4); // width
    le(bmp, 3, 4); // height
    le(bmp, 1, 2);
    le(bmp, 24, 2);
    le(bmp, 0, 4); // BI_RGB
    le(bmp, 36, 4);
    le(bmp, 0, 4);
    le(bmp, 0, 4);
    le(bmp, 0, 4);
    le(bmp, 0, 4);
    bmp += std::string(36, '\x40');
    return bmp;
}

// The reader is chosen by the extension without regard to case, so the same bytes load as ".BMP"
// but not as ".png" or without an extension.
TEST_F(AdFixture, LoadAdImageGoesByExtension)
{
    WriteFile(m_dir + "ad.BMP", SmallBmp());
    auto loaded = LoadAdImage(m_dir + "ad.BMP");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetWidth(), 4);
    EXPECT_EQ(loaded->GetHeight(), 3);
    // No reader for other types, whatever the content.
    WriteFile(m_dir + "ad.png", SmallBmp());
    EXPECT_EQ(LoadAdImage(m_dir + "ad.png"), nullptr);
    WriteFile(m_dir + "ad", SmallBmp());
    EXPECT_EQ(LoadAdImage(m_dir + "ad"), nullptr);
    WriteFile(m_dir + "empty.jpg", "");
    // A known extension is not enough: empty, unreadable and absent files give null too.
    EXPECT_EQ(LoadAdImage(m_dir + "empty.jpg"), nullptr);
    WriteFile(m_dir + "junk.jpeg", "not a jpeg at all");
    EXPECT_EQ(LoadAdImage(m_dir + "junk.jpeg"), nullptr);
    EXPECT_EQ(LoadAdImage(m_dir + "missing.jpg"), nullptr);
}

// ---- downloads ----

class DownloadTest : public AdFixture {
protected:
    // All requests name the same target file, f.jpg in the cache folder, so a later delivery
    // overwrites an earlier one.
    AdDownloadRequest Request(const std::string& url)
    {
        return {url, m_dir, "f.jpg", "q", "anonymous", "pw"};
    }
};

TEST_F(DownloadTest, RetriesThreeTimesAndStopsOnAbort)
{
    // The URL has no script, so the attempts fail and the retries are used up. The last argument
    // is the poll interval in milliseconds, kept at 1 so that the test does not wait.
    EXPECT_FALSE(DownloadWithRetry(Request("http://fail/"), nullptr, 1));
    EXPECT_EQ(m_downloads.requests.size(), 3u);

    m_downloads.requests.clear();
    m_downloads.Set("http://ok/", {Script::Kind::Deliver, "jpeg"});
    EXPECT_TRUE(DownloadWithRetry(Request("http://ok/"), nullptr, 1));
    EXPECT_EQ(m_downloads.requests.size(), 1u);
    // The file appears only through DetachFile(), so this shows that a finished download was also
    // saved.
    EXPECT_TRUE(std::filesystem::exists(m_dir + "f.jpg"));

    // An abort set first still makes one attempt, which it stops at once.
    m_downloads.requests.clear();
    m_downloads.Set("http://slow/", {Script::Kind::Stall, ""});
    std::atomic<BOOL> abort {TRUE};
    EXPECT_FALSE(DownloadWithRetry(Request("http://slow/"), &abort, 1000));
    // One request, not three: an abort also rules out the retries.
    EXPECT_EQ(m_downloads.requests.size(), 1u);
    EXPECT_EQ(m_downloads.stops, 1);
    EXPECT_EQ(m_downloads.lastStopMs, 3000u);
}

TEST_F(DownloadTest, NoDownloaderMeansFailure)
{
    // A factory may hand back no downloader at all, and that must count as a failed attempt.
    SetAdDownloaderFactory([](const AdDownloadRequest&) { return std::unique_ptr<IAdDownloader>(); });
    EXPECT_FALSE(DownloadOnce(Request("http://x/"), nullptr, 1));
}

// A clock that moves one second at every look.
class SteppingClock : public adtest::FakeClock {
public:
    // Adding to the atomic returns the new value, so the first look gives 1,001,000. Time advances
    // with the polls and not with real time, so limits of many seconds are reached quickly.
    // Reading `tick` directly does not move it.
    int64_t TickMs() override { return tick += 1000; }
};

TEST_F(DownloadTest, StalledDownloadIsStoppedAfterTheLimit)
{
    SteppingClock clock;
    SetBannerClock(&clock);
    m_downloads.Set("http://stuck/", {Script::Kind::Stall, ""});
    EXPECT_FALSE(DownloadOnce(Request("http://stuck/"), nullptr, 1));
    EXPECT_EQ(m_downloads.stops, 1);
    EXPECT_EQ(m_downloads.lastStopMs, 3000u);
    // Stopped once more than 30 s had passed, not before.
    EXPECT_GE(clock.tick - 1'000'000, 31'000);
    // With one look at the start, at 1,001,000, the first look more than 30 s later reads
    // 1,032,000, an advance of 32,000. The range leaves one look of room on either side.
    EXPECT_LE(clock.tick - 1'000'000, 33'000);
}

TEST_F(DownloadTest, AnHttpDownloadEndsAtItsWholeLimitEvenWhileItProgresses)
{
    // Past 0 % the stall rule never fires: only HTTP has a limit on the whole download, as FTP's
    // percent always was true.
    struct {
        const char* url;
        bool limited;
    } cases[] = {{"http://crawl/", true}, {"HTTP://crawl/", true}, {"ftp://crawl/", false}};
    // The upper-case URL shows that the scheme is recognised in either case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        SteppingClock clock;
        SetBannerClock(&clock);
        // The counter belongs to the fixture and would otherwise carry over from the case before.
        m_downloads.stops = 0;
        m_downloads.Set(c.url, {Script::Kind::Crawl, ""});
        std::atomic<BOOL> abort {FALSE};
        // Runs on its own thread because the FTP attempt ends only when aborted. The clock and the
        // flag are declared before the future, so they outlive the task that uses them.
        auto result = std::async(std::launch::async, [&] { return DownloadOnce(Request(c.url), &abort, 1); });
        if (c.limited) {
            const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            abort = TRUE; // ends an attempt that kept running
            EXPECT_TRUE(ended);
            EXPECT_FALSE(result.get());
            EXPECT_EQ(m_downloads.stops, 1);
            EXPECT_EQ(m_downloads.lastStopMs, 3000u);
            EXPECT_GE(clock.tick - 1'000'000, 31'000);
            EXPECT_LE(clock.tick - 1'000'000, 33'000);
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Waits for 120 s of stepped time, four times the 30 s limit, and gives up after 10 s
            // of real time if the polling has stopped.
            while (clock.tick < 1'000'000 + 120'000 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_GE(clock.tick - 1'000'000, 120'000);
            // A zero wait only asks whether the task has ended; it must still be running here.
            EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
            abort = TRUE;
            EXPECT_FALSE(result.get());
        }
        // The stepping clock ends with this loop pass, so the fixture's clock goes back first.
        // get() has already ended the thread that was reading it.
        SetBannerClock(&m_clock);
    }
}

TEST_F(DownloadTest, AbortWakesThePoll)
{
    m_downloads.Set("http://stuck/", {Script::Kind::Stall, ""});
    std::atomic<BOOL> abort {FALSE};
    auto result = std::async(
        std::launch::async, [&] { return DownloadWithRetry(Request("http://stuck/"), &abort, 600000); });
    // Wait until the attempt is in its poll, then abort: the ten-minute poll must not hold it.
    while (m_downloads.Urls().empty())
        std::this_thread::yield();
    // The recorded request shows that the attempt has begun. From here the flag must both
    // interrupt the 600,000 ms wait and prevent a second attempt.
    abort = TRUE;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(m_downloads.requests.size(), 1u);
}

// ---- the browser ----

class RecordingBoxes : public IMessageBoxPresenter {
public:
    // Takes the lock because a box may be raised from another thread. A null caption is recorded
    // as "(default)" so tests can tell it from a given one, and the immediate IDOK keeps callers
    // from waiting for a person.
    int ShowMessageBoxEx(HWND owner, const std::string& text, const char* caption, unsigned flags) override
    {
        std::lock_guard lock(mutex);
        boxes.push_back({owner, text, caption ? caption : "(default)", flags});
        return IDOK;
    }
    // Leaves the locking to ShowMessageBoxEx(): the mutex is not recursive, so taking it here as
    // well would deadlock.
    int ShowMessageBox(const std::string& text, unsigned flags) override
    {
        return ShowMessageBoxEx(nullptr, text, nullptr, flags);
    }
    void ShowSocketErrorBox(const char*, unsigned, int) override { }
    void ShowSocketError(int) override { }
    void ShowSystemError(unsigned long, const char*) override { }

    struct Box {
        HWND owner;
        std::string text;
        std::string caption;
        unsigned flags;
    };
    std::mutex mutex;
    std::vector<Box> boxes;
};

class LaunchTest : public AdFixture {
protected:
    void SetUp() override
    {
        AdFixture::SetUp();
        ui::Install<IMessageBoxPresenter>(&m_boxes);
    }
    // Clears the opener hook and the presenter before the base class cleans up, since the hook may
    // refer to a test's locals and the presenter is a member of this fixture.
    void TearDown() override
    {
        vnw::SetShellOpenHook({});
        ui::Install<IMessageBoxPresenter>(nullptr);
        AdFixture::TearDown();
    }
    RecordingBoxes m_boxes;
};

TEST_F(LaunchTest, OnlyWebAndMailAddressesAreOpened)
{
    std::vector<std::string> opened;
    // Stands in for the opener: it notes the address, reports success at once through `done`, and
    // returns true for "started".
    vnw::SetShellOpenHook([&](const std::string& url, vnw::ShellOpenDone done) {
        opened.push_back(url);
        done(true);
        return true;
    });
    // Any recognisable value will do: the handle is only compared with what the box received.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    for (const char* url : {"http://a/b?playerId=x&gameId=QOR", "HTTPS://a/", "ftp://h/f", "MailTo:x@y"})
        EXPECT_TRUE(LaunchBrowser(owner, url)) << url;
    EXPECT_EQ(opened.size(), 4u);
    EXPECT_TRUE(m_boxes.boxes.empty());

    // Refused are other schemes, text that looks like a command option, a line break inside a web
    // address, an empty string and a scheme with nothing after it.
    for (const char* url :
        {"file:///etc/passwd", "javascript:alert(1)", "-x", "http://a/\nb", "", "http:", "gopher://h"}) {
        m_boxes.boxes.clear();
        EXPECT_FALSE(LaunchBrowser(owner, url)) << url;
        ASSERT_EQ(m_boxes.boxes.size(), 1u) << url;
        EXPECT_EQ(m_boxes.boxes[0].text, "Unable to start Web Browser.");
        EXPECT_EQ(m_boxes.boxes[0].caption, "(default)");
        EXPECT_EQ(m_boxes.boxes[0].flags, static_cast<unsigned>(MB_OK));
        EXPECT_EQ(m_boxes.boxes[0].owner, owner);
    }
    // The count is still four, so none of the refused addresses reached the opener.
    EXPECT_EQ(opened.size(), 4u);
    EXPECT_FALSE(LaunchBrowser(owner, nullptr));
}

// Three outcomes of a real child process: "true" starts and succeeds, "false" starts and then
// exits with a failure, and the last path cannot be started. LaunchBrowser() answers only whether
// the start worked, so "false" still gives TRUE and its box comes later.
TEST_F(LaunchTest, TheRealOpenerIsStartedAndWaitedForElsewhere)
{
    struct {
        const char* program;
        BOOL answer;
        bool laterBoxes;
    } cases[] = {{"true", TRUE, false}, {"false", TRUE, true}, {"/nonexistent/opener", FALSE, false}};
    for (const auto& c : cases) {
        vnw::GetSettings().shellOpenProgram = c.program;
        m_boxes.boxes.clear();
        // The promises are shared with the callbacks, which may run after this loop pass has
        // ended; nothing waits for `later` in the "true" case.
        auto later = std::make_shared<std::promise<void>>();
        auto done = std::make_shared<std::promise<bool>>();
        // The program's end is watched through the opener's own callback.
        ASSERT_EQ(vnw::ShellOpen("http://example.invalid/", [done](bool ok) { done->set_value(ok); }),
            c.answer == TRUE)
            << c.program;
        if (c.answer) {
            ASSERT_EQ(done->get_future().get(), !c.laterBoxes) << c.program;
        }

        BOOL answer = LaunchBrowser(nullptr, "http://example.invalid/", [later] { later->set_value(); });
        EXPECT_EQ(answer, c.answer) << c.program;
        if (c.laterBoxes) {
            // The callback passed to LaunchBrowser() signals that the late failure has been
            // handled, so the box can be counted without guessing a delay.
            ASSERT_EQ(later->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
            std::lock_guard lock(m_boxes.mutex);
            ASSERT_EQ(m_boxes.boxes.size(), 1u);
            EXPECT_EQ(m_boxes.boxes[0].text, "Unable to start Web Browser.");
        } else if (!c.answer) {
            // When the start itself fails, the box is already there when LaunchBrowser() returns,
            // so there is nothing to wait for.
            EXPECT_EQ(m_boxes.boxes.size(), 1u);
        }
    }
}

} // namespace
