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
    int pingTimeoutMs = 5000;       // ICMP echo budget for all reads of one ping
    int lingerSeconds = 3;          // SO_LINGER of every TCP socket
    int blockingConnectMs = 21000;  // cap on a blocking connect to a silent host

    // --- session (session/) ---
    int receiveSliceMs = 5000;      // each receive thread waits in slices of this length
    int threadStopMs = 6000;        // StopWorkerThread waits this long, then gives up on the thread
    int flushRoundMs = 100;         // a partly sent frame gets two flush rounds of this length
    int flushRounds = 2;
    int readyWaitMs = 20000;        // wait for the first room entry after log-on
    int lobbyCloseMs = 8000;        // wait for the lobby window thread at shutdown
    int replyWaitMs = 60000;        // log-on and create-member replies
    std::string placeholderPassword = "QUARTZEL";
    std::string configFolder;       // registry files; empty: $XDG_CONFIG_HOME/VarnholtNW
    bool useSecretService = true;   // false: no password is ever saved (as without a keyring)
    int secretServiceTimeoutMs = 10000; // a call into the secret service that takes longer fails

    // --- notifications and the UDP reachability test (session/) ---
    int udpTestProbeWaitMs = 1000;  // each probe of the UDP test waits this long for an answer
    int udpTestLimitSeconds = 10;   // the UDP test gives up after more whole seconds than this

    // --- log-on and the lobby connection (session/) ---
    std::string helpPage = "https://support.qor.net/help/";       // named by the obscenity refusal
    std::string emailHelpPage = "https://support.qor.net/email/"; // named by the password notices
    std::string updateModuleDir;    // the companion module and its update; empty: ConfigFolder()/modules
    std::string updateDropDir;      // a second place an update may wait in; empty: none
    int updateAttempts = 7;         // tries to put the update in place before it is deferred
    int updateRetryMs = 100;        // pause after each failed try
    int leaveDelayMs = 2000;        // the lobby server's MSG_LEAVE ends the game after this long
    std::string socketLibraryCompany = "Microsoft Windows Sockets 1.1 compatible (GNU C Library)"; // reported as the socket library's maker

    // --- results and global game data (session/, HTTP) ---
    std::string httpHost = "ads.qor.net"; // the advertising server's host, which runs the cgi programs
    uint16_t httpPort = 80;               // its HTTP port
    int httpWaitMs = 5000;                // each connect, send and receive wait
    int httpTotalMs = 30000;              // the whole request, connect to close
    int httpReplyCap = 1 << 20;           // a longer reply fails the request

    // --- lobby user interface (lobby/) ---
    std::string supportWebPage = "https://support.qor.net/";  // named by the connection-error boxes
    std::string supportEmail = "support@qor.net";               // named by the connection-error boxes
    std::string lookPackCacheDir;   // second place for the look pack; empty: $XDG_CACHE_HOME/VarnholtNW/vhlcache
    int uiStartMs = 10000;          // UiHost's wait for the toolkit to come up on its thread
    int uiCancelPollMs = 50;        // a waiting Invoke rechecks the session's closing flag this often
};

// The process-wide settings.
Settings& GetSettings();

} // namespace vnw
