/*
 * Checks the generated message table against a text fixture, then drives each of its formats
 * through the codec. MsgDef turns the rows into a FrmtCtrl, which MsgCodec consults for the fields
 * of a message type. The tests go from the raw rows to the parsed formats, to the sizes of encoded
 * messages, and finally to random values that must come back unchanged after encoding and
 * decoding.
 */
#include "protocol/MsgTable.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "tests/support/protocol/RecordingHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct FixtureRow {
    int type;
    std::string name;
    std::string format;
    std::string direction;
    std::string slot; // "-" for none
};

// Reads tab-separated rows, skipping blank lines and those starting with '#'. A file that cannot
// be opened gives no rows, which the caller notices by its check for 131. A type that is not a
// number makes std::stoi throw.
std::vector<FixtureRow> ReadFixture()
{
    std::vector<FixtureRow> rows;
    std::ifstream in(VNW_MESSAGE_ROWS);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream fields(line);
        FixtureRow row;
        std::string type;
        std::getline(fields, type, '\t');
        std::getline(fields, row.name, '\t');
        std::getline(fields, row.format, '\t');
        std::getline(fields, row.direction, '\t');
        std::getline(fields, row.slot, '\t');
        row.type = std::stoi(type);
        // The format column needs both quotes: a column of two quotes alone becomes the empty
        // format, because substr(1, 0) is empty.
        row.format = row.format.substr(1, row.format.size() - 2); // drop the quotes
        rows.push_back(row);
    }
    return rows;
}

TEST(MessageTable, MatchesTheFixtureRowForRow)
{
    std::vector<FixtureRow> fixture = ReadFixture();
    ASSERT_EQ(fixture.size(), 131u);
    ASSERT_EQ(kMsgRowCount, 131);

    std::map<int, const MsgRow*> byType;
    // emplace reports false when the key is present already, so two rows sharing a type fail here
    // instead of one hiding the other.
    for (const MsgRow& row : g_msgRows)
        EXPECT_TRUE(byType.emplace(row.type, &row).second) << "duplicate type " << row.type;
    std::set<std::string> names;
    for (const FixtureRow& expected : fixture) {
        auto it = byType.find(expected.type);
        ASSERT_NE(it, byType.end()) << expected.type;
        const MsgRow& row = *it->second;
        EXPECT_EQ(row.name, expected.name) << expected.type;
        EXPECT_EQ(row.format, expected.format) << expected.type;
        // A row without a slot holds a null pointer, which is compared as the "-" that the fixture
        // uses.
        EXPECT_EQ(row.slot ? row.slot : "-", expected.slot) << expected.type;
        // Unique names also show that no table row was matched twice. With 131 rows on both sides,
        // each one has therefore been compared.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    // A few constants by name, so the generated ones are checked too.
    EXPECT_EQ(MSG_BUNDLE, 1);
    EXPECT_EQ(MSG_KEEP_ALIVE_REPLY, 107);
    EXPECT_EQ(MSG_KEEP_ALIVE, 207);
    EXPECT_EQ(MSG_LOG_ON, 601);
    EXPECT_EQ(MSG_GAME_MESSAGE, 703);
    EXPECT_EQ(MSG_GAME_POINT_MESSAGE, 704);
    EXPECT_EQ(MSG_TYPE_955, 955);
}

TEST(MessageTable, DefineFillsEveryTypeInOrder)
{
    FrmtCtrl table;
    ASSERT_TRUE(MsgDef().Define(&table));
    EXPECT_EQ(table.GetCount(), 131);

    std::vector<int> order;
    for (LstNode* node = table.GetList().GetHead(); node; node = node->m_pNext)
        order.push_back(static_cast<const Format*>(node->m_pData)->GetMsgType());
    // Gives the position of a type in the list, or the list size if it is absent. Two absent types
    // would give equal positions and fail the check below.
    auto at = [&](int type) { return std::find(order.begin(), order.end(), type) - order.begin(); };
    // Type 638 stands directly before 637, so the list follows the order of definition and not the
    // numeric order.
    EXPECT_EQ(at(638) + 1, at(637));

    int empty = 0;
    for (const MsgRow& row : g_msgRows) {
        const Format* format = table.Find(row.type);
        ASSERT_NE(format, nullptr) << row.type;
        Format reparsed;
        // Parsing an empty text gives 0, which is no error for a message without fields. Such rows
        // are checked by their field count instead.
        if (*row.format) {
            EXPECT_EQ(reparsed.Parse(row.format), 1) << row.type;
        } else {
            ++empty;
            EXPECT_EQ(format->GetFieldCount(), 0) << row.type;
        }
    }
    EXPECT_EQ(empty, 16);
    EXPECT_EQ(table.Find(622)->GetFieldCount(), 23);
}

// Sizes follow from the format alone.
TEST(MessageTable, EncodedSizes)
{
    auto table = vnw::test::TestMessageTable();
    MsgCodec codec(table);
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    for (int32_t type :
        {MSG_KEEP_ALIVE, MSG_KEEP_ALIVE_REPLY, MSG_GAME_CONNECTING, MSG_LEAVE_GAME, MSG_START_GAME}) {
        ASSERT_EQ(codec.BeginEncode(type), 1);
        ASSERT_EQ(codec.Encode(buffer, length), 1) << type;
        EXPECT_EQ(length, 12u) << type;
    }
    // The 116 bytes are the 12 of a message encoded without setting fields, the 100 data bytes and
    // 4 more for the block.
    std::vector<uint8_t> data(100, 0x5A);
    ASSERT_EQ(codec.BeginEncode(MSG_GAME_MESSAGE), 1);
    ASSERT_EQ(codec.SetFieldB(0, data.data(), 100), 1);
    ASSERT_EQ(codec.Encode(buffer, length), 1);
    EXPECT_EQ(length, 116u);

    // Five characters add 7 bytes to the base of 12, so each text costs one byte more than its
    // characters.
    ASSERT_EQ(codec.BeginEncode(MSG_LOG_ON), 1);
    ASSERT_EQ(codec.SetFieldS(0, "ab"), 1);
    ASSERT_EQ(codec.SetFieldS(1, "cde"), 1);
    ASSERT_EQ(codec.Encode(buffer, length), 1);
    EXPECT_EQ(length, 19u);
}

// Random values through every format of the table: encode, decode, compare.
TEST(MessageTable, EveryFormatRoundTripsRandomValues)
{
    auto table = vnw::test::TestMessageTable();
    // The fixed seed repeats the same generator sequence in each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(20240611);
    // Makes a text of 0 to max bytes. Zero is left out because the texts are passed as C strings,
    // where it would cut them short; 1 + rng() % 255 stays within 1 to 255.
    auto randomText = [&](std::size_t max) {
        std::string s(rng() % (max + 1), ' ');
        for (char& c : s)
            c = static_cast<char>(1 + rng() % 255); // any byte but zero
        return s;
    };
    for (int round = 0; round < 20; ++round) {
        for (const MsgRow& row : g_msgRows) {
            const Format* format = table->Find(row.type);
            ASSERT_NE(format, nullptr);
            std::vector<int16_t> d(format->GetTypeCount(FIELD_D)), l(format->GetTypeCount(FIELD_L));
            std::vector<int32_t> i(format->GetTypeCount(FIELD_I));
            std::vector<float> f(format->GetTypeCount(FIELD_F));
            std::vector<uint8_t> c(format->GetTypeCount(FIELD_C));
            std::vector<std::string> s(format->GetTypeCount(FIELD_S));
            std::vector<std::vector<uint8_t>> b(format->GetTypeCount(FIELD_B));
            // Fields of these two types could not be filled through the codec, so a new row using
            // them must stop the test instead of passing unchecked.
            ASSERT_EQ(format->GetTypeCount(FIELD_LF) + format->GetTypeCount(FIELD_T), 0)
                << "no setter for these";

            MsgCodec out(table);
            ASSERT_EQ(out.BeginEncode(row.type), 1);
            // The assignment inside the argument stores the value for the later comparison and
            // sends that same value. The loops below work alike.
            for (std::size_t k = 0; k < d.size(); ++k)
                ASSERT_EQ(out.SetFieldD(int(k), d[k] = static_cast<int16_t>(rng())), 1);
            for (std::size_t k = 0; k < l.size(); ++k)
                ASSERT_EQ(out.SetFieldL(int(k), l[k] = static_cast<int16_t>(rng())), 1);
            for (std::size_t k = 0; k < i.size(); ++k)
                ASSERT_EQ(out.SetFieldI(int(k), i[k] = static_cast<int32_t>(rng())), 1);
            for (std::size_t k = 0; k < f.size(); ++k)
                ASSERT_EQ(
                    out.SetFieldF(int(k), f[k] = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng)), 1);
            for (std::size_t k = 0; k < c.size(); ++k)
                ASSERT_EQ(out.SetFieldC(int(k), c[k] = static_cast<uint8_t>(rng())), 1);
            for (std::size_t k = 0; k < s.size(); ++k)
                ASSERT_EQ(out.SetFieldS(int(k), (s[k] = randomText(40)).c_str()), 1);
            for (std::size_t k = 0; k < b.size(); ++k) {
                // A block has 0 to 301 bytes: up to 300 from the text and sometimes a final zero.
                // An empty one passes length 0 with a data pointer that may be null.
                std::string bytes = randomText(300);
                b[k].assign(bytes.begin(), bytes.end());
                if (rng() % 4 == 0)
                    b[k].push_back(0); // blocks may hold zero bytes
                ASSERT_EQ(out.SetFieldB(int(k), b[k].data(), int32_t(b[k].size())), 1);
            }
            uint8_t* wire = nullptr;
            uint32_t length = 0;
            ASSERT_EQ(out.Encode(wire, length), 1) << row.type;

            // Decoding uses a separate codec, so values left in the encoder cannot make a lost
            // field look right.
            MsgCodec in(table);
            ASSERT_EQ(in.DecodeFrom(wire, length), 1) << row.type;
            EXPECT_EQ(in.m_nType, uint32_t(row.type));
            for (std::size_t k = 0; k < d.size(); ++k) {
                int16_t v = 0;
                EXPECT_TRUE(in.GetFieldD(int(k), v) && v == d[k]);
            }
            for (std::size_t k = 0; k < l.size(); ++k) {
                int16_t v = 0;
                EXPECT_TRUE(in.GetFieldL(int(k), v) && v == l[k]);
            }
            for (std::size_t k = 0; k < i.size(); ++k) {
                int32_t v = 0;
                EXPECT_TRUE(in.GetFieldI(int(k), v) && v == i[k]);
            }
            for (std::size_t k = 0; k < f.size(); ++k) {
                float v = 0;
                // Exact equality is right here, because the float should travel without conversion
                // or rounding.
                EXPECT_TRUE(in.GetFieldF(int(k), v) && v == f[k]);
            }
            for (std::size_t k = 0; k < c.size(); ++k) {
                uint8_t v = 0;
                EXPECT_TRUE(in.GetFieldC(int(k), v) && v == c[k]);
            }
            for (std::size_t k = 0; k < s.size(); ++k) {
                RQString v;
                EXPECT_TRUE(in.GetFieldS(int(k), v) && v == s[k].c_str()) << row.type << " s" << k;
            }
            for (std::size_t k = 0; k < b.size(); ++k) {
                // The target gets the sent size before GetFieldB fills it. Starting n at -1 keeps
                // an untouched length from passing as that of an empty block.
                std::vector<uint8_t> v(b[k].size());
                int32_t n = -1;
                EXPECT_TRUE(in.GetFieldBLength(int(k), n) && n == int32_t(b[k].size()));
                EXPECT_TRUE(in.GetFieldB(int(k), v.data(), n) && v == b[k]) << row.type << " b" << k;
            }
        }
    }
}

} // namespace
