// A small class layer over the bound internet functions (WinInet.h): a session, connections to
// FTP and HTTP servers, files read from them, and the exception that every failing call raises.
// The layer never loads the functions itself; the caller holds a use (LoadWinInet) while it uses
// these objects.
//
// Context: every operation that takes a context uses the object's own when given 1.
// Failures: the session, the connections and OpenFile/OpenRequest throw VInternetException from
// their construction; the files throw from Read, Write, Seek, Flush and SendRequest.
// SetCurrentDirectory, GetLength and OpenURL with an unknown type report by their result.
//
// Threads: each object belongs to one thread at a time. Closing the internet handle of an object
// from another thread (InternetCloseHandle) is how a blocked read is cancelled; the object itself
// is only ever touched by its owner.
#pragma once

#include "web/VFile.h"
#include "web/WinInet.h"

#include <exception>
#include <memory>
#include <string>

class VInternetException : public std::exception {
public:
    VInternetException(DWORD context, DWORD error)
        : m_dwError(error)
        , m_dwContext(context)
    {
    }
    const char* what() const noexcept override { return "internet error"; }

    // The text of m_dwError; for 12003, the server's last reply. TRUE when a text was found;
    // at most max - 1 characters and a zero are stored.
    BOOL GetErrorMessage(char* buffer, unsigned max, unsigned* helpContext = nullptr) const;

    DWORD m_dwError;
    DWORD m_dwContext;
};

// Throws a VInternetException with the error, or with the thread's last error when it is 0.
[[noreturn]] void VThrowInternetException(DWORD context, DWORD error = 0);

// The handle's type (INTERNET_OPTION_HANDLE_TYPE); 4096 for no handle or a failed query.
DWORD GetInternetHandleType(HINTERNET handle);

class VFtpConnection;
class VHttpConnection;
class VInternetFile;
class VHttpFile;

class VInternetSession {
public:
    // agent null: the application's name.
    explicit VInternetSession(const char* agent = nullptr, DWORD context = 1,
        DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG, const char* proxy = nullptr,
        const char* bypass = nullptr, DWORD flags = 0);
    virtual ~VInternetSession();
    VInternetSession(const VInternetSession&) = delete;
    VInternetSession& operator=(const VInternetSession&) = delete;

    virtual void Close();

    std::unique_ptr<VFtpConnection> GetFtpConnection(const char* server, const char* user = nullptr,
        const char* password = nullptr, INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER,
        BOOL passive = FALSE);
    std::unique_ptr<VHttpConnection> GetHttpConnection(const char* server,
        INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER, const char* user = nullptr,
        const char* password = nullptr);
    // An FTP or HTTP file, a local file for file://, or none for another type.
    std::unique_ptr<vnw::File> OpenURL(const char* url, DWORD context = 1, DWORD flags = 0,
        const char* headers = nullptr, DWORD headersLength = 0);

    DWORD GetContext() const { return m_dwContext; }
    operator HINTERNET() const { return m_hSession; }

    DWORD m_dwContext;
    HINTERNET m_hSession = nullptr;
};

class VInternetConnection {
public:
    VInternetConnection(VInternetSession* session, const char* server, INTERNET_PORT port, DWORD context);
    virtual ~VInternetConnection();
    VInternetConnection(const VInternetConnection&) = delete;
    VInternetConnection& operator=(const VInternetConnection&) = delete;

    virtual void Close();
    std::string GetServerName() const { return m_strServerName; }
    DWORD GetContext() const { return m_dwContext; }
    VInternetSession* GetSession() const { return m_pSession; }
    operator HINTERNET() const { return m_hConnection; }

    HINTERNET m_hConnection = nullptr;
    DWORD m_dwContext;
    VInternetSession* m_pSession;
    std::string m_strServerName;
    INTERNET_PORT m_nPort;
};

class VFtpConnection : public VInternetConnection {
public:
    VFtpConnection(VInternetSession* session, const char* server, const char* user, const char* password,
        DWORD context = 1, INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER, BOOL passive = FALSE);
    ~VFtpConnection() override;

    BOOL SetCurrentDirectory(const char* directory);
    std::unique_ptr<VInternetFile> OpenFile(const char* fileName, DWORD access = GENERIC_READ,
        DWORD flags = FTP_TRANSFER_TYPE_BINARY, DWORD context = 1);

    std::string m_strServerName2;
};

class VHttpConnection : public VInternetConnection {
public:
    enum {
        HTTP_VERB_MIN = 0,
        HTTP_VERB_POST = 0,
        HTTP_VERB_GET = 1,
        HTTP_VERB_HEAD = 2,
        HTTP_VERB_PUT = 3,
        HTTP_VERB_LINK = 4,
        HTTP_VERB_DELETE = 5,
        HTTP_VERB_UNLINK = 6,
        HTTP_VERB_MAX = 6
    };

    VHttpConnection(VInternetSession* session, const char* server,
        INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER, const char* user = nullptr,
        const char* password = nullptr, DWORD context = 1);
    ~VHttpConnection() override;

    // version null: "HTTP/1.0".
    std::unique_ptr<VHttpFile> OpenRequest(const char* verb, const char* object,
        const char* referrer = nullptr, DWORD context = 1, const char** acceptTypes = nullptr,
        const char* version = nullptr, DWORD flags = 0);
    // The verb from the table; an index outside 0-6 sends "".
    std::unique_ptr<VHttpFile> OpenRequest(int verbIndex, const char* object, const char* referrer = nullptr,
        DWORD context = 1, const char** acceptTypes = nullptr, const char* version = nullptr,
        DWORD flags = 0);

    static const char* VerbText(int verbIndex);

    std::string m_strUnused;
};

class VInternetFile : public vnw::File {
public:
    VInternetFile(HINTERNET hFile, HINTERNET hSession, const char* fileName, const char* server,
        DWORD context, BOOL readMode);
    ~VInternetFile() override;

    uint64_t GetPosition() const override { return 0; }
    int64_t Seek(int64_t offset, unsigned from) override;
    // Bytes available now (not the size of the file); 0 without handle or on failure.
    uint64_t GetLength() override;
    unsigned Read(void* buffer, unsigned count) override;
    void Write(const void* buffer, unsigned count) override;
    void Abort() override;
    void Flush() override;
    void Close() override;
    virtual std::unique_ptr<VInternetFile> Duplicate() const { return nullptr; }

    void WriteString(const char* text);
    // A line without CR, with its LF, in at most max - 1 characters and a zero; null at the end.
    char* ReadString(char* buffer, unsigned max);
    // A line without CR and without its final LF; TRUE when anything was read.
    BOOL ReadString(std::string& line);

    BOOL SetReadBufferSize(unsigned size);
    std::string GetServerName() const { return m_strServerName; }
    DWORD GetContext() const { return m_dwContext; }
    operator HINTERNET() const { return m_hFile; }

    HINTERNET m_hFile;
    BOOL m_bReadMode;
    DWORD m_dwContext;
    std::string m_strServerName;
    DWORD m_nWriteBufferSize = 0;
    DWORD m_nWriteBufferPos = 0;
    std::unique_ptr<unsigned char[]> m_pbWriteBuffer;
    DWORD m_nReadBufferSize = 0;
    DWORD m_nReadBufferPos = 0;
    std::unique_ptr<unsigned char[]> m_pbReadBuffer;
    DWORD m_nReadBufferBytes = 0;

protected:
    HINTERNET m_hSession;

private:
    // One InternetReadFile into the read buffer; false at the end of the data.
    bool Refill();
};

class VHttpFile : public VInternetFile {
public:
    VHttpFile(HINTERNET hFile, HINTERNET hSession, const char* object, const char* server, const char* verb,
        DWORD context);
    ~VHttpFile() override;

    BOOL SendRequest(
        const char* headers = nullptr, DWORD headersLength = 0, void* body = nullptr, DWORD bodyLength = 0);
    // The status code of the answer; 0 when there is none.
    DWORD QueryStatusCode();
    // The reply's announced body length; -1 when it announced none.
    int64_t QueryContentLength();
    virtual std::string GetFileURL() const;
    std::string GetVerb() const { return m_strVerb; }

    std::string m_strVerb;
};
