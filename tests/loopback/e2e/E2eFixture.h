// The local service in this process (lobby, rooms, games, relays, UDP echo and the cgi of
// results and global data), members with password files of their own, and sample games as
// child processes whose lines the test reads as they come.
#pragma once

#include "tools/fakeservice/HttpCgi.h"
#include "tools/fakeservice/Service.h"

#include "VarnholtNW.h"
#include "vnwin.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// POSIX leaves the declaration of environ to the program. It stands outside the namespace so that
// it names the global variable.
extern char** environ;

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A sample game as a child process, its stdout and stderr read through one pipe.
class SampleGame {
public:
    // `passFd`, when given, becomes the child's descriptor 3; `program` is the game to run.
    SampleGame(const std::string& name, std::vector<std::string> args, const std::vector<std::string>& env,
        int passFd = -1, const std::string& program = VNW_SAMPLEGAME)
        : m_name(name)
    {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        if (passFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, passFd, 3);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = env;
        for (char** e = environ; *e; ++e)
            environment.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_out = out[0];
    }
    ~SampleGame()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        close(m_out);
    }

    // Reads until a line holding text has come; false at the end of the output or the limit.
    bool WaitForLine(const std::string& text, std::chrono::milliseconds limit = 60s)
    {
        auto deadline = Clock::now() + limit;
        for (;;) {
            // m_scanned is kept between calls, so a wait looks only at lines that earlier waits
            // have not passed. Waits therefore have to follow the order of the output; Said can
            // still find the lines skipped.
            for (; m_scanned < m_lines.size(); ++m_scanned) {
                if (m_lines[m_scanned].find(text) != std::string::npos) {
                    // Stepping past the match makes a second wait for the same text need a new
                    // line.
                    ++m_scanned;
                    return true;
                }
            }
            if (!ReadSome(deadline))
                return false;
        }
    }

    // Reads the rest and waits for the exit: the exit status, or -1 when it did not end in time.
    int Finish(std::chrono::milliseconds limit = 90s)
    {
        auto deadline = Clock::now() + limit;
        // Draining comes before waiting, because a child blocked on a full pipe could not exit.
        // Reading also stops at the deadline, and then the loop below is skipped and the result is
        // -1.
        while (ReadSome(deadline)) { }
        int status = 0;
        while (Clock::now() < deadline) {
            pid_t got = waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                // Tells the destructor that there is no child left to kill or reap.
                m_pid = -1;
                // A death by signal is reported the way shells do it, so SIGKILL, number 9, gives
                // 137 and can't be mistaken for a clean exit.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // The output has ended; the process is on its way out.
            struct pollfd none { };
            // With no descriptors to watch, this is a pause of 10 ms between checks.
            poll(&none, 0, 10);
        }
        return -1;
    }

    // Searches only complete lines already read and does not read itself, so it is meant for use
    // after WaitForLine or Finish.
    bool Said(const std::string& text) const
    {
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // For a failure's message: what the game has said by now (read for up to `limit`), and how
    // it ended if it has.
    std::string Report(std::chrono::milliseconds limit = std::chrono::milliseconds(500))
    {
        const auto deadline = Clock::now() + limit;
        while (ReadSome(deadline)) { }
        int status = 0;
        std::string state = m_name + " still runs";
        if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            state = m_name + (WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status))
                                                : " was killed by signal " + std::to_string(WTERMSIG(status)));
        }
        return Output() + "\n" + state;
    }

    std::string Output() const
    {
        std::string all;
        for (const std::string& line : m_lines)
            all += m_name + "> " + line + "\n";
        // The unfinished last line is added so that text written just before a crash still shows
        // in the failure message.
        return all + m_partial;
    }

private:
    bool ReadSome(Clock::time_point deadline)
    {
        // Rounded down to whole milliseconds, so less than one millisecond left already counts as
        // past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || m_ended)
            return false;
        struct pollfd fd {
            m_out, POLLIN, 0
        };
        if (poll(&fd, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[4096];
        ssize_t got = read(m_out, buffer, sizeof buffer);
        // Zero means that the last write end has closed. An error is treated the same way, and
        // later calls then return at once.
        if (got <= 0) {
            m_ended = true;
            return false;
        }
        m_partial.append(buffer, static_cast<size_t>(got));
        // A read can end in mid-line: "one\ntw" stores "one" and leaves "tw" to be completed by
        // the next read.
        for (size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        return true;
    }

    std::string m_name;
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ended = false;
    std::vector<std::string> m_lines;
    // Index of the first line WaitForLine has not looked at yet.
    size_t m_scanned = 0;
    std::string m_partial;
};

// Takes the window's messages until one numbered message arrives with that wParam.
inline bool WaitForNotice(HWND window, UINT message, WPARAM wParam, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        MSG msg {};
        // Messages that don't match are removed and dropped without being dispatched, so a notice
        // that arrives ahead of the awaited one can't be waited for afterwards.
        while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
            if (msg.message == message && msg.wParam == wParam)
                return true;
        }
        // The limit is checked after the queue is emptied, so a notice already queued is found
        // even with a limit of zero.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || vnwin_WaitMessage(window, static_cast<DWORD>(left)) != WAIT_OBJECT_0)
            return false;
    }
}

// The threads of this process, but those of the desktop libraries beneath the secret store
// (GLib's main context, D-Bus and thread pool), which live as long as the process.
inline std::vector<std::string> SessionThreads()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "gmain" || name == "gdbus" || name.rfind("pool", 0) == 0 || name == "dconf worker")
                continue;
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

inline int ThreadCount()
{
    return static_cast<int>(SessionThreads().size());
}

inline std::string ThreadNames()
{
    std::string all;
    for (const std::string& name : SessionThreads())
        all += " [" + name + "]";
    return all;
}

class E2eTest : public ::testing::Test {
protected:
    // Served by the cgi and also passed to the games as --gp-data, so both sides work from the
    // same text.
    static constexpr const char* kGpData = "high score: alice 3";

    void SetUp() override
    {
        // The process id and test name keep test runs in parallel apart. What an earlier run with
        // the same name left behind is cleared first.
        m_folder = std::filesystem::temp_directory_path()
            / ("vnw-e2e-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder / "config");
        fakeservice::ServiceOptions options;
        for (const char* name : {"alice", "bob", "carol"}) {
            // The same password goes to the service's member list and to the file the game reads,
            // which is what lets the member log on.
            std::string password = std::string("pw-") + name + "-" + std::to_string(::getpid());
            options.members.emplace_back(name, password);
            WritePasswordFile(name, password);
        }
        options.keepAliveInterval = 2s;
        // Copied before the move below empties options; RestartService builds the next service
        // from this copy.
        m_options = options;
        m_service = std::make_unique<fakeservice::Service>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_service->Start(&error)) << error;
        fakeservice::HttpCgi::Options cgi;
        // The length comes from strlen, so the terminating zero is not part of the data.
        cgi.gpData.assign(kGpData, kGpData + std::strlen(kGpData));
        m_cgi = std::make_unique<fakeservice::HttpCgi>(cgi);
    }

    void TearDown() override
    {
        m_cgi.reset();
        m_service.reset();
        // With an error code given, a failed removal does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string PasswordFile(const std::string& name) const
    {
        return (m_folder / (name + ".password")).string();
    }

    void WritePasswordFile(const std::string& name, const std::string& password)
    {
        std::string path = PasswordFile(name);
        // Mode 0600 lets only the owner read the password. It takes effect when the file is
        // created, which holds here because SetUp has just emptied the folder.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string line = password + "\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fd);
    }

    // A new service with the same members, on new ports; the old one is gone first.
    void RestartService()
    {
        // Games already running keep the old port on their command line; those started afterwards
        // get the new one, since Common asks the service at each call.
        m_service.reset();
        m_service = std::make_unique<fakeservice::Service>(m_options);
        std::string error;
        ASSERT_TRUE(m_service->Start(&error)) << error;
    }

    std::string ResultsServer() const { return "127.0.0.1:" + std::to_string(m_cgi->Port()); }

    // The arguments every sample game of the test shares.
    std::vector<std::string> Common(const std::string& name, const std::string& room) const
    {
        // The password itself stays off the command line, where other users could see it in a
        // process listing; only the path of its file is passed.
        return {"--port", std::to_string(m_service->LobbyPort()), "--member", name, "--password-file",
            PasswordFile(name), "--room", room, "--results-server", ResultsServer(), "--gp-data", kGpData,
            "--timeout", "40"};
    }

    // This process's alice, answered by the scripted user, logs on and creates "Race" for two in
    // the room; the test unsets the script.
    void CaptainRace(const std::string& room)
    {
        std::string script = "member=alice;password-file=" + PasswordFile("alice") + ";room=" + room
            + ";create=Race;players=2;boxes=quiet;results-server=" + ResultsServer();
        ::setenv("VARNHOLTNW_LOBBY_SCRIPT", script.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        ASSERT_EQ(InitializeDLL("127.0.0.1", m_service->LobbyPort()), 1);
        ShowGatheringPlace();
    }

    std::unique_ptr<SampleGame> Start(
        const std::string& name, const std::string& room, std::vector<std::string> extra)
    {
        std::vector<std::string> args = Common(name, room);
        args.insert(args.end(), extra.begin(), extra.end());
        // XDG_CONFIG_HOME points into the test's folder, so the games keep their configuration
        // there and away from the user's own.
        return std::make_unique<SampleGame>(
            name, args, std::vector<std::string> {"XDG_CONFIG_HOME=" + (m_folder / "config").string()});
    }

    std::filesystem::path m_folder;
    fakeservice::ServiceOptions m_options;
    std::unique_ptr<fakeservice::Service> m_service;
    std::unique_ptr<fakeservice::HttpCgi> m_cgi;
};

} // namespace e2e
