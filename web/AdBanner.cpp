/*
 * Runs an advertising banner: pings the ad host, then shows either an embedded browser or a
 * rotation of cached images, with a default image as the fallback. StartBanner raises a generation
 * number and starts an init worker, which may lead to a list worker; after that the timer picks
 * ads and starts download workers, and painting follows the current state. Workers hand window
 * work over through PostUi, and generation checks drop what belongs to an earlier run. m_mutex
 * guards the generation and the working list, while the timer takes its own reference to the list
 * once the state is BANNER_ROTATING. StopBanner must turn the workers away and wait for them
 * before it resets the fields.
 */
#include "web/AdBanner.h"

#include "platform/Icmp.h"
#include "platform/Modules.h"
#include "platform/Settings.h"
#include "platform/Winsock.h"
#include "platform/WorkerThread.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"
#include "web/ImageCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr const char* kIcmpModule = "ICMP.DLL";
constexpr const char* kNoIcmpText = "Unable to locate ICMP.DLL!";
constexpr const char* kPingCaption = "Ping Failure";
// Three series of three echoes allow at most nine PingHostOnce calls for one PingServer, and the
// first non-negative time ends them all.
constexpr int kPingSeries = 3;
constexpr int kEchoesPerSeries = 3;
// The pause setting applies to each of these waits: at 100 ms, two series are about one second
// apart.
constexpr int kPausesBetweenSeries = 10;
constexpr uint16_t kEchoBytes = 64;
constexpr uint8_t kEchoFill = 0xAA;

// Process-wide, as the banner's reachability answer and the timer's guard always were.
std::atomic<bool> g_bReachableKnown {false};
// Has a meaning only while g_bReachableKnown is true. IsServerReachable stores this flag first and
// the known flag second, so a reader that sees "known" also sees the answer.
std::atomic<bool> g_bReachable {false};
// Shared by all banners of the process: while one is inside its rotation step, another skips its
// own for that tick.
std::atomic<bool> g_bInTimer {false};

// The answer depends on the calling thread, because the token is the current worker's and not one
// kept by the banner.
bool StopRequested()
{
    return vnw::WorkerThread::CurrentStopToken().stop_requested();
}

// The echo of the built-in "ICMP.DLL", with names resolved through the Windows Sockets stand-in.
class IcmpPinger : public IBannerPinger {
public:
    // Fails only when the ICMP module does not load. A Winsock failure still returns true but
    // leaves m_started false, and PingHostOnce then answers -1.
    bool Load() override
    {
        m_icmp = vnw::LoadModule(kIcmpModule);
        if (!m_icmp)
            return false;
        m_winsock = vnw::LoadModule("wsock32.dll");
        if (m_winsock && vnw::BindWinsockTable(m_winsock, m_table) == 0) {
            // 0x0101 requests Winsock 1.1. m_started records a successful start only, because
            // WSACleanup has to be paired with exactly that.
            vnw::WsaData data {};
            m_started = m_table.WSAStartup(0x0101, &data) == 0;
        }
        return true;
    }

    // Undoes whatever part of Load succeeded, so it may follow a failed Load or be repeated. The
    // cleanup call comes before the modules are freed because m_table points into wsock32.dll.
    void Unload() override
    {
        if (m_started)
            m_table.WSACleanup();
        m_started = false;
        if (m_winsock)
            vnw::FreeModule(m_winsock);
        if (m_icmp)
            vnw::FreeModule(m_icmp);
        m_winsock = nullptr;
        m_icmp = nullptr;
    }

    // Returns the round trip time in milliseconds, or -1 for every kind of failure. Zero is a
    // valid time, so callers have to test for a negative value and not for zero.
    int PingHostOnce(const std::string& host, const std::function<bool()>& cancelled) override
    {
        if (!m_icmp || !m_started)
            return -1;
        // A dotted address is used directly and anything else goes to gethostbyname. Both give the
        // address in network byte order, so the bytes are copied without swapping.
        uint32_t address = m_table.inet_addr(host.c_str());
        if (address == vnw::WS_INADDR_NONE) {
            vnw::WsHostEnt* entry = m_table.gethostbyname(host.c_str());
            if (!entry || !entry->h_addr_list || !entry->h_addr_list[0])
                return -1;
            std::memcpy(&address, entry->h_addr_list[0], sizeof address);
        }
        auto create = vnw::FindSymbolAs<vnw::IcmpCreateFileFn>(m_icmp, "IcmpCreateFile");
        auto send = vnw::FindSymbolAs<vnw::IcmpSendEchoFn>(m_icmp, "IcmpSendEcho");
        auto close = vnw::FindSymbolAs<vnw::IcmpCloseHandleFn>(m_icmp, "IcmpCloseHandle");
        if (!create || !send || !close)
            return -1;
        vnw::IcmpHandle handle = create();
        if (handle == vnw::kInvalidIcmpHandle)
            return -1;
        std::vector<uint8_t> request(kEchoBytes, kEchoFill);
        std::vector<uint8_t> reply(sizeof(vnw::IcmpEchoReply) + kEchoBytes + 8);
        const auto& settings = vnw::GetSettings();
        // One deadline covers the whole call, not each slice. A zero or negative timeout leaves no
        // time at all, so no echo is sent and the result stays -1.
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(std::max(0, settings.bannerEchoTimeoutMs));
        const int slice = std::max(1, settings.bannerEchoSliceMs);
        int result = -1;
        // One long wait cannot see the banner stop: wait in slices, one echo each.
        while (!cancelled()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            // The last slice is cut to the time left. With a timeout of 1000 ms and slices of 300
            // ms, a silent host gets waits of about 300, 300, 300 and 100 ms, with a look at
            // cancelled() before each one.
            const uint32_t wait = static_cast<uint32_t>(std::min<int64_t>(left, slice));
            if (send(handle, address, request.data(), kEchoBytes, nullptr, reply.data(),
                    static_cast<uint32_t>(reply.size()), wait)
                > 0) {
                // Copied out because the vector holds plain bytes and not an IcmpEchoReply object.
                // A reply with another status does not end the loop; the next slice tries again
                // until the deadline.
                vnw::IcmpEchoReply echo;
                std::memcpy(&echo, reply.data(), sizeof echo);
                if (echo.status == vnw::kIpSuccess) {
                    result = static_cast<int>(echo.roundTripTime);
                    break;
                }
            }
        }
        close(handle);
        return result;
    }

private:
    vnw::ModuleHandle m_icmp = nullptr;
    vnw::ModuleHandle m_winsock = nullptr;
    // Its function pointers are used only while m_started is true, which also means that the
    // module behind them is still loaded.
    vnw::WinsockTable m_table {};
    bool m_started = false;
};

IMessageBoxPresenter* Boxes()
{
    return ui::Find<IMessageBoxPresenter>();
}

// Uses lstat, so a symbolic link is not followed and, like a directory, counts as no file. Both
// outputs are optional and stay untouched when the result is false.
bool FileSize(const std::string& path, int64_t* size, std::time_t* written)
{
    struct stat st { };
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (size)
        *size = st.st_size;
    if (written)
        *written = st.st_mtime;
    return true;
}

// The cached copy stays in use when it is not older than the entry's date and not empty.
bool CachedCopyUsable(const CAdEntry& entry, const std::string& path)
{
    int64_t size = 0;
    std::time_t written = 0;
    return FileSize(path, &size, &written) && written >= entry.m_tDateTime && size > 0;
}

// The result of unlink is ignored on purpose of the callers' needs: a file that is already gone is
// as good as removed.
void RemoveFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

// Lines and outlines with the device context's rules: a line leaves out its end point; an
// outline of (l, t, r, b) covers columns l and r - 1 and rows t and b - 1.
void Line(vnw::ImageSurface& dc, int x0, int y0, int x1, int y1, uint32_t colour)
{
    // Handles horizontal and vertical lines only; a slanted one draws nothing. From 0 to 3 it sets
    // pixels 0, 1 and 2, but from 3 to 0 it sets 3, 2 and 1, so swapping the ends changes the
    // result.
    if (y0 == y1) {
        const int step = x1 >= x0 ? 1 : -1;
        for (int x = x0; x != x1; x += step)
            dc.SetPixel(x, y0, colour);
    } else if (x0 == x1) {
        const int step = y1 >= y0 ? 1 : -1;
        for (int y = y0; y != y1; y += step)
            dc.SetPixel(x0, y, colour);
    }
}

void Outline(vnw::ImageSurface& dc, int l, int t, int r, int b, uint32_t colour)
{
    // Without this test a rectangle with r below l would make Line step backwards and paint pixels
    // outside it.
    if (r - l < 1 || b - t < 1)
        return;
    Line(dc, l, t, r, t, colour);
    Line(dc, l, b - 1, r, b - 1, colour);
    Line(dc, l, t, l, b, colour);
    Line(dc, r - 1, t, r - 1, b, colour);
}

// Right and bottom are exclusive, and the area is clipped to the surface, so negative or oversized
// bounds are accepted.
void FillRect(vnw::ImageSurface& dc, int l, int t, int r, int b, uint32_t colour)
{
    for (int y = std::max(0, t); y < std::min(b, dc.Height()); ++y)
        for (int x = std::max(0, l); x < std::min(r, dc.Width()); ++x)
            dc.SetPixel(x, y, colour);
}

} // namespace

// The pinger comes back with nothing loaded; PingServer brackets its echoes with Load and Unload.
std::unique_ptr<IBannerPinger> MakeIcmpPinger()
{
    return std::make_unique<IcmpPinger>();
}

// Keeps only the last part of a listed file name, so that joining it to the cache directory names
// an entry directly in that directory. "ads/top\a.gif" gives "a.gif", while "ads/" and ".." give
// an empty string, which callers treat as an ad that cannot be cached.
std::string AdCacheName(const std::string& file)
{
    const size_t slash = file.find_last_of("/\\");
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, would be negative in a
    // signed char and be refused as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return {};
    return name;
}

// Affects every banner in the process: the next reachability question pings again, and a timer
// guard that was left set is released.
void ResetBannerProcessState()
{
    g_bReachableKnown = false;
    g_bReachable = false;
    g_bInTimer = false;
}

// A banner has to be owned by a shared_ptr, because StartWorker calls shared_from_this and the
// queued callbacks rely on weak_from_this.
std::shared_ptr<CAdBanner> CAdBanner::Make()
{
    return std::make_shared<CAdBanner>();
}

CAdBanner::CAdBanner()
    : m_pPinger(MakeIcmpPinger())
{
    // These values are copied once, so later changes to them do not reach this banner. The time
    // limits are read from the settings at each use instead.
    const auto& settings = vnw::GetSettings();
    m_strBrowserURL = settings.homePage;
    m_strAdServerURL = AdServerURL();
    m_strCacheDir = AdCacheDir();
    m_strAdHost = settings.httpHost;
    m_strFtpPassword = settings.ftpAnonymousPassword;
}

// Gives back the WinInet uses that are still counted when the banner goes away without a
// StopBanner.
CAdBanner::~CAdBanner()
{
    // Only the last owner gets here, so no worker of this banner runs any more.
    while (m_nWinInetUses.load() > 0) {
        --m_nWinInetUses;
        FreeWinInet();
    }
}

uint64_t CAdBanner::Generation() const
{
    std::lock_guard lock(m_mutex);
    return m_nGeneration;
}

// Long steps ask this between pieces of work. It takes m_mutex itself; the wait predicate in
// PauseBetweenSeries already holds that lock and therefore tests the fields directly.
bool CAdBanner::IsClosing(uint64_t generation) const
{
    if (m_bClosing.load() || StopRequested())
        return true;
    std::lock_guard lock(m_mutex);
    return generation != m_nGeneration;
}

// The check and the store share the lock under which StopBanner raises the generation, so a late
// worker cannot overwrite the idle state. False means that the caller's run is over.
bool CAdBanner::SetStateIf(uint64_t generation, int state)
{
    std::lock_guard lock(m_mutex);
    if (m_bClosing.load() || generation != m_nGeneration)
        return false;
    m_nState.store(state, std::memory_order_release);
    return true;
}

// The returned reference keeps the list alive for a worker even after StopBanner drops m_pList. An
// outdated generation gets null.
std::shared_ptr<CAdBannerList> CAdBanner::ListOf(uint64_t generation) const
{
    std::lock_guard lock(m_mutex);
    return generation == m_nGeneration ? m_pList : nullptr;
}

// Queues fn without keeping the banner alive. The generation is compared when the call runs, not
// when it is queued, because a stop or a restart can happen in between. With no m_post set, the
// call is dropped.
void CAdBanner::PostUi(uint64_t generation, std::function<void(CAdBanner&)> fn)
{
    if (!m_post)
        return;
    std::weak_ptr<CAdBanner> weak = weak_from_this();
    m_post([weak, generation, fn = std::move(fn)] {
        std::shared_ptr<CAdBanner> self = weak.lock();
        if (!self || self->m_bClosing.load() || self->Generation() != generation)
            return;
        fn(*self);
    });
}

// The generation is stored before the thread exists because the task reads it as its first step.
// List and download tasks share one slot for it, and OnTimer starts a download only when the list
// thread's slot is empty.
void CAdBanner::StartWorker(int task, uint64_t generation)
{
    {
        std::lock_guard lock(m_mutex);
        (task == BANNER_TASK_INIT ? m_nInitGeneration : m_nListGeneration) = generation;
    }
    auto worker = CAdBannerThread::CreateFor(shared_from_this(), task);
    if (!worker)
        return;
    // Set before the thread starts, since the worker clears it at its end. Set afterwards, it
    // could undo the clearing of a quick worker and hold up the rotation. A failed start takes it
    // back.
    if (task == BANNER_TASK_DOWNLOAD)
        m_bDownloading = TRUE;
    if (!worker->CreateThread() && task == BANNER_TASK_DOWNLOAD)
        m_bDownloading = FALSE;
}

void CAdBanner::StartBanner()
{
    PushWaitCursor();
    uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        // From here on, workers and queued calls of an earlier run fail their generation checks.
        generation = ++m_nGeneration;
        m_pList = std::make_shared<CAdBannerList>();
        // The list gets its own copies, so the worker can load and download without reading banner
        // fields that the interface may change.
        m_pList->m_strUserName = m_strUserName;
        m_pList->m_strGameId = m_strGameId;
        m_pList->m_strSku = m_strSku;
        m_pList->m_strListName = m_strListName;
        m_pList->m_strAdServerURL = m_strAdServerURL;
        m_pList->m_strListSourceURL = m_strListSourceURL;
        m_pList->m_strCacheDir = m_strCacheDir;
        m_pList->m_strFtpUser = m_strFtpUser;
        m_pList->m_strFtpPassword = m_strFtpPassword;
    }
    m_pShownList.reset();
    // The first rotation step increments before use, so -1 makes it begin with ad 0.
    m_nCurrentAd = -1;
    if (m_bShowDefaultImage && m_pView) {
        SetStateIf(generation, BANNER_DEFAULT_IMAGE);
        m_pView->PaintNow();
    }
    StartWorker(BANNER_TASK_INIT, generation);
    PopWaitCursor();
}

void CAdBanner::StopBanner()
{
    // The order matters: first turn the workers away, then wait for them, and only then release
    // what they use. While this flag is set, SetStateIf refuses changes and queued interface calls
    // do nothing.
    m_bClosing = TRUE;
    std::shared_ptr<CAdBannerList> list;
    {
        std::lock_guard lock(m_mutex);
        list = m_pList;
        ++m_nGeneration;
    }
    // A pinging worker may be asleep in PauseBetweenSeries. The lock was taken after m_bClosing
    // was set, so a waiter either sees the change in its predicate or is already waiting for this
    // wake-up.
    m_closingChanged.notify_all();
    if (list)
        list->m_bAbort = TRUE;
    if (m_nTimerID != 0 && m_pView)
        m_pView->StopTimer();
    m_nTimerID = 0;
    if (m_dwPopupShownTick != 0 && m_pView)
        m_pView->HidePopup();
    m_dwPopupShownTick = 0;
    if (m_pView)
        m_pView->DestroyPopup();

    // The same limit is handed to both thread slots and to the image store in turn, so a stop can
    // take longer than the setting alone suggests.
    const int wait = std::max(0, vnw::GetSettings().bannerStopWaitMs);
    m_pInitThread.WaitEmpty(wait);
    m_pListThread.WaitEmpty(wait);

    // Every use task 1 took, in any state: else the binding is never loaded afresh.
    while (m_nWinInetUses.load() > 0) {
        --m_nWinInetUses;
        FreeWinInet();
    }
    if (m_pBrowser) {
        m_pBrowser->Destroy();
        m_pBrowser.reset();
    }
    {
        std::lock_guard lock(m_mutex);
        m_nState.store(BANNER_IDLE, std::memory_order_release);
        m_pList.reset();
    }
    m_pShownList.reset();
    m_bDownloading = FALSE;
    m_nFetchAd = -1;
    m_nCurrentAd = -1;
    m_images.Stop(wait);
    m_pImage.reset();
    m_bImagePending = false;
    m_strLoadedPath.clear();
    m_strImagePath.clear();
    FlushImageUse();
    // Cleared last, once everything is reset. A worker that outlived the waits is still turned
    // away, because the generation was raised above.
    m_bClosing = FALSE;
    if (m_pView)
        m_pView->Invalidate();
}

BOOL CAdBanner::IsActive() const
{
    // Read once so that both comparisons see the same value even if a worker changes the state in
    // between.
    const int state = State();
    return state == BANNER_BROWSER || state == BANNER_ROTATING;
}

int CAdBanner::AdCount() const
{
    return m_pShownList ? m_pShownList->m_nAdCount : 0;
}

// The pointer leads into m_pShownList and must not be kept past a StartBanner or StopBanner, which
// drop that list. An index of -1, before the first rotation step, gives null.
const CAdEntry* CAdBanner::Ad(int index) const
{
    if (!m_pShownList || index < 0 || index >= m_pShownList->m_nAdCount)
        return nullptr;
    return &m_pShownList->m_pAds[index];
}

void CAdBanner::SetFrameStyle(int style, int width, uint32_t colour, BannerFramePainter painter)
{
    m_nFrameStyle = style;
    // The style may overrule the width: a width of 5 becomes 0 with BANNER_FRAME_NONE and 2 with
    // BANNER_FRAME_DOUBLE. Painting insets the image by this value.
    m_nFrameWidth = style == BANNER_FRAME_NONE ? 0 : style == BANNER_FRAME_DOUBLE ? 2 : width;
    // 0xFFFFFFFF means "keep the present colour".
    if (colour != 0xFFFFFFFF)
        m_crFrame = colour;
    m_pfnFramePainter = painter;
    if (m_pView)
        m_pView->Invalidate();
}

std::string CAdBanner::AppendPlayerInfo(const std::string& url) const
{
    return url + adtext::kPlayerId + (m_strUserName.empty() ? adtext::kAnonymousPlayer : m_strUserName)
        + adtext::kGameId + m_strGameId;
}

// --- tasks ---------------------------------------------------------------------------------------

void CAdBanner::StartTimerIfOpen(uint64_t generation)
{
    // Runs as a queued call because the view belongs to the interface side. A nonzero m_nTimerID
    // prevents a second timer, and the period is at least 1 ms.
    PostUi(generation, [](CAdBanner& self) {
        if (self.m_nTimerID == 0 && self.m_pView
            && self.m_pView->StartTimer(std::max(1, vnw::GetSettings().bannerTimerMs)))
            self.m_nTimerID = BANNER_TIMER_ID;
    });
}

void CAdBanner::BeginImageRoad(uint64_t generation)
{
    // The default image comes first and stays if the load below fails, if only a static image is
    // wanted, or until UpdateAdList reports a list.
    SetStateIf(generation, BANNER_DEFAULT_IMAGE);
    if (m_bStaticImageOnly || IsClosing(generation))
        return;
    // The use counts even when the load fails; StopBanner gives it back.
    const BOOL loaded = LoadWinInet();
    ++m_nWinInetUses;
    if (loaded)
        StartWorker(BANNER_TASK_LIST, generation);
}

// Body of the init task. The ping may take long, so closing is checked before and after it. An
// unreachable host leads to the default image, yet the timer still starts because it also drives
// the default image's pop-up.
void CAdBanner::InitBanner()
{
    uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = m_nInitGeneration;
    }
    if (IsClosing(generation))
        return;
    if (!IsServerReachable(FALSE)) {
        SetStateIf(generation, BANNER_DEFAULT_IMAGE);
    } else {
        if (m_bForceImageMode)
            m_bImageMode = TRUE;
        if (!m_bImageMode) {
            // The toolkit makes windows on its own thread only.
            PostUi(generation, [generation](CAdBanner& self) {
                self.m_pBrowser = MakeWebBrowser();
                const BannerRect rect = self.m_pView ? self.m_pView->ClientRect() : BannerRect {};
                if (self.m_pView
                    && self.m_pBrowser->Create(self.m_pView->BrowserParent(), rect, IDC_BANNER_BROWSER)) {
                    // The browser is owned by the banner, so a strong reference in its callbacks
                    // would form a cycle that keeps both alive.
                    std::weak_ptr<CAdBanner> weak = self.weak_from_this();
                    self.m_pBrowser->m_onNavigateComplete = [weak](const std::string& url) {
                        if (auto banner = weak.lock())
                            banner->OnNavigateComplete(url);
                    };
                    self.m_pBrowser->m_onNewWindow = [weak](const std::string& url) {
                        if (auto banner = weak.lock())
                            banner->Launch(url, url);
                    };
                    self.m_pBrowser->Navigate(self.AppendPlayerInfo(self.m_strBrowserURL));
                    self.SetStateIf(generation, BANNER_BROWSER);
                } else {
                    // The flag stays set after this failure, so a later start goes straight to
                    // images without trying the browser again.
                    self.m_bImageMode = TRUE;
                    self.m_pBrowser->Destroy();
                    self.m_pBrowser.reset();
                    self.BeginImageRoad(generation);
                }
            });
        } else {
            BeginImageRoad(generation);
        }
    }
    if (!IsClosing(generation))
        StartTimerIfOpen(generation);
}

// Body of the list task. It fills the list while the timer still ignores it; the change to
// BANNER_ROTATING at the end is what lets OnTimer pick the list up.
void CAdBanner::UpdateAdList()
{
    uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = m_nListGeneration;
    }
    std::shared_ptr<CAdBannerList> list = ListOf(generation);
    if (!list || IsClosing(generation))
        return;
    list->LoadAdList();
    {
        // Hands the source address, which loading may have changed, back for the next StartBanner,
        // unless another run has begun.
        std::lock_guard lock(m_mutex);
        if (generation == m_nGeneration)
            m_strListSourceURL = list->m_strListSourceURL;
    }
    if (IsClosing(generation))
        return;
    // Cleaning comes before the state change, because downloads into the same directory start only
    // once the banner rotates.
    if (!list->m_strCacheDir.empty())
        CleanImageCache(-1, FALSE, list->m_strCacheDir);
    SetStateIf(generation, BANNER_ROTATING);
}

void CAdBanner::DownloadCurrentAd()
{
    uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = m_nListGeneration;
    }
    std::shared_ptr<CAdBannerList> list = ListOf(generation);
    // OnTimer sets this index before it starts the worker. StopBanner resets it to -1, which the
    // range check below refuses.
    const int index = m_nFetchAd.load();
    if (list && index >= 0 && index < list->m_nAdCount) {
        const CAdEntry& entry = list->m_pAds[index];
        const std::string name = AdCacheName(entry.m_strFile);
        const std::string path = list->m_strCacheDir + name;
        if (!name.empty() && !list->m_strCacheDir.empty()) {
            // A failed download leaves no stale copy behind to be shown later.
            if (!list->DownloadFile(entry.m_strSrcPath + entry.m_strFile, name))
                RemoveFile(path);
            // The size has to match the list exactly: if the entry says 5000 and the file has 4096
            // bytes, the file is removed.
            int64_t size = 0;
            if (FileSize(path, &size, nullptr) && size != entry.m_nSize)
                RemoveFile(path);
            // Reloaded at the next paint either way: an image painted from an older copy must
            // not stay on screen once that copy is gone.
            PostUi(generation, [path](CAdBanner& self) {
                self.m_images.Forget(path);
                self.m_strLoadedPath.clear();
                self.m_pImage.reset();
                self.m_bImagePending = false;
                if (self.m_pView)
                    self.m_pView->Invalidate();
            });
        }
    }
    // Reached on every path, even when nothing was fetched. The ticks give the ad its full display
    // time from now, and m_bDownloading is cleared after them because that lets the timer rotate
    // again.
    const int64_t now = GetBannerClock().TickMs();
    m_dwDownloadEndTick = now;
    m_dwShownTick = now;
    m_bDownloading = FALSE;
}

void CAdBanner::CleanCache()
{
    if (!m_strCacheDir.empty())
        CleanImageCache(-1, FALSE, m_strCacheDir);
}

// Only a positive answer is remembered, so an unreachable host is pinged again at the next
// question. A true force drops the remembered answer first.
BOOL CAdBanner::IsServerReachable(BOOL force)
{
    if (force)
        g_bReachableKnown = false;
    if (m_strAdHost.empty())
        return FALSE;
    bool answer;
    if (g_bReachableKnown) {
        answer = g_bReachable;
    } else {
        answer = PingServer(m_strAdHost) != -1;
        if (answer) {
            g_bReachable = true;
            g_bReachableKnown = true;
        }
    }
    // A stop turns the answer negative for this caller only; a success already remembered stays.
    if (m_bClosing || StopRequested())
        answer = false;
    return answer ? TRUE : FALSE;
}

// Many short waits instead of one long one, because a stop request on the thread's token does not
// notify m_closingChanged. It is noticed at the end of the current wait at the latest, while
// StopBanner wakes the wait at once.
void CAdBanner::PauseBetweenSeries(uint64_t generation)
{
    const int pause = std::max(0, vnw::GetSettings().bannerPingPauseMs);
    for (int i = 0; i < kPausesBetweenSeries && !IsClosing(generation); ++i) {
        std::unique_lock lock(m_mutex);
        m_closingChanged.wait_for(lock, std::chrono::milliseconds(pause),
            [&] { return m_bClosing.load() || generation != m_nGeneration || StopRequested(); });
    }
}

// Returns the first round trip time, or -1 if no echo succeeds or the run is closing. Load and
// Unload frame the whole attempt, and Unload also follows a failed Load to release any part of it.
int CAdBanner::PingServer(const std::string& host)
{
    if (!m_pPinger)
        return -1;
    const uint64_t generation = Generation();
    if (!m_pPinger->Load()) {
        m_pPinger->Unload();
        if (auto* boxes = Boxes())
            boxes->ShowMessageBoxEx(m_hWnd, kNoIcmpText, kPingCaption, MB_OK | MB_ICONSTOP);
        return -1;
    }
    auto cancelled = [this, generation] { return IsClosing(generation); };
    int result = -1;
    for (int series = 0; series < kPingSeries && result < 0 && !cancelled(); ++series) {
        if (series > 0)
            PauseBetweenSeries(generation);
        for (int echo = 0; echo < kEchoesPerSeries && result < 0 && !cancelled(); ++echo) {
            // Held for one echo only and not across the pauses between series.
            std::lock_guard lock(m_csPing);
            const int time = m_pPinger->PingHostOnce(host, cancelled);
            if (time >= 0)
                result = time;
        }
    }
    m_pPinger->Unload();
    return result;
}

// --- rotation -------------------------------------------------------------------------------------

void CAdBanner::OnTimer()
{
    // A decode that ended since the last paint is shown now.
    if (m_bImagePending && !m_images.IsPending(m_strLoadedPath) && m_pView)
        m_pView->Invalidate();
    // The list is taken over once per run, under the lock; rotation and painting then use this
    // reference without locking.
    if (!m_pShownList && State() == BANNER_ROTATING) {
        std::lock_guard lock(m_mutex);
        m_pShownList = m_pList;
    }
    // A list worker that has not left its slot yet would keep a new download from starting.
    const bool rotate = IsActive() && !m_bDownloading && !g_bInTimer && m_pShownList
        && m_pShownList->m_nAdCount > 0 && m_pListThread.IsEmpty();
    if (rotate) {
        g_bInTimer = true;
        const int64_t now = GetBannerClock().TickMs();
        // Whichever moment is later counts. An ad chosen at 10000 with 5000 ms to show would be
        // replaced at 15000, but if its download ended at 12000 it stays until 17000. The guard
        // has to be released on this early return too.
        if (now < m_dwDownloadEndTick + m_nVisibleTime || now < m_dwShownTick + m_nVisibleTime) {
            g_bInTimer = false;
            UpdatePopup();
            return;
        }
        // Wraps to the start: with three ads, index 2 is followed by 0.
        if (++m_nCurrentAd >= m_pShownList->m_nAdCount)
            m_nCurrentAd = 0;
        CAdEntry& entry = m_pShownList->m_pAds[m_nCurrentAd];
        m_dwShownTick = now;
        const std::string name = AdCacheName(entry.m_strFile);
        m_strImagePath = name.empty() || m_strCacheDir.empty() ? std::string() : m_strCacheDir + name;
        m_nVisibleTime = entry.m_nVisibleTime;
        bool repaint = true;
        // Each entry is checked against the cache once per loaded list, so an ad whose download
        // fails is not requested again on every round.
        if (!entry.m_bExamined) {
            entry.m_bExamined = TRUE;
            if (!name.empty() && !CachedCopyUsable(entry, m_strImagePath)) {
                m_nFetchAd = m_nCurrentAd;
                StartWorker(BANNER_TASK_DOWNLOAD, Generation());
                // With a download under way, the repaint is left to the call that
                // DownloadCurrentAd queues. If no worker started, the flag is false and the banner
                // repaints now.
                repaint = !m_bDownloading;
            }
        }
        if (repaint && m_pView) {
            PrefetchImages();
            m_pView->Invalidate();
        }
        g_bInTimer = false;
    }
    UpdatePopup();
}

void CAdBanner::PrefetchImages()
{
    if (!m_pView || !m_pShownList || m_nCurrentAd < 0)
        return;
    const BannerRect client = m_pView->ClientRect();
    const int w = m_nFrameWidth;
    // Asks for the inner area, as DrawAd does: a 468 pixel client with a 2 pixel frame gives 464.
    // Asking before the repaint lets decoding begin early.
    m_images.Get(m_strImagePath, client.width - 2 * w, client.height - 2 * w);
    // The next ad's copy, when it is one the banner will show without a download.
    const int next = (m_nCurrentAd + 1) % m_pShownList->m_nAdCount;
    const CAdEntry& entry = m_pShownList->m_pAds[next];
    const std::string name = AdCacheName(entry.m_strFile);
    // With a single ad, the next one is the current one and has just been requested.
    if (next == m_nCurrentAd || name.empty() || m_strCacheDir.empty())
        return;
    const std::string path = m_strCacheDir + name;
    // An entry not yet examined and without a usable copy is left alone, because OnTimer will
    // start its download when its turn comes.
    if (entry.m_bExamined || CachedCopyUsable(entry, path))
        m_images.Prefetch(path, client.width - 2 * w, client.height - 2 * w);
}

// --- painting ------------------------------------------------------------------------------------

void CAdBanner::Paint(vnw::ImageSurface& dc)
{
    switch (State()) {
    case BANNER_ROTATING:
        DrawAd(dc);
        break;
    case BANNER_IDLE:
    case BANNER_DEFAULT_IMAGE:
        DrawDefault(dc);
        break;
    // In the browser state nothing is drawn here, since the browser window was created over the
    // client area.
    default:
        break;
    }
}

void CAdBanner::DrawAd(vnw::ImageSurface& dc)
{
    // A pending image is asked for again at each paint until it is ready or has failed.
    // DownloadCurrentAd clears m_strLoadedPath to force the same request after a file was
    // replaced.
    if (m_strImagePath != m_strLoadedPath || m_bImagePending) {
        // Decoded on the store's worker, once per file: no picture holds the lobby's thread.
        // Until it is there the ad is drawn as one without an image.
        const int w = m_nFrameWidth;
        const CAdImageStore::Lookup found
            = m_images.Get(m_strImagePath, dc.Width() - 2 * w, dc.Height() - 2 * w);
        m_strLoadedPath = m_strImagePath;
        m_pImage = found.image;
        m_bImagePending = found.state == CAdImageStore::State::Pending;
        // A file that cannot be decoded is removed, so a later run finds no usable copy and
        // downloads it again.
        if (found.state == CAdImageStore::State::Failed)
            RemoveFile(m_strImagePath);
        else if (found.state == CAdImageStore::State::Ready)
            RecordImageUse(m_strImagePath);
    }
    if (!m_pImage) {
        if (m_bShowDefaultImage)
            DrawDefault(dc);
        return;
    }
    const CAdEntry* entry = Ad(m_nCurrentAd);
    // An entry colour of 0xFFFFFFFF means that the ad has none of its own, and the banner's
    // background is used.
    uint32_t colour = entry && entry->m_crBackground != 0xFFFFFFFF ? entry->m_crBackground : m_crBackground;
    const BannerRect client {0, 0, dc.Width(), dc.Height()};
    DrawFrame(dc, client);
    const int w = m_nFrameWidth;
    DrawAdImage(&dc, m_pImage.get(), w, w, client.width - 2 * w, client.height - 2 * w,
        entry ? entry->m_nX : CORNER_NONE, entry ? entry->m_nY : CORNER_NONE, entry ? entry->m_nTileSize : 1,
        colour);
}

void CAdBanner::DrawDefault(vnw::ImageSurface& dc)
{
    const int w = m_nFrameWidth;
    FillRect(dc, w, w, dc.Width() - w, dc.Height() - w, m_crBackground);
    DrawFrame(dc, BannerRect {0, 0, dc.Width(), dc.Height()});
    // An idle banner shows just the background and frame, even when a default image is set.
    if (State() == BANNER_IDLE || !m_pDefaultImage)
        return;
    // The image is cropped, not scaled: 468 by 60 in a 400 by 60 area with a 1 pixel frame copies
    // 398 by 58. If the frame leaves no room, the loops do not run.
    const int cx = std::min(m_pDefaultImage->Width(), dc.Width() - 2 * w);
    const int cy = std::min(m_pDefaultImage->Height(), dc.Height() - 2 * w);
    // MERGECOPY with the white background brush: a plain copy.
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x)
            dc.SetPixel(w + x, w + y, m_pDefaultImage->GetPixel(x, y));
}

void CAdBanner::DrawFrame(vnw::ImageSurface& dc, const BannerRect& r)
{
    const int x0 = r.x;
    const int y0 = r.y;
    // x1 and y1 are the last column and row inside the area. Line leaves out its end point, so
    // lines drawn towards them stop one pixel short.
    const int x1 = r.x + r.width - 1;
    const int y1 = r.y + r.height - 1;
    const int w = m_nFrameWidth;
    // c colours the bottom and right bands and d the top and left ones; a and b are single accent
    // lines on those same sides.
    uint32_t a = 0, b = 0, c = 0, d = 0;
    switch (m_nFrameStyle) {
    case BANNER_FRAME_NONE:
        return;
    case BANNER_FRAME_CUSTOM:
        if (m_pfnFramePainter)
            m_pfnFramePainter(&dc, this);
        return;
    case BANNER_FRAME_DOUBLE:
        // The two-pixel pen grows inwards from the outline.
        Outline(dc, x0 + 1, y0 + 1, x1 + 1, y1 + 1, m_sysColours.highlight);
        Outline(dc, x0 + 2, y0 + 2, x1, y1, m_sysColours.highlight);
        // Drawn last on purpose of the overlap: in a 10 by 10 area the shadow takes rows and
        // columns 0 and 8, replacing the highlight at 8, while the highlight at 1, 2 and 9 remains
        // except where the shadow crosses it.
        Outline(dc, x0, y0, x1, y1, m_sysColours.shadow);
        return;
    case BANNER_FRAME_FLAT:
        a = b = c = d = m_crFrame;
        break;
    case BANNER_FRAME_RAISED:
        c = m_sysColours.shadow;
        d = m_sysColours.highlight;
        a = m_sysColours.dark;
        b = m_sysColours.light;
        break;
    case BANNER_FRAME_SUNKEN:
        c = m_sysColours.highlight;
        d = m_sysColours.shadow;
        a = m_sysColours.light;
        b = m_sysColours.dark;
        break;
    default:
        return;
    }
    // Shortens the top and left lines of a sunken frame by one pixel. In an area 10 wide, the
    // outermost top line ends at column 8 when raised or flat and at column 7 when sunken.
    const int s = m_nFrameStyle == BANNER_FRAME_SUNKEN ? 1 : 0;
    for (int i = 0; i < w; ++i) {
        Line(dc, x0, y1 - i, x1, y1 - i, c);
        Line(dc, x1 - i, y0, x1 - i, y1, c);
    }
    // Drawn over the bands above, each line one pixel shorter than the one before, which gives the
    // two corners a slanted joint.
    for (int i = 0; i < w; ++i) {
        Line(dc, x0, y0 + i, x1 - s - i, y0 + i, d);
        Line(dc, x0 + i, y0, x0 + i, y1 - s - i, d);
    }
    if (w > 1 && (m_nFrameStyle == BANNER_FRAME_RAISED || m_nFrameStyle == BANNER_FRAME_SUNKEN)) {
        // The accent lies on the outermost line of a raised frame and on the innermost of a sunken
        // one: with a width of 3, k is 0 or 2.
        const int k = m_nFrameStyle == BANNER_FRAME_RAISED ? 0 : w - 1;
        Line(dc, x0 + k, y1 - k, x1 - k, y1 - k, a);
        Line(dc, x1 - k, y0 + k, x1 - k, y1 - k, a);
        Line(dc, x0 + k, y0 + k, x1 - s - k, y0 + k, b);
        Line(dc, x0 + k, y0 + k, x0 + k, y1 - s - k, b);
    }
}

// --- mouse and pop-up ----------------------------------------------------------------------------

void CAdBanner::OnMouseMove(int x, int y)
{
    // A repeated report of the same position is ignored; otherwise it would hide the pop-up and
    // restart its delay although the mouse is at rest.
    if (x != m_ptLastMouseX || y != m_ptLastMouseY) {
        HidePopup();
        m_ptLastMouseX = x;
        m_ptLastMouseY = y;
        m_dwLastMoveTick = GetBannerClock().TickMs();
    }
}

void CAdBanner::ShowBrowserFailureBox(const std::string& text)
{
    if (auto* boxes = Boxes())
        boxes->ShowMessageBoxEx(m_hWnd, text, adtext::kBrowserFailCaption, MB_OK);
}

// Failure can show up in two ways: at once through the return value, or later through the
// callback, which holds a weak reference because the banner may be gone by then. boxText is the
// address shown to the user, without the player data that url may carry.
void CAdBanner::Launch(const std::string& url, const std::string& boxText)
{
    std::weak_ptr<CAdBanner> weak = weak_from_this();
    auto later = [weak, boxText] {
        if (auto self = weak.lock())
            self->ShowBrowserFailureBox(boxText);
    };
    const BOOL ok = m_launch ? m_launch(url, later) : LaunchBrowser(m_hWnd, url.c_str(), later);
    if (!ok)
        ShowBrowserFailureBox(boxText);
}

// Returns true whenever the banner is clickable, even if the current ad has no address and nothing
// was launched.
bool CAdBanner::OnLButtonDown()
{
    if (!m_bClickable)
        return false;
    const int state = State();
    if (state == BANNER_ROTATING) {
        const CAdEntry* entry = Ad(m_nCurrentAd);
        if (entry && !entry->m_strURL.empty())
            Launch(
                entry->m_bAppendInfo ? AppendPlayerInfo(entry->m_strURL) : entry->m_strURL, entry->m_strURL);
    } else if (state == BANNER_DEFAULT_IMAGE && !m_strDefaultURL.empty()) {
        Launch(
            m_bAppendInfoToDefaultURL ? AppendPlayerInfo(m_strDefaultURL) : m_strDefaultURL, m_strDefaultURL);
    }
    return true;
}

// Reacts to a page whose address ends in a sponsor parameter. Only the text after the last '&' is
// examined: if it starts with kSponsorUrl, the remainder is launched with the player data added,
// and a key with nothing behind it is ignored.
void CAdBanner::OnNavigateComplete(const std::string& url)
{
    if (!m_bClickable)
        return;
    const size_t amp = url.rfind('&');
    if (amp == std::string::npos || amp == 0)
        return;
    const std::string tail = url.substr(amp + 1);
    const size_t keyLength = std::strlen(adtext::kSponsorUrl);
    if (tail.compare(0, keyLength, adtext::kSponsorUrl) != 0 || tail.size() <= keyLength)
        return;
    const std::string rest = tail.substr(keyLength);
    Launch(AppendPlayerInfo(rest), rest);
}

void CAdBanner::OnSize()
{
    if (m_pBrowser && m_pView)
        m_pBrowser->Move(m_pView->ClientRect());
}

// Called from the timer, which is what measures the delay. In the idle and browser states the text
// stays empty and nothing is shown.
void CAdBanner::UpdatePopup()
{
    std::string text;
    const int state = State();
    if (state == BANNER_DEFAULT_IMAGE)
        text = m_strDefaultPopupText;
    else if (const CAdEntry* entry = state == BANNER_ROTATING ? Ad(m_nCurrentAd) : nullptr)
        text = entry->m_strPopupText;
    if (!m_bPopupEnabled || text.empty() || !m_pView)
        return;
    if (m_pView->MayShowPopup(m_nFrameWidth)) {
        const int64_t now = GetBannerClock().TickMs();
        if (m_dwPopupShownTick == 0) {
            // With the last move at 2000 and a delay of 500 ms, the pop-up appears at the first
            // timer tick from 2500 on.
            if (m_dwLastMoveTick + vnw::GetSettings().bannerPopupDelayMs <= now)
                ShowPopup(text);
        } else if (text != m_strPopupText) {
            // The ad changed under a visible pop-up, so only its text is replaced and the delay
            // does not start over.
            m_pView->SetPopupText(text);
            m_strPopupText = text;
        }
    } else {
        HidePopup();
    }
}

void CAdBanner::ShowPopup(const std::string& text)
{
    if (!m_bPopupEnabled || !m_pView)
        return;
    if (!m_pView->ShowPopup(text))
        return;
    m_strPopupText = text;
    // Zero stands for "no pop-up", so a clock reading of 0 is stored as 1.
    m_dwPopupShownTick = std::max<int64_t>(1, GetBannerClock().TickMs());
}

// Does nothing when no pop-up is recorded, so OnMouseMove can call it for every movement.
void CAdBanner::HidePopup()
{
    if (m_dwPopupShownTick == 0)
        return;
    m_dwPopupShownTick = 0;
    if (m_pView)
        m_pView->HidePopup();
}
