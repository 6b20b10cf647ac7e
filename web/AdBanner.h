// The advertising banner without its window: the start and stop, the workers' four tasks (ping
// and start, list, image download, cache clean-up), the 100 ms rotation as a tick function, the
// hover pop-up's timing, clicks, and the picture it paints onto an ImageSurface. The window of
// the lobby (CAdBannerWnd) hosts it, feeds it the timer, paint and mouse, and implements
// IBannerView for what only a window can do.
//
// Threads: the UI thread calls every public member but the tasks, which run on the banner's
// workers. What the workers and the UI thread share is atomic (state, flags, ticks, the index
// being fetched) or guarded by m_mutex (the list of this start, the generation). A worker never
// calls the view: it posts a closure through the installed poster, and the closure does
// nothing when the banner was stopped or started again since (its generation is gone). The ad
// entries are written by the list task before it stores BANNER_ROTATING (release) and read by
// the UI thread only after it read that state (acquire). The ads' images are decoded by the
// image store's own worker (CAdImageStore), never on the UI thread; StopBanner stops it.
#pragma once

#include "platform/CriticalSection.h"
#include "web/AdBannerThread.h"
#include "web/AdBannerThreadBrowser.h"
#include "web/AdImageStore.h"
#include "web/AdList.h"
#include "web/Image.h"
#include "web/ImageSurface.h"

#include "vnwin.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

inline constexpr int BANNER_IDLE = 0;
inline constexpr int BANNER_BROWSER = 1;
inline constexpr int BANNER_ROTATING = 2;
inline constexpr int BANNER_DEFAULT_IMAGE = 3;

inline constexpr int BANNER_FRAME_NONE = 0;
inline constexpr int BANNER_FRAME_FLAT = 1;
inline constexpr int BANNER_FRAME_DOUBLE = 2;
inline constexpr int BANNER_FRAME_RAISED = 3;
inline constexpr int BANNER_FRAME_SUNKEN = 4;
inline constexpr int BANNER_FRAME_CUSTOM = 5;

inline constexpr int BANNER_TIMER_ID = 2;
inline constexpr int IDC_AD_BANNER_WND = 1064;

class CAdBanner;

// The echo the banner pings its server with. The default one is the built-in "ICMP.DLL" over
// the Windows Sockets stand-in; where no ICMP socket is permitted every echo fails (-1), and the
// banner stays on its default image.
class IBannerPinger {
public:
    virtual ~IBannerPinger() = default;
    // Loads the echo module and starts Windows Sockets; false when the module is missing.
    virtual bool Load() = 0;
    // Undoes a Load (also a failed one).
    virtual void Unload() = 0;
    // One echo: round-trip milliseconds, or -1. Its wait ends early once cancelled() holds.
    virtual int PingHostOnce(const std::string& host, const std::function<bool()>& cancelled) = 0;
};
std::unique_ptr<IBannerPinger> MakeIcmpPinger();

// What the core needs of its window (UI thread only).
class IBannerView {
public:
    virtual ~IBannerView() = default;
    virtual BannerRect ClientRect() = 0;
    // Repaints later (WM_PAINT); erase is ignored, since every paint covers the whole window.
    virtual void Invalidate() = 0;
    // Paints at once.
    virtual void PaintNow() = 0;
    virtual bool StartTimer(int periodMs) = 0;
    virtual void StopTimer() = 0;
    // No capture, the cursor in the window deflated by frameWidth (edges included), and the
    // window's top-level parent in the foreground.
    virtual bool MayShowPopup(int frameWidth) = 0;
    // Creates the pop-up on first use; false when it cannot be made.
    virtual bool ShowPopup(const std::string& text) = 0;
    virtual void SetPopupText(const std::string& text) = 0;
    virtual void HidePopup() = 0;
    virtual void DestroyPopup() = 0;
    // The toolkit window a hosted browser is created in.
    virtual void* BrowserParent() = 0;
};

// Paints BANNER_FRAME_CUSTOM.
using BannerFramePainter = void (*)(vnw::ImageSurface* dc, CAdBanner* banner);

// System colours the frame is drawn with (0x00BBGGRR).
struct BannerSysColours {
    uint32_t highlight = 0x00FFFFFF; // COLOR_BTNHIGHLIGHT
    uint32_t shadow = 0x00808080; // COLOR_BTNSHADOW
    uint32_t light = 0x00C0C0C0; // COLOR_3DLIGHT
    uint32_t dark = 0x00404040; // COLOR_3DDKSHADOW
};

// The name an advertisement's image is cached under: the text after the last '/' or '\';
// "" (no image) when that is empty, "." or "..", or holds a control byte.
std::string AdCacheName(const std::string& file);

// Forgets the process-wide reachability answer and clears the timer's re-entry guard (tests).
void ResetBannerProcessState();

class CAdBanner : public CAdBannerTasks, public std::enable_shared_from_this<CAdBanner> {
public:
    // Made by shared ownership only: the workers hold it.
    static std::shared_ptr<CAdBanner> Make();
    CAdBanner();
    ~CAdBanner() override;
    CAdBanner(const CAdBanner&) = delete;
    CAdBanner& operator=(const CAdBanner&) = delete;

    // --- wiring, before the first start ---------------------------------------------------------
    void SetView(IBannerView* view) { m_pView = view; } // null while there is no window
    // Queues a closure for the UI thread; false when it cannot. Without one nothing is posted.
    std::function<bool(std::function<void()>)> m_post;
    // Opens a page in the user's browser; default LaunchBrowser with m_hWnd.
    std::function<BOOL(const std::string& url, std::function<void()> onLaterFailure)> m_launch;
    std::unique_ptr<IBannerPinger> m_pPinger; // default MakeIcmpPinger()
    BannerSysColours m_sysColours;
    HWND m_hWnd = nullptr; // owner of the boxes

    // --- what the caller sets before the start ---------------------------------------------------
    std::string m_strBrowserURL; // the service's home page
    std::string m_strUserName;
    std::string m_strGameId;
    std::string m_strSku;
    std::string m_strListName = adtext::kListName;
    std::string m_strAdServerURL; // AdServerURL()
    std::string m_strCacheDir; // AdCacheDir()
    std::string m_strAdHost; // the httpHost setting
    std::string m_strFtpUser = adtext::kFtpUser;
    std::string m_strFtpPassword; // the ftpAnonymousPassword setting
    BOOL m_bAutoStart = FALSE;
    BOOL m_bClickable = TRUE;
    BOOL m_bForceImageMode = FALSE;
    BOOL m_bStaticImageOnly = FALSE;
    std::string m_strDefaultURL;
    std::string m_strDefaultPopupText;
    BOOL m_bAppendInfoToDefaultURL = FALSE;
    BOOL m_bShowDefaultImage = FALSE;
    // The default image; none draws nothing. The window converts the caller's bitmap.
    std::unique_ptr<vnw::ImageSurface> m_pDefaultImage;

    // Pop-up options as SetPopupOptions stored them (the pop-up interprets the magic values).
    BOOL m_bPopupEnabled = TRUE;
    uint32_t m_crPopupText = 0xFEFFFFFF;
    uint32_t m_crPopupBack = 0xFEFFFFFF;
    uint32_t m_crPopupFrame = 0xFEFFFFFF;
    int m_nPopupFontSize = 0x77777778;
    std::string m_strPopupFace = "default";

    // --- UI thread ---------------------------------------------------------------------------
    void StartBanner();
    // Stops the workers (each within bannerStopWaitMs, else given up on), the timer and the
    // pop-up; the state is BANNER_IDLE after. Idempotent.
    void StopBanner();
    BOOL IsActive() const;
    int State() const { return m_nState.load(std::memory_order_acquire); }

    void SetFrameStyle(int style, int width, uint32_t colour, BannerFramePainter painter);
    int FrameStyle() const { return m_nFrameStyle; }
    int FrameWidth() const { return m_nFrameWidth; }

    // WM_TIMER.
    void OnTimer();
    // WM_PAINT: the picture of the current state (nothing in BANNER_BROWSER). dc keeps what an
    // earlier paint left where this one draws nothing.
    void Paint(vnw::ImageSurface& dc);
    void DrawFrame(vnw::ImageSurface& dc, const BannerRect& r);
    // WM_MOUSEMOVE, client coordinates.
    void OnMouseMove(int x, int y);
    // WM_LBUTTONDOWN; false when not clickable (default processing).
    bool OnLButtonDown();
    // Hides a shown pop-up.
    void HidePopup();
    // A finished navigation of the hosted browser.
    void OnNavigateComplete(const std::string& url);
    // The size changed: the browser follows it.
    void OnSize();
    std::string AppendPlayerInfo(const std::string& url) const;

    // --- tasks (workers) -------------------------------------------------------------------------
    void InitBanner() override;
    void UpdateAdList() override;
    void DownloadCurrentAd() override;
    void CleanCache() override;

    virtual BOOL IsServerReachable(BOOL force);
    // Round-trip milliseconds, or -1.
    int PingServer(const std::string& host);

    // --- read by tests -------------------------------------------------------------------------
    int CurrentAd() const { return m_nCurrentAd; }
    int AdCount() const;
    const CAdEntry* Ad(int index) const; // null outside the list (UI thread, while rotating)
    const std::string& ImagePath() const { return m_strImagePath; }
    bool PopupShown() const { return m_dwPopupShownTick != 0; }
    const std::string& PopupText() const { return m_strPopupText; }
    bool Downloading() const { return m_bDownloading.load(); }
    bool TimerRunning() const { return m_nTimerID != 0; }
    bool HasBrowser() const { return m_pBrowser != nullptr; }
    // What the current ad paints; null while its image is decoded or when it has none.
    const CImage* ShownImage() const { return m_pImage.get(); }

private:
    uint64_t Generation() const;
    // An earlier start's worker counts as closing too.
    bool IsClosing(uint64_t generation) const;
    bool SetStateIf(uint64_t generation, int state);
    std::shared_ptr<CAdBannerList> ListOf(uint64_t generation) const;
    // Runs fn on the UI thread unless the banner stopped since generation.
    void PostUi(uint64_t generation, std::function<void(CAdBanner&)> fn);
    // Ten pauses, ended by the stop.
    void PauseBetweenSeries(uint64_t generation);
    // Image mode of task 1 (worker, or the UI thread after a browser failed).
    void BeginImageRoad(uint64_t generation);
    void StartTimerIfOpen(uint64_t generation);
    void StartWorker(int task, uint64_t generation);

    // Asks the store for the current ad's image and the next one's ahead of time.
    void PrefetchImages();
    void DrawAd(vnw::ImageSurface& dc);
    void DrawDefault(vnw::ImageSurface& dc);
    void UpdatePopup();
    void ShowPopup(const std::string& text);
    void Launch(const std::string& url, const std::string& boxText);
    void ShowBrowserFailureBox(const std::string& text);

    IBannerView* m_pView = nullptr;

    mutable std::mutex m_mutex; // over the five below
    uint64_t m_nGeneration = 0; // changes at every start and stop
    uint64_t m_nInitGeneration = 0; // the start a new task-1 worker belongs to
    uint64_t m_nListGeneration = 0; // the start a new task-2/3/4 worker belongs to
    std::shared_ptr<CAdBannerList> m_pList; // this start's list; its workers hold it too
    std::string m_strListSourceURL; // a new source the list named, kept for the next start
    std::condition_variable m_closingChanged; // with m_mutex: ends the pauses between pings

    std::atomic<int> m_nState {BANNER_IDLE};
    std::atomic<BOOL> m_bClosing {FALSE};
    std::atomic<BOOL> m_bImageMode {FALSE};
    std::atomic<BOOL> m_bDownloading {FALSE};
    std::atomic<int> m_nFetchAd {-1};
    std::atomic<int64_t> m_dwDownloadEndTick {0};
    std::atomic<int64_t> m_dwShownTick {0};
    std::atomic<int> m_nWinInetUses {0}; // uses taken by task 1, given back by StopBanner
    vnw::CriticalSection m_csPing;

    // UI thread only.
    unsigned m_nTimerID = 0;
    int m_nVisibleTime = 0;
    int m_nCurrentAd = -1;
    std::string m_strImagePath;
    std::string m_strLoadedPath;
    std::shared_ptr<const CImage> m_pImage;
    bool m_bImagePending = false; // m_strLoadedPath's image is still being decoded
    CAdImageStore m_images;
    std::unique_ptr<CWebBrowser> m_pBrowser;
    std::shared_ptr<CAdBannerList> m_pShownList; // the list being rotated
    int m_nFrameStyle = BANNER_FRAME_DOUBLE;
    int m_nFrameWidth = 2;
    uint32_t m_crFrame = 0x00000000;
    BannerFramePainter m_pfnFramePainter = nullptr;
    uint32_t m_crBackground = 0x00FFFFFF;
    int64_t m_dwLastMoveTick = 0;
    int64_t m_dwPopupShownTick = 0;
    std::string m_strPopupText;
    int m_ptLastMouseX = 0;
    int m_ptLastMouseY = 0;
};
