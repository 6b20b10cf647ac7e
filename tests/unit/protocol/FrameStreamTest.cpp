// A TCP stream's frames read in batches: every whole frame of a read handed out in order, a
// frame split over reads put together, empty frames skipped, a broken length or the stream's
// end reported, waits only on the one descriptor.
#include "protocol/FrameStream.h"
#include "platform/Winsock.h"
#include "protocol/RQComSoc.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes framed bytes into one end of a local socket pair and lets a `FrameStream` read from the
// other. A frame is a four-byte length, highest byte first, followed by its body. The tests follow
// the stream's cycle: `Read` or `ReadWaiting` fetches bytes, `Next` hands out whole frames until
// none is left, and `Held`, `Drained` and `Error` tell what remains. A partial frame stays in the
// stream between reads, so the order of writes and reads decides each expected count.
Bytes Framed(const std::string& body)
{
    const auto n = static_cast<uint32_t>(body.size());
    Bytes out(4 + body.size());
    // A body of 300 bytes gives the length bytes 0, 0, 1, 44.
    out[0] = static_cast<uint8_t>(n >> 24);
    out[1] = static_cast<uint8_t>(n >> 16);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = static_cast<uint8_t>(n);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

// Makes one buffer of several frames, so that a single write delivers them together.
Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Descriptor 0 of the pair is the reading end and 1 the writing end; -1 marks one that is not
// open.
class FrameStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0); }
    void TearDown() override
    {
        for (int fd : m_fds)
            if (fd >= 0)
                close(fd);
    }
    // Expects the write to take everything at once. It blocks when the socket's buffer is full, so
    // a large write may need a reader on another thread.
    void Put(const Bytes& bytes)
    {
        ASSERT_EQ(write(m_fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Every frame the stream holds now.
    std::vector<std::string> Frames(FrameStream& stream)
    {
        // The frames are copied into strings, so the result does not depend on the stream's buffer
        // afterwards.
        std::vector<std::string> out;
        const uint8_t* frame = nullptr;
        uint32_t length = 0;
        while (stream.Next(frame, length))
            out.emplace_back(reinterpret_cast<const char*>(frame), length);
        return out;
    }
    int Reader() const { return m_fds[0]; }

    int m_fds[2] = {-1, -1};
};

TEST_F(FrameStreamTest, OneReadHandsOutEveryWholeFrameAndKeepsTheSplitOneForTheNext)
{
    FrameStream stream(64);
    // 104 bytes with the length. The first 30 sent below are the 4 length bytes and 26 of the
    // body.
    Bytes third = Framed(std::string(100, 'c'));
    Put(Join({Framed("one"), Framed(""), Framed("two"), Bytes(third.begin(), third.begin() + 30)}));
    // 7 bytes for "one", 4 for the empty frame, 7 for "two" and 30 of the split one: 48, which is
    // below the batch size of 64.
    EXPECT_EQ(stream.Read(Reader()), 4 + 3 + 4 + 4 + 3 + 30);
    EXPECT_EQ(Frames(stream), (std::vector<std::string> {"one", "two"})) << "the empty frame carries nothing";
    EXPECT_EQ(stream.Held(), 30u);
    EXPECT_TRUE(stream.Drained()) << "the read took all there was";
    EXPECT_EQ(stream.Read(Reader()), 0) << "nothing more there yet";
    EXPECT_TRUE(Frames(stream).empty());
    // The missing 74 bytes arrive with another whole frame behind them, so the joined frame must
    // end exactly where the next begins.
    Put(Join({Bytes(third.begin() + 30, third.end()), Framed("four")}));
    EXPECT_GT(stream.Read(Reader()), 0);
    EXPECT_EQ(Frames(stream), (std::vector<std::string> {std::string(100, 'c'), "four"}));
    EXPECT_EQ(stream.Held(), 0u);
    EXPECT_EQ(stream.Error(), 0);
}

TEST_F(FrameStreamTest, TheLargestFrameFitsBesideAFullBatch)
{
    FrameStream stream(16);
    const std::string largest(RQ_MAX_FRAME, 'x');
    // Written from a thread of its own because the write may block until the reader has made room.
    std::thread writer([&] { Put(Join({Framed("a"), Framed(largest), Framed("b")})); });
    std::vector<std::string> got;
    while (got.size() < 3 && stream.Error() == 0) {
        // A read of 0 means nothing has arrived yet, so the loop waits for the descriptor instead
        // of spinning.
        if (stream.Read(Reader()) == 0) {
            EXPECT_EQ(FrameStream::Wait(Reader(), 5000), 0);
        }
        for (auto& frame : Frames(stream))
            got.push_back(std::move(frame));
    }
    writer.join();
    EXPECT_EQ(got, (std::vector<std::string> {"a", largest, "b"}));
}

TEST_F(FrameStreamTest, AReadThatFillsItsRoomLeavesTheRestForTheNext)
{
    FrameStream stream(16);
    const std::string large(40000, 'x');
    Put(Join({Framed(large), Framed(large)}));
    // The room is the batch size plus one largest frame with its length. With a limit of 65535
    // that is 65555 bytes, while two frames of 40004 make 80008, so the second is cut and finished
    // by the next read.
    EXPECT_EQ(stream.Read(Reader()), 16 + 4 + RQ_MAX_FRAME);
    EXPECT_FALSE(stream.Drained()) << "more may be there";
    EXPECT_EQ(Frames(stream), (std::vector<std::string> {large}));
    EXPECT_GT(stream.Read(Reader()), 0);
    EXPECT_TRUE(stream.Drained());
    EXPECT_EQ(Frames(stream), (std::vector<std::string> {large}));
}

TEST_F(FrameStreamTest, ABrokenLengthOrTheStreamsEndIsReported)
{
    // The length bytes 0, 1, 0, 0 mean 65536, one above the limit. The last case promises 9 bytes
    // and delivers one before the close.
    struct Case {
        const char* what;
        Bytes bytes;
        bool closeAfter;
        int error;
    } cases[] = {
        {"a length above 65535", Join({Framed("ok"), Bytes {0, 1, 0, 0, 'x'}}), false, RQ_ERR_LENGTH},
        {"the peer closed", Framed("ok"), true, vnw::WSAECONNRESET},
        {"closed within a frame", Join({Framed("ok"), Bytes {0, 0, 0, 9, 'x'}}), true, vnw::WSAECONNRESET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new socket pair for each case, since the one before may have an end closed.
        TearDown();
        SetUp();
        FrameStream stream;
        Put(c.bytes);
        if (c.closeAfter) {
            close(m_fds[1]);
            // Keeps `TearDown` from closing the same number twice.
            m_fds[1] = -1;
        }
        EXPECT_GT(stream.Read(Reader()), 0);
        EXPECT_EQ(Frames(stream), (std::vector<std::string> {"ok"})) << "what came before stays good";
        if (c.closeAfter) {
            EXPECT_EQ(FrameStream::Wait(Reader(), 5000), 0) << "the end wakes a wait";
            EXPECT_EQ(stream.Read(Reader()), -1);
        }
        // For the bad length the error is there once the good frames are taken, without a second
        // read; for a close it takes the read that meets the end.
        EXPECT_EQ(stream.Error(), c.error);
        EXPECT_EQ(stream.Read(Reader()), -1) << "a broken stream stays broken";
    }
}

// The system call a thread of this process is blocked in, -1 when it runs.
long BlockedIn(pid_t thread)
{
    // Linux starts this file with the call's number, or with the word "running" for a thread that
    // is not blocked.
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    // A failed conversion can set `number` to 0, itself a valid call number, so failure has to be
    // answered with -1 explicitly.
    return in >> number ? number : -1;
}

TEST_F(FrameStreamTest, AWaitingReadEndsWithTheFirstBytesItsTimeLimitOrAShutdown)
{
    EXPECT_FALSE(FrameStream::LimitWaitingReads(-1, 50));
    EXPECT_FALSE(FrameStream::LimitWaitingReads(Reader(), 0)) << "0 would mean no limit";
    ASSERT_TRUE(FrameStream::LimitWaitingReads(Reader(), 50));
    FrameStream stream;
    EXPECT_EQ(stream.ReadWaiting(Reader()), 0) << "the time limit passed";
    EXPECT_TRUE(stream.Drained());
    EXPECT_EQ(stream.Error(), 0);

    // Long enough that the limit cannot be what ends the reads below.
    ASSERT_TRUE(FrameStream::LimitWaitingReads(Reader(), 60000));
    // The shutdown comes last because it leaves both the socket and the stream unusable.
    struct Case {
        const char* what;
        bool shutDown;
    } cases[] = {{"bytes written meanwhile", false}, {"the socket shut down meanwhile", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<pid_t> reader {0};
        std::thread other([&] {
            // Holds back until the main thread is really blocked in its receive call. Acting
            // sooner would test a read that finds its bytes already there.
            while (reader == 0 || BlockedIn(reader) != SYS_recvfrom)
                std::this_thread::yield();
            if (c.shutDown)
                shutdown(Reader(), SHUT_RDWR);
            else
                Put(Framed("late"));
        });
        // Set after the other thread has started; until then that thread sees 0 and keeps
        // yielding.
        reader = static_cast<pid_t>(syscall(SYS_gettid));
        const int read = stream.ReadWaiting(Reader());
        other.join();
        if (c.shutDown) {
            EXPECT_EQ(read, -1);
            EXPECT_EQ(stream.Error(), vnw::WSAECONNRESET);
        } else {
            // 4 length bytes and the 4 of "late".
            EXPECT_EQ(read, 8);
            EXPECT_EQ(Frames(stream), (std::vector<std::string> {"late"}));
        }
    }
}

TEST_F(FrameStreamTest, AWaitEndsWhenTheDescriptorIsReadableOrItsTimeIsUp)
{
    // A limit of 0 looks once without waiting, and -2 says that the time ran out.
    EXPECT_EQ(FrameStream::Wait(Reader(), 0), -2);
    Put(Framed("x"));
    EXPECT_EQ(FrameStream::Wait(Reader(), 5000), 0);
    EXPECT_EQ(FrameStream::Wait(-1, 0), -2) << "a negative descriptor is never ready";
}

} // namespace
