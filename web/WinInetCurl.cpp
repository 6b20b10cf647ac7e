/*
 * Runs blocking HTTP and FTP calls on libcurl, with numeric handles standing for sessions,
 * connections, searches and open streams. A handle is looked up in one process-wide table, and
 * network work becomes an Operation that a detached thread drives through the curl handles of a
 * Pipe. curl's callbacks fill the operation's buffer and header state under its mutex, while the
 * calling thread waits on its condition until it can return or copy bytes out. A session comes
 * first, then a connection, then a request or file; closing a handle cancels whatever was made
 * from it. Failures are left in the calling thread's last error.
 */
#include "web/WinInetCurl.h"

#include "platform/Settings.h"
#include "web/WinInet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <strings.h>
#include <thread>
#include <unordered_map>

namespace vnw {

namespace {

using Clock = std::chrono::steady_clock;

// Five redirects are followed for one request; a sixth redirect answer is handed to the reader as
// the final response.
constexpr int kMaxRedirects = 5;

// The last FTP reply that a call on this thread received, for InternetGetLastResponseInfo.
thread_local std::string t_lastResponse;
// Both values stay as they are until the next FTP operation of this thread ends its wait; HTTP
// calls do not touch them.
thread_local DWORD t_lastResponseCode = 0;

// curl wants its global init done once, before other threads use it. Every other handle descends
// from a session, so the call in CurlInternetOpen is enough.
void EnsureCurl()
{
    // No cleanup while the process lives: detached transfers may still be winding down.
    static std::once_flag s_once;
    std::call_once(s_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Finds bytes that would end a URL or a request line early. The loop reads unsigned chars, so a
// byte such as 0xE9 counts as 233 and passes instead of turning negative and looking like a
// control byte.
bool HasControlOrSpace(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x21 || c == 0x7F)
            return true;
    return false;
}

// Lets the space (0x20) through, for header lines, file names and log-in texts; a tab (0x09) still
// counts as a control byte.
bool HasControl(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A host name or address that cannot change what the URL built around it means.
bool IsPlainHost(const std::string& host)
{
    // The host is pasted into a URL, so characters such as '/', '@', ':' and '%' must not get in:
    // each could move the border between log-in, host, port and path.
    if (host.empty() || host.size() > 255)
        return false;
    // Only the bracketed form of an IPv6 address, such as [::1], may hold colons; anywhere else a
    // colon would begin the port.
    if (host.front() == '[')
        return host.back() == ']'
            && host.find_first_not_of("[]0123456789abcdefABCDEF:.") == std::string::npos;
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// Accepts the characters HTTP allows in a method name: "M-SEARCH" passes, while an empty verb or
// one with a space or a colon fails.
bool IsTokenText(const std::string& s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c))
            return false;
    return true;
}

// Percent-encodes a path for an ftp:// URL; the slashes stay, so curl changes into each folder.
std::string EncodePath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // A percent sign is encoded as well, so the input must be a plain path: "a%20b" would come out
    // as "a%2520b". Encoding '?' and '#' keeps them part of the file name.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            // The high four bits pick the first digit and the low four the second: a space (0x20)
            // becomes %20 and the byte 0xC3 becomes %C3.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool StartsWithNoCase(const std::string& s, const char* prefix)
{
    // strncasecmp stops at the end of the shorter text, so a string shorter than the prefix is a
    // mismatch and is not read past its end.
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

// --- transfers ---

// The curl handles of one connection (FTP) or one request (HTTP). The multi handle keeps the
// control connection of an FTP connection alive between its operations.
struct Pipe {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;

    // Either init may give null, so whoever makes a pipe tests Ok() before using it.
    Pipe()
    {
        easy = curl_easy_init();
        multi = curl_multi_init();
    }
    // Runs when the last owner lets go, which can be the operation held by a transfer thread.
    // Perform has taken the easy handle out of the multi handle by then, so neither is destroyed
    // while still attached.
    ~Pipe()
    {
        if (multi)
            curl_multi_cleanup(multi);
        if (easy)
            curl_easy_cleanup(easy);
    }
    // A copy would destroy the same two curl handles a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool Ok() const { return easy && multi; }
};

// One transfer on a pipe, run by a thread of the layer. The reader waits on the condition for
// bytes, for the end of the headers, or for the end of the transfer.
struct Operation {
    enum class Mode { Http, Ftp };

    Operation(std::shared_ptr<Pipe> p, Mode m)
        : pipe(std::move(p))
        , mode(m)
    {
        const Settings& s = GetSettings();
        // The settings are copied, so one transfer keeps its limits from start to end. The lower
        // bounds hold for zero or negative settings: at least 4096 bytes of buffer, and a poll of
        // at least 5 ms so that Perform does not spin.
        cap = static_cast<size_t>(std::max(4096, s.webBufferBytes));
        noDataMs = s.webNoDataMs;
        pollMs = std::max(5, s.webPollMs);
    }
    ~Operation()
    {
        if (headers)
            curl_slist_free_all(headers);
    }

    std::shared_ptr<Pipe> pipe;
    const Mode mode;
    size_t cap;
    // Longest silence from the server, in milliseconds, before Perform gives the transfer up; time
    // spent paused does not count.
    int noDataMs;
    int pollMs;
    bool hasCredentials = false;
    std::string originalHost; // HTTP: credentials never follow a redirect to another host
    // curl keeps only pointers to the header list and the post body, so both live in the
    // operation, which the transfer thread holds until it has ended.
    curl_slist* headers = nullptr;
    std::string postBody;

    // Once set it stays set. Await and the read functions then report a cancelled operation, even
    // if bytes are still buffered.
    std::atomic<bool> cancel {false};

    std::mutex mutex; // over everything below
    std::condition_variable cv;
    std::string buffer;
    // Bytes before this offset have been read already; OnWrite and the read function drop them
    // when that is cheap.
    size_t readPos = 0;
    // Set by OnWrite when the buffer is full. Only Perform clears it, because the easy handle may
    // be resumed only on the thread that runs it.
    bool paused = false;
    // Lets a HeadersOrEnd wait return. It is not cleared again, so from then on the bytes in the
    // buffer belong to the reader.
    bool headersDone = false;
    bool finished = false;
    bool timedOut = false;
    // True while the body of a redirect that will be followed is arriving; those bytes are
    // dropped.
    bool discard = false;
    CURLcode result = CURLE_OK;
    // Means something only once finished is true; 0 then stands for a normal end.
    DWORD error = 0;
    Clock::time_point lastActivity = Clock::now();
    // HTTP response state.
    long status = 0;
    // The status shown to the caller. The plain status field may still be that of a redirect or
    // challenge which the transfer is working through.
    long finalStatus = 0;
    long long contentLength = -1; // of the response being read; -1 none announced
    long long finalLength = -1; // of the response handed to the reader
    bool location = false;
    bool authTried = false;
    int hops = 0;
    // FTP replies: the lines of the last complete reply.
    std::string reply;
    bool replyEnded = true;
    DWORD replyCode = 0;

    // The caller must hold the mutex. readPos never passes the size of the buffer, so the
    // difference cannot wrap.
    size_t Buffered() const { return buffer.size() - readPos; }

    // Wakes both sides: readers on the condition, and the transfer thread, which may be asleep in
    // curl_multi_poll. Taking the mutex before the notify matters, since a waiter could otherwise
    // test the flag just before it is set and then miss the signal.
    void Cancel()
    {
        cancel = true;
        {
            std::lock_guard lock(mutex);
            cv.notify_all();
        }
        curl_multi_wakeup(pipe->multi);
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* op = static_cast<Operation*>(user);
        size_t total = size * count;
        std::lock_guard lock(op->mutex);
        // A return value other than the byte count makes curl end the transfer with
        // CURLE_WRITE_ERROR, which MapError reports as a cancelled operation.
        if (op->cancel)
            return 0;
        op->lastActivity = Clock::now();
        if (op->discard)
            return total;
        // Past the cap the transfer waits for the reader; curl hands the same bytes again later.
        if (op->headersDone && op->Buffered() >= op->cap) {
            op->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Read bytes are cut off only when they fill more than half of the buffer, so each cut
        // moves fewer bytes than it frees. With 5000 bytes held, a readPos of 3000 moves the
        // remaining 2000 down; a readPos of 2000 moves nothing.
        if (op->readPos > 0 && op->readPos * 2 > op->buffer.size()) {
            op->buffer.erase(0, op->readPos);
            op->readPos = 0;
        }
        // The cap is tested before the append, so one delivery may go past it: with a cap of 4096
        // and 4000 bytes waiting, a block of 16384 still goes in and leaves 20384.
        op->buffer.append(data, total);
        // A body before the final headers (an unanswered challenge) still reaches the reader.
        if (op->mode == Mode::Ftp || op->Buffered() >= op->cap)
            op->headersDone = true;
        op->cv.notify_all();
        return total;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* op = static_cast<Operation*>(user);
        size_t total = size * count;
        std::string line(data, total);
        // With the line end gone, the blank line that closes an HTTP header block arrives as an
        // empty string, which is how HttpHeaderLocked knows the block is complete.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::lock_guard lock(op->mutex);
        op->lastActivity = Clock::now();
        if (op->mode == Mode::Http)
            op->HttpHeaderLocked(line);
        else
            op->FtpReplyLocked(line);
        return total;
    }

    // Takes one header line at a time, with the mutex held. One transfer may bring several
    // responses (interim, challenge, final), so each status line starts the state afresh; the
    // buffered bytes are dropped too, unless the reader has already been let in.
    void HttpHeaderLocked(const std::string& line)
    {
        if (StartsWithNoCase(line, "HTTP/")) {
            size_t sp = line.find(' ');
            // In "HTTP/1.1 404 Not Found" the number is read from behind the first space, which
            // gives 404; a line without a space gives 0.
            status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
            contentLength = -1;
            location = false;
            discard = false;
            if (!headersDone) {
                buffer.clear();
                readPos = 0;
            }
        } else if (StartsWithNoCase(line, "location:")) {
            location = true;
        } else if (StartsWithNoCase(line, "content-length:")) {
            char* end = nullptr;
            // 15 is the length of "content-length:", and strtoll skips the blank behind it. If
            // there are no digits, end stays at the start, and that counts as no announced length,
            // as does a negative number.
            const long long value = std::strtoll(line.c_str() + 15, &end, 10);
            contentLength = end != line.c_str() + 15 && value >= 0 ? value : -1;
        } else if (line.empty()) {
            // A blank line ends the block. Interim 1xx answers end in one too, and the wait goes
            // on until a status of 200 or more that is neither a redirect to follow nor a
            // challenge to answer.
            bool redirect = status >= 300 && status < 400 && location && hops < kMaxRedirects;
            // With credentials set, curl answers the first challenge itself, so a 401 followed by
            // a 200 shows the caller only the 200. A second 401 means they were refused, and that
            // one becomes the final status.
            bool challenge = (status == 401 || status == 407) && hasCredentials && !authTried;
            if (status == 401 || status == 407)
                authTried = true;
            if (redirect)
                discard = true;
            else if (status >= 200 && !challenge && !headersDone) {
                headersDone = true;
                finalStatus = status;
                finalLength = contentLength;
                cv.notify_all();
            }
        }
    }

    // Gathers the lines of one server reply, with the mutex held. "230-Welcome" has a dash after
    // the code, so the reply goes on; "230 Logged in" has a space there and ends it with code 230.
    // The next line then starts a new reply.
    void FtpReplyLocked(const std::string& line)
    {
        if (replyEnded) {
            reply.clear();
            replyEnded = false;
        }
        if (!reply.empty())
            reply += "\n";
        reply += line;
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))
            && (line.size() == 3 || line[3] == ' ')) {
            replyEnded = true;
            replyCode = static_cast<DWORD>(std::strtoul(line.c_str(), nullptr, 10));
            // The data is on its way: the file is open.
            if (line.compare(0, 3, "150") == 0 || line.compare(0, 3, "125") == 0) {
                headersDone = true;
                cv.notify_all();
            }
        }
    }

    // One pass of the easy handle through the multi handle, until done, cancelled or stalled.
    CURLcode Perform()
    {
        // The loop has three ways out: curl reports the end, cancel is set, or the server stays
        // silent too long. All of them lead to the removal of the easy handle below.
        CURL* easy = pipe->easy;
        CURLM* multi = pipe->multi;
        curl_multi_add_handle(multi, easy);
        CURLcode res = CURLE_OK;
        for (;;) {
            int running = 0;
            curl_multi_perform(multi, &running);
            bool done = false;
            int queued = 0;
            // The end of the transfer and its result come only through this message queue; the
            // count in running is not looked at.
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    res = msg->data.result;
                    done = true;
                }
            }
            if (done)
                break;
            bool resume = false;
            {
                std::lock_guard lock(mutex);
                if (cancel) {
                    res = CURLE_ABORTED_BY_CALLBACK;
                    break;
                }
                // The reader only makes room and wakes the poll; the resume itself is decided
                // here. Restarting lastActivity keeps the paused time from counting as silence.
                if (paused && Buffered() < cap) {
                    paused = false;
                    resume = true;
                    lastActivity = Clock::now();
                }
                // A reader that does not drain the buffer is not the server's silence.
                if (!paused && Clock::now() - lastActivity > std::chrono::milliseconds(noDataMs)) {
                    timedOut = true;
                    res = CURLE_OPERATION_TIMEDOUT;
                    break;
                }
            }
            // This has to happen after the lock is released: curl may deliver the held-back bytes
            // from inside curl_easy_pause, and OnWrite takes the same mutex.
            if (resume)
                curl_easy_pause(easy, CURLPAUSE_CONT);
            // Sleeps until a socket is ready, curl_multi_wakeup is called or pollMs has passed, so
            // the silence test runs again even when nothing arrives.
            curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
        }
        // Taking the easy handle out on every path lets it be added again for the next redirect or
        // FTP operation. The open connection stays in the multi handle.
        curl_multi_remove_handle(multi, easy);
        return res;
    }

    // Sets the easy handle up for a redirect that may be followed; false when there is none.
    bool NextRedirect()
    {
        long code = 0;
        char* next = nullptr;
        curl_easy_getinfo(pipe->easy, CURLINFO_RESPONSE_CODE, &code);
        // curl does not follow redirects itself here (see ApplyCommon), but it still reports where
        // it would go, as an absolute URL even when the server sent a relative one.
        curl_easy_getinfo(pipe->easy, CURLINFO_REDIRECT_URL, &next);
        if (code < 300 || code >= 400 || !next || hops >= kMaxRedirects)
            return false;
        // The string belongs to the easy handle, so it is copied before any option on that handle
        // is changed.
        std::string target = next;
        // A redirect may move between http and https but not to another scheme. The answer that
        // named the refused target then ends the transfer.
        if (!(StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://"))
            || HasControlOrSpace(target))
            return false;
        // Credentials dropped here do not return, even if a later redirect leads back to the first
        // host.
        if (hasCredentials && HostOf(target) != originalHost) {
            curl_easy_setopt(pipe->easy, CURLOPT_USERNAME, nullptr);
            curl_easy_setopt(pipe->easy, CURLOPT_PASSWORD, nullptr);
            hasCredentials = false;
        }
        curl_easy_setopt(pipe->easy, CURLOPT_URL, target.c_str());
        // The request target was meant for the first URL; left in place, it would be sent instead
        // of the path of the new one.
        curl_easy_setopt(pipe->easy, CURLOPT_REQUEST_TARGET, nullptr);
        std::lock_guard lock(mutex);
        ++hops;
        status = 0;
        location = false;
        discard = false;
        // The new address may send a challenge of its own, and that gets its one answer as well.
        authTried = false;
        return true;
    }

    // Uses curl's own URL parser, so the host found is the one curl would connect to. A URL that
    // cannot be parsed gives an empty name. Lower case makes "Example.com" and "example.com"
    // equal.
    static std::string HostOf(const std::string& url)
    {
        std::string host;
        CURLU* u = curl_url();
        if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
            char* h = nullptr;
            if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
                host = h;
                curl_free(h);
            }
        }
        if (u)
            curl_url_cleanup(u);
        for (char& c : host)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return host;
    }

    // The order counts: a cancelled or stalled transfer can end with several curl codes, so those
    // two causes are tested before the code itself. Run calls this with the mutex held, since it
    // reads timedOut.
    DWORD MapError(CURLcode res) const
    {
        if (cancel || res == CURLE_ABORTED_BY_CALLBACK || res == CURLE_WRITE_ERROR)
            return ERROR_INTERNET_OPERATION_CANCELLED;
        if (timedOut)
            return ERROR_INTERNET_TIMEOUT;
        switch (res) {
        case CURLE_OK:
            return 0;
        case CURLE_PARTIAL_FILE:
            // A short FTP transfer ends the reads; a short HTTP body is a broken download.
            return mode == Mode::Ftp ? 0 : ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_LOGIN_DENIED:
            return ERROR_INTERNET_INCORRECT_PASSWORD;
        // The server refused the command or the file. Its own words can be had through
        // CurlInternetGetLastResponseInfo, and CurlFtpFindFirstFile turns this error into "no more
        // files".
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_QUOTE_ERROR:
            return ERROR_INTERNET_EXTENDED_ERROR;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        default:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        }
    }

    // The body of the transfer thread. The callbacks get a raw pointer to the operation, which
    // stays valid because Launch's thread owns a reference for as long as this runs.
    void Run()
    {
        CURL* easy = pipe->easy;
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Operation::OnWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Operation::OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        CURLcode res;
        // An HTTP request takes one pass for each address it is sent to; FTP, or any curl error,
        // ends after the first pass.
        for (;;) {
            res = Perform();
            if (res != CURLE_OK || mode != Mode::Http || !NextRedirect())
                break;
        }
        std::lock_guard lock(mutex);
        result = res;
        error = MapError(res);
        // No header block was accepted as final, for example because the connection broke off, so
        // the last status seen is reported.
        if (mode == Mode::Http && !headersDone)
            finalStatus = status;
        // Set under the same lock as result and error, so a waiter that sees it sees those too.
        // From here on the operation no longer uses the easy handle.
        finished = true;
        cv.notify_all();
    }
};

// Runs an operation on a thread of the layer. The thread holds the operation, so whoever
// closes the handle may go away while it winds down.
bool Launch(const std::shared_ptr<Operation>& op)
{
    // std::thread throws system_error when the system cannot start another thread; false lets the
    // caller turn that into an error number.
    try {
        std::thread([op] {
            // curl is told not to touch signals; a write to a peer that has gone must not end
            // the game's process, so this thread keeps SIGPIPE blocked.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            op->Run();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// HeadersOrEnd returns while the body is still coming in, so that it can be read as it arrives.
// End serves the FTP steps that fetch no body.
enum class WaitFor { HeadersOrEnd, End };

// Waits for the operation; true when it got that far without an error.
bool Await(Operation& op, WaitFor what)
{
    // A true result does not promise a whole body: with HeadersOrEnd the transfer may still run,
    // and an error that comes later is reported by the reads.
    std::unique_lock lock(op.mutex);
    op.cv.wait(
        lock, [&] { return op.finished || op.cancel || (what == WaitFor::HeadersOrEnd && op.headersDone); });
    if (op.cancel) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return false;
    }
    if (op.finished && op.error != 0) {
        SetLastError(op.error);
        return false;
    }
    return true;
}

// Reply lines are gathered on the transfer thread, while the last response belongs to the calling
// thread, so they are copied over here.
void KeepReply(Operation& op)
{
    std::lock_guard lock(op.mutex);
    t_lastResponse = op.reply;
    t_lastResponseCode = op.replyCode;
}

// Has no time limit and does not look at cancel, because a cancelled transfer goes on using the
// easy handle until it has wound down.
void AwaitFinished(Operation& op)
{
    std::unique_lock lock(op.mutex);
    op.cv.wait(lock, [&] { return op.finished; });
}

// Waits until the operation has ended, for at most the close limit.
void AwaitEnd(Operation& op)
{
    // A limit of zero or less tests once and goes on. Giving up early is allowed, as the transfer
    // thread holds its own reference to the operation.
    std::unique_lock lock(op.mutex);
    op.cv.wait_for(lock, std::chrono::milliseconds(std::max(0, GetSettings().webCloseWaitMs)),
        [&] { return op.finished; });
}

// --- handles ---

enum class Kind { Session, FtpConnect, HttpConnect, FtpFind, FtpFile, HttpRequest };

DWORD TypeOf(Kind kind)
{
    switch (kind) {
    case Kind::Session:
        return INTERNET_HANDLE_TYPE_INTERNET;
    case Kind::FtpConnect:
        return INTERNET_HANDLE_TYPE_CONNECT_FTP;
    case Kind::HttpConnect:
        return INTERNET_HANDLE_TYPE_CONNECT_HTTP;
    case Kind::FtpFind:
        return INTERNET_HANDLE_TYPE_FTP_FIND;
    case Kind::FtpFile:
        return INTERNET_HANDLE_TYPE_FTP_FILE;
    case Kind::HttpRequest:
        return INTERNET_HANDLE_TYPE_HTTP_REQUEST;
    }
    return 0;
}

// Base of whatever a handle can stand for. The kind is fixed at construction and tells LookupAs
// which class the object has. Children are weak references, since the handle table owns the
// objects: one that has been closed simply drops out of the tree.
struct Object {
    explicit Object(Kind k, DWORD_PTR ctx)
        : kind(k)
        , context(ctx)
    {
    }
    virtual ~Object() = default;
    // Stops whatever runs on this handle; the handles made from it are cancelled by the table.
    virtual void Cancel() { }

    const Kind kind;
    const DWORD_PTR context;
    std::mutex childMutex;
    std::vector<std::weak_ptr<Object>> children;

    void AddChild(const std::shared_ptr<Object>& child)
    {
        std::lock_guard lock(childMutex);
        // Sweeping at each add keeps a long-lived session from gathering an entry for every
        // request it has ever had.
        std::erase_if(children, [](const std::weak_ptr<Object>& w) { return w.expired(); });
        children.push_back(child);
    }
};

// The fields are filled before the session enters the table and are not changed afterwards, so
// ApplyTo reads them without a lock.
struct Session : Object {
    using Object::Object;
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    std::string bypass;

    void ApplyTo(CURL* easy) const
    {
        if (!agent.empty())
            curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
        if (accessType == INTERNET_OPEN_TYPE_DIRECT) {
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
        } else if (accessType == INTERNET_OPEN_TYPE_PROXY) {
            curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
            if (!bypass.empty())
                curl_easy_setopt(easy, CURLOPT_NOPROXY, bypass.c_str());
        }
        // Preconfigured: curl takes the proxies of the environment.
    }
};

void ApplyCommon(CURL* easy)
{
    const Settings& s = GetSettings();
    // curl must not use signals for its timeouts, because they would hit the whole process while
    // several threads run transfers.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // At least 1, since 0 would bring back curl's own default time limit.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, s.webConnectMs)));
    // This option counts whole seconds: 2500 ms becomes 2, and anything under 1000 ms is raised to
    // 1.
    curl_easy_setopt(
        easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(std::max(1, s.webNoDataMs / 1000)));
    // Redirects are left to NextRedirect, which limits their number and decides whether the
    // credentials go along.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
}

// For FTP it owns the pipe that keeps the logged-in control connection. For HTTP it only stores
// the address and log-in that requests copy, and its pipe stays empty.
struct Connection : Object {
    using Object::Object;
    std::shared_ptr<Session> session;
    std::string server;
    INTERNET_PORT port = 0;
    std::string user;
    std::string password;
    bool passive = false;

    // FTP only. One operation at a time runs on the control connection; an open file keeps
    // it busy until the file is closed.
    std::shared_ptr<Pipe> pipe;
    std::mutex stateMutex; // over busy, cancelled, current and cwd
    bool busy = false;
    bool cancelled = false;
    std::shared_ptr<Operation> current;
    std::string cwd;

    // Fails at once instead of waiting, because an open file can keep the connection busy for as
    // long as its reader likes. Each success must be matched by one Release.
    bool Acquire()
    {
        std::lock_guard lock(stateMutex);
        if (busy) {
            SetLastError(ERROR_FTP_TRANSFER_IN_PROGRESS);
            return false;
        }
        busy = true;
        return true;
    }
    void Release()
    {
        std::lock_guard lock(stateMutex);
        busy = false;
    }
    std::string Cwd()
    {
        std::lock_guard lock(stateMutex);
        return cwd;
    }

    // RunFtp tests cancelled and stores its operation under the same lock, so either it sees the
    // flag and does not start, or the operation is found here. The wait comes after the lock is
    // released.
    void Cancel() override
    {
        std::shared_ptr<Operation> op;
        {
            std::lock_guard lock(stateMutex);
            cancelled = true;
            op = current;
        }
        if (op) {
            op->Cancel();
            AwaitEnd(*op);
        }
    }

    std::string BaseUrl() const { return "ftp://" + server + ":" + std::to_string(port ? port : 21) + "/"; }

    // Path below the login folder, or absolute ("/x"), as an encoded URL path.
    static std::string UrlPath(const std::string& path)
    {
        // The encoded slash makes curl start from the server's root; a plain one would be read as
        // relative to the log-in folder. "/pub/a b" becomes "%2Fpub/a%20b".
        if (!path.empty() && path[0] == '/')
            return "%2F" + EncodePath(path.substr(1));
        return EncodePath(path);
    }

    // With the folder "pub", the name "a.zip" gives "pub/a.zip", and so does the folder "pub/"; an
    // absolute name ignores the folder. It locks stateMutex through Cwd, so the caller must not
    // hold that mutex.
    std::string Join(const std::string& name)
    {
        std::string dir = Cwd();
        if ((!name.empty() && name[0] == '/') || dir.empty())
            return name;
        return dir.back() == '/' ? dir + name : dir + "/" + name;
    }

    // Runs one FTP operation on the control connection (acquired by the caller) and waits as
    // asked.
    std::shared_ptr<Operation> RunFtp(const std::string& url, bool noBody, bool ascii, WaitFor what)
    {
        std::shared_ptr<Operation> previous;
        {
            std::lock_guard lock(stateMutex);
            previous = current;
        }
        // The easy handle is set up only once the last transfer on it has let go of it.
        if (previous)
            AwaitFinished(*previous);
        CURL* easy = pipe->easy;
        ApplyCommon(easy);
        session->ApplyTo(easy);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
        // The easy handle keeps its options from one operation to the next, so both values are
        // written each time: a file opened after a folder change must get its body back.
        curl_easy_setopt(easy, CURLOPT_NOBODY, noBody ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, ascii ? 1L : 0L);
        // A null port means passive mode, where this side opens the data connection. The dash
        // means active mode, where the server connects back to this machine's default address.
        if (passive)
            curl_easy_setopt(easy, CURLOPT_FTPPORT, static_cast<const char*>(nullptr));
        else
            curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
        auto op = std::make_shared<Operation>(pipe, Operation::Mode::Ftp);
        {
            std::lock_guard lock(stateMutex);
            if (cancelled) {
                SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
                return nullptr;
            }
            current = op;
        }
        if (!Launch(op)) {
            SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
            return nullptr;
        }
        bool ok = Await(*op, what);
        // Done before the result is looked at, so the server's words are there for a refused step
        // too.
        KeepReply(*op);
        if (!ok) {
            // A failed step leaves nothing running on the control connection.
            op->Cancel();
            AwaitFinished(*op);
            return nullptr;
        }
        return op;
    }
};

// A file being read: an FTP file or an HTTP request.
struct Stream : Object {
    using Object::Object;
    std::shared_ptr<Connection> connection; // FTP: the control connection it holds busy
    std::shared_ptr<Operation> op; // set once the transfer was started; under opMutex
    std::mutex opMutex;
    std::atomic<bool> cancelled {false};
    // HTTP request.
    std::shared_ptr<Pipe> pipe;
    std::string verb;
    std::string object;
    std::string referrer;
    std::string accept;
    bool http11 = false;

    std::shared_ptr<Operation> GetOp()
    {
        std::lock_guard lock(opMutex);
        return op;
    }

    void Cancel() override
    {
        // Set before the operation is looked up: if StartHttp has not stored one yet, it finds
        // this flag under opMutex and does not launch.
        cancelled = true;
        if (auto o = GetOp()) {
            o->Cancel();
            AwaitEnd(*o);
        }
    }
};

// Holds the one entry that was found. Nothing runs on it, so the empty Cancel of the base is
// enough.
struct Find : Object {
    using Object::Object;
    WIN32_FIND_DATAA data;
};

// Owns each object while its handle is open. A call in progress has its own reference from Lookup,
// so closing the handle from another thread does not free the object under it.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    // Starts above zero because a null handle means failure; the first handles are 0x10, 0x14 and
    // 0x18.
    uintptr_t next = 0x10;
};

HandleTable& GetTable()
{
    // Never deleted, so threads that still run while the process exits do not meet a destroyed
    // table.
    static HandleTable* s_table = new HandleTable;
    return *s_table;
}

HINTERNET Insert(const std::shared_ptr<Object>& object, const std::shared_ptr<Object>& parent)
{
    HandleTable& t = GetTable();
    uintptr_t id;
    {
        std::lock_guard lock(t.mutex);
        // Numbers are not reused, so a stale handle never reaches a newer object.
        id = t.next;
        t.next += 4;
        t.objects[id] = object;
    }
    // Called after the table's lock is released; no code here holds the table's mutex and a
    // childMutex at the same time, so the two cannot deadlock.
    if (parent)
        parent->AddChild(object);
    return reinterpret_cast<HINTERNET>(id);
}

// The returned reference keeps the object alive for the whole call. A null handle is never in the
// table, so it fails with error 6 like a closed one.
std::shared_ptr<Object> Lookup(HINTERNET handle)
{
    HandleTable& t = GetTable();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// The kind test takes the place of a dynamic cast, so the kinds listed must all be objects of
// class T: Stream, for instance, goes with FtpFile and HttpRequest only.
template<typename T> std::shared_ptr<T> LookupAs(HINTERNET handle, std::initializer_list<Kind> kinds)
{
    auto object = Lookup(handle);
    if (!object)
        return nullptr;
    if (std::find(kinds.begin(), kinds.end(), object->kind) == kinds.end()) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

// Callers may pass null for optional texts, from which std::string cannot be built directly.
std::string Text(const char* s)
{
    return s ? std::string(s) : std::string();
}

// --- the functions ---

BOOL CurlInternetCloseHandle(HINTERNET handle);

HINTERNET CurlInternetOpen(const char* agent, DWORD accessType, const char* proxy, const char* bypass, DWORD)
{
    EnsureCurl();
    auto session = std::make_shared<Session>(Kind::Session, 0);
    session->agent = Text(agent);
    session->accessType = accessType;
    session->proxy = Text(proxy);
    session->bypass = Text(bypass);
    // The agent text becomes part of a request header, where a line break would begin a header of
    // its own.
    if (HasControl(session->agent) || HasControl(session->proxy) || HasControl(session->bypass)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Insert(session, nullptr);
}

HINTERNET CurlInternetConnect(HINTERNET hSession, const char* server, INTERNET_PORT port, const char* user,
    const char* password, DWORD service, DWORD flags, DWORD_PTR context)
{
    auto session = LookupAs<Session>(hSession, {Kind::Session});
    if (!session)
        return nullptr;
    if (service != INTERNET_SERVICE_FTP && service != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string host = Text(server);
    if (!IsPlainHost(host)) {
        SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
        return nullptr;
    }
    bool ftp = service == INTERNET_SERVICE_FTP;
    auto conn = std::make_shared<Connection>(ftp ? Kind::FtpConnect : Kind::HttpConnect, context);
    conn->session = session;
    conn->server = host;
    conn->port = port;
    conn->user = Text(user);
    conn->password = Text(password);
    conn->passive = (flags & INTERNET_FLAG_PASSIVE) != 0;
    if (!ftp)
        return Insert(conn, session); // HTTP connects with its first request

    if (HasControl(conn->user) || HasControl(conn->password)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty user name means the anonymous log-in, and a password given without a name is
    // replaced along with it.
    if (conn->user.empty()) {
        conn->user = "anonymous";
        conn->password = GetSettings().ftpAnonymousPassword;
    }
    conn->pipe = std::make_shared<Pipe>();
    if (!conn->pipe->Ok()) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    // The handle is in the table while the log-in runs, so closing the session cancels it.
    HINTERNET handle = Insert(conn, session);
    // The handle has not been given out yet, so the connection cannot be busy and the result needs
    // no test.
    conn->Acquire();
    // Asking for the root without a body makes curl log in and fetch nothing. A wrong password
    // therefore shows up here and not at the first file.
    bool ok = conn->RunFtp(conn->BaseUrl(), true, false, WaitFor::End) != nullptr;
    conn->Release();
    if (!ok) {
        // Kept aside so that nothing done while removing the handle can replace the reason the
        // log-in failed.
        DWORD error = GetLastError();
        HandleTable& t = GetTable();
        {
            std::lock_guard lock(t.mutex);
            t.objects.erase(reinterpret_cast<uintptr_t>(handle));
        }
        SetLastError(error);
        return nullptr;
    }
    return handle;
}

BOOL CurlFtpSetCurrentDirectory(HINTERNET hConnect, const char* directory)
{
    auto conn = LookupAs<Connection>(hConnect, {Kind::FtpConnect});
    if (!conn)
        return FALSE;
    std::string dir = Text(directory);
    if (dir.empty() || HasControl(dir)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!conn->Acquire())
        return FALSE;
    std::string target = conn->Join(dir);
    std::string url = conn->BaseUrl() + Connection::UrlPath(target);
    // The trailing slash makes curl take the last part as a folder to change into; without it,
    // "pub" would be asked for as a file.
    if (url.back() != '/')
        url += '/';
    bool ok = conn->RunFtp(url, true, false, WaitFor::End) != nullptr;
    if (ok) {
        std::lock_guard lock(conn->stateMutex);
        // The folder is remembered on this side and joined into every later URL, since curl works
        // out the path anew for each transfer. After a failed change the old folder stays in
        // force.
        conn->cwd = target;
    }
    conn->Release();
    return ok ? TRUE : FALSE;
}

HINTERNET CurlFtpFindFirstFile(
    HINTERNET hConnect, const char* searchFile, WIN32_FIND_DATAA* findData, DWORD, DWORD_PTR context)
{
    auto conn = LookupAs<Connection>(hConnect, {Kind::FtpConnect});
    if (!conn)
        return nullptr;
    // Looks up one exact name: a '*' is percent-encoded like other special characters, so this
    // code matches no patterns.
    std::string name = Text(searchFile);
    if (name.empty() || HasControl(name) || name.back() == '/') {
        SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    if (!conn->Acquire())
        return nullptr;
    auto op
        = conn->RunFtp(conn->BaseUrl() + Connection::UrlPath(conn->Join(name)), true, false, WaitFor::End);
    conn->Release();
    if (!op) {
        DWORD error = GetLastError();
        // A refusal by the server counts as nothing found; connection errors and timeouts keep
        // their own numbers.
        if (error == ERROR_INTERNET_EXTENDED_ERROR)
            SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    curl_off_t size = -1;
    curl_easy_getinfo(conn->pipe->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    if (size < 0) {
        // A name whose size the server will not tell is not a file we can fetch.
        SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    auto find = std::make_shared<Find>(Kind::FtpFind, context);
    // The size is split into two halves of 32 bits: 5368709120 bytes give a high part of 1 and a
    // low part of 1073741824.
    uint64_t s = static_cast<uint64_t>(size);
    find->data.nFileSizeLow = static_cast<DWORD>(s & 0xFFFFFFFFu);
    find->data.nFileSizeHigh = static_cast<DWORD>(s >> 32);
    // Keeps what follows the last slash, so "pub/a.zip" is reported as "a.zip". Names ending in a
    // slash were turned away above, so this is not empty.
    std::string base
        = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    // The array starts out zeroed and at most 259 characters are copied, so a longer name is cut
    // and still ends in a zero.
    std::strncpy(find->data.cFileName, base.c_str(), MAX_PATH - 1);
    if (findData)
        *findData = find->data;
    return Insert(find, conn);
}

HINTERNET CurlFtpOpenFile(
    HINTERNET hConnect, const char* fileName, DWORD access, DWORD flags, DWORD_PTR context)
{
    auto conn = LookupAs<Connection>(hConnect, {Kind::FtpConnect});
    if (!conn)
        return nullptr;
    std::string name = Text(fileName);
    if (name.empty() || HasControl(name) || name.back() == '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Files can only be read: a request for write access is refused even when it asks for reading
    // as well.
    if ((access & GENERIC_WRITE) || !(access & GENERIC_READ)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    if (!conn->Acquire())
        return nullptr;
    // The low two bits hold the transfer type; 1 asks for text, and any other value gives a binary
    // transfer.
    bool ascii = (flags & 3) == FTP_TRANSFER_TYPE_ASCII;
    // Returns once the server announces the data or the first bytes arrive. The download then goes
    // on in the background, up to the buffer's cap.
    auto op = conn->RunFtp(
        conn->BaseUrl() + Connection::UrlPath(conn->Join(name)), false, ascii, WaitFor::HeadersOrEnd);
    if (!op) {
        conn->Release();
        return nullptr;
    }
    auto file = std::make_shared<Stream>(Kind::FtpFile, context);
    file->connection = conn;
    file->op = op;
    // The control connection stays busy until the file is closed.
    return Insert(file, conn);
}

HINTERNET CurlHttpOpenRequest(HINTERNET hConnect, const char* verb, const char* objectName,
    const char* version, const char* referrer, const char** acceptTypes, DWORD, DWORD_PTR context)
{
    auto conn = LookupAs<Connection>(hConnect, {Kind::HttpConnect});
    if (!conn)
        return nullptr;
    auto req = std::make_shared<Stream>(Kind::HttpRequest, context);
    req->verb = verb && *verb ? verb : "GET";
    req->object = objectName && *objectName ? objectName : "/";
    req->referrer = Text(referrer);
    std::string v = Text(version);
    req->http11 = v == "HTTP/1.1";
    // curl sends the target and verb as they are: nothing may split the request line.
    if (!IsTokenText(req->verb) || HasControlOrSpace(req->object) || HasControlOrSpace(req->referrer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (acceptTypes) {
        // The array must end with a null pointer. Its entries are joined into the single Accept
        // header that StartHttp adds.
        for (const char** a = acceptTypes; *a; ++a) {
            std::string type = *a;
            if (HasControl(type)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            req->accept += (req->accept.empty() ? "" : ", ") + type;
        }
    }
    req->connection = nullptr;
    // Every request has curl handles of its own, so several requests made from one connection can
    // run at the same time.
    req->pipe = std::make_shared<Pipe>();
    if (!req->pipe->Ok()) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    // Keep what the request needs of its connection.
    auto keep = std::make_shared<Connection>(Kind::HttpConnect, conn->context);
    keep->session = conn->session;
    keep->server = conn->server;
    keep->port = conn->port;
    keep->user = conn->user;
    keep->password = conn->password;
    req->connection = keep;
    return Insert(req, conn);
}

// Sets up and launches a request for both CurlHttpSendRequest and CurlInternetOpenUrl. With
// useTarget the request line carries the object exactly as the caller wrote it; otherwise the path
// comes from the URL.
BOOL StartHttp(const std::shared_ptr<Stream>& req, const std::string& url, bool useTarget,
    const char* headers, DWORD headersLength, const void* body, DWORD bodyLength)
{
    CURL* easy = req->pipe->easy;
    ApplyCommon(easy);
    const Connection& conn = *req->connection;
    conn.session->ApplyTo(easy);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (useTarget)
        curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, req->object.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, req->http11 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0);
    auto op = std::make_shared<Operation>(req->pipe, Operation::Mode::Http);
    op->originalHost = Operation::HostOf(url);
    // NOBODY makes curl send HEAD and expect no body; with only a custom verb it would wait for
    // one.
    if (req->verb == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (req->verb != "GET")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req->verb.c_str());
    if (body && bodyLength) {
        // Copied because curl does not copy the data, and may send it again after a challenge or
        // redirect, when the caller's buffer could be gone. The explicit size lets the body hold
        // zero bytes.
        op->postBody.assign(static_cast<const char*>(body), bodyLength);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(op->postBody.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, op->postBody.data());
    }
    if (!req->referrer.empty())
        curl_easy_setopt(easy, CURLOPT_REFERER, req->referrer.c_str());
    if (!req->accept.empty())
        op->headers = curl_slist_append(op->headers, ("Accept: " + req->accept).c_str());
    if (headers) {
        // A length of 0 or 0xFFFFFFFF means that the text runs to its terminating zero.
        std::string all = headersLength == 0xFFFFFFFFu || headersLength == 0
            ? std::string(headers)
            : std::string(headers, headersLength);
        size_t pos = 0;
        // curl wants one list entry for each header, so the text is cut at line breaks: "A:
        // 1\r\nB: 2\r\n" gives "A: 1" and "B: 2". Blank lines are skipped, and a control byte
        // inside a line refuses the whole request.
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            std::string line = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? all.size() : end + 1;
            while (!line.empty() && (line.back() == '\r'))
                line.pop_back();
            if (line.empty())
                continue;
            if (HasControl(line)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            op->headers = curl_slist_append(op->headers, line.c_str());
        }
    }
    if (op->headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, op->headers);
    if (!conn.user.empty()) {
        // With more than one method allowed, curl asks without credentials first and sends them
        // only when the server challenges.
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        curl_easy_setopt(easy, CURLOPT_USERNAME, conn.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, conn.password.c_str());
        op->hasCredentials = true;
    }
    {
        std::lock_guard lock(req->opMutex);
        if (req->op) {
            SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            return FALSE;
        }
        if (req->cancelled) {
            SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
            return FALSE;
        }
        req->op = op;
    }
    if (!Launch(op)) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return FALSE;
    }
    // TRUE means that an answer came, not that the server agreed: a 404 also succeeds here, and
    // the caller learns of it through CurlHttpQueryInfo.
    return Await(*op, WaitFor::HeadersOrEnd) ? TRUE : FALSE;
}

BOOL CurlHttpSendRequest(
    HINTERNET hRequest, const char* headers, DWORD headersLength, void* optional, DWORD optionalLength)
{
    auto req = LookupAs<Stream>(hRequest, {Kind::HttpRequest});
    if (!req)
        return FALSE;
    if (!req->pipe) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return FALSE;
    }
    const Connection& conn = *req->connection;
    // The URL only says where to connect, with port 80 for 0. The object travels as the request
    // target, so curl does not rewrite its path.
    std::string url = "http://" + conn.server + ":" + std::to_string(conn.port ? conn.port : 80) + "/";
    return StartHttp(req, url, true, headers, headersLength, optional, optionalLength);
}

BOOL CurlHttpQueryInfo(HINTERNET hRequest, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD*)
{
    auto req = LookupAs<Stream>(hRequest, {Kind::HttpRequest});
    if (!req)
        return FALSE;
    auto op = req->GetOp();
    if (!op || !bufferLength) {
        SetLastError(op ? ERROR_INVALID_PARAMETER : ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return FALSE;
    }
    // The low 16 bits name the item and the bits above are flags: 0x20000013 asks for item 19, the
    // status code, as a number.
    const DWORD level = infoLevel & 0xFFFF;
    if (level != HTTP_QUERY_STATUS_CODE && level != HTTP_QUERY_CONTENT_LENGTH) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    long long status;
    {
        std::lock_guard lock(op->mutex);
        // The variable holds whichever item was asked for. A length of -1 means the server
        // announced none and becomes error 12150 below.
        status = level == HTTP_QUERY_STATUS_CODE ? op->finalStatus : op->finalLength;
    }
    if (status < 0) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        if (!buffer || *bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        DWORD value = static_cast<DWORD>(status);
        std::memcpy(buffer, &value, sizeof value);
        *bufferLength = sizeof value;
        return TRUE;
    }
    std::string text = std::to_string(status);
    // The size asked for includes the terminating zero, while the size returned on success leaves
    // it out: for "404" that is 4 and then 3.
    if (!buffer || *bufferLength < text.size() + 1) {
        *bufferLength = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *bufferLength = static_cast<DWORD>(text.size());
    return TRUE;
}

HINTERNET CurlInternetOpenUrl(
    HINTERNET hSession, const char* url, const char* headers, DWORD headersLength, DWORD, DWORD_PTR context)
{
    auto session = LookupAs<Session>(hSession, {Kind::Session});
    if (!session)
        return nullptr;
    std::string u = Text(url);
    if (HasControlOrSpace(u)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    if (StartsWithNoCase(u, "http://")) {
        auto req = std::make_shared<Stream>(Kind::HttpRequest, context);
        req->verb = "GET";
        req->pipe = std::make_shared<Pipe>();
        auto keep = std::make_shared<Connection>(Kind::HttpConnect, context);
        // The server and port stay empty, because the URL itself names the host.
        keep->session = session;
        req->connection = keep;
        // In the table before the start, so that closing the session from another thread cancels a
        // request that is still waiting for its headers.
        HINTERNET handle = Insert(req, session);
        if (!req->pipe->Ok() || !StartHttp(req, u, false, headers, headersLength, nullptr, 0)) {
            DWORD error = GetLastError();
            CurlInternetCloseHandle(handle);
            SetLastError(error ? error : ERROR_INTERNET_INTERNAL_ERROR);
            return nullptr;
        }
        return handle;
    }
    if (StartsWithNoCase(u, "ftp://")) {
        auto conn = std::make_shared<Connection>(Kind::FtpConnect, context);
        conn->session = session;
        conn->user = "anonymous";
        conn->password = GetSettings().ftpAnonymousPassword;
        conn->pipe = std::make_shared<Pipe>();
        if (!conn->pipe->Ok()) {
            SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
            return nullptr;
        }
        auto file = std::make_shared<Stream>(Kind::FtpFile, context);
        file->connection = conn;
        // The file handle owns its own control connection; it is the session's child.
        HINTERNET handle = Insert(file, session);
        conn->Acquire();
        auto op = conn->RunFtp(u, false, false, WaitFor::HeadersOrEnd);
        if (!op) {
            DWORD error = GetLastError();
            HandleTable& t = GetTable();
            {
                std::lock_guard lock(t.mutex);
                t.objects.erase(reinterpret_cast<uintptr_t>(handle));
            }
            SetLastError(error);
            return nullptr;
        }
        std::lock_guard lock(file->opMutex);
        file->op = op;
        return handle;
    }
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
}

// Cancels an object and everything made from it.
void CancelTree(const std::shared_ptr<Object>& object)
{
    // Strong references are gathered first and the lock released, because cancelling a child may
    // wait for its transfer up to the close limit.
    std::vector<std::shared_ptr<Object>> children;
    {
        std::lock_guard lock(object->childMutex);
        for (auto& w : object->children)
            if (auto c = w.lock())
                children.push_back(c);
    }
    for (auto& c : children) {
        HandleTable& t = GetTable();
        {
            std::lock_guard lock(t.mutex);
            // An object does not know its own number, so its entry is searched for by pointer.
            // Removing it makes the child's handle invalid along with its parent's.
            for (auto it = t.objects.begin(); it != t.objects.end(); ++it)
                if (it->second == c) {
                    t.objects.erase(it);
                    break;
                }
        }
        // Goes down to the deepest objects first, so files and requests are stopped before the
        // connection they were made from.
        CancelTree(c);
    }
    object->Cancel();
}

BOOL CurlInternetCloseHandle(HINTERNET handle)
{
    std::shared_ptr<Object> object;
    {
        HandleTable& t = GetTable();
        std::lock_guard lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = it->second;
        // Found and erased under one lock, so when two threads close the same handle, one gets the
        // object and the other gets error 6.
        t.objects.erase(it);
    }
    // Runs outside the table's lock, as it may wait for transfers while other handles stay in use.
    CancelTree(object);
    if (object->kind == Kind::FtpFile) {
        // The control connection may take the next operation.
        auto file = std::static_pointer_cast<Stream>(object);
        // The wait in Cancel is limited, so the old transfer may still be winding down at this
        // point; RunFtp waits for it before it touches the easy handle again.
        if (file->connection && file->GetOp())
            file->connection->Release();
    }
    return TRUE;
}

BOOL CurlInternetReadFile(HINTERNET hFile, void* buffer, DWORD toRead, DWORD* read)
{
    if (read)
        *read = 0;
    auto file = LookupAs<Stream>(hFile, {Kind::FtpFile, Kind::HttpRequest});
    if (!file || !read || (!buffer && toRead)) {
        if (file)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto op = file->GetOp();
    if (!op) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return FALSE;
    }
    // The whole request is filled unless the transfer ends first.
    auto* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < toRead) {
        bool wake = false;
        {
            std::unique_lock lock(op->mutex);
            // Sleeps only while there is nothing to copy and more may still come. A request for 0
            // bytes never gets here and succeeds at once.
            op->cv.wait(lock, [&] { return op->cancel || op->finished || op->Buffered() > 0; });
            if (op->cancel) {
                SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
                return FALSE;
            }
            size_t n = std::min<size_t>(toRead - got, op->Buffered());
            std::memcpy(out + got, op->buffer.data() + op->readPos, n);
            got += n;
            op->readPos += n;
            // Starting again from an empty buffer spares OnWrite from moving bytes later.
            if (op->readPos == op->buffer.size()) {
                op->buffer.clear();
                op->readPos = 0;
            }
            // When the last bytes fill the request exactly, this read succeeds, and the next one
            // reports 0 bytes or the error.
            if (op->finished && op->Buffered() == 0 && got < toRead) {
                // A transfer that broke off fails the read, so a short read always means the end.
                if (op->error != 0) {
                    // The count given back stays 0, although part of the caller's buffer may have
                    // been written.
                    SetLastError(op->error);
                    return FALSE;
                }
                break;
            }
            // Room has been made for a paused transfer. The wake after the lock lets Perform
            // resume at once instead of at its next poll.
            wake = op->paused && op->Buffered() < op->cap;
        }
        if (wake)
            curl_multi_wakeup(op->pipe->multi);
    }
    *read = static_cast<DWORD>(got);
    return TRUE;
}

BOOL CurlInternetQueryDataAvailable(HINTERNET hFile, DWORD* available, DWORD, DWORD_PTR)
{
    if (available)
        *available = 0;
    auto file = LookupAs<Stream>(hFile, {Kind::FtpFile, Kind::HttpRequest});
    if (!file || !available) {
        if (file)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto op = file->GetOp();
    if (!op) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return FALSE;
    }
    // Waits for the first unread byte or the end, so TRUE with a count of 0 means that the data is
    // complete.
    std::unique_lock lock(op->mutex);
    op->cv.wait(lock, [&] { return op->cancel || op->finished || op->Buffered() > 0; });
    if (op->cancel) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return FALSE;
    }
    // An error is held back while unread bytes remain, so what did arrive is announced first.
    if (op->Buffered() == 0 && op->error != 0) {
        SetLastError(op->error);
        return FALSE;
    }
    *available = static_cast<DWORD>(std::min<size_t>(op->Buffered(), 0xFFFFFFFFu));
    return TRUE;
}

// Answers for a handle of any kind, but the handle's type is the only option known.
BOOL CurlInternetQueryOption(HINTERNET handle, DWORD option, void* buffer, DWORD* length)
{
    auto object = Lookup(handle);
    if (!object)
        return FALSE;
    if (option != INTERNET_OPTION_HANDLE_TYPE || !length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *length < sizeof(DWORD)) {
        *length = sizeof(DWORD);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD type = TypeOf(object->kind);
    std::memcpy(buffer, &type, sizeof type);
    *length = sizeof type;
    return TRUE;
}

BOOL CurlInternetGetLastResponseInfo(DWORD* error, char* buffer, DWORD* length)
{
    if (!length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reads the calling thread's own values, so it must be called on the thread that made the FTP
    // call. The code is written even when the buffer is too small, so a first call without a
    // buffer yields both the code and the size needed.
    if (error)
        *error = t_lastResponseCode;
    const std::string& text = t_lastResponse;
    if (!buffer || *length < text.size() + 1) {
        *length = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<DWORD>(text.size());
    return TRUE;
}

// Streams cannot be repositioned: an open handle gets error 120, and for an unknown one the error
// 6 set by Lookup stays.
DWORD CurlInternetSetFilePointer(HINTERNET handle, LONG, LONG*, DWORD, DWORD_PTR)
{
    if (Lookup(handle))
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_SET_FILE_POINTER;
}

// Nothing is ever written, so the count is set to 0; the error follows the same rule as for the
// file pointer.
BOOL CurlInternetWriteFile(HINTERNET handle, const void*, DWORD, DWORD* written)
{
    if (written)
        *written = 0;
    if (Lookup(handle))
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

// The cast drops the function's signature, and the compiler no longer checks it. A function put
// into the table must therefore match the PFN_ type its name is called through.
template<typename Fn> ProcAddress Proc(Fn fn)
{
    return reinterpret_cast<ProcAddress>(fn);
}

} // namespace

// The strings are the names the functions are looked up by, so each must be spelled exactly,
// including the final A where there is one.
std::vector<ModuleExport> CurlWinInetExports()
{
    return {
        {"FtpFindFirstFileA", Proc(&CurlFtpFindFirstFile)},
        {"FtpOpenFileA", Proc(&CurlFtpOpenFile)},
        {"FtpSetCurrentDirectoryA", Proc(&CurlFtpSetCurrentDirectory)},
        {"HttpOpenRequestA", Proc(&CurlHttpOpenRequest)},
        {"HttpQueryInfoA", Proc(&CurlHttpQueryInfo)},
        {"HttpSendRequestA", Proc(&CurlHttpSendRequest)},
        {"InternetCloseHandle", Proc(&CurlInternetCloseHandle)},
        {"InternetConnectA", Proc(&CurlInternetConnect)},
        {"InternetGetLastResponseInfoA", Proc(&CurlInternetGetLastResponseInfo)},
        {"InternetOpenA", Proc(&CurlInternetOpen)},
        {"InternetOpenUrlA", Proc(&CurlInternetOpenUrl)},
        {"InternetQueryDataAvailable", Proc(&CurlInternetQueryDataAvailable)},
        {"InternetQueryOptionA", Proc(&CurlInternetQueryOption)},
        {"InternetReadFile", Proc(&CurlInternetReadFile)},
        {"InternetSetFilePointer", Proc(&CurlInternetSetFilePointer)},
        {"InternetWriteFile", Proc(&CurlInternetWriteFile)},
    };
}

} // namespace vnw
