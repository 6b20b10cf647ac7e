// The local service's scripted peers, driven by a plain POSIX client.
#include "tools/fakeservice/ScriptedPeer.h"
#include "tools/fakeservice/UdpPeer.h"

#include "protocol/ByteOrder.h"
#include "protocol/MsgDef.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace fakeservice;
using namespace std::chrono_literals;

namespace {

// Checks the scripted peers, and the message encoding they rest on, against plain sockets. A
// ScriptedPeer plays the steps of a Script to whoever connects to its Port, while the test sends
// and reads through Client. WaitDone then tells whether the script ran to its end, Failure says
// why not, and Received holds the messages that came in. The peer works alongside the test, so its
// results are read after WaitDone, WaitReceived or Stop. The Wire tests need no socket and compare
// bytes directly, and the last test does for datagrams what the others do for connections.
constexpr auto kLimit = 10s; // a bound for failure only; every wait ends on an event first

// Address and port are stored in network byte order. Port 0 is valid too: the UDP test passes it
// to bind so that the system picks a free port.
sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A blocking TCP client with bounded reads.
class Client {
public:
    explicit Client(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(port);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { Close(); }

    bool Connected() const { return m_connected; }
    void Close()
    {
        // A test may call Close before the destructor does; the -1 makes the second call do
        // nothing.
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    bool SendBytes(const Bytes& bytes)
    {
        // With MSG_NOSIGNAL, sending to a peer that has closed gives false here instead of a
        // SIGPIPE that would end the whole test program. A partial send also counts as false.
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool SendMessage(int32_t type, const std::vector<Field>& fields = {})
    {
        // Encode builds the header and body, and Frame puts the 4-byte length in front that
        // ReadMessage reads first.
        return SendBytes(Frame(Encode(type, fields)));
    }

    // Reads exactly count bytes; 0 at an orderly end, -1 (errno kept) on error or time-out.
    int ReadExactly(Bytes& out, std::size_t count)
    {
        out.clear();
        while (out.size() < count) {
            pollfd p {m_fd, POLLIN, 0};
            // The limit of 10000 ms applies to each wait for more bytes, not to the whole read. A
            // time-out sets errno itself, so that callers can tell it from a reset.
            if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kLimit).count())) != 1) {
                errno = ETIMEDOUT;
                return -1;
            }
            uint8_t buffer[4096];
            // Asking for no more than is missing leaves the next frame's bytes in the socket. For
            // a count of 5000, the first recv takes at most 4096 bytes, and after a full one the
            // next takes at most 904.
            ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0)
                return static_cast<int>(n);
            out.insert(out.end(), buffer, buffer + n);
        }
        return 1;
    }
    // The leading word is big-endian and counts the bytes after itself. If either read fails, a
    // default Message comes back, so callers check its type or its decoded flag.
    Message ReadMessage()
    {
        Bytes word, body;
        if (ReadExactly(word, 4) != 1)
            return {};
        if (ReadExactly(body, vnw::LoadBE32(word.data())) != 1)
            return {};
        return Decode(body.data(), body.size());
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

TEST(ScriptedPeer, PlaysAConversationAndRecordsIt)
{
    ScriptedPeer peer(Script()
                          .Expect(MSG_LOG_ON, {Field::S(0, "bob"), Field::S(1, "secret")})
                          .Send(MSG_STATUS_REPLY, {Field::I(0, 0), Field::S(1, "welcome")})
                          .Expect(MSG_LOG_OFF));
    Client client(peer.Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.SendMessage(MSG_LOG_ON, {Field::S(0, "bob"), Field::S(1, "secret")}));

    Message reply = client.ReadMessage();
    ASSERT_TRUE(reply.decoded);
    EXPECT_EQ(reply.type, MSG_STATUS_REPLY);
    EXPECT_EQ(reply.flags, MsgHdr::kFlags);
    EXPECT_EQ(reply.i, std::vector<int32_t> {0});
    EXPECT_EQ(reply.s, (std::vector<std::string> {"", "welcome"})); // the unnamed text is empty

    // The script's last step names no fields, so it accepts a log-off with any text; the text is
    // checked in the record below instead.
    ASSERT_TRUE(client.SendMessage(MSG_LOG_OFF, {Field::S(0, "bob")}));
    ASSERT_TRUE(peer.WaitDone(kLimit)) << peer.Failure();
    auto received = peer.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, MSG_LOG_ON);
    EXPECT_EQ(received[1].s, std::vector<std::string> {"bob"});
    EXPECT_EQ(received[1].connection, 0);
}

// A script whose expectation the client breaks fails, and says at which step and why.
struct MismatchCase {
    const char* name;
    std::function<void(Client&)> client;
    // A part of the failure text that belongs to this cause alone among the cases; the step number
    // is checked separately, as it is the same for all.
    const char* failureMentions;
};

const MismatchCase kMismatches[] = {
    {"WrongType", [](Client& c) { c.SendMessage(MSG_LOG_OFF, {Field::S(0, "bob")}); }, "got type 104"},
    {"WrongValue", [](Client& c) { c.SendMessage(MSG_LOG_ON, {Field::S(0, "eve")}); }, "got \"eve\""},
    {"Undecodable", [](Client& c) { c.SendBytes(MalformedFrame(Malformed::UnknownType)); }, "codec refuses"},
    {"ClientCloses", [](Client& c) { c.Close(); }, "connection ended"},
    {"Silent", [](Client&) {}, "no message within the step limit"},
};

class ScriptedPeerMismatch : public testing::TestWithParam<MismatchCase> { };

TEST_P(ScriptedPeerMismatch, FailsTheScript)
{
    ScriptedPeer::Options options;
    // The Silent case runs into this limit. It lies far below the 10 s of kLimit, so the script
    // fails by itself before the test's own wait runs out.
    options.stepLimit = 200ms;
    ScriptedPeer peer(Script().Send(MSG_KEEP_ALIVE).Expect(MSG_LOG_ON, {Field::S(0, "bob")}), options);
    Client client(peer.Port());
    ASSERT_TRUE(client.Connected());
    GetParam().client(client);
    EXPECT_FALSE(peer.WaitDone(kLimit));
    std::string failure = peer.Failure();
    // Steps count from 1: the Send is step 1 and the Expect that each client breaks is step 2. 601
    // is the number the text gives for MSG_LOG_ON.
    EXPECT_NE(failure.find("step 2 (expect 601)"), std::string::npos) << failure;
    EXPECT_NE(failure.find(GetParam().failureMentions), std::string::npos) << failure;
}

// The name becomes part of the test's name in gtest, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptedPeerMismatch, testing::ValuesIn(kMismatches),
    [](const testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.name); });

TEST(ScriptedPeer, IgnoredTypesAreSkippedButRecorded)
{
    ScriptedPeer::Options options;
    // Expect passes over this type while looking for the log-off. Both messages still count in
    // Received, the ignored one first, which is why the test waits for two.
    options.ignored = {MSG_KEEP_ALIVE_REPLY};
    ScriptedPeer peer(Script().Expect(MSG_LOG_OFF), options);
    Client client(peer.Port());
    client.SendMessage(MSG_KEEP_ALIVE_REPLY);
    client.SendMessage(MSG_LOG_OFF);
    ASSERT_TRUE(peer.WaitDone(kLimit)) << peer.Failure();
    ASSERT_TRUE(peer.WaitReceived(2, kLimit));
    EXPECT_EQ(peer.Received()[0].type, MSG_KEEP_ALIVE_REPLY);
}

TEST(ScriptedPeer, SplitBytesArriveWholeAndNoSoonerThanTheGaps)
{
    Bytes frame = Frame(Encode(MSG_STATUS_REPLY, {Field::I(0, -3), Field::S(0, "a"), Field::S(1, "b")}));
    constexpr auto kGap = 30ms;
    // Two split values give three pieces, and the first cut comes after a single byte, inside the
    // 4-byte length word. A reader that takes the word in one go would stumble here.
    ScriptedPeer peer(Script().SendSplit(frame, {1, 5}, kGap).SendBytes(Frame(Encode(MSG_KEEP_ALIVE))));
    Client client(peer.Port());
    auto start = std::chrono::steady_clock::now();
    Bytes got;
    ASSERT_EQ(client.ReadExactly(got, frame.size()), 1);
    // Two gaps of 30 ms make 60 ms the least time for the whole frame.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * kGap); // three pieces, two gaps
    EXPECT_EQ(got, frame);
    // The keep-alive follows the split frame directly, so reading it intact shows that the first
    // read stopped exactly at the frame's end.
    EXPECT_EQ(client.ReadMessage().type, MSG_KEEP_ALIVE);
    EXPECT_TRUE(peer.WaitDone(kLimit)) << peer.Failure();
}

// How a connection ends as the client sees it.
struct EndCase {
    const char* name;
    Script script;
    int readResult; // of the read after the last message
    int error; // errno when the read failed
};

class ScriptedPeerEnd : public testing::TestWithParam<EndCase> { };

TEST_P(ScriptedPeerEnd, ReachesTheClient)
{
    ScriptedPeer peer(GetParam().script);
    Client client(peer.Port());
    client.SendMessage(MSG_KEEP_ALIVE_REPLY);
    // The script has finished, and with it the connection, before the client reads anything. The
    // keep-alive sent earlier must still come out ahead of the close or reset.
    ASSERT_TRUE(peer.WaitDone(kLimit)) << peer.Failure();
    EXPECT_EQ(client.ReadMessage().type, MSG_KEEP_ALIVE);
    Bytes rest;
    // ReadExactly gives -1 for a time-out as well as for a reset, so errno decides between
    // ETIMEDOUT and the expected ECONNRESET. Clearing it first keeps an old value from passing.
    errno = 0;
    EXPECT_EQ(client.ReadExactly(rest, 1), GetParam().readResult);
    if (GetParam().readResult < 0) {
        EXPECT_EQ(errno, GetParam().error);
    }
    EXPECT_TRUE(peer.WaitClientClosed(kLimit));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedPeerEnd,
    testing::Values(
        EndCase {"Close", Script().Send(MSG_KEEP_ALIVE).Expect(MSG_KEEP_ALIVE_REPLY).Close(), 0, 0},
        EndCase {
            "Reset", Script().Send(MSG_KEEP_ALIVE).Expect(MSG_KEEP_ALIVE_REPLY).Reset(), -1, ECONNRESET}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(ScriptedPeer, AcceptTakesTheNextClientAndTagsItsMessages)
{
    ScriptedPeer peer(Script().Expect(MSG_LOG_ON).Accept().Expect(MSG_LOG_ON).ExpectClose());
    {
        Client first(peer.Port());
        first.SendMessage(MSG_LOG_ON, {Field::S(0, "one")});
        Bytes rest;
        EXPECT_EQ(first.ReadExactly(rest, 1), 0); // the peer closes it to take the next
    }
    Client second(peer.Port());
    second.SendMessage(MSG_LOG_ON, {Field::S(0, "two")});
    // The close has to come before WaitDone, because the script's last step waits for it.
    second.Close();
    ASSERT_TRUE(peer.WaitDone(kLimit)) << peer.Failure();
    auto received = peer.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].connection, 0);
    // Connections are numbered from 0, so the second client's messages carry 1 while Accepted
    // counts 2.
    EXPECT_EQ(received[1].connection, 1);
    EXPECT_EQ(received[1].s[0], "two");
    EXPECT_EQ(peer.Accepted(), 2);
}

TEST(ScriptedPeer, DoStepAnswersFromTheLastExpectedMessage)
{
    ScriptedPeer peer(Script().Expect(MSG_GAME_POINT_MESSAGE).Do([](PeerLink& link) {
        // The step runs on the peer's side right after the Expect, so LastExpected is the message
        // that Expect has just matched.
        const Message& asked = link.LastExpected();
        link.Send(MSG_GAME_POINT_MESSAGE, {Field::I(0, asked.i[0] + 1), Field::B(0, asked.b[0])});
    }));
    Client client(peer.Port());
    // The length 3 is given because the data begins with a zero byte; without it the string would
    // end there and be empty.
    client.SendMessage(MSG_GAME_POINT_MESSAGE, {Field::I(0, 41), Field::B(0, std::string("\0\1\2", 3))});
    Message answer = client.ReadMessage();
    ASSERT_TRUE(answer.decoded);
    // 41 + 1 gives 42. The answer sets one integer of the two this type carries, and the other
    // arrives as 0.
    EXPECT_EQ(answer.i, (std::vector<int32_t> {42, 0}));
    EXPECT_EQ(answer.b[0], std::string("\0\1\2", 3));
    EXPECT_TRUE(peer.WaitDone(kLimit)) << peer.Failure();
}

TEST(ScriptedPeer, StopEndsAWaitingScriptAtOnce)
{
    ScriptedPeer::Options options;
    // Both the step limit and the silence last an hour, so within the test's time Stop is what
    // ends the script.
    options.stepLimit = std::chrono::hours(1);
    auto peer = std::make_unique<ScriptedPeer>(Script().Silence(std::chrono::hours(1)), options);
    Client client(peer->Port());
    client.SendMessage(MSG_LOG_OFF);
    // Seeing the message recorded proves that the peer is connected and at work before Stop is
    // called, so the test does not merely stop a peer that has not begun.
    ASSERT_TRUE(peer->WaitReceived(1, kLimit)); // recorded during the silence
    peer->Stop();
    EXPECT_EQ(peer->Failure(), "stopped before the script ended");
    peer.reset();
}

TEST(Wire, EncodeRefusesWhatTheTableLacks)
{
    EXPECT_THROW(Encode(9999), std::invalid_argument);
    // MSG_LOG_ON is used above with texts 0 and 1. A text with index 2 and an integer are both
    // outside its fields, and Encode throws instead of dropping them.
    EXPECT_THROW(Encode(MSG_LOG_ON, {Field::S(2, "x")}), std::invalid_argument);
    EXPECT_THROW(Encode(MSG_LOG_ON, {Field::I(0, 1)}), std::invalid_argument);
    // The header's length counts the whole message, header included.
    Bytes message = Encode(MSG_LOG_OFF, {Field::S(0, "bob")});
    EXPECT_EQ(vnw::LoadBE32(message.data()), message.size());
    // The header takes 12 bytes, and the three letters of "bob" take 4.
    EXPECT_EQ(message.size(), 12u + 4u);
}

TEST(Wire, EveryMalformedFrameIsRefusedByTheCodec)
{
    const Malformed kinds[]
        = {Malformed::FrameTooLong, Malformed::HeaderTooShort, Malformed::HeaderLongerThanFrame,
            Malformed::UnknownType, Malformed::TypeZero, Malformed::BadFlags, Malformed::FieldPastEnd};
    for (Malformed kind : kinds) {
        Bytes frame = MalformedFrame(kind);
        // Even a malformed frame has its length word and room for a header, 16 bytes together, so
        // the load below stays inside the buffer.
        ASSERT_GE(frame.size(), 4u + 12u);
        uint32_t length = vnw::LoadBE32(frame.data());
        // This kind is wrong in the length word itself, which claims more than 65535 bytes, so
        // there is no message to hand to Decode. The other kinds have a true length word and their
        // fault lies behind it.
        if (kind == Malformed::FrameTooLong) {
            EXPECT_GT(length, 65535u);
            continue;
        }
        EXPECT_EQ(length, frame.size() - 4) << static_cast<int>(kind);
        EXPECT_FALSE(Decode(frame.data() + 4, frame.size() - 4).decoded) << static_cast<int>(kind);
    }
}

TEST(UdpPeer, EchoesRecordsAndReplies)
{
    UdpPeer peer(true);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own = Loopback(0);
    socklen_t size = sizeof own;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
    // Reads back the port that bind chose, which is later compared with the sender's port the peer
    // recorded.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size), 0);
    sockaddr_in to = Loopback(peer.Port());
    // On a datagram socket, connect sends nothing. It fixes the destination for send and lets in
    // datagrams from the peer's address alone.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    auto receive = [fd] {
        pollfd p {fd, POLLIN, 0};
        // 65536 bytes hold any UDP datagram, so none is cut short. A time-out or an error gives
        // empty Bytes, which fails the comparison instead of hanging the test.
        Bytes got(65536);
        if (poll(&p, 1, 10000) != 1)
            return Bytes {};
        ssize_t n = recv(fd, got.data(), got.size(), 0);
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return got;
    };

    Bytes datagram = Encode(MSG_GAME_POINT_MESSAGE, {Field::I(0, 2), Field::B(0, std::string("hi"))});
    ASSERT_EQ(send(fd, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
    EXPECT_EQ(receive(), datagram);
    ASSERT_TRUE(peer.WaitReceived(1, kLimit));
    auto got = peer.Received()[0];
    EXPECT_EQ(got.fromPort, ntohs(own.sin_port));
    EXPECT_TRUE(got.message.decoded);
    EXPECT_EQ(got.message.b[0], "hi");

    peer.SetEcho(false);
    Bytes junk {1, 2, 3};
    ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), 3);
    // Waiting for the second record makes sure the peer has dealt with the junk before Reply is
    // called. The junk is recorded although it does not decode.
    ASSERT_TRUE(peer.WaitReceived(2, kLimit));
    EXPECT_FALSE(peer.Received()[1].message.decoded);
    Bytes answer = Encode(MSG_KEEP_ALIVE);
    ASSERT_TRUE(peer.Reply(answer));
    EXPECT_EQ(receive(), answer); // the reply, not an echo of the junk
    close(fd);
}

} // namespace
