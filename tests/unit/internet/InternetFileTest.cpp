// The internet file classes over a scripted "wininet.dll".
#include "FakeWinInet.h"
#include "web/VInternet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class InternetFileTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so no script, count or error carries over
    // from one test to the next.
    FakeWinInetScope m_scope;

    static VInternetFile ReadFile()
    {
        return VInternetFile(FakeHandle(), nullptr, "/obj", "server", 5, TRUE);
    }

    // Every line ReadString(string) gives for the scripted chunks.
    static std::vector<std::string> Lines(std::deque<std::string> chunks)
    {
        // Only the chunks are replaced here; readSizes and closes go on adding up when a test
        // calls this several times.
        Fake().chunks = std::move(chunks);
        VInternetFile file = ReadFile();
        std::vector<std::string> lines;
        std::string line;
        // The loop ends at the first false, so a blank line has to come back as true with an empty
        // string: otherwise "\n\n" would give no lines instead of two.
        while (file.ReadString(line))
            lines.push_back(line);
        return lines;
    }
};

TEST_F(InternetFileTest, ReadStringSplitsLinesAndDropsEveryCr)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Lines({"one\r\ntwo\r\n"}), (V {"one", "two"}));
    EXPECT_EQ(Lines({"a\rb\nc"}), (V {"ab", "c"})); // lone CR dropped, no final LF
    // The CR ends the second chunk and its LF starts the third, so a line and its ending must be
    // put together across reads.
    EXPECT_EQ(Lines({"sp", "lit\r", "\nnext\n"}), (V {"split", "next"}));
    EXPECT_EQ(Lines({"\n\n"}), (V {"", ""}));
    EXPECT_EQ(Lines({}), V {});
    for (size_t n : {126u, 127u, 128u, 300u}) {
        SCOPED_TRACE(n);
        std::string longLine(n, 'x');
        EXPECT_EQ(Lines({longLine + "\r\nend\n"}), (V {longLine, "end"}));
        EXPECT_EQ(Lines({longLine}), (V {longLine}));
    }
}

TEST_F(InternetFileTest, ReadStringIntoABufferKeepsTheLfAndStopsAtTheLimit)
{
    Fake().chunks = {"abcdef\r\ngh"};
    VInternetFile file = ReadFile();
    char buffer[5];
    // Five bytes hold four characters and the zero, so the first line takes two calls: "abcd",
    // then "ef\n" with the CR dropped. "gh" ends because the data runs out, and null comes only
    // from the call after it.
    EXPECT_STREQ(file.ReadString(buffer, 5), "abcd");
    EXPECT_STREQ(file.ReadString(buffer, 5), "ef\n");
    EXPECT_STREQ(file.ReadString(buffer, 5), "gh");
    EXPECT_EQ(file.ReadString(buffer, 5), nullptr);
    // No room for the zero: nothing is stored and nothing read.
    buffer[0] = 'q';
    EXPECT_EQ(file.ReadString(buffer, 0), nullptr);
    EXPECT_EQ(buffer[0], 'q');
}

TEST_F(InternetFileTest, BufferedReadsServeRefillAndGoDirectForLargeRequests)
{
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>('a' + i % 26);
    Fake().chunks = {data};
    VInternetFile file = ReadFile();
    ASSERT_TRUE(file.SetReadBufferSize(64));
    char out[300] = {};

    EXPECT_EQ(file.Read(out, 10), 10u); // refill of 64, 10 served
    EXPECT_EQ(file.Read(out + 10, 50), 50u); // from the buffer only
    EXPECT_EQ(file.Read(out + 60, 20), 20u); // 4 left, refill, 16 more
    EXPECT_EQ(file.Read(out + 80, 100), 100u); // 48 buffered, then one direct read of 52
    EXPECT_EQ(std::string(out, 180), data.substr(0, 180));
    // These are the sizes asked of the fake, not those passed to Read. 64 + 64 + 52 = 180 is
    // exactly what was handed out, so the buffer is empty here and may be removed next.
    EXPECT_EQ(Fake().readSizes, (std::vector<DWORD> {64, 64, 52}));

    // Without a buffer, one read of the count asked for.
    ASSERT_TRUE(file.SetReadBufferSize(0));
    EXPECT_EQ(file.Read(out, 120), 120u);
    EXPECT_EQ(std::string(out, 120), data.substr(180));
    EXPECT_EQ(Fake().readSizes.back(), 120u);
    EXPECT_EQ(file.Read(out, 10), 0u);
}

TEST_F(InternetFileTest, ResizingTheBufferKeepsUnreadBytes)
{
    Fake().chunks = {"0123456789"};
    VInternetFile file = ReadFile();
    ASSERT_TRUE(file.SetReadBufferSize(8));
    char out[16] = {};
    // The refill takes 8 bytes and serves 3, which leaves the read position at 3 with 5 bytes
    // unread; the sizes below are judged against that.
    ASSERT_EQ(file.Read(out, 3), 3u);
    EXPECT_TRUE(file.SetReadBufferSize(0xFFFFFFFFu));
    EXPECT_FALSE(file.SetReadBufferSize(2)); // below the read position
    EXPECT_FALSE(file.SetReadBufferSize(0)); // would drop 5 unread bytes
    ASSERT_TRUE(file.SetReadBufferSize(32));
    // Five of these bytes come from the kept buffer and two, "89", from the fake, so a lost or
    // repeated byte would show in the joined text.
    EXPECT_EQ(file.Read(out + 3, 7), 7u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
}

TEST_F(InternetFileTest, MisuseThrowsWithTheErrorAndTheContext)
{
    VInternetFile file = ReadFile();
    // Returns the error carried by the exception, or 0 if nothing was thrown. No case below
    // expects 0, so a call that fails to throw fails its check. Context 5 is what both files are
    // built with.
    auto errorOf = [](auto&& call) -> DWORD {
        try {
            call();
        } catch (const VInternetException& e) {
            EXPECT_EQ(e.m_dwContext, 5u);
            return e.m_dwError;
        }
        return 0;
    };
    char b[4];
    // The fake's pointer function sets one error only, so a different one here shows that method 3
    // is refused before reaching it, while method 0 gets through.
    EXPECT_EQ(errorOf([&] { file.Seek(0, 3); }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(errorOf([&] { file.Seek(0, 0); }), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(errorOf([&] { file.Write("x", 1); }), ERROR_INVALID_HANDLE);

    // The last argument sets the direction: FALSE makes a file for writing, and reading or seeking
    // in it is reported as a bad handle.
    VInternetFile writer(FakeHandle(), nullptr, "/obj", "server", 5, FALSE);
    EXPECT_EQ(errorOf([&] { writer.Read(b, 4); }), ERROR_INVALID_HANDLE);
    EXPECT_EQ(errorOf([&] { writer.Seek(0, 0); }), ERROR_INVALID_HANDLE);

    // Stays set to the end of the test. The read after Close() would report this same error if it
    // reached the fake, so ERROR_INVALID_HANDLE proves that it did not.
    Fake().readError = ERROR_INTERNET_CONNECTION_RESET;
    EXPECT_EQ(errorOf([&] { file.Read(b, 4); }), ERROR_INTERNET_CONNECTION_RESET);

    file.Close();
    EXPECT_EQ(Fake().closes, 1);
    EXPECT_EQ(errorOf([&] { file.Read(b, 4); }), ERROR_INVALID_HANDLE);
    EXPECT_EQ(file.GetLength(), 0u);
}

TEST_F(InternetFileTest, AbortClosesAndForgetsTheName)
{
    VInternetFile file = ReadFile();
    Fake().available = 77;
    EXPECT_EQ(file.GetLength(), 77u);
    EXPECT_EQ(file.GetFileName(), "/obj");
    file.Abort();
    EXPECT_EQ(file.GetFileName(), "");
    EXPECT_EQ(Fake().closes, 1);
}

TEST_F(InternetFileTest, ExtendedErrorTextIsTheServersLastReply)
{
    Fake().lastResponse = "550 /nowhere: No such file or directory.";
    VInternetException e(1, ERROR_INTERNET_EXTENDED_ERROR);
    char text[256];
    ASSERT_TRUE(e.GetErrorMessage(text, sizeof text));
    EXPECT_STREQ(text, "550 /nowhere: No such file or directory.");
    char small[8];
    // Eight bytes take 7 characters and the zero; a text cut short still counts as success.
    ASSERT_TRUE(e.GetErrorMessage(small, sizeof small));
    EXPECT_STREQ(small, "550 /no");

    Fake().lastResponse.clear();
    EXPECT_FALSE(e.GetErrorMessage(text, sizeof text));
    // Failure still writes an empty string, so the earlier message does not stay in the buffer.
    EXPECT_STREQ(text, "");

    VInternetException timeout(1, ERROR_INTERNET_TIMEOUT);
    ASSERT_TRUE(timeout.GetErrorMessage(text, sizeof text));
    EXPECT_STREQ(text, "The operation timed out.");
    EXPECT_FALSE(VInternetException(1, 4242).GetErrorMessage(text, sizeof text));
}

TEST_F(InternetFileTest, HandleTypesAndVerbs)
{
    Fake().handleType = INTERNET_HANDLE_TYPE_FTP_FILE;
    EXPECT_EQ(GetInternetHandleType(FakeHandle()), 7u);
    // The fake gives every handle the same type without looking at it, so 4096 for null has to be
    // decided before the query is made.
    EXPECT_EQ(GetInternetHandleType(nullptr), 4096u);
    EXPECT_STREQ(VHttpConnection::VerbText(1), "GET");
    EXPECT_STREQ(VHttpConnection::VerbText(6), "UNLINK");
    EXPECT_STREQ(VHttpConnection::VerbText(7), "");
    EXPECT_STREQ(VHttpConnection::VerbText(-1), "");
    VHttpFile http(FakeHandle(), nullptr, "/a/b.gif", "host", "GET", 1);
    EXPECT_EQ(http.GetFileURL(), "http://host/a/b.gif");
}

} // namespace
