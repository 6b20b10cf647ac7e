// The advertising server's cgi programs for results and global game data, as the local service
// plays them: listens on 127.0.0.1 at a port of the system's choice, reads one HTTP/1.0 POST
// per connection (head, then Content-length bytes of letter-encoded body), records it and
// answers in the mode it is set to:
//   POST /cgi-bin/PostTALMResults.exe  "Results posted", recording the decoded result
//   POST /cgi-bin/GetTALMGPData.exe    "GP data follows:" and then the data it was given
// Other modes answer wrongly on purpose: an error reply without a marker, a close without any
// reply, silence, one byte at a time, or a reply longer than the client's cap.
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

    struct Options {
        Mode mode = Mode::Posted;
        Bytes gpData; // what follows "GP data follows:"
        std::string replyHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"; // before the marker
        Millis dripGap {20};
        std::size_t overLongBytes = (1u << 20) + 1;
        Millis requestLimit {10000}; // a client that sends no whole request in this time is dropped
    };

    // One request as received.
    struct Request {
        std::string program; // the path of the POST line; empty when the head was not understood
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

    std::vector<Request> Received() const;
    std::vector<Result> Results() const;
    std::vector<GpRequest> GpRequests() const;
    // Waits up to limit until count connections were served to the end (the reply sent, or the
    // client gone).
    bool WaitServed(std::size_t count, Millis limit);

    void Stop();

    // Letters back to bytes ('a' + low four bits, then 'a' + high four); false for anything else.
    static bool DecodeLetters(const std::string& letters, Bytes& out);
    static bool ParseResult(const Bytes& body, Result& out);
    static bool ParseGpRequest(const Bytes& body, GpRequest& out);

private:
    void Run();
    void Serve(int fd);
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
