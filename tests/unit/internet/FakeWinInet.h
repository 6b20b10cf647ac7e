// A scripted "wininet.dll" for the internet classes: reads are served from a list of chunks
// (one chunk, or the part of it that was asked for, per InternetReadFile), so a test decides
// exactly how the bytes arrive. Registered over the library's own table for one test.
//
// Threads: the test's thread only.
#pragma once

#include "web/WinInet.h"

#include <deque>
#include <string>
#include <vector>

struct FakeWinInet {
    std::deque<std::string> chunks; // what the next reads return; empty: end of data
    std::vector<DWORD> readSizes; // the count asked for by every InternetReadFile
    DWORD readError = 0; // non-zero: every read fails with it
    std::string lastResponse; // InternetGetLastResponseInfo's text
    DWORD handleType = INTERNET_HANDLE_TYPE_HTTP_REQUEST;
    int closes = 0;
    DWORD available = 0;
};

// The fake of the running test; installed by FakeWinInetScope.
FakeWinInet& Fake();

// Registers the fake as "wininet.dll" and takes a use of it for the enclosing scope.
class FakeWinInetScope {
public:
    FakeWinInetScope();
    ~FakeWinInetScope();
    FakeWinInetScope(const FakeWinInetScope&) = delete;
    FakeWinInetScope& operator=(const FakeWinInetScope&) = delete;
};

inline HINTERNET FakeHandle()
{
    return reinterpret_cast<HINTERNET>(0x1234);
}
