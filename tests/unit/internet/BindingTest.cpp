// The binding by name, the URL parser and splitters, and the named mutex.
#include "platform/Modules.h"
#include "platform/NamedMutex.h"
#include "web/Downloader.h"
#include "web/WinInet.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// The use count outlives a single test, so each test has to start and end at zero. SetUp stops a
// test that would inherit uses from elsewhere.
class BindingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vnw::WinInetUseCount(), 0u); }
    void TearDown() override
    {
        // Gives back whatever uses a test still holds, including those of a load that failed,
        // since these are counted as well.
        while (vnw::WinInetUseCount() > 0)
            FreeWinInet();
    }
};

// Walks the whole name table, so a single pointer left bound makes it false.
bool AllEmpty()
{
    for (const char* name : vnw::kWinInetNames)
        if (vnw::IsWinInetBound(name))
            return false;
    return true;
}

TEST_F(BindingTest, UsesAreCountedAndTheLastFreeEmptiesEveryPointer)
{
    // Two loads make the count 2. The first free lowers it to 1 and must leave the pointers usable
    // for the other holder.
    EXPECT_TRUE(LoadWinInet());
    EXPECT_TRUE(LoadWinInet());
    FreeWinInet();
    EXPECT_EQ(vnw::WinInetUseCount(), 1u);
    EXPECT_TRUE(vnw::IsWinInetBound("InternetOpenA"));
    EXPECT_TRUE(vnw::IsWinInetBound("HttpQueryInfoA"));
    FreeWinInet();
    EXPECT_EQ(vnw::WinInetUseCount(), 0u);
    EXPECT_TRUE(AllEmpty());

    // A call after the last use fails cleanly instead of calling an empty pointer.
    vnw::SetLastError(0);
    // The last error was cleared just before, so the code read next must come from this call.
    EXPECT_EQ(InternetOpen("x", 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(vnw::GetLastError(), ERROR_INVALID_HANDLE);
    DWORD read = 7;
    // The handle is an arbitrary non-null value that no call opened. The call has to fail because
    // the binding is empty, before the handle is used.
    EXPECT_FALSE(InternetReadFile(reinterpret_cast<HINTERNET>(0x10), &read, 1, &read));
}

TEST_F(BindingTest, AFailedFirstLoadIsNotRetriedUntilEveryUseIsGivenBack)
{
    {
        // The hook lasts until the closing brace, so the second load runs without it. The module
        // name is in capitals here and in small letters in the next test; both must take effect.
        vnw::ScopedModuleHooks hooks("WININET.DLL", {.failLoad = true});
        EXPECT_FALSE(LoadWinInet());
    }
    // The module would load now, but the use count says a load was already tried.
    EXPECT_FALSE(LoadWinInet());
    // Failed loads count as uses, so two frees are needed before the next LoadWinInet tries the
    // module again.
    EXPECT_EQ(vnw::WinInetUseCount(), 2u);
    EXPECT_TRUE(AllEmpty());
    FreeWinInet();
    FreeWinInet();
    EXPECT_TRUE(LoadWinInet());
}

TEST_F(BindingTest, AMissingNameLeavesOnlyItsPointerEmpty)
{
    // The 3rd export of our table is FtpSetCurrentDirectoryA.
    vnw::ScopedModuleHooks hooks("wininet.dll", {.hiddenExport = 3});
    // A missing export doesn't fail the load; callers learn of it from the function that lacks its
    // pointer.
    EXPECT_TRUE(LoadWinInet());
    EXPECT_FALSE(vnw::IsWinInetBound("FtpSetCurrentDirectoryA"));
    EXPECT_TRUE(vnw::IsWinInetBound("FtpOpenFileA"));
    EXPECT_FALSE(vnw::IsWinInetBound("InternetErrorDlg")); // never provided
    EXPECT_FALSE(FtpSetCurrentDirectory(nullptr, "x"));
    EXPECT_EQ(vnw::GetLastError(), ERROR_INVALID_HANDLE);
}

// When ok is FALSE the fields after it are not compared.
struct ParseCase {
    const char* url;
    BOOL ok;
    DWORD service;
    const char* server;
    const char* object;
    INTERNET_PORT port;
};

class ParseUrlTest : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ParseUrlTest, Splits)
{
    const ParseCase& c = GetParam();
    DWORD service = 0;
    std::string server = "junk";
    std::string object = "junk";
    INTERNET_PORT port = 1;
    EXPECT_EQ(VParseURL(c.url, service, server, object, port), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(service, c.service);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(object, c.object);
    EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseUrlTest,
    ::testing::Values(ParseCase {"HTTP://Host:8080/a/b.gif", TRUE, 3, "Host", "/a/b.gif", 8080},
        ParseCase {"file://x/y", TRUE, 4097, "", "x/y", 0}, ParseCase {"gopher://h", FALSE, 0, "", "", 0},
        ParseCase {"   ftp://h/p", TRUE, 1, "h", "/p", 0}, ParseCase {"", FALSE, 0, "", "", 0},
        ParseCase {" \t ", FALSE, 0, "", "", 0}, ParseCase {"http://h", TRUE, 3, "h", "", 0},
        ParseCase {"http://h:/x", TRUE, 3, "h", "/x", 0}, ParseCase {"shttp://s/x", TRUE, 3, "s", "/x", 0},
        ParseCase {"afs://a/", TRUE, 4106, "a", "/", 0}, ParseCase {"mid://m", TRUE, 4099, "m", "", 0},
        ParseCase {"http://h:65535/", TRUE, 3, "h", "/", 65535},
        // A port past 16 bits is refused instead of wrapping onto another port.
        ParseCase {"http://h:65616/", FALSE, 0, "", "", 0},
        ParseCase {"http://h:99999999999999999999/", FALSE, 0, "", "", 0}));

TEST(SplitUrlTest, HttpSplitterTable)
{
    // The defaults let a row that must fail give just the URL and FALSE.
    struct Case {
        const char* url;
        BOOL ok;
        const char* scheme = "";
        const char* server = "";
        const char* folder = "";
        const char* file = "";
        INTERNET_PORT port = 0;
    };
    // The scheme keeps its colon, the folder loses its closing slash, and a file directly under
    // the root has an empty folder. Two slashes or two backslashes may follow the scheme, but not
    // one of each. A written port 0 is refused, since 0 in the result stands for no port.
    const Case cases[] = {
        {"http://ads.qor.net/cgi-bin/AdDriver.exe", TRUE, "http:", "ads.qor.net", "/cgi-bin", "AdDriver.exe",
            0},
        {"http://h/a.jpg", TRUE, "http:", "h", "", "a.jpg", 0},
        {"http://h:8080/x/y/z.bmp", TRUE, "http:", "h", "/x/y", "z.bmp", 8080},
        {"http:\\\\h\\dir\\f.adl", TRUE, "http:", "h", "\\dir", "f.adl", 0},
        {"http://h/dir/", TRUE, "http:", "h", "/dir", "", 0},
        {"http://h", FALSE},
        {"http:/h/x", FALSE},
        {"http:/\\h/x", FALSE},
        {"nothing", FALSE},
        {"http://h:0/x", FALSE},
        {"http://h:70000/x", FALSE},
        {"http://h:8o/x", FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpUrlParts parts;
        // The trace above adds the URL to the message, as this assert ends the whole test at the
        // first row that disagrees.
        ASSERT_EQ(SplitHttpURL(c.url, &parts), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(parts.whole, c.url);
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.server, c.server);
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.file, c.file);
        EXPECT_EQ(parts.port, c.port);
    }
    EXPECT_FALSE(SplitHttpURL(nullptr, nullptr));
}

TEST(SplitUrlTest, FtpSplitterNeedsTheFtpScheme)
{
    FtpUrlParts parts;
    ASSERT_TRUE(SplitFtpURL("FTP://files.qor.net:2121/pub/ads/x.jpg", &parts));
    EXPECT_EQ(parts.server, "files.qor.net");
    EXPECT_EQ(parts.port, 2121);
    EXPECT_EQ(parts.folder, "/pub/ads");
    EXPECT_EQ(parts.file, "x.jpg");
    // Beyond the scheme, the splitter wants both slashes and a path after the host.
    EXPECT_FALSE(SplitFtpURL("https://h/x", &parts));
    EXPECT_FALSE(SplitFtpURL("ftp:/h/x", &parts));
    EXPECT_FALSE(SplitFtpURL("ftp://h", &parts));
}

TEST(NamedMutexTest, OneNameOneMutexWhileItLives)
{
    // Equal names give the same object, and letter case counts. An empty name is not shared: each
    // call returns a mutex of its own.
    auto a = vnw::NamedMutex::Create("http://h/x");
    auto b = vnw::NamedMutex::Create("http://h/x");
    auto other = vnw::NamedMutex::Create("http://h/X"); // names are exact
    auto privateOne = vnw::NamedMutex::Create("");
    auto privateTwo = vnw::NamedMutex::Create("");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    EXPECT_NE(privateOne, privateTwo);

    ASSERT_TRUE(a->Lock(0));
    ASSERT_TRUE(b->Lock(0)); // recursive on the owning thread
    // std::launch::async forces another thread. Run deferred, the lambda would execute on this
    // thread inside get(), and the recursive lock would succeed.
    auto elsewhere = std::async(std::launch::async, [&] { return b->Lock(20); });
    EXPECT_FALSE(elsewhere.get());
    auto unrelated = std::async(std::launch::async, [&] {
        // Locked and unlocked on the same thread, so other is free again when the lambda ends.
        bool ok = other->Lock(0);
        if (ok)
            other->Unlock();
        return ok;
    });
    EXPECT_TRUE(unrelated.get());
    // a and b are one mutex locked twice, so it takes two unlocks to release it.
    b->Unlock();
    a->Unlock();

    // Once a and b are reset no strong reference may remain, which shows that the lookup by name
    // doesn't keep a mutex alive. The name can then be created anew.
    std::weak_ptr<vnw::NamedMutex> gone = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_NE(vnw::NamedMutex::Create("http://h/x"), nullptr);
}

} // namespace
