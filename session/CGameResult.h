// One result post: the game's result data with the game's id and number, the own game's name,
// the lobby tag and the member's profile name, sent as a letter-encoded body to the cgi program
// "/cgi-bin/PostTALMResults.exe" on the advertising server's host (Settings::httpHost and
// httpPort).
//
// Threads: lives on the stack of the export that posts, on the game's thread; no lock.
#pragma once

#include "vnwin.h"

#include <cstdint>
#include <string>

class CGameResult {
public:
    static constexpr int kGameIdSize = 16;
    static constexpr int kMaxData = 255;

    // Each value goes through its setter, so one out of range keeps the empty default.
    CGameResult(const BYTE* gameId, const void* data, int length, int number, const char* lobbyTag,
        const char* gameName, const char* profileName);

    void SetGameId(const BYTE* gameId); // 16 bytes; ignored when null
    void SetData(const void* data, int length); // ignored when null or length is not 1 to 255
    void SetNumber(int number); // ignored when not 1 to 255
    void SetLobbyTag(const char* tag); // each text ignored when null
    void SetGameName(const char* name);
    void SetProfileName(const char* name);

    int GetDataLength() const { return m_nDataLength; }
    int GetNumber() const { return m_nNumber; }

    void BuildRequest();
    const std::string& GetRequest() const { return m_request; }

    // TRUE when the server's reply holds "Results posted". Without result data (none given, or
    // not 1 to 255 bytes) nothing is sent and the post fails. Blocks for the whole exchange.
    BOOL Post();

private:
    BYTE m_gameId[kGameIdSize] = {};
    std::string m_strGameName;
    std::string m_strLobbyTag;
    std::string m_strProfileName;
    BYTE m_data[kMaxData] = {};
    int m_nDataLength = 0;
    int m_nNumber = 0;
    std::string m_request;
};
