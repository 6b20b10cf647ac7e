/*
 * Fetches one URL into a ".part" file on a worker thread and hands the finished file to the owner
 * under its final name. Start fills a fresh DownloadStatus, opens the part file and picks the HTTP
 * or an FTP procedure by the scheme and the user name. The procedure keeps its session, connection
 * and transfer in a WorkerObjects, copies blocks to the file and publishes percent, done and
 * running in the status block. GetStatus copies those values into the owner's members, Stop raises
 * the abort flag and cancels the session, and DetachFile renames the file once GetStatus has
 * reported the download done.
 */
#include "web/Downloader.h"

#include "platform/AtomicFile.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr unsigned kBlockSize = 4096;
// Both limits count events in a row, since a good read sets the counter back to 0. The counter is
// raised before the comparison, so ten are tolerated and the eleventh ends the download.
constexpr int kMaxEmptyReads = 10;
constexpr int kMaxFailedReads = 10;
constexpr DWORD kContext = 1;
constexpr DWORD INTERNET_FLAG_RAW_DATA = 0x40000000;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Splits "server[:port]" off; false for a port that is not a number from 1 to 65535.
bool SplitPort(std::string& server, INTERNET_PORT& port)
{
    // A server without a colon keeps port 0 and counts as success. "host:8080" becomes "host" and
    // 8080, while "host:", "host:0" and "host:70000" are refused.
    port = 0;
    size_t colon = server.find(':');
    if (colon == std::string::npos)
        return true;
    std::string digits = server.substr(colon + 1);
    server.resize(colon);
    // At most five digits reach strtoul, so the conversion cannot overflow, and signs or spaces
    // that strtoul would accept are refused here.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<INTERNET_PORT>(value);
    return true;
}

// The part after "//" or "\\": server, folder and file. rest starts at the server.
bool SplitRest(
    const std::string& rest, std::string& server, std::string& folder, std::string& file, INTERNET_PORT& port)
{
    // At least one separator must follow the server, so "host" alone fails while "host/" passes
    // with an empty file name, which the worker procedures refuse later.
    size_t first = rest.find_first_of("/\\");
    if (first == std::string::npos)
        return false;
    server = rest.substr(0, first);
    if (!SplitPort(server, port))
        return false;
    size_t last = rest.find_last_of("/\\");
    // The folder keeps its leading separator and loses its trailing one. In "host/a/b.txt" first
    // is 4 and last is 6, giving folder "/a" and file "b.txt"; in "host/b.txt" both are 4 and the
    // folder stays empty.
    folder = last == first ? std::string() : rest.substr(first, last - first);
    file = rest.substr(last + 1);
    return true;
}

// Everything the worker makes, freed on every way out.
struct WorkerObjects {
    // Shared ownership keeps the status block and the local file alive for a worker that outlives
    // its downloader.
    std::shared_ptr<DownloadStatus> status;
    std::shared_ptr<vnw::LocalFile> file;
    std::unique_ptr<VInternetSession> session;
    std::unique_ptr<VInternetConnection> connection;
    std::unique_ptr<vnw::File> inetFile;
    std::vector<unsigned char> buffer;
    int64_t written = 0;

    explicit WorkerObjects(std::shared_ptr<DownloadStatus> s)
        : status(std::move(s))
        , file(status->pFile)
    {
    }

    ~WorkerObjects() { Free(); }

    // Runs once when a procedure finishes or fails and again from the destructor; the second run
    // finds null pointers and does nothing more. The local file is left open here because the
    // owner may still take it over.
    void Free()
    {
        {
            // The handle is withdrawn before the session is destroyed, so a stop that comes later
            // finds null instead of a handle that is already closed.
            std::lock_guard lock(status->cancelMutex);
            status->hCancel = nullptr;
        }
        // Free also runs in the destructor, where an escaping exception would end the process, so
        // a failing Close is swallowed.
        try {
            if (inetFile)
                inetFile->Close();
        } catch (...) {
        }
        // Taken down from the inside out: the transfer depends on the connection, and the
        // connection on the session.
        inetFile.reset();
        connection.reset();
        session.reset();
        buffer.clear();
        buffer.shrink_to_fit();
    }

    int LockMs() const { return vnw::GetSettings().downloadLockMs; }

    // Common start: the session, published so that a stop can cancel it.
    bool Begin()
    {
        {
            vnw::NamedMutexLock lock(status->pMutex.get(), LockMs());
            if (!lock.Owns())
                return false;
            status->nPercent = 0;
            status->bRunning = TRUE;
        }
        session = std::make_unique<VInternetSession>(
            nullptr, kContext, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_DONT_CACHE);
        // The check and the publication share one lock with Cancel. Either Cancel comes first and
        // the worker sees cancelled here, or the handle is published first and Cancel finds it to
        // close; no stop can fall in between.
        std::lock_guard lock(status->cancelMutex);
        if (status->cancelled || status->bAbort)
            return false;
        status->hCancel = static_cast<HINTERNET>(*session);
        return true;
    }

    // Writes a block to the local file; false past the byte cap.
    bool Store(unsigned n)
    {
        if (n == 0)
            return true;
        // Counted before the write, so the block that would pass the cap never reaches the file. A
        // total exactly equal to the cap is still accepted.
        written += n;
        if (written > vnw::GetSettings().downloadByteCap)
            return false;
        file->Write(buffer.data(), n);
        return true;
    }

    // Returns the exit code 1, so that a procedure can leave with "return w.Fail()". Running is
    // cleared first, which lets the owner see the failure without waiting for the handles to
    // close.
    uint32_t Fail()
    {
        {
            // The owner must learn of the failure even when the mutex stays taken.
            vnw::NamedMutexLock lock(status->pMutex.get(), LockMs());
            status->bRunning = FALSE;
        }
        Free();
        return 1;
    }

    // Reads size bytes in blocks; fails after more than ten empty reads in a row.
    bool ReadSized(uint64_t size)
    {
        uint64_t remaining = size;
        int empty = 0;
        while (remaining > 0) {
            // The last request is cut to what is left: a size of 10000 is read as 4096, 4096 and
            // 1808.
            unsigned want = static_cast<unsigned>(std::min<uint64_t>(remaining, kBlockSize));
            unsigned n = inetFile->Read(buffer.data(), want);
            if (n == 0) {
                if (++empty > kMaxEmptyReads)
                    return false;
                continue;
            }
            empty = 0;
            // Keeps n within the request, since a larger count would make the unsigned remaining
            // wrap round to a huge number and the loop run on.
            n = std::min(n, want);
            if (!Store(n))
                return false;
            remaining -= n;
            // A missed lock costs only one percent update here, and the next block brings a newer
            // one. After the first block of 10000 bytes the value is 4096 * 100 / 10000 = 40.
            vnw::NamedMutexLock lock(status->pMutex.get(), LockMs());
            if (lock.Owns())
                status->nPercent = static_cast<int>((size - remaining) * 100 / size);
            if (status->bAbort)
                return false;
        }
        // The final update is not optional: without the mutex, done is never published, and the
        // download has to count as failed.
        vnw::NamedMutexLock lock(status->pMutex.get(), LockMs());
        if (!lock.Owns())
            return false;
        status->nPercent = 100;
        status->bDone = TRUE;
        return true;
    }
};

} // namespace

BOOL SplitHttpURL(const char* url, HttpUrlParts* parts)
{
    if (!url || !parts)
        return FALSE;
    HttpUrlParts p;
    p.whole = url;
    size_t sep = p.whole.find_first_of("/\\");
    if (sep == std::string::npos)
        return FALSE;
    p.scheme = p.whole.substr(0, sep);
    if (sep + 1 >= p.whole.size() || !IsSeparator(p.whole[sep + 1]) || p.whole[sep] != p.whole[sep + 1])
        return FALSE;
    if (!SplitRest(p.whole.substr(sep + 2), p.server, p.folder, p.file, p.port))
        return FALSE;
    *parts = std::move(p);
    return TRUE;
}

BOOL SplitFtpURL(const char* url, FtpUrlParts* parts)
{
    if (!url || !parts)
        return FALSE;
    FtpUrlParts p;
    p.whole = url;
    // The length test comes before the indexing: "ftp:" takes positions 0 to 3, and the two equal
    // separators must stand at 4 and 5.
    if (strncasecmp(url, "ftp:", 4) != 0 || p.whole.size() < 6 || !IsSeparator(p.whole[4])
        || p.whole[4] != p.whole[5])
        return FALSE;
    if (!SplitRest(p.whole.substr(6), p.server, p.folder, p.file, p.port))
        return FALSE;
    *parts = std::move(p);
    return TRUE;
}

// --- CFileDownloader ---

CFileDownloader::CFileDownloader(const char* url, const char* directory, const char* fileName,
    const char* query, const char* userName, const char* password)
{
    // The URL is set first because the file name may be taken from its parts. That happens only
    // for a null fileName; an empty string is kept as given, and Start then refuses it.
    if (url)
        SetURL(url);
    if (directory)
        SetDirectory(directory);
    if (fileName)
        SetFileName(fileName);
    else if (url)
        m_strFileName = m_urlParts.file;
    if (query)
        SetQuery(query);
    if (userName)
        SetUserName(userName);
    if (password)
        SetPassword(password);
}

CFileDownloader::~CFileDownloader()
{
    // The worker is asked to end before the file is dropped. A negative setting becomes 0, since
    // the cast to unsigned would turn it into a very long wait.
    Stop(static_cast<uint32_t>(std::max(0, vnw::GetSettings().downloadStopMs)));
    bool ended = !m_pThread || !m_pThread->HasThread() || m_pThread->Join(0);
    m_pThread.reset();
    // Null after a successful DetachFile, so a file that was handed over is neither aborted nor
    // removed.
    if (m_pFile) {
        // A worker that was given up on still holds the file; it closes it when it ends.
        if (ended)
            m_pFile->Abort();
        m_pFile.reset();
        std::remove(m_strPartPath.c_str());
    }
}

// A URL that cannot be split clears both the text and the parts, so the two never disagree. The
// file name is not touched: a name taken from an earlier URL in the constructor stays.
void CFileDownloader::SetURL(const char* url)
{
    HttpUrlParts parts;
    if (url && SplitHttpURL(url, &parts)) {
        m_strURL = url;
        m_urlParts = std::move(parts);
    } else {
        m_strURL.clear();
        m_urlParts = HttpUrlParts();
    }
}

void CFileDownloader::SetDirectory(const char* directory)
{
    m_strDirectory = directory ? directory : "";
}

void CFileDownloader::SetFileName(const char* fileName)
{
    m_strFileName = fileName ? fileName : "";
}

void CFileDownloader::SetQuery(const char* query)
{
    m_strQuery = query ? query : "";
}

void CFileDownloader::SetUserName(const char* userName)
{
    m_strUserName = userName ? userName : "";
}

void CFileDownloader::SetPassword(const char* password)
{
    m_strPassword = password ? password : "";
}

// Undoes a Start that got only part of the way; each step allows for a member that was never made.
// Dropping pMutex also makes GetStatus skip the status block and report not running.
void CFileDownloader::DiscardStart()
{
    m_bRunning = FALSE;
    m_pThread.reset();
    if (m_pFile) {
        m_pFile->Abort();
        m_pFile.reset();
        std::remove(m_strPartPath.c_str());
    }
    if (m_status) {
        m_status->pFile.reset();
        m_status->pMutex.reset();
    }
}

void CFileDownloader::Start()
{
    try {
        // Each Start makes a new block, so a worker left over from an earlier one keeps writing to
        // its own block and cannot disturb this download.
        auto status = std::make_shared<DownloadStatus>();
        m_status = status;
        status->pMutex = vnw::NamedMutex::Create(m_strURL);

        status->bRunning = TRUE;
        status->bAbort = FALSE;
        status->bDone = FALSE;
        status->nPercent = 0;
        status->szURL = m_strURL;
        status->szQuery = m_strQuery;

        // The name comes from the URL when none was given: it must stay one name in the folder.
        const std::string& name = m_strFileName;
        bool safeName = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
        // Read as unsigned char because a byte of a UTF-8 name, such as 0xC3, would be negative as
        // a signed char and fail the test against 0x20.
        for (unsigned char c : name)
            safeName = safeName && c >= 0x20 && c != 0x7F;
        if (!safeName) {
            DiscardStart();
            return;
        }
        std::string path = m_strDirectory;
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += name;
        m_strFinalPath = path;
        m_strPartPath = path + ".part";
        auto file = std::make_shared<vnw::LocalFile>();
        file->Open(m_strPartPath, vnw::LocalFile::Mode::Write);
        m_pFile = file;
        status->pFile = file;

        if (!m_strUserName.empty()) {
            status->szUserName = m_strUserName;
            status->szPassword = m_strPassword;
        }

        uint32_t (*proc)(std::shared_ptr<DownloadStatus>);
        // Whatever does not begin with "http:" goes to the FTP side, where SplitFtpURL refuses all
        // but "ftp:", so an unknown scheme ends as a failed download with exit code 1.
        if (strncasecmp(m_strURL.c_str(), "http:", 5) == 0)
            proc = &CFileDownloader::HttpThreadProc;
        else if (m_strUserName.empty())
            proc = &CFileDownloader::FtpThreadProc;
        else
            proc = &CFileDownloader::FtpLoginThreadProc;
        m_pThread = std::make_unique<vnw::WorkerThread>();
        // The lambda captures the status by value and not this, so the worker never touches the
        // downloader and may outlive it.
        bool started = m_pThread->Start([status, proc](std::stop_token) {
            uint32_t code = 1;
            try {
                code = proc(status);
            } catch (...) {
                // Nothing may escape a worker; the proc has already recorded its failure.
            }
            uint32_t still = vnw::WorkerThread::kStillActive;
            // Stored only while the code still says running. If Terminate has already put 1 there,
            // a worker that ends later cannot turn it into a success.
            status->exitCode.compare_exchange_strong(still, code);
            return code;
        });
        if (!started) {
            DiscardStart();
            return;
        }
        std::this_thread::yield();
    } catch (...) {
        DiscardStart();
    }
}

void CFileDownloader::GetStatus(int* running, int* done, uint16_t* percent)
{
    int r = 0;
    int d = 0;
    uint16_t p = m_wPercent;
    // Once running has been seen as false, the block is no longer asked: running and done come
    // back as 0 with the last known percent. A successful worker therefore leaves bRunning set, or
    // done would never be reported.
    if (m_bRunning && m_status && m_status->pMutex) {
        if (m_bDone) {
            r = 1;
            d = 1;
            p = 100;
        } else {
            vnw::NamedMutexLock lock(m_status->pMutex.get(), vnw::GetSettings().downloadLockMs);
            // When the mutex is not had in time, the values of the previous poll are reported
            // again.
            if (lock.Owns()) {
                m_wPercent = static_cast<uint16_t>(m_status->nPercent);
                m_bRunning = m_status->bRunning;
                m_bDone = m_status->bDone;
            }
            r = m_bRunning;
            d = m_bDone;
            p = m_wPercent;
        }
    }
    if (running)
        *running = r;
    if (done)
        *done = d;
    if (percent)
        *percent = p;
}

void CFileDownloader::Terminate()
{
    if (!m_status)
        return;
    Cancel();
    uint32_t still = vnw::WorkerThread::kStillActive;
    m_status->exitCode.compare_exchange_strong(still, 1);
}

void CFileDownloader::Cancel()
{
    if (!m_status)
        return;
    // Raised before the handle is closed, so a worker thrown out of its read by the closing
    // already finds the flag set.
    m_status->bAbort = TRUE;
    HINTERNET handle = nullptr;
    {
        std::lock_guard lock(m_status->cancelMutex);
        m_status->cancelled = true;
        handle = m_status->hCancel;
        // Taking the handle and leaving null means that a second Cancel, as Terminate makes after
        // Stop, closes nothing twice.
        m_status->hCancel = nullptr;
    }
    // Closing the session cancels every transfer made from it.
    if (handle)
        InternetCloseHandle(handle);
}

// The time-out bounds each wait, not the whole call: the mutex, the first Join and the Join after
// Terminate may each use it, so 5000 ms can add up to about 15 seconds.
void CFileDownloader::Stop(uint32_t timeoutMs)
{
    if (!m_pThread || !m_pThread->HasThread())
        return;
    // The cap is the largest int; a greater value would turn negative in the cast.
    int wait = static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF));
    if (!m_bDone) {
        vnw::NamedMutexLock lock(m_status->pMutex.get(), wait);
        if (lock.Owns()) {
            m_wPercent = static_cast<uint16_t>(m_status->nPercent);
            m_bRunning = m_status->bRunning;
            m_bDone = m_status->bDone;
            // Set under the mutex along with the last copy of the status. If the copy shows the
            // download done, Cancel is skipped and the worker is left to finish its clean-up.
            m_status->bAbort = TRUE;
        } else {
            Terminate();
        }
        // A worker blocked in a read sees the flag only when the read ends, which a silent
        // server puts off until the layer's time-out: close its handle now, then wait.
        if (!m_bDone)
            Cancel();
    }
    if (m_pThread->Join(wait))
        return;
    Terminate();
    if (!m_pThread->Join(wait))
        m_pThread->Stop(0); // given up on: it holds its own share of everything it touches
}

std::shared_ptr<vnw::LocalFile> CFileDownloader::DetachFile()
{
    if (!m_pFile)
        return nullptr;
    int running = 0;
    int done = 0;
    // Refreshes the done flag from the worker, so the owner need not have polled before.
    GetStatus(&running, &done, nullptr);
    if (!done)
        return nullptr;
    try {
        // On the disk before the rename: a crash must not leave a torn file under the final name.
        m_pFile->Sync();
    } catch (...) {
        return nullptr;
    }
    if (std::rename(m_strPartPath.c_str(), m_strFinalPath.c_str()) != 0)
        return nullptr;
    vnw::SyncFolderOf(m_strFinalPath);
    m_pFile->SetFilePath(m_strFinalPath);
    // Giving up the pointer passes the file to the caller and keeps the destructor from removing
    // anything. On the failures above it is kept, so the call can be repeated.
    std::shared_ptr<vnw::LocalFile> file = std::move(m_pFile);
    m_pFile.reset();
    return file;
}

// Gives 0 before the first Start as well, when there is no status block yet.
uint32_t CFileDownloader::GetExitCode() const
{
    return m_status ? m_status->exitCode.load() : 0;
}

uint32_t CFileDownloader::HttpThreadProc(std::shared_ptr<DownloadStatus> status)
{
    WorkerObjects w(status);
    try {
        if (!w.Begin())
            return w.Fail();
        HttpUrlParts parts;
        if (!SplitHttpURL(status->szURL.c_str(), &parts))
            return w.Fail();
        auto http = w.session->GetHttpConnection(parts.server.c_str(), parts.port,
            status->szUserName.empty() ? nullptr : status->szUserName.c_str(),
            status->szUserName.empty() ? nullptr : status->szPassword.c_str());
        auto* connection = http.get();
        // Ownership moves to w at once, so each later exit frees the connection in the right
        // order; the raw pointer stays valid for the calls below.
        w.connection = std::move(http);
        if (parts.file.empty())
            return w.Fail();
        // Folder "/a", file "b.txt" and query "x=1" give "/a\b.txt?x=1". The question mark is
        // there for an empty query too.
        std::string object = parts.folder + "\\" + parts.file + "?" + status->szQuery;
        auto request = connection->OpenRequest(VHttpConnection::HTTP_VERB_GET, object.c_str(), nullptr,
            kContext, nullptr, nullptr, INTERNET_FLAG_EXISTING_CONNECT);
        VHttpFile* req = request.get();
        w.inetFile = std::move(request);
        if (!req->SendRequest())
            return w.Fail();
        // An error page is not the file that was asked for.
        DWORD code = req->QueryStatusCode();
        if (code < 200 || code > 299)
            return w.Fail();

        w.file->Seek(0, vnw::File::begin);
        w.buffer.resize(kBlockSize);
        // The announced length, when there is one, gives the percent on the way.
        const int64_t total = req->QueryContentLength();
        int64_t received = 0;
        bool last = false;
        int failures = 0;
        while (!last) {
            unsigned n = 0;
            try {
                n = req->Read(w.buffer.data(), kBlockSize);
                // A block that is not full marks the end. When the length is an exact multiple of
                // 4096, one more read, returning 0, ends the loop. A read that throws leaves n at
                // 0 and last false, so nothing is stored and the loop tries again.
                last = n < kBlockSize;
                failures = 0;
            } catch (const VInternetException&) {
                // A failing read is retried, but a connection that keeps failing ends the download.
                if (++failures > kMaxFailedReads)
                    return w.Fail();
            }
            if (!w.Store(n))
                return w.Fail();
            received += n;
            {
                vnw::NamedMutexLock lock(status->pMutex.get(), w.LockMs());
                if (lock.Owns()) {
                    // Held at 99 until the last read, so 100 and done appear together. With 8192
                    // of 10000 bytes the value is 81; without an announced length it stays 0 until
                    // the end.
                    status->nPercent = last
                        ? 100
                        : (total > 0 ? static_cast<int>(std::min<int64_t>(99, received * 100 / total)) : 0);
                    status->bDone = last;
                }
            }
            // A stop that arrives after the last block no longer matters: the file is complete,
            // and the download counts as a success.
            if (status->bAbort && !last)
                return w.Fail();
        }
        w.Free();
        return 0;
    } catch (...) {
        return w.Fail();
    }
}

uint32_t CFileDownloader::FtpThreadProc(std::shared_ptr<DownloadStatus> status)
{
    // An anonymous download needs the size the server announces, which only a search on a
    // connection gives: it takes the log-in road as the anonymous user.
    {
        vnw::NamedMutexLock lock(status->pMutex.get(), vnw::GetSettings().downloadLockMs);
        status->szUserName = "anonymous";
        status->szPassword = vnw::GetSettings().ftpAnonymousPassword;
    }
    return FtpLoginThreadProc(std::move(status));
}

uint32_t CFileDownloader::FtpLoginThreadProc(std::shared_ptr<DownloadStatus> status)
{
    WorkerObjects w(status);
    try {
        if (!w.Begin())
            return w.Fail();
        FtpUrlParts parts;
        if (!SplitFtpURL(status->szURL.c_str(), &parts))
            return w.Fail();
        auto ftp = w.session->GetFtpConnection(
            parts.server.c_str(), status->szUserName.c_str(), status->szPassword.c_str(), parts.port, FALSE);
        VFtpConnection* connection = ftp.get();
        w.connection = std::move(ftp);
        if (!parts.folder.empty() && !connection->SetCurrentDirectory(parts.folder.c_str()))
            return w.Fail();
        if (parts.file.empty())
            return w.Fail();

        WIN32_FIND_DATAA found;
        HINTERNET find
            = FtpFindFirstFile(*connection, parts.file.c_str(), &found, INTERNET_FLAG_RAW_DATA, kContext);
        if (!find)
            return w.Fail();
        // Closed before OpenFile, because an FTP connection in WinINet carries one search or
        // transfer at a time.
        InternetCloseHandle(find);
        // Widened before the shift, since the high half is a 32-bit value: high 1 and low 5 give
        // 4294967301.
        uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;

        w.inetFile
            = connection->OpenFile(parts.file.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, kContext);
        w.file->Seek(0, vnw::File::begin);
        // An announced size of 0 counts as a failure, so an empty remote file is never delivered.
        if (size == 0)
            return w.Fail();
        // Refuses a file over the cap before any of it is transferred; Store still counts the
        // bytes that really arrive.
        if (static_cast<int64_t>(size) > vnw::GetSettings().downloadByteCap)
            return w.Fail();
        w.buffer.resize(kBlockSize);
        if (!w.ReadSized(size))
            return w.Fail();
        w.Free();
        return 0;
    } catch (...) {
        return w.Fail();
    }
}
