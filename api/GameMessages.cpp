// The game's own messages: over TCP through the game-message connection and its queue, over
// UDP through the game's UDP connection, the other players' UDP addresses, and the custom
// messages and buffer slots of the game server.
#include "api/GameInterface.h"

#include "VarnholtNW.h"
#include "protocol/LstBlck.h"
#include "session/CGameMsgConnection.h"
#include "session/CGameMsgHandler.h"
#include "session/CGameServerConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CUdpGameConnection.h"
#include "session/Notify.h"

#include <memory>

namespace {

// The game-message connection while the game's messages can flow, else null.
std::shared_ptr<CGameMsgConnection> GameMsgConnection()
{
    if (!LoggedOn() || !theApp.m_bGameMsgConnected)
        return nullptr;
    return theApp.m_pGameMsgConnection.Get();
}

std::shared_ptr<CGameMsgHandler> GameMsgHandler()
{
    auto connection = GameMsgConnection();
    return connection ? connection->GetHandler() : nullptr;
}

// The game's UDP connection while it is up, else null.
std::shared_ptr<CUdpGameConnection> UdpConnection()
{
    if (!LoggedOn())
        return nullptr;
    auto connection = theApp.m_pUdpGameConnection.Get();
    return connection && !connection->IsStopped() ? connection : nullptr;
}

// The game-server connection when one exists and the member is logged on.
std::shared_ptr<CGameServerConnection> GameServer()
{
    if (!LoggedOn())
        return nullptr;
    return theApp.m_pGameServerConnection.Get();
}

// Whether a player with that number is in the game (the own record included).
bool IsPlayer(int playerNumber)
{
    CDeferringLockGuard lock(theApp.m_csPlayerList);
    Lst* list = theApp.m_pPlayerList.get();
    for (LstNode* node = list ? list->GetHead() : nullptr; node; node = node->m_pNext) {
        if (static_cast<CPlayerRecord*>(node->m_pData)->m_nPlayerNumber.load() == playerNumber)
            return true;
    }
    return false;
}

// The slots of the game server's buffer: a 16-bit field that no negative number names.
constexpr int kHighestSlot = 32767;

// A send of the game's data: -1 without the connection, 0 without data, else whether the
// connection took it. An empty block is a message too: games use key-only ones as signals.
template<class Connection, class Send>
int SendThrough(const std::shared_ptr<Connection>& connection, const void* data, Send send)
{
    if (!connection)
        return -1;
    if (!data)
        return 0;
    return send(*connection) ? 1 : 0;
}

} // namespace

extern "C" {

// --- TCP ---

int SendTCPMessage(const void* data, WORD length)
{
    return Guarded(-1, [&] {
        return SendThrough(
            GameMsgConnection(), data, [&](auto& c) { return c.SendGameMessage(data, length); });
    });
}

int SendTCPPointMessage(int toPlayer, const void* data, WORD length)
{
    return Guarded(-1, [&] {
        return SendThrough(GameMsgConnection(), data,
            [&](auto& c) { return IsPlayer(toPlayer) && c.SendPointMessage(data, length, toPlayer, 0); });
    });
}

int RecvTCPMessage(void* buffer, WORD size, int type)
{
    return Guarded(-1, [&] {
        auto handler = GameMsgHandler();
        // Without a buffer the message would only be lost: it stays queued.
        if (!handler || !buffer)
            return -1;
        return handler->Take(buffer, size, type);
    });
}

int PeekForTCPMessage(void* buffer, WORD size, int type)
{
    return Guarded(-1, [&] {
        auto handler = GameMsgHandler();
        return handler ? handler->Peek(buffer, size, type) : -1;
    });
}

int WaitForTCPMessage(WORD type)
{
    return Guarded(-1, [&] {
        auto handler = GameMsgHandler();
        return handler ? handler->WaitFor(type) : -1;
    });
}

int CheckForAnyTCPMessage(void)
{
    return Guarded(-1, [] {
        auto connection = GameMsgConnection();
        if (!connection)
            return -1;
        auto handler = connection->GetHandler();
        if (!handler)
            return -1;
        if (!connection->HasReceiveThread())
            return -2;
        return handler->Any() ? 0 : -2;
    });
}

int FreeGameMessageBuffer(void* buffer)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        // A posted game message, or a posted public-info record; nothing else is ours to free.
        if (ReleaseGameMessageBuffer(buffer) == 0)
            return 0;
        return ReleasePostedPublicInfo(buffer) == 0 ? 0 : -1;
    });
}

// --- UDP ---

int SendUDPMessage(const void* data, WORD length)
{
    return Guarded(-1, [&] {
        return SendThrough(UdpConnection(), data, [&](auto& c) { return c.SendGameMessage(data, length); });
    });
}

int SendUDPPointMessage(int toPlayer, const void* data, WORD length)
{
    return Guarded(-1, [&] {
        return SendThrough(UdpConnection(), data,
            [&](auto& c) { return IsPlayer(toPlayer) && c.SendPointMessage(data, length, toPlayer, 0); });
    });
}

int CheckForAnyUDPMessage(void)
{
    return Guarded(-1, [] {
        auto connection = UdpConnection();
        if (!connection || !theApp.m_bGameServerConnected)
            return -1;
        return connection->CheckForAny();
    });
}

int RecvUDPMessage(void* buffer, int size, DWORD* keyOut)
{
    return Guarded(-1, [&] {
        auto connection = UdpConnection();
        // Without a buffer the datagram would only be lost: it stays for the next read.
        if (!connection || !theApp.m_bGameServerConnected || !buffer)
            return -1;
        // A buffer of no size takes the datagram and copies nothing.
        return connection->Receive(size > 0 ? buffer : nullptr, size > 0 ? size : 0, keyOut);
    });
}

int GetUDPPlayerData(int playerNumber, UdpPlayerData* out)
{
    return Guarded(-1, [&] {
        if (!LoggedOn() || !out)
            return -1;
        int result = -1;
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        Lst* list = theApp.m_pPlayerList.get();
        for (LstNode* node = list ? list->GetHead() : nullptr; node; node = node->m_pNext) {
            auto* player = static_cast<CPlayerRecord*>(node->m_pData);
            if (player->m_nPlayerNumber.load() != playerNumber)
                continue;
            *out = UdpPlayerData {};
            out->address = player->m_dwAddress.load();
            out->udpPort = player->m_nUdpPort.load();
            CopyNotifyText(out->memberName, sizeof out->memberName, player->GetName());
            out->nameLength = static_cast<int>(std::char_traits<char>::length(out->memberName));
            result = 1;
            break;
        }
        return result;
    });
}

// --- custom server and buffer slots ---

int SendCustomServerMessage(const void* data, int length)
{
    return Guarded(-1, [&] {
        auto server = GameServer();
        if (!server || !theApp.m_bGameServerConnected)
            return -1;
        if (!data || length < 0)
            return 0;
        return server->SendCustomMessage(data, length) ? 1 : 0;
    });
}

int FreeCustomServerMessage(void* buffer)
{
    return Guarded(-1, [&] {
        if (!LoggedOn())
            return -1;
        return ReleaseCustomServerMessage(buffer) == 0 ? 0 : -1;
    });
}

int SetGameServerBufferData(const void* data, int length, int slot)
{
    return Guarded(-1, [&] {
        auto server = GameServer();
        if (!server || !theApp.m_bGameServerConnected)
            return -1;
        if (!data || length < 0 || slot < 0 || slot > kHighestSlot)
            return 0;
        return server->SendSetBufferData(data, length, slot) ? 1 : 0;
    });
}

int GetGameServerBufferData(void* buffer, int size, int slot)
{
    return Guarded(-1, [&] {
        auto server = GameServer();
        if (!server || !theApp.m_bGameServerConnected)
            return -1;
        return server->ReadBufferData(buffer, size, slot);
    });
}

} // extern "C"
