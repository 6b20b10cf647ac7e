/*
 * Stands in for the functions of "wininet.dll" with ones that answer from a single global record,
 * so the internet classes run on scripted data. Building a FakeWinInetScope resets that record,
 * registers the functions under the module name and loads them. Tests then fill the record through
 * Fake(), so the scope has to exist before anything is scripted.
 */
#include "FakeWinInet.h"

#include "platform/Modules.h"

#include <algorithm>
#include <cstring>

namespace {

FakeWinInet g_fake;

BOOL FakeRead(HINTERNET, void* buffer, DWORD count, DWORD* read)
{
    g_fake.readSizes.push_back(count);
    *read = 0;
    if (g_fake.readError) {
        vnw::SetLastError(g_fake.readError);
        return FALSE;
    }
    if (g_fake.chunks.empty())
        return TRUE;
    std::string& chunk = g_fake.chunks.front();
    DWORD n = std::min<DWORD>(count, static_cast<DWORD>(chunk.size()));
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    // A used-up chunk has to go at once: left in front, it would make the next read return 0
    // bytes, which means end of data.
    if (chunk.empty())
        g_fake.chunks.pop_front();
    *read = n;
    return TRUE;
}

BOOL FakeClose(HINTERNET)
{
    ++g_fake.closes;
    return TRUE;
}

BOOL FakeLastResponse(DWORD* error, char* buffer, DWORD* length)
{
    *error = 0;
    const std::string& text = g_fake.lastResponse;
    // The zero needs room too: for a text of 5 characters a length of 5 fails and asks for 6,
    // while success reports 5.
    if (!buffer || *length < text.size() + 1) {
        *length = static_cast<DWORD>(text.size() + 1);
        vnw::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<DWORD>(text.size());
    return TRUE;
}

BOOL FakeQueryOption(HINTERNET, DWORD option, void* buffer, DWORD* length)
{
    if (option != INTERNET_OPTION_HANDLE_TYPE || *length < sizeof(DWORD))
        return FALSE;
    std::memcpy(buffer, &g_fake.handleType, sizeof(DWORD));
    return TRUE;
}

BOOL FakeAvailable(HINTERNET, DWORD* available, DWORD, DWORD_PTR)
{
    *available = g_fake.available;
    return TRUE;
}

DWORD FakeSetPointer(HINTERNET, LONG, LONG*, DWORD, DWORD_PTR)
{
    vnw::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_SET_FILE_POINTER;
}

template<typename Fn> vnw::ProcAddress P(Fn fn)
{
    return reinterpret_cast<vnw::ProcAddress>(fn);
}

} // namespace

FakeWinInet& Fake()
{
    return g_fake;
}

FakeWinInetScope::FakeWinInetScope()
{
    g_fake = FakeWinInet();
    // Comes first so that the fake goes over the library's own table.
    vnw::EnsureWinInetRegistered();
    vnw::RegisterModule("wininet.dll",
        {
            {"InternetReadFile", P(&FakeRead)},
            {"InternetCloseHandle", P(&FakeClose)},
            {"InternetGetLastResponseInfoA", P(&FakeLastResponse)},
            {"InternetQueryOptionA", P(&FakeQueryOption)},
            {"InternetQueryDataAvailable", P(&FakeAvailable)},
            {"InternetSetFilePointer", P(&FakeSetPointer)},
        });
    LoadWinInet();
}

FakeWinInetScope::~FakeWinInetScope()
{
    FreeWinInet();
    vnw::UnregisterModule("wininet.dll");
}
