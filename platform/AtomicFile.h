// Whole-file replacement that a crash cannot tear: the new contents go to a temporary file in
// the same folder, which is flushed and then renamed over the old file. Readers see either the
// old file or the new one, never a part of either.
//
// Threads: any; callers serialise writes to the same path themselves, across processes with a
// FileLock on it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vnw {

// An advisory lock across processes on the file path + ".lock" (made beside it, mode 0600, left
// in place), held from construction until destruction. Two locks on one path exclude each
// other also within one process.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Replaces path with data (mode 0600); false when any step fails, the old file then untouched.
// The rename is made durable with an fsync of the folder; when that fails the new file may be
// in place, but false is returned. With heldLock (the caller's FileLock on path) no other
// writer can be busy, so the temporary files a killed writer left beside path are removed.
bool WriteFileAtomic(const std::string& path, std::string_view data, const FileLock* heldLock = nullptr);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Creates the folder and its parents (mode 0700 for the ones made); true when it exists.
bool MakeFolders(const std::string& path);

// Writes what the file holds to the disk (fsync); false on failure. Whatever is renamed into
// place goes through here first, so that a crash leaves the old file or the whole new one.
bool SyncToDisk(int fd);
// Makes a rename in path's folder durable (best effort).
void SyncFolderOf(const std::string& path);
// Test hook, called with the descriptor at every SyncToDisk; empty removes it.
void SetSyncHookForTest(std::function<void(int fd)> hook);

// Test hook, called after the temporary file is written and before the rename. Returning false
// stops there, leaving the temporary file behind as a crash at that moment would.
void SetAtomicWriteHookForTest(std::function<bool(const std::string& tempPath)> hook);

// The folder of the library's own files: Settings::configFolder, else $XDG_CONFIG_HOME/VarnholtNW,
// else $HOME/.config/VarnholtNW.
std::string ConfigFolder();

} // namespace vnw
