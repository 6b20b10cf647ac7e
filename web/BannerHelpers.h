// Free helpers of the advertising banner: the application-wide wait cursor, the launch of a
// page in the user's browser, a download with a stall limit and retries over CFileDownloader,
// the loading of an advertisement image by its extension, and the drawing of an image with the
// fill of the area it leaves uncovered. Beside them the seams the banner's logic is tested
// through: its clock, the busy cursor and the downloader factory.
//
// Threads: the wait cursor belongs to the UI thread. LaunchBrowser may be called from any
// thread and never waits for the browser. The downloads run on the banner's workers; each call
// uses only its own downloader. The seams are installed before the banner starts and removed
// after it stopped.
#pragma once

#include "web/Image.h"
#include "web/ImageSurface.h"
#include "web/WinInet.h"

#include "vnwin.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

// Tile corner codes of an advertisement's background (CAdEntry::m_nX, m_nY); -1 is no tile.
inline constexpr int CORNER_NONE = -1;
inline constexpr int CORNER_UL = -2;
inline constexpr int CORNER_UR = -3;
inline constexpr int CORNER_LL = -4;
inline constexpr int CORNER_LR = -5;

// The banner's clocks: a 64-bit millisecond tick that never wraps, and the calendar time.
class IBannerClock {
public:
    virtual ~IBannerClock() = default;
    virtual int64_t TickMs() = 0;
    virtual std::time_t Now() = 0;
};
// The installed clock, else the system's (steady tick, wall-clock time).
IBannerClock& GetBannerClock();
// Null goes back to the system's clock. The clock must outlive every use.
void SetBannerClock(IBannerClock* clock);

// What shows the wait cursor: the lobby installs one over the toolkit's busy cursor.
class IBusyCursor {
public:
    virtual ~IBusyCursor() = default;
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
};
void SetBusyCursor(IBusyCursor* cursor);

// A nesting count: the cursor turns busy when it rises to 1 and back when it falls to 0.
// UI thread only.
void PushWaitCursor();
void PopWaitCursor();
BOOL IsWaitCursorOn();

// Opens url in the user's browser (http, https, ftp and mailto only). A refused address or a
// failed start shows "Unable to start Web Browser." owned by wnd and answers FALSE at once.
// The browser is not waited for: when it later ends with a failure, the same box is shown from
// a thread of its own, followed by onLaterFailure (the caller's own box), and the call has
// already answered TRUE.
BOOL LaunchBrowser(HWND wnd, const char* url, std::function<void()> onLaterFailure = {});

// The text after the last "." of path; "" when there is none.
std::string GetFileExtension(const std::string& path);

// One download as the banner asks for it.
struct AdDownloadRequest {
    std::string url;
    std::string directory;
    std::string fileName;
    std::string query;
    std::string userName;
    std::string password;
};

// The part of CFileDownloader that a download attempt drives.
class IAdDownloader {
public:
    virtual ~IAdDownloader() = default;
    virtual void Start() = 0;
    virtual void GetStatus(int* running, int* done, uint16_t* percent) = 0;
    virtual void Stop(uint32_t timeoutMs) = 0;
    // Takes the finished file under its final name and closes it; false when it cannot.
    virtual bool DetachFile() = 0;
};
// Null means no downloader could be made.
using AdDownloaderFactory = std::function<std::unique_ptr<IAdDownloader>(const AdDownloadRequest&)>;
// An empty factory goes back to CFileDownloader.
void SetAdDownloaderFactory(AdDownloaderFactory factory);

// One attempt: polls the downloader every pollMs (a set abort flag wakes the wait) and stops
// it when it is still at 0 % after Settings::adDownloadStallMs, when an HTTP download still
// runs after Settings::adHttpDownloadMs, or when abort is set. TRUE
// only when the file was taken under its final name. abort may be null.
BOOL DownloadOnce(const AdDownloadRequest& request, const std::atomic<BOOL>* abort, uint32_t pollMs);
// Up to three attempts; a set abort flag ends the tries after the attempt it interrupted.
BOOL DownloadWithRetry(const AdDownloadRequest& request, const std::atomic<BOOL>* abort, uint32_t pollMs);

// Reads a "jpg", "jpeg" or "bmp" file (any case); null for any other extension, or when the
// image cannot be read or has no size.
std::unique_ptr<CImage> LoadAdImage(const std::string& path);
// Called with the path at the start of every LoadAdImage, on the thread that reads (tests);
// an empty one removes it.
void SetAdImageLoadObserver(std::function<void(const std::string& path)> observer);

// Draws the top-left part, at most w x h, of image at (x0, y0) and fills the rest of that area
// right of and below the image: with colour when x or y is -1, else with the tile x-by-tile
// square taken from the drawn image at (x, y) or at the corner that CORNER_* names, repeated.
// Nothing happens without an image.
void DrawAdImage(vnw::ImageSurface* dc, const CImage* image, int x0, int y0, int w, int h, int x, int y,
    int tile, uint32_t colour);
