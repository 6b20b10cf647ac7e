// Fakes and fixtures of the advertisement list tests: a clock the test moves, a scripted
// downloader factory, a temporary cache folder, a memory registry and TZ=UTC.
#pragma once

#include "platform/Registry.h"
#include "platform/Settings.h"
#include "web/BannerHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace adtest {

// Both values are atomic because a download running on a second thread reads the clock while the
// test moves or inspects it. Ticks start at 1,000,000, so elapsed time is the difference from that
// start, not the tick itself.
class FakeClock : public IBannerClock {
public:
    int64_t TickMs() override { return tick.load(); }
    std::time_t Now() override { return now.load(); }
    std::atomic<int64_t> tick {1'000'000};
    std::atomic<std::time_t> now {0};
};

// What a scripted download does.
struct Script {
    // Crawl: runs at 50 % and never ends.
    enum class Kind { Deliver, Fail, Stall, Crawl } kind = Kind::Deliver;
    std::string content; // Deliver: the file's bytes
};

// Scripts by URL (unknown URLs fail); counts what the attempts did.
class FakeDownloads {
public:
    // Replaces an earlier script for the same URL. A downloader already handed out holds its own
    // copy and keeps its old behaviour.
    void Set(const std::string& url, Script script)
    {
        std::lock_guard lock(m_mutex);
        m_scripts[url] = std::move(script);
    }

    // The returned callable captures `this`, so it must be uninstalled before this object is
    // destroyed. It records the request before looking up the script, so attempts on unknown URLs
    // are counted too.
    AdDownloaderFactory Factory()
    {
        return [this](const AdDownloadRequest& request) -> std::unique_ptr<IAdDownloader> {
            std::lock_guard lock(m_mutex);
            requests.push_back(request);
            Script script;
            script.kind = Script::Kind::Fail;
            if (auto it = m_scripts.find(request.url); it != m_scripts.end())
                script = it->second;
            return std::make_unique<Downloader>(this, request, script);
        };
    }

    // Copies the URLs under the lock, so a test can poll this while another thread is still adding
    // requests. Reading `requests` directly takes no lock and belongs after the attempt has ended.
    std::vector<std::string> Urls()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> urls;
        for (const auto& r : requests)
            urls.push_back(r.url);
        return urls;
    }

    std::vector<AdDownloadRequest> requests;
    std::atomic<int> stops {0};
    std::atomic<uint32_t> lastStopMs {0};

private:
    // Keeps copies of its request and script but only a raw pointer to the owner, which must
    // therefore outlive it.
    class Downloader : public IAdDownloader {
    public:
        Downloader(FakeDownloads* owner, AdDownloadRequest request, Script script)
            : m_owner(owner)
            , m_request(std::move(request))
            , m_script(std::move(script))
        {
        }
        void Start() override { }
        // The answer follows from the script alone, except that Stop() clears `running`. Deliver
        // is done at 100 % on the first poll, Fail is neither running nor done, and Stall runs at
        // 0 %.
        void GetStatus(int* running, int* done, uint16_t* percent) override
        {
            *running = m_script.kind != Script::Kind::Fail && !m_stopped;
            *done = m_script.kind == Script::Kind::Deliver;
            *percent = *done ? 100 : m_script.kind == Script::Kind::Crawl ? 50 : 0;
        }
        void Stop(uint32_t timeoutMs) override
        {
            m_stopped = true;
            ++m_owner->stops;
            m_owner->lastStopMs = timeoutMs;
        }
        // Joins folder and file name without a separator, so the directory must end in a slash.
        // Returns false if the file could not be opened.
        bool DetachFile() override
        {
            std::ofstream out(m_request.directory + m_request.fileName, std::ios::binary | std::ios::trunc);
            out << m_script.content;
            return static_cast<bool>(out);
        }

    private:
        FakeDownloads* m_owner;
        AdDownloadRequest m_request;
        Script m_script;
        bool m_stopped = false;
    };

    std::mutex m_mutex;
    std::map<std::string, Script> m_scripts;
};

// A temporary cache folder, a memory registry, UTC, the fake clock; everything undone after.
class AdFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedSettings = vnw::GetSettings();
        const char* tz = std::getenv("TZ");
        // Copied into a string because setenv() may invalidate the pointer from getenv(). An empty
        // optional records that TZ was not set at all, which differs from set but empty.
        m_savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
        char pattern[] = "/tmp/vnw-adlist-XXXXXX";
        // mkdtemp() replaces the X characters in place, so `pattern` must be a writable array and
        // afterwards holds the real folder name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = std::string(pattern) + "/";
        vnw::GetSettings().adCacheDir = m_dir;
        m_registry = vnw::MakeMemoryRegistry();
        vnw::SetRegistry(m_registry);
        SetBannerClock(&m_clock);
        SetAdDownloaderFactory(m_downloads.Factory());
    }

    void TearDown() override
    {
        // The factory and the clock point into this fixture's members, so they are unhooked before
        // those members are destroyed.
        SetAdDownloaderFactory({});
        SetBannerClock(nullptr);
        vnw::SetRegistry(nullptr);
        vnw::GetSettings() = m_savedSettings;
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, so the time zone
        // below is still restored.
        std::filesystem::remove_all(m_dir, ignored);
        if (m_savedTz)
            setenv("TZ", m_savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library rereads TZ here; changing the environment back is not enough for code that
        // relies on the zone already loaded.
        tzset();
    }

    void WriteFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string m_dir;
    std::shared_ptr<vnw::IRegistryStore> m_registry;
    FakeClock m_clock;
    FakeDownloads m_downloads;

private:
    vnw::Settings m_savedSettings;
    std::optional<std::string> m_savedTz;
};

} // namespace adtest
