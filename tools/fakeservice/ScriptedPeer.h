// A scripted server for tests: listens on 127.0.0.1 at a port of the system's choice, accepts a
// client and plays a script of steps against it (expect a message, send one, send bytes in
// pieces or with pauses, send broken bytes, stay silent, close, reset, take the next client),
// recording every message the client sends. Framing is the protocol's: a 4-byte big-endian
// length, then the message.
//
// Threads: the peer runs its script on a thread of its own, which alone touches the sockets.
// The test's thread reads the record and the outcome through the methods below, which take
// m_mutex; destroying the peer stops the thread and waits for it.
#pragma once

#include "tools/fakeservice/Wire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakeservice {

using Millis = std::chrono::milliseconds;

// What a Do step may do on the peer's thread.
class PeerLink {
public:
    virtual ~PeerLink() = default;
    virtual void Send(int32_t type, const std::vector<Field>& fields = {}) = 0;
    virtual void SendBytes(const Bytes& bytes) = 0;
    // The message the last Expect step took; an empty one before any.
    virtual const Message& LastExpected() const = 0;
};

class Script {
public:
    // The client's next message (types in Options::ignored skipped) must have this type and hold
    // these values.
    Script& Expect(int32_t type, std::vector<Field> fields = {});
    // As Expect, with a check of the test's own; what names it in a failure.
    Script& ExpectThat(int32_t type, std::function<bool(const Message&)> check, std::string what);
    // Sends one message, framed (fields not given are zero).
    Script& Send(int32_t type, std::vector<Field> fields = {});
    // Sends bytes exactly as given (a frame, part of one, several, or anything else).
    Script& SendBytes(Bytes bytes);
    // Sends bytes in pieces of the given sizes (what is left goes last), pausing gap between
    // them; each piece is a send of its own, without Nagle's delay.
    Script& SendSplit(Bytes bytes, std::vector<std::size_t> pieces, Millis gap = Millis(0));
    Script& SendMalformed(Malformed kind);
    // Sends nothing for a while; what the client sends meanwhile is still recorded.
    Script& Silence(Millis duration);
    // The client must close its side (or reset) within the step limit.
    Script& ExpectClose();
    // Closes the connection in order (FIN).
    Script& Close();
    // Resets the connection (linger {1, 0}: RST).
    Script& Reset();
    // Closes the current client, if any, and takes the next one.
    Script& Accept();
    // Runs the test's code on the peer's thread, between two steps.
    Script& Do(std::function<void(PeerLink&)> action);

    struct Step;

private:
    friend class ScriptedPeer;
    std::vector<std::shared_ptr<Step>> m_steps;
};

class ScriptedPeer {
public:
    struct Options {
        Millis stepLimit {10000}; // each waiting step fails after this long
        std::vector<int32_t> ignored {}; // types that Expect skips (they are still recorded)
    };

    explicit ScriptedPeer(Script script)
        : ScriptedPeer(std::move(script), Options {})
    {
    }
    ScriptedPeer(Script script, Options options);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The port it listens on, at 127.0.0.1.
    uint16_t Port() const { return m_port; }

    // Waits up to limit for the script to end; true when it ran every step without failure.
    // After the script the peer goes on recording until the client closes or the peer stops.
    bool WaitDone(Millis limit);
    // Why the script failed; empty while it has not.
    std::string Failure() const;

    // Everything received so far, in order, from every client.
    std::vector<Message> Received() const;
    // Waits up to limit until at least count messages were received.
    bool WaitReceived(std::size_t count, Millis limit);
    // Waits up to limit until the current connection has ended (the client closed or reset it,
    // or a Close or Reset step did).
    bool WaitClientClosed(Millis limit);
    // How many clients were accepted.
    int Accepted() const;

    // Ends the script and the connection; the destructor calls it.
    void Stop();

private:
    class Runner;

    void Run();

    Script m_script;
    Options m_options;
    int m_listenFd = -1;
    int m_wakeFd = -1; // an eventfd that Stop raises, so no wait of the thread outlasts Stop
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping {false};

    mutable std::mutex m_mutex; // over the fields below
    std::condition_variable m_changed;
    std::vector<Message> m_received;
    std::string m_failure;
    bool m_done = false;
    bool m_clientClosed = false;
    int m_accepted = 0;

    std::thread m_thread;
};

} // namespace fakeservice
