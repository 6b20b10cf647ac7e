// The socket operations over the scripted fake: kinds and arguments, options, Close, Wait.
#include "FakeNet.h"

#include "platform/Settings.h"

using namespace vnw;
using namespace vnw::test;

namespace {

TEST_F(FakeNetTest, OperationsRefuseTheWrongKindAndNullBuffers)
{
    auto listener = m_mgr->CreateSocket(RQ_SOCK_TCP_LISTENER);
    EXPECT_EQ(listener->Connect(0x0100007F, 80), -1);
    EXPECT_EQ(listener->GetLastError(), RQ_ERR_WRONG_KIND);
    auto unconnected = m_mgr->CreateSocket(RQ_SOCK_UDP_UNCONNECTED);
    EXPECT_EQ(unconnected->Connect(0x0100007F, 80), -1);
    EXPECT_EQ(unconnected->GetLastError(), RQ_ERR_WRONG_KIND);
    auto client = ConnectedTcp();
    EXPECT_EQ(client->Accept(), nullptr);
    EXPECT_EQ(client->GetLastError(), RQ_ERR_WRONG_KIND);

    for (const RQSocketPtr& s : {RQSocketPtr(client), RQSocketPtr(ConnectedUdp())}) {
        s->SetOption(RQ_OPT_USER_VALUE, 0);
        EXPECT_EQ(s->Recv(nullptr, 4, 0), -1);
        EXPECT_EQ(s->GetLastError(), RQ_ERR_NULL_BUFFER);
        EXPECT_EQ(s->Send(nullptr, 4), -1);
        EXPECT_EQ(s->GetLastError(), RQ_ERR_NULL_BUFFER);
        EXPECT_EQ(s->SendMsg(nullptr, 4), -1);
        EXPECT_EQ(s->GetLastError(), RQ_ERR_NULL_BUFFER);
    }
}

TEST_F(FakeNetTest, TcpOpenSetsModeLingerAndNoDelay)
{
    // Changed before the socket is made, so that Open finds 3 and passes it on.
    GetSettings().lingerSeconds = 3;
    auto s = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(s->Open(RQ_NO_ADDRESS, 0), -1);
    SOCKET id = Id(s);
    // The fake packs linger as the switch in the upper 16 bits and the seconds in the lower: 1 and
    // 3 give 0x10003. Read through GetOption below, it is only on or off, so 1 and not 3.
    EXPECT_EQ(m_fake.OptionValue(id, WS_SOL_SOCKET, WS_SO_LINGER), 0x10003); // on, 3 s
    EXPECT_EQ(m_fake.OptionValue(id, WS_IPPROTO_TCP, WS_TCP_NODELAY), 1);
    EXPECT_FALSE(m_fake.IsNonBlocking(id));
    EXPECT_EQ(s->GetOption(RQ_OPT_LINGER), 1);
    EXPECT_EQ(s->GetOption(RQ_OPT_NODELAY), 1);

    auto udp = m_mgr->CreateSocket(RQ_SOCK_UDP);
    ASSERT_NE(udp->Open(0, 0), -1);
    EXPECT_EQ(m_fake.OptionValue(Id(udp), WS_SOL_SOCKET, WS_SO_REUSEADDR), 0);
}

TEST_F(FakeNetTest, OptionsSetAndGet)
{
    auto s = ConnectedTcp();
    // Switches read back as 0 or 1 whatever was set, so keep-alive set to 5 gives 1. The user
    // value comes back unchanged, negative numbers included, so a negative result from GetOption
    // is not by itself a failure.
    struct Case {
        int option;
        int value;
        int got;
    } cases[] = {
        {RQ_OPT_NONBLOCKING, 1, 1},
        {RQ_OPT_NONBLOCKING, 0, 0},
        {RQ_OPT_KEEPALIVE, 5, 1},
        {RQ_OPT_REUSEADDR, 0, 0},
        {RQ_OPT_LINGER, 0, 0},
        {RQ_OPT_USER_VALUE, -77, -77},
        {RQ_OPT_RCVBUF, 8192, 8192},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s->SetOption(c.option, c.value), 0) << c.option;
        EXPECT_EQ(s->GetOption(c.option), c.got) << c.option;
    }
    EXPECT_EQ(s->SetOption(RQ_OPT_NONBLOCKING, 1), 0);
    // Asks the fake as well, since GetOption alone could be answering from a stored copy.
    EXPECT_TRUE(m_fake.IsNonBlocking(Id(s)));
    for (int option = 8202; option <= 8207; ++option)
        EXPECT_EQ(s->GetOption(option), -1) << option;
    // Unknown numbers go to the TCP level, which refuses them.
    EXPECT_EQ(s->SetOption(8205, 1), -1);
    EXPECT_EQ(s->GetLastError(), WSAENOPROTOOPT);
    // Reading the pending error also makes it the socket's last error.
    m_fake.SetSoError(Id(s), WSAECONNRESET);
    EXPECT_EQ(s->GetOption(RQ_OPT_ERROR), WSAECONNRESET);
    EXPECT_EQ(s->GetLastError(), WSAECONNRESET);
    // The 0 is a status and not the address, which is read as text in the next call.
    EXPECT_EQ(s->GetOption(RQ_OPT_LOCAL_ADDRESS), 0);
    EXPECT_EQ(s->GetLocalAddressText(), "127.0.0.1");
}

TEST_F(FakeNetTest, BufferOptionsRefuseSizesThatWouldCutTheContent)
{
    auto s = ConnectedTcp();
    EXPECT_EQ(s->GetOption(RQ_OPT_RECV_BUFFER), 2048);
    EXPECT_EQ(s->GetOption(RQ_OPT_SEND_BUFFER), 2048);
    // A frame of ten is 14 bytes with its word, so the first 10 bytes are the word and 6 of the
    // content.
    m_fake.Feed(Id(s), Frame(std::string(10, 'q')).substr(0, 10)); // a frame partly in
    ASSERT_EQ(s->ReceiveMsgNoWait(), 0); // 6 of 10 bytes in
    // The whole announced frame counts and not just the 6 bytes already in, so 6 and 9 are
    // refused. So is 10, which equals the frame: the size must be greater, and 11 is the smallest
    // that passes.
    for (int size : {0, -5, 6, 9, 10})
        EXPECT_EQ(s->SetOption(RQ_OPT_RECV_BUFFER, size), -1) << size;
    EXPECT_EQ(s->SetOption(RQ_OPT_RECV_BUFFER, 11), 0);
    EXPECT_EQ(s->GetOption(RQ_OPT_RECV_BUFFER), 11);
    // The last 4 bytes complete the frame only if the first 6 survived the change of buffer.
    m_fake.Feed(Id(s), "qqqq");
    ASSERT_EQ(s->ReceiveMsgNoWait(), 10); // the content was kept
    char out[10];
    ASSERT_EQ(s->GetMsg(out, 10, 0), 10);
    EXPECT_EQ(std::string(out, 10), std::string(10, 'q'));
    EXPECT_EQ(s->SetOption(RQ_OPT_SEND_BUFFER, 0), -1);
    EXPECT_EQ(s->SetOption(RQ_OPT_SEND_BUFFER, 4096), 0);
    EXPECT_EQ(s->GetOption(RQ_OPT_SEND_BUFFER), 4096);
}

TEST_F(FakeNetTest, AfterCloseEveryTransferFails)
{
    for (int kind : {RQ_SOCK_TCP, RQ_SOCK_UDP}) {
        RQSocketPtr s = kind == RQ_SOCK_TCP ? RQSocketPtr(ConnectedTcp()) : RQSocketPtr(ConnectedUdp());
        // Taken before Close, because afterwards the handle option gives -1.
        SOCKET id = Id(s);
        EXPECT_EQ(s->Close(), 0);
        EXPECT_EQ(s->Close(), 0); // harmless again
        EXPECT_FALSE(m_fake.IsOpen(id));
        // A real buffer, so the failures below come from the closed socket and not from the null
        // check.
        char buf[16] = {};
        EXPECT_EQ(s->GetOption(RQ_OPT_HANDLE), -1);
        EXPECT_EQ(s->Recv(buf, 1, 0), -1);
        EXPECT_EQ(s->Send(buf, 1), -1);
        EXPECT_EQ(s->SendMsg(buf, 1), -1);
        EXPECT_EQ(s->ReceiveMsg(RQ_MODE_BLOCKING), -1);
        EXPECT_EQ(s->GetMsg(buf, 1, 0), -1);
        EXPECT_EQ(s->Wait(0, 0), -1);
        EXPECT_EQ(s->Available(), -1);
        EXPECT_EQ(s->GetOption(8205), -1);
        EXPECT_EQ(s->SetOption(8205, 1), -1);
    }
}

TEST_F(FakeNetTest, CloseReleasesAHandleThatWasNeverOpened)
{
    // The handle exists from CreateSocket on, before any Open, so Close must release it without
    // relying on Open having run.
    RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_TCP);
    SOCKET id = Id(s);
    EXPECT_TRUE(m_fake.IsOpen(id));
    s->Close();
    EXPECT_FALSE(m_fake.IsOpen(id));
}

// One state of the peer and what Wait makes of it. `error` is compared only when `result` is -1.
struct WaitCase {
    const char* name;
    std::string readable;
    int arrival; // 0 none, 1 end of stream, 2 reset
    int result;
    int error;
};

class WaitReading : public FakeNetTest, public ::testing::WithParamInterface<WaitCase> { };

TEST_P(WaitReading, SeesWhatThePeerDid)
{
    const WaitCase& c = GetParam();
    auto s = ConnectedTcp();
    SOCKET id = Id(s);
    // Bytes are fed before the end or the reset, so the stream holds them in that order.
    if (!c.readable.empty())
        m_fake.Feed(id, c.readable);
    if (c.arrival == 1)
        m_fake.ArriveEnd(id);
    if (c.arrival == 2)
        m_fake.ArriveError(id, WSAECONNRESET);
    EXPECT_EQ(s->Wait(0, 0), c.result);
    if (c.result == -1) {
        EXPECT_EQ(s->GetLastError(), c.error);
    }
}

// Wait gives 0 once a whole 4-byte length word is in. Two bytes give -2 while the peer is there
// and -1 when it has gone, as the word can't be completed. Data ahead of the end still gives 0, so
// it can be read first. The last string states its size because a plain literal would stop at the
// first zero byte.
INSTANTIATE_TEST_SUITE_P(Peer, WaitReading,
    ::testing::Values(WaitCase {"nothing", "", 0, -2, 0}, WaitCase {"data", "abcd", 0, 0, 0},
        WaitCase {"closed", "", 1, -1, WSAECONNRESET}, WaitCase {"reset", "", 2, -1, WSAECONNRESET},
        WaitCase {"stray bytes then closed", "\x01\x02", 1, -1, WSAECONNRESET},
        WaitCase {"stray bytes still open", "\x01\x02", 0, -2, 0},
        WaitCase {"whole word then closed", std::string("\0\0\0\5ab", 6), 1, 0, 0}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores: "stray bytes still open"
        // becomes "stray_bytes_still_open".
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST_F(FakeNetTest, WaitReportsAFailedConnectFromTheExceptionSet)
{
    auto s = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(s->Open(RQ_NO_ADDRESS, 0), -1);
    s->SetOption(RQ_OPT_NONBLOCKING, 1);
    // Winsock shows a failed non-blocking connect in select's exception set and not as writable,
    // so a Wait that left that set out would miss the refusal.
    m_fake.SetConnectResult(Id(s), WSAECONNREFUSED);
    EXPECT_EQ(s->Connect(0x0100007F, 1), -1);
    EXPECT_EQ(s->Wait(1, 0), -1);
    EXPECT_EQ(s->GetLastError(), WSAECONNREFUSED);

    auto pending = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(pending->Open(RQ_NO_ADDRESS, 0), -1);
    // Connect gives 0 both for done and for still under way; the Wait after it tells when the
    // connection is ready.
    m_fake.SetConnectResult(Id(pending), WSAEWOULDBLOCK);
    EXPECT_EQ(pending->Connect(0x0100007F, 1), 0); // still connecting is no error
    EXPECT_EQ(pending->Wait(1, 0), 0);
}

TEST_F(FakeNetTest, UdpSendReportsWouldBlockAndFlushHasNothing)
{
    auto s = ConnectedUdp();
    // The two scripted failures differ for the caller: -2 means try again, -1 is an error with a
    // code. With the script used up, the third send succeeds. Only that one reaches the wire, so a
    // refused datagram is not kept for later, and Flush has nothing to send.
    m_fake.ScriptSends(Id(s), {{-1, WSAEWOULDBLOCK}, {-1, WSAEMSGSIZE}});
    EXPECT_EQ(s->SendMsg("abc", 3), -2);
    EXPECT_EQ(s->SendMsg("abc", 3), -1);
    EXPECT_EQ(s->GetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(s->SendMsg("abc", 3), 0);
    EXPECT_EQ(m_fake.SentDatagrams(Id(s)), std::vector<std::string> {"abc"});
    EXPECT_EQ(s->Flush(), -1);
}

} // namespace
