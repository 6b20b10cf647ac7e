// The downloader and the internet layer over FTP, against a local pyftpdlib server. Skipped
// when python3 or pyftpdlib is missing (scripts/bootstrap installs python3-pyftpdlib).
#include "DownloadFixture.h"
#include "FtpServer.h"
#include "web/VInternet.h"

#include <unistd.h>

namespace {

// All tests of the suite share one server and one folder, made once and only read by the tests.
// The downloads go to the base fixture's own folder.
class FtpDownloadTest : public DownloadFixture {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array. If it
        // fails, no server is made and SetUp skips each test.
        char pattern[] = "/tmp/vnw-ftp-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        s_root = pattern;
        std::filesystem::create_directories(s_root + "/pub/ads");
        std::ofstream(s_root + "/pub/ads/banner.jpg", std::ios::binary) << Pattern(10000);
        // On disk this is an ordinary file of 3000 bytes. The mismatch that the failures table
        // relies on comes from the server's side.
        std::ofstream(s_root + "/pub/ads/liar.bin", std::ios::binary) << Pattern(3000);
        std::ofstream(s_root + "/top.bin", std::ios::binary) << Pattern(4096);
        // The temporary stream creates the file and closes it with nothing written.
        std::ofstream(s_root + "/empty.bin", std::ios::binary);
        s_server = new FtpServer(s_root);
    }
    static void TearDownTestSuite()
    {
        // The server goes before the folder it serves. Deleting a null pointer is harmless when
        // none was started.
        delete s_server;
        s_server = nullptr;
        std::filesystem::remove_all(s_root);
    }
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // A skip in SetUp keeps the test's body from running, so the tests may use s_server
        // without checking it.
        if (!s_server || !s_server->Running())
            GTEST_SKIP() << "no FTP server (python3-pyftpdlib missing)";
    }

    static inline std::string s_root;
    static inline FtpServer* s_server = nullptr;
};

TEST_F(FtpDownloadTest, LoginRoadChangesFolderAndDelivers)
{
    CFileDownloader d(
        s_server->Url("/pub/ads/banner.jpg").c_str(), m_dir.c_str(), "banner.jpg", "q", "user", "secret");
    Outcome out = Run(d);
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(out.content == Pattern(10000));
    d.Stop(1000); // done is reported before the worker has tidied up
    EXPECT_EQ(d.GetExitCode(), 0u);
}

// No user, file name or query is given, and the file lies in the top folder, so no change of
// folder is needed.
TEST_F(FtpDownloadTest, AnonymousRoadDelivers)
{
    CFileDownloader d(s_server->Url("/top.bin").c_str(), m_dir.c_str(), nullptr, nullptr);
    Outcome out = Run(d);
    ASSERT_TRUE(out.done);
    EXPECT_TRUE(out.content == Pattern(4096));
}

// An empty file counts as a failure here, whereas over HTTP an announced length of 0 gives a
// finished download.
TEST_F(FtpDownloadTest, FailuresTable)
{
    struct Case {
        const char* name;
        const char* path;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"wrong password", "/pub/ads/banner.jpg", "user", "wrong"},
        {"missing file", "/pub/ads/nothere.jpg", "user", "secret"},
        {"missing folder", "/nowhere/banner.jpg", "user", "secret"},
        {"size announced but not sent", "/pub/ads/liar.bin", "user", "secret"},
        {"empty file", "/empty.bin", "user", "secret"},
        {"no file part", "/pub/ads/", "user", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFileDownloader d(
            s_server->Url(c.path).c_str(), m_dir.c_str(), "out.bin", nullptr, c.user, c.password);
        Outcome out = Run(d);
        EXPECT_FALSE(out.done);
        EXPECT_FALSE(out.running);
        d.Stop(1000);
        EXPECT_EQ(d.GetExitCode(), 1u);
        EXPECT_FALSE(Exists("out.bin"));
    }
}

TEST_F(FtpDownloadTest, ExtendedErrorCarriesTheServersReply)
{
    VInternetSession session("t", 1, INTERNET_OPEN_TYPE_DIRECT);
    auto ftp = session.GetFtpConnection("127.0.0.1", "user", "secret", s_server->Port());
    EXPECT_FALSE(ftp->SetCurrentDirectory("nowhere"));
    // The error is read at once, before another call can replace it.
    DWORD error = vnw::GetLastError();
    EXPECT_EQ(error, ERROR_INTERNET_EXTENDED_ERROR);
    char text[256];
    ASSERT_TRUE(VInternetException(1, error).GetErrorMessage(text, sizeof text));
    // The message text starts with the server's own reply code; 550 is FTP's refusal of a file or
    // folder.
    EXPECT_EQ(std::string(text).substr(0, 3), "550");

    // The connection goes on working after a refused step, relative to its folder.
    EXPECT_TRUE(ftp->SetCurrentDirectory("pub"));
    // These relative steps reach /pub/ads only if the refused one left the current folder at the
    // top.
    EXPECT_TRUE(ftp->SetCurrentDirectory("ads"));
    auto file = ftp->OpenFile("banner.jpg");
    std::string got(10000, '\0');
    unsigned total = 0;
    // Read may return less than asked, so each piece is placed after the bytes already received,
    // until 0 marks the end.
    while (unsigned n = file->Read(got.data() + total, 4096))
        total += n;
    EXPECT_EQ(total, 10000u);
    EXPECT_TRUE(got == Pattern(10000));

    try {
        // A refused login is reported by an exception and not by a null connection, so the next
        // line is reached only when the login wrongly succeeds.
        session.GetFtpConnection("127.0.0.1", "user", "bad", s_server->Port());
        ADD_FAILURE() << "logged in with a wrong password";
    } catch (const VInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_INCORRECT_PASSWORD);
    }
}

} // namespace
