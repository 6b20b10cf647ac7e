// The list and an image fetched through the real downloader from a scripted HTTP server on
// 127.0.0.1: the request as it goes on the wire, the new source followed, the files in place.
#include "../internet/HttpPeer.h"

#include "platform/Registry.h"
#include "platform/Settings.h"
#include "web/AdList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A request with no CRLF comes back whole, since find then gives npos and substr takes everything.
std::string FirstLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n"));
}

// Each test gets its own cache folder, an in-memory registry and a loaded internet layer. Settings
// are global to the process, so TearDown puts the saved copy back. The HTTP port is set in the
// test itself, once its peer exists and has one.
class AdListLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = vnw::GetSettings();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vnw-adlist-loop-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The closing slash is needed because file names are appended directly, here and in Read.
        m_dir = std::string(pattern) + "/";
        vnw::GetSettings().adCacheDir = m_dir;
        vnw::GetSettings().httpHost = "127.0.0.1";
        vnw::GetSettings().adDownloadPollMs = 5;
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        ASSERT_TRUE(LoadWinInet());
    }
    void TearDown() override
    {
        FreeWinInet();
        vnw::SetRegistry(nullptr);
        vnw::GetSettings() = m_saved;
        std::filesystem::remove_all(m_dir);
    }
    std::string Read(const std::string& name)
    {
        // A file that is missing reads as an empty string, so comparing with the expected content
        // also proves that the file exists.
        std::ifstream in(m_dir + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_dir;
    vnw::Settings m_saved;
};

TEST_F(AdListLoopbackTest, ListSourcesAndImagesComeWithTheQuery)
{
    // The handler holds this by reference. It is filled in after the peer is built, because the
    // address contains the peer's port, and before LoadAdList sends the first request.
    std::string second;
    HttpPeer peer([&](HttpPeer&, int fd, const std::string& request, int) {
        std::string line = FirstLine(request);
        // The first answer only points to the second list. The second answer takes its image
        // source from the same address cut at "/lists", with "/img" added, so all three requests
        // reach this one peer.
        if (line.starts_with("GET /cgi-bin\\AdDriver.exe?"))
            HttpPeer::Send(fd, HttpPeer::Ok("[NewSourcePath]\r\nAdBanner=" + second + "\r\n"));
        else if (line.starts_with("GET /lists\\second.adl?"))
            HttpPeer::Send(fd,
                HttpPeer::Ok("[AdList]\r\nFile00=a.jpg\r\nSrcPath00="
                    + second.substr(0, second.find("/lists")) + "/img\r\nSize00=4\r\n"));
        else if (line.starts_with("GET /img\\a.jpg?"))
            HttpPeer::Send(fd, HttpPeer::Ok("JPEG"));
        else
            HttpPeer::Send(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    second = peer.Url("/lists/second.adl");
    vnw::GetSettings().httpPort = peer.Port();

    CAdBannerList list;
    list.m_strUserName = "Bob Smith";
    list.m_strGameId = "QOR";
    ASSERT_TRUE(list.LoadAdList());
    ASSERT_EQ(list.m_nAdCount, 1);
    EXPECT_EQ(list.m_pAds[0].m_strFile, "a.jpg");
    EXPECT_EQ(list.m_pAds[0].m_nSize, 4);
    EXPECT_EQ(list.m_strListSourceURL, second);

    const CAdEntry& ad = list.m_pAds[0];
    // The list gave "/img" without a closing slash and the two strings are joined as they are, so
    // the separator in the request checked below was added while the list was loaded.
    ASSERT_TRUE(list.DownloadFile(ad.m_strSrcPath + ad.m_strFile, ad.m_strFile));
    EXPECT_EQ(Read("a.jpg"), "JPEG");
    EXPECT_FALSE(std::filesystem::exists(m_dir + "a.jpg.part"));

    auto requests = peer.Requests();
    // One request for the first list, one for the list it points to, one for the image. The count
    // is asserted because the lines below index into the result.
    ASSERT_EQ(requests.size(), 3u);
    // The space in the user name goes out as %20, and the unset sku and machine keep their keys
    // with empty values. The same query follows to the second list and to the image.
    EXPECT_EQ(
        FirstLine(requests[0]), "GET /cgi-bin\\AdDriver.exe?user=Bob%20Smith&gp=QOR&sku=&machine= HTTP/1.0");
    EXPECT_EQ(
        FirstLine(requests[1]), "GET /lists\\second.adl?user=Bob%20Smith&gp=QOR&sku=&machine= HTTP/1.0");
    EXPECT_EQ(FirstLine(requests[2]), "GET /img\\a.jpg?user=Bob%20Smith&gp=QOR&sku=&machine= HTTP/1.0");
}

TEST_F(AdListLoopbackTest, AnUnansweredListLeavesNoEntries)
{
    HttpPeer peer([](HttpPeer&, int fd, const std::string&, int) {
        HttpPeer::Send(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!");
    });
    vnw::GetSettings().httpPort = peer.Port();
    // The temporary stream closes at the end of this statement, so the old list is complete on
    // disk before loading starts. Its stale.jpg entry must not turn up when the server fails to
    // deliver a list.
    std::ofstream(m_dir + "AdBanner.adl") << "[AdList]\nFile00=stale.jpg\n";
    CAdBannerList list;
    // Loading returns true even though no list came, so callers have to look at m_nAdCount to
    // learn whether there are entries.
    ASSERT_TRUE(list.LoadAdList());
    EXPECT_EQ(list.m_nAdCount, 0);
    EXPECT_EQ(peer.Requests().size(), 3u); // three attempts
}

} // namespace
