/*
 * Runs the session with the game server from the hello to the teardown, along with the player list
 * and the buffer requests that depend on it. Connect must succeed before StartReceiveThread, which
 * refuses a connection that is down. The senders build their fields in a callback and pass through
 * one common path under m_csSend, each working on a copy of the socket pointer, so m_mxHandles is
 * not held during network calls. Disconnect can come from several places; the first caller to
 * clear m_bConnected does the whole teardown.
 */
#include "session/CGameServerConnection.h"

#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/LstBlck.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameMsgConnection.h"
#include "session/CGameServerMsgHandler.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CUdpGameConnection.h"
#include "session/ConnectionSupport.h"
#include "session/ui/GameChatWindow.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"

#include <algorithm>
#include <cstring>
#include <utility>

int FreePlayerList()
{
    CDeferringLockGuard lock(theApp.m_csPlayerList);
    Lst* list = theApp.m_pPlayerList.get();
    if (!list)
        return 0;
    // The own record is recognised by address or by name. A record matching either leaves the list
    // but is not deleted; g_LocalMember is a global object, so deleting it would be undefined.
    const std::string own = g_LocalMember.GetName();
    for (LstNode* node = list->GetTail(); node;) {
        // Read before Remove takes the node out, as its links must not be relied on afterwards.
        LstNode* previous = node->m_pPrev;
        auto* record = static_cast<CPlayerRecord*>(node->m_pData);
        if (record)
            record->Deactivate();
        list->Remove(node);
        // The own record is never deleted; another player's tells the game it left (later,
        // once this lock is let go).
        if (record && record != &g_LocalMember && record->GetName() != own)
            delete record;
        node = previous;
    }
    theApp.m_pPlayerList.reset();
    return 0;
}

BOOL StartGameChatThread()
{
    auto* chat = ui::Find<IGameChatWindow>();
    if (!chat || !chat->Start()) {
        ShowMessageBox("System too low on memory to create game chat.\nPlease close down other applications "
                       "to continue.",
            0);
        return FALSE;
    }
    return TRUE;
}

CGameServerConnection::CGameServerConnection() = default;

CGameServerConnection::~CGameServerConnection()
{
    if (m_bConnected)
        Disconnect();
    // Needed even when Disconnect was skipped: a Connect that failed after storing its socket
    // leaves it here with m_bConnected still false.
    TakeAndClose(m_mxHandles, m_pSocket);
}

void CGameServerConnection::SetServer(const std::string& host, int port)
{
    std::lock_guard lock(m_mxHandles);
    m_strHost = host;
    m_nPort = port;
}

RQSocketPtr CGameServerConnection::GetSocket() const
{
    std::lock_guard lock(m_mxHandles);
    return m_pSocket;
}

std::string CGameServerConnection::GetHost() const
{
    std::lock_guard lock(m_mxHandles);
    return m_strHost;
}

bool CGameServerConnection::HasReceiveThread() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread != nullptr;
}

bool CGameServerConnection::ReceiveThreadRunning() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread && m_hReceiveThread->IsRunning();
}

int CGameServerConnection::Connect()
{
    auto fail = [](int error) {
        ShowSocketError(error);
        theApp.m_bGameServerConnected = false;
        return 0;
    };
    RQSocketPtr socket = CreateSocketOrShow(RQ_SOCK_TCP);
    if (!socket) {
        theApp.m_bGameServerConnected = false;
        return 0;
    }
    RQSocketPtr older;
    {
        std::lock_guard lock(m_mxHandles);
        // Stored before the connection is made because SendHello finds its socket through
        // GetSocket. The older one, left by an earlier attempt, is closed after the lock is
        // released.
        older = std::exchange(m_pSocket, socket);
    }
    CloseThroughManager(older);
    uint32_t address = 0;
    if (!ResolveOrShow(*socket, GetHost(), address)) {
        theApp.m_bGameServerConnected = false;
        return 0;
    }
    // On failure the socket stays in m_pSocket, where the next Connect or the destructor closes
    // it.
    if (socket->Open(0, 0) == -1 || socket->Connect(address, m_nPort) == -1)
        return fail(socket->GetLastError());
    if (!SendHello())
        return 0;

    // Set only once the hello has been sent, so a failed hello leaves nothing for Disconnect to
    // tear down.
    m_bConnected = true;
    theApp.m_bGameServerConnected = true;
    CDeferringLockGuard lock(theApp.m_csPlayerList);
    if (Lst* list = theApp.m_pPlayerList.get()) {
        // The records of an earlier game go with their nodes, so none is left unowned.
        const std::string own = g_LocalMember.GetName();
        while (LstNode* node = list->GetHead()) {
            auto* record = static_cast<CPlayerRecord*>(list->Remove(node));
            if (record && record != &g_LocalMember && record->GetName() != own)
                delete record;
        }
    } else {
        theApp.m_pPlayerList = std::make_unique<Lst>();
    }
    // Either branch leaves an empty list, so the local member is its first entry. The list only
    // borrows this pointer, which is why the cleanup loops must skip it.
    theApp.m_pPlayerList->AddTail(&g_LocalMember);
    return 1;
}

std::shared_ptr<vnw::WorkerThread> CGameServerConnection::StartReceiveThread()
{
    // Gives null when no shared_ptr holds the object, where shared_from_this would throw. The
    // thread's function then takes this reference over, keeping the connection alive for as long
    // as the thread uses it.
    std::shared_ptr<CGameServerConnection> self = weak_from_this().lock();
    if (!self || !m_bConnected)
        return nullptr;
    auto thread = std::make_shared<vnw::WorkerThread>();
    bool started = StartSessionThread(*thread, [self = std::move(self)](std::stop_token stop) mutable {
        return GameServerReceiveThread(std::move(self), stop);
    });
    if (!started)
        return nullptr;
    // The thread may already have failed and disconnected (a game address whose host refuses):
    // it has reported that itself, so the handle is kept and returned all the same. A thread
    // on a connection that is down ends by itself; the handle lets its owner wait for it.
    std::shared_ptr<vnw::WorkerThread> older;
    {
        std::lock_guard lock(m_mxHandles);
        older = std::exchange(m_hReceiveThread, thread);
    }
    // Done outside m_mxHandles: a thread being stopped may itself need that mutex, for example in
    // GetSocket, and waiting for it with the mutex held could deadlock.
    StopWorkerThread(older);
    return thread;
}

int CGameServerConnection::Disconnect()
{
    // The exchange lets exactly one of several concurrent callers go on; the others return 1 at
    // once, perhaps before the teardown has finished.
    if (!m_bConnected.exchange(false))
        return 1;
    // 1. The game's UDP connection.
    if (auto udp = theApp.m_pUdpGameConnection.Take())
        udp->Stop();
    // 2. This also ends the loops of the game-server, game-message and UDP receive threads.
    theApp.m_bGameServerConnected = false;
    // 3. and 4.
    SendLeave();
    // Must follow the leave message, which still needs the socket.
    TakeAndClose(m_mxHandles, m_pSocket);
    // 5. and 6.
    if (auto messages = theApp.m_pGameMsgConnection.Take())
        messages->Disconnect();
    if (auto* chat = ui::Find<IGameChatWindow>()) {
        if (chat->IsOpen())
            chat->Close();
    }
    // 7. On the receive thread itself this only lets go of the handle: the thread ends when it
    // finds the connection down.
    std::shared_ptr<vnw::WorkerThread> thread;
    {
        std::lock_guard lock(m_mxHandles);
        // Moving the handle out empties the member, so HasReceiveThread is false from here on,
        // even if the thread is still winding down.
        thread = std::move(m_hReceiveThread);
    }
    StopWorkerThread(thread);
    // 8.
    FreePlayerList();
    return 1;
}

int CGameServerConnection::Send(int32_t type, const std::function<bool(MsgCodec&)>& fill)
{
    // The result is 0 on success, which the senders turn into TRUE. A null fill is for messages
    // without fields.
    return SendByPattern(GetSocket(), m_csSend, type, fill, true);
}

namespace {

bool SetText(MsgCodec& codec, int index, const char* text)
{
    // A null text is sent as an empty one, so the field is still set.
    return codec.SetFieldS(index, text ? text : "") != 0;
}

} // namespace

BOOL CGameServerConnection::SendHello()
{
    RQSocketPtr socket = GetSocket();
    std::string name = g_LocalMember.GetName();
    std::string address = socket ? socket->GetLocalAddressText() : std::string();
    int32_t udpPort = g_LocalMember.m_nUdpPort;
    // Indexes count separately for each field type: text 0, text 1 and integer 0 are three
    // different fields. The && chain stops at the first field that cannot be set, and the callback
    // then returns false.
    return Send(MSG_HELLO, [&](MsgCodec& codec) {
        return SetText(codec, 0, name.c_str()) && SetText(codec, 1, address.c_str())
            && codec.SetFieldI(0, udpPort);
    }) == 0;
}

BOOL CGameServerConnection::SendLeave()
{
    std::string name = g_LocalMember.GetName();
    int error = 0;
    // Calls SendByPattern directly to pass false where Send passes true, and takes the error code
    // in a local. Disconnect carries on whatever the result.
    int result = SendByPattern(
        GetSocket(), m_csSend, MSG_LEAVE, [&](MsgCodec& codec) { return SetText(codec, 0, name.c_str()); },
        false, &error);
    return result == 0;
}

BOOL CGameServerConnection::SendStartGame()
{
    return Send(MSG_START_GAME, nullptr) == 0;
}

BOOL CGameServerConnection::SendChat(const char* sender, const char* text)
{
    return Send(MSG_CHAT, [&](MsgCodec& codec) {
        return SetText(codec, 0, sender) && SetText(codec, 1, text);
    }) == 0;
}

BOOL CGameServerConnection::SendPrivateChat(const char* recipient, const char* sender, const char* text)
{
    return Send(MSG_PRIVATE_CHAT, [&](MsgCodec& codec) {
        return SetText(codec, 0, recipient) && SetText(codec, 1, sender) && SetText(codec, 2, text);
    }) == 0;
}

BOOL CGameServerConnection::SendActivatePlayer(const std::string& name)
{
    return Send(MSG_ACTIVATE_PLAYER, [&](MsgCodec& codec) { return SetText(codec, 0, name.c_str()); }) == 0;
}

BOOL CGameServerConnection::SendCustomMessage(const void* data, int length)
{
    return Send(MSG_CUSTOM_SERVER_MESSAGE, [&](MsgCodec& codec) {
        return codec.SetFieldB(0, data, length) != 0;
    }) == 0;
}

BOOL CGameServerConnection::SendSetBufferData(const void* data, int length, int slot)
{
    std::string name = g_LocalMember.GetName();
    return Send(MSG_SET_BUFFER_DATA, [&](MsgCodec& codec) {
        return SetText(codec, 0, name.c_str()) && codec.SetFieldB(0, data, length)
            && codec.SetFieldD(0, static_cast<int16_t>(slot));
    }) == 0;
}

BOOL CGameServerConnection::SendGetBufferData(int size, int slot)
{
    std::string name = g_LocalMember.GetName();
    return Send(MSG_GET_BUFFER_DATA, [&](MsgCodec& codec) {
        // Size and slot travel as 16-bit signed numbers, so both must stay at or below 32767; a
        // size of 40000 would go out as -25536.
        return SetText(codec, 0, name.c_str()) && codec.SetFieldD(0, static_cast<int16_t>(size))
            && codec.SetFieldD(1, static_cast<int16_t>(slot));
    }) == 0;
}

BOOL CGameServerConnection::SendKeepAliveReply()
{
    return Send(MSG_KEEP_ALIVE_REPLY, nullptr) == 0;
}

int CGameServerConnection::ReadBufferData(void* buffer, int size, int slot)
{
    // Works by polling. The first call clears the buffer, sends the request and returns 0; later
    // calls return 0 until StoreReply has delivered, and then one call copies the data and returns
    // 1. The slot passed while a request is pending is not looked at: the answer belongs to the
    // request already sent.
    if (!m_bReplyPending.load()) {
        m_bReplyPending = true;
        if (buffer && size > 0)
            std::memset(buffer, 0, static_cast<size_t>(size));
        // A request that never left cannot be answered: the next call asks again.
        if (!SendGetBufferData(size, slot))
            m_bReplyPending = false;
        return 0;
    }
    std::unique_ptr<std::vector<uint8_t>> reply;
    {
        vnw::CriticalSectionLock lock(m_csReply);
        // Moving the reply out leaves null behind, so each reply is consumed once, and the copy to
        // the caller's buffer runs without the lock.
        reply = std::move(m_pReply);
    }
    if (!reply)
        return 0;
    m_bReplyPending = false;
    // With size 100 and a reply of 40 bytes, 40 are copied and the other 60 stay as the caller
    // left them. An empty reply copies nothing but still counts as an answer.
    if (buffer && size > 0 && !reply->empty())
        std::memcpy(buffer, reply->data(), std::min(static_cast<size_t>(size), reply->size()));
    return 1;
}

void CGameServerConnection::StoreReply(std::vector<uint8_t> data)
{
    // Allocated before the lock to keep the locked part short. A reply that was not yet read is
    // replaced, so only the latest is kept.
    auto reply = std::make_unique<std::vector<uint8_t>>(std::move(data));
    vnw::CriticalSectionLock lock(m_csReply);
    m_pReply = std::move(reply);
}

uint32_t GameServerReceiveThread(std::shared_ptr<CGameServerConnection> connection, std::stop_token stop)
{
    int failure = -2;
    // This copy keeps the socket object alive for the loop even after Disconnect has emptied
    // m_pSocket.
    RQSocketPtr socket = connection->GetSocket();
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!socket || !table)
        return 0;
    // Checked again after the loop: once Disconnect has cleared the flags, a receive error is a
    // result of the teardown and is not reported. The value -2 also ends the thread without a
    // report.
    auto up = [&] { return theApp.m_bGameServerConnected && connection->IsConnected(); };
    {
        // Scoped so that the handler is destroyed before any failure is shown.
        CGameServerMsgHandler handler(table, connection);
        failure = RunReceiveLoop(*socket, table, handler, stop, up);
    }
    if (up() && !g_bClosing && failure != -2 && g_LocalMember.m_bGameRunning)
        ReportReceiveFailure("ERROR ON GAME SERVER RECEIVE THREAD", failure);
    return 0;
}
