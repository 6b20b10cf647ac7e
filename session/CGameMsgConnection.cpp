#include "session/CGameMsgConnection.h"

#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameMsgHandler.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/ConnectionSupport.h"
#include "session/ui/MessageBoxes.h"

#include <utility>

CGameMsgConnection::CGameMsgConnection() = default;

CGameMsgConnection::~CGameMsgConnection()
{
    if (m_bActive)
        Disconnect();
    TakeAndClose(m_mxHandles, m_pSocket);
}

std::shared_ptr<CGameMsgHandler> CGameMsgConnection::GetHandler() const
{
    std::lock_guard lock(m_mxHandles);
    return m_pHandler;
}

void CGameMsgConnection::SetHandler(std::shared_ptr<CGameMsgHandler> handler)
{
    std::shared_ptr<CGameMsgHandler> older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_pHandler, std::move(handler));
    }
    if (older)
        older->MarkEnded();
}

RQSocketPtr CGameMsgConnection::GetSocket() const
{
    std::lock_guard lock(m_mxHandles);
    return m_pSocket;
}

bool CGameMsgConnection::HasReceiveThread() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread != nullptr;
}

bool CGameMsgConnection::ReceiveThreadRunning() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread && m_hReceiveThread->IsRunning();
}

int CGameMsgConnection::Connect(const std::string& host, int port)
{
    theApp.m_bGameMsgConnected = false;
    RQSocketPtr socket = CreateSocketOrShow(RQ_SOCK_TCP);
    if (!socket)
        return -1;
    RQSocketPtr older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_pSocket, socket);
    }
    CloseThroughManager(older);
    uint32_t address = 0;
    if (!ResolveOrShow(*socket, host, address))
        return -1;
    if (socket->Open(0, 0) == -1) {
        ShowSocketError(socket->GetLastError());
        return -1;
    }
    m_nPort = port;
    if (socket->Connect(address, port) == -1) {
        ShowSocketError(socket->GetLastError());
        return -1;
    }
    if (!SendLogOn())
        return -1;
    // Up before the thread starts, which ends as soon as it finds the connection down.
    m_bActive = true;
    if (!StartReceiveThread()) {
        m_bActive = false;
        return -1;
    }
    // The thread's first delivery may already have ended the game: its Disconnect, which clears
    // the flag under the same lock, must stay in force.
    std::lock_guard lock(m_mxHandles);
    if (m_bActive)
        theApp.m_bGameMsgConnected = true;
    return 1;
}

BOOL CGameMsgConnection::SendLogOn()
{
    std::string name = g_LocalMember.GetName();
    std::string password = g_LocalMember.GetPassword();
    return SendByPattern(
               GetSocket(), m_csSend, MSG_LOG_ON,
               [&](MsgCodec& codec) {
                   return codec.SetFieldS(0, name.c_str()) && codec.SetFieldS(1, password.c_str());
               },
               true)
        == 0;
}

std::shared_ptr<vnw::WorkerThread> CGameMsgConnection::StartReceiveThread()
{
    std::shared_ptr<CGameMsgConnection> self = weak_from_this().lock();
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!self || !table)
        return nullptr;
    // The handler exists before the thread runs, so the game's reads never find it missing
    // while the thread starts.
    auto handler = std::make_shared<CGameMsgHandler>(table, self);
    SetHandler(handler);
    auto thread = std::make_shared<vnw::WorkerThread>();
    bool started
        = StartSessionThread(*thread, [self = std::move(self), handler](std::stop_token stop) mutable {
              return GameMsgReceiveThread(std::move(self), std::move(handler), stop);
          });
    if (!started) {
        handler->MarkEnded();
        return nullptr;
    }
    std::shared_ptr<vnw::WorkerThread> older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_hReceiveThread, thread);
    }
    StopWorkerThread(older);
    return thread;
}

BOOL CGameMsgConnection::SendGame(
    int32_t type, const void* data, int length, int toPlayer, int second, const char* caption)
{
    // What no frame can carry is refused here; the connection itself is fine.
    const int limit = type == MSG_GAME_MESSAGE ? kMaxGameMessage : kMaxPointMessage;
    if (length < 0 || length > limit || (length > 0 && !data))
        return FALSE;
    int error = 0;
    int result = SendByPattern(
        GetSocket(), m_csSend, m_sendCodec, type,
        [&](MsgCodec& codec) { return FillGameMessage(codec, type, data, length, toPlayer, second); }, true,
        &error);
    if (result == 0)
        return TRUE;
    if (g_GameConnectStatus.Get() >= 0) {
        ShowSocketErrorBox(0, 0, caption, 0, error);
        g_GameConnectStatus.Set(GAMECONNECT_LOST);
    }
    return FALSE;
}

BOOL CGameMsgConnection::SendGameMessage(const void* data, int length)
{
    return SendGame(MSG_GAME_MESSAGE, data, length, 0, 0, "ERROR SENDING GAME MESSAGE");
}

BOOL CGameMsgConnection::SendPointMessage(const void* data, int length, int toPlayer, int second)
{
    return SendGame(
        MSG_GAME_POINT_MESSAGE, data, length, toPlayer, second, "ERROR SENDING GAME POINT MESSAGE");
}

BOOL CGameMsgConnection::SendKeepAliveReply()
{
    return SendByPattern(GetSocket(), m_csSend, MSG_KEEP_ALIVE_REPLY, nullptr, true) == 0;
}

int CGameMsgConnection::Disconnect()
{
    RQSocketPtr socket;
    std::shared_ptr<CGameMsgHandler> handler;
    std::shared_ptr<vnw::WorkerThread> thread;
    {
        std::lock_guard lock(m_mxHandles);
        if (!m_bActive.exchange(false))
            return 1;
        theApp.m_bGameMsgConnected = false;
        socket = std::move(m_pSocket);
        handler = m_pHandler;
        thread = std::move(m_hReceiveThread);
    }
    CloseThroughManager(socket);
    if (handler)
        handler->MarkEnded();
    StopWorkerThread(thread);
    return 1;
}

uint32_t GameMsgReceiveThread(std::shared_ptr<CGameMsgConnection> connection,
    std::shared_ptr<CGameMsgHandler> handler, std::stop_token stop)
{
    int failure = -2;
    RQSocketPtr socket = connection->GetSocket();
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    auto up = [&] { return theApp.m_bGameServerConnected && connection->IsActive(); };
    if (socket && table)
        failure = RunReceiveLoop(*socket, table, *handler, stop, up, &connection->m_csReceive);
    // Readers waiting for a message that can no longer come give up now.
    handler->MarkEnded();
    if (up() && !g_bClosing && failure != -2 && g_LocalMember.m_bGameRunning)
        ReportReceiveFailure("ERROR ON GAME MESSAGE RECEIVE THREAD", failure);
    return 0;
}
