/*
 * Posts a lobby tag and an id to the web server and hands out the reply's bytes behind a marker.
 * Read fetches on first use and then serves from the kept reply, each time from the start of the
 * data.
 */
#include "session/CGlobalGameDataRequest.h"

#include "platform/Settings.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr char kFetchHead[] = "POST /cgi-bin/GetTALMGPData.exe HTTP/1.0\r\nAccept: text/plain\r\n"
                              "User-Agent: TALM 4.0.0.0\r\nContent-length: %ld\r\n\r\n";
constexpr std::string_view kDataMarker = "GP data follows:";

} // namespace

CGlobalGameDataRequest::CGlobalGameDataRequest(const char* lobbyTag, int id)
    : m_strLobbyTag(lobbyTag ? lobbyTag : "")
    , m_nId(id >= 1 && id <= 255 ? id : 0)
{
}

// Both numbers are four bytes, low byte first: id 7 with tag "ABC" gives 07 00 00 00, 03 00 00 00,
// then the three letters, 11 bytes in all.
void CGlobalGameDataRequest::BuildRequest()
{
    std::string body;
    CSocketRequest::AppendLe32(body, static_cast<uint32_t>(m_nId));
    CSocketRequest::AppendLe32(body, static_cast<uint32_t>(m_strLobbyTag.size()));
    body += m_strLobbyTag;
    m_request = CSocketRequest::MakePost(kFetchHead, body);
}

BOOL CGlobalGameDataRequest::Fetch()
{
    // Cleared first, so that after a failure the next Read fetches again.
    m_bFetched = false;
    BuildRequest();
    const vnw::Settings& settings = vnw::GetSettings();
    m_socketRequest.SetPort(settings.httpPort);
    m_socketRequest.SetHost(settings.httpHost.c_str());
    m_socketRequest.SetRequest(m_request.data(), static_cast<int>(m_request.size()));
    if (!m_socketRequest.Run() || m_socketRequest.GetReplyLength() == 0)
        return FALSE;
    long at = m_socketRequest.FindInReply(kDataMarker);
    if (at < 0)
        return FALSE;
    // The marker has 16 characters: found at 120, the data start at 136.
    m_nDataOffset = static_cast<std::size_t>(at) + kDataMarker.size();
    m_bFetched = true;
    return TRUE;
}

int CGlobalGameDataRequest::Read(void* buffer, int max)
{
    if (!buffer && max > 0)
        return -1;
    if (!m_bFetched && !Fetch())
        return -1;
    const std::string& reply = m_socketRequest.GetReplyBytes();
    // The offset lies within the reply, so this cannot wrap; a marker at the very end gives 0.
    // With 10 bytes and max 4, every call returns the same first 4.
    std::size_t count = reply.size() - m_nDataOffset;
    std::size_t copied = max > 0 ? std::min(count, static_cast<std::size_t>(max)) : 0;
    if (copied > 0)
        std::memcpy(buffer, reply.data() + m_nDataOffset, copied);
    return static_cast<int>(copied);
}
