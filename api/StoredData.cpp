// The room's game options, the per-member data the lobby server keeps, and the results and
// global game data exchanged over HTTP.
#include "api/GameInterface.h"

#include "VarnholtNW.h"
#include "session/CGameResult.h"
#include "session/CGameServerConnection.h"
#include "session/CGlobalGameDataRequest.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomMsgHandler.h"
#include "session/Notify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {

// Returns 1 when the option exists, 0 when it doesn't or name is null, and -1 when not logged on.
// valueOut may be null to test only for existence; otherwise it needs room for
// GAME_OPTION_VALUE_SIZE bytes.
int GetGameOption(const char* name, char* valueOut)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        std::string value;
        if (!name || !FindGameOption(name, value))
            return 0;
        if (valueOut)
            CopyNotifyText(valueOut, GAME_OPTION_VALUE_SIZE, value);
        return 1;
    });
}

int SaveUserGameData(const void* data, int length, const char* key, int number)
{
    return Guarded(-1, [&] {
        auto lobby = LobbyConnection();
        if (!lobby)
            return -1;
        if (!data)
            return static_cast<int>(lobby->m_nSaveStatus.load());
        // Refused before the save state changes: no key names anything to keep.
        if (length < 0 || !key)
            return -1;
        return lobby->SaveUserGameData(key, data, length, number) ? -2 : -1;
    });
}

// Meant to be called repeatedly: the first call from idle sends the request and returns 0, later
// calls return 0 while the state is -2, and the call that finds a reply returns the bytes copied.
// key and number matter only in the call that sends.
int GetUserGameData(void* buffer, int size, const char* key, int number)
{
    return Guarded(-1, [&] {
        auto lobby = LobbyConnection();
        if (!lobby)
            return -1;
        int32_t state = lobby->m_nGetResult.load();
        if (state == 0) {
            if (lobby->GetUserGameData(key, number))
                return 0;
            // Back to idle, so that the next call sends again.
            lobby->m_nGetResult = 0;
            return -1;
        }
        if (state == -2)
            return 0;
        // Failed, or a reply is there: taking it puts the state back to idle.
        std::vector<uint8_t> data;
        int32_t result = 0;
        lobby->TakeUserGameData(data, result);
        // The state was read before the take, so another thread may have collected the reply in
        // between; that counts as nothing there yet.
        if (result == -2 || result == 0)
            return 0;
        if (result < 0 || data.empty())
            return -1;
        // A 40-byte reply with size 16 copies 16 bytes and returns 16.
        int copied = buffer && size > 0
            ? static_cast<int>(std::min<size_t>(static_cast<size_t>(size), data.size()))
            : 0;
        if (copied > 0)
            std::memcpy(buffer, data.data(), static_cast<size_t>(copied));
        return copied;
    });
}

int SaveGameResultData(const void* results, int length, const BYTE* gameId, int number)
{
    return Guarded(-1, [&] {
        if (!LoggedOn() || !theApp.m_pGameServerConnection.Get() || !theApp.m_bGameServerConnected)
            return -1;
        // A post without result data would be reported as a success by nothing; refuse it here.
        if (!results || length < 1 || length > CGameResult::kMaxData)
            return -1;
        // Local copies keep the c_str() pointers valid until Post returns.
        std::string lobbyTag = g_LocalMember.GetLobbyTag();
        std::string gameName = g_LocalMember.GetGameName();
        std::string profileName = g_LocalMember.GetProfile().m_strMemberName;
        CGameResult result(
            gameId, results, length, number, lobbyTag.c_str(), gameName.c_str(), profileName.c_str());
        return result.Post() ? 0 : -1;
    });
}

int GetGlobalGameData(void* buffer, int size, int id)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        std::string lobbyTag = g_LocalMember.GetLobbyTag();
        CGlobalGameDataRequest request(lobbyTag.c_str(), id);
        // A negative size never reaches Read; it becomes a null buffer of length 0.
        return request.Read(size > 0 ? buffer : nullptr, size > 0 ? size : 0);
    });
}

} // extern "C"
