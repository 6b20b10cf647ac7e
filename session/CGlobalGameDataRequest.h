// One fetch of the game family's global data from the cgi program "/cgi-bin/GetTALMGPData.exe"
// on the advertising server's host (Settings::httpHost and httpPort). The data are the reply's
// bytes after the marker "GP data follows:", taken as they are.
//
// Threads: lives on the stack of the export that reads, on the game's thread; no lock.
#pragma once

#include "session/CSocketRequest.h"
#include "vnwin.h"

#include <cstddef>
#include <string>

class CGlobalGameDataRequest {
public:
    CGlobalGameDataRequest(const char* lobbyTag, int id); // id outside 1 to 255 is sent as 0

    void BuildRequest();
    const std::string& GetRequest() const { return m_request; }

    // TRUE when the reply holds the marker; the data start right after it. Blocks.
    BOOL Fetch();
    // Fetches first when not yet fetched; copies min(max, count of data) bytes and returns how
    // many, or -1 when the fetch fails (or buffer is null while max is above 0).
    int Read(void* buffer, int max);

    const CSocketRequest& GetSocketRequest() const { return m_socketRequest; }

private:
    std::string m_strLobbyTag;
    int m_nId = 0;
    CSocketRequest m_socketRequest;
    bool m_bFetched = false;
    std::size_t m_nDataOffset = 0;
    std::string m_request;
};
