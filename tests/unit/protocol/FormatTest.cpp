/*
 * Checks the text parser for message formats, the table that keeps one parsed format per message
 * type, and the string class both are fed with. Format splits a text into fields, each with a type
 * code and an index that counts within its own type. FrmtCtrl holds Format objects in a list and
 * looks them up by message type, parsing again into the existing object when a type is added
 * twice. The RQString tests fix the length limit and the storage rules that such texts depend on.
 */
#include "protocol/Format.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/RQString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One format text with its expected outcome. The vectors list the fields that remain even when
// result is 0, because parsing keeps what it read before the failing token: "%i %q %s" gives 0
// with one field.
struct ParseCase {
    const char* text;
    int result;
    std::vector<int> types;
    std::vector<int> indexes;
};

class FormatParse : public testing::TestWithParam<ParseCase> { };

TEST_P(FormatParse, GivesResultAndFields)
{
    const ParseCase& c = GetParam();
    Format format;
    EXPECT_EQ(format.Parse(c.text), c.result);
    // This has to stop the test on a mismatch, since the loop below uses the field number as an
    // index into the expected vectors.
    ASSERT_EQ(format.GetFieldCount(), static_cast<int>(c.types.size()));
    // Counts the expected types independently of the parser. The last loop then also covers codes
    // that do not occur in the text, whose count must be 0.
    int perType[kFieldTypeCount] = {};
    for (int i = 0; i < format.GetFieldCount(); ++i) {
        EXPECT_EQ(format.GetType(i), c.types[i]) << "field " << i;
        if (!c.indexes.empty()) {
            EXPECT_EQ(format.GetIndex(i), c.indexes[i]) << "field " << i;
        }
        ++perType[c.types[i]];
    }
    for (int code = 0; code < kFieldTypeCount; ++code)
        EXPECT_EQ(format.GetTypeCount(code), perType[code]) << "code " << code;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, FormatParse, testing::Values(
    ParseCase {"%i %s %b", 1, {1, 7, 8}, {0, 0, 0}},
    ParseCase {"%i %i %s %s %s %s %i %i %i %i %i %i %i %i %i %i %i %i %i %i %i", 1,
        {1, 1, 7, 7, 7, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    ParseCase {"%d %i %f %lf %l %t %c %s %b", 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    ParseCase {"%LF", 1, {3}, {0}},                 // case is ignored
    ParseCase {"%S %B %Lf", 1, {7, 8, 3}, {0, 0, 0}},
    ParseCase {"%l %lf", 1, {4, 3}, {0, 0}},        // "%lf" is its own token, not "%l" + "f"
    ParseCase {"%i\t%s\n%c", 1, {1, 7, 6}, {0, 0, 0}},
    ParseCase {"%i  %s", 1, {1, 7}, {0, 0}},        // runs of white space
    ParseCase {"", 0, {}, {}},
    ParseCase {"%i %q %s", 0, {1}, {0}},            // stops at the unknown token
    ParseCase {"%i %s ", 0, {1, 7}, {0, 0}},        // a trailing blank ends in an empty token
    ParseCase {" %i", 0, {}, {}},                   // a leading blank fails at once
    ParseCase {"%ii", 0, {}, {}},                   // whole tokens only
    ParseCase {"%i %iiiiiiiiiiiiiiiiiiiiiiiiiiii", 0, {1}, {0}}));  // longer than the token buffer
// clang-format on

TEST(Format, ParseAgainReplacesTheFields)
{
    Format format;
    ASSERT_EQ(format.Parse("%s %s %s"), 1);
    // The second parse has to drop the three earlier fields; if it appended, the field count would
    // be 4 and FIELD_S would still count 3.
    ASSERT_EQ(format.Parse("%i"), 1);
    EXPECT_EQ(format.GetFieldCount(), 1);
    EXPECT_EQ(format.GetTypeCount(FIELD_S), 0);
    EXPECT_EQ(format.GetTypeCount(FIELD_I), 1);
    // Valid codes run from 0 to 8, so -1 and 9 are the nearest values outside and must give 0
    // instead of reading past the counters.
    EXPECT_EQ(format.GetTypeCount(-1), 0);
    EXPECT_EQ(format.GetTypeCount(9), 0);
}

TEST(FrmtCtrl, AddFindAndReplace)
{
    FrmtCtrl table;
    EXPECT_EQ(table.Find(5), nullptr);
    // A new type is added whatever its parse gives.
    EXPECT_NE(table.Add(5, RQString("%i %q")), 0);
    EXPECT_NE(table.Add(3, RQString("")), 0);
    EXPECT_NE(table.Add(9, RQString("%s")), 0);
    EXPECT_EQ(table.GetCount(), 3);

    // The pointer is kept across the second Add for type 5 and compared afterwards, which proves
    // that holders of a Format see the new definition.
    const Format* five = table.Find(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->GetMsgType(), 5);
    EXPECT_EQ(five->GetFieldCount(), 1);

    // The last definition wins, in the same object, and the parse result is reported.
    EXPECT_EQ(table.Add(5, RQString("%s %s")), 1);
    // The trailing blank makes this parse fail, yet type 9 already exists, so the failure is
    // returned and the count stays at 3.
    EXPECT_EQ(table.Add(9, RQString("%s ")), 0);
    EXPECT_EQ(table.GetCount(), 3);
    EXPECT_EQ(table.Find(5), five);
    EXPECT_EQ(five->GetTypeCount(FIELD_S), 2);
    EXPECT_EQ(five->GetTypeCount(FIELD_I), 0);

    // The misses cover a gap between stored types, a value above the largest and a negative one.
    EXPECT_EQ(table.Find(4), nullptr);
    EXPECT_EQ(table.Find(10), nullptr);
    EXPECT_EQ(table.Find(-1), nullptr);

    // The list keeps the order of addition.
    std::vector<int> order;
    for (LstNode* node = table.GetList().GetHead(); node; node = node->m_pNext)
        order.push_back(static_cast<const Format*>(node->m_pData)->GetMsgType());
    EXPECT_EQ(order, (std::vector<int> {5, 3, 9}));
}

TEST(RQString, LengthLimitIs32767)
{
    // The two texts lie on either side of the limit: 32767 characters are accepted and 32768 are
    // refused.
    std::string longest(RQString::kMaxLength, 'x');
    std::string tooLong(RQString::kMaxLength + 1, 'y');

    RQString accepted(longest.c_str());
    EXPECT_EQ(accepted.GetLength(), RQString::kMaxLength);
    EXPECT_EQ(accepted, longest.c_str());

    RQString refused(tooLong.c_str());
    EXPECT_EQ(refused.GetLength(), 0);
    EXPECT_EQ(refused, "");

    // A refused text leaves an existing string as it was, whereas a refused constructor argument
    // leaves an empty one.
    RQString kept("keep");
    kept = tooLong.c_str();
    EXPECT_EQ(kept, "keep");
    EXPECT_FALSE(kept.Assign(tooLong.data(), tooLong.size()));
    EXPECT_EQ(kept, "keep");
}

TEST(RQString, AssignmentCopiesAndGrowsOnlyWhenNeeded)
{
    RQString empty;
    EXPECT_EQ(empty.GetLength(), 0);
    // An empty string has no storage, yet GetText must still return a readable empty text and not
    // null.
    EXPECT_EQ(empty.GetCapacity(), 0);
    EXPECT_STREQ(empty.GetText(), "");

    RQString s("abcdef");
    EXPECT_EQ(s.GetCapacity(), 6);
    s = "ab";
    EXPECT_EQ(s.GetLength(), 2);
    EXPECT_EQ(s.GetCapacity(), 6); // shorter text keeps the storage
    s = "abcdefgh";
    EXPECT_EQ(s.GetCapacity(), 8); // exactly the new length
    // Going through a reference makes this a self-assignment, which must not release or overwrite
    // the text before it is copied.
    RQString& alias = s;
    s = alias;
    EXPECT_EQ(s, "abcdefgh");
    s = nullptr;
    EXPECT_EQ(s, "");

    RQString copy(RQString("x y"));
    RQString other;
    other = copy;
    EXPECT_EQ(other, copy);
    EXPECT_TRUE("x y" == other);
    EXPECT_TRUE(other != "X Y"); // case matters
    EXPECT_TRUE("x" != other);
}

} // namespace
