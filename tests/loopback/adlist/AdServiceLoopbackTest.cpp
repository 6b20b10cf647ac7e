// The local service's advertisement routes through the banner's list side, the downloader and
// the internet layer: the list built from an image folder, the images over HTTP and FTP, and
// each fault the service can play.
#include "../internet/FtpServer.h"

#include "platform/Registry.h"
#include "platform/Settings.h"
#include "tools/fakeservice/HttpCgi.h"
#include "web/AdList.h"
#include "web/BannerHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace {

using fakeservice::HttpCgi;
using Fault = HttpCgi::AdFault;

// Gives repeatable content that differs by seed: 'a' starts 97, 104, 111 and so on. The cast wraps
// the value, so the pattern repeats after 256 bytes, and a lost or shifted block is still likely
// to show in a comparison.
std::string Bytes(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 7);
    return s;
}

class AdServiceLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = vnw::GetSettings();
        char pattern[] = "/tmp/vnw-adservice-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_images = m_root + "/images";
        m_cache = m_root + "/cache/";
        std::filesystem::create_directories(m_images);
        std::ofstream(m_images + "/a.jpg", std::ios::binary) << Bytes(5000, 'a');
        std::ofstream(m_images + "/b.bmp", std::ios::binary) << Bytes(9000, 'b');
        std::ofstream(m_images + "/notes.txt") << "not an image";
        auto& settings = vnw::GetSettings();
        settings.adCacheDir = m_cache;
        settings.httpHost = "127.0.0.1";
        settings.httpPort = m_cgi.Port();
        settings.adDownloadPollMs = 5;
        settings.adDownloadStallMs = 300;
        settings.adDownloadStopMs = 300;
        settings.webNoDataMs = 300;
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        ASSERT_TRUE(LoadWinInet());
    }
    void TearDown() override
    {
        m_cgi.Stop();
        FreeWinInet();
        vnw::SetRegistry(nullptr);
        vnw::GetSettings() = m_saved;
        std::filesystem::remove_all(m_root);
    }
    void Serve(
        Fault list, Fault image, std::string ftp = {}, HttpCgi::Millis trickleGap = HttpCgi::Millis(5000))
    {
        HttpCgi::Ads ads;
        ads.trickleGap = trickleGap;
        ads.imageFolder = m_images;
        ads.visibleMs = 1500;
        ads.listFault = list;
        ads.imageFault = image;
        ads.ftpSource = std::move(ftp);
        m_cgi.SetAds(ads);
    }
    std::string Cached(const std::string& name)
    {
        std::ifstream in(m_cache + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Loads the list and downloads every entry; the count of downloads that succeeded.
    int LoadAndFetch(CAdBannerList& list)
    {
        list.m_strGameId = "QOR";
        EXPECT_TRUE(list.LoadAdList());
        int fetched = 0;
        for (int i = 0; i < list.m_nAdCount; ++i) {
            const CAdEntry& ad = list.m_pAds[i];
            fetched += list.DownloadFile(ad.m_strSrcPath + ad.m_strFile, ad.m_strFile) ? 1 : 0;
        }
        return fetched;
    }

    HttpCgi m_cgi;
    vnw::Settings m_saved;
    std::string m_root;
    std::string m_images;
    std::string m_cache;
};

TEST_F(AdServiceLoopbackTest, ListAndImagesOverHttp)
{
    Serve(Fault::None, Fault::None);
    CAdBannerList list;
    ASSERT_EQ(LoadAndFetch(list), 2);
    ASSERT_EQ(list.m_nAdCount, 2);
    const std::string base = m_cgi.BaseUrl();
    // The rows stand in the order the list is expected to have, and their sizes and seeds repeat
    // those SetUp wrote the files with.
    struct {
        const char* file;
        int size;
        char seed;
    } expected[] = {{"a.jpg", 5000, 'a'}, {"b.bmp", 9000, 'b'}};
    for (int i = 0; i < 2; ++i) {
        const CAdEntry& ad = list.m_pAds[i];
        EXPECT_EQ(ad.m_strFile, expected[i].file);
        EXPECT_EQ(ad.m_nSize, expected[i].size);
        EXPECT_EQ(ad.m_strSrcPath, base + "/ads/");
        EXPECT_EQ(ad.m_strURL, base + "/sponsor/" + expected[i].file);
        EXPECT_EQ(ad.m_nVisibleTime, 1500);
        EXPECT_TRUE(ad.m_bAppendInfo);
        EXPECT_FALSE(ad.m_strPopupText.empty());
        EXPECT_EQ(Cached(expected[i].file), Bytes(expected[i].size, expected[i].seed));
    }
    // The list and the images were asked for in the banner's backslash form.
    auto received = m_cgi.Received();
    // One request for the list and one for each of the two images; notes.txt is not asked for.
    ASSERT_EQ(received.size(), 3u);
    // No user name was set, yet the key is still sent with an empty value.
    EXPECT_EQ(received[0].target, "/cgi-bin\\AdDriver.exe?user=&gp=QOR&sku=&machine=");
    EXPECT_EQ(received[1].target, "/ads\\a.jpg?user=&gp=QOR&sku=&machine=");
}

TEST_F(AdServiceLoopbackTest, ImagesThroughTheFtpServer)
{
    // The server's root is the image folder itself, so its "/" address followed by a file name
    // reaches the image.
    FtpServer ftp(m_images);
    if (!ftp.Running())
        GTEST_SKIP() << "no FTP server (python3-pyftpdlib missing)";
    Serve(Fault::None, Fault::None, ftp.Url("/"));
    CAdBannerList list;
    ASSERT_EQ(LoadAndFetch(list), 2);
    EXPECT_EQ(list.m_pAds[0].m_strSrcPath, ftp.Url("/"));
    EXPECT_EQ(Cached("a.jpg"), Bytes(5000, 'a'));
    EXPECT_EQ(Cached("b.bmp"), Bytes(9000, 'b'));
}

TEST_F(AdServiceLoopbackTest, EachFaultFailsItsDownload)
{
    // entries is the length of the list after loading, fetched the number of downloads that
    // succeed. A faulted list leaves nothing to fetch, a stalled or closed image keeps both
    // entries but yields no file, and a wrong size still counts as a successful download.
    struct Case {
        const char* name;
        Fault list;
        Fault image;
        int entries;
        int fetched;
    } cases[] = {
        {"missing list", Fault::Missing, Fault::None, 0, 0},
        {"stalled list", Fault::Stalled, Fault::None, 0, 0},
        {"closed list", Fault::Closed, Fault::None, 0, 0},
        {"stalled images", Fault::None, Fault::Stalled, 2, 0},
        {"closed images", Fault::None, Fault::Closed, 2, 0},
        {"wrong sizes", Fault::None, Fault::WrongSize, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy left by an earlier case would make the existence check below pass or fail for the
        // wrong reason.
        std::filesystem::remove_all(m_cache);
        Serve(c.list, c.image);
        CAdBannerList list;
        EXPECT_EQ(LoadAndFetch(list), c.fetched);
        ASSERT_EQ(list.m_nAdCount, c.entries);
        for (int i = 0; i < list.m_nAdCount; ++i) {
            const CAdEntry& ad = list.m_pAds[i];
            const bool there = std::filesystem::exists(m_cache + ad.m_strFile);
            // In these cases either both images arrive or neither does, so one condition serves
            // for every entry.
            EXPECT_EQ(there, c.fetched > 0);
            if (there) { // the banner drops such a copy: its size is not the list's
                // The list must state exactly one byte more than the file holds: 5001 against 5000
                // on disk passes, equal sizes fail.
                EXPECT_EQ(static_cast<int>(std::filesystem::file_size(m_cache + ad.m_strFile)) + 1, ad.m_nSize);
            }
        }
    }
}

TEST_F(AdServiceLoopbackTest, ATricklingImageEndsAtTheWholeDownloadLimit)
{
    // One block, then a byte every 100 ms: never silent for the layer, never at 0 % for the
    // stall rule, and nearly two minutes to the end of a.jpg.
    Serve(Fault::None, Fault::Trickle, {}, HttpCgi::Millis(100));
    vnw::GetSettings().adHttpDownloadMs = 600;
    std::atomic<BOOL> abort {FALSE};
    AdDownloadRequest request {m_cgi.BaseUrl() + "/ads/a.jpg", m_cache, "a.jpg", "", "", ""};
    std::filesystem::create_directories(m_cache);
    auto result = std::async(std::launch::async, [&] { return DownloadOnce(request, &abort, 5); });
    const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    abort = TRUE; // ends an attempt that kept running
    EXPECT_TRUE(ended);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(std::filesystem::exists(m_cache + "a.jpg"));
    ASSERT_FALSE(m_cgi.Received().empty());
    EXPECT_EQ(m_cgi.Received().back().program, "/ads/a.jpg");
}

} // namespace
