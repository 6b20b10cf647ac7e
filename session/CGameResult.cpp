/*
 * Packs a game result into a binary body, wraps it in an HTTP POST and judges success by a marker
 * text in the reply. The constructor sends each value through its setter, which ignores a bad one,
 * so the check in Post for empty data also covers data that was refused. Post rebuilds the request
 * each time, so setters called between posts take effect.
 */
#include "session/CGameResult.h"

#include "platform/Settings.h"
#include "session/CSocketRequest.h"

#include <cstring>

namespace {

constexpr char kPostHead[] = "POST /cgi-bin/PostTALMResults.exe HTTP/1.0\r\nAccept: text/plain\r\n"
                             "User-Agent: TALM 4.0.0.0\r\nContent-length: %ld\r\n\r\n";
constexpr char kPostedMarker[] = "Results posted";

void AppendText(std::string& out, const std::string& text)
{
    // The count is in bytes, without a terminator: "abc" gives 3 and then three bytes, and an
    // empty text gives just the count 0.
    CSocketRequest::AppendLe32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

} // namespace

CGameResult::CGameResult(const BYTE* gameId, const void* data, int length, int number, const char* lobbyTag,
    const char* gameName, const char* profileName)
{
    SetGameId(gameId);
    SetData(data, length);
    SetNumber(number);
    SetLobbyTag(lobbyTag);
    SetGameName(gameName);
    SetProfileName(profileName);
}

void CGameResult::SetGameId(const BYTE* gameId)
{
    if (gameId)
        std::memcpy(m_gameId, gameId, sizeof m_gameId);
}

void CGameResult::SetData(const void* data, int length)
{
    // Refused data leaves the earlier data and its length in place. Accepted data may be shorter
    // than what it replaces, so bytes beyond m_nDataLength can be stale and must not be sent.
    if (!data || length < 1 || length > kMaxData)
        return;
    std::memcpy(m_data, data, static_cast<std::size_t>(length));
    m_nDataLength = length;
}

void CGameResult::SetNumber(int number)
{
    if (number >= 1 && number <= 255)
        m_nNumber = number;
}

void CGameResult::SetLobbyTag(const char* tag)
{
    if (tag)
        m_strLobbyTag = tag;
}

void CGameResult::SetGameName(const char* name)
{
    if (name)
        m_strGameName = name;
}

void CGameResult::SetProfileName(const char* name)
{
    if (name)
        m_strProfileName = name;
}

void CGameResult::BuildRequest()
{
    // The id has a fixed size and so carries no count. Giving the length explicitly keeps zero
    // bytes in it from ending the string early.
    std::string body(reinterpret_cast<const char*>(m_gameId), sizeof m_gameId);
    CSocketRequest::AppendLe32(body, static_cast<uint32_t>(m_nNumber));
    AppendText(body, m_strGameName);
    AppendText(body, m_strLobbyTag);
    AppendText(body, m_strProfileName);
    CSocketRequest::AppendLe32(body, static_cast<uint32_t>(m_nDataLength));
    body.append(reinterpret_cast<const char*>(m_data), static_cast<std::size_t>(m_nDataLength));
    m_request = CSocketRequest::MakePost(kPostHead, body);
}

BOOL CGameResult::Post()
{
    // An empty result would be taken by the server as posted; refuse it before any contact.
    if (m_nDataLength == 0)
        return FALSE;
    BuildRequest();
    const vnw::Settings& settings = vnw::GetSettings();
    CSocketRequest request(
        settings.httpPort, settings.httpHost.c_str(), m_request.data(), static_cast<int>(m_request.size()));
    if (!request.Run() || request.GetReplyLength() == 0)
        return FALSE;
    // The result is an offset, so 0, a marker at the very start, counts as found.
    return request.FindInReply(kPostedMarker) >= 0 ? TRUE : FALSE;
}
