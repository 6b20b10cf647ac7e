// The lobby thread's longest block while the banner rotates a large JPEG (8000 x 8000, as ad
// servers send them) and a banner-sized BMP at VisibleTime 1000, beside the old way of showing
// an ad: its image decoded on the lobby thread at the change (one LoadAdImage of the JPEG),
// measured in the same run in interleaved blocks. A block starts the banner, drives its timer
// and paints as the lobby does for four ad changes, timing every call the lobby thread makes
// (timer tick, paint, posted closure), and stops it. Prints per block the longest call, the
// lobby thread's busy share and the raw decode, then min/median/max and their ratio.
//
// VNW_BENCH_SMOKE=1 uses a 2000 x 2000 JPEG, VisibleTime 200 and two blocks.
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "web/AdBanner.h"
#include "web/BannerHelpers.h"

#include "tests/gui/bannerwnd/BannerTestSupport.h"

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A colourful picture, row by row, so that the quantiser has work as with a photograph.
bool WriteJpeg(const std::string& path, int side)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(side);
    cinfo.image_height = static_cast<JDIMENSION>(side);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 60, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(side) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < side; ++x) {
            row[x * 3 + 0] = static_cast<JSAMPLE>((x * 7 + y) >> 4);
            row[x * 3 + 1] = static_cast<JSAMPLE>((y * 5 ^ x) >> 3);
            row[x * 3 + 2] = static_cast<JSAMPLE>(((x + y) * 3) >> 5);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

std::string Bmp(int width, int height)
{
    const int row = bannertest::BmpRowBytes(width);
    std::string out = bannertest::BmpHeaders(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < row; ++x)
            out.push_back(static_cast<char>(x * 3 + y));
    return out;
}

// Hands out the list; every other download fails (the images are in the cache already).
class ListDownloader : public IAdDownloader {
public:
    ListDownloader(AdDownloadRequest request, std::string list)
        : m_request(std::move(request))
        , m_list(std::move(list))
    {
    }
    void Start() override { }
    void GetStatus(int* running, int* done, uint16_t* percent) override
    {
        *running = !m_list.empty();
        *done = *running;
        *percent = *done ? 100 : 0;
    }
    void Stop(uint32_t) override { }
    bool DetachFile() override
    {
        std::ofstream out(m_request.directory + m_request.fileName, std::ios::binary | std::ios::trunc);
        out << m_list;
        return static_cast<bool>(out);
    }

private:
    AdDownloadRequest m_request;
    std::string m_list;
};

class View : public IBannerView {
public:
    BannerRect ClientRect() override { return {0, 0, 600, 64}; }
    void Invalidate() override { dirty = true; }
    void PaintNow() override { dirty = true; }
    bool StartTimer(int) override { return true; }
    void StopTimer() override { }
    bool MayShowPopup(int) override { return false; }
    bool ShowPopup(const std::string&) override { return false; }
    void SetPopupText(const std::string&) override { }
    void HidePopup() override { }
    void DestroyPopup() override { }
    void* BrowserParent() override { return nullptr; }
    bool dirty = false;
};

struct Stats {
    std::vector<double> v;
    double Min() const { return *std::min_element(v.begin(), v.end()); }
    double Max() const { return *std::max_element(v.begin(), v.end()); }
    double Median() const
    {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

struct BlockResult {
    double longestMs = 0;
    double busyShare = 0;
    bool bigShown = false;
};

// One start of the banner, four ad changes and the stop, as the lobby thread runs them.
BlockResult RunBanner(const std::string& big, int visibleMs)
{
    auto banner = CAdBanner::Make();
    View view;
    std::mutex mutex;
    std::deque<std::function<void()>> posts;
    banner->SetView(&view);
    banner->m_post = [&](std::function<void()> fn) {
        std::lock_guard lock(mutex);
        posts.push_back(std::move(fn));
        return true;
    };
    banner->m_pPinger = std::make_unique<bannertest::LoopbackPinger>();
    banner->m_bForceImageMode = TRUE;
    banner->m_bShowDefaultImage = TRUE;
    banner->m_pDefaultImage = std::make_unique<vnw::ImageSurface>(20, 20, 0x000000FF);
    vnw::ImageSurface dc(600, 64);

    BlockResult result;
    Clock::duration busy {};
    auto timed = [&](auto&& fn) {
        const auto start = Clock::now();
        fn();
        const auto spent = Clock::now() - start;
        busy += spent;
        result.longestMs = std::max(result.longestMs, Ms(spent));
    };
    auto pump = [&] {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(posts);
        }
        for (auto& fn : now)
            timed(fn);
    };

    banner->StartBanner();
    const auto started = Clock::now();
    while ((banner->State() != BANNER_ROTATING || !banner->m_pListThread.IsEmpty())
        && Clock::now() < started + std::chrono::seconds(10)) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.longestMs = 0;
    busy = {};
    const int period = vnw::GetSettings().bannerTimerMs;
    const auto begin = Clock::now();
    int changes = 0;
    int last = banner->CurrentAd();
    // Four changes, and then as long as the big image has not been shown from its cache.
    const auto limit = begin + std::chrono::milliseconds(visibleMs * 12);
    while ((changes < 4 || !result.bigShown) && Clock::now() < limit) {
        const auto tick = Clock::now();
        timed([&] { banner->OnTimer(); });
        pump();
        if (view.dirty) {
            view.dirty = false;
            timed([&] { banner->Paint(dc); });
        }
        if (banner->CurrentAd() != last) {
            last = banner->CurrentAd();
            ++changes;
        }
        if (changes >= 3 && banner->ImagePath() == big && banner->ShownImage())
            result.bigShown = true;
        std::this_thread::sleep_until(tick + std::chrono::milliseconds(period));
    }
    result.busyShare = Ms(busy) / Ms(Clock::now() - begin);
    banner->StopBanner();
    return result;
}

} // namespace

int main()
{
    const bool smoke = std::getenv("VNW_BENCH_SMOKE") != nullptr;
    const int side = smoke ? 2000 : 8000;
    const int visibleMs = smoke ? 200 : 1000;
    const int blocks = smoke ? 2 : 5;

    char pattern[] = "/tmp/vnw-bench-banner-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string dir = std::string(pattern) + "/";
    const std::string big = dir + "big.jpg";
    const std::string small = dir + "small.bmp";
    if (!WriteJpeg(big, side))
        return 1;
    std::ofstream(small, std::ios::binary) << Bmp(596, 60);
    const auto bigSize = std::filesystem::file_size(big);
    const auto smallSize = std::filesystem::file_size(small);

    auto& settings = vnw::GetSettings();
    settings.adCacheDir = dir;
    settings.httpHost = "ads.bench";
    settings.adDownloadPollMs = 1;
    const std::string list = "[AdList]\nFile00=big.jpg\nSrcPath00=http://img.bench/ads\nSize00="
        + std::to_string(bigSize) + "\nVisibleTime00=" + std::to_string(visibleMs)
        + "\nFile01=small.bmp\nSrcPath01=http://img.bench/ads\nSize01=" + std::to_string(smallSize)
        + "\nVisibleTime01=" + std::to_string(visibleMs) + "\n";
    SetAdDownloaderFactory([&](const AdDownloadRequest& request) -> std::unique_ptr<IAdDownloader> {
        const bool isList = request.url.find("AdDriver.exe") != std::string::npos;
        return std::make_unique<ListDownloader>(request, isList ? list : std::string());
    });

    std::printf("banner: %d x %d JPEG of %.1f MB and a 596 x 60 BMP, VisibleTime %d, %d blocks\n", side, side,
        static_cast<double>(bigSize) / 1e6, visibleMs, blocks);
    Stats raw, longest, busy, ratio;
    bool allShown = true;
    for (int block = 0; block < blocks; ++block) {
        // The old way: the ad's image decoded on the lobby thread at the change.
        const auto start = Clock::now();
        auto image = LoadAdImage(big);
        const double rawMs = Ms(Clock::now() - start);
        if (!image) {
            std::printf("the large image cannot be read\n");
            return 1;
        }
        image.reset();
        // A registry of its own: no clean-up from an earlier block removes the large image,
        // which is above the cache's byte limit.
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        const BlockResult r = RunBanner(big, visibleMs);
        allShown = allShown && r.bigShown;
        raw.v.push_back(rawMs);
        longest.v.push_back(r.longestMs);
        busy.v.push_back(r.busyShare * 100);
        ratio.v.push_back(r.longestMs / rawMs);
        std::printf("  block %d: decode on the lobby thread %8.2f ms | banner's longest lobby call %6.3f ms, "
                    "lobby busy %5.2f %%\n",
            block, rawMs, r.longestMs, r.busyShare * 100);
    }
    std::printf("decode on the lobby thread (raw)  min %8.2f  median %8.2f  max %8.2f ms\n", raw.Min(),
        raw.Median(), raw.Max());
    std::printf("banner's longest lobby call       min %8.3f  median %8.3f  max %8.3f ms\n", longest.Min(),
        longest.Median(), longest.Max());
    std::printf("lobby thread busy                 min %8.2f  median %8.2f  max %8.2f %%\n", busy.Min(),
        busy.Median(), busy.Max());
    std::printf("ratio longest call / raw decode   min %8.5f  median %8.5f  max %8.5f\n", ratio.Min(),
        ratio.Median(), ratio.Max());
    std::printf("the large image was shown in every block: %s\n", allShown ? "yes" : "NO");

    SetAdDownloaderFactory({});
    vnw::SetRegistry(nullptr);
    std::filesystem::remove_all(dir);
    return allShown ? 0 : 1;
}
