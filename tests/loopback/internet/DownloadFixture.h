// What the downloader's loopback tests share: a temporary folder, shortened limits, a use of
// the internet functions, and a way to run a download to its end.
#pragma once

#include "platform/Settings.h"
#include "web/Downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = vnw::GetSettings();
        char pattern[] = "/tmp/vnw-internet-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ASSERT_TRUE(LoadWinInet());
    }
    void TearDown() override
    {
        FreeWinInet();
        std::filesystem::remove_all(m_dir);
        vnw::GetSettings() = m_saved;
    }

    struct Outcome {
        bool done = false;
        bool running = false;
        std::string content; // of the detached file
        bool detached = false;
    };

    // Starts the download and polls it until it ends or the deadline passes; a finished one is
    // taken over.
    Outcome Run(CFileDownloader& d, int deadlineMs = 20000)
    {
        d.Start();
        Outcome out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        for (;;) {
            int running = 0;
            int done = 0;
            uint16_t percent = 0;
            d.GetStatus(&running, &done, &percent);
            out.done = done;
            out.running = running;
            if (done || !running || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (out.done) {
            auto file = d.DetachFile();
            out.detached = file != nullptr;
            if (file) {
                file->Close();
                out.content = Slurp(file->GetFilePath());
            }
        }
        return out;
    }

    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool Exists(const std::string& name) const { return std::filesystem::exists(m_dir + "/" + name); }

    vnw::Settings m_saved;
    std::string m_dir;
};

inline std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}
