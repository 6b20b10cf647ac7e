#include "platform/ShellOpen.h"

#include "platform/Settings.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace vnw {

namespace {

std::mutex g_hookMutex;
ShellOpenHook g_hook; // under g_hookMutex

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Waits for the opener on a thread of its own, so that no caller (the UI thread above all)
// ever waits for a browser, and the game's process needs no SIGCHLD handler.
void Reap(pid_t pid, ShellOpenDone done)
{
    std::thread([pid, done = std::move(done)] {
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        bool ok = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done) {
            try {
                done(ok);
            } catch (...) {
                // Nothing may leave this thread: an escaping exception ends the game's process.
            }
        }
    }).detach();
}

bool Spawn(const std::string& url, ShellOpenDone done)
{
    const std::string program = GetSettings().shellOpenProgram;
    if (program.empty())
        return false;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // The opener reads nothing and says nothing into the game's terminal, and inherits none of
    // the game's other descriptors.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The spawning thread may block signals (transfer threads block SIGPIPE); the opener
    // starts with none blocked and SIGPIPE at its default.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    try {
        Reap(pid, done);
    } catch (...) {
        // No thread to wait on it: wait here rather than leave a zombie.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        if (done)
            done(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return true;
}

} // namespace

bool IsOpenableUrl(std::string_view url)
{
    static constexpr std::string_view kSchemes[] = {"http:", "https:", "ftp:", "mailto:"};
    bool schemeOk = false;
    for (std::string_view scheme : kSchemes) {
        if (StartsWithNoCase(url, scheme) && url.size() > scheme.size()) {
            schemeOk = true;
            break;
        }
    }
    if (!schemeOk)
        return false;
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool ShellOpen(const std::string& url, ShellOpenDone done)
{
    if (!IsOpenableUrl(url))
        return false;
    ShellOpenHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        return hook(url, std::move(done));
    return Spawn(url, std::move(done));
}

void SetShellOpenHook(ShellOpenHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

} // namespace vnw
