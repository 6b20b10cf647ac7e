/*
 * Checks how a decoded message reaches its handler method and how bundles, messages that carry
 * other messages in a block, are unpacked. DecodeAndDispatch sends wire bytes through the codec
 * and on to the handler, and the recording handler notes each call, so a test can compare the
 * order of calls and the final result. A bundle's own call is recorded before those of its
 * contents. The contents are decoded with the caller's codec, which therefore changes during the
 * dispatch.
 */
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/MsgList.h"
#include "protocol/ProcessMsg.h"
#include "tests/support/protocol/RecordingHandler.h"
#include "tests/support/protocol/WireBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vnw::test::Bundle;
using vnw::test::BundleOfBlock;
using vnw::test::Bytes;
using vnw::test::Concat;
using vnw::test::DecodeAndDispatch;
using vnw::test::Message;
using vnw::test::MessageClaiming;
using vnw::test::RecordingHandler;
using vnw::test::WireBuilder;

Bytes Chat(const char* from, const char* text)
{
    return Message(MSG_CHAT, WireBuilder().Str(from).Str(text));
}
Bytes RoomRemoved(const char* room)
{
    return Message(MSG_ROOM_REMOVED, WireBuilder().Str(room));
}
Bytes PrivateChat()
{
    return Message(MSG_PRIVATE_CHAT, WireBuilder().Str("to").Str("from").Str("psst"));
}

class Dispatch : public testing::Test {
protected:
    // The table must be declared first, since the codec and the handler below are initialised from
    // it in declaration order.
    std::shared_ptr<const FrmtCtrl> m_table = vnw::test::TestMessageTable();
    MsgCodec m_codec {m_table};
    RecordingHandler m_handler {m_table};
};

TEST_F(Dispatch, BaseSlotsFailAndUnslottedTypesCallNothing)
{
    // The plain base class answers -1 for a type that has a slot nobody has overridden, and 0 for
    // a type that has no slot at all.
    ProcessMsg base(m_table);
    EXPECT_EQ(DecodeAndDispatch(base, m_codec, Message(MSG_KEEP_ALIVE)), -1);
    EXPECT_EQ(DecodeAndDispatch(base, m_codec, Chat("a", "b")), -1);
    EXPECT_EQ(DecodeAndDispatch(base, m_codec, Message(MSG_TYPE_953, WireBuilder().I32(1))), 0);
    EXPECT_EQ(DecodeAndDispatch(base, m_codec, Bundle({})), -1);

    EXPECT_EQ(DecodeAndDispatch(m_handler, m_codec, Message(MSG_TYPE_951)), 0);
    MsgHdr unknown;
    unknown.m_nType = 9999;
    // Dispatch is called directly because the codec would refuse the unknown type 9999 before it
    // got this far.
    EXPECT_EQ(m_handler.Dispatch(&m_codec, unknown, m_codec.GetBuffer()), 0);
    EXPECT_TRUE(m_handler.Records().empty());
}

// Every row reaches the slot of its own name; the 951-955 rows reach none.
TEST_F(Dispatch, EveryTypeReachesItsSlot)
{
    for (const MsgRow& row : g_msgRows) {
        m_handler.Clear();
        // No message is decoded here. The type in the header is enough to choose the slot, so one
        // loop can cover the whole table without building bodies.
        MsgHdr header;
        header.m_nType = uint32_t(row.type);
        int32_t result = m_handler.Dispatch(&m_codec, header, nullptr);
        if (!row.slot) {
            EXPECT_EQ(result, 0) << row.type;
            EXPECT_TRUE(m_handler.Records().empty()) << row.type;
            continue;
        }
        ASSERT_EQ(m_handler.Records().size(), 1u) << row.type;
        EXPECT_EQ(m_handler.Records()[0].slot, row.slot);
        EXPECT_EQ(m_handler.Records()[0].type, row.type);
        // A bundle with no message bytes dispatches nothing.
        EXPECT_EQ(result, row.type == MSG_BUNDLE ? -1 : row.type);
    }
}

TEST_F(Dispatch, TypeComesFromTheHeaderNotTheCodec)
{
    Bytes chat = Chat("ann", "hi");
    // The codec holds a chat while the header names another type. The slot follows the header, but
    // the fields still come from the codec, so the record shows OnRoomRemoved with the chat's
    // "ann".
    ASSERT_EQ(m_codec.DecodeFrom(chat.data(), chat.size()), 1);
    MsgHdr header;
    header.m_nType = MSG_ROOM_REMOVED;
    EXPECT_EQ(m_handler.Dispatch(&m_codec, header, m_codec.GetBuffer()), MSG_ROOM_REMOVED);
    ASSERT_EQ(m_handler.Records().size(), 1u);
    EXPECT_EQ(m_handler.Records()[0].slot, "OnRoomRemoved");
    EXPECT_EQ(m_handler.Records()[0].codecType, MSG_CHAT);
    EXPECT_EQ(m_handler.Records()[0].text0, "ann");
}

// The expected calls include the 1 of the bundle itself, and the result is that of the last
// sub-message dispatched. A bad length ends the bundle, because the start of the next message is
// then unknown. A message with a usable length but bad contents is only skipped.
struct BundleCase {
    const char* what;
    Bytes wire;
    std::vector<int32_t> calls;
    int32_t result;
};

class Bundles : public Dispatch, public testing::WithParamInterface<BundleCase> { };

TEST_P(Bundles, DispatchInOrderWithinBounds)
{
    const BundleCase& c = GetParam();
    EXPECT_EQ(DecodeAndDispatch(m_handler, m_codec, c.wire), c.result);
    EXPECT_EQ(m_handler.Types(), c.calls);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Bundles, testing::Values(
    BundleCase {"chat then room removed", Bundle({Chat("a", "b"), RoomRemoved("r")}), {1, 701, 309}, 309},
    BundleCase {"a 12-byte block holding a keep-alive", Bundle({Message(MSG_KEEP_ALIVE)}), {1, 207}, 207},
    BundleCase {"an empty block", Bundle({}), {1}, -1},
    BundleCase {"a sub-length of 0 ends it",
        BundleOfBlock(Concat({Chat("a", "b"), MessageClaiming(0, 309), RoomRemoved("r")})), {1, 701}, 701},
    BundleCase {"a sub-length of 11 ends it",
        BundleOfBlock(Concat({Chat("a", "b"), MessageClaiming(11, 309), RoomRemoved("r")})), {1, 701}, 701},
    BundleCase {"an overrun ends it",
        BundleOfBlock(Concat({Chat("a", "b"), MessageClaiming(100, 309, WireBuilder().Str("r").Get())})), {1, 701}, 701},
    BundleCase {"5 trailing bytes", BundleOfBlock(Concat({Chat("a", "b"), RoomRemoved("r"), Bytes(5, 0)})),
        {1, 701, 309}, 309},
    BundleCase {"11 trailing bytes", BundleOfBlock(Concat({Chat("a", "b"), Bytes {0, 0, 0, 12, 0, 0, 0, 0xCF, 1, 0, 0}})),
        {1, 701}, 701},
    BundleCase {"an unknown type is skipped", Bundle({Chat("a", "b"), Message(9999), RoomRemoved("r")}),
        {1, 701, 309}, 309},
    BundleCase {"bad flags are skipped", Bundle({Chat("a", "b"), Message(309, WireBuilder().Str("x"), 0x02000000),
        RoomRemoved("r")}), {1, 701, 309}, 309},
    BundleCase {"a body the codec refuses is skipped",
        Bundle({Chat("a", "b"), Message(309, WireBuilder().Raw("no zero")), PrivateChat()}), {1, 701, 702}, 702},
    BundleCase {"a type without a slot gives the last result",
        Bundle({Chat("a", "b"), Message(MSG_TYPE_953, WireBuilder().I32(1))}), {1, 701}, 0},
    BundleCase {"nested bundles in order", Bundle({Bundle({Chat("a", "b"), PrivateChat()}), RoomRemoved("r")}),
        {1, 1, 701, 702, 309}, 309}));
// clang-format on

TEST_F(Dispatch, BundleResultAndCodecAfterwards)
{
    // A value unlike any type used here shows that the bundle passes on the result of its last
    // sub-message. Record 0 is the bundle, so the contents start at record 1.
    m_handler.SetResult(MSG_CHAT, 42);
    EXPECT_EQ(DecodeAndDispatch(m_handler, m_codec, Bundle({RoomRemoved("gone"), Chat("ann", "hello")})), 42);
    ASSERT_EQ(m_handler.Records().size(), 3u);
    EXPECT_EQ(m_handler.Records()[1].text0, "gone");
    EXPECT_EQ(m_handler.Records()[2].text0, "ann");
    // The caller's codec now holds the last sub-message.
    EXPECT_EQ(m_codec.m_nType, uint32_t(MSG_CHAT));
    RQString text;
    ASSERT_EQ(m_codec.GetFieldS(1, text), 1);
    EXPECT_EQ(text, "hello");
}

// Wraps the message from the inside out; with 0 levels it comes back unchanged.
Bytes Nested(int levels, const Bytes& inner)
{
    Bytes wire = inner;
    for (int i = 0; i < levels; ++i)
        wire = Bundle({wire});
    return wire;
}

TEST_F(Dispatch, BundleDepthIsCappedAt16)
{
    std::vector<int32_t> sixteen(16, MSG_BUNDLE);
    sixteen.push_back(MSG_KEEP_ALIVE);
    // Sixteen bundle calls and the keep-alive make 17 records, so the deepest permitted bundle is
    // still unpacked.
    EXPECT_EQ(DecodeAndDispatch(m_handler, m_codec, Nested(16, Message(MSG_KEEP_ALIVE))), MSG_KEEP_ALIVE);
    EXPECT_EQ(m_handler.Types(), sixteen);

    // With one level more, the 17th is reached but not unpacked; the levels above go on.
    m_handler.Clear();
    Bytes deep = Nested(16, Message(MSG_KEEP_ALIVE));
    // The outer bundle adds a level to the 16 in deep. The innermost bundle gets its call but its
    // keep-alive does not, and the room message beside deep is still dispatched. That gives 17
    // bundle calls and then 309.
    EXPECT_EQ(DecodeAndDispatch(m_handler, m_codec, Bundle({deep, RoomRemoved("r")})), MSG_ROOM_REMOVED);
    std::vector<int32_t> expected(17, MSG_BUNDLE);
    expected.push_back(MSG_ROOM_REMOVED);
    EXPECT_EQ(m_handler.Types(), expected);

    // The depth is counted per call, so the next bundle unpacks again.
    m_handler.Clear();
    EXPECT_EQ(DecodeAndDispatch(m_handler, m_codec, Bundle({Message(MSG_KEEP_ALIVE)})), MSG_KEEP_ALIVE);
}

TEST(MsgList, KeepsItsOwnCopyOfTheBlock)
{
    auto table = vnw::test::TestMessageTable();
    Bytes wire = Bundle({Chat("a", "b"), RoomRemoved("r")});
    MsgList list(table);
    ASSERT_TRUE(list.Load(wire.data(), wire.size()));
    // Overwrites the source after loading. A list that only pointed into it would now read lengths
    // of 0xFFFFFFFF.
    std::fill(wire.begin(), wire.end(), 0xFF);
    const uint8_t* first = list.First();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list.GetCurrentLength(), Chat("a", "b").size());
    ASSERT_NE(list.Next(), nullptr);
    EXPECT_EQ(list.GetCurrentLength(), RoomRemoved("r").size());
    EXPECT_EQ(list.Next(), nullptr);
    // Stepping on after the end stays at the end and does not start over.
    EXPECT_EQ(list.Next(), nullptr);

    EXPECT_FALSE(list.Load(nullptr));
    Bytes cut = Bundle({Chat("a", "b")});
    // One byte is missing, so the block claims more than is there. A failed Load also drops what
    // was loaded before, which is why First finds nothing.
    EXPECT_FALSE(list.Load(cut.data(), cut.size() - 1));
    EXPECT_EQ(list.First(), nullptr);
}

} // namespace
