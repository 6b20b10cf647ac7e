// The shared receive step: header checked against the frame, the rest of a frame dropped.
#include "FakeNet.h"

#include "protocol/FrmtCtrl.h"
#include "protocol/MsgDef.h"
#include "protocol/ReceiveStep.h"

using namespace vnw;
using namespace vnw::test;

namespace {

// Builds messages with the same table the receiving codec uses, so a refusal comes from what a
// test changed in the bytes and not from differing formats.
class ReceiveStepTest : public FakeNetTest {
protected:
    // An encoded MSG_GAME_MESSAGE carrying `data`.
    std::string GameMessage(const std::string& data)
    {
        // The result starts with the message's own length in bytes 0 to 3 and its type in bytes 4
        // to 7. It is copied into a string before the codec goes away, so it doesn't depend on who
        // owns `bytes`.
        MsgCodec codec(m_table);
        EXPECT_EQ(codec.BeginEncode(MSG_GAME_MESSAGE), 1);
        EXPECT_EQ(codec.SetFieldB(0, data.data(), static_cast<int32_t>(data.size())), 1);
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(codec.Encode(bytes, length), 1);
        return std::string(reinterpret_cast<char*>(bytes), length);
    }
    std::string Data(MsgCodec& codec)
    {
        int32_t length = 0;
        codec.GetFieldBLength(0, length);
        std::string out(static_cast<size_t>(length), '\0');
        codec.GetFieldB(0, out.data(), length);
        return out;
    }
    // Changes only what the message says about its own size, not how many bytes there are. This
    // length is separate from the word that Frame puts in front.
    static std::string WithLength(std::string message, uint32_t length)
    {
        message.replace(0, 4, LengthWord(length));
        return message;
    }

    std::shared_ptr<FrmtCtrl> m_table = MakeMessageTable();
};

TEST_F(ReceiveStepTest, TakesWholeMessagesAndWaitsForTheRest)
{
    auto s = ConnectedTcp();
    std::string m = GameMessage("payload");
    std::string stream = Frame(m) + Frame(GameMessage("second"));
    // The first 9 bytes are the frame's 4-byte word and 5 bytes of the message, too few for a
    // result. The second arrival holds the rest and the whole second frame, so the third step
    // finds a message with nothing new arriving.
    m_fake.Arrive(Id(s), {stream.substr(0, 9), stream.substr(9)});
    MsgCodec codec(m_table);
    EXPECT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::NotYet);
    ASSERT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::Message);
    EXPECT_EQ(codec.m_nType, static_cast<uint32_t>(MSG_GAME_MESSAGE));
    EXPECT_EQ(Data(codec), "payload");
    ASSERT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::Message);
    EXPECT_EQ(Data(codec), "second");
    EXPECT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::NotYet);
}

TEST_F(ReceiveStepTest, AShorterHeaderLeavesTheNextFrameIntact)
{
    auto s = ConnectedTcp();
    std::string m = GameMessage("abc");
    // The frame is 13 bytes longer than the message says. Those bytes must go with their frame, or
    // the next step would take them for a length word.
    m_fake.Feed(Id(s), Frame(m + "trailing junk") + Frame(GameMessage("next")));
    MsgCodec codec(m_table);
    ASSERT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::Message);
    EXPECT_EQ(Data(codec), "abc");
    ASSERT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::Message);
    EXPECT_EQ(Data(codec), "next");
}

TEST_F(ReceiveStepTest, RefusesHeadersThatDoNotFitTheirFrame)
{
    std::string m = GameMessage("abcdef");
    // The length in the header has to lie between 12 and the size of the frame. The cases sit
    // close to both limits: m.size() + 1 in a full frame, and the true length in a frame one byte
    // short, both miss by one. Seven bytes end inside the type.
    struct Case {
        const char* name;
        std::string frame;
        ReceiveOutcome outcome;
    } cases[] = {
        {"header longer than frame", Frame(WithLength(m, 65000)), ReceiveOutcome::HeaderRefused},
        {"one byte longer", Frame(WithLength(m, static_cast<uint32_t>(m.size() + 1))),
            ReceiveOutcome::HeaderRefused},
        {"frame shorter than a header", Frame(m.substr(0, 7)), ReceiveOutcome::HeaderRefused},
        {"length below 12", Frame(WithLength(m, 8)), ReceiveOutcome::HeaderRefused},
        {"unknown type", Frame(m.substr(0, 4) + std::string("\0\0\x7f\x7f", 4) + m.substr(8)),
            ReceiveOutcome::HeaderRefused},
        {"frame lost its last byte", Frame(m.substr(0, m.size() - 1)), ReceiveOutcome::HeaderRefused},
    };
    for (const Case& c : cases) {
        // A new socket for each case, so bytes left behind by one cannot change the outcome of the
        // next.
        auto s = ConnectedTcp();
        m_fake.Feed(Id(s), c.frame + Frame(GameMessage("after")));
        MsgCodec codec(m_table);
        EXPECT_EQ(ReceiveStep(*s, codec), c.outcome) << c.name;
        // The refused frame is gone; what follows is whole.
        EXPECT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::Message) << c.name;
    }
}

TEST_F(ReceiveStepTest, ABodyThatDoesNotDecodeIsDroppedAlone)
{
    auto s = ConnectedTcp();
    std::string m = GameMessage("abcdef");
    // The block claims more bytes than the message holds; the header itself is sound.
    std::string bad = m;
    // Offset 12, right after the header, holds the block's own length, 6 before the change. The
    // message length still equals the frame's, so the header check passes and only decoding can
    // find the fault.
    bad.replace(12, 4, LengthWord(1000));
    m_fake.Feed(Id(s), Frame(bad) + Frame(GameMessage("ok")));
    MsgCodec codec(m_table);
    EXPECT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::BodyRefused);
    ASSERT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::Message);
    EXPECT_EQ(Data(codec), "ok");
}

TEST_F(ReceiveStepTest, UdpDatagramsAreCheckedTheSameWay)
{
    auto s = ConnectedUdp();
    std::string m = GameMessage("udp");
    // A datagram has no length word in front; its own size takes the place of the frame's. Here
    // the header asks for 4 bytes more than came, while the next datagram has 4 bytes too many,
    // which are dropped.
    m_fake.QueueDatagram(Id(s), WithLength(m, static_cast<uint32_t>(m.size() + 4)));
    m_fake.QueueDatagram(Id(s), m + "tail");
    MsgCodec codec(m_table);
    EXPECT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::HeaderRefused);
    ASSERT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::Message);
    EXPECT_EQ(Data(codec), "udp");
    EXPECT_EQ(ReceiveStep(*s, codec), ReceiveOutcome::NotYet);
}

TEST_F(ReceiveStepTest, ErrorsAndTheDeadlineForm)
{
    auto s = ConnectedTcp();
    // The error has to come out as SocketError and not as a NotYet at the deadline, with its code
    // kept on the socket.
    m_fake.ArriveError(Id(s), WSAECONNRESET);
    MsgCodec codec(m_table);
    EXPECT_EQ(ReceiveWithin(*s, codec, 1000), ReceiveOutcome::SocketError);
    EXPECT_EQ(s->GetLastError(), WSAECONNRESET);

    auto quiet = ConnectedTcp();
    EXPECT_EQ(ReceiveWithin(*quiet, codec, 0), ReceiveOutcome::NotYet);
    std::string frame = Frame(GameMessage("late"));
    // The cuts fall after 2 bytes of the message and after its 12-byte header (frame offset 16,
    // less the 4-byte word). No single step can finish this, so the one call has to go on through
    // all three arrivals.
    m_fake.Arrive(Id(quiet), {frame.substr(0, 6), frame.substr(6, 10), frame.substr(16)});
    EXPECT_EQ(ReceiveWithin(*quiet, codec, 1000), ReceiveOutcome::Message);
    EXPECT_EQ(Data(codec), "late");
}

} // namespace
