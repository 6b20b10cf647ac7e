/*
 * Runs a small HTTP server on a loopback port that records posted results and GP requests, serves
 * advertisements, and can misbehave on request. The constructor opens the socket and starts one
 * thread, where Run serves one client to its end before accepting the next. Serve reads and
 * records a request, then answers a POST by Mode or a GET through ServeGet and its AdFault.
 * Callers share the options, the records and the served count with that thread under m_mutex;
 * Serve answers from a copy, outside the lock. Stop ends the thread's waits through m_stopping and
 * m_wakeFd.
 */
#include "tools/fakeservice/HttpCgi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace fakeservice {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kResultsProgram[] = "/cgi-bin/PostTALMResults.exe";
constexpr char kGpDataProgram[] = "/cgi-bin/GetTALMGPData.exe";
constexpr char kPostedMarker[] = "Results posted";
constexpr char kGpMarker[] = "GP data follows:";
// Tested only while the blank line that ends the head has not arrived, so a head can exceed it by
// part of one read.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxBody = 1 << 20;
// Bounds each single wait in SendAll, not the whole send, and the whole wait for the client to
// close after a reply.
constexpr HttpCgi::Millis kDrainLimit {5000};
constexpr char kAdDriver[] = "/cgi-bin/AdDriver.exe";
constexpr char kImages[] = "/ads/";
constexpr char kSponsor[] = "/sponsor/";
constexpr char kHome[] = "/home";
constexpr char kClick[] = "/click";
// There is no Content-Length, so the client learns the end of this reply from the close.
constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nNo such program.\r\n";

// The announced length is that of the whole body. ServeGet relies on this when it stalls or
// trickles a reply: the client can tell that bytes are still missing.
std::string Reply(const std::string& type, const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

bool IsAdImage(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    // Through unsigned char, because tolower is undefined for a negative char, which a non-ASCII
    // name could give.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".bmp";
}

// The folder's images in name order.
std::vector<std::filesystem::path> AdImages(const std::string& folder)
{
    std::vector<std::filesystem::path> images;
    std::error_code error;
    if (folder.empty())
        return images;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception, and so no images.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && IsAdImage(entry.path()))
            images.push_back(entry.path());
    // The directory is read in no fixed order. Sorting keeps the numbers in the ad list and the
    // image chosen for the home page the same from one request to the next.
    std::sort(images.begin(), images.end());
    return images;
}

// A file name of the request that stays inside the folder.
bool PlainName(const std::string& name)
{
    // The empty name, left by a request for the image path alone, would mean the folder itself.
    // Either kind of slash refuses the name, so subfolders are not served.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// No value means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What is left until the deadline, as a timeout for poll. It stops at 0 because a negative timeout
// would make poll wait without end. Parts of a millisecond are cut off, so 0.9 ms left counts as
// 0.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A little-endian 32-bit number at at, moving at past it.
bool TakeLe32(const HttpCgi::Bytes& body, std::size_t& at, uint32_t& value)
{
    // at must not be past the end, or the unsigned subtraction would wrap. Both Take functions
    // keep to this by moving at only over bytes they have checked.
    if (body.size() - at < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(body[at + i]) << (8 * i);
    at += 4;
    return true;
}

// A text is its 32-bit length, then that many bytes with no terminator: 03 00 00 00 61 62 63 gives
// "abc" and moves at by 7. If the bytes are too few, at has already passed the length, so a caller
// must give up on the body.
bool TakeText(const HttpCgi::Bytes& body, std::size_t& at, std::string& text)
{
    uint32_t length;
    if (!TakeLe32(body, at, length) || body.size() - at < length)
        return false;
    text.assign(body.begin() + at, body.begin() + at + length);
    at += length;
    return true;
}

// The value of a header line, by name without regard to case; empty when absent.
std::string HeaderValue(const std::string& head, const char* name)
{
    // Starts at the end of the request line, which is not a header. Of several lines with the same
    // name the first wins.
    std::size_t lineStart = head.find("\r\n");
    std::size_t nameLength = std::strlen(name);
    while (lineStart != std::string::npos) {
        lineStart += 2;
        std::size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            break;
        std::string line = head.substr(lineStart, lineEnd - lineStart);
        // The size test comes first so that the colon's index exists. The colon must follow the
        // name directly, so a longer name with the same beginning does not match.
        if (line.size() > nameLength && line[nameLength] == ':'
            && strncasecmp(line.c_str(), name, nameLength) == 0) {
            std::size_t v = line.find_first_not_of(' ', nameLength + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
        lineStart = lineEnd;
    }
    return {};
}

} // namespace

// Throws if the socket cannot be set up. The destructor does not run for an object whose
// constructor threw, so the descriptors are closed here. The thread starts last, when the
// descriptors and the port it uses are set.
HttpCgi::HttpCgi(Options options)
    : m_options(std::move(options))
{
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below writes the choice back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || m_wakeFd < 0
        || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(m_listenFd, 16) != 0
        || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listenFd >= 0)
            close(m_listenFd);
        if (m_wakeFd >= 0)
            close(m_wakeFd);
        throw std::runtime_error("HttpCgi: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

// The thread must have ended before the descriptors are closed, since it polls both.
HttpCgi::~HttpCgi()
{
    Stop();
    close(m_listenFd);
    close(m_wakeFd);
}

// The flag is set before the write, so a thread woken by the descriptor already finds it. m_wakeFd
// is not read afterwards and stays readable, which makes later polls return at once too. Waits for
// the thread; a repeated call finds nothing left to join.
void HttpCgi::Stop()
{
    m_stopping = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
}

// Serve copies the options once it has read a request, so a new mode also holds for a client still
// sending its request, but not for a reply already begun. The other setters work the same way.
void HttpCgi::SetMode(Mode mode)
{
    std::lock_guard lock(m_mutex);
    m_options.mode = mode;
}

void HttpCgi::SetGpData(Bytes data)
{
    std::lock_guard lock(m_mutex);
    m_options.gpData = std::move(data);
}

void HttpCgi::SetReplyHead(std::string head)
{
    std::lock_guard lock(m_mutex);
    m_options.replyHead = std::move(head);
}

void HttpCgi::SetAds(Ads ads)
{
    std::lock_guard lock(m_mutex);
    m_options.ads = std::move(ads);
}

// Has no trailing slash, as the paths joined to it begin with one.
std::string HttpCgi::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string HttpCgi::AdList() const
{
    Ads ads;
    {
        // Held only for the copy, so the reading of the image folder does not keep the server's
        // thread waiting.
        std::lock_guard lock(m_mutex);
        ads = m_options.ads;
    }
    return AdListFor(ads);
}

// Builds the list from the given settings without taking the lock, so it serves both AdList and
// ServeGet, which each hold a copy. Without images only the section line is left.
std::string HttpCgi::AdListFor(const Ads& ads) const
{
    std::string list = "[AdList]\r\n";
    const std::string source = ads.ftpSource.empty() ? BaseUrl() + kImages : ads.ftpSource;
    int n = 0;
    for (const auto& path : AdImages(ads.imageFolder)) {
        std::error_code error;
        auto size = std::filesystem::file_size(path, error);
        if (error)
            continue;
        // Only the announced size is wrong, by one byte; the image itself is served unchanged.
        if (ads.imageFault == AdFault::WrongSize)
            ++size;
        // The image's date: a copy cached after it was written stays in use.
        struct stat st { };
        std::tm written {};
        time_t when = ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
        localtime_r(&when, &written);
        char number[16];
        // Counted here and not at the top of the loop, so an image whose size cannot be read
        // leaves no gap: the keys run File00, File01 and on.
        std::snprintf(number, sizeof number, "%02d", n++);
        const std::string name = path.filename().string();
        list += std::string("File") + number + "=" + name + "\r\n";
        list += std::string("SrcPath") + number + "=" + source + "\r\n";
        list += std::string("URL") + number + "=" + BaseUrl() + kSponsor + name + "\r\n";
        list += std::string("PopupText") + number + "=Visit " + path.stem().string() + "\r\n";
        list += std::string("AppendInfo") + number + "=1\r\n";
        // tm counts months from 0 and years from 1900: tm_mon 4, tm_mday 7 and tm_year 99 are
        // written 5/7/1999.
        list += std::string("Date") + number + "=" + std::to_string(written.tm_mon + 1) + "/"
            + std::to_string(written.tm_mday) + "/" + std::to_string(written.tm_year + 1900) + "\r\n";
        list += std::string("Time") + number + "=" + std::to_string(written.tm_hour) + ":"
            + std::to_string(written.tm_min) + "\r\n";
        list += std::string("VisibleTime") + number + "=" + std::to_string(ads.visibleMs) + "\r\n";
        list += std::string("Size") + number + "=" + std::to_string(size) + "\r\n";
    }
    return list;
}

std::vector<HttpCgi::Request> HttpCgi::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<HttpCgi::Result> HttpCgi::Results() const
{
    std::lock_guard lock(m_mutex);
    return m_results;
}

std::vector<HttpCgi::GpRequest> HttpCgi::GpRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_gpRequests;
}

// True once count clients in all have been served and closed, counted from the start and not from
// this call; at once if that is already so. False when the limit passes first. A request is
// recorded before its client is counted, so Received then holds at least count entries.
bool HttpCgi::WaitServed(std::size_t count, Millis limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_served >= count; });
}

// Each byte is two letters from a to p, the low half first: "bk" is 1 and 10, so 0xA1. An odd
// length or any other letter fails and leaves out empty.
bool HttpCgi::DecodeLetters(const std::string& letters, Bytes& out)
{
    out.clear();
    if (letters.size() % 2 != 0)
        return false;
    out.reserve(letters.size() / 2);
    for (std::size_t i = 0; i < letters.size(); i += 2) {
        int low = letters[i] - 'a';
        int high = letters[i + 1] - 'a';
        if (low < 0 || low > 15 || high < 0 || high > 15) {
            out.clear();
            return false;
        }
        out.push_back(static_cast<uint8_t>(low | (high << 4)));
    }
    return true;
}

// The layout is 16 bytes of id, a number, three texts, then a length and the data, so at least 36
// bytes. On failure out may be partly filled; Serve then throws it away.
bool HttpCgi::ParseResult(const Bytes& body, Result& out)
{
    if (body.size() < 16)
        return false;
    out.gameId.assign(body.begin(), body.begin() + 16);
    std::size_t at = 16;
    uint32_t number;
    uint32_t dataLength;
    // The last length must match the rest of the body exactly, so a body with missing or extra
    // bytes is refused.
    if (!TakeLe32(body, at, number) || !TakeText(body, at, out.gameName) || !TakeText(body, at, out.lobbyTag)
        || !TakeText(body, at, out.profileName) || !TakeLe32(body, at, dataLength)
        || body.size() - at != dataLength)
        return false;
    out.number = static_cast<int32_t>(number);
    out.data.assign(body.begin() + at, body.end());
    return true;
}

// A number and one text, with nothing after them. As in ParseResult, out may be partly filled on
// failure.
bool HttpCgi::ParseGpRequest(const Bytes& body, GpRequest& out)
{
    std::size_t at = 0;
    uint32_t id;
    if (!TakeLe32(body, at, id) || !TakeText(body, at, out.lobbyTag) || at != body.size())
        return false;
    out.id = static_cast<int32_t>(id);
    return true;
}

// Returns 1 when fd is ready, 0 when the limit passed or poll failed, and -1 when the server
// stops. Ready includes an error or a hang-up, which the caller's recv or send then reports. A
// limit of 0 still polls once.
int HttpCgi::WaitFd(int fd, bool forWrite, Millis limit)
{
    Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (m_stopping)
            return -1;
        pollfd fds[2] = {{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {m_wakeFd, POLLIN, 0}};
        int rc = poll(fds, 2, MsLeft(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        // Stopping goes before readiness, so a client that keeps sending cannot hold the thread.
        if (m_stopping || fds[1].revents)
            return -1;
        if (rc < 0)
            return 0;
        if (fds[0].revents)
            return 1;
        if (MsLeft(deadline) == 0)
            return 0;
    }
}

void HttpCgi::Run()
{
    // A failed accept, such as a client that left already, only leads to the next turn, while a
    // failed poll ends the thread.
    while (!m_stopping) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || m_stopping || fds[1].revents)
            break;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Serve(fd);
        close(fd);
        {
            // Counted after the close, so whoever waits in WaitServed knows that the connection is
            // finished on this side.
            std::lock_guard lock(m_mutex);
            ++m_served;
        }
        m_changed.notify_all();
    }
}

// True only for a whole request. On false the request holds what was understood so far, perhaps
// nothing, and Serve still records it. One deadline covers head and body, so a client that sends
// slowly gains no time with each byte.
bool HttpCgi::ReadRequest(int fd, Request& request)
{
    Options options;
    {
        std::lock_guard lock(m_mutex);
        options = m_options;
    }
    Clock::time_point deadline = Clock::now() + options.requestLimit;
    std::string bytes;
    std::size_t headEnd = std::string::npos;
    std::size_t need = 0;
    char buffer[4096];
    for (;;) {
        if (headEnd == std::string::npos) {
            // Searched in all the bytes so far, because the blank line may be split between two
            // reads.
            headEnd = bytes.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                headEnd += 4;
                request.head = bytes.substr(0, headEnd);
                std::size_t space = request.head.find(' ');
                // Without any space, space + 1 wraps to 0 and the second search fails as well, so
                // method, target and program stay empty.
                std::size_t space2 = request.head.find(' ', space + 1);
                const bool get = request.head.compare(0, 4, "GET ") == 0;
                if ((get || request.head.compare(0, 5, "POST ") == 0) && space2 != std::string::npos) {
                    request.method = get ? "GET" : "POST";
                    request.target = request.head.substr(space + 1, space2 - space - 1);
                    // The query stays in target only. With the backslashes turned below,
                    // \cgi-bin\AdDriver.exe?x=1 gives the program /cgi-bin/AdDriver.exe.
                    request.program = request.target.substr(0, request.target.find('?'));
                    std::replace(request.program.begin(), request.program.end(), '\\', '/');
                }
                // A GET is complete with its head; anything sent after it is ignored.
                if (get) {
                    request.complete = true;
                    return true;
                }
                std::string length = HeaderValue(request.head, "Content-length");
                char* end = nullptr;
                unsigned long value = std::strtoul(length.c_str(), &end, 10);
                // The test for empty is needed because strtoul reads an absent length as a valid
                // 0. Trailing characters, as in "12abc", refuse the request too.
                if (length.empty() || *end != '\0' || value > kMaxBody)
                    return false;
                need = headEnd + value;
            } else if (bytes.size() > kMaxHead) {
                return false;
            }
        }
        // need is 0 until the head is in, hence the first test. A head of 100 bytes with a length
        // of 20 needs 120; the body is bytes 100 to 119, and any later ones are dropped.
        if (headEnd != std::string::npos && bytes.size() >= need) {
            request.body = bytes.substr(headEnd, need - headEnd);
            request.complete = true;
            return true;
        }
        if (WaitFd(fd, false, Millis(MsLeft(deadline))) <= 0)
            return false;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// False when the client is gone, takes nothing within the limit, or the server stops; part of the
// bytes may have been sent by then.
bool HttpCgi::SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (WaitFd(fd, true, kDrainLimit) <= 0)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default end the whole process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads and discards until the client closes, the limit passes or the server stops. The deadline
// is fixed at the start, so a client that keeps sending does not extend it.
void HttpCgi::WaitClientGone(int fd, Millis limit)
{
    Clock::time_point deadline = Clock::now() + limit;
    char buffer[4096];
    while (WaitFd(fd, false, Millis(MsLeft(deadline))) > 0) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

void HttpCgi::Serve(int fd)
{
    Request request;
    bool complete = ReadRequest(fd, request);
    // request is moved into the record below, so the reply works from this copy.
    const Request seen = request;
    // The result can be ignored: a body that does not decode leaves decoded empty, which both
    // parsers refuse. Such a request is still recorded in m_received, and the reply does not
    // depend on it.
    if (complete)
        DecodeLetters(request.body, request.decoded);
    bool results = request.program == kResultsProgram;
    bool gpData = request.program == kGpDataProgram;
    Options options;
    {
        std::lock_guard lock(m_mutex);
        if (complete && results) {
            Result result;
            if (ParseResult(request.decoded, result))
                m_results.push_back(std::move(result));
        } else if (complete && gpData) {
            GpRequest gp;
            if (ParseGpRequest(request.decoded, gp))
                m_gpRequests.push_back(std::move(gp));
        }
        m_received.push_back(std::move(request));
        options = m_options;
    }
    // A request cut short, refused or timed out gets no answer; Run closes the connection.
    if (!complete)
        return;
    if (seen.method == "GET") {
        ServeGet(fd, seen, options);
        return;
    }

    std::string reply;
    // The configured head comes first and the marker follows it directly, so replyHead has to
    // bring its own blank line. An unknown program gets the 404, but the mode below applies to it
    // just the same.
    if (results)
        reply = options.replyHead + kPostedMarker + "\r\n";
    else if (gpData)
        reply = options.replyHead + kGpMarker + std::string(options.gpData.begin(), options.gpData.end());
    else
        reply = kNotFound;

    switch (options.mode) {
    case Mode::Posted:
        SendAll(fd, reply);
        break;
    case Mode::Refused:
        SendAll(fd,
            "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n"
            "The request was refused.\r\n");
        break;
    case Mode::Closed:
        return;
    case Mode::Silent:
        // A day stands for no limit: the wait really ends when the client closes or the server
        // stops.
        WaitClientGone(fd, std::chrono::hours(24));
        return;
    case Mode::Dripping:
        // One byte per gap, first the reply and then dots without end, so the client keeps
        // receiving data but never sees the reply finish.
        for (std::size_t i = 0; !m_stopping; ++i) {
            std::string one(1, i < reply.size() ? reply[i] : '.');
            if (!SendAll(fd, one) || WaitFd(fd, false, options.dripGap) != 0)
                return; // the client closed (or sent more), or the cgi stops
        }
        return;
    case Mode::OverLong:
        SendAll(fd, reply + std::string(options.overLongBytes, 'x'));
        break;
    }
    // Let the client read all before the close, so no reset can cut the reply short.
    shutdown(fd, SHUT_WR);
    WaitClientGone(fd, kDrainLimit);
}

} // namespace fakeservice

namespace fakeservice {

// Writes two striped 24-bit BMP files, replacing any of the same names. A folder that could not be
// created is not reported by itself: opening the first file then fails, and false is returned.
bool HttpCgi::WriteSampleAds(const std::string& folder)
{
    constexpr int kWidth = 600;
    constexpr int kHeight = 60;
    const struct {
        const char* name;
        uint8_t colour[3]; // B, G, R
        uint8_t stripe[3];
    } kSamples[]
        = {{"sample1.bmp", {200, 90, 20}, {255, 255, 255}}, {"sample2.bmp", {20, 140, 240}, {40, 40, 40}}};
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // BMP rows are padded to a multiple of 4 bytes; 600 * 3 = 1800 needs no padding, so the pixels
    // can be written without a break.
    const uint32_t row = kWidth * 3; // a multiple of 4 already
    const uint32_t image = row * kHeight;
    for (const auto& sample : kSamples) {
        std::string bmp = "BM";
        // BMP fields are little-endian, so the low byte goes first whatever the machine's own
        // order.
        auto put = [&](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        // The pixels start at 54, after a file header of 14 bytes and an info header of 40. With
        // 1800 * 60 = 108000 bytes of pixels the file size is 108054.
        for (uint32_t v :
            {54 + image, 0u, 54u, 40u, static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight)})
            put(v, 4);
        put(1, 2);
        put(24, 2);
        for (uint32_t v : {0u, image, 0u, 0u, 0u, 0u})
            put(v, 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Diagonal bands: x + y from 0 to 19 takes the stripe colour, 20 to 79 the main
                // colour, and at 80 it starts again.
                const uint8_t* c = ((x + y) / 20) % 4 == 0 ? sample.stripe : sample.colour;
                bmp.append(reinterpret_cast<const char*>(c), 3);
            }
        std::ofstream out(std::filesystem::path(folder) / sample.name, std::ios::binary | std::ios::trunc);
        if (!(out << bmp))
            return false;
    }
    return true;
}

// First builds the whole reply, then sends it in the way the fault asks. A fault applies only to
// the ad list and to images that were found; the other pages and the 404 replies go out normally.
void HttpCgi::ServeGet(int fd, const Request& request, const Options& options)
{
    const Ads& ads = options.ads;
    const std::string& path = request.program;
    AdFault fault = AdFault::None;
    std::string reply;
    if (path == kAdDriver) {
        fault = ads.listFault;
        reply = fault == AdFault::Missing ? std::string(kNotFound) : Reply("text/plain", AdListFor(ads));
    } else if (path.rfind(kImages, 0) == 0) {
        const std::string name = path.substr(std::strlen(kImages));
        std::optional<std::string> image;
        if (PlainName(name) && !ads.imageFolder.empty())
            image = ReadFile(std::filesystem::path(ads.imageFolder) / name);
        fault = image ? ads.imageFault : AdFault::None;
        reply = image ? Reply("application/octet-stream", *image) : std::string(kNotFound);
    } else if (path.rfind(kSponsor, 0) == 0) {
        reply = Reply("text/html",
            "<html><body><h1>Sponsor " + path.substr(std::strlen(kSponsor)) + "</h1></body></html>");
    } else if (path == kHome || path == kClick) {
        // Both paths give the same page, with the first image by name. Its link leads to the click
        // path with a query, which is not part of program, so the comparison above still matches.
        auto images = AdImages(ads.imageFolder);
        std::string body = "<html><body style=\"margin:0;overflow:hidden\">";
        if (!images.empty()) {
            const std::string name = images.front().filename().string();
            body += "<a id=\"ad\" href=\"" + std::string(kClick) + "?ad=0&amp;sponserUrl=" + BaseUrl()
                + kSponsor + name + "\" style=\"display:block;width:100%;height:100%\"><img src=\"" + kImages
                + name + "\" style=\"width:100%;height:100%\"></a>";
        }
        reply = Reply("text/html", body + "</body></html>");
    } else {
        reply = kNotFound;
    }
    switch (fault) {
    case AdFault::Closed:
        return;
    case AdFault::Stalled: {
        const std::size_t headEnd = reply.find("\r\n\r\n") + 4;
        // The head and half the body: of 1000 bytes announced, 500 are sent. The connection then
        // stays open, so the client waits for the rest instead of seeing the end.
        SendAll(fd, reply.substr(0, headEnd + (reply.size() - headEnd) / 2));
        WaitClientGone(fd, std::chrono::hours(24));
        return;
    }
    case AdFault::Trickle: {
        constexpr std::size_t kBlock = 4096;
        const std::size_t headEnd = reply.find("\r\n\r\n") + 4;
        // The head and the first block go out at once, the rest byte by byte: of a 5000-byte body
        // 904 bytes trickle. A body of up to 4096 bytes is sent whole.
        std::size_t sent = std::min(reply.size(), headEnd + kBlock);
        if (!SendAll(fd, reply.substr(0, sent)))
            return;
        for (; sent < reply.size() && !m_stopping; ++sent) {
            if (WaitFd(fd, false, ads.trickleGap) != 0 || !SendAll(fd, reply.substr(sent, 1)))
                return; // the client closed (or sent more), or the cgi stops
        }
        shutdown(fd, SHUT_WR);
        WaitClientGone(fd, kDrainLimit);
        return;
    }
    // Faults without a case here are not about sending: a missing list has already become the 404,
    // and a wrong size is written by AdListFor.
    default:
        break;
    }
    SendAll(fd, reply);
    // The client sees the end of the reply while this side still reads, so the close does not cut
    // off what it has yet to receive.
    shutdown(fd, SHUT_WR);
    WaitClientGone(fd, kDrainLimit);
}

} // namespace fakeservice
