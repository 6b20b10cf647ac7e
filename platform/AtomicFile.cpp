/*
 * Replaces files by writing a temporary beside the target, syncing it, renaming it into place and
 * then syncing the folder. FileLock serialises cooperating writers, and holding it also allows
 * leftover temporaries to be deleted. The remaining helpers read files, create folders and pick
 * the configuration folder. The two test hooks are shared state behind one mutex.
 */
#include "platform/AtomicFile.h"

#include "platform/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vnw {

namespace {

std::mutex g_hookMutex;
std::function<bool(const std::string&)> g_writeHook;
std::function<void(int)> g_syncHook; // under g_hookMutex

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // write may take only part of the data: of 10000 bytes it may accept 4096, and the loop
        // goes on with the other 5904.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Gives "/" for "/a", "/a" for "/a/b" and "." for a bare name.
std::string ParentOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the files named like this writer's temporary files of path ("<name>.tmp.XXXXXX").
void RemoveStaleTemporaries(const std::string& path)
{
    const std::string folder = ParentOf(path);
    const std::string prefix = NameOf(path) + ".tmp.";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        // The length test demands exactly six characters after the prefix, as mkostemp makes them,
        // so "a.ini.tmp.backup1" beside a.ini stays.
        if (length == prefix.size() + 6 && std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool SyncFolder(const std::string& folder)
{
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    // Some file systems cannot sync a folder at all; that is no failure of this write.
    bool ok = ::fsync(dir) == 0 || errno == EINVAL;
    return ::close(dir) == 0 && ok;
}

} // namespace

bool SyncToDisk(int fd)
{
    std::function<void(int)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        // Copied so that the hook runs without the mutex and may itself change the hooks.
        hook = g_syncHook;
    }
    if (hook)
        hook(fd);
    return ::fsync(fd) == 0;
}

void SyncFolderOf(const std::string& path)
{
    SyncFolder(ParentOf(path));
}

void SetSyncHookForTest(std::function<void(int fd)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_syncHook = std::move(hook);
}

FileLock::FileLock(const std::string& path)
{
    // The lock sits on a file of its own because the rename gives path a new inode; a lock on the
    // data file would stay with the old one.
    const std::string lockPath = path + ".lock";
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

void SetAtomicWriteHookForTest(std::function<bool(const std::string&)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_writeHook = std::move(hook);
}

bool WriteFileAtomic(const std::string& path, std::string_view data, const FileLock* heldLock)
{
    if (heldLock && heldLock->Held())
        RemoveStaleTemporaries(path);
    std::string temp = path + ".tmp.XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, data) && SyncToDisk(fd);
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        std::function<bool(const std::string&)> hook;
        {
            std::lock_guard lock(g_hookMutex);
            hook = g_writeHook;
        }
        if (hook && !hook(temp))
            return false;
    }
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    return SyncFolder(ParentOf(path));
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            // A read error drops what was read so far; an empty file, by contrast, gives an empty
            // string.
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    // Starting at 1 skips a leading slash. For "/a/b" the search stops at 2 and makes "/a", then
    // finds no slash and makes the whole path.
    for (size_t pos = 1;; ++pos) {
        pos = path.find('/', pos);
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos)
            break;
    }
    // EEXIST is also what mkdir gives for a plain file, so the last check asks for a directory.
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ConfigFolder()
{
    const std::string& configured = GetSettings().configFolder;
    if (!configured.empty())
        return configured;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is passed over, here and for HOME.
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/VarnholtNW";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.config/VarnholtNW";
    struct passwd entry { };
    struct passwd* found = nullptr;
    char buffer[4096];
    // The strings of entry lie in buffer, so pw_dir is copied into the result before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir) + "/.config/VarnholtNW";
    return {};
}

} // namespace vnw
