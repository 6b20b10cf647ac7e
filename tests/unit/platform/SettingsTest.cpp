/*
 * Checks the built-in settings, how a service file overrides them, and where that file is looked
 * for. Each file case starts from a fresh Settings object, writes its text into a temporary folder
 * and applies it, so a key that is absent or refused must show its default. The last test steers
 * the path lookup through environment variables.
 */
#include "platform/Settings.h"
#include "platform/ServiceAddresses.h"

#include "ScopedEnv.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

TEST(Settings, DefaultsAreTheLibrarysOwnLimits)
{
    vnw::Settings defaults;
    EXPECT_EQ(defaults.receiveSliceMs, 5000);
    EXPECT_EQ(defaults.threadStopMs, 6000);
    // Both calls must return the same object, not equal copies.
    EXPECT_EQ(&vnw::GetSettings(), &vnw::GetSettings());
}

TEST(Settings, ServiceFileSetsTheAddressesAndKeepsTheRest)
{
    TempFolder folder;
    const std::string path = folder.File("service.ini");
    // ApplyServiceFile succeeds even when a value is unusable. Port 70000 does not fit in 16 bits
    // and "12x" is not a whole number, so both leave port 80.
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        const char* path;
        const char* home;
    } cases[] = {
        {"[Service]\nHost=127.0.0.1\nPort=8080\nAdPath=/ads/list.exe\nHomePage=http://localhost:8080/\n",
            "127.0.0.1", 8080, "/ads/list.exe", "http://localhost:8080/"},
        {"[service]\nport=81\n", "ads.qor.net", 81, "/cgi-bin/AdDriver.exe", "http://www.qor.net/"},
        {"[Service]\nHost=\nPort=70000\n", "ads.qor.net", 80, "/cgi-bin/AdDriver.exe", "http://www.qor.net/"},
        {"[Service]\nPort=12x\n", "ads.qor.net", 80, "/cgi-bin/AdDriver.exe", "http://www.qor.net/"},
        {"[Other]\nHost=elsewhere\n", "ads.qor.net", 80, "/cgi-bin/AdDriver.exe", "http://www.qor.net/"},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read. Opening it also empties the file left by the previous case.
        std::ofstream(path) << c.text;
        vnw::Settings settings;
        EXPECT_TRUE(vnw::ApplyServiceFile(path, settings)) << c.text;
        EXPECT_EQ(settings.httpHost, c.host) << c.text;
        EXPECT_EQ(settings.httpPort, c.port) << c.text;
        EXPECT_EQ(settings.adServerPath, c.path) << c.text;
        EXPECT_EQ(settings.homePage, c.home) << c.text;
    }
    vnw::Settings untouched;
    EXPECT_FALSE(vnw::ApplyServiceFile(folder.File("missing.ini"), untouched));
    EXPECT_EQ(untouched.httpHost, "ads.qor.net");

    // What ServiceFileText writes reads back.
    std::ofstream(path) << vnw::ServiceFileText("127.0.0.2", 4242, "http://127.0.0.2:4242/home");
    vnw::Settings written;
    ASSERT_TRUE(vnw::ApplyServiceFile(path, written));
    EXPECT_EQ(written.httpHost, "127.0.0.2");
    EXPECT_EQ(written.httpPort, 4242);
    EXPECT_EQ(written.homePage, "http://127.0.0.2:4242/home");
}

TEST(Settings, ServiceFileIsNamedByTheEnvironmentElseTheLibraryFolder)
{
    {
        // The inner block restores the variable before the next part clears it.
        vnwtest::ScopedEnv named(vnw::kServiceFileEnv, "/some/where/test.ini");
        EXPECT_EQ(vnw::ServiceFilePath(), "/some/where/test.ini");
    }
    vnwtest::ScopedEnv unnamed(vnw::kServiceFileEnv, nullptr);
    vnwtest::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(vnw::ServiceFilePath(), "/cfg/VarnholtNW/service.ini");
}
