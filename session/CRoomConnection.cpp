/*
 * Carries the member's talk with a room server: it opens the socket, introduces the member, sends
 * the requests and runs the body of the receive thread. Connect has to succeed before
 * StartReceiveThread, because the thread fetches its socket once at its start and ends at once
 * without one. Requests go out through SendRequest, which pairs the current socket with m_csSend;
 * incoming messages go from RunReceiveLoop to a CRoomMsgHandler, which answers through the same
 * object. The flag theApp.m_bRoomConnected is shared with the loop: while it is up the loop may go
 * on and Disconnect has work to do.
 */
#include "session/CRoomConnection.h"

#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomMsgHandler.h"
#include "session/ConnectionSupport.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiSeam.h"

#include <new>

namespace {

constexpr const char* kNoGameServerObject
    = "ERROR: Can't create Game Server connection object.\nTry freeing up some memory";
constexpr const char* kNoGameData = "ERROR: Problem getting game data. \nGame will not be started.";
constexpr const char* kNoGameServerThread = "ERROR: Game server receive thread not started.\nGame server "
                                            "connection broken.\nGame will not be started.";
constexpr const char* kNoRoomToChat
    = "You must enter a room to chat.\n\nClick on a room name and use the Join button to join a room.";

// Turns the codec's nonzero-for-success result into a bool, so a fill function can chain its
// fields with && and stop at the first failure. The text is passed as a C string and so ends at
// its first null character.
bool SetText(MsgCodec& codec, int index, const std::string& text)
{
    return codec.SetFieldS(index, text.c_str()) != 0;
}

// A new game-server connection in CLobbyApp::m_pGameServerConnection. One left from an earlier
// request is ended first, so its thread and socket do not linger unowned.
std::shared_ptr<CGameServerConnection> NewGameServerConnection()
{
    if (auto old = theApp.m_pGameServerConnection.Take())
        old->Disconnect();
    std::shared_ptr<CGameServerConnection> connection;
    try {
        connection = std::make_shared<CGameServerConnection>();
    } catch (const std::bad_alloc&) {
    }
    // An allocation failure leaves the pointer null; callers take the null as "already shown" and
    // put up no second box.
    if (!connection) {
        ShowMessageBox(kNoGameServerObject, 0);
        return nullptr;
    }
    // Stored before it is connected: for a created or joined game, OnCreateGameResult and
    // OnJoinResult fetch it from this slot and connect it once the room server has agreed.
    theApp.m_pGameServerConnection.Set(connection);
    return connection;
}

// Null when there is no tree, so callers test the pointer before use.
ILobbyTree* Tree()
{
    return ui::Find<ILobbyTree>();
}

} // namespace

CRoomConnection::CRoomConnection() = default;

// m_bSocketClosed marks who owns the closing: once it is up, Disconnect or a failed Connect has
// already dealt with the socket, and the pointer must not be handed back a second time.
CRoomConnection::~CRoomConnection()
{
    RQSocketPtr socket;
    {
        std::lock_guard lock(m_mxHandles);
        if (!m_bSocketClosed)
            socket = std::move(m_pSocket);
        m_bSocketClosed = true;
    }
    CloseThroughManager(socket);
}

// Has to come before Connect, which reads both values. The port is atomic as well, since GetPort
// reads it without the mutex.
void CRoomConnection::SetServer(const std::string& host, int port)
{
    std::lock_guard lock(m_mxHandles);
    m_strServer = host;
    m_nPort = port;
}

// The flag decides, not the pointer: after Disconnect m_pSocket still holds its old value, but
// senders and a starting receive thread get null from here.
RQSocketPtr CRoomConnection::GetSocket() const
{
    std::lock_guard lock(m_mxHandles);
    return m_bSocketClosed ? nullptr : m_pSocket;
}

std::string CRoomConnection::GetServer() const
{
    std::lock_guard lock(m_mxHandles);
    return m_strServer;
}

// A stored handle is not enough, because the thread can end by itself, for instance on a socket
// failure, while its handle stays here.
bool CRoomConnection::ReceiveThreadRunning() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread && m_hReceiveThread->IsRunning();
}

int CRoomConnection::Connect()
{
    auto manager = theApp.m_pComMgr.Get();
    if (!manager) {
        ShowSocketError(RQ_ERR_NO_SOCKET_OBJECT);
        return 0;
    }
    RQSocketPtr socket = manager->CreateSocket(RQ_SOCK_TCP);
    if (!socket)
        return 0;
    {
        std::lock_guard lock(m_mxHandles);
        // Published before the connection is up, because SendMemberInfo at the end of this method
        // gets its socket through GetSocket, which needs both the pointer and the cleared flag.
        m_pSocket = socket;
        m_bSocketClosed = false;
    }
    // A failed connect hands its socket back at once instead of leaving it to the destructor.
    auto release = [&] {
        {
            // The fields are cleared before the socket goes back to the manager, so GetSocket
            // stops handing it out and the destructor does not close it again.
            std::lock_guard lock(m_mxHandles);
            m_pSocket = nullptr;
            m_bSocketClosed = true;
        }
        manager->CloseSocket(socket);
        return 0;
    };
    uint32_t address = 0;
    if (!ResolveOrShow(*socket, GetServer(), address))
        return release();
    // Connect is tried only on a socket that opened. The error is read before release(), which
    // gives the socket back.
    if (socket->Open(0, 0) == -1 || socket->Connect(address, m_nPort) == -1) {
        ShowSocketError(socket->GetLastError());
        return release();
    }

    int32_t skill = 0;
    std::string location;
    std::string description;
    g_LocalMember.GetGamingProfile(skill, location, description);
    // The skill level takes the low bits and 0x40 marks an administrator: skill 3 gives 0x03 for a
    // plain member and 0x43 for an administrator. A skill of 0x40 or more would run into the flag.
    auto status = static_cast<uint8_t>(skill | (g_LocalMember.m_bAdministrator ? 0x40 : 0));
    return SendMemberInfo(
               status, location, description, socket->GetLocalAddressText(), g_LocalMember.m_nUdpPort.load())
        ? 1
        : 0;
}

bool CRoomConnection::StartReceiveThread()
{
    // The thread's function captures this shared pointer, which keeps the connection alive until
    // the thread is done. An object not held by a shared_ptr yields null here and starts nothing.
    std::shared_ptr<CRoomConnection> self = weak_from_this().lock();
    if (!self)
        return false;
    auto thread = std::make_shared<vnw::WorkerThread>();
    bool started
        = StartSessionThread(*thread, [self](std::stop_token stop) { return RoomReceiveThread(self, stop); });
    std::lock_guard lock(m_mxHandles);
    // The thread may already be running when its handle is stored. After a failed start the handle
    // is null, so ReceiveThreadRunning reports false.
    m_hReceiveThread = started ? std::move(thread) : nullptr;
    return started;
}

void CRoomConnection::Disconnect()
{
    // The order of the two tests matters: a call made while no room is connected returns before
    // the exchange and does not use up this object's single Disconnect. Of two threads that pass
    // the first test, one goes on.
    if (!theApp.m_bRoomConnected || m_bDisconnected.exchange(true))
        return;
    if (auto game = theApp.m_pGameServerConnection.Take())
        game->Disconnect();
    // Down before the leave goes out: the server may close the connection as soon as the leave
    // has come, and the receive thread must not take that for a failure.
    theApp.m_bRoomConnected = false;
    SendLeave();
    RQSocketPtr socket;
    std::shared_ptr<vnw::WorkerThread> thread;
    {
        // The flag goes up only after SendLeave, which would otherwise get a null socket from
        // GetSocket. The thread handle is moved out so that the thread is stopped without the
        // mutex held; the receive thread takes the same mutex whenever it sends an answer.
        std::lock_guard lock(m_mxHandles);
        if (!m_bSocketClosed)
            socket = m_pSocket;
        m_bSocketClosed = true;
        thread = std::move(m_hReceiveThread);
    }
    CloseThroughManager(socket);
    ClearGameOptions();
    // Raising the thread's stop token also ends a prompt or box it waits in, with its default.
    StopWorkerThread(thread);
}

int CRoomConnection::SendRequest(int32_t type, const std::function<bool(MsgCodec&)>& fill)
{
    // A fill of nullptr stands for a message without fields, as in LeaveGame and
    // SendKeepAliveReply. Success is 0 here, so the senders compare with 0 to get their TRUE.
    return SendByPattern(GetSocket(), m_csSend, type, fill, true);
}

// --- the senders ---

BOOL CRoomConnection::SendMemberInfo(uint8_t status, const std::string& location,
    const std::string& description, const std::string& address, int udpPort)
{
    std::string name = g_LocalMember.GetName();
    return SendRequest(MSG_MEMBER_INFO, [&](MsgCodec& codec) {
        // Fields are numbered separately for each type, so string 0, byte 0 and integer 0 are
        // three different fields. OnMemberInfo reads the same layout for other members, taking the
        // name from string 1; the two must change together.
        return SetText(codec, 0, name) && SetText(codec, 1, name) && codec.SetFieldC(0, status)
            && SetText(codec, 2, description) && SetText(codec, 3, location) && SetText(codec, 4, address)
            && codec.SetFieldI(0, udpPort);
    }) == 0;
}

BOOL CRoomConnection::SendLeave()
{
    std::string name = g_LocalMember.GetName();
    return SendRequest(MSG_LEAVE, [&](MsgCodec& codec) { return SetText(codec, 0, name); }) == 0;
}

BOOL CRoomConnection::SendCreateGame(const std::string& name, int a, int b, int c, int d, int e, int f)
{
    return SendRequest(MSG_CREATE_GAME, [&](MsgCodec& codec) {
        return SetText(codec, 0, name) && codec.SetFieldI(0, a) && codec.SetFieldI(1, b)
            && codec.SetFieldI(2, c) && codec.SetFieldI(3, d) && codec.SetFieldI(4, e)
            && codec.SetFieldI(5, f);
    }) == 0;
}

BOOL CRoomConnection::SendJoinGame(const std::string& game, const std::string& text, int a, int b)
{
    return SendRequest(MSG_JOIN_GAME, [&](MsgCodec& codec) {
        return SetText(codec, 0, game) && SetText(codec, 1, text) && codec.SetFieldI(0, a)
            && codec.SetFieldI(1, b);
    }) == 0;
}

BOOL CRoomConnection::SendInvite(const std::string& game, int a, int b, const std::string& member)
{
    return SendRequest(MSG_INVITE, [&](MsgCodec& codec) {
        return SetText(codec, 0, game) && codec.SetFieldI(0, a) && codec.SetFieldI(1, b)
            && SetText(codec, 1, member);
    }) == 0;
}

BOOL CRoomConnection::SendInvitationReply(const std::string& inviter, int answer)
{
    return SendRequest(MSG_INVITATION_REPLY, [&](MsgCodec& codec) {
        return SetText(codec, 0, inviter) && codec.SetFieldI(0, answer);
    }) == 0;
}

BOOL CRoomConnection::SendChatMsg(const std::string& text)
{
    std::string name = g_LocalMember.GetName();
    return SendRequest(MSG_CHAT, [&](MsgCodec& codec) {
        return SetText(codec, 0, name) && SetText(codec, 1, text);
    }) == 0;
}

BOOL CRoomConnection::SendPrivateChatMsg(const std::string& recipient, const std::string& text)
{
    std::string name = g_LocalMember.GetName();
    // The recipient takes string 0, which moves the sender to 1 and the text to 2, unlike the
    // public chat with its sender in 0. OnPrivateChat reads 1 and 2.
    return SendRequest(MSG_PRIVATE_CHAT, [&](MsgCodec& codec) {
        return SetText(codec, 0, recipient) && SetText(codec, 1, name) && SetText(codec, 2, text);
    }) == 0;
}

BOOL CRoomConnection::SendKeepAliveReply()
{
    return SendRequest(MSG_KEEP_ALIVE_REPLY, nullptr) == 0;
}

// --- the requests ---

BOOL CRoomConnection::CreateGame(const std::string& name, int a, int b, int c, int d, int e, int f)
{
    // The new connection has no address yet; OnCreateGameResult sets the one the room server sends
    // and then connects.
    if (!NewGameServerConnection())
        return FALSE;
    // Named before the request leaves: the room server's answer, and the own player number
    // after it, may be handled on the receive thread before the send returns.
    g_LocalMember.SetGameName(name);
    return SendCreateGame(name, a, b, c, d, e, f);
}

BOOL CRoomConnection::JoinGame(const std::string& game, const std::string& text, int a, int b)
{
    std::shared_ptr<CGameServerConnection> server = NewGameServerConnection();
    if (!server)
        return FALSE;
    std::string host;
    int port = 0;
    // Here the tree supplies the address, so it is set before the request goes out; OnJoinResult
    // connects without setting one.
    if (auto* tree = Tree())
        tree->GetGameServer(game, host, port);
    server->SetServer(host, port);
    // Named before the request leaves, as for CreateGame.
    g_LocalMember.SetGameName(game);
    return SendJoinGame(game, text, a, b);
}

BOOL CRoomConnection::SendInvitation(const std::string& game, int a, int b, const std::string& member)
{
    return SendInvite(game, a, b, member);
}

BOOL CRoomConnection::AnswerInvitation(const std::string& inviter, int accept, const std::string& game)
{
    // answer is what the inviter gets, outcome what the caller gets. A decline gives 0 and 0 and
    // returns TRUE; an accepted invitation whose connection fails gives 0 and -1 and returns
    // FALSE; a successful one gives 1 and 0 and returns TRUE.
    int answer = accept;
    int outcome = 0;
    if (accept == 1) {
        theApp.DoWaitCursor(1);
        if (auto* status = ui::Find<IStatusInfo>())
            status->SetSimpleText("Connecting to Game Server...", kColourAttention);
        std::shared_ptr<CGameServerConnection> server = NewGameServerConnection();
        std::string host;
        int port = 0;
        auto* tree = Tree();
        // No box here, because NewGameServerConnection has shown its own.
        if (!server) {
            answer = 0;
            outcome = -1;
        } else if (!tree || !tree->GetGameServer(game, host, port)) {
            outcome = -1;
            ShowMessageBox(kNoGameData, 0);
        } else {
            server->SetServer(host, port);
            if (server->Connect() != 1) {
                outcome = -1;
            } else if (!server->StartReceiveThread()) {
                outcome = -1;
                // Has to be read before Disconnect, which takes the connection down.
                const bool up = server->IsConnected(); // down already: reported by whoever ended it
                server->Disconnect();
                if (up)
                    ShowMessageBox(kNoGameServerThread, 0);
            }
        }
    }
    if (outcome == -1) {
        answer = 0;
        if (auto* tree = Tree())
            tree->OnGameJoinFailed(-1);
    }
    // Sent on each path, so the inviter is not left waiting after a failure. The result of this
    // send does not change the return value.
    SendInvitationReply(inviter, answer);
    return outcome == 0;
}

BOOL CRoomConnection::AnswerJoinRequest(const std::string& requester, int approve)
{
    return SendRequest(MSG_JOIN_REQUEST_REPLY, [&](MsgCodec& codec) {
        return SetText(codec, 0, requester) && codec.SetFieldI(0, approve);
    }) == 0;
}

BOOL CRoomConnection::LeaveGame()
{
    return SendRequest(MSG_LEAVE_GAME, nullptr) == 0;
}

void CRoomConnection::SetGameState(int kind, int value)
{
    std::string game = g_LocalMember.GetGameName();
    // The result is dropped: the caller does not learn of a failed send.
    SendRequest(MSG_SET_GAME_STATE, [&](MsgCodec& codec) {
        return SetText(codec, 0, game) && codec.SetFieldI(0, kind) && codec.SetFieldI(1, value);
    });
}

BOOL CRoomConnection::SendUdpTestRequest()
{
    std::string name = g_LocalMember.GetName();
    return SendRequest(MSG_UDP_TEST_REQUEST, [&](MsgCodec& codec) { return SetText(codec, 0, name); }) == 0;
}

BOOL CRoomConnection::SendRoomChat(const std::string& text)
{
    // The room pointer is only tested and not dereferenced, so the tree model's lock is not
    // needed.
    if (!g_LocalMember.m_pCurrentRoom) {
        ShowMessageBox(kNoRoomToChat, 0);
        return FALSE;
    }
    return SendChatMsg(text);
}

BOOL CRoomConnection::SendPrivateChat(const std::string& recipient, const std::string& text)
{
    if (!g_LocalMember.m_pCurrentRoom) {
        ShowMessageBox(kNoRoomToChat, 0);
        return FALSE;
    }
    return SendPrivateChatMsg(recipient, text);
}

// --- the receive thread ---

uint32_t RoomReceiveThread(std::shared_ptr<CRoomConnection> connection, std::stop_token stop)
{
    // -2 is the value for "nothing to report"; the test at the end shows a box only for results
    // above it, such as -1.
    int failure = -2;
    RQSocketPtr socket = connection->GetSocket();
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!socket || !table)
        return 0;
    {
        // The handler gets the connection as a weak pointer; the parameter of this function is
        // what keeps it alive. The block destroys the handler before a failure box can hold the
        // thread.
        CRoomMsgHandler handler(table, connection);
        failure
            = RunReceiveLoop(*socket, table, handler, stop, [] { return theApp.m_bRoomConnected.load(); });
    }
    // A box is due only when the loop ended although nobody asked for it. Disconnect lowers
    // m_bRoomConnected before it closes the socket, so a read that fails because of it stays
    // silent.
    if (theApp.m_bRoomConnected && !g_bClosing && !stop.stop_requested() && failure > -2)
        ReportReceiveFailure("ERROR ON ROOM SERVER RECEIVE THREAD", failure);
    return 0;
}
