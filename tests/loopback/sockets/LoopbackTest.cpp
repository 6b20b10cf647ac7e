// The socket layer over the real stand-in and the kernel, with raw peers on 127.0.0.1.
#include "platform/Icmp.h"
#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/RQSocTCP.h"
#include "protocol/RQSocUDP.h"
#include "protocol/ReceiveStep.h"
#include "tests/support/sockets/FakeWinsock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace vnw;

namespace {

// The bytes lie in memory as 7F 00 00 01 only where the low byte is stored first; the resolve test
// relies on the same layout when it compares address & 0xFF with 127.
constexpr uint32_t kLoopback = 0x0100007F; // 127.0.0.1, network order

// Puts a 4-byte big-endian length before the message. The length counts the message alone: "hello"
// becomes 00 00 00 05 and five letters, nine bytes in all.
std::string Frame(const std::string& message)
{
    uint32_t n = htonl(static_cast<uint32_t>(message.size()));
    return std::string(reinterpret_cast<char*>(&n), 4) + message;
}

// A plain POSIX peer, independent of the stand-in.
class RawListener {
public:
    // Binds with port 0, so the kernel picks a free port and test runs don't collide on a fixed
    // one; getsockname then reads back which it was.
    RawListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kLoopback;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~RawListener() { ::close(m_fd); }
    int Port() const { return m_port; }
    // The next connection, waited for up to 5 s.
    int Accept()
    {
        // The bounded poll turns a connection that never comes into -1; a bare accept would hang
        // the whole test run.
        pollfd p {m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port with nothing behind it.
int ClosedPort(int type)
{
    // The socket is bound to port 0 just to learn a free number and is closed again before the
    // number is returned, so a connect there meets no listener.
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Expects one send to take all the bytes. The assertion ends only this helper, not the calling
// test, and needs the void return type.
void SendAll(int fd, const std::string& bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Holds what the tests share: a raw listener, the manager under test and the raw peer descriptors.
// A test that closes a peer itself must also clear m_peers, or TearDown closes the same number a
// second time.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mgr = std::make_unique<RQComMgr>();
        ASSERT_EQ(m_mgr->Startup(), 0);
    }
    void TearDown() override
    {
        for (int fd : m_peers)
            ::close(fd);
        m_mgr.reset();
    }

    // A blocking TCP client connected to a raw peer; the peer's descriptor is kept for the test.
    RQSocketPtr Connected(int& peer)
    {
        RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_TCP);
        // EXPECT is used because an ASSERT can't return from a function that gives back a value;
        // after a failure here the helper simply runs on.
        EXPECT_NE(s->Open(RQ_NO_ADDRESS, 0), -1);
        // Connect can finish before Accept is called: the kernel completes the handshake and keeps
        // the connection in the listen queue. So one thread can play both ends.
        EXPECT_EQ(s->Connect(kLoopback, m_listener.Port()), 0);
        peer = m_listener.Accept();
        EXPECT_GE(peer, 0);
        m_peers.push_back(peer);
        return s;
    }
    // Opens on port 0, so each socket gets a port of its own; Port() reads it back for the other
    // side to connect to.
    RQSocketPtr Udp()
    {
        RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_UDP);
        EXPECT_NE(s->Open(kLoopback, 0), -1);
        return s;
    }
    static int Port(const RQSocketPtr& s) { return ntohs(s->GetLocalAddress()->sin_port); }

    RawListener m_listener;
    std::vector<int> m_peers;
    std::unique_ptr<RQComMgr> m_mgr;
};

TEST_F(Loopback, FramesArriveWholeWhateverTheCut)
{
    int peer;
    RQSocketPtr s = Connected(peer);
    std::string message(3000, 'r');
    std::string frame = Frame(message);
    // 3000 is 0x0BB8, so the length word is 00 00 0B B8 and only its first zero byte goes out
    // here. The other 3003 bytes of the frame follow later.
    SendAll(peer, frame.substr(0, 1));
    // Once the first byte is in, a blocking receive must read the rest of the word itself.
    for (int i = 0; i < 500 && s->Available() < 1; ++i)
        s->WaitMs(0, 10);
    // Sent from another thread, so the receive below may start while the word is still incomplete.
    auto rest = std::async(std::launch::async, [&] { SendAll(peer, frame.substr(1)); });
    int got = 0;
    // A result of 0 means no whole message yet, so the loop waits and tries again. A length or -1
    // ends it, and the count keeps a stalled stream from looping for ever.
    for (int i = 0; i < 100 && got == 0; ++i) {
        got = s->ReceiveMsg(RQ_MODE_BLOCKING);
        if (got == 0)
            s->Wait(0, 5);
    }
    rest.get();
    ASSERT_EQ(got, 3000);
    std::string out(3000, '\0');
    ASSERT_EQ(s->GetMsg(out.data(), 3000, 0), 3000);
    EXPECT_EQ(out, message);

    // And the other way: SendMsg frames for a raw reader.
    ASSERT_EQ(s->SendMsg("hello", 5), 0);
    // Nine bytes are the 4-byte word and "hello"; MSG_WAITALL keeps recv from returning with just
    // a part of them.
    char in[9];
    ASSERT_EQ(::recv(peer, in, sizeof in, MSG_WAITALL), 9);
    EXPECT_EQ(std::string(in, 9), Frame("hello"));
}

TEST_F(Loopback, AReceiveThreadSeesThePeerCloseAtOnce)
{
    int peer;
    RQSocketPtr s = Connected(peer);
    std::shared_ptr<FrmtCtrl> table = MakeMessageTable();
    // Counts the passes of the loop, to show that it slept in Wait and didn't turn over and over
    // on the two leftover bytes.
    std::atomic<int> rounds {0};
    auto loop = std::async(std::launch::async, [&] {
        MsgCodec codec(table);
        for (;;) {
            ++rounds;
            int ready = s->Wait(0, 5);
            if (ready == -1)
                return s->GetLastError();
            if (ready == 0 && ReceiveStep(*s, codec) == ReceiveOutcome::SocketError)
                return s->GetLastError();
        }
    });
    // The explicit count matters: built from the literal alone, the string would end at the first
    // zero byte and be empty.
    SendAll(peer, std::string("\0\0", 2)); // a stray part of a length word, then gone
    ::shutdown(peer, SHUT_WR);
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The peer only shut down its sending side, an orderly end, yet the caller is to see it as
    // WSAECONNRESET.
    EXPECT_EQ(loop.get(), WSAECONNRESET);
    EXPECT_LT(rounds.load(), 10); // no spin
}

TEST_F(Loopback, AResetIsAnErrorAndSendingAfterItIsSafe)
{
    int peer;
    RQSocketPtr s = Connected(peer);
    // Linger switched on with a time of 0 makes close send a reset in place of the normal end of
    // stream.
    linger hard {1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(peer);
    m_peers.clear();
    EXPECT_EQ(s->Wait(0, 5), -1);
    EXPECT_EQ(s->GetLastError(), WSAECONNRESET);
    // Without MSG_NOSIGNAL the process would die of SIGPIPE here.
    int result = 0;
    // The loop allows for sends that still succeed and stops at the first -1.
    for (int i = 0; i < 10 && result != -1; ++i)
        result = s->SendMsg("after", 5);
    EXPECT_EQ(result, -1);
}

TEST_F(Loopback, SendingToAClosedPeerNeverRaisesSigpipe)
{
    int peer;
    RQSocketPtr s = Connected(peer);
    ::close(peer);
    m_peers.clear();
    std::string chunk(1024, 'p');
    int result = 0;
    // The first sends can succeed, since the peer's close shuts only its own direction. Its kernel
    // answers the data with a reset, and a later send then fails, hence the repeats.
    for (int i = 0; i < 100 && result != -1; ++i)
        result = s->SendMsg(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(s->GetLastError(), WSAECONNRESET);
}

TEST_F(Loopback, NonBlockingConnect)
{
    RQSocketPtr ok = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(ok->Open(RQ_NO_ADDRESS, 0), -1);
    ASSERT_EQ(ok->SetOption(RQ_OPT_NONBLOCKING, 1), 0);
    // Here 0 may only mean that the connect is under way; waiting for writability below tells how
    // it ended.
    EXPECT_EQ(ok->Connect(kLoopback, m_listener.Port()), 0);
    EXPECT_EQ(ok->Wait(1, 5), 0);
    m_peers.push_back(m_listener.Accept());

    RQSocketPtr refused = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(refused->Open(RQ_NO_ADDRESS, 0), -1);
    ASSERT_EQ(refused->SetOption(RQ_OPT_NONBLOCKING, 1), 0);
    // The refusal may come back from Connect itself or only later through the wait. Both roads
    // must leave the same last error.
    if (refused->Connect(kLoopback, ClosedPort(SOCK_STREAM)) == 0) {
        EXPECT_EQ(refused->Wait(1, 5), -1);
    }
    EXPECT_EQ(refused->GetLastError(), WSAECONNREFUSED);
}

TEST_F(Loopback, BlockingConnectToAClosedPortFails)
{
    RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(s->Open(RQ_NO_ADDRESS, 0), -1);
    EXPECT_EQ(s->Connect(kLoopback, ClosedPort(SOCK_STREAM)), -1);
    EXPECT_EQ(s->GetLastError(), WSAECONNREFUSED);
}

TEST_F(Loopback, BlockingConnectGivesUpAtTheCap)
{
    // A listener whose queue is full drops further handshakes: a silent host on loopback.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    // These connects take up the queue of a listener with backlog 0. They are non-blocking because
    // the ones that find it full would otherwise hang here.
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    // The setting is shared beyond this test, so its value is kept and put back once the connect
    // has returned.
    int saved = GetSettings().blockingConnectMs;
    GetSettings().blockingConnectMs = 300;
    RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(s->Open(RQ_NO_ADDRESS, 0), -1);
    int result = s->Connect(kLoopback, ntohs(a.sin_port));
    GetSettings().blockingConnectMs = saved;
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(s->GetLastError(), WSAETIMEDOUT);
}

TEST_F(Loopback, WaitTimesOutOrSeesLaterData)
{
    int peer;
    RQSocketPtr s = Connected(peer);
    // Shows the three kinds of answer: -2 when the time runs out, 0 when the socket is ready, and
    // -1 on an error in the other tests. A first argument of 0 asks for reading, 1 for writing.
    EXPECT_EQ(s->Wait(0, 0), -2);
    EXPECT_EQ(s->WaitMs(0, 20), -2);
    EXPECT_EQ(s->Wait(1, 0), 0); // writable
    auto later = std::async(std::launch::async, [&] { SendAll(peer, Frame("x")); });
    EXPECT_EQ(s->Wait(0, -1), 0);
    later.get();
    EXPECT_EQ(s->ReceiveMsgNoWait(), 1);
    // Part of a length word is not a message yet: the next wait sleeps until the rest comes.
    SendAll(peer, std::string("\0\0", 2));
    EXPECT_EQ(s->Wait(0, 5), -2);
    // Together with the two zero bytes already there this makes 00 00 00 01 and 'y', a whole
    // message of length 1.
    auto rest = std::async(std::launch::async, [&] { SendAll(peer, std::string("\0\1y", 3)); });
    EXPECT_EQ(s->Wait(0, -1), 0);
    rest.get();
    EXPECT_EQ(s->ReceiveMsgNoWait(), 1);
}

TEST_F(Loopback, CloseFromAnotherThreadWakesAWait)
{
    int peer;
    RQSocketPtr s = Connected(peer);
    // Nothing makes sure that the wait has begun before the close; the wait must give -1 in either
    // order.
    auto waiting = std::async(std::launch::async, [&] { return s->Wait(0, -1); });
    m_mgr->CloseSocket(s);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);
}

TEST_F(Loopback, AcceptedSocketsKeepTheListenersMode)
{
    RQSocketPtr listener = m_mgr->CreateSocket(RQ_SOCK_TCP_LISTENER);
    // Set before Open, so the option must be kept until there is a descriptor to apply it to, and
    // then pass on to accepted sockets.
    ASSERT_EQ(listener->SetOption(RQ_OPT_NONBLOCKING, 1), 0);
    ASSERT_NE(listener->Open(kLoopback, 0), -1);
    listener->SetOption(RQ_OPT_USER_VALUE, 0);
    EXPECT_EQ(listener->Accept(), nullptr); // nothing yet; not an error
    EXPECT_EQ(listener->Available(), -1); // not for a listener
    RQSocketPtr client = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(client->Open(RQ_NO_ADDRESS, 0), -1);
    ASSERT_EQ(client->Connect(kLoopback, Port(listener)), 0);
    ASSERT_EQ(listener->Wait(0, 5), 0);
    RQSocketPtr accepted = listener->Accept();
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->GetOption(RQ_OPT_NONBLOCKING), 1);
    // The accepted side's remote port must be the client's local one, which proves that these two
    // are the ends of one connection.
    EXPECT_EQ(ntohs(accepted->GetRemoteAddress()->sin_port), Port(client));
    EXPECT_EQ(client->GetLocalAddressText(), "127.0.0.1");
    EXPECT_EQ(accepted->GetOption(RQ_OPT_LINGER), 1);
    EXPECT_EQ(accepted->GetOption(RQ_OPT_NODELAY), 1);
    ASSERT_EQ(client->SendMsg("ping", 4), 0);
    ASSERT_EQ(accepted->Wait(0, 5), 0);
    EXPECT_EQ(accepted->ReceiveMsgNoWait(), 4);
    m_mgr->CloseSocket(accepted);
}

TEST_F(Loopback, UdpDatagramsOneMessageEach)
{
    RQSocketPtr a = Udp();
    RQSocketPtr b = Udp();
    // Connected both ways, each socket takes datagrams from the other alone.
    ASSERT_EQ(a->Connect(kLoopback, Port(b)), 0);
    ASSERT_EQ(b->Connect(kLoopback, Port(a)), 0);
    ASSERT_EQ(a->SendMsg(std::string(20, 'a').data(), 20), 0);
    ASSERT_EQ(a->SendMsg(std::string(30, 'b').data(), 30), 0);
    ASSERT_EQ(a->SendMsg("", 0), 0); // an empty datagram
    ASSERT_EQ(a->SendMsg(std::string(20, 'c').data(), 20), 0);
    char buf[64];
    // For the empty datagram the wait still reports ready and the receive gives 0; that read must
    // take it off the queue, or the last 20 bytes would never be reached.
    for (int expected : {20, 30, 0, 20}) {
        ASSERT_EQ(b->Wait(0, 5), 0);
        EXPECT_EQ(b->ReceiveMsg(RQ_MODE_BLOCKING), expected);
        if (expected > 0) {
            EXPECT_EQ(b->GetMsg(buf, sizeof buf, 0), expected);
        }
    }
    // The first and the last message are both 20 bytes long, so the letter shows which one was
    // fetched last.
    EXPECT_EQ(buf[0], 'c');
    EXPECT_EQ(b->Wait(0, 0), -2); // the empty one is gone, nothing jams
}

// Over the system's descriptor a datagram of any size comes in one read, and a read with none
// there returns at once although the socket blocks.
TEST_F(Loopback, UdpTakesADatagramOfAnySizeAndAReadWithNoneReturnsAtOnce)
{
    RQSocketPtr a = Udp();
    RQSocketPtr b = Udp();
    ASSERT_GE(b->Descriptor(), 0);
    ASSERT_EQ(a->Connect(kLoopback, Port(b)), 0);
    ASSERT_EQ(b->Connect(kLoopback, Port(a)), 0);
    EXPECT_EQ(b->ReceiveMsgNoWait(), 0);
    // Run on another thread, so a read that does block shows up as a failed wait with a message.
    auto blocked = std::async(std::launch::async, [&] { return b->ReceiveMsg(RQ_MODE_BLOCKING); });
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the read blocked";
    EXPECT_EQ(blocked.get(), 0);
    // Large, but under the 65507 bytes that one IPv4 UDP datagram can carry.
    const std::string large(60000, 'L');
    ASSERT_EQ(a->SendMsg(large.data(), static_cast<int>(large.size())), 0);
    ASSERT_EQ(a->SendMsg("s", 1), 0);
    std::string in(65536, '\0');
    ASSERT_EQ(b->Wait(0, 5), 0);
    ASSERT_EQ(b->ReceiveMsgNoWait(), 60000);
    ASSERT_EQ(b->GetMsg(in.data(), static_cast<int>(in.size()), 0), 60000);
    EXPECT_EQ(in.substr(0, 60000), large);
    ASSERT_EQ(b->Wait(0, 5), 0);
    ASSERT_EQ(b->ReceiveMsgNoWait(), 1);
    EXPECT_EQ(b->GetMsg(in.data(), 1, 0), 1);
    EXPECT_EQ(in[0], 's');
}

TEST_F(Loopback, UdpToAClosedPortKeepsWorking)
{
    RQSocketPtr s = Udp();
    ASSERT_EQ(s->Connect(kLoopback, ClosedPort(SOCK_DGRAM)), 0);
    // The kernel may report an unreachable port on a later call of a connected UDP socket, so one
    // round would not show it. Over five rounds, neither send, wait nor receive may pass it on.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s->SendMsg("probe", 5), 0) << i;
        // Gives the port-unreachable time to come back; it must not show as readable.
        EXPECT_EQ(s->WaitMs(0, 30), -2) << i;
        EXPECT_EQ(s->ReceiveMsgNoWait(), 0) << i;
    }
}

TEST_F(Loopback, DescriptorsAreNotLeaked)
{
    // Taken after SetUp, so the fixture's own descriptors are in the count and only what the test
    // adds can make a difference.
    int before = test::CountOpenDescriptors();
    {
        RQSocketPtr taken = Udp();
        for (int i = 0; i < 5; ++i) {
            int peer;
            RQSocketPtr s = Connected(peer);
            m_mgr->CloseSocket(s);
            // A failed Open still leaves nothing open: a UDP port already taken.
            RQSocketPtr u = m_mgr->CreateSocket(RQ_SOCK_UDP);
            EXPECT_EQ(u->Open(kLoopback, Port(taken)), -1);
            EXPECT_EQ(u->GetLastError(), WSAEADDRINUSE);
            m_mgr->CloseSocket(u);
            RQSocketPtr t = m_mgr->CreateSocket(RQ_SOCK_TCP_LISTENER);
            t->Close(); // never opened
        }
        // The raw peers count as open descriptors of this process too, so they have to go before
        // the second count.
        for (int fd : m_peers)
            ::close(fd);
        m_peers.clear();
        m_mgr->CloseSocket(taken);
    }
    m_mgr->Purge(true);
    EXPECT_EQ(test::CountOpenDescriptors(), before);
}

TEST_F(Loopback, ResolveAndPing)
{
    uint32_t address = 0;
    EXPECT_EQ(m_mgr->GetHostAddress(RQ_SOCK_TCP, "localhost", &address), 4);
    EXPECT_EQ(address & 0xFF, 127u);
    EXPECT_EQ(m_mgr->GetHostAddress(RQ_SOCK_TCP, "127.0.0.1", &address), 4);
    EXPECT_EQ(address, kLoopback);

    IcmpHandle probe = IcmpCreateFile();
    if (probe == kInvalidIcmpHandle)
        GTEST_SKIP() << "no ICMP socket can be opened here";
    // The handle was opened only to learn whether this machine allows it; Ping is called without
    // it.
    IcmpCloseHandle(probe);
    GetSettings().pingTimeoutMs = 2000;
    EXPECT_GE(m_mgr->Ping(kLoopback), 0);
    EXPECT_GE(m_mgr->PingHost("127.0.0.1"), 0);
    GetSettings().pingTimeoutMs = 5000;
}

} // namespace
