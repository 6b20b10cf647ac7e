// The library's time limits, sizes and service addresses in one place. The defaults are the
// values the library is specified with; tests shorten the time limits here instead of waiting.
//
// Threads: read by every thread, written only while no session runs (at start-up, or by a
// test before it starts one). Each area of the library keeps its fields in its own section.
#pragma once

#include <cstdint>
#include <string>

namespace vnw {

struct Settings {
    // --- sockets and framing (platform/, protocol/) ---
    int pingTimeoutMs = 5000; // ICMP echo budget for all reads of one ping
    int lingerSeconds = 3; // SO_LINGER of every TCP socket
    int blockingConnectMs = 21000; // cap on a blocking connect to a silent host

    // --- session (session/) ---
    int receiveSliceMs = 5000; // each receive thread waits in slices of this length
    int threadStopMs = 6000; // StopWorkerThread waits this long, then gives up on the thread
    int flushRoundMs = 100; // a partly sent frame gets two flush rounds of this length
    int flushRounds = 2;
    int readyWaitMs = 20000; // wait for the first room entry after log-on
    int lobbyCloseMs = 8000; // wait for the lobby window thread at shutdown
    int replyWaitMs = 60000; // log-on and create-member replies
    std::string placeholderPassword = "QUARTZEL";
    std::string configFolder; // registry files; empty: $XDG_CONFIG_HOME/VarnholtNW
    bool useSecretService = true; // false: no password is ever saved (as without a keyring)
    int secretServiceTimeoutMs = 10000; // a call into the secret service that takes longer fails
    int gameMessageQueueCap = 10000; // game messages queued unread; more are dropped while full
    int gameReadWaitMs = 10; // a game thread waiting for a game message blocks in its own read this
                             // long before it waits where a wake-up reaches it

    // --- notifications and the UDP reachability test (session/) ---
    int udpTestProbeWaitMs = 1000; // each probe of the UDP test waits this long for an answer
    int udpTestLimitSeconds = 10; // the UDP test gives up after more whole seconds than this

    // --- log-on and the lobby connection (session/) ---
    std::string helpPage = "https://support.qor.net/help/"; // named by the obscenity refusal
    std::string emailHelpPage = "https://support.qor.net/email/"; // named by the password notices
    std::string updateModuleDir; // the companion module and its update; empty: ConfigFolder()/modules
    std::string updateDropDir; // a second place an update may wait in; empty: none
    int updateAttempts = 7; // tries to put the update in place before it is deferred
    int updateRetryMs = 100; // pause after each failed try
    int leaveDelayMs = 2000; // the lobby server's MSG_LEAVE ends the game after this long
    std::string socketLibraryCompany
        = "Microsoft Windows Sockets 1.1 compatible (GNU C Library)"; // reported as the socket library's
                                                                      // maker

    // --- results and global game data (session/, HTTP) ---
    std::string httpHost = "ads.qor.net"; // the advertising server's host, which runs the cgi programs
    uint16_t httpPort = 80; // its HTTP port
    int httpWaitMs = 5000; // each connect, send and receive wait
    int httpTotalMs = 30000; // the whole request, connect to close
    int httpReplyCap = 1 << 20; // a longer reply fails the request

    // --- internet layer and downloads (web/) ---
    int webConnectMs = 20000; // an HTTP or FTP connect that takes longer fails with 12002
    int webNoDataMs = 30000; // a transfer that receives nothing for this long fails with 12002
    int webPollMs = 100; // a transfer rechecks its cancel flag and time-outs this often
    int webBufferBytes = 65536; // received bytes held for a reader before the transfer pauses
    int webCloseWaitMs = 2000; // closing a handle waits this long for its transfer to end
    std::string ftpAnonymousPassword = "guest@qor.net"; // password of anonymous FTP logins
    int64_t downloadByteCap = 64 << 20; // a download that grows past this fails
    int downloadLockMs = 1000; // every status update waits this long for the downloader's mutex
    int downloadStopMs = 1000; // the downloader's destructor stops its worker with this wait
    // The banner's list, image cache and helpers; the list comes from httpHost (and httpPort).
    std::string adServerPath = "/cgi-bin/AdDriver.exe"; // the advertisement server's request
    std::string adCacheDir; // images and the list; empty: $XDG_CACHE_HOME/VarnholtNW/vhlcache
    int adListMaxFetches = 8; // a list naming new sources is followed at most this often
    int adListMaxEntries = 1000; // entries of a list past this many are ignored
    int adDownloadStallMs = 30000; // a download still at 0 % after this long is stopped
    int adHttpDownloadMs = 30000; // an HTTP download still running this long after its start is stopped
    int adDownloadStopMs = 3000; // a stalled or aborted download gets this long to end
    int adDownloadPollMs = 1000; // the banner looks at a running download this often
    int imageUseFlushMs = 1000; // image use records reach the registry at most this often
    int64_t adImageKeepBytes = 8 << 20; // decoded ad images kept for their next showing, cut to the banner
    std::string shellOpenProgram = "xdg-open"; // opens a web page in the user's browser
    // The banner window.
    int bannerTimerMs = 100; // the banner's rotation timer
    int bannerPopupDelayMs = 500; // the mouse rests this long before the hover pop-up shows
    int bannerPingPauseMs = 1000; // each of the ten waits between two series of echoes
    int bannerEchoTimeoutMs = 6000; // one echo's wait for its answer
    int bannerEchoSliceMs = 200; // an echo's wait rechecks the banner's stop this often
    int bannerStopWaitMs = 3000; // StopBanner waits this long for each worker, then gives up on it

    // --- lobby user interface (lobby/) ---
    std::string supportWebPage = "https://support.qor.net/"; // named by the connection-error boxes
    std::string supportEmail = "support@qor.net"; // named by the connection-error boxes
    std::string
        lookPackCacheDir; // second place for the look pack; empty: $XDG_CACHE_HOME/VarnholtNW/vhlcache
    int uiStartMs = 10000; // UiHost's wait for the toolkit to come up on its thread
    int uiExitMs = 5000; // at process exit, the wait for the UI thread to take its windows down
    int uiCancelPollMs = 50; // a waiting Invoke rechecks the session's closing flag this often
    int gameRequestTickMs = 1000; // one second of the game request's countdown
    std::string profileDefaultsDir; // folder of "VARNHOLT.INI"; empty: ConfigFolder()
    int windowCloseWaitMs = 8000; // closing the game chat or a news window waits this long for it to end
    std::string homePage = "http://www.qor.net/"; // the service's home page: Home Page button, banner default
    std::string bannerFallbackPopupText
        = "QOR.NET"; // hover text of the default banner image should the look give none
    std::string onlineHelpPage = "http://www.qor.net/help/"; // Help > Online Help
    std::string companyHomePage = "http://www.varnholt.com/"; // Help > Varnholt Home Page
    std::string forumPage = "http://www.qor.net/forum/"; // Help > QOR.NET > Forum
    std::string newsPage = "http://www.qor.net/news/"; // Help > QOR.NET > News
    std::string faqPage = "http://www.qor.net/faq/"; // Help > QOR.NET > FAQs

    // Separately built modules (libvnw_webview.so); empty: the folder of the library itself.
    std::string sharedModuleDir;

    // --- image classes (web/) ---
    int imageMaxSide = 16384; // a BMP or JPEG wider or taller is refused
    std::int64_t imageMaxPixelBytes = 64LL << 20; // cap on an image's pixel block, checked before allocating
};

// The process-wide settings.
Settings& GetSettings();

} // namespace vnw
