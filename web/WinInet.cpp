/*
 * Routes the global internet functions through a table of pointers that is filled by name from a
 * module at run time. LoadWinInet registers the exports, counts the use and, on the first one,
 * loads the module and fills the table; FreeWinInet empties it on the last. In between, each
 * wrapper fetches its pointer through Bound and forwards its arguments unchanged, or fails with
 * ERROR_INVALID_HANDLE when the slot is empty. The table, the use count and the module handle are
 * shared by the whole process, while the last error is kept per thread. VParseURL stands apart: it
 * only splits text and needs no load.
 */
#include "web/WinInet.h"

#include "platform/Modules.h"
#include "web/WinInetCurl.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace vnw {

namespace {

// Per thread, so a failure on one thread cannot overwrite the code another thread is about to
// read.
thread_local DWORD t_lastError = 0;

struct Binding {
    std::mutex mutex; // over the count, the module handle and the binding as a whole
    unsigned useCount = 0;
    ModuleHandle module = nullptr;
    // Slot i belongs to kWinInetNames[i], and null means unbound. The slots are atomic because
    // Bound and IsWinInetBound read them without taking the mutex.
    std::atomic<ProcAddress> procs[kWinInetNameCount] = {};
};

Binding& GetBinding()
{
    // Never destroyed: a worker that outlives the last use may still look at a pointer.
    static Binding* s_binding = new Binding;
    return *s_binding;
}

// Exact, case-sensitive match, including the final A where the table has one: "InternetOpenA"
// gives 19, "InternetOpen" gives -1.
int IndexOf(const char* name)
{
    for (int i = 0; i < kWinInetNameCount; ++i)
        if (std::strcmp(kWinInetNames[i], name) == 0)
            return i;
    return -1;
}

// Indexes of the 15 names the layer calls, in kWinInetNames.
enum Proc {
    kFtpFindFirstFile = 2,
    kFtpOpenFile = 5,
    kFtpSetCurrentDirectory = 9,
    kHttpOpenRequest = 11,
    kHttpQueryInfo = 12,
    kHttpSendRequest = 13,
    kInternetCloseHandle = 14,
    kInternetConnect = 15,
    kInternetGetLastResponseInfo = 18,
    kInternetOpen = 19,
    kInternetOpenUrl = 20,
    kInternetQueryDataAvailable = 21,
    kInternetQueryOption = 22,
    kInternetReadFile = 23,
    kInternetSetFilePointer = 24,
    kInternetWriteFile = 27,
};

// Takes no lock, so a call that blocks in a read does not hold up LoadWinInet, FreeWinInet or a
// close from another thread. The pointer is good only while a use is held: the caller must keep
// its use until the forwarded call has returned.
template<typename Fn> Fn Bound(Proc index)
{
    ProcAddress p = GetBinding().procs[index].load(std::memory_order_acquire);
    if (!p)
        SetLastError(ERROR_INVALID_HANDLE);
    // The cast is unchecked, so Fn must be the signature of the function at this index.
    return reinterpret_cast<Fn>(p);
}

} // namespace

// The order is fixed by Proc: kInternetReadFile is 23 because "InternetReadFile" stands at
// position 23, counting from 0. A name inserted in the middle shifts all later ones, and wrappers
// would then call the wrong function through the wrong signature.
const char* const kWinInetNames[kWinInetNameCount] = {
    "FtpCreateDirectoryA",
    "FtpDeleteFileA",
    "FtpFindFirstFileA",
    "FtpGetCurrentDirectoryA",
    "FtpGetFileA",
    "FtpOpenFileA",
    "FtpPutFileA",
    "FtpRemoveDirectoryA",
    "FtpRenameFileA",
    "FtpSetCurrentDirectoryA",
    "HttpAddRequestHeadersA",
    "HttpOpenRequestA",
    "HttpQueryInfoA",
    "HttpSendRequestA",
    "InternetCloseHandle",
    "InternetConnectA",
    "InternetErrorDlg",
    "InternetFindNextFileA",
    "InternetGetLastResponseInfoA",
    "InternetOpenA",
    "InternetOpenUrlA",
    "InternetQueryDataAvailable",
    "InternetQueryOptionA",
    "InternetReadFile",
    "InternetSetFilePointer",
    "InternetSetOptionA",
    "InternetSetOptionExA",
    "InternetWriteFile",
};

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

void EnsureWinInetRegistered()
{
    static std::once_flag s_once;
    // Runs once per process, not once per load, so the registration has to outlast every load and
    // free cycle.
    std::call_once(s_once, [] { RegisterModule("wininet.dll", CurlWinInetExports()); });
}

bool IsWinInetBound(const char* name)
{
    // Null and unknown names both become -1 and are reported as not bound.
    int i = name ? IndexOf(name) : -1;
    return i >= 0 && GetBinding().procs[i].load() != nullptr;
}

unsigned WinInetUseCount()
{
    Binding& b = GetBinding();
    std::lock_guard lock(b.mutex);
    return b.useCount;
}

} // namespace vnw

BOOL LoadWinInet()
{
    using namespace vnw;
    EnsureWinInetRegistered();
    Binding& b = GetBinding();
    std::lock_guard lock(b.mutex);
    // The count rises even when the load fails, so every use is given back by FreeWinInet.
    if (++b.useCount == 1) {
        // Reached only when the count goes from 0 to 1. After a failed load a second caller raises
        // the count to 2 and gets FALSE without a new attempt; loading is tried again only once
        // the count has returned to 0.
        b.module = LoadModule("wininet.dll");
        if (b.module)
            for (int i = 0; i < kWinInetNameCount; ++i)
                b.procs[i].store(FindSymbol(b.module, kWinInetNames[i]), std::memory_order_release);
    }
    return b.module ? TRUE : FALSE;
}

void FreeWinInet()
{
    using namespace vnw;
    Binding& b = GetBinding();
    std::lock_guard lock(b.mutex);
    // A surplus call does nothing; without this check the unsigned count would wrap to a huge
    // value and the module would not be loaded again.
    if (b.useCount == 0)
        return;
    if (--b.useCount == 0) {
        // The slots are emptied before the module is freed, so a later Bound finds null instead of
        // an address inside an unloaded module.
        for (auto& p : b.procs)
            p.store(nullptr, std::memory_order_release);
        if (b.module)
            FreeModule(b.module);
        b.module = nullptr;
    }
}

BOOL VParseURL(const char* url, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
    INTERNET_PORT& nPort)
{
    struct Scheme {
        const char* prefix;
        DWORD service;
    };
    // No prefix is the start of another, so the order of the rows does not affect the match.
    static const Scheme kSchemes[] = {
        {"ftp://", INTERNET_SERVICE_FTP},
        {"http://", INTERNET_SERVICE_HTTP},
        {"shttp://", INTERNET_SERVICE_HTTP},
        {"file://", AFX_INET_SERVICE_FILE},
        {"mailto://", AFX_INET_SERVICE_MAILTO},
        {"news://", AFX_INET_SERVICE_NEWS},
        {"nntp://", AFX_INET_SERVICE_NNTP},
        {"telnet://", AFX_INET_SERVICE_TELNET},
        {"wais://", AFX_INET_SERVICE_WAIS},
        {"mid://", AFX_INET_SERVICE_MID},
        {"cid://", AFX_INET_SERVICE_CID},
        {"prospero://", AFX_INET_SERVICE_PROSPERO},
        {"afs://", AFX_INET_SERVICE_AFS},
    };

    // All outputs are reset first, so a null, blank or unrecognised URL leaves the unknown type,
    // empty strings and port 0.
    dwServiceType = AFX_INET_SERVICE_UNK;
    strServer.clear();
    strObject.clear();
    nPort = 0;
    if (!url)
        return FALSE;
    // The cast matters: isspace is undefined for negative char values.
    while (*url && std::isspace(static_cast<unsigned char>(*url)))
        ++url;
    if (!*url)
        return FALSE;

    const char* rest = nullptr;
    for (const Scheme& s : kSchemes) {
        size_t n = std::strlen(s.prefix);
        if (strncasecmp(url, s.prefix, n) == 0) {
            dwServiceType = s.service;
            rest = url + n;
            break;
        }
    }
    if (!rest)
        return FALSE;

    if (dwServiceType == AFX_INET_SERVICE_FILE) {
        strObject = rest;
        return TRUE;
    }

    const char* slash = std::strchr(rest, '/');
    std::string server = slash ? std::string(rest, slash) : std::string(rest);
    // The object keeps its leading slash; with no slash after the server it stays empty.
    if (slash)
        strObject = slash;
    size_t colon = server.find(':');
    if (colon != std::string::npos) {
        // A port that does not fit in 16 bits is refused rather than wrapped onto another port.
        unsigned long port = 0;
        const std::string digits = server.substr(colon + 1);
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                break;
            port = port * 10 + static_cast<unsigned long>(c - '0');
            // Tested after each digit, so the value never passes 655359 and cannot overflow
            // however long the text is. "65536" is refused at its last digit. The service type
            // stays set on this path, while server and port still hold their reset values.
            if (port > 65535) {
                strObject.clear();
                return FALSE;
            }
        }
        nPort = static_cast<INTERNET_PORT>(port);
        server.resize(colon);
    }
    strServer = server;
    return TRUE;
}

using namespace vnw;

HINTERNET FtpFindFirstFile(
    HINTERNET hConnect, const char* searchFile, WIN32_FIND_DATAA* findData, DWORD flags, DWORD_PTR context)
{
    auto fn = Bound<PFN_FtpFindFirstFileA>(kFtpFindFirstFile);
    return fn ? fn(hConnect, searchFile, findData, flags, context) : nullptr;
}

HINTERNET FtpOpenFile(HINTERNET hConnect, const char* fileName, DWORD access, DWORD flags, DWORD_PTR context)
{
    auto fn = Bound<PFN_FtpOpenFileA>(kFtpOpenFile);
    return fn ? fn(hConnect, fileName, access, flags, context) : nullptr;
}

BOOL FtpSetCurrentDirectory(HINTERNET hConnect, const char* directory)
{
    auto fn = Bound<PFN_FtpSetCurrentDirectoryA>(kFtpSetCurrentDirectory);
    return fn ? fn(hConnect, directory) : FALSE;
}

HINTERNET HttpOpenRequest(HINTERNET hConnect, const char* verb, const char* objectName, const char* version,
    const char* referrer, const char** acceptTypes, DWORD flags, DWORD_PTR context)
{
    auto fn = Bound<PFN_HttpOpenRequestA>(kHttpOpenRequest);
    return fn ? fn(hConnect, verb, objectName, version, referrer, acceptTypes, flags, context) : nullptr;
}

BOOL HttpQueryInfo(HINTERNET hRequest, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index)
{
    auto fn = Bound<PFN_HttpQueryInfoA>(kHttpQueryInfo);
    return fn ? fn(hRequest, infoLevel, buffer, bufferLength, index) : FALSE;
}

BOOL HttpSendRequest(
    HINTERNET hRequest, const char* headers, DWORD headersLength, void* optional, DWORD optionalLength)
{
    auto fn = Bound<PFN_HttpSendRequestA>(kHttpSendRequest);
    return fn ? fn(hRequest, headers, headersLength, optional, optionalLength) : FALSE;
}

// Once the last use is given back this returns FALSE without reaching the handle, so handles must
// be closed before the final FreeWinInet.
BOOL InternetCloseHandle(HINTERNET hInternet)
{
    auto fn = Bound<PFN_InternetCloseHandle>(kInternetCloseHandle);
    return fn ? fn(hInternet) : FALSE;
}

HINTERNET InternetConnect(HINTERNET hInternet, const char* serverName, INTERNET_PORT serverPort,
    const char* userName, const char* password, DWORD service, DWORD flags, DWORD_PTR context)
{
    auto fn = Bound<PFN_InternetConnectA>(kInternetConnect);
    return fn ? fn(hInternet, serverName, serverPort, userName, password, service, flags, context) : nullptr;
}

// When unbound, this call itself replaces the thread's last error, so read GetLastError before
// asking for the response text.
BOOL InternetGetLastResponseInfo(DWORD* error, char* buffer, DWORD* bufferLength)
{
    auto fn = Bound<PFN_InternetGetLastResponseInfoA>(kInternetGetLastResponseInfo);
    return fn ? fn(error, buffer, bufferLength) : FALSE;
}

HINTERNET InternetOpen(
    const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass, DWORD flags)
{
    auto fn = Bound<PFN_InternetOpenA>(kInternetOpen);
    return fn ? fn(agent, accessType, proxy, proxyBypass, flags) : nullptr;
}

HINTERNET InternetOpenUrl(HINTERNET hInternet, const char* url, const char* headers, DWORD headersLength,
    DWORD flags, DWORD_PTR context)
{
    auto fn = Bound<PFN_InternetOpenUrlA>(kInternetOpenUrl);
    return fn ? fn(hInternet, url, headers, headersLength, flags, context) : nullptr;
}

BOOL InternetQueryDataAvailable(HINTERNET hFile, DWORD* bytesAvailable, DWORD flags, DWORD_PTR context)
{
    auto fn = Bound<PFN_InternetQueryDataAvailable>(kInternetQueryDataAvailable);
    return fn ? fn(hFile, bytesAvailable, flags, context) : FALSE;
}

BOOL InternetQueryOption(HINTERNET hInternet, DWORD option, void* buffer, DWORD* bufferLength)
{
    auto fn = Bound<PFN_InternetQueryOptionA>(kInternetQueryOption);
    return fn ? fn(hInternet, option, buffer, bufferLength) : FALSE;
}

// When unbound, bytesRead is not written; test the result before using the count.
BOOL InternetReadFile(HINTERNET hFile, void* buffer, DWORD bytesToRead, DWORD* bytesRead)
{
    auto fn = Bound<PFN_InternetReadFile>(kInternetReadFile);
    return fn ? fn(hFile, buffer, bytesToRead, bytesRead) : FALSE;
}

DWORD InternetSetFilePointer(
    HINTERNET hFile, LONG distance, LONG* distanceHigh, DWORD moveMethod, DWORD_PTR context)
{
    auto fn = Bound<PFN_InternetSetFilePointer>(kInternetSetFilePointer);
    // The failure value is not 0, because 0 is a valid position: the start of the file.
    return fn ? fn(hFile, distance, distanceHigh, moveMethod, context) : INVALID_SET_FILE_POINTER;
}

BOOL InternetWriteFile(HINTERNET hFile, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten)
{
    auto fn = Bound<PFN_InternetWriteFile>(kInternetWriteFile);
    return fn ? fn(hFile, buffer, bytesToWrite, bytesWritten) : FALSE;
}
