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
};

// The process-wide settings.
Settings& GetSettings();

} // namespace vnw
