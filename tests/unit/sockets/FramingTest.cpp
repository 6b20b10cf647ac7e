// TCP framing and UDP datagrams over the scripted fake.
#include "FakeNet.h"

using namespace vnw;
using namespace vnw::test;

namespace {

// A positive result is the length of a complete message, 0 means there is none to take and -1 is
// an error. An empty frame also gives 0, so messages has one entry for each positive result and
// not for each frame.
struct RecvCase {
    const char* name;
    int mode;
    std::vector<std::string> chunks; // arriving one after the other
    bool end; // then the peer closes
    std::vector<int> results; // of successive ReceiveMsg calls
    std::vector<std::string> messages;
    int error; // last error after the last call
};

class Receive : public FakeNetTest, public ::testing::WithParamInterface<RecvCase> { };

TEST_P(Receive, CutsTheStreamIntoMessages)
{
    const RecvCase& c = GetParam();
    auto s = ConnectedTcp();
    m_fake.Arrive(Id(s), c.chunks);
    if (c.end)
        m_fake.ArriveEnd(Id(s));
    size_t next = 0;
    for (size_t i = 0; i < c.results.size(); ++i) {
        int got = s->ReceiveMsg(c.mode);
        ASSERT_EQ(got, c.results[i]) << "call " << i;
        char probe[4];
        // After a 0 even a peek must find nothing, so the part of a frame that has already arrived
        // is never handed out.
        if (got == 0) {
            EXPECT_EQ(s->GetMsg(probe, sizeof probe, 1), 0) << "call " << i;
        }
        if (got > 0) {
            ASSERT_LT(next, c.messages.size());
            std::string out(static_cast<size_t>(got), '\0');
            ASSERT_EQ(s->GetMsg(out.data(), got, 0), got);
            EXPECT_EQ(out, c.messages[next++]);
        }
    }
    // Catches a row whose calls delivered fewer messages than it lists.
    EXPECT_EQ(next, c.messages.size());
    // Rows with error 0 leave the last error unchecked.
    if (c.error) {
        EXPECT_EQ(s->GetLastError(), c.error);
    }
}

// The longest message a frame may carry; one byte more is refused from the length word alone.
const std::string k65535(65535, 'x');

// In BodyInTwoParts the first 6 bytes are the length word and "he", so the first call gives 0;
// "llo" completes the 5 bytes for the second. Three bytes are too few for a length word, so
// without waiting both calls give 0, while the blocking row collects the word from two chunks. A
// stream that ends inside the word counts as a reset connection.
INSTANTIATE_TEST_SUITE_P(Frames, Receive,
    ::testing::Values(RecvCase {"EmptyFrameIsConsumed", RQ_MODE_BLOCKING, {Frame("") + Frame("abc")}, false,
                          {0, 3}, {"abc"}, 0},
        RecvCase {"LongestFrameAccepted", RQ_MODE_BLOCKING, {Frame(k65535)}, false, {65535}, {k65535}, 0},
        RecvCase {"LengthAboveLimitRefused", RQ_MODE_BLOCKING, {LengthWord(65536) + "zz"}, false, {-1}, {},
            RQ_ERR_LENGTH},
        RecvCase {"BodyInTwoParts", RQ_MODE_NONBLOCKING, {Frame("hello").substr(0, 6), "llo"}, false, {0, 5},
            {"hello"}, 0},
        RecvCase {"ThreeBytesWithoutWaitConsumeNothing", RQ_MODE_NONBLOCKING, {std::string("\0\0\0", 3)},
            false, {0, 0}, {}, 0},
        RecvCase {"SplitLengthWordReadWhole", RQ_MODE_BLOCKING,
            {std::string("\0", 1), std::string("\0\0\3", 3), "abc"}, false, {3}, {"abc"}, 0},
        RecvCase {"StreamEndsInsideTheLengthWord", RQ_MODE_BLOCKING, {std::string("\0\0", 2)}, true, {-1}, {},
            WSAECONNRESET},
        RecvCase {"TwoFramesInOneChunk", RQ_MODE_NONBLOCKING, {Frame("one") + Frame("three")}, false, {3, 5},
            {"one", "three"}, 0},
        RecvCase {"ResetMidFrame", RQ_MODE_NONBLOCKING, {Frame("abcdef").substr(0, 7)}, false, {0}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeNetTest, PeekLeavesTheMessageAndTakeStartsAtItsFirstByte)
{
    auto s = ConnectedTcp();
    std::string message = "0123456789abcdefXYZ";
    m_fake.Feed(Id(s), Frame(message));
    ASSERT_EQ(s->ReceiveMsgNoWait(), static_cast<int>(message.size()));
    char head[12];
    // The last argument 1 only looks: the read position stays, so the take below starts at byte 0
    // again and gets all 19 bytes, although it asks for 100.
    ASSERT_EQ(s->GetMsg(head, 12, 1), 12);
    EXPECT_EQ(std::string(head, 12), message.substr(0, 12));
    std::string all(message.size(), '\0');
    ASSERT_EQ(s->GetMsg(all.data(), 100, 0), static_cast<int>(message.size()));
    EXPECT_EQ(all, message);
    EXPECT_EQ(s->GetMsg(head, 12, 0), 0);
    // Taken in pieces.
    m_fake.Feed(Id(s), Frame("abcdef"));
    ASSERT_EQ(s->ReceiveMsgNoWait(), 6);
    ASSERT_EQ(s->GetMsg(head, 4, 0), 4);
    // Asks for 4 bytes but only 2 of the 6 are left, so the short count marks the end of the
    // message.
    ASSERT_EQ(s->GetMsg(head + 4, 4, 0), 2);
    EXPECT_EQ(std::string(head, 6), "abcdef");
}

TEST_F(FakeNetTest, AFrameNotTakenIsDroppedAtTheNextLengthWord)
{
    auto s = ConnectedTcp();
    m_fake.Feed(Id(s), Frame("first-frame") + Frame("second"));
    ASSERT_EQ(s->ReceiveMsgNoWait(), 11);
    char part[5];
    ASSERT_EQ(s->GetMsg(part, 5, 0), 5);
    // Only "first" was taken, so "-frame" is still unread. It must be thrown away here, or its
    // bytes would be read as the next length word. It is also 6 bytes long, so only the text
    // comparison below proves that the right message came.
    ASSERT_EQ(s->ReceiveMsgNoWait(), 6);
    char out[6];
    ASSERT_EQ(s->GetMsg(out, 6, 0), 6);
    EXPECT_EQ(std::string(out, 6), "second");
}

// A result of 0 means the whole frame went out, -2 that the rest is kept for Flush, and -1 that it
// was refused and nothing is kept. The byte counts include the length word: 100 bytes make a frame
// of 104, so a send that takes 10 leaves 94 pending.
struct SendCase {
    const char* name;
    int length;
    std::vector<FakeWinsock::SendStep> steps;
    int result;
    int pending;
    size_t sentBytes;
};

class Send : public FakeNetTest, public ::testing::WithParamInterface<SendCase> { };

TEST_P(Send, WritesOneFrame)
{
    const SendCase& c = GetParam();
    auto s = ConnectedTcp();
    // Each step gives the result of one send and its error code. When the steps run out, the fake
    // takes everything, which is why rows without steps send the whole frame.
    m_fake.ScriptSends(Id(s), c.steps);
    std::string message(static_cast<size_t>(c.length), 'm');
    EXPECT_EQ(s->SendMsg(message.data(), c.length), c.result);
    EXPECT_EQ(s->GetPending(), c.pending);
    EXPECT_EQ(m_fake.Sent(Id(s)).size(), c.sentBytes);
    // Whatever is pending goes out whole with the next flushes.
    for (int i = 0; i < 4 && s->GetPending() > 0; ++i)
        s->Flush();
    // A refused frame is dropped, so there is nothing to compare in that case.
    if (c.result != -1) {
        EXPECT_EQ(m_fake.Sent(Id(s)), Frame(message));
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Send,
    ::testing::Values(SendCase {"Longest", 65535, {}, 0, 0, 65539}, SendCase {"Empty", 0, {}, 0, 0, 4},
        SendCase {"Partial", 100, {{10, 0}}, -2, 94, 10},
        SendCase {"WouldBlockKeepsEverything", 100, {{-1, WSAEWOULDBLOCK}}, -2, 104, 0},
        SendCase {"Refused", 100, {{-1, WSAECONNRESET}}, -1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeNetTest, SendMsgRefusesBadLengthsAndASecondFrameWhilePending)
{
    auto s = ConnectedTcp();
    std::string big(65536, 'b');
    EXPECT_EQ(s->SendMsg(big.data(), 65536), -1);
    EXPECT_EQ(s->GetLastError(), RQ_ERR_LENGTH);
    EXPECT_EQ(s->SendMsg(big.data(), -1), -1);
    EXPECT_EQ(s->GetLastError(), RQ_ERR_LENGTH);

    // The frame has 4 + 10 = 14 bytes. The first step takes 3 and leaves 11, the second takes
    // none, the third takes 5 and leaves 6, and the fourth fails for good.
    m_fake.ScriptSends(Id(s), {{3, 0}, {-1, WSAEWOULDBLOCK}, {5, 0}, {-1, WSAECONNABORTED}});
    EXPECT_EQ(s->SendMsg("0123456789", 10), -2);
    // A second frame must not be mixed into the unfinished one. It is refused before any send, so
    // it uses up no step, and the last error 0 tells this case from a real failure.
    EXPECT_EQ(s->SendMsg("x", 1), -1);
    EXPECT_EQ(s->GetLastError(), 0);
    EXPECT_EQ(s->Flush(), 11); // would block: nothing lost
    EXPECT_EQ(s->Flush(), 6);
    EXPECT_EQ(s->Flush(), -1); // a real error drops the rest of the frame
    EXPECT_EQ(s->GetLastError(), WSAECONNABORTED);
    EXPECT_EQ(s->GetPending(), 0);
    // With the broken frame dropped, nothing is pending and a new frame is accepted again.
    EXPECT_EQ(s->SendMsg("x", 1), 0);
}

TEST_F(FakeNetTest, SendBufferGrowsBeforeAFrameThatDoesNotFit)
{
    auto s = ConnectedTcp();
    std::string message(2046, 'g');
    EXPECT_EQ(s->SendMsg(message.data(), 2046), 0);
    // The buffer grows to the message length plus 16, here 2062, which holds the 2050 bytes of
    // length word and message.
    EXPECT_EQ(s->GetSendCapacity(), 2046 + 16);
    EXPECT_EQ(m_fake.Sent(Id(s)), Frame(message));
    EXPECT_EQ(m_fake.Sent(Id(s)).size(), 2050u);
}

TEST_F(FakeNetTest, UdpTakesOneDatagramPerMessage)
{
    auto s = ConnectedUdp();
    SOCKET id = Id(s);
    // Datagrams carry no length word: the size of the datagram is the size of the message.
    m_fake.QueueDatagram(id, std::string(20, 'a'));
    m_fake.QueueDatagram(id, "");
    m_fake.QueueDatagram(id, std::string(30, 'b'));
    char buf[64];
    ASSERT_EQ(s->ReceiveMsg(RQ_MODE_BLOCKING), 20);
    // As with TCP, looking at the first 12 bytes takes nothing away, so the next call still gets
    // all 20.
    ASSERT_EQ(s->GetMsg(buf, 12, 1), 12);
    ASSERT_EQ(s->GetMsg(buf, sizeof buf, 0), 20);
    EXPECT_EQ(s->GetMsg(buf, sizeof buf, 0), 0);
    // The empty datagram is taken out and dropped, so it cannot hold back the next one.
    EXPECT_EQ(s->ReceiveMsg(RQ_MODE_BLOCKING), 0);
    ASSERT_EQ(s->ReceiveMsg(RQ_MODE_BLOCKING), 30);
    ASSERT_EQ(s->GetMsg(buf, sizeof buf, 0), 30);
    EXPECT_EQ(std::string(buf, 30), std::string(30, 'b'));
    // The queue is empty now. The answer is 0, the same as for the dropped empty datagram, so a
    // caller cannot tell the two apart by the result.
    EXPECT_EQ(s->ReceiveMsg(RQ_MODE_BLOCKING), 0);
}

} // namespace
