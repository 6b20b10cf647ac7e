// The internet functions the library binds by name from the module "wininet.dll", and the URL
// parser that stands beside them.
//
// The functions themselves are our own (WinInetCurl.h registers a table of them on libcurl);
// the layer above only ever calls them through the pointers that LoadWinInet binds, so a test
// can register a table of its own under the same name. The types and numbers below are this
// library's own, chosen to match what its callers expect of the names.
//
// Threads: LoadWinInet and FreeWinInet may be called from any thread (the use count and the
// table are guarded by one mutex; the pointers are atomic). The forwarding functions may be
// called from any thread; after the last FreeWinInet they fail with error 6 instead of calling
// an empty pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using BOOL = int;
using DWORD = uint32_t;
using LONG = int32_t;
using INTERNET_PORT = uint16_t;
using HINTERNET = void*;
using DWORD_PTR = uintptr_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Error numbers (system and internet).
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr DWORD ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;

// Services of InternetConnect and of the URL parser's table.
inline constexpr DWORD INTERNET_SERVICE_FTP = 1;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;
inline constexpr DWORD AFX_INET_SERVICE_UNK = 4096;
inline constexpr DWORD AFX_INET_SERVICE_FILE = 4097;
inline constexpr DWORD AFX_INET_SERVICE_MAILTO = 4098;
inline constexpr DWORD AFX_INET_SERVICE_MID = 4099;
inline constexpr DWORD AFX_INET_SERVICE_CID = 4100;
inline constexpr DWORD AFX_INET_SERVICE_NEWS = 4101;
inline constexpr DWORD AFX_INET_SERVICE_NNTP = 4102;
inline constexpr DWORD AFX_INET_SERVICE_PROSPERO = 4103;
inline constexpr DWORD AFX_INET_SERVICE_TELNET = 4104;
inline constexpr DWORD AFX_INET_SERVICE_WAIS = 4105;
inline constexpr DWORD AFX_INET_SERVICE_AFS = 4106;

// Access types of InternetOpen.
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

// Flags.
inline constexpr DWORD INTERNET_FLAG_DONT_CACHE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
inline constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;
inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 0x00000001;
inline constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 0x00000002;
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;

inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;

// InternetQueryOption: the handle's type.
inline constexpr DWORD INTERNET_OPTION_HANDLE_TYPE = 9;
inline constexpr DWORD INTERNET_HANDLE_TYPE_INTERNET = 1;
inline constexpr DWORD INTERNET_HANDLE_TYPE_CONNECT_FTP = 2;
inline constexpr DWORD INTERNET_HANDLE_TYPE_CONNECT_HTTP = 4;
inline constexpr DWORD INTERNET_HANDLE_TYPE_FTP_FIND = 5;
inline constexpr DWORD INTERNET_HANDLE_TYPE_FTP_FILE = 7;
inline constexpr DWORD INTERNET_HANDLE_TYPE_HTTP_REQUEST = 13;

// HttpQueryInfo: the body's announced length (text), the status code (text or number).
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// InternetSetFilePointer origins and its failure value.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

inline constexpr size_t MAX_PATH = 260;

// One entry of an FTP directory search.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes = 0;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    char cFileName[MAX_PATH] = {};
};

// Signatures of the bound functions.
using PFN_FtpFindFirstFileA = HINTERNET (*)(HINTERNET, const char*, WIN32_FIND_DATAA*, DWORD, DWORD_PTR);
using PFN_FtpOpenFileA = HINTERNET (*)(HINTERNET, const char*, DWORD, DWORD, DWORD_PTR);
using PFN_FtpSetCurrentDirectoryA = BOOL (*)(HINTERNET, const char*);
using PFN_HttpOpenRequestA = HINTERNET (*)(
    HINTERNET, const char*, const char*, const char*, const char*, const char**, DWORD, DWORD_PTR);
using PFN_HttpQueryInfoA = BOOL (*)(HINTERNET, DWORD, void*, DWORD*, DWORD*);
using PFN_HttpSendRequestA = BOOL (*)(HINTERNET, const char*, DWORD, void*, DWORD);
using PFN_InternetCloseHandle = BOOL (*)(HINTERNET);
using PFN_InternetConnectA
    = HINTERNET (*)(HINTERNET, const char*, INTERNET_PORT, const char*, const char*, DWORD, DWORD, DWORD_PTR);
using PFN_InternetGetLastResponseInfoA = BOOL (*)(DWORD*, char*, DWORD*);
using PFN_InternetOpenA = HINTERNET (*)(const char*, DWORD, const char*, const char*, DWORD);
using PFN_InternetOpenUrlA = HINTERNET (*)(HINTERNET, const char*, const char*, DWORD, DWORD, DWORD_PTR);
using PFN_InternetQueryDataAvailable = BOOL (*)(HINTERNET, DWORD*, DWORD, DWORD_PTR);
using PFN_InternetQueryOptionA = BOOL (*)(HINTERNET, DWORD, void*, DWORD*);
using PFN_InternetReadFile = BOOL (*)(HINTERNET, void*, DWORD, DWORD*);
using PFN_InternetSetFilePointer = DWORD (*)(HINTERNET, LONG, LONG*, DWORD, DWORD_PTR);
using PFN_InternetWriteFile = BOOL (*)(HINTERNET, const void*, DWORD, DWORD*);

namespace vnw {

// The calling thread's last error of the internet layer (the system's GetLastError).
DWORD GetLastError();
void SetLastError(DWORD error);

// The 28 names bound from "wininet.dll", in binding order.
inline constexpr int kWinInetNameCount = 28;
extern const char* const kWinInetNames[kWinInetNameCount];

// Registers the library's own "wininet.dll" with the module registry, once. LoadWinInet does it;
// a test that registers a table of its own calls it first, so that its table is the visible one.
void EnsureWinInetRegistered();

// True when the pointer bound for that name (one of kWinInetNames) is not empty.
bool IsWinInetBound(const char* name);
// The use count (tests).
unsigned WinInetUseCount();

} // namespace vnw

// Takes one use of the binding; TRUE when the library is loaded.
BOOL LoadWinInet();
// Gives one use back; the last one empties every pointer and frees the library.
void FreeWinInet();

// Splits a URL into service type, server, object and port by the table of schemes.
BOOL VParseURL(const char* url, DWORD& dwServiceType, std::string& strServer, std::string& strObject,
    INTERNET_PORT& nPort);

// The forwarding functions; each fails with error 6 while its pointer is empty.
HINTERNET FtpFindFirstFile(
    HINTERNET hConnect, const char* searchFile, WIN32_FIND_DATAA* findData, DWORD flags, DWORD_PTR context);
HINTERNET FtpOpenFile(HINTERNET hConnect, const char* fileName, DWORD access, DWORD flags, DWORD_PTR context);
BOOL FtpSetCurrentDirectory(HINTERNET hConnect, const char* directory);
HINTERNET HttpOpenRequest(HINTERNET hConnect, const char* verb, const char* objectName, const char* version,
    const char* referrer, const char** acceptTypes, DWORD flags, DWORD_PTR context);
BOOL HttpQueryInfo(HINTERNET hRequest, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index);
BOOL HttpSendRequest(
    HINTERNET hRequest, const char* headers, DWORD headersLength, void* optional, DWORD optionalLength);
BOOL InternetCloseHandle(HINTERNET hInternet);
HINTERNET InternetConnect(HINTERNET hInternet, const char* serverName, INTERNET_PORT serverPort,
    const char* userName, const char* password, DWORD service, DWORD flags, DWORD_PTR context);
BOOL InternetGetLastResponseInfo(DWORD* error, char* buffer, DWORD* bufferLength);
HINTERNET InternetOpen(
    const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass, DWORD flags);
HINTERNET InternetOpenUrl(HINTERNET hInternet, const char* url, const char* headers, DWORD headersLength,
    DWORD flags, DWORD_PTR context);
BOOL InternetQueryDataAvailable(HINTERNET hFile, DWORD* bytesAvailable, DWORD flags, DWORD_PTR context);
BOOL InternetQueryOption(HINTERNET hInternet, DWORD option, void* buffer, DWORD* bufferLength);
BOOL InternetReadFile(HINTERNET hFile, void* buffer, DWORD bytesToRead, DWORD* bytesRead);
DWORD InternetSetFilePointer(
    HINTERNET hFile, LONG distance, LONG* distanceHigh, DWORD moveMethod, DWORD_PTR context);
BOOL InternetWriteFile(HINTERNET hFile, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
