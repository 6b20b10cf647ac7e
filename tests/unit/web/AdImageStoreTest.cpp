// The banner's decoded images: decoded on the store's worker, cut to the banner's area, kept
// under the byte limit, decoded again when the file or the area changes, and stopped at once.
#include "ImageTestSupport.h"

#include "platform/Settings.h"
#include "platform/WorkerThread.h"
#include "web/AdImageStore.h"
#include "web/BannerHelpers.h"
#include "web/ImageSurface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace imagetest;

namespace {

using State = CAdImageStore::State;

// A 24-bit BMP whose every pixel differs; `seed` changes them all.
Bytes PictureBmp(int width, int height, int seed = 0)
{
    BmpFile f;
    f.width = width;
    f.height = height;
    const int row = (width * 3 + 3) & ~3;
    f.pixels.assign(static_cast<size_t>(row * height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &f.pixels[static_cast<size_t>(y * row + x * 3)];
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>((x >> 8) * 16 + (y >> 8) + seed);
        }
    return f.Build();
}

std::vector<std::uint32_t> Shown(const CImage& image, int width, int height)
{
    vnw::ImageSurface surface(width, height, 0x00ABCDEF);
    image.Draw(&surface, 0, 0, width, height);
    return surface.Pixels();
}

class AdImageStoreTest : public ::testing::Test {
protected:
    void TearDown() override { SetAdImageLoadObserver({}); }

    // Asks until the store answers something other than Pending.
    CAdImageStore::Lookup Settled(const std::string& path, int width, int height)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        CAdImageStore::Lookup found = m_store.Get(path, width, height);
        while (found.state == State::Pending && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            found = m_store.Get(path, width, height);
        }
        return found;
    }

    SettingsGuard m_settings;
    TempFolder m_folder;
    CAdImageStore m_store;
};

TEST_F(AdImageStoreTest, KeepsTheCutTheAreaShowsAndDecodesAgainOnlyWhenFileOrAreaChange)
{
    const std::string path = m_folder.File("big.bmp");
    WriteFileBytes(path, PictureBmp(300, 200));
    auto full = LoadAdImage(path);
    ASSERT_NE(full, nullptr);
    std::atomic<bool> onThisThread {false};
    const auto me = std::this_thread::get_id();
    SetAdImageLoadObserver(
        [&](const std::string&) { onThisThread = onThisThread || std::this_thread::get_id() == me; });

    EXPECT_EQ(m_store.Get(path, 100, 50).state, State::Pending);
    auto found = Settled(path, 100, 50);
    ASSERT_EQ(found.state, State::Ready);
    EXPECT_EQ(found.image->GetWidth(), 100);
    EXPECT_EQ(found.image->GetHeight(), 50);
    EXPECT_EQ(Shown(*found.image, 100, 50), Shown(*full, 100, 50));
    EXPECT_FALSE(onThisThread);
    // Shown again, and in a smaller area: no decode.
    EXPECT_EQ(m_store.Get(path, 100, 50).image, found.image);
    EXPECT_EQ(m_store.Get(path, 40, 50).state, State::Ready);
    EXPECT_EQ(m_store.Decodes(), 1);
    EXPECT_LE(m_store.KeptBytes(), 100 * 3 * 50 + 1024);

    // A larger area: the smaller cut is shown until the larger one is there.
    found = m_store.Get(path, 250, 60);
    EXPECT_EQ(found.state, State::Pending);
    ASSERT_NE(found.image, nullptr);
    EXPECT_EQ(found.image->GetWidth(), 100);
    found = Settled(path, 250, 60);
    ASSERT_EQ(found.state, State::Ready);
    EXPECT_EQ(Shown(*found.image, 250, 60), Shown(*full, 250, 60));
    EXPECT_EQ(m_store.Decodes(), 2);

    // A new file under the name (a download): decoded afresh.
    WriteFileBytes(path, PictureBmp(30, 20, 77));
    found = Settled(path, 250, 60);
    ASSERT_EQ(found.state, State::Ready);
    EXPECT_EQ(found.image->GetWidth(), 30);
    EXPECT_EQ(m_store.Decodes(), 3);

    // No file, or no image: failed, and asked again only when the file changes.
    EXPECT_EQ(m_store.Get(m_folder.File("missing.bmp"), 10, 10).state, State::Failed);
    WriteFileBytes(m_folder.File("junk.jpg"), Bytes(100, 7));
    EXPECT_EQ(Settled(m_folder.File("junk.jpg"), 10, 10).state, State::Failed);
    EXPECT_EQ(m_store.Get(m_folder.File("junk.jpg"), 10, 10).state, State::Failed);
    EXPECT_EQ(m_store.Decodes(), 4);
}

TEST_F(AdImageStoreTest, KeptImagesStayUnderTheLimitTheLeastRecentlyShownGoFirst)
{
    // Each cut is 100 x 50 at 24 bits: 15 000 pixel bytes; two fit, three do not.
    vnw::GetSettings().adImageKeepBytes = 2 * (15000 + 40) + 100;
    const std::string a = m_folder.File("a.bmp"), b = m_folder.File("b.bmp"), c = m_folder.File("c.bmp");
    for (const std::string& path : {a, b, c})
        WriteFileBytes(path, PictureBmp(400, 300));
    ASSERT_EQ(Settled(a, 100, 50).state, State::Ready);
    ASSERT_EQ(Settled(b, 100, 50).state, State::Ready);
    ASSERT_EQ(Settled(a, 100, 50).state, State::Ready); // a is now the more recent
    ASSERT_EQ(Settled(c, 100, 50).state, State::Ready);
    EXPECT_EQ(m_store.Decodes(), 3);
    EXPECT_LE(m_store.KeptBytes(), vnw::GetSettings().adImageKeepBytes);
    EXPECT_EQ(m_store.Get(a, 100, 50).state, State::Ready);
    EXPECT_EQ(m_store.Get(b, 100, 50).state, State::Pending); // b went
}

TEST_F(AdImageStoreTest, StopEndsTheDecodeInFlightAndForgetsNothingAboutTheFile)
{
    const std::string path = m_folder.File("slow.bmp");
    WriteFileBytes(path, PictureBmp(20, 10));
    std::atomic<bool> entered {false};
    std::atomic<bool> sawStop {false};
    SetAdImageLoadObserver([&](const std::string&) {
        entered = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!vnw::WorkerThread::CurrentStopToken().stop_requested()
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = vnw::WorkerThread::CurrentStopToken().stop_requested();
    });
    EXPECT_EQ(m_store.Get(path, 20, 10).state, State::Pending);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!entered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(entered);
    m_store.Stop(5000);
    EXPECT_TRUE(sawStop);
    SetAdImageLoadObserver({});
    // The stopped decode left no verdict: the file is decoded at the next ask.
    EXPECT_EQ(m_store.Get(path, 20, 10).state, State::Pending);
    EXPECT_EQ(Settled(path, 20, 10).state, State::Ready);
}

} // namespace
