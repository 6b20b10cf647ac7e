// The part of a length word that comes before the rest, over the scripted fake. The fake's
// select ignores the low-water mark, as Linux does when the bytes hold its buffer full: then the
// peer sends nothing more until they are read.
#include "FakeNet.h"

using namespace vnw;
using namespace vnw::test;

namespace {

TEST_F(FakeNetTest, APartOfALengthWordIsTakenSoTheRestCanCome)
{
    auto s = ConnectedTcp();
    SOCKET id = Id(s);
    // The fake brings the next arrival only once the readable bytes are gone.
    m_fake.Feed(id, std::string("\0\0", 2));
    m_fake.Arrive(id, {std::string("\0\3abc", 5)});
    int got = 0;
    int rounds = 0;
    for (; rounds < 10 && got == 0; ++rounds) {
        int ready = s->Wait(0, 0);
        ASSERT_NE(ready, -1) << s->GetLastError();
        // The bytes taken still count as readable, and nothing of a frame shows yet.
        if (got == 0 && ready == -2) {
            EXPECT_EQ(s->GetReceiveState(), 0);
            char probe[4];
            EXPECT_EQ(s->GetMsg(probe, sizeof probe, 1), 0);
        }
        got = s->ReceiveMsgNoWait();
        ASSERT_GE(got, 0);
    }
    ASSERT_EQ(got, 3);
    EXPECT_LE(rounds, 3);
    char out[3];
    ASSERT_EQ(s->GetMsg(out, 3, 0), 3);
    EXPECT_EQ(std::string(out, 3), "abc");
}

TEST_F(FakeNetTest, ATakenPartCountsAsReadableAndEndsWithTheStream)
{
    auto s = ConnectedTcp();
    SOCKET id = Id(s);
    m_fake.Feed(id, std::string("\0\0\0", 3));
    EXPECT_EQ(s->Wait(0, 0), -2);
    EXPECT_EQ(s->Available(), 3);
    // Without waiting, three bytes are still no length word.
    EXPECT_EQ(s->ReceiveMsgNoWait(), 0);
    EXPECT_EQ(s->GetReceiveState(), 0);
    // The peer goes: the word can never be whole.
    m_fake.ArriveEnd(id);
    EXPECT_EQ(s->Wait(0, 0), -1);
    EXPECT_EQ(s->GetLastError(), WSAECONNRESET);
}

TEST_F(FakeNetTest, ABlockingReceiveFinishesATakenWord)
{
    auto s = ConnectedTcp();
    SOCKET id = Id(s);
    m_fake.Feed(id, std::string("\0", 1));
    m_fake.Arrive(id, {std::string("\0\0\5hello", 8), Frame("again")});
    EXPECT_EQ(s->Wait(0, 0), -2);
    int got = 0;
    for (int i = 0; i < 10 && got == 0; ++i)
        got = s->ReceiveMsg(RQ_MODE_BLOCKING);
    ASSERT_EQ(got, 5);
    char out[5];
    ASSERT_EQ(s->GetMsg(out, 5, 0), 5);
    EXPECT_EQ(std::string(out, 5), "hello");
    // The next frame starts cleanly after it.
    for (int i = 0; i < 10 && (got = s->ReceiveMsg(RQ_MODE_BLOCKING)) == 0; ++i) { }
    ASSERT_EQ(got, 5);
    ASSERT_EQ(s->GetMsg(out, 5, 0), 5);
    EXPECT_EQ(std::string(out, 5), "again");
}

} // namespace
