/*
 * Pins the wire format of the message codec against bytes written out by hand, and feeds it
 * damaged input to fix what it must refuse. A codec looks up a message type in a registry of
 * formats. Encoding runs BeginEncode, the setters and then Encode; decoding runs BeginDecode and
 * Decode, or DecodeFrom for both in one call. A message opens with a 12-byte big-endian header of
 * length, type and flags, and the length counts the header too. The codec calls answer 1 for
 * success and 0 for a refusal.
 */
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/MsgHdr.h"
#include "protocol/RQString.h"
#include "tests/support/protocol/RecordingHandler.h"
#include "tests/support/protocol/WireBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using vnw::test::Bytes;
using vnw::test::Message;
using vnw::test::MessageClaiming;
using vnw::test::WireBuilder;

// Copies the bytes out, so a comparison does not depend on what the codec later does with its
// buffer. A refused Encode gives an empty result, which cannot be mistaken for a message because
// even one without a body has 12 bytes.
Bytes Encoded(MsgCodec& codec)
{
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (!codec.Encode(buffer, length))
        return {};
    return Bytes(buffer, buffer + length);
}

// A registry of one-field formats, one per token, so each encoding is seen alone. "%lf" and
// "%t" have no setter and appear in no message of the table: they are checked by decoding.
class FieldGolden : public testing::Test {
protected:
    void SetUp() override
    {
        // The position in this array is used as the field code, so the tokens must stand in the
        // order of the FIELD_ constants. The token at position n becomes the only field of message
        // type 9000 + n.
        const char* tokens[kFieldTypeCount] = {"%d", "%i", "%f", "%lf", "%l", "%t", "%c", "%s", "%b"};
        for (int code = 0; code < kFieldTypeCount; ++code)
            m_table.Add(9000 + code, RQString(tokens[code]));
    }
    // Drops the 12 header bytes. A refused encode also comes back empty here, which is how the
    // formats without a setter are checked.
    Bytes Body(MsgCodec& codec)
    {
        Bytes all = Encoded(codec);
        return all.size() < 12 ? Bytes {} : Bytes(all.begin() + 12, all.end());
    }
    // Decodes a one-field message of that token from its hand-written body.
    bool Decode(MsgCodec& codec, int code, const Bytes& body)
    {
        Bytes wire = Message(uint32_t(9000 + code), body);
        return codec.DecodeFrom(wire.data(), wire.size()) == 1;
    }
    FrmtCtrl m_table;
};

TEST_F(FieldGolden, NumbersEncodeBigEndian)
{
    // A double holds each of the 16-bit and 32-bit integers below exactly, so one column serves
    // all number types. For example, 258 is 0x0102 and goes out as 01 02, while -2.5 is -1.25
    // times 2 and gives the float bytes C0 20 00 00.
    struct Case {
        int code;
        double value;
        Bytes wire;
    };
    const Case cases[] = {
        {FIELD_D, 258, {0x01, 0x02}},
        {FIELD_D, -2, {0xFF, 0xFE}},
        {FIELD_L, 0x1234, {0x12, 0x34}},
        {FIELD_I, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {FIELD_I, 0x01020304, {0x01, 0x02, 0x03, 0x04}},
        {FIELD_F, 1.0, {0x3F, 0x80, 0x00, 0x00}},
        {FIELD_F, -2.5, {0xC0, 0x20, 0x00, 0x00}},
        {FIELD_C, 0xAB, {0xAB}},
        {FIELD_LF, 1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {FIELD_LF, -0.5, {0xBF, 0xE0, 0, 0, 0, 0, 0, 0}},
        {FIELD_T, 0x0A0B0C0D, {0x0A, 0x0B, 0x0C, 0x0D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value);
        MsgCodec codec(&m_table);
        ASSERT_EQ(codec.BeginEncode(9000 + c.code), 1);
        // Stays true only for codes whose setter was called. For the others the field remains
        // unset, and Encode must refuse the message.
        bool settable = true;
        switch (c.code) {
        case FIELD_D:
            ASSERT_EQ(codec.SetFieldD(0, int16_t(c.value)), 1);
            break;
        case FIELD_L:
            ASSERT_EQ(codec.SetFieldL(0, int16_t(c.value)), 1);
            break;
        case FIELD_I:
            ASSERT_EQ(codec.SetFieldI(0, int32_t(c.value)), 1);
            break;
        case FIELD_F:
            ASSERT_EQ(codec.SetFieldF(0, float(c.value)), 1);
            break;
        case FIELD_C:
            ASSERT_EQ(codec.SetFieldC(0, uint8_t(c.value)), 1);
            break;
        default:
            settable = false;
        }
        if (settable)
            EXPECT_EQ(Body(codec), c.wire);
        else
            EXPECT_EQ(Body(codec), Bytes {}) << "a format with no setter never encodes";

        // Decoding starts from the hand-written bytes, not from the codec's own output, so a
        // mistake made the same way in both directions still shows. The codec is the one that just
        // encoded, which also proves it can change direction.
        ASSERT_TRUE(Decode(codec, c.code, c.wire));
        int16_t v16 = 0;
        int32_t v32 = 0;
        float vf = 0;
        double vd = 0;
        uint8_t vc = 0;
        switch (c.code) {
        case FIELD_D:
            ASSERT_EQ(codec.GetFieldD(0, v16), 1);
            EXPECT_EQ(v16, int16_t(c.value));
            break;
        case FIELD_L:
            ASSERT_EQ(codec.GetFieldL(0, v16), 1);
            EXPECT_EQ(v16, int16_t(c.value));
            break;
        case FIELD_I:
            ASSERT_EQ(codec.GetFieldI(0, v32), 1);
            EXPECT_EQ(v32, int32_t(c.value));
            break;
        case FIELD_T:
            ASSERT_EQ(codec.GetFieldT(0, v32), 1);
            EXPECT_EQ(v32, int32_t(c.value));
            break;
        case FIELD_F:
            ASSERT_EQ(codec.GetFieldF(0, vf), 1);
            EXPECT_EQ(vf, float(c.value));
            break;
        case FIELD_LF:
            ASSERT_EQ(codec.GetFieldLF(0, vd), 1);
            EXPECT_EQ(vd, c.value);
            break;
        case FIELD_C:
            ASSERT_EQ(codec.GetFieldC(0, vc), 1);
            EXPECT_EQ(vc, uint8_t(c.value));
            break;
        }
    }
}

TEST_F(FieldGolden, TextsAndBlocks)
{
    struct Case {
        int code;
        std::string value;
        Bytes wire;
    };
    const Case cases[] = {
        {FIELD_S, "", {0x00}},
        {FIELD_S, "ab", {0x61, 0x62, 0x00}},
        {FIELD_S, "\xE9", {0xE9, 0x00}}, // Windows-1252 bytes pass unchanged
        {FIELD_B, "", {0, 0, 0, 0}},
        {FIELD_B, std::string("\x01\x00\x03", 3), {0, 0, 0, 3, 0x01, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire.size());
        MsgCodec codec(&m_table);
        // One format has exactly one field, so index 0 is the only valid one in both branches.
        ASSERT_EQ(codec.BeginEncode(9000 + c.code), 1);
        if (c.code == FIELD_S)
            ASSERT_EQ(codec.SetFieldS(0, c.value.c_str()), 1);
        else
            ASSERT_EQ(codec.SetFieldB(0, c.value.data(), int32_t(c.value.size())), 1);
        EXPECT_EQ(Body(codec), c.wire);

        ASSERT_TRUE(Decode(codec, c.code, c.wire));
        // The filler makes stray or missing writes visible, since the buffer does not start out as
        // zeros.
        std::string got(64, '?');
        int32_t length = -1;
        if (c.code == FIELD_S) {
            ASSERT_EQ(codec.GetFieldSLength(0, length), 1);
            // The limit is 63 in a 64-byte buffer because a text gets a closing zero beyond the
            // limit. A block has no such zero, so it may use all 64.
            ASSERT_EQ(codec.GetFieldS(0, got.data(), 63), 1);
        } else {
            ASSERT_EQ(codec.GetFieldBLength(0, length), 1);
            ASSERT_EQ(codec.GetFieldB(0, got.data(), 64), 1);
        }
        // The reported length leaves out a text's zero byte: "ab" gives 2 although it takes 3
        // bytes on the wire. Cutting by length also keeps the zero inside the block 01 00 03.
        EXPECT_EQ(got.substr(0, size_t(length)), c.value);
    }
}

// Whole messages of the table, written out byte by byte.
TEST(CodecGolden, WholeMessages)
{
    auto table = vnw::test::TestMessageTable();
    MsgCodec codec(table);

    // The length is 12 + 3 + 4 = 19, or 0x13, with each text counted together with its zero byte.
    // Type 601 is 0x0259.
    ASSERT_EQ(codec.BeginEncode(MSG_LOG_ON), 1);
    codec.SetFieldS(0, "ab");
    codec.SetFieldS(1, "cde");
    EXPECT_EQ(Encoded(codec),
        (Bytes {0, 0, 0, 0x13, 0, 0, 0x02, 0x59, 0x01, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 'e', 0}));

    ASSERT_EQ(codec.BeginEncode(MSG_KEEP_ALIVE), 1);
    EXPECT_EQ(Encoded(codec), (Bytes {0, 0, 0, 0x0C, 0, 0, 0, 0xCF, 0x01, 0, 0, 0}));

    ASSERT_EQ(codec.BeginEncode(MSG_GAME_POINT_MESSAGE), 1);
    const uint8_t data[] = {0xDE, 0xAD};
    // Indexes count separately for each field type. The block is the third field of the message
    // but the first block, so it is set with index 0. The total is 12 + 4 + 4 + 4 + 2 = 26, or
    // 0x1A.
    codec.SetFieldI(0, 3);
    codec.SetFieldI(1, 0);
    codec.SetFieldB(0, data, 2);
    const Bytes point
        = {0, 0, 0, 0x1A, 0, 0, 0x02, 0xC0, 0x01, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0xDE, 0xAD};
    EXPECT_EQ(Encoded(codec), point);

    // The same message decodes back to its fields.
    ASSERT_EQ(codec.DecodeFrom(point.data(), point.size()), 1);
    int32_t player = -1;
    uint8_t got[2] = {};
    EXPECT_EQ(codec.GetFieldI(0, player), 1);
    EXPECT_EQ(player, 3);
    EXPECT_EQ(codec.GetFieldB(0, got, 2), 1);
    EXPECT_EQ(got[1], 0xAD);

    // "%c" between texts: 109 is "%s %s %c %s %s".
    ASSERT_EQ(codec.BeginEncode(MSG_GAMING_PROFILE), 1);
    codec.SetFieldS(0, "bob");
    codec.SetFieldS(1, "bob");
    // The byte goes out between texts 1 and 2 because the format decides the order, and it does
    // not use up a text index. It has no zero byte after it, so 'd' follows at once.
    codec.SetFieldC(0, 0x45);
    codec.SetFieldS(2, "d");
    codec.SetFieldS(3, "");
    EXPECT_EQ(Encoded(codec),
        (Bytes {0, 0, 0, 0x18, 0, 0, 0, 0x6D, 0x01, 0, 0, 0, 'b', 'o', 'b', 0, 'b', 'o', 'b', 0, 0x45, 'd', 0,
            0}));

    ASSERT_EQ(codec.BeginEncode(MSG_REQUIRED_VERSION), 1);
    codec.SetFieldF(0, 1.5f);
    EXPECT_EQ(Encoded(codec), (Bytes {0, 0, 0, 0x10, 0, 0, 0x01, 0x2D, 0x01, 0, 0, 0, 0x3F, 0xC0, 0, 0}));
}

TEST(MsgHdr, BigEndianAtAnyAlignment)
{
    // The header starts one byte into the array, behind a filler byte, so reading and writing must
    // work byte by byte and not rely on word alignment. The length bytes 00 00 01 02 give 0x102,
    // and 00 00 02 C0 give 704.
    uint8_t raw[13] = {0xEE, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0xC0, 0x09, 0x12, 0x34, 0x56};
    MsgHdr header;
    EXPECT_EQ(header.m_nFlags, 0x01000000u);
    header.FromNet(raw + 1);
    EXPECT_EQ(header.m_nLength, 0x102u);
    EXPECT_EQ(header.m_nType, 704u);
    EXPECT_EQ(header.m_nFlags, 0x09123456u);
    uint8_t back[13] = {};
    header.ToNet(back + 1);
    EXPECT_EQ(std::memcmp(back + 1, raw + 1, 12), 0);
}

TEST(CodecDecode, BeginDecodeChecksTheHeader)
{
    // The field held is the number of bytes the caller says it has. The shortest valid length is
    // 12, the header alone. Type 0xFFFFFFFB is -5 as a signed number and is refused like 0. The
    // accepted flags all have bit 0x01000000 set, whatever their other bits are; 0x02000000 and 0
    // lack it.
    struct Case {
        uint32_t length, type, flags;
        std::size_t held;
        int result;
    };
    const Case cases[] = {
        {12, 207, 0x01000000, 12, 1}, {11, 207, 0x01000000, 64, 0},
        {0x80000000, 207, 0x01000000, SIZE_MAX, 0}, // negative as signed
        {12, 0, 0x01000000, 64, 0}, {12, 0xFFFFFFFB, 0x01000000, 64, 0}, {12, 207, 0x02000000, 64, 0},
        {12, 207, 0x00000000, 64, 0}, {12, 207, 0x09000000, 64, 1}, {12, 207, 0x01FFFFFF, 64, 1},
        {12, 9999, 0x01000000, 64, 0}, // not in the table
        {13, 207, 0x01000000, 12, 0}, // longer than the bytes that hold it
    };
    auto table = vnw::test::TestMessageTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.type << " " << std::hex << c.flags);
        MsgCodec codec(table);
        MsgHdr header;
        header.m_nLength = c.length;
        header.m_nType = c.type;
        header.m_nFlags = c.flags;
        // Any non-null address will do here: a refused BeginDecode has to overwrite it with null,
        // which could not be seen if the pointer began as null.
        uint8_t* buffer = reinterpret_cast<uint8_t*>(&codec);
        EXPECT_EQ(codec.BeginDecode(header, buffer, c.held), c.result);
        // The state moves on even when the header is refused. What stops a caller then is the null
        // buffer and the 0 from Decode.
        EXPECT_EQ(codec.GetState(), MsgCodec::STATE_DECODE_BEGUN);
        if (c.result) {
            ASSERT_NE(buffer, nullptr);
            for (uint32_t i = 0; i < c.length; ++i)
                ASSERT_EQ(buffer[i], 0) << "decode buffers start zero-filled";
        } else {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(codec.Decode(), 0);
        }
    }
}

// The fields must end within the length in the header, even if more bytes follow in memory. A
// message claiming 14 bytes has 2 bytes of body, so "ab" loses its zero byte and a 4-byte number
// is cut in half. Spare bytes behind the last field are accepted.
TEST(CodecDecode, RefusesFieldsPastTheLength)
{
    struct Case {
        const char* what;
        Bytes wire;
        int result;
    };
    const Case cases[] = {
        {"704 whole", Message(704, WireBuilder().I32(1).I32(2).Block({9, 9})), 1},
        {"704 block longer than the message",
            Message(704, WireBuilder().I32(1).I32(2).BlockClaiming(10, {9, 9})), 0},
        {"704 block length 0xFFFFFFFF",
            Message(704, WireBuilder().I32(1).I32(2).BlockClaiming(0xFFFFFFFF, {9})), 0},
        {"704 without the block's length word", Message(704, WireBuilder().I32(1).I32(2).U16(0)), 0},
        {"704 with one integer", Message(704, WireBuilder().I32(1)), 0},
        {"601 text without its zero byte", Message(601, WireBuilder().Str("ab").Raw("cd")), 0},
        {"601 text ending past the header's length",
            MessageClaiming(14, 601, WireBuilder().Str("ab").Str("c").Get()), 0},
        {"303 number cut off by the length", MessageClaiming(14, 303, WireBuilder().I32(5).Get()), 0},
        {"303 with bytes after its fields", Message(303, WireBuilder().I32(5).U8(7)), 1},
        {"207 with no body", Message(207), 1},
    };
    auto table = vnw::test::TestMessageTable();
    for (const Case& c : cases) {
        MsgCodec codec(table);
        EXPECT_EQ(codec.DecodeFrom(c.wire.data(), c.wire.size()), c.result) << c.what;
        // A refused body still ends in the decoded state, so the state alone does not tell whether
        // the fields can be used; the return value does.
        EXPECT_EQ(codec.GetState(), MsgCodec::STATE_DECODED) << c.what;
    }
    // Fewer bytes than the header claims never reach the buffer.
    Bytes shortened = Message(601, WireBuilder().Str("ab").Str("cd"));
    // The message is 12 + 3 + 3 = 18 bytes and its header still says so, but only 17 are handed
    // over.
    shortened.pop_back();
    MsgCodec codec(table);
    EXPECT_EQ(codec.DecodeFrom(shortened.data(), shortened.size()), 0);
    EXPECT_EQ(codec.DecodeFrom(nullptr, 12), 0);
    // Eleven bytes cannot hold a header, so the length field is of no use here.
    EXPECT_EQ(codec.DecodeFrom(shortened.data(), 11), 0);
}

TEST(CodecEncode, CompletenessAndRefusals)
{
    auto table = vnw::test::TestMessageTable();
    MsgCodec codec(table);
    uint8_t* buffer = nullptr;
    uint32_t length = 0;

    EXPECT_EQ(codec.Encode(buffer, length), 0) << "nothing begun";

    ASSERT_EQ(codec.BeginEncode(MSG_LOG_ON), 1);
    codec.SetFieldS(0, "name");
    EXPECT_EQ(codec.Encode(buffer, length), 0) << "a field never set";
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(codec.Encode(buffer, length), 0) << "a refused Encode needs a new BeginEncode";

    ASSERT_EQ(codec.BeginEncode(MSG_LOG_ON), 1);
    codec.SetFieldS(0, "a");
    // Setting a text again counts as one more value. That makes three values against the two
    // fields of the format, and Encode refuses any mismatch, not just a shortage.
    codec.SetFieldS(0, "b");
    codec.SetFieldS(1, "c");
    EXPECT_EQ(codec.Encode(buffer, length), 0) << "set one time more than the format has";

    // An index outside the format is refused and not sent; the message still encodes.
    ASSERT_EQ(codec.BeginEncode(MSG_JOIN_ROOM_RESULT), 1);
    EXPECT_EQ(codec.SetFieldI(0, 7), 1);
    // This format has a single integer, so index 1 is past the end. The refused setters are not
    // counted, which leaves one value for one field, and the message goes out with the 7.
    EXPECT_EQ(codec.SetFieldI(1, 8), 0);
    EXPECT_EQ(codec.SetFieldI(-1, 8), 0);
    EXPECT_EQ(codec.SetFieldS(0, "x"), 0);
    EXPECT_EQ(Encoded(codec), (Bytes {0, 0, 0, 16, 0, 0, 0x01, 0x2F, 1, 0, 0, 0, 0, 0, 0, 7}));
    EXPECT_EQ(codec.GetState(), MsgCodec::STATE_ENCODED);

    // Completeness counts values: a number set twice stands in for its unset neighbour.
    ASSERT_EQ(codec.BeginEncode(MSG_GAME_POINT_MESSAGE), 1);
    // Two integer values and one block add up to the three fields of the format. The later value
    // wins, so the first integer is 6, and the integer that was never set goes out as 0.
    codec.SetFieldI(0, 5);
    codec.SetFieldI(0, 6);
    // A null pointer is accepted with length 0 and makes an empty block, which still sends its
    // 4-byte length. With a length above 0 it is refused, as the next part shows.
    codec.SetFieldB(0, nullptr, 0);
    EXPECT_EQ(
        Encoded(codec), (Bytes {0, 0, 0, 24, 0, 0, 2, 0xC0, 1, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Texts and blocks must hold a value, and bad arguments are refused.
    ASSERT_EQ(codec.BeginEncode(MSG_GAME_MESSAGE), 1);
    EXPECT_EQ(codec.SetFieldB(0, nullptr, 4), 0);
    EXPECT_EQ(codec.SetFieldB(0, "abcd", -1), 0);
    EXPECT_EQ(codec.Encode(buffer, length), 0);
    ASSERT_EQ(codec.BeginEncode(MSG_LOG_OFF), 1);
    EXPECT_EQ(codec.SetFieldS(0, static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(codec.Encode(buffer, length), 0);

    // A refused BeginEncode leaves nothing that could encode, not even the last type.
    ASSERT_EQ(codec.BeginEncode(MSG_KEEP_ALIVE), 1);
    ASSERT_EQ(codec.Encode(buffer, length), 1);
    // The state says encoding has begun although the type is unknown. The null format is what
    // keeps Encode from sending the keep-alive a second time.
    EXPECT_EQ(codec.BeginEncode(9999), 0);
    EXPECT_EQ(codec.GetState(), MsgCodec::STATE_ENCODE_BEGUN);
    EXPECT_EQ(codec.GetFormat(), nullptr);
    EXPECT_EQ(codec.Encode(buffer, length), 0);

    // Without a registry no type can be looked up, so both directions are refused and nothing
    // crashes.
    MsgCodec orphan(static_cast<const FrmtCtrl*>(nullptr));
    EXPECT_EQ(orphan.BeginEncode(MSG_KEEP_ALIVE), 0);
    EXPECT_EQ(orphan.DecodeFrom(Message(207).data(), 12), 0);
}

TEST(CodecEncode, FlagsAreResetAfterADecode)
{
    auto table = vnw::test::TestMessageTable();
    MsgCodec codec(table);
    // The flags pass the header check because bit 0x01000000 is set, and the codec keeps them as
    // received. BeginEncode must put back 0x01000000, or the reply would carry the peer's extra
    // bits in bytes 8 to 11.
    Bytes received = Message(207, Bytes {}, 0x09ABCDEF);
    ASSERT_EQ(codec.DecodeFrom(received.data(), received.size()), 1);
    EXPECT_EQ(codec.m_nFlags, 0x09ABCDEFu);
    ASSERT_EQ(codec.BeginEncode(MSG_KEEP_ALIVE_REPLY), 1);
    Bytes sent = Encoded(codec);
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(Bytes(sent.begin() + 8, sent.end()), (Bytes {0x01, 0, 0, 0}));
}

TEST(CodecGetters, RangesAndCuts)
{
    auto table = vnw::test::TestMessageTable();
    MsgCodec codec(table);
    Bytes wire = Message(MSG_CONNECT_BACK_RESULT, WireBuilder().Str("abcde").I32(-1)); // "%s %i"
    ASSERT_EQ(codec.DecodeFrom(wire.data(), wire.size()), 1);

    char buf[8];
    // With limit 3 the getter writes "abc" and a zero, four bytes in all, so buf[4] must keep its
    // filler. A cut text returns 0 but is still delivered, so 0 does not mean that the buffer is
    // unchanged.
    std::memset(buf, '?', sizeof buf);
    EXPECT_EQ(codec.GetFieldS(0, buf, 3), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], '?') << "writes at most max + 1 bytes";
    EXPECT_EQ(codec.GetFieldS(0, buf, 5), 1);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(codec.GetFieldS(0, buf, 0), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(codec.GetFieldS(0, buf, -1), 0);
    EXPECT_EQ(codec.GetFieldS(1, buf, 7), 0);

    int32_t value = 0;
    EXPECT_EQ(codec.GetFieldI(0, value), 1);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(codec.GetFieldI(1, value), 0);
    EXPECT_EQ(codec.GetFieldI(-1, value), 0);
    int16_t small = 0;
    // The format has an integer but no "%d" field, and a getter does not convert from another
    // field type.
    EXPECT_EQ(codec.GetFieldD(0, small), 0);

    Bytes block = Message(MSG_GAME_MESSAGE, WireBuilder().Block({1, 2, 3, 4}));
    ASSERT_EQ(codec.DecodeFrom(block.data(), block.size()), 1);
    uint8_t out[4] = {};
    // A block longer than the limit is treated like a long text: the first 2 bytes arrive and the
    // result is 0.
    EXPECT_EQ(codec.GetFieldB(0, out, 2), 0);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0) << "copies min(max, length)";
    EXPECT_EQ(codec.GetFieldB(0, out, 4), 1);
    EXPECT_EQ(out[3], 4);
}

TEST(CodecGetters, RQStringFormsStopAt32767)
{
    auto table = vnw::test::TestMessageTable();
    MsgCodec codec(table);
    for (std::size_t length : {std::size_t(32767), std::size_t(32768)}) {
        std::string text(length, 'q');
        Bytes wire = Message(MSG_MODERATOR_MESSAGE, WireBuilder().Str(text));
        ASSERT_EQ(codec.DecodeFrom(wire.data(), wire.size()), 1);
        // The starting text shows that a refused read leaves the string alone: its length is still
        // 6 after the 32768-character case.
        RQString got("before");
        EXPECT_EQ(codec.GetFieldS(0, got), length <= 32767 ? 1 : 0);
        EXPECT_EQ(got.GetLength(), length <= 32767 ? int(length) : 6);
        // The buffer form still delivers such a text whole.
        std::vector<char> buf(length + 1);
        EXPECT_EQ(codec.GetFieldS(0, buf.data(), int32_t(length)), 1);
        EXPECT_EQ(std::strlen(buf.data()), length);
    }
    ASSERT_EQ(codec.BeginEncode(MSG_MODERATOR_MESSAGE), 1);
    RQString longest(std::string(32767, 'z').c_str());
    EXPECT_EQ(codec.SetFieldS(0, longest), 1);
    // The body is 32767 characters and one zero byte, 32768 in all, so the longest string that can
    // be read this way can also be sent.
    EXPECT_EQ(Encoded(codec).size(), 12u + 32768u);
}

TEST(CodecState, FollowsBeginAndFinish)
{
    auto table = vnw::test::TestMessageTable();
    MsgCodec codec(table);
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(codec.GetState(), MsgCodec::STATE_IDLE);
    codec.BeginEncode(MSG_KEEP_ALIVE);
    EXPECT_EQ(codec.GetState(), MsgCodec::STATE_ENCODE_BEGUN);
    codec.Encode(buffer, length);
    EXPECT_EQ(codec.GetState(), MsgCodec::STATE_ENCODED);
    Bytes wire = Message(207);
    MsgHdr header;
    header.FromNet(wire.data());
    // BeginDecode only takes the header and provides the buffer; a body would have to be copied in
    // before Decode. Type 207 has no body, so nothing is copied here.
    codec.BeginDecode(header, buffer);
    EXPECT_EQ(codec.GetState(), MsgCodec::STATE_DECODE_BEGUN);
    EXPECT_EQ(codec.Decode(), 1);
    EXPECT_EQ(codec.GetState(), MsgCodec::STATE_DECODED);
    EXPECT_EQ(codec.Decode(), 0) << "decode once per BeginDecode";
    // Returns the codec to the state of a new one and gives up its buffer, so pointers obtained
    // earlier must not be used after it.
    codec.FreeAll();
    EXPECT_EQ(codec.GetState(), MsgCodec::STATE_IDLE);
    EXPECT_EQ(codec.GetBuffer(), nullptr);
}

// The registry is read-only once defined: codecs on several threads share it without a lock.
TEST(CodecThreads, ShareOneRegistry)
{
    auto table = vnw::test::TestMessageTable();
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own two codecs because a codec changes with each call; only the
            // registry is shared.
            MsgCodec out(table);
            MsgCodec in(table);
            for (int i = 0; i < 500; ++i) {
                uint8_t* wire = nullptr;
                uint32_t length = 0;
                int32_t value = -1;
                // The type alternates so that lookups of different formats overlap. With i below
                // 500, t * 1000 + i differs for each thread and round, for example 3499 for the
                // last one, so a value leaking from another thread would be noticed. The chain
                // stops at the first call that fails.
                bool ok = out.BeginEncode(i % 2 ? MSG_JOIN_ROOM : MSG_FIND_MEMBER_RESULT)
                    && out.SetFieldI(0, t * 1000 + i) && out.Encode(wire, length)
                    && in.DecodeFrom(wire, length) && in.GetFieldI(0, value) && value == t * 1000 + i;
                // A thread writes only its own element, so the counters need no lock. They are
                // read after the joins.
                failures[size_t(t)] += ok ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
