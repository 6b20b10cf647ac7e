// The URL parser and the downloader's splitters on arbitrary text.
#include "web/Downloader.h"
#include "web/WinInet.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Puts one input through three parsers, each on its own, and traps when a URL that was accepted
// breaks a rule about its parts; a rejected one just moves on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string url(reinterpret_cast<const char*>(data), size);
    // Ends the text at its first NUL, so "a\0b" becomes "a"; otherwise http.whole could differ
    // from url below merely by bytes the splitter never saw.
    url = url.c_str(); // the functions take C strings

    DWORD service = 0;
    std::string server;
    std::string object;
    INTERNET_PORT port = 0;
    if (VParseURL(url.c_str(), service, server, object, port)) {
        if (service == AFX_INET_SERVICE_UNK || server.find('/') != std::string::npos)
            __builtin_trap();
        // An empty object passes, and a file URL's object may lack the leading slash.
        if (service != AFX_INET_SERVICE_FILE && !object.empty() && object[0] != '/')
            __builtin_trap();
    }

    HttpUrlParts http;
    if (SplitHttpURL(url.c_str(), &http)) {
        if (http.whole != url || http.server.find_first_of("/\\:") != std::string::npos
            || http.file.find_first_of("/\\") != std::string::npos)
            __builtin_trap();
    }
    FtpUrlParts ftp;
    if (SplitFtpURL(url.c_str(), &ftp)) {
        if (ftp.server.find_first_of("/\\:") != std::string::npos
            || ftp.file.find_first_of("/\\") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
