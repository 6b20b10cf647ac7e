#include "web/BannerHelpers.h"

#include "platform/Settings.h"
#include "web/Downloader.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <strings.h>
#include <thread>

namespace {

class SystemClock : public IBannerClock {
public:
    int64_t TickMs() override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    std::time_t Now() override { return std::time(nullptr); }
};

SystemClock g_systemClock;
std::atomic<IBannerClock*> g_clock {nullptr};

std::atomic<IBusyCursor*> g_busyCursor {nullptr};
// UI thread only, as the cursor itself.
int g_waitCursorCount = 0;

std::mutex g_factoryMutex;
AdDownloaderFactory g_factory; // under g_factoryMutex
std::function<void(const std::string&)> g_loadObserver; // under g_factoryMutex

class FileDownloaderAdapter : public IAdDownloader {
public:
    explicit FileDownloaderAdapter(const AdDownloadRequest& r)
        : m_downloader(r.url.c_str(), r.directory.c_str(), r.fileName.c_str(), r.query.c_str(),
            r.userName.c_str(), r.password.c_str())
    {
    }
    void Start() override { m_downloader.Start(); }
    void GetStatus(int* running, int* done, uint16_t* percent) override
    {
        m_downloader.GetStatus(running, done, percent);
    }
    void Stop(uint32_t timeoutMs) override { m_downloader.Stop(timeoutMs); }
    bool DetachFile() override
    {
        std::shared_ptr<vnw::LocalFile> file = m_downloader.DetachFile();
        if (!file)
            return false;
        file->Abort(); // closes without throwing; the data were flushed when it was taken
        return true;
    }

private:
    CFileDownloader m_downloader;
};

std::unique_ptr<IAdDownloader> MakeDownloader(const AdDownloadRequest& request)
{
    AdDownloaderFactory factory;
    {
        // The factory is copied under the lock and called after it is released, so a slow factory
        // blocks nobody and one that calls SetAdDownloaderFactory itself does not deadlock.
        std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    if (factory)
        return factory(request);
    return std::make_unique<FileDownloaderAdapter>(request);
}

bool IsSet(const std::atomic<BOOL>* abort)
{
    return abort && abort->load();
}

// Sleeps up to ms, waking early once abort is set, so that a stopping banner never waits a
// whole poll interval for its download.
void SleepUnlessAborted(uint32_t ms, const std::atomic<BOOL>* abort)
{
    constexpr uint32_t kSliceMs = 20;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!IsSet(abort)) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return;
        // Slices of at most 20 ms bound how late a set abort flag is noticed: a 50 ms wait sleeps
        // 20, 20 and then what is left, about 10. The clock is the real one, so an installed
        // IBannerClock does not shorten the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kSliceMs)));
    }
}

// ASCII only, so the result does not depend on the locale, and a negative char passes through
// unchanged, which std::tolower does not allow for.
char ToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

IBannerClock& GetBannerClock()
{
    // The acquire pairs with the release in SetBannerClock, so a thread that sees the pointer also
    // sees the finished object behind it.
    IBannerClock* clock = g_clock.load(std::memory_order_acquire);
    return clock ? *clock : g_systemClock;
}

void SetBannerClock(IBannerClock* clock)
{
    g_clock.store(clock, std::memory_order_release);
}

void SetBusyCursor(IBusyCursor* cursor)
{
    g_busyCursor.store(cursor, std::memory_order_release);
}

void PushWaitCursor()
{
    if (++g_waitCursorCount == 1) {
        if (IBusyCursor* cursor = g_busyCursor.load(std::memory_order_acquire))
            cursor->BeginBusy();
    }
}

void PopWaitCursor()
{
    // An unmatched pop leaves the count at 0 rather than below.
    if (g_waitCursorCount == 0)
        return;
    if (--g_waitCursorCount == 0) {
        if (IBusyCursor* cursor = g_busyCursor.load(std::memory_order_acquire))
            cursor->EndBusy();
    }
}

BOOL IsWaitCursorOn()
{
    return g_waitCursorCount > 0 ? TRUE : FALSE;
}

std::string GetFileExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

void SetAdDownloaderFactory(AdDownloaderFactory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

BOOL DownloadOnce(const AdDownloadRequest& request, const std::atomic<BOOL>* abort, uint32_t pollMs)
{
    try {
        std::unique_ptr<IAdDownloader> downloader = MakeDownloader(request);
        if (!downloader)
            return FALSE;
        IBannerClock& clock = GetBannerClock();
        const vnw::Settings& settings = vnw::GetSettings();
        // HTTP reports its percent on the way, so a server that trickles after its first block
        // never stalls at 0 %: the whole HTTP download has a limit of its own.
        const bool http = strncasecmp(request.url.c_str(), "http:", 5) == 0;
        const int64_t start = clock.TickMs();
        downloader->Start();

        int running = 0;
        int done = 0;
        uint16_t percent = 0;
        do {
            downloader->GetStatus(&running, &done, &percent);
            if (!done) {
                const int64_t elapsed = clock.TickMs() - start;
                const bool stalled = percent == 0 && elapsed > settings.adDownloadStallMs;
                const bool overdue = http && elapsed > settings.adHttpDownloadMs;
                if (stalled || overdue || IsSet(abort)) {
                    downloader->Stop(static_cast<uint32_t>(std::max(0, settings.adDownloadStopMs)));
                    running = 0;
                }
                if (running)
                    SleepUnlessAborted(pollMs, abort);
            }
        } while (!done && running);

        // The file is only there under its final name once it was taken.
        return running && downloader->DetachFile() ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

BOOL DownloadWithRetry(const AdDownloadRequest& request, const std::atomic<BOOL>* abort, uint32_t pollMs)
{
    constexpr int kAttempts = 3;
    // Attempts follow each other without a pause, each with a new downloader. A download that
    // stays at 0 % can therefore cost three stall limits: with a limit of 10 s, at least 30 s.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (DownloadOnce(request, abort, pollMs))
            return TRUE;
        if (IsSet(abort))
            return FALSE;
    }
    return FALSE;
}

void SetAdImageLoadObserver(std::function<void(const std::string& path)> observer)
{
    std::lock_guard lock(g_factoryMutex);
    g_loadObserver = std::move(observer);
}

std::unique_ptr<CImage> LoadAdImage(const std::string& path)
{
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(g_factoryMutex);
        observer = g_loadObserver;
    }
    if (observer)
        observer(path);
    std::string ext = GetFileExtension(path);
    std::transform(ext.begin(), ext.end(), ext.begin(), ToLower);
    int type;
    if (ext == "jpg" || ext == "jpeg")
        type = CImage::TypeJPG;
    else if (ext == "bmp")
        type = CImage::TypeBMP;
    else
        return nullptr; // no reader for GIF, PNG or anything else
    try {
        auto image = std::make_unique<CImage>(path, type);
        if (image->GetWidth() > 0 && image->GetHeight() > 0)
            return image;
    } catch (...) {
    }
    return nullptr;
}

void DrawAdImage(vnw::ImageSurface* dc, const CImage* image, int x0, int y0, int w, int h, int x, int y,
    int tile, uint32_t colour)
{
    if (!dc || !image)
        return;
    const int imageW = image->GetWidth();
    const int imageH = image->GetHeight();
    image->Draw(dc, x0, y0, w, h, 0, 0);

    // The 8 x 8 pattern of the brush, either one colour or copies of the tile.
    uint32_t pattern[8][8];
    if (x == CORNER_NONE || y == CORNER_NONE) {
        for (auto& row : pattern)
            std::fill(std::begin(row), std::end(row), colour & 0x00FFFFFF);
    } else {
        tile = std::clamp(tile, 1, 8);
        // Corner codes become coordinates here: CORNER_UR on an image 100 pixels wide with a tile
        // of 4 gives tx 96. If w is only 60, the clamp below moves it to 56, the last full tile
        // that was drawn.
        int tx = (x == CORNER_UL || x == CORNER_LL) ? 0
            : (x == CORNER_UR || x == CORNER_LR)    ? imageW - tile
                                                    : x;
        int ty = (y == CORNER_UL || y == CORNER_UR) ? 0
            : (y == CORNER_LL || y == CORNER_LR)    ? imageH - tile
                                                    : y;
        // The square is read from the image just drawn: keep it inside the drawn part, also
        // for an image smaller than the tile or a position past its edge.
        const int drawnW = std::min(imageW, w);
        const int drawnH = std::min(imageH, h);
        if (drawnW <= 0 || drawnH <= 0)
            return;
        tx = std::clamp(tx, 0, std::max(0, drawnW - tile));
        ty = std::clamp(ty, 0, std::max(0, drawnH - tile));
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) {
                // The remainder repeats the square inside the pattern: a tile of 4 gives columns 0
                // 1 2 3 0 1 2 3. The min repeats the last drawn column or row when the drawn part
                // is smaller than the tile.
                int sx = x0 + std::min(tx + i % tile, drawnW - 1);
                int sy = y0 + std::min(ty + j % tile, drawnH - 1);
                pattern[j][i] = dc->GetPixel(sx, sy);
            }
        }
    }

    // A pattern brush is aligned to the surface's origin.
    auto fill = [&](int left, int top, int right, int bottom) {
        for (int py = std::max(top, 0); py < std::min(bottom, dc->Height()); ++py) {
            for (int px = std::max(left, 0); px < std::min(right, dc->Width()); ++px) {
                uint32_t c = pattern[py & 7][px & 7];
                if (c != vnw::kInvalidColour)
                    dc->SetPixel(px, py, c);
            }
        }
    };
    // The null-pen rectangles end one pixel short of R and B, so they cover exactly the area
    // inside w x h that the image leaves.
    const int64_t r = int64_t {x0} + w + 1;
    const int64_t b = int64_t {y0} + h + 1;
    // With x0 10, w 120 and an image 100 wide, r is 131 and the strip covers columns 110 to 129.
    // The corner right of and below the image is painted by both calls, with the same result
    // because the pattern depends on surface coordinates alone.
    if (int64_t {x0} + imageW < r)
        fill(x0 + imageW, y0, static_cast<int>(r - 1), static_cast<int>(b - 1));
    if (int64_t {y0} + imageH < b)
        fill(x0, y0 + imageH, static_cast<int>(r - 1), static_cast<int>(b - 1));
}
