// Results and global game data against the local cgi programs on 127.0.0.1, in every reply mode,
// with the time limits shortened through the settings.
#include "platform/Settings.h"
#include "protocol/RQComMgr.h"
#include "session/CGameResult.h"
#include "session/CGlobalGameDataRequest.h"
#include "session/CSocketRequest.h"
#include "tools/fakeservice/HttpCgi.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using fakeservice::HttpCgi;

namespace {

// All sixteen values differ, so a lost, shifted or swapped byte shows when the posted id is
// compared.
const BYTE kGameId[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xAF};

// One manager for the whole run, never destroyed: FIXME: ~RQComMgr takes the process-wide
// mutex before the manager's own lock, Startup the other way round, which ThreadSanitizer
// reports for every manager that is started and destroyed.
RQComMgr& Manager()
{
    static RQComMgr* manager = new RQComMgr;
    return *manager;
}

// Copies by iterator, so zero bytes inside the text are kept.
HttpCgi::Bytes ToBytes(const std::string& text)
{
    return HttpCgi::Bytes(text.begin(), text.end());
}

class CgiExchange : public ::testing::Test {
protected:
    // The settings are process-wide, so they are saved before anything changes. httpWaitMs limits
    // a single step of an exchange and httpTotalMs the whole of it; tests may tighten both
    // afterwards.
    void SetUp() override
    {
        m_saved = vnw::GetSettings();
        ASSERT_EQ(Manager().Startup(), 0);
        vnw::Settings& settings = vnw::GetSettings();
        settings.httpHost = "127.0.0.1";
        settings.httpPort = m_cgi.Port();
        settings.httpWaitMs = 2000;
        settings.httpTotalMs = 10000;
    }
    void TearDown() override
    {
        m_cgi.Stop();
        // Pairs with the Startup in SetUp. The manager itself lives on for the next test.
        Manager().Cleanup();
        vnw::GetSettings() = m_saved;
    }

    static CGameResult MakeResult()
    {
        // The array holds 9 bytes with its terminator, so sizeof data - 1 passes 8, including the
        // zero in the middle. That zero checks that the data are sent by length and not as a C
        // string.
        const char data[] = "win\0by 3";
        return CGameResult(kGameId, data, sizeof data - 1, 2, "TagA", "Chess Game", "Ann Member");
    }

    vnw::Settings m_saved;
    HttpCgi m_cgi;
};

TEST_F(CgiExchange, ResultIsPostedAsBuilt)
{
    CGameResult result = MakeResult();
    ASSERT_TRUE(result.Post());

    ASSERT_EQ(m_cgi.Received().size(), 1u);
    HttpCgi::Request seen = m_cgi.Received()[0];
    // Head and body together have to equal the built request byte for byte; the checks below then
    // look at the fields as the cgi understood them.
    EXPECT_EQ(seen.head + seen.body, result.GetRequest());
    ASSERT_EQ(m_cgi.Results().size(), 1u);
    HttpCgi::Result posted = m_cgi.Results()[0];
    EXPECT_EQ(posted.gameId, HttpCgi::Bytes(kGameId, kGameId + 16));
    EXPECT_EQ(posted.number, 2);
    EXPECT_EQ(posted.gameName, "Chess Game");
    EXPECT_EQ(posted.lobbyTag, "TagA");
    EXPECT_EQ(posted.profileName, "Ann Member");
    // The explicit length 8 is needed here, as a plain literal would end at the zero after "win".
    EXPECT_EQ(posted.data, ToBytes(std::string("win\0by 3", 8)));
}

// A result without data in 1 to 255 bytes never reaches the server.
TEST_F(CgiExchange, ResultWithoutDataIsRefusedBeforeAnyContact)
{
    // 256 bytes is one more than allowed. The other two have a valid pointer with length 0, and a
    // null pointer with length 5.
    std::vector<BYTE> big(256, 1);
    BYTE one = 1;
    CGameResult tooLong(kGameId, big.data(), 256, 1, "TagA", "Game", "Ann");
    CGameResult empty(kGameId, &one, 0, 1, "TagA", "Game", "Ann");
    CGameResult missing(kGameId, nullptr, 5, 1, "TagA", "Game", "Ann");
    EXPECT_FALSE(tooLong.Post());
    EXPECT_FALSE(empty.Post());
    EXPECT_FALSE(missing.Post());

    // The cgi serves its connections in order: the one good post must be the first it saw.
    CGameResult good(kGameId, &one, 1, 1, "TagA", "Game", "Ann");
    EXPECT_TRUE(good.Post());
    EXPECT_EQ(m_cgi.Received().size(), 1u);
}

TEST_F(CgiExchange, GlobalDataFollowTheMarker)
{
    // The 15 bytes are 6 of text, CR and LF, a zero, 0xFF and 5 more of text. The length has to be
    // given, or the string would end after 8.
    const std::string data("line 1\r\n\0\xff tail", 15);
    // Each case gives the reply's head, the data after the marker, the buffer size passed to Read
    // and the count expected back. The third head is 27 bytes long with a zero inside, so a search
    // for the marker that stops at a zero would fail.
    const struct {
        const char* what;
        std::string head;
        std::string data;
        int max;
        int expected;
    } cases[] = {
        {"all of it", "HTTP/1.0 200 OK\r\n\r\n", data, 100, 15},
        {"cut to the buffer", "HTTP/1.0 200 OK\r\n\r\n", data, 4, 4},
        {"a zero byte before the marker", std::string("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\n", 27), data, 100,
            15},
        {"the marker as the last bytes", "HTTP/1.0 200 OK\r\n\r\n", "", 100, 0},
        {"a buffer of no size", "HTTP/1.0 200 OK\r\n\r\n", data, 0, 0},
    };
    for (const auto& c : cases) {
        m_cgi.SetReplyHead(c.head);
        m_cgi.SetGpData(ToBytes(c.data));
        CGlobalGameDataRequest request("TagB", 9);
        // Filled with '#' so that a write past the returned count shows. With a size of 4, bytes 0
        // to 3 hold data and byte 4 must still be '#', which also rules out an added terminator.
        std::vector<char> buffer(100, '#');
        EXPECT_EQ(request.Read(buffer.data(), c.max), c.expected) << c.what;
        EXPECT_EQ(
            std::string(buffer.data(), static_cast<std::size_t>(c.expected)), c.data.substr(0, c.expected))
            << c.what;
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.expected)], '#') << c.what;
        // Read again from what was fetched, without a second request.
        std::size_t served = m_cgi.Received().size();
        EXPECT_EQ(request.Read(buffer.data(), c.max), c.expected) << c.what;
        EXPECT_EQ(m_cgi.Received().size(), served) << c.what;
    }
    ASSERT_FALSE(m_cgi.GpRequests().empty());
    EXPECT_EQ(m_cgi.GpRequests()[0].id, 9);
    EXPECT_EQ(m_cgi.GpRequests()[0].lobbyTag, "TagB");
}

TEST_F(CgiExchange, NullBufferIsRefusedBeforeAnyContact)
{
    CGlobalGameDataRequest request("TagB", 9);
    // Refused with -1, unlike a real buffer of size 0, which gives 0 in the cases above.
    EXPECT_EQ(request.Read(nullptr, 10), -1);
    EXPECT_TRUE(m_cgi.Received().empty());
}

// Every wrong answer fails both requests: the post gives FALSE, the read -1.
struct ModeCase {
    const char* what;
    HttpCgi::Mode mode;
    int waitMs;
    int totalMs;
    int cap;
    CSocketRequest::Failure failure; // FAIL_NONE: the exchange itself succeeds
};

// Inherits the set-up of CgiExchange, whose TearDown also puts back the limits changed for each
// mode.
class CgiReplyMode : public CgiExchange, public ::testing::WithParamInterface<ModeCase> { };

TEST_P(CgiReplyMode, EndsInFailure)
{
    const ModeCase& c = GetParam();
    vnw::Settings& settings = vnw::GetSettings();
    // Replaces the values from SetUp and has to happen before the two requests run.
    settings.httpWaitMs = c.waitMs;
    settings.httpTotalMs = c.totalMs;
    settings.httpReplyCap = c.cap;
    m_cgi.SetMode(c.mode);

    CGameResult result = MakeResult();
    EXPECT_FALSE(result.Post());

    CGlobalGameDataRequest fetch("TagB", 1);
    char buffer[16];
    EXPECT_EQ(fetch.Read(buffer, sizeof buffer), -1);
    const CSocketRequest& exchange = fetch.GetSocketRequest();
    EXPECT_EQ(exchange.GetFailure(), c.failure);
    // Here the exchange went through but the reply lacks the marker, so the -1 from Read comes
    // from the content and not from the connection.
    if (c.failure == CSocketRequest::FAIL_NONE) {
        EXPECT_EQ(exchange.FindInReply("GP data follows:"), -1);
    }
    // Two connections are expected, one for the post and one for the read, so both requests did
    // reach the server.
    EXPECT_TRUE(m_cgi.WaitServed(2, std::chrono::seconds(10)));
}

// The limits are chosen so that one cause can end each exchange. In the dripping case a step may
// take 5000 ms but the whole only 400, so the total runs out first; the over-long case lowers the
// cap from 1048576 bytes to 4096.
INSTANTIATE_TEST_SUITE_P(Modes, CgiReplyMode,
    ::testing::Values(
        ModeCase {"refused", HttpCgi::Mode::Refused, 2000, 10000, 1 << 20, CSocketRequest::FAIL_NONE},
        ModeCase {"closed", HttpCgi::Mode::Closed, 2000, 10000, 1 << 20, CSocketRequest::FAIL_NONE},
        // Each step's wait ends a silent server.
        ModeCase {"silent", HttpCgi::Mode::Silent, 200, 10000, 1 << 20, CSocketRequest::FAIL_RECEIVE},
        // Each byte comes well inside the step's wait: only the total ends it.
        ModeCase {"dripping", HttpCgi::Mode::Dripping, 5000, 400, 1 << 20, CSocketRequest::FAIL_TIMEOUT},
        ModeCase {"over long", HttpCgi::Mode::OverLong, 2000, 10000, 4096, CSocketRequest::FAIL_TOO_LONG}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "over long"
        // becomes "over_long".
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST_F(CgiExchange, OverLongReplyAtTheDefaultCap)
{
    m_cgi.SetMode(HttpCgi::Mode::OverLong);
    CGlobalGameDataRequest fetch("TagB", 1);
    char buffer[16];
    EXPECT_EQ(fetch.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(fetch.GetSocketRequest().GetFailure(), CSocketRequest::FAIL_TOO_LONG);
    // The cap is left untouched by SetUp. Reading stops at 1048576 + 1 bytes: the one byte extra
    // tells a reply that is too long from one that just fits.
    EXPECT_EQ(fetch.GetSocketRequest().GetReplyLength(), (1 << 20) + 1);
}

// Nothing listens on the port: the connect's own error ends the request, with no send.
TEST_F(CgiExchange, RefusedConnectFailsAtConnect)
{
    // Bound but never listening. The port number is left at 0, so the system picks a free one and
    // getsockname reports it; the socket stays open to the end so that nobody else can take the
    // port.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Overrides the cgi's port from SetUp, so both requests go to the port that refuses them.
    vnw::GetSettings().httpPort = ntohs(address.sin_port);

    CGameResult result = MakeResult();
    EXPECT_FALSE(result.Post());
    CGlobalGameDataRequest fetch("TagB", 1);
    char buffer[16];
    EXPECT_EQ(fetch.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(fetch.GetSocketRequest().GetFailure(), CSocketRequest::FAIL_CONNECT);
    EXPECT_EQ(fetch.GetSocketRequest().GetSocketError(), vnw::WSAECONNREFUSED);
    close(holder);
}

TEST_F(CgiExchange, WithoutWindowsSocketsStartedNothingRuns)
{
    // Undoes the Startup from SetUp while the cgi still listens, so the failed post is not due to
    // an absent server.
    Manager().Cleanup();
    CGameResult result = MakeResult();
    EXPECT_FALSE(result.Post());
    // Started again so that the Cleanup in TearDown has its match.
    ASSERT_EQ(Manager().Startup(), 0);
    EXPECT_TRUE(m_cgi.Received().empty());
}

} // namespace
