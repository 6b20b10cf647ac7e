// The downloader and the internet layer over HTTP, against a scripted server on 127.0.0.1.
#include "DownloadFixture.h"
#include "HttpPeer.h"

#include "platform/AtomicFile.h"

#include <future>
#include <mutex>
#include <unistd.h>

namespace {

using DownloaderHttpTest = DownloadFixture;

// When the request has no line break, find gives npos and substr returns the whole text, so an
// incomplete request is still compared as it came.
std::string FirstLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n"));
}

TEST_F(DownloaderHttpTest, SendsTheRequestLineAsBuiltAndNoCredentialsUnasked)
{
    HttpPeer peer(
        [](HttpPeer&, int fd, const std::string&, int) { HttpPeer::Send(fd, HttpPeer::Ok("[AdList]\r\n")); });
    CFileDownloader d(peer.Url("/cgi-bin/AdDriver.exe").c_str(), m_dir.c_str(), "AdBanner.adl",
        "user=Bob&gp=QOR&sku=&machine=", "anonymous", "pw");
    Outcome out = Run(d);
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(out.detached);
    EXPECT_EQ(out.content, "[AdList]\r\n");
    d.Stop(1000); // done is reported before the worker has tidied up
    EXPECT_EQ(d.GetExitCode(), 0u);
    EXPECT_TRUE(Exists("AdBanner.adl"));
    EXPECT_FALSE(Exists("AdBanner.adl.part"));

    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The query follows the path unchanged, so the empty values of sku and machine stay in. The
    // last slash of the path arrives as a backslash, and this comparison pins that form exactly.
    EXPECT_EQ(FirstLine(requests[0]), "GET /cgi-bin\\AdDriver.exe?user=Bob&gp=QOR&sku=&machine= HTTP/1.0");
    // This peer never answers with a 401, so the credentials have no reason to leave the
    // downloader.
    EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
}

// The sizes lie around the 4096-byte block: 4095 ends inside the first one, and 4096 * 3 = 12288
// ends exactly on a block edge, where only the next read shows the end. Without a length the
// closing of the connection is the only sign that the body is complete.
TEST_F(DownloaderHttpTest, BodiesArriveWholeHoweverTheyAreSent)
{
    struct Case {
        size_t size;
        size_t chunk; // 0: all at once
        bool length; // with Content-Length
    };
    const Case cases[] = {
        {0, 0, true}, {1, 0, true}, {4095, 0, true}, {4096 * 3, 0, true}, // ends on a read of 0 bytes
        {4096 * 3, 0, false}, {1000, 100, true}, // dribbled
        {9000, 100, false}, {300000, 0, true}, // more than the layer buffers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.size << " in " << c.chunk << (c.length ? " with" : " without") << " length");
        // The handler reads body by reference on a thread of the peer. Declared before the peer,
        // it is destroyed after it, when the peer's destructor has joined that thread.
        std::string body = Pattern(c.size);
        HttpPeer peer([&](HttpPeer&, int fd, const std::string&, int) {
            std::string head = "HTTP/1.0 200 OK\r\n";
            if (c.length)
                head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            HttpPeer::Send(fd, head + "\r\n");
            // A chunk of 0 needs its own way out, since the loop below would never advance with
            // it.
            if (c.chunk == 0) {
                HttpPeer::Send(fd, body);
                return;
            }
            // A case of 9000 bytes in chunks of 100 makes 90 sends. substr cuts a last short piece
            // to what is left, and a failed send means the client has gone.
            for (size_t at = 0; at < body.size(); at += c.chunk)
                if (!HttpPeer::Send(fd, std::string_view(body).substr(at, c.chunk)))
                    return;
        });
        // The cases share one folder and one file name, so what the previous case saved must go
        // before the next one runs.
        std::remove((m_dir + "/f.bin").c_str());
        CFileDownloader d(peer.Url("/ads/f.bin").c_str(), m_dir.c_str(), nullptr, "q=1");
        Outcome out = Run(d);
        ASSERT_TRUE(out.done);
        // The size is compared on its own for a readable message; the contents go through
        // EXPECT_TRUE so that a mismatch doesn't print up to 300000 bytes.
        EXPECT_EQ(out.content.size(), body.size());
        EXPECT_TRUE(out.content == body);
    }
}

// Each case gets its own peer and must end neither done nor running, with exit code 1 and no
// img.jpg. The expected number of requests also shows that a failure isn't retried.
TEST_F(DownloaderHttpTest, FailuresLeaveNoFileUnderTheFinalName)
{
    // The stalled and silent cases hold the connection open until the client closes it, so this
    // short limit on waiting for data is what ends them.
    vnw::GetSettings().webNoDataMs = 300;
    struct Case {
        const char* name;
        const char* path;
        std::function<void(HttpPeer&, int)> answer;
        size_t requests;
    };
    const Case cases[] = {
        {"not found", "/x/img.jpg",
            [](HttpPeer&, int fd) {
                // The body has exactly the 9 bytes announced, so the transfer itself is complete
                // and the status alone must make it fail.
                HttpPeer::Send(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!");
            },
            1},
        {"dropped mid-body", "/x/img.jpg",
            [](HttpPeer&, int fd) {
                // The peer closes after 3000 of the 10000 bytes announced. The early end must
                // count as a failure and not as a shorter file.
                HttpPeer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 10000\r\n\r\n" + Pattern(3000));
            },
            1},
        {"stalled", "/x/img.jpg",
            [](HttpPeer& peer, int fd) {
                HttpPeer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 10000\r\n\r\n" + Pattern(100));
                peer.HoldUntilClosed(fd);
            },
            1},
        {"silent", "/x/img.jpg", [](HttpPeer& peer, int fd) { peer.HoldUntilClosed(fd); }, 1},
        {"garbage", "/x/img.jpg", [](HttpPeer&, int fd) { HttpPeer::Send(fd, "\x01\x02 nonsense\r\n\r\n"); },
            1},
        {"no file part", "/x/", [](HttpPeer&, int fd) { HttpPeer::Send(fd, HttpPeer::Ok("x")); }, 0},
        {"redirect off the web", "/x/img.jpg",
            [](HttpPeer&, int fd) {
                // The new address has the file scheme. Following it would read a local file, so
                // the download must end here with one request made.
                HttpPeer::Send(
                    fd, "HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
            },
            1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer([&](HttpPeer& p, int fd, const std::string&, int) { c.answer(p, fd); });
        CFileDownloader d(peer.Url(c.path).c_str(), m_dir.c_str(), "img.jpg", "q");
        Outcome out = Run(d);
        EXPECT_FALSE(out.done);
        EXPECT_FALSE(out.running);
        // A failed download has no file to hand over, and this holds even before Stop is called.
        EXPECT_EQ(d.DetachFile(), nullptr);
        d.Stop(1000);
        EXPECT_EQ(d.GetExitCode(), 1u);
        // The address "/x/" has no file name after its last slash and is refused before anything
        // is sent, hence 0 requests for that case.
        EXPECT_EQ(peer.Requests().size(), c.requests);
        EXPECT_FALSE(Exists("img.jpg"));
    }
    // The destructor removes what a failed download wrote.
    EXPECT_FALSE(Exists("img.jpg.part"));
}

// The exchange takes three requests: the moved address gets a 301, the real one a 401, and the
// real one again, now with credentials, the picture.
TEST_F(DownloaderHttpTest, CredentialsGoOnlyToAChallengeAndRedirectsAreFollowed)
{
    // The branches depend on the request alone and not on its index, so a client that skips a step
    // or sends wrong credentials gets another refusal instead of the picture.
    HttpPeer peer([](HttpPeer& p, int fd, const std::string& request, int) {
        if (FirstLine(request).find("/moved") != std::string::npos) {
            // The redirect and the 401 both carry a body, "old!" and "denied". The client has to
            // drop these, or they would end up in front of the picture.
            HttpPeer::Send(fd,
                "HTTP/1.0 301 Moved\r\nLocation: " + p.Url("/real/a.jpg")
                    + "\r\nContent-Length: 4\r\n\r\nold!");
        } else if (request.find("Authorization: Basic YW5vbnltb3VzOnB3") == std::string::npos) {
            HttpPeer::Send(fd,
                "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"ads\"\r\n"
                "Content-Length: 6\r\n\r\ndenied");
        } else {
            HttpPeer::Send(fd, HttpPeer::Ok("picture"));
        }
    });
    CFileDownloader d(peer.Url("/moved/a.jpg").c_str(), m_dir.c_str(), "a.jpg", "q", "anonymous", "pw");
    Outcome out = Run(d);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.content, "picture");
    auto requests = peer.Requests();

    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
    EXPECT_EQ(requests[1].find("Authorization:"), std::string::npos);
    // The redirected request takes its target from the Location header as it stands: the query "q"
    // isn't added again and the slash before the file name stays a slash.
    EXPECT_EQ(FirstLine(requests[1]), "GET /real/a.jpg HTTP/1.0");
    EXPECT_NE(requests[2].find("Authorization: Basic"), std::string::npos);
}

// The two downloaders have one URL but different file names, so the mutex they share must depend
// on the URL and not on the target file.
TEST_F(DownloaderHttpTest, DownloadersOfOneUrlShareTheirMutexAndStopAfterDoneDoesNotAbort)
{
    HttpPeer peer(
        [](HttpPeer&, int fd, const std::string&, int) { HttpPeer::Send(fd, HttpPeer::Ok("data")); });
    std::string url = peer.Url("/s/one.bmp");
    CFileDownloader a(url.c_str(), m_dir.c_str(), "a.bmp", "q");
    CFileDownloader b(url.c_str(), m_dir.c_str(), "b.bmp", "q");
    Outcome first = Run(a);
    Outcome second = Run(b);
    ASSERT_TRUE(first.done);
    ASSERT_TRUE(second.done);
    // Both objects are still alive, so equal pointers mean one mutex and not an address used a
    // second time.
    EXPECT_EQ(a.m_status->pMutex, b.m_status->pMutex);
    // The transfer is already done, so Stop has nothing to interrupt and must leave the abort flag
    // clear. The stalled download in the next test has it set.
    a.Stop(1000);
    EXPECT_FALSE(a.GetAbortFlag());
}

TEST_F(DownloaderHttpTest, StopEndsAStalledDownloadWithinItsWait)
{
    // The handler fulfils this once the head and 10 bytes are out, so that Stop meets a transfer
    // under way and not one still connecting. A promise can be set only once, which suits the
    // single connection expected.
    std::promise<void> answered;
    HttpPeer peer([&](HttpPeer& p, int fd, const std::string&, int) {
        HttpPeer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(10));
        answered.set_value();
        p.HoldUntilClosed(fd);
    });
    CFileDownloader d(peer.Url("/s/slow.jpg").c_str(), m_dir.c_str(), "slow.jpg", "q");
    d.Start();
    answered.get_future().wait();
    d.Stop(200);
    EXPECT_TRUE(d.GetAbortFlag());
    EXPECT_EQ(d.GetExitCode(), 1u);
    EXPECT_FALSE(d.m_pThread->IsRunning());
    // Both start at 1, so done can only be 0 afterwards if GetStatus wrote it. The percentage is
    // optional and is left out with a null pointer.
    int running = 1;
    int done = 1;
    d.GetStatus(&running, &done, nullptr);
    EXPECT_FALSE(done);
}

TEST_F(DownloaderHttpTest, PercentFollowsTheAnnouncedLengthBeforeTheLastBlock)
{
    const std::string body = Pattern(20000);
    // The handler sends two blocks and then waits on this, which keeps the transfer at a known
    // point while the test reads the percentage. Both promise and future are declared before the
    // peer because its thread uses them.
    std::promise<void> release;
    auto released = release.get_future();
    HttpPeer peer([&](HttpPeer&, int fd, const std::string&, int) {
        HttpPeer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n" + body.substr(0, 8192));
        released.wait();
        HttpPeer::Send(fd, body.substr(8192));
    });
    CFileDownloader d(peer.Url("/s/big.jpg").c_str(), m_dir.c_str(), "big.jpg", "q");
    d.Start();
    uint16_t percent = 0;
    int running = 0;
    int done = 0;
    // The deadline keeps a downloader that never reports progress from hanging the test; the check
    // on the percentage then fails instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (percent == 0 && std::chrono::steady_clock::now() < deadline) {
        d.GetStatus(&running, &done, &percent);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // This must run after a missed deadline too: the handler would otherwise wait for ever, and
    // the peer's destructor would never finish joining its thread.
    release.set_value();
    // 8192 * 100 / 20000 is 40.96, and the fraction is dropped.
    EXPECT_EQ(percent, 40) << "two blocks of 4096 out of 20000";
    EXPECT_FALSE(done);
    Outcome out = Run(d);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.content, body);
}

TEST_F(DownloaderHttpTest, TheFileIsOnTheDiskBeforeItIsRenamed)
{
    HttpPeer peer(
        [](HttpPeer&, int fd, const std::string&, int) { HttpPeer::Send(fd, HttpPeer::Ok("image")); });
    // The hook may run on the downloader's worker thread, so the list it fills is guarded.
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> synced; // the file, and whether the final name existed
    const std::string final = m_dir + "/synced.jpg";
    // The hook gets only a descriptor, so the file's name is looked up through /proc at the moment
    // of the sync; after the rename the same link would show the final name. readlink adds no
    // terminator, which is why its returned length is used.
    vnw::SetSyncHookForTest([&](int fd) {
        char target[512] = {};
        const ssize_t n
            = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        std::lock_guard lock(mutex);
        synced.emplace_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string(),
            std::filesystem::exists(final));
    });
    CFileDownloader d(peer.Url("/s/synced.jpg").c_str(), m_dir.c_str(), "synced.jpg", "q");
    Outcome out = Run(d);
    // The hook refers to locals of this test and must be taken out before they go.
    vnw::SetSyncHookForTest({});
    ASSERT_TRUE(out.detached);
    // One sync, made on the .part file while the final name doesn't exist yet, proves that the
    // data is flushed first and renamed after.
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(std::filesystem::path(synced[0].first).filename(), "synced.jpg.part");
    EXPECT_FALSE(synced[0].second);
}

TEST_F(DownloaderHttpTest, StopClosesAStalledTransferAtOnceInsteadOfWaitingItOut)
{
    // Neither the layer's own time-out nor the stop's wait ends this one: only the close does.
    vnw::GetSettings().webNoDataMs = 600000;
    std::promise<void> answered;
    std::promise<void> closed;
    auto closedSeen = closed.get_future();
    // The order of these declarations matters if the test returns early. The peer is destroyed
    // first and lets go of the connection, then the future waits for Stop to return, and the
    // downloader that Stop runs on goes last. As the peer's port is needed for the URL, the
    // downloader is filled in later by its setters.
    CFileDownloader d;
    std::future<void> stopping;
    HttpPeer peer([&](HttpPeer& p, int fd, const std::string&, int) {
        HttpPeer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(10));
        answered.set_value();
        p.HoldUntilClosed(fd);
        closed.set_value();
    });
    d.SetURL(peer.Url("/s/stalled.jpg").c_str());
    d.SetDirectory(m_dir.c_str());
    d.SetFileName("stalled.jpg");
    d.Start();
    answered.get_future().wait();
    // Stop runs on a thread of its own, so the test can see the connection close while Stop may
    // still be waiting.
    stopping = std::async(std::launch::async, [&] { d.Stop(600000); });
    // 20 seconds is far below both limits of 600000 ms, so a close seen in time can't come from
    // either of them running out.
    ASSERT_EQ(closedSeen.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "Stop waited with the connection still open";
    stopping.get();
    EXPECT_EQ(d.GetExitCode(), 1u);
    EXPECT_FALSE(d.m_pThread->IsRunning());
}

// This uses the internet layer directly. The request belongs to the connection and the connection
// to the session, so closing the session must reach a read that is blocked on the request.
TEST_F(DownloaderHttpTest, ClosingTheHandleFromAnotherThreadCancelsABlockedRead)
{
    HttpPeer peer([](HttpPeer& p, int fd, const std::string&, int) {
        HttpPeer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nab");
        p.HoldUntilClosed(fd);
    });
    HINTERNET session = InternetOpen("t", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET conn
        = InternetConnect(session, "127.0.0.1", peer.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    HINTERNET req = HttpOpenRequest(conn, "GET", "/x", nullptr, nullptr, nullptr, 0, 1);
    ASSERT_TRUE(HttpSendRequest(req, nullptr, 0, nullptr, 0));
    DWORD status = 0;
    // The length goes in as the size of the buffer in bytes; with the number flag the status is
    // written as a DWORD and not as text.
    DWORD length = sizeof status;
    ASSERT_TRUE(
        HttpQueryInfo(req, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
    EXPECT_EQ(status, 200u);

    auto reader = std::async(std::launch::async, [&] {
        char buffer[100];
        DWORD read = 0;
        BOOL ok = InternetReadFile(req, buffer, sizeof buffer, &read);
        // The error is fetched on the reading thread, since a last error belongs to the thread
        // whose call failed.
        return std::make_pair(ok, vnw::GetLastError());
    });
    // The read waits for 100 bytes that never come, until the session goes.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(InternetCloseHandle(session));
    auto [ok, error] = reader.get();
    // Two bytes had already arrived, yet the cancelled read must report failure and not a short
    // success.
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_FALSE(InternetCloseHandle(req)); // gone with its session
}

} // namespace
