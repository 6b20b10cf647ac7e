// JPEG files made here with libjpeg, read into 8-bit palette images and saved again.
#include "ImageTestSupport.h"

#include "platform/WorkerThread.h"
#include "web/Image.h"
#include "web/ImageJPEG.h"
#include "web/ImageSurface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace imagetest;

namespace {

// GoogleTest builds a new fixture for each test, so files and changed settings do not carry over
// from one test to the next, even after a failed ASSERT.
class JpegTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = m_folder.File(name);
        WriteFileBytes(path, bytes);
        return path;
    }

    // 600 x 64: the top half a gradient of many colours, the bottom half red on the left and
    // blue on the right.
    static Bytes BannerPixels()
    {
        Bytes rgb(600 * 64 * 3);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 600; ++x) {
                std::uint8_t* p = &rgb[(y * 600 + x) * 3];
                if (y < 32) {
                    // Red rises from 0 at the left edge to 255 at x = 599 while blue falls the
                    // same way, and green climbs to 248 by row 31. That gives far more colours
                    // than the palette may hold.
                    p[0] = static_cast<std::uint8_t>(x * 255 / 599);
                    p[1] = static_cast<std::uint8_t>(y * 8);
                    p[2] = static_cast<std::uint8_t>(255 - x * 255 / 599);
                } else if (x < 300) {
                    p[0] = 255, p[1] = 0, p[2] = 0;
                } else {
                    p[0] = 0, p[1] = 0, p[2] = 255;
                }
            }
        }
        return rgb;
    }

    // The colour shown at (x, y) of the picture, counted from the top.
    static std::uint32_t ShownAt(const CImage& image, int x, int y)
    {
        // y counts from the top here, but GetIndex counts from the bottom. Each call draws the
        // whole picture to read one pixel.
        vnw::ImageSurface surface(image.GetWidth(), image.GetHeight(), 0);
        image.Draw(&surface, 0, 0);
        return surface.GetPixel(x, y);
    }

    // JPEG is lossy and the palette is reduced, so colours are compared by range and not exactly.
    // The points tested lie well inside their halves, away from edges where colours bleed.
    static void ExpectRed(std::uint32_t c)
    {
        EXPECT_GT(Red(c), 200) << std::hex << c;
        EXPECT_LT(Blue(c), 60) << std::hex << c;
        EXPECT_LT(Green(c), 60) << std::hex << c;
    }

    static void ExpectBlue(std::uint32_t c)
    {
        EXPECT_GT(Blue(c), 200) << std::hex << c;
        EXPECT_LT(Red(c), 60) << std::hex << c;
    }

    TempFolder m_folder;
    SettingsGuard m_settings;
};

TEST_F(JpegTest, GreyBecomesEightBitsWithTheGreySteps)
{
    Bytes grey(16 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            grey[y * 16 + x] = static_cast<std::uint8_t>(y < 4 ? 20 : 230);
    // Quality 100 keeps the loss small enough for the tolerance of 3, although the step from 20 to
    // 230 falls in the middle of an 8 x 8 block.
    CImage image(Write("grey.jpg", EncodeJpeg(16, 8, 1, grey, 100)));
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 16);
    EXPECT_EQ(image.GetHeight(), 8);
    EXPECT_EQ(image.GetDepth(), 8);
    EXPECT_EQ(image.GetFlags(), 3);
    ASSERT_NE(image.GetPalette(), nullptr);
    ASSERT_EQ(image.GetPalette()->GetEntryCount(), 256);
    // Entry i has to be grey i, so that a pixel's index is also its brightness; the GetIndex
    // checks below rely on it.
    for (int i = 0; i < 256; ++i) {
        std::uint8_t r, g, b;
        ASSERT_TRUE(image.GetPalette()->GetRGB(i, r, g, b));
        ASSERT_TRUE(r == i && g == i && b == i) << i;
    }
    // The picture's top rows (dark) are the DIB's last.
    EXPECT_NEAR(image.GetIndex(3, 7), 20, 3);
    EXPECT_NEAR(image.GetIndex(3, 0), 230, 3);
    EXPECT_NEAR(Red(ShownAt(image, 3, 0)), 20, 3);
}

TEST_F(JpegTest, ColourIsQuantisedToAtMost128PaletteColours)
{
    CImage image(Write("banner.JPG", EncodeJpeg(600, 64, 3, BannerPixels())));
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetType(), CImage::TypeJPG);
    EXPECT_EQ(image.GetWidth(), 600);
    EXPECT_EQ(image.GetHeight(), 64);
    EXPECT_EQ(image.GetDepth(), 8);
    EXPECT_EQ(image.GetFlags(), 3);
    ASSERT_NE(image.GetPalette(), nullptr);
    EXPECT_LE(image.GetPalette()->GetEntryCount(), 128);
    // The lower bound catches a reduction that keeps too few colours for the gradient.
    EXPECT_GT(image.GetPalette()->GetEntryCount(), 16);
    std::set<int> used;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 600; ++x)
            used.insert(image.GetIndex(x, y));
    // The set is sorted, so rbegin() is the highest index in use. An index at or above the entry
    // count would have no colour.
    EXPECT_LT(*used.rbegin(), image.GetPalette()->GetEntryCount());
    ExpectRed(ShownAt(image, 100, 50));
    ExpectBlue(ShownAt(image, 500, 50));
}

TEST_F(JpegTest, SavedAtQuality30ReadsBackWithItsColours)
{
    CImage image(Write("banner.jpg", EncodeJpeg(600, 64, 3, BannerPixels())));
    ASSERT_TRUE(image.IsValid());
    // The quality belongs to CImageJPEG and not to CImage, so the test needs the implementation
    // behind the image; the cast gives null if that is of another kind.
    auto* jpeg = dynamic_cast<CImageJPEG*>(image.GetImpl());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->GetQuality(), 30);
    const std::string saved = m_folder.File("saved.jpg");
    ASSERT_TRUE(jpeg->SaveFile(saved));
    CImage again(saved);
    ASSERT_TRUE(again.IsValid());
    EXPECT_EQ(again.GetWidth(), 600);
    EXPECT_EQ(again.GetHeight(), 64);
    ExpectRed(ShownAt(again, 100, 50));
    ExpectBlue(ShownAt(again, 500, 50));

    // A true-colour image passes its blue, green, red bytes as red, green, blue.
    CImageJPEG rgb;
    ASSERT_TRUE(rgb.Create(32, 16, 24, -1));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            rgb.SetRGB(x, y, 255, 0, 0);
    // If the bytes were passed on in their stored order, this red picture would come back blue.
    ASSERT_TRUE(rgb.SaveFile(m_folder.File("red.jpg")));
    CImage red(m_folder.File("red.jpg"));
    ASSERT_TRUE(red.IsValid());
    ExpectRed(ShownAt(red, 16, 8));

    EXPECT_FALSE(CImageJPEG().SaveFile(m_folder.File("empty.jpg")));
    EXPECT_FALSE(rgb.SaveFile(m_folder.File("no/such/folder.jpg")));
}

// The offset of the baseline frame header's height in an encoded JPEG.
std::size_t FrameSizeAt(const Bytes& jpeg)
{
    // The marker FF C0 is followed by two length bytes and one precision byte, so the height is at
    // i + 5 and the width at i + 7. The bound keeps these four bytes inside the vector. A hit
    // gives at least 5, which leaves 0 free to mean not found.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
            return i + 5;
    return 0;
}

TEST_F(JpegTest, BrokenOrOversizedFilesFailWithoutAnImage)
{
    const Bytes good = EncodeJpeg(600, 64, 3, BannerPixels());
    const std::size_t sof = FrameSizeAt(good);
    ASSERT_NE(sof, 0u);
    Bytes huge = good; // 65500 x 65500 announced by a few bytes
    // Both values are stored high byte first: 0xFF 0xDC is 65500.
    huge[sof] = huge[sof + 2] = 0xFF;
    huge[sof + 1] = huge[sof + 3] = 0xDC;
    Bytes zeroWidth = good;
    zeroWidth[sof + 2] = zeroWidth[sof + 3] = 0;
    Bytes headerOnly(good.begin(), good.begin() + 20);
    Bytes garbage(500);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);

    const std::pair<const char*, Bytes> cases[] = {
        {"65500 x 65500", huge},
        {"zero width", zeroWidth},
        {"cut inside the headers", headerOnly},
        {"not a JPEG", garbage},
        {"empty", Bytes()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        CImage image(Write("bad.jpg", bytes));
        // The implementation object exists even for an empty or garbage file, so a non-null
        // GetImpl() says nothing about success; IsValid() does.
        EXPECT_NE(image.GetImpl(), nullptr);
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetWidth(), 0);
        EXPECT_EQ(image.GetHeight(), 0);
    }
    EXPECT_FALSE(CImage(m_folder.File("missing.jpg")).IsValid());

    // The limits are the settings'.
    const std::string path = Write("good.jpg", good);
    // One below the width fails and exactly 600 passes, so the limit itself is allowed. The side
    // limit has to be raised again before the byte limit is tried, or it would still cause the
    // refusal. The byte limit counts one byte a pixel, 600 x 64 = 38400, and not the three of the
    // decoded colours.
    vnw::GetSettings().imageMaxSide = 599;
    EXPECT_FALSE(CImage(path).IsValid());
    vnw::GetSettings().imageMaxSide = 600;
    vnw::GetSettings().imageMaxPixelBytes = 600 * 64 - 1;
    EXPECT_FALSE(CImage(path).IsValid());
    vnw::GetSettings().imageMaxPixelBytes = 600 * 64;
    EXPECT_TRUE(CImage(path).IsValid());
}

TEST_F(JpegTest, TruncatedScanDataStillGivesAWholeImage)
{
    // libjpeg treats a missing end as a warning and fills the rest; the downloader's temporary
    // file is what keeps a half-downloaded image from being shown.
    Bytes cut = EncodeJpeg(600, 64, 3, BannerPixels());
    cut.resize(cut.size() / 2);
    CImage image(Write("cut.jpg", cut));
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 600);
    EXPECT_EQ(image.GetHeight(), 64);
}

TEST_F(JpegTest, ADecodeOnAWorkerAskedToStopEndsWithoutAnImage)
{
    const Bytes jpeg = EncodeJpeg(600, 64, 3, BannerPixels());
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "running");
        // Stays -1 if the worker never gets as far as storing a result, which matches neither
        // expected value.
        std::atomic<int> result {-1};
        // Holds the worker back until the stop request has been made; without it the decode could
        // finish first and the stopped case would depend on timing.
        std::atomic<bool> go {false};
        vnw::WorkerThread worker;
        // The stop token is not handed to the image, so the decode has to find out about the
        // request through the thread it runs on. The lambda refers to result and go, which are
        // declared before the worker and so outlive it.
        ASSERT_TRUE(worker.Start([&](std::stop_token) -> uint32_t {
            while (!go)
                std::this_thread::yield();
            CImageJPEG image;
            std::FILE* file = OpenBytes(jpeg);
            result = image.ReadStream(file) && image.HasDIB() ? 1 : 0;
            std::fclose(file);
            return 0;
        }));
        if (stop)
            worker.RequestStop();
        go = true;
        ASSERT_TRUE(worker.Join(10000));
        // The run without a stop shows that these bytes do decode on a worker, so the 0 in the
        // other run comes from the request.
        EXPECT_EQ(result, stop ? 0 : 1);
    }
}

} // namespace
