/*
 * Wraps the handles of a WinINet-style interface in classes: a session opens connections, a
 * connection opens files, and each object closes its own handle. Connections keep a plain pointer
 * to their session and use it when they open files, so the session must outlive them. A file reads
 * straight from its handle or through an optional read buffer, while Write goes straight to the
 * handle. Failed opens and transfers are thrown as VInternetException, but the query methods
 * report failure through their return value.
 */
#include "web/VInternet.h"

#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// VerbText indexes this table by verb number, so the order must match the HTTP_VERB constants.
const char* const kVerbs[] = {"POST", "GET", "HEAD", "PUT", "LINK", "DELETE", "UNLINK"};

// Pairs an error code with its text; GetErrorMessage returns FALSE for a code without a row.
struct ErrorText {
    DWORD error;
    const char* text;
};

// The texts of the errors this layer reports.
const ErrorText kErrorTexts[] = {
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out."},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred."},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid."},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved."},
    {ERROR_INTERNET_INCORRECT_PASSWORD, "The request to connect and log on to an FTP server failed."},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was canceled."},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The type of handle supplied is incorrect for this operation."},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally."},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset."},
    {ERROR_FTP_TRANSFER_IN_PROGRESS, "There is already an FTP request in progress on this session."},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed."},
};

// The running program's short name, or a fixed name when that is null or empty.
const char* ApplicationName()
{
    return program_invocation_short_name && *program_invocation_short_name ? program_invocation_short_name
                                                                           : "VarnholtNW";
}

} // namespace

// --- VInternetException ---

BOOL VInternetException::GetErrorMessage(char* buffer, unsigned max, unsigned* helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    if (!buffer || max == 0)
        return FALSE;
    // Emptied before the look-up, so a caller that ignores a FALSE result still has a terminated
    // string.
    buffer[0] = 0;
    std::string text;
    // For this code the text is not in the table but in the server's last response.
    if (m_dwError == ERROR_INTERNET_EXTENDED_ERROR) {
        DWORD code = 0;
        DWORD length = 0;
        // Called without a buffer just to learn the length; the second call fetches the text.
        InternetGetLastResponseInfo(&code, nullptr, &length);
        if (length > 0) {
            // The extra zero byte ends the text even when the response fills the whole block.
            std::vector<char> block(length + 1, 0);
            DWORD size = length;
            if (InternetGetLastResponseInfo(&code, block.data(), &size))
                text = block.data();
        }
    } else {
        for (const ErrorText& e : kErrorTexts)
            if (e.error == m_dwError)
                text = e.text;
    }
    if (text.empty())
        return FALSE;
    // A longer text is cut and still reported as TRUE: a max of 10 stores 9 characters and the
    // zero.
    size_t n = std::min<size_t>(text.size(), max - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return TRUE;
}

// An error of 0 stands for the last error, so callers rely on this coming right after the failed
// call, before another one can replace that value.
void VThrowInternetException(DWORD context, DWORD error)
{
    throw VInternetException(context, error ? error : vnw::GetLastError());
}

// A null handle and a failed query both give AFX_INET_SERVICE_UNK, so callers need no separate
// error path.
DWORD GetInternetHandleType(HINTERNET handle)
{
    if (!handle)
        return AFX_INET_SERVICE_UNK;
    DWORD type = 0;
    DWORD length = sizeof type;
    if (!InternetQueryOption(handle, INTERNET_OPTION_HANDLE_TYPE, &type, &length))
        return AFX_INET_SERVICE_UNK;
    return type;
}

// --- VInternetSession ---

VInternetSession::VInternetSession(
    const char* agent, DWORD context, DWORD accessType, const char* proxy, const char* bypass, DWORD flags)
    : m_dwContext(context)
{
    m_hSession = InternetOpen(agent ? agent : ApplicationName(), accessType, proxy, bypass, flags);
    // A session that exists has therefore been opened successfully; there is no half-open state to
    // test for after construction.
    if (!m_hSession)
        VThrowInternetException(m_dwContext);
}

VInternetSession::~VInternetSession()
{
    VInternetSession::Close();
}

// Clearing the handle makes a second call do nothing, which matters because the destructor calls
// this again after an explicit Close.
void VInternetSession::Close()
{
    if (m_hSession) {
        InternetCloseHandle(m_hSession);
        m_hSession = nullptr;
    }
}

// The connection is made in the constructor, so a server that cannot be reached throws from here.
// The caller owns the result and must drop it before the session.
std::unique_ptr<VFtpConnection> VInternetSession::GetFtpConnection(
    const char* server, const char* user, const char* password, INTERNET_PORT port, BOOL passive)
{
    return std::make_unique<VFtpConnection>(this, server, user, password, m_dwContext, port, passive);
}

std::unique_ptr<VHttpConnection> VInternetSession::GetHttpConnection(
    const char* server, INTERNET_PORT port, const char* user, const char* password)
{
    return std::make_unique<VHttpConnection>(this, server, port, user, password, m_dwContext);
}

// Opens a URL for reading and returns a file object of the matching class. A file URL becomes a
// LocalFile, whose failures are std::system_error rather than VInternetException. The result is
// null when the URL was opened but is neither FTP nor HTTP, so callers must test for that as well
// as catch.
std::unique_ptr<vnw::File> VInternetSession::OpenURL(
    const char* url, DWORD context, DWORD flags, const char* headers, DWORD headersLength)
{
    // A context of 1 means "use the owner's": here the session's, in the connection methods the
    // connection's.
    if (context == 1)
        context = m_dwContext;
    DWORD service = AFX_INET_SERVICE_UNK;
    std::string server;
    std::string object;
    INTERNET_PORT port = 0;
    BOOL split = VParseURL(url, service, server, object, port);

    // Disk files need no internet handle, so this branch returns before one is opened.
    if (split && service == AFX_INET_SERVICE_FILE) {
        auto file = std::make_unique<vnw::LocalFile>();
        file->Open(object, vnw::LocalFile::Mode::Read);
        return file;
    }

    HINTERNET handle = InternetOpenUrl(m_hSession, url, headers, headersLength, flags, context);
    if (!handle)
        VThrowInternetException(context);
    // When the URL could not be split, the type of the opened handle decides instead. That is why
    // the tests below accept a service number or a handle type.
    if (!split)
        service = GetInternetHandleType(handle);

    if (service == INTERNET_SERVICE_FTP || service == INTERNET_HANDLE_TYPE_FTP_FILE)
        return std::make_unique<VInternetFile>(
            handle, m_hSession, object.c_str(), server.c_str(), context, TRUE);
    if (service == INTERNET_SERVICE_HTTP || service == INTERNET_HANDLE_TYPE_HTTP_REQUEST)
        return std::make_unique<VHttpFile>(
            handle, m_hSession, object.c_str(), server.c_str(), "GET", context);
    // Not a file we know how to read; do not leave the handle behind.
    InternetCloseHandle(handle);
    return nullptr;
}

// --- connections ---

VInternetConnection::VInternetConnection(
    VInternetSession* session, const char* server, INTERNET_PORT port, DWORD context)
    : m_dwContext(context == 1 && session ? session->GetContext() : context)
    , m_pSession(session)
    , m_strServerName(server ? server : "")
    , m_nPort(port)
{
}

VInternetConnection::~VInternetConnection()
{
    VInternetConnection::Close();
}

// Safe to repeat, since the handle is cleared; the destructors of the derived and the base class
// both end up here.
void VInternetConnection::Close()
{
    if (m_hConnection) {
        InternetCloseHandle(m_hConnection);
        m_hConnection = nullptr;
    }
}

// Connects at once. If that fails the exception leaves the constructor, and the base destructor
// finds a null handle and has nothing to close.
VFtpConnection::VFtpConnection(VInternetSession* session, const char* server, const char* user,
    const char* password, DWORD context, INTERNET_PORT port, BOOL passive)
    : VInternetConnection(session, server, port, context)
    , m_strServerName2(server ? server : "")
{
    // The member m_dwContext is passed, not the parameter: the base constructor has already
    // replaced a 1 by the session's context.
    m_hConnection = InternetConnect(session ? static_cast<HINTERNET>(*session) : nullptr, server, port, user,
        password, INTERNET_SERVICE_FTP, passive ? INTERNET_FLAG_PASSIVE : 0, m_dwContext);
    if (!m_hConnection)
        VThrowInternetException(m_dwContext);
}

VFtpConnection::~VFtpConnection()
{
    Close();
}

// Reports failure by its result, unlike OpenFile, which throws.
BOOL VFtpConnection::SetCurrentDirectory(const char* directory)
{
    return FtpSetCurrentDirectory(m_hConnection, directory);
}

// The access value also fixes the direction of the returned object: exactly GENERIC_READ makes it
// a reader, and any other value makes it a writer, whose Read and Seek throw.
std::unique_ptr<VInternetFile> VFtpConnection::OpenFile(
    const char* fileName, DWORD access, DWORD flags, DWORD context)
{
    if (context == 1)
        context = m_dwContext;
    HINTERNET handle = FtpOpenFile(m_hConnection, fileName, access, flags, context);
    if (!handle)
        VThrowInternetException(context);
    return std::make_unique<VInternetFile>(handle, m_pSession ? static_cast<HINTERNET>(*m_pSession) : nullptr,
        fileName, m_strServerName.c_str(), context, access == GENERIC_READ);
}

// Works as the FTP constructor does, with the HTTP service and no connection flags.
VHttpConnection::VHttpConnection(VInternetSession* session, const char* server, INTERNET_PORT port,
    const char* user, const char* password, DWORD context)
    : VInternetConnection(session, server, port, context)
{
    m_hConnection = InternetConnect(session ? static_cast<HINTERNET>(*session) : nullptr, server, port, user,
        password, INTERNET_SERVICE_HTTP, 0, m_dwContext);
    if (!m_hConnection)
        VThrowInternetException(m_dwContext);
}

VHttpConnection::~VHttpConnection()
{
    Close();
}

// A number outside the range gives an empty text instead of an index past the table.
const char* VHttpConnection::VerbText(int verbIndex)
{
    if (verbIndex < HTTP_VERB_MIN || verbIndex > HTTP_VERB_MAX)
        return "";
    return kVerbs[verbIndex];
}

// Prepares a request and wraps its handle; the caller then calls SendRequest on the result before
// asking for the status or reading the body. A null version means HTTP/1.0.
std::unique_ptr<VHttpFile> VHttpConnection::OpenRequest(const char* verb, const char* object,
    const char* referrer, DWORD context, const char** acceptTypes, const char* version, DWORD flags)
{
    if (context == 1)
        context = m_dwContext;
    if (!version)
        version = "HTTP/1.0";
    HINTERNET handle
        = HttpOpenRequest(m_hConnection, verb, object, version, referrer, acceptTypes, flags, context);
    if (!handle)
        VThrowInternetException(context);
    return std::make_unique<VHttpFile>(handle, m_pSession ? static_cast<HINTERNET>(*m_pSession) : nullptr,
        object, m_strServerName.c_str(), verb, context);
}

std::unique_ptr<VHttpFile> VHttpConnection::OpenRequest(int verbIndex, const char* object,
    const char* referrer, DWORD context, const char** acceptTypes, const char* version, DWORD flags)
{
    return OpenRequest(VerbText(verbIndex), object, referrer, context, acceptTypes, version, flags);
}

// --- files ---

VInternetFile::VInternetFile(HINTERNET hFile, HINTERNET hSession, const char* fileName, const char* server,
    DWORD context, BOOL readMode)
    : m_hFile(hFile)
    , m_bReadMode(readMode)
    , m_dwContext(context)
    , m_strServerName(server ? server : "")
    , m_hSession(hSession)
{
    // An internet file has no separate path, so name and path start out the same. Abort later
    // clears just the name.
    m_strFileName = fileName ? fileName : "";
    m_strFilePath = m_strFileName;
}

VInternetFile::~VInternetFile()
{
    // A destructor must not throw: the handle is closed, unsent bytes are dropped.
    if (m_hFile)
        InternetCloseHandle(m_hFile);
    m_hFile = nullptr;
}

// Moves the read position; files opened for writing are refused. The 64-bit offset travels as two
// halves and the result is joined the same way: 4294967301 is sent as high 1 and low 5, and comes
// back as 1 * 2^32 + 5.
int64_t VInternetFile::Seek(int64_t offset, unsigned from)
{
    if (!m_hFile || !m_bReadMode)
        VThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    if (from != begin && from != current && from != end)
        VThrowInternetException(m_dwContext, ERROR_INVALID_PARAMETER);
    // Buffered bytes are positioned past by the server's pointer: drop them.
    m_nReadBufferPos = m_nReadBufferBytes = 0;
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD low
        = InternetSetFilePointer(m_hFile, static_cast<LONG>(offset & 0xFFFFFFFF), &high, from, m_dwContext);
    if (low == INVALID_SET_FILE_POINTER)
        VThrowInternetException(m_dwContext);
    return (static_cast<int64_t>(high) << 32) | low;
}

// The number of bytes that can be read at the moment, which may be less than the whole file. Bytes
// already in the read buffer are not counted; a closed file or a failed query gives 0.
uint64_t VInternetFile::GetLength()
{
    if (!m_hFile)
        return 0;
    DWORD available = 0;
    if (!InternetQueryDataAvailable(m_hFile, &available, 0, m_dwContext))
        return 0;
    return available;
}

// Overwrites the buffer from its start, so it may be called only after the buffered bytes are used
// up, as Read and ReadString do. False means the end of the data; a failed read throws.
bool VInternetFile::Refill()
{
    DWORD read = 0;
    if (!InternetReadFile(m_hFile, m_pbReadBuffer.get(), m_nReadBufferSize, &read))
        VThrowInternetException(m_dwContext);
    m_nReadBufferPos = 0;
    m_nReadBufferBytes = read;
    return read > 0;
}

// Serves buffered bytes first and then makes at most one server read, so fewer than count bytes
// may come back. With a 4096-byte buffer holding 100 unread bytes, a request for 300 copies 100,
// refills and copies 200 more; a request for 5000 copies 100 and reads the other 4900 directly.
unsigned VInternetFile::Read(void* buffer, unsigned count)
{
    if (!m_hFile || !m_bReadMode)
        VThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    if (count == 0)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    if (!m_pbReadBuffer) {
        DWORD read = 0;
        if (!InternetReadFile(m_hFile, out, count, &read))
            VThrowInternetException(m_dwContext);
        return read;
    }

    unsigned got = std::min<unsigned>(count, m_nReadBufferBytes - m_nReadBufferPos);
    std::memcpy(out, m_pbReadBuffer.get() + m_nReadBufferPos, got);
    m_nReadBufferPos += got;
    // Past this point the buffer is used up, which both the direct read and Refill rely on.
    if (got == count)
        return got;
    unsigned rest = count - got;
    // A request as large as the buffer gains nothing from it: the rest is read directly.
    if (count >= m_nReadBufferSize) {
        m_nReadBufferPos = m_nReadBufferBytes = 0;
        DWORD read = 0;
        if (!InternetReadFile(m_hFile, out + got, rest, &read))
            VThrowInternetException(m_dwContext);
        return got + read;
    }
    // At the end of the data the bytes copied so far are the result; the caller sees the end as 0
    // on a later call.
    if (!Refill())
        return got;
    // The refill may have brought fewer bytes than are still wanted.
    unsigned more = std::min<unsigned>(rest, m_nReadBufferBytes);
    std::memcpy(out + got, m_pbReadBuffer.get(), more);
    m_nReadBufferPos = more;
    return got + more;
}

// Works just on files opened for writing. A server that accepts fewer bytes than given is treated
// as a broken connection, so a normal return means all of them were taken.
void VInternetFile::Write(const void* buffer, unsigned count)
{
    if (!m_hFile || m_bReadMode)
        VThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    DWORD written = 0;
    if (!InternetWriteFile(m_hFile, buffer, count, &written))
        VThrowInternetException(m_dwContext);
    if (written != count)
        VThrowInternetException(m_dwContext, ERROR_INTERNET_CONNECTION_ABORTED);
}

void VInternetFile::WriteString(const char* text)
{
    if (m_bReadMode)
        VThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    // The closing zero is not sent, and a null text counts as no bytes.
    Write(text, text ? static_cast<unsigned>(std::strlen(text)) : 0);
}

// Reads up to and including the next newline, at most max - 1 characters, and adds a zero.
// Carriage returns are dropped wherever they stand. From "ab\r\ncd" the calls give "ab\n", then
// "cd", then null; with a max of 4, "abcdef" comes as "abc" and "def".
char* VInternetFile::ReadString(char* buffer, unsigned max)
{
    if (!m_hFile || !m_bReadMode)
        VThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    // Without room for the zero nothing can be stored.
    if (!buffer || max < 1)
        return nullptr;
    // Characters are taken one at a time, so without a buffer each would cost a server read. The
    // buffer stays in place and later Read calls use it too.
    if (!m_pbReadBuffer)
        SetReadBufferSize(4096);
    unsigned stored = 0;
    bool atEnd = false;
    while (stored < max - 1) {
        if (m_nReadBufferPos >= m_nReadBufferBytes && !Refill()) {
            atEnd = true;
            break;
        }
        char c = static_cast<char>(m_pbReadBuffer[m_nReadBufferPos++]);
        if (c == '\r')
            continue;
        buffer[stored++] = c;
        if (c == '\n')
            break;
    }
    buffer[stored] = 0;
    // Null is kept for the end with nothing stored. A max of 1 gives an empty string instead,
    // because the loop does not run and atEnd stays false.
    if (stored == 0 && atEnd)
        return nullptr;
    return buffer;
}

// Joins chunks into one line of any length and strips its newline. TRUE with an empty line means a
// blank line was read; FALSE means there was no more data.
BOOL VInternetFile::ReadString(std::string& line)
{
    line.clear();
    BOOL any = FALSE;
    for (;;) {
        char chunk[128];
        if (!ReadString(chunk, sizeof chunk))
            break;
        any = TRUE;
        size_t n = std::strlen(chunk);
        line.append(chunk, n);
        // A chunk holds at most 127 characters, so a full one without a newline means the line
        // goes on. A line of 300 characters arrives as 127, 127 and 46 plus the newline.
        if (n < sizeof chunk - 1 || (n > 0 && chunk[n - 1] == '\n'))
            break;
    }
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return any;
}

// Changes the buffer size without losing unread bytes, and returns FALSE with nothing changed when
// they would not fit. With 300 bytes buffered and 100 of them read, a size of 512 moves the other
// 200 to the front, while 150 is refused. A size of 0xFFFFFFFF keeps the present buffer.
BOOL VInternetFile::SetReadBufferSize(unsigned size)
{
    if (size == 0xFFFFFFFFu || size == m_nReadBufferSize)
        return TRUE;
    if (size < m_nReadBufferPos)
        return FALSE;
    if (size == 0) {
        // Unread bytes would be lost with the buffer.
        if (m_nReadBufferBytes > m_nReadBufferPos)
            return FALSE;
        m_pbReadBuffer.reset();
        m_nReadBufferSize = m_nReadBufferPos = m_nReadBufferBytes = 0;
        return TRUE;
    }
    // Unread bytes move to the front of the new buffer; they must fit in it.
    unsigned unread = m_nReadBufferBytes - m_nReadBufferPos;
    if (unread > size)
        return FALSE;
    // Allocated before the old buffer is released, so a failed allocation leaves the file as it
    // was.
    auto fresh = std::make_unique<unsigned char[]>(size);
    if (unread)
        std::memcpy(fresh.get(), m_pbReadBuffer.get() + m_nReadBufferPos, unread);
    m_pbReadBuffer = std::move(fresh);
    m_nReadBufferSize = size;
    m_nReadBufferPos = 0;
    m_nReadBufferBytes = unread;
    return TRUE;
}

void VInternetFile::Flush()
{
    // Writes go straight to the server; there is no write buffer to empty.
    if (m_pbWriteBuffer && m_nWriteBufferPos > 0) {
        DWORD written = 0;
        if (!InternetWriteFile(m_hFile, m_pbWriteBuffer.get(), m_nWriteBufferPos, &written))
            VThrowInternetException(m_dwContext);
        // Reached just after a successful write; when the write throws, the position still marks
        // the bytes as pending.
        m_nWriteBufferPos = 0;
    }
}

void VInternetFile::Close()
{
    if (m_hFile) {
        // Needs the open handle, so it comes before the close. If it throws, the handle stays open
        // for Abort or the destructor to close.
        Flush();
        InternetCloseHandle(m_hFile);
        m_hFile = nullptr;
    }
    // Buffers and counts are reset together: Read takes a null read buffer as the sign to read
    // directly.
    m_pbWriteBuffer.reset();
    m_pbReadBuffer.reset();
    m_nWriteBufferSize = m_nWriteBufferPos = 0;
    m_nReadBufferSize = m_nReadBufferPos = m_nReadBufferBytes = 0;
}

// Tries an ordinary Close first, pending bytes included, and falls back to closing just the handle
// when that throws.
void VInternetFile::Abort()
{
    try {
        Close();
    } catch (...) {
        // An abort never fails.
        if (m_hFile)
            InternetCloseHandle(m_hFile);
        m_hFile = nullptr;
    }
    m_strFileName.clear();
}

// Fixed to read mode, so Write and WriteString throw on an HTTP file; a request body goes through
// SendRequest.
VHttpFile::VHttpFile(HINTERNET hFile, HINTERNET hSession, const char* object, const char* server,
    const char* verb, DWORD context)
    : VInternetFile(hFile, hSession, object, server, context, TRUE)
    , m_strVerb(verb ? verb : "")
{
}

VHttpFile::~VHttpFile() = default;

// A failure throws, so the result is TRUE whenever the call returns.
BOOL VHttpFile::SendRequest(const char* headers, DWORD headersLength, void* body, DWORD bodyLength)
{
    if (!HttpSendRequest(m_hFile, headers, headersLength, body, bodyLength))
        VThrowInternetException(m_dwContext);
    return TRUE;
}

// The number flag asks for the status as a DWORD instead of text. A closed file or a failed query
// gives 0.
DWORD VHttpFile::QueryStatusCode()
{
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!m_hFile
        || !HttpQueryInfo(
            m_hFile, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
        return 0;
    return status;
}

// Read as text and converted to 64 bits, so lengths beyond a DWORD are kept. The result is -1 when
// the file is closed, the header cannot be had, or its text has no leading number or a negative
// one.
int64_t VHttpFile::QueryContentLength()
{
    char text[32] = {};
    // One byte less than the array, so the text keeps a closing zero for strtoll.
    DWORD length = sizeof text - 1;
    if (!m_hFile || !HttpQueryInfo(m_hFile, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr))
        return -1;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end != text && value >= 0 ? value : -1;
}

// Builds the address from server and object name, adding a slash only where a non-empty name lacks
// one: "a/b" and "/a/b" give the same result. An empty name, as after Abort, leaves just the
// scheme and server.
std::string VHttpFile::GetFileURL() const
{
    std::string url = "http://" + m_strServerName;
    if (!m_strFileName.empty() && m_strFileName[0] != '/')
        url += '/';
    return url + m_strFileName;
}
