// The library's own internet functions, on what needs no network: handles, types and the
// checks made before anything is sent.
#include "web/VInternet.h"
#include "web/WinInet.h"

#include <gtest/gtest.h>

namespace {

class CurlLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadWinInet());
        m_session = InternetOpen("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        ASSERT_NE(m_session, nullptr);
    }
    void TearDown() override
    {
        InternetCloseHandle(m_session);
        FreeWinInet();
    }
    HINTERNET m_session = nullptr;
};

TEST_F(CurlLayerTest, HandlesAreCheckedAndTyped)
{
    EXPECT_EQ(GetInternetHandleType(m_session), INTERNET_HANDLE_TYPE_INTERNET);
    HINTERNET conn
        = InternetConnect(m_session, "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    ASSERT_NE(conn, nullptr); // HTTP connects with its first request
    EXPECT_EQ(GetInternetHandleType(conn), INTERNET_HANDLE_TYPE_CONNECT_HTTP);
    HINTERNET req
        = HttpOpenRequest(conn, "GET", "/cgi-bin\\AdDriver.exe?a=1", nullptr, nullptr, nullptr, 0, 1);
    ASSERT_NE(req, nullptr); // a backslash in the target is kept
    EXPECT_EQ(GetInternetHandleType(req), INTERNET_HANDLE_TYPE_HTTP_REQUEST);

    // A connection handle is not a file.
    DWORD read = 0;
    char b[4];
    EXPECT_FALSE(InternetReadFile(conn, b, 4, &read));
    EXPECT_EQ(vnw::GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);

    EXPECT_TRUE(InternetCloseHandle(conn));
    // Closing the connection closed its request too; closed numbers stay unknown.
    EXPECT_FALSE(InternetCloseHandle(req));
    EXPECT_EQ(vnw::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(0x7)));
    EXPECT_EQ(GetInternetHandleType(req), 4096u);
}

TEST_F(CurlLayerTest, NothingThatCouldSplitTheRequestIsAccepted)
{
    HINTERNET conn
        = InternetConnect(m_session, "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    ASSERT_NE(conn, nullptr);
    const char* targets[] = {"/a b", "/a\r\nHost: evil", "/a\tb", "/a\x7F"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(HttpOpenRequest(conn, "GET", target, nullptr, nullptr, nullptr, 0, 1), nullptr);
        EXPECT_EQ(vnw::GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(HttpOpenRequest(conn, "GET /x", "/", nullptr, nullptr, nullptr, 0, 1), nullptr);
    const char* hosts[] = {"evil.com/x?", "user@host", "a b", ""};
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        EXPECT_EQ(
            InternetConnect(m_session, host, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1), nullptr);
    }
    EXPECT_EQ(InternetOpenUrl(m_session, "gopher://h/x", nullptr, 0, 0, 1), nullptr);
    EXPECT_EQ(vnw::GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    InternetCloseHandle(conn);
}

TEST_F(CurlLayerTest, TheClassesThrowWithTheLayersError)
{
    VInternetSession session("test", 9, INTERNET_OPEN_TYPE_DIRECT);
    EXPECT_EQ(session.GetContext(), 9u);
    auto http = session.GetHttpConnection("127.0.0.1", 1);
    EXPECT_EQ(http->GetContext(), 9u); // context 1 takes the session's
    try {
        http->OpenRequest(VHttpConnection::HTTP_VERB_GET, "/with space");
        FAIL() << "no exception";
    } catch (const VInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INVALID_PARAMETER);
        EXPECT_EQ(e.m_dwContext, 9u);
    }
    // A verb index outside the table gives "", which the layer sends as its default GET.
    EXPECT_EQ(http->OpenRequest(7, "/x")->GetVerb(), "");
    auto request = http->OpenRequest(VHttpConnection::HTTP_VERB_GET, "/x");
    EXPECT_EQ(request->GetVerb(), "GET");
    EXPECT_EQ(request->QueryStatusCode(), 0u); // nothing sent yet
}

} // namespace
