/*
 * Runs the client's side of the lobby server link: connect, log on or create a member, send
 * requests, receive in the background, tear down. Connect opens the TCP socket; LogOn and
 * CreateMember then each send one request and read its answer on the caller's own thread through
 * Exchange. An accepting answer starts the receive thread, which waits for the lobby window before
 * it reads, and from then on the other requests are just sent. The socket and thread handles are
 * guarded by m_mxHandles, the held UDP port by a mutex of its own, and the session flags in theApp
 * tell both sides when to stop. Disconnect undoes it all in a fixed order.
 */
#include "session/CLobbyConnection.h"

#include "platform/Event.h"
#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyMsgHandler.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomConnection.h"
#include "session/CTreeItemData.h"
#include "session/CUdpTest.h"
#include "session/ConnectionSupport.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"

#include <arpa/inet.h>

#include <charconv>
#include <chrono>
#include <thread>

// The room last asked for with success: JoinRoom stores it once the request is sent, without
// waiting for the server's answer, and answers TRUE at once when asked for the same room again.
std::atomic<int> g_nCurrentRoomId {0};

namespace {

// Cuts spaces only, not tabs. For "ab  " the last other character is at 1, so the text is erased
// from 2 on; a text of nothing but spaces becomes empty.
std::string TrimTrailingBlanks(std::string text)
{
    auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The client version a service asks for, as printf's "%f" writes it, whatever the locale.
std::string FixedSix(double value)
{
    // Enough for any float, whose largest value needs 39 digits, a point and six decimals. A
    // larger double that does not fit gives the fallback text. 1.5 is written as "1.500000".
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.000000");
}

bool SetText(MsgCodec& codec, int index, const std::string& text)
{
    return codec.SetFieldS(index, text.c_str()) != 0;
}

// The profile fields that MSG_CREATE_MEMBER and MSG_CHANGE_MEMBERSHIP_PROFILE share: the first
// eleven texts, the local address, any extra texts, then the numbers.
bool SetProfileFields(MsgCodec& codec, const CMemberProfile& profile, const std::string& memberName,
    const std::string& password, const std::string& localAddress, const std::vector<std::string>& extra)
{
    // The order here is the order of the text fields in the message. These twelve take the indexes
    // 0 to 11, so the extra texts start at 12.
    const std::string* texts[] = {&memberName, &profile.m_strRealName, &password, &profile.m_strAddress1,
        &profile.m_strAddress2, &profile.m_strCity, &profile.m_strState, &profile.m_strCountry,
        &profile.m_strPostalCode, &profile.m_strEmail, &profile.m_strOtherProvider, &localAddress};
    int index = 0;
    for (const std::string* text : texts) {
        if (!SetText(codec, index++, *text))
            return false;
    }
    for (const std::string& text : extra) {
        if (!SetText(codec, index++, text))
            return false;
    }
    // Each kind of field (L, I, C) counts its own index from 0. The casts keep the low 16 or 8
    // bits, so 256 in a one-byte field would go out as 0. The first field refused ends the chain
    // and makes the whole fill fail.
    return codec.SetFieldL(0, static_cast<int16_t>(profile.m_nCdRom))
        && codec.SetFieldL(1, static_cast<int16_t>(profile.m_nMicrophone))
        && codec.SetFieldI(0, profile.m_nProviders)
        && codec.SetFieldC(0, static_cast<uint8_t>(profile.m_nAgeCode))
        && codec.SetFieldC(1, static_cast<uint8_t>(profile.m_nSexCode))
        && codec.SetFieldC(2, static_cast<uint8_t>(profile.m_nConnectionSpeed))
        && codec.SetFieldC(3, static_cast<uint8_t>(profile.m_nMonitor))
        && codec.SetFieldC(4, static_cast<uint8_t>(profile.m_nRam))
        && codec.SetFieldC(5, static_cast<uint8_t>(profile.m_nCpu));
}

// Whatever the reply's type, its first number is the answer; -1 when it has none.
int32_t FirstNumber(const MsgCodec& reply, int read)
{
    // A refused body arrives here as read 0 and so gives -1 as well, the same as a reply without
    // numbers.
    int32_t code = -1;
    if (read > 0 && reply.GetCount(FIELD_I) > 0)
        reply.GetFieldI(0, code);
    return code;
}

} // namespace

// A missing field and an empty one both give the empty text. The buffer has one byte more than the
// field's length, room for a closing zero, and the resize drops it again: length 5 means a buffer
// of 6 and a result of 5.
std::string GetTextField(const MsgCodec& codec, int index)
{
    int32_t length = 0;
    if (!codec.GetFieldSLength(index, length) || length < 0)
        return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    codec.GetFieldS(index, text.data(), length);
    text.resize(static_cast<size_t>(length));
    return text;
}

// A missing field and one of length 0 both give an empty vector.
std::vector<uint8_t> GetBlockField(const MsgCodec& codec, int index)
{
    int32_t length = 0;
    if (!codec.GetFieldBLength(index, length) || length <= 0)
        return {};
    std::vector<uint8_t> data(static_cast<size_t>(length));
    codec.GetFieldB(index, data.data(), length);
    return data;
}

// Sleeps before each Flush and stops early once Flush returns 0 or less. The result is that of the
// last Flush; a positive one means that no round brought it down to 0. It is -1 without a socket
// and 1 when rounds is 0. The caller is blocked for about rounds times flushRoundMs at most.
int WaitForSendFlush(RQComSoc* socket, int rounds)
{
    if (!socket)
        return -1;
    int result = 1;
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(vnw::GetSettings().flushRoundMs));
        result = socket->Flush();
        if (result <= 0)
            break;
    }
    return result;
}

// Empties the caller's pointer before it waits, so a second call with the same pointer finds
// nothing to stop. The result is TRUE even when the thread did not end within threadStopMs.
BOOL StopWorkerThread(std::shared_ptr<vnw::WorkerThread>& thread)
{
    std::shared_ptr<vnw::WorkerThread> stopping = std::move(thread);
    thread = nullptr;
    if (stopping)
        stopping->Stop(vnw::GetSettings().threadStopMs);
    return TRUE;
}

namespace {

// The socket that keeps the own UDP port bound while no test or game connection uses it: a port
// let go of between its discovery and its use could be taken by any other program meanwhile.
// Only a port that FindLocalUdpPort found is held: a game's own port is the game's to bind.
std::mutex g_mxHeldUdpPort;
// Null while the socket is lent out by OpenOwnUdpSocket or when none is held. It and
// g_nFoundUdpPort are read and changed under g_mxHeldUdpPort, but sockets are closed after that
// lock is released.
RQSocketPtr g_pHeldUdpPort;
int g_nFoundUdpPort = 0;

// The port in host byte order, or 0 when the socket has no local address.
int LocalPortOf(RQComSoc& socket)
{
    const vnw::WsSockAddrIn* local = socket.GetLocalAddress();
    return local ? ntohs(local->sin_port) : 0;
}

// Whatever reached the held port (late echoes, stray errors) belongs to no one who uses it next.
void DropQueued(RQComSoc& socket)
{
    // One byte is enough, since receiving takes the whole datagram off the queue and drops what
    // does not fit. The limit of 256 ends the loop even when a peer keeps sending.
    uint8_t scratch[1];
    for (int i = 0; i < 256 && socket.WaitMs(0, 0) == 0; ++i)
        socket.Recv(scratch, sizeof scratch, 0);
}

} // namespace

// Binding to port 0 lets the system choose a free port, which is then read back from the socket.
// If there is no manager or the socket cannot be made or opened, the member's port stays as it
// was.
void FindLocalUdpPort()
{
    ReleaseOwnUdpPort();
    auto manager = theApp.m_pComMgr.Get();
    if (!manager)
        return;
    RQSocketPtr socket = manager->CreateSocket(RQ_SOCK_UDP);
    if (!socket)
        return;
    if (socket->Open(0, 0) != -1) {
        if (const vnw::WsSockAddrIn* local = socket->GetLocalAddress())
            g_LocalMember.m_nUdpPort = ntohs(local->sin_port);
        {
            // Must be set before the socket is handed back: ReturnOwnUdpSocket closes a socket
            // whose port is not the found one.
            std::lock_guard lock(g_mxHeldUdpPort);
            g_nFoundUdpPort = g_LocalMember.m_nUdpPort;
        }
        ReturnOwnUdpSocket(std::move(socket));
        return;
    }
    manager->CloseSocket(socket);
}

// Lends out the held socket if it is still open and bound to the member's present port; otherwise
// binds a new one to that port. The caller owns the result and gives it back with
// ReturnOwnUdpSocket. Null means failure; a failed bind has been shown to the user by then.
RQSocketPtr OpenOwnUdpSocket()
{
    const int port = g_LocalMember.m_nUdpPort.load();
    RQSocketPtr held;
    {
        std::lock_guard lock(g_mxHeldUdpPort);
        held = std::move(g_pHeldUdpPort);
    }
    if (held && held->GetOption(RQ_OPT_HANDLE) != -1 && LocalPortOf(*held) == port && port > 0) {
        DropQueued(*held);
        return held;
    }
    CloseThroughManager(held);
    RQSocketPtr socket = CreateSocketOrShow(RQ_SOCK_UDP);
    if (socket && socket->Open(0, port) == -1) {
        ShowSocketError(socket->GetLastError());
        CloseThroughManager(socket);
        return nullptr;
    }
    return socket;
}

// Takes over the socket and either holds or closes it. It is held if it is open, bound to the
// member's port, that port is the one found, and no other is held. With a port of 6000 set by the
// game and none found, g_nFoundUdpPort is 0, so the socket is closed and the game can bind 6000.
void ReturnOwnUdpSocket(RQSocketPtr socket)
{
    if (!socket)
        return;
    const int port = g_LocalMember.m_nUdpPort.load();
    if (port > 0 && socket->GetOption(RQ_OPT_HANDLE) != -1 && LocalPortOf(*socket) == port) {
        std::lock_guard lock(g_mxHeldUdpPort);
        if (!g_pHeldUdpPort && port == g_nFoundUdpPort) {
            g_pHeldUdpPort = std::move(socket);
            return;
        }
    }
    CloseThroughManager(socket);
}

// Setting the found port to 0 also covers a socket that is lent out at this moment: when it comes
// back it no longer matches and is closed instead of held.
void ReleaseOwnUdpPort()
{
    RQSocketPtr held;
    {
        std::lock_guard lock(g_mxHeldUdpPort);
        held = std::move(g_pHeldUdpPort);
        g_nFoundUdpPort = 0;
    }
    CloseThroughManager(held);
}

// Opens the gate on which LobbyReceiveThread waits. Without a lobby connection it does nothing, as
// the event would stay set with no thread there to use it up.
void SignalLobbyWindowReady()
{
    if (theApp.m_bLobbyConnected)
        theApp.m_hGPMainWindowEvent->Set();
}

CLobbyConnection::CLobbyConnection() = default;

// After a full Disconnect m_bSocketClosed is set and nothing is left to close. The block below
// serves a connection that never logged on, or whose Disconnect returned early.
CLobbyConnection::~CLobbyConnection()
{
    if (m_bLoggedOn)
        Disconnect(FALSE);
    RQSocketPtr socket;
    {
        std::lock_guard lock(m_mxHandles);
        if (!m_bSocketClosed)
            socket = std::move(m_pSocket);
        m_bSocketClosed = true;
    }
    CloseThroughManager(socket);
}

// A snapshot: the caller's copy keeps the socket object alive, but Disconnect may close it
// meanwhile. After Disconnect this still returns the closed socket, not null.
RQSocketPtr CLobbyConnection::GetSocket() const
{
    std::lock_guard lock(m_mxHandles);
    return m_pSocket;
}

// Stays true after the thread has returned by itself, until Disconnect takes the handle;
// ReceiveThreadRunning tells the two apart.
bool CLobbyConnection::HasReceiveThread() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread != nullptr;
}

bool CLobbyConnection::ReceiveThreadRunning() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread && m_hReceiveThread->IsRunning();
}

std::shared_ptr<vnw::WorkerThread> CLobbyConnection::GetReceiveThread() const
{
    std::lock_guard lock(m_mxHandles);
    return m_hReceiveThread;
}

std::string CLobbyConnection::GetHost() const
{
    std::lock_guard lock(m_mxHandles);
    return m_strHost;
}

// Returns 1 when connected, else 0. The socket is stored before the host is resolved, so that the
// destructor closes it if a later step fails. The host is stored on success only, the port at
// once.
int CLobbyConnection::Connect(const std::string& host, int port)
{
    m_nPort = port;
    RQSocketPtr socket = CreateSocketOrShow(RQ_SOCK_TCP);
    if (!socket)
        return 0;
    {
        std::lock_guard lock(m_mxHandles);
        m_pSocket = socket;
        m_bSocketClosed = false;
    }
    uint32_t address = 0;
    if (!ResolveOrShow(*socket, host, address))
        return 0;
    if (socket->Open(0, 0) == -1 || socket->Connect(address, port) == -1) {
        ShowSocketError(socket->GetLastError());
        return 0;
    }
    // Read after the connect, because only then has the system settled which local address the
    // link uses. It is kept in network byte order.
    if (const vnw::WsSockAddrIn* local = socket->GetLocalAddress())
        g_LocalMember.m_dwAddress = local->sin_addr;
    {
        std::lock_guard lock(m_mxHandles);
        m_strHost = host;
    }
    // A port not above 0 (the game gave none, or a negative one) is no port: find a free one.
    if (g_LocalMember.m_nUdpPort <= 0) {
        // A negative port becomes 0 first, so if no port can be found the member is left with 0
        // rather than the negative number.
        g_LocalMember.m_nUdpPort = 0;
        FindLocalUdpPort();
    }
    return 1;
}

// Returns 0 when the message was sent, which is why the callers compare with 0. They all share
// m_csSend.
int CLobbyConnection::SendRequest(int32_t type, const std::function<bool(MsgCodec&)>& fill, bool flushRounds)
{
    return SendByPattern(GetSocket(), m_csSend, type, fill, flushRounds);
}

// 1 is a whole message, 0 one whose body was refused, -1 no message within replyWaitMs or a failed
// receive. Exchange gives up on -1 alone; 0 still reaches the answer function.
int CLobbyConnection::ReadReply(MsgCodec& codec)
{
    RQSocketPtr socket = GetSocket();
    if (!socket)
        return -1;
    switch (ReceiveWithin(*socket, codec, vnw::GetSettings().replyWaitMs)) {
    case ReceiveOutcome::Message:
        return 1;
    case ReceiveOutcome::BodyRefused:
        return 0;
    default:
        return -1;
    }
}

// For use before the receive thread runs, since both would read from the same socket and that
// thread could take the reply. -1 means not sent, no message table or no reply; any other result
// comes from the answer function.
int CLobbyConnection::Exchange(int32_t type, const std::function<bool(MsgCodec&)>& fill,
    const std::function<int(MsgCodec& reply, int read)>& answer)
{
    if (SendRequest(type, fill) != 0)
        return -1;
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!table)
        return -1;
    MsgCodec reply(table);
    int read = ReadReply(reply);
    if (read < 0)
        return -1;
    return answer(reply, read);
}

// Called from within the answer functions, when the reply has been read, so two readers never
// overlap. The thread gets a shared pointer to this connection and keeps it alive; an object that
// no shared_ptr owns gets no thread. The flags are set even if no thread could be started.
void CLobbyConnection::StartReceiveThread()
{
    m_bLoggedOn = true;
    theApp.m_bLobbyConnected = true;
    // A set left over from an earlier session must not release this thread before the tree.
    theApp.m_hGPMainWindowEvent->Reset();
    std::shared_ptr<CLobbyConnection> self = weak_from_this().lock();
    std::shared_ptr<vnw::WorkerThread> thread = self ? StartLobbyReceiveThread(self) : nullptr;
    std::lock_guard lock(m_mxHandles);
    m_hReceiveThread = std::move(thread);
}

// Sends the password without its trailing spaces but keeps the untrimmed text as the pending one.
// Returns 0 when accepted, -3 when the server says so, -4 for any other answer and -1 from
// Exchange when there was none. A refused body reads as -1 in FirstNumber and therefore returns
// -4.
int CLobbyConnection::LogOn()
{
    std::string password = g_LocalMember.GetPassword();
    g_LocalMember.SetPendingPassword(password);
    std::string trimmed = TrimTrailingBlanks(password);
    std::string name = g_LocalMember.GetName();
    return Exchange(
        MSG_LOG_ON, [&](MsgCodec& codec) { return SetText(codec, 0, name) && SetText(codec, 1, trimmed); },
        [&](MsgCodec& reply, int read) {
            int32_t code = FirstNumber(reply, read);
            if (code == 0) {
                StartReceiveThread();
                return 0;
            }
            return code == -3 ? -3 : -4;
        });
}

// Returns 0 when accepted, with the receive thread started as after LogOn. -3, 120 and 122 are
// passed on, and refusal is filled for 122 alone; other answers become -4.
int CLobbyConnection::CreateMember(
    const CMemberProfile& profile, const std::string& password, std::string& refusal)
{
    RQSocketPtr socket = GetSocket();
    std::string local = socket ? socket->GetLocalAddressText() : std::string();
    auto fill = [&](MsgCodec& codec) {
        return SetProfileFields(codec, profile, profile.m_strMemberName, password, local, {});
    };
    return Exchange(MSG_CREATE_MEMBER, fill, [&](MsgCodec& reply, int read) {
        // Tested before FirstNumber, because this reply carries its version as a float, and the
        // number test would turn it into a plain -4.
        if (read > 0 && static_cast<int32_t>(reply.m_nType) == MSG_REQUIRED_VERSION) {
            float required = 0;
            reply.GetFieldF(0, required);
            ShowMessageBox("Bad DLL rev detected -- required version is " + FixedSix(required) + "\n", 0);
            return -1;
        }
        int32_t status = FirstNumber(reply, read);
        switch (status) {
        case 0:
            StartReceiveThread();
            return 0;
        case -3:
        case 120:
            return status;
        case 122:
            refusal = GetTextField(reply, 1);
            return 122;
        default:
            return -4;
        }
    });
}

// Whichever caller clears both flags does the work; a repeated or concurrent call returns 1 at
// once. The flags go down before the socket closes, so the receive thread takes the read error
// that follows for a teardown and reports nothing.
int CLobbyConnection::Disconnect(BOOL noLogOff)
{
    if (!m_bLoggedOn.exchange(false))
        return 1;
    if (!theApp.m_bLobbyConnected.exchange(false))
        return 1;
    // Releases a receive thread still waiting for the lobby window.
    theApp.m_hGPMainWindowEvent->Set();
    if (auto test = theApp.m_pUdpTest.Take())
        test->Close();
    // The test finds its thread through the session's lobby connection, which the teardown may
    // have let go of already.
    std::shared_ptr<vnw::WorkerThread> udpTestThread = m_hUdpTestThread.Take();
    StopWorkerThread(udpTestThread);
    if (auto room = theApp.m_pRoomConnection.Take())
        room->Disconnect();
    // Has to come before the socket is closed below.
    if (!noLogOff)
        SendLogOff();
    RQSocketPtr socket;
    std::shared_ptr<vnw::WorkerThread> thread;
    {
        // The socket is copied so that GetSocket keeps working, while the thread handle is moved
        // out so that it is stopped once. Both are dealt with after the lock is released: the
        // receive thread itself calls GetSocket, and waiting for it with m_mxHandles held could
        // block both.
        std::lock_guard lock(m_mxHandles);
        if (!m_bSocketClosed)
            socket = m_pSocket;
        m_bSocketClosed = true;
        thread = std::move(m_hReceiveThread);
    }
    CloseThroughManager(socket);
    // Stopped after the close, so that a read blocked on the socket can end first.
    StopWorkerThread(thread);
    return 1;
}

BOOL CLobbyConnection::SendLogOff()
{
    std::string name = g_LocalMember.GetName();
    return SendRequest(
               MSG_LOG_OFF, [&](MsgCodec& codec) { return SetText(codec, 0, name); }, false)
        == 0;
}

// The fields 0 and 2 carry the name and password from the profile; the extra texts 12 and 13 carry
// the member's present ones. TRUE means sent, not accepted.
BOOL CLobbyConnection::ChangeMembershipProfile(const CMemberProfile& profile)
{
    RQSocketPtr socket = GetSocket();
    std::string local = socket ? socket->GetLocalAddressText() : std::string();
    std::vector<std::string> extra {g_LocalMember.GetName(), g_LocalMember.GetPassword()};
    return SendRequest(MSG_CHANGE_MEMBERSHIP_PROFILE, [&](MsgCodec& codec) {
        return SetProfileFields(codec, profile, profile.m_strMemberName, profile.m_strPassword, local, extra);
    }) == 0;
}

// TRUE means that the request was sent, or that the room is already the current one; the server's
// answer is not awaited. The old room's connection is gone by then even if the send fails.
BOOL CLobbyConnection::JoinRoom(int roomId)
{
    if (roomId == g_nCurrentRoomId)
        return TRUE;
    // The member leaves the old room before the server has answered: from here on it is a room
    // being left, whose removal (a room the member made empties as it goes) ends nothing.
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (CRoomItemData* current = g_LocalMember.m_pCurrentRoom.load())
            current->MarkLeft();
    }
    if (auto old = theApp.m_pRoomConnection.Take())
        old->Disconnect();
    std::shared_ptr<CRoomConnection> room = MakeRoomConnection();
    if (!room) {
        ShowMessageBox("ERROR: Can't create Room Server connection object.\n Try freeing up some memory", 0);
        return FALSE;
    }
    // Stored before the request goes out, so that a quick answer on the receive thread can already
    // find the new room connection.
    theApp.m_pRoomConnection.Set(room);
    if (auto* tree = ui::Find<ILobbyTree>())
        tree->SetRoomServer(roomId);
    BOOL sent = SendJoinRoom(roomId);
    if (sent)
        g_nCurrentRoomId = roomId;
    return sent;
}

BOOL CLobbyConnection::CreateRoom(const std::string& name, const std::string& description,
    const std::string& gameType, int maxGamers, uint8_t flag, const std::string& password)
{
    return SendCreateRoom(name, description, gameType, maxGamers, flag, password);
}

BOOL CLobbyConnection::SendJoinRoom(int roomId)
{
    return SendRequest(MSG_JOIN_ROOM, [&](MsgCodec& codec) { return codec.SetFieldI(0, roomId) != 0; }) == 0;
}

BOOL CLobbyConnection::SendCreateRoom(const std::string& name, const std::string& description,
    const std::string& gameType, int maxGamers, uint8_t flag, const std::string& password)
{
    return SendRequest(MSG_CREATE_ROOM, [&](MsgCodec& codec) {
        return SetText(codec, 0, name) && SetText(codec, 1, description) && SetText(codec, 2, gameType)
            && codec.SetFieldI(0, maxGamers) && codec.SetFieldC(0, flag) && SetText(codec, 3, password);
    }) == 0;
}

BOOL CLobbyConnection::SendViewRoom(int roomId)
{
    return SendRequest(MSG_VIEW_ROOM, [&](MsgCodec& codec) { return codec.SetFieldI(0, roomId) != 0; }) == 0;
}

// The administrator mark is bit 0x40 on top of the skill level: level 2 goes out as 0x42 for an
// administrator. The name is sent twice, and the description goes before the location, unlike the
// parameters.
BOOL CLobbyConnection::SendGamingProfile(
    int skillLevel, const std::string& location, const std::string& description)
{
    std::string name = g_LocalMember.GetName();
    auto status = static_cast<uint8_t>(skillLevel | (g_LocalMember.m_bAdministrator ? 0x40 : 0));
    return SendRequest(MSG_GAMING_PROFILE, [&](MsgCodec& codec) {
        return SetText(codec, 0, name) && SetText(codec, 1, name) && codec.SetFieldC(0, status)
            && SetText(codec, 2, description) && SetText(codec, 3, location);
    }) == 0;
}

// A null member is sent as an empty name. The result of the send is dropped, so the caller does
// not learn of a failure.
void CLobbyConnection::SendGetPublicInfo(const char* member)
{
    std::string name = member ? member : "";
    SendRequest(MSG_GET_PUBLIC_INFO, [&](MsgCodec& codec) { return SetText(codec, 0, name); });
}

void CLobbyConnection::SendComplaint(const char* member, const char* text)
{
    std::string name = member ? member : "";
    std::string complaint = text ? text : "";
    SendRequest(MSG_USER_COMPLAINT,
        [&](MsgCodec& codec) { return SetText(codec, 0, name) && SetText(codec, 1, complaint); });
}

BOOL CLobbyConnection::SendFindMember(const std::string& member)
{
    return SendRequest(MSG_FIND_MEMBER, [&](MsgCodec& codec) { return SetText(codec, 0, member); }) == 0;
}

BOOL CLobbyConnection::SendRemoveMember(const std::string& member)
{
    return SendRequest(MSG_REMOVE_MEMBER, [&](MsgCodec& codec) { return SetText(codec, 0, member); }) == 0;
}

BOOL CLobbyConnection::SendSysOpMessage(const std::string& member, const std::string& text)
{
    return SendRequest(MSG_SYSOP_MESSAGE, [&](MsgCodec& codec) {
        return SetText(codec, 0, member) && SetText(codec, 1, text);
    }) == 0;
}

// TRUE means sent, not saved. m_nSaveStatus is -2 while the answer is pending and -1 when the send
// failed. The number is cut to 16 bits.
BOOL CLobbyConnection::SaveUserGameData(const char* key, const void* data, int length, int number)
{
    int32_t sequence = m_nSaveSequence.fetch_add(1) + 1;
    std::string keyText = key ? key : "";
    std::string name = g_LocalMember.GetName();
    // Pending before the send, so a quick answer is never overwritten by it.
    m_nSaveStatus = -2;
    bool sent = SendRequest(MSG_SAVE_USER_GAME_DATA, [&](MsgCodec& codec) {
        return codec.SetFieldI(0, sequence) && SetText(codec, 0, keyText) && SetText(codec, 1, name)
            && codec.SetFieldB(0, data, length) && codec.SetFieldD(0, static_cast<int16_t>(number));
    }) == 0;
    if (!sent)
        m_nSaveStatus = -1;
    return sent;
}

// Returns once the request is sent; the caller fetches the outcome with TakeUserGameData, where -2
// means still pending and -1 that the send failed.
BOOL CLobbyConnection::GetUserGameData(const char* key, int number)
{
    int32_t sequence = m_nGetSequence.fetch_add(1) + 1;
    std::string keyText = key ? key : "";
    std::string name = g_LocalMember.GetName();
    {
        vnw::CriticalSectionLock lock(m_csReply);
        m_nGetResult = -2;
    }
    bool sent = SendRequest(MSG_GET_USER_GAME_DATA, [&](MsgCodec& codec) {
        return codec.SetFieldI(0, sequence) && SetText(codec, 0, keyText) && SetText(codec, 1, name)
            && codec.SetFieldD(0, static_cast<int16_t>(number));
    }) == 0;
    if (!sent) {
        vnw::CriticalSectionLock lock(m_csReply);
        // Only the newest request may record its failure. If request 4 fails after request 5 has
        // begun, the -2 belongs to 5 and must stay.
        if (m_nGetSequence == sequence)
            m_nGetResult = -1;
    }
    return sent;
}

// Hands each result over once: the data is moved out and a finished result goes back to 0, so a
// second call gets 0 and no data. A pending -2 is left in place for the next call.
void CLobbyConnection::TakeUserGameData(std::vector<uint8_t>& data, int32_t& result)
{
    vnw::CriticalSectionLock lock(m_csReply);
    result = m_nGetResult;
    data.clear();
    if (m_pUserGameData)
        data = std::move(*m_pUserGameData);
    m_pUserGameData.reset();
    if (result != -2)
        m_nGetResult = 0;
}

BOOL CLobbyConnection::SendKeepAliveReply()
{
    return SendRequest(MSG_KEEP_ALIVE_REPLY, nullptr) == 0;
}

// The shared pointer is moved on into LobbyReceiveThread, hence the mutable lambda, so the
// thread's hold on the connection ends with that function and not with the WorkerThread object.
// Returns null when the thread could not be started.
std::shared_ptr<vnw::WorkerThread> StartLobbyReceiveThread(std::shared_ptr<CLobbyConnection> connection)
{
    auto thread = std::make_shared<vnw::WorkerThread>();
    bool started
        = StartSessionThread(*thread, [connection = std::move(connection)](std::stop_token stop) mutable {
              uint32_t code = LobbyReceiveThread(std::move(connection), stop);
              return code;
          });
    return started ? thread : nullptr;
}

// Waits for the lobby window, then hands messages to the handler until the loop ends. Disconnect
// opens the same gate after clearing m_bLobbyConnected, so a thread released that way finds the
// loop's condition false. A stop request during the wait ends it without reading.
uint32_t LobbyReceiveThread(std::shared_ptr<CLobbyConnection> connection, std::stop_token stop)
{
    int failure = -2;
    RQSocketPtr socket = connection->GetSocket();
    std::shared_ptr<vnw::Event> gate = theApp.m_hGPMainWindowEvent;
    // What the server sends before the lobby window's tree exists waits in the socket.
    if (gate->Wait(vnw::kInfinite, stop) != vnw::Event::WaitResult::Signalled)
        return 0;
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    if (!socket || !table)
        return 0;
    {
        CLobbyMsgHandler handler(table, connection);
        // Once another thread has shown its failure, this one leaves too.
        failure = RunReceiveLoop(
            *socket, table, handler, stop, [] { return theApp.m_bLobbyConnected.load(); }, nullptr,
            [] { return theApp.m_bReceiveErrorShown.load(); });
    }
    // Codes of -2 and below are silent; -1, for example, shows the box. Nothing is reported once
    // Disconnect has cleared the flag or the library is closing.
    if (theApp.m_bLobbyConnected && !g_bClosing && failure > -2) {
        ReportReceiveFailure("ERROR ON LOBBY SERVER RECEIVE THREAD.", failure);
        // After the box and the lost game, so that a log-on ending now leaves both behind it.
        connection->MarkLost();
    }
    return 0;
}
