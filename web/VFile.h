// The file classes of the internet layer and of the downloader: a base with the operations of
// a file (read, write, seek, flush, close), and a local file on the disk.
//
// Failures throw: the local file throws std::system_error, the internet files throw
// VInternetException (VInternet.h). Callers that must not fail catch everything.
//
// Threads: a file object belongs to one thread at a time; nothing in it is locked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vnw {

class File {
public:
    enum SeekPosition : unsigned { begin = 0, current = 1, end = 2 };

    File() = default;
    virtual ~File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    virtual uint64_t GetPosition() const { return 0; }
    virtual std::string GetFileName() const { return m_strFileName; }
    virtual std::string GetFilePath() const { return m_strFilePath; }
    virtual void SetFilePath(const std::string& path) { m_strFilePath = path; }
    virtual int64_t Seek(int64_t offset, unsigned from) = 0;
    virtual void SetLength(uint64_t) { }
    virtual uint64_t GetLength() = 0;
    virtual unsigned Read(void* buffer, unsigned count) = 0;
    virtual void Write(const void* buffer, unsigned count) = 0;
    virtual void LockRange(uint64_t, uint64_t) { }
    virtual void UnlockRange(uint64_t, uint64_t) { }
    virtual void Abort() = 0;
    virtual void Flush() = 0;
    virtual void Close() = 0;

protected:
    std::string m_strFileName; // for internet files: the object name
    std::string m_strFilePath;
};

// A file on the disk, opened for reading or for writing (created or emptied), binary.
class LocalFile : public File {
public:
    enum class Mode { Read, Write };

    LocalFile() = default;
    ~LocalFile() override;

    // Throws std::system_error when the file cannot be opened.
    void Open(const std::string& path, Mode mode);
    bool IsOpen() const { return m_file != nullptr; }

    uint64_t GetPosition() const override;
    int64_t Seek(int64_t offset, unsigned from) override;
    uint64_t GetLength() override;
    unsigned Read(void* buffer, unsigned count) override;
    void Write(const void* buffer, unsigned count) override;
    // Closes without throwing.
    void Abort() override;
    void Flush() override;
    // Flush, and the data on the disk (fsync): before the file is renamed into place.
    void Sync();
    void Close() override;

private:
    void Check(bool ok, const char* what) const;

    std::FILE* m_file = nullptr;
};

} // namespace vnw
