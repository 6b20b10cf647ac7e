// The advertising server's cgi programs for results and global game data, as the local service
// plays them: listens on 127.0.0.1 at a port of the system's choice, reads one HTTP/1.0 POST
// per connection (head, then Content-length bytes of letter-encoded body), records it and
// answers in the mode it is set to:
//   POST /cgi-bin/PostTALMResults.exe  "Results posted", recording the decoded result
//   POST /cgi-bin/GetTALMGPData.exe    "GP data follows:" and then the data it was given
// Other modes answer wrongly on purpose: an error reply without a marker, a close without any
// reply, silence, one byte at a time, or a reply longer than the client's cap.
//
// It also plays the advertisement server, over GET (the banner's backslash form of the path
// taken as a slash):
//   /cgi-bin/AdDriver.exe?query  the ad list, built afresh from Ads::imageFolder: one entry per
//                                 .jpg, .jpeg or .bmp file in name order, with its exact size
//   /ads/FILE                     an image of that folder
//   /sponsor/FILE                 a small page: where a click on the ad leads
//   /home                         the service's page for a hosted browser: the first ad and a
//                                 link through /click?...&sponserUrl=<sponsor page>
// with faults of their own (Ads::listFault, Ads::imageFault). With Ads::ftpSource the list's
// images come from that FTP folder instead.
//
// Threads: one thread of its own accepts and serves the connections one after another and alone
// touches the sockets. The test's thread sets the mode and reads the records through the
// methods below, which take m_mutex; destroying the cgi stops the thread and waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakeservice {

class HttpCgi {
public:
    using Millis = std::chrono::milliseconds;
    using Bytes = std::vector<uint8_t>;

    enum class Mode {
        Posted, // the right answer for the program asked
        Refused, // "HTTP/1.0 500" with a text that holds neither marker
        Closed, // reads the request, closes without a byte
        Silent, // reads the request, says nothing until the client goes or the cgi stops
        Dripping, // the right answer, one byte every Options::dripGap, then an endless tail
        OverLong, // the right answer, then Options::overLongBytes more
    };

    enum class AdFault {
        None,
        Missing, // the list: 404
        WrongSize, // the images: the list gives each a size one byte too big
        Stalled, // the head and half the body, then silence until the client goes
        Closed, // reads the request, closes without a byte
        Trickle, // the head and one block of the body, then one byte every Ads::trickleGap
    };
    struct Ads {
        std::string imageFolder; // empty: no advertisements (an empty list)
        std::string ftpSource; // "ftp://host:port/folder/": the images' source instead of /ads
        int visibleMs = 3000; // every ad's VisibleTime
        AdFault listFault = AdFault::None;
        AdFault imageFault = AdFault::None;
        Millis trickleGap {5000};
    };

    struct Options {
        Mode mode = Mode::Posted;
        Ads ads;
        Bytes gpData; // what follows "GP data follows:"
        std::string replyHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"; // before the marker
        Millis dripGap {20};
        std::size_t overLongBytes = (1u << 20) + 1;
        Millis requestLimit {10000}; // a client that sends no whole request in this time is dropped
    };

    // One request as received.
    struct Request {
        std::string method; // "POST" or "GET"; empty when the head was not understood
        std::string target; // as on the request line
        std::string program; // the target's path ('\\' read as '/'), without the query
        std::string head; // up to and including the blank line
        std::string body; // as sent (letters)
        Bytes decoded; // the body's bytes; empty when it was not letters
        bool complete = false; // the head parsed and Content-length bytes of body arrived
    };
    // The decoded body of a result post.
    struct Result {
        Bytes gameId; // 16 bytes
        int32_t number = 0;
        std::string gameName;
        std::string lobbyTag;
        std::string profileName;
        Bytes data;
    };
    struct GpRequest {
        int32_t id = 0;
        std::string lobbyTag;
    };

    HttpCgi()
        : HttpCgi(Options {})
    {
    }
    explicit HttpCgi(Options options);
    ~HttpCgi();
    HttpCgi(const HttpCgi&) = delete;
    HttpCgi& operator=(const HttpCgi&) = delete;

    uint16_t Port() const { return m_port; }

    // Take effect from the next connection.
    void SetMode(Mode mode);
    void SetGpData(Bytes data);
    void SetReplyHead(std::string head);
    void SetAds(Ads ads);

    // "http://127.0.0.1:PORT" (no slash).
    std::string BaseUrl() const;
    // The ad list as /cgi-bin/AdDriver.exe answers it now.
    std::string AdList() const;

    std::vector<Request> Received() const;
    std::vector<Result> Results() const;
    std::vector<GpRequest> GpRequests() const;
    // Waits up to limit until count connections were served to the end (the reply sent, or the
    // client gone).
    bool WaitServed(std::size_t count, Millis limit);

    void Stop();

    // Writes two sample advertisements (600 x 60 BMP files, "sample1.bmp" and "sample2.bmp", in
    // colours of their own) into folder, for a demo without images of its own.
    static bool WriteSampleAds(const std::string& folder);

    // Letters back to bytes ('a' + low four bits, then 'a' + high four); false for anything else.
    static bool DecodeLetters(const std::string& letters, Bytes& out);
    static bool ParseResult(const Bytes& body, Result& out);
    static bool ParseGpRequest(const Bytes& body, GpRequest& out);

private:
    void Run();
    void Serve(int fd);
    // The GET routes; true when the request was one of them.
    void ServeGet(int fd, const Request& request, const Options& options);
    std::string AdListFor(const Ads& ads) const;
    bool ReadRequest(int fd, Request& request);
    // Waits for fd to be readable (or writable), for the stop signal, or for limit: 1 ready,
    // 0 time-out, -1 stopping.
    int WaitFd(int fd, bool forWrite, Millis limit);
    bool SendAll(int fd, const std::string& bytes);
    // Waits until the client closes its side (or the cgi stops), dropping what it sends.
    void WaitClientGone(int fd, Millis limit);

    int m_listenFd = -1;
    int m_wakeFd = -1; // an eventfd that Stop raises
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping {false};

    mutable std::mutex m_mutex; // over the fields below
    std::condition_variable m_changed;
    Options m_options;
    std::vector<Request> m_received;
    std::vector<Result> m_results;
    std::vector<GpRequest> m_gpRequests;
    std::size_t m_served = 0;

    std::thread m_thread;
};

} // namespace fakeservice
