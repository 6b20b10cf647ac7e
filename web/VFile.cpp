/*
 * Implements the local file over a stdio stream and turns failures into std::system_error through
 * Check. Open must come before the other operations: most throw without a stream, while
 * GetPosition, Close and Abort accept that state.
 */
#include "web/VFile.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <system_error>

namespace vnw {

LocalFile::~LocalFile()
{
    Abort();
}

// An errno of 0 is reported as EIO, so the exception does not carry the code for success.
void LocalFile::Check(bool ok, const char* what) const
{
    if (!ok)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), what);
}

void LocalFile::Open(const std::string& path, Mode mode)
{
    Abort();
    errno = 0;
    // The "e" keeps the descriptor from being inherited by programs started through exec.
    m_file = std::fopen(path.c_str(), mode == Mode::Read ? "rbe" : "wbe");
    Check(m_file != nullptr, "open");
    m_strFilePath = path;
    // "a/b/c.txt" gives the name "c.txt"; a path without a slash is the name itself.
    size_t slash = path.find_last_of('/');
    m_strFileName = slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t LocalFile::GetPosition() const
{
    if (!m_file)
        return 0;
    off_t pos = ftello(m_file);
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

int64_t LocalFile::Seek(int64_t offset, unsigned from)
{
    Check(m_file != nullptr, "seek");
    int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : from == end ? SEEK_END : -1;
    if (whence < 0)
        throw std::system_error(EINVAL, std::generic_category(), "seek");
    errno = 0;
    Check(fseeko(m_file, static_cast<off_t>(offset), whence) == 0, "seek");
    return static_cast<int64_t>(GetPosition());
}

uint64_t LocalFile::GetLength()
{
    Check(m_file != nullptr, "length");
    // The position is remembered and restored, so asking for the length does not disturb reading
    // or writing.
    off_t here = ftello(m_file);
    errno = 0;
    Check(here >= 0 && fseeko(m_file, 0, SEEK_END) == 0, "length");
    off_t size = ftello(m_file);
    Check(fseeko(m_file, here, SEEK_SET) == 0, "length");
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

unsigned LocalFile::Read(void* buffer, unsigned count)
{
    Check(m_file != nullptr, "read");
    errno = 0;
    size_t n = std::fread(buffer, 1, count, m_file);
    // A short count at the end of the file is a normal result; a stream error throws.
    Check(n == count || !std::ferror(m_file), "read");
    return static_cast<unsigned>(n);
}

void LocalFile::Write(const void* buffer, unsigned count)
{
    Check(m_file != nullptr, "write");
    errno = 0;
    Check(std::fwrite(buffer, 1, count, m_file) == count, "write");
}

void LocalFile::Flush()
{
    Check(m_file != nullptr, "flush");
    errno = 0;
    Check(std::fflush(m_file) == 0, "flush");
}

void LocalFile::Sync()
{
    // The sync covers what the kernel has, so stdio's buffer must be handed over first.
    Flush();
    errno = 0;
    Check(SyncToDisk(::fileno(m_file)), "sync");
}

void LocalFile::Close()
{
    if (!m_file)
        return;
    std::FILE* f = m_file;
    // Cleared before fclose, which ends the stream even when it fails; otherwise the destructor
    // would close it again.
    m_file = nullptr;
    errno = 0;
    Check(std::fclose(f) == 0, "close");
}

void LocalFile::Abort()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

} // namespace vnw
