/*
 * Turns each message of the game server into its effect on the session: fields are read from the
 * current codec by kind and index, then passed to the connection, the game or the windows. The
 * game's address is the one message that builds something: it replaces the UDP and game-message
 * connections, and its failure ends the server connection too. Windows are looked up afresh at
 * each use, so a message arriving while one is absent loses only its display.
 */
#include "session/CGameServerMsgHandler.h"

#include "protocol/MsgCodec.h"
#include "session/CGameMsgConnection.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"
#include "session/CUdpGameConnection.h"
#include "session/ConnectionSupport.h"
#include "session/Notify.h"
#include "session/ui/GameChatWindow.h"
#include "session/ui/LobbyChat.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiSeam.h"
#include "session/ui/WaitCursor.h"

#include <new>

namespace {

// The lock covers both the load of the room pointer and the read of its kind, and is let go on
// return, so the connecting and the message boxes that follow run without it. No current room
// counts as not UDP.
bool InUdpRoom()
{
    CDeferringLockGuard lock(TreeModelLock());
    const CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load();
    return room && room->m_nRoomKind == ROOMKIND_UDP;
}

// Turns exhausted memory into null, so the caller can tell the user instead of letting the
// exception leave the receive thread.
template<class T> std::shared_ptr<T> MakeOrNull()
{
    try {
        return std::make_shared<T>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

bool IsChatSenderMuted(const std::string& sender)
{
    // A member without a stored value reads 0, the table's default, and so mutes nobody.
    switch (theApp.GetMemberInt("MuteAll")) {
    case 1:
        return sender != g_LocalMember.GetName();
    case 2: {
        auto* chat = ui::Find<ILobbyChat>();
        return chat && chat->IsMuted(sender);
    }
    default:
        return false;
    }
}

CGameServerMsgHandler::CGameServerMsgHandler(
    std::shared_ptr<const FrmtCtrl> table, std::shared_ptr<CGameServerConnection> connection)
    : ProcessMsg(std::move(table))
    , m_pConnection(std::move(connection))
{
}

int32_t CGameServerMsgHandler::OnGameAddress(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    const std::string host = TextField(codec, 1);
    const int32_t tcpPort = IntField(codec, 0);
    const int32_t udpPort = IntField(codec, 1);

    // Take empties the slot before the old connection is stopped, so other threads no longer find
    // it there, while the local pointer keeps it alive until the call returns. Both old
    // connections end before a new one is opened.
    if (auto older = theApp.m_pUdpGameConnection.Take())
        older->Stop();
    if (auto older = theApp.m_pGameMsgConnection.Take())
        older->Disconnect();

    if (!g_LocalMember.m_bGameHasUdpPort && InUdpRoom()) {
        auto udp = MakeOrNull<CUdpGameConnection>();
        if (!udp) {
            ShowMessageBox("ERROR: Can't create UDP connection.\nTry freeing up some memory", 0);
            theApp.m_pGameMsgConnection.Set(nullptr);
            theApp.m_bGameMsgConnected = false;
        } else {
            // The slot is filled before Connect, so a teardown on another thread can already reach
            // this object. A failed UDP connect does not change the result; only the game-message
            // connection decides that.
            theApp.m_pUdpGameConnection.Set(udp);
            // The thread runs only for a registration made before the game's address came.
            if (udp->Connect(host, udpPort) && GetUdpNotify().enabled)
                udp->StartReceiveThread();
        }
    }

    // Stays -1 when the object could not be made, so that case and a failed Connect share the
    // cleanup below.
    int result = -1;
    auto messages = MakeOrNull<CGameMsgConnection>();
    if (!messages) {
        ShowMessageBox("ERROR: Can't create Game message connection.\nTry freeing up some memory", 0);
        theApp.m_pGameMsgConnection.Set(nullptr);
        theApp.m_bGameMsgConnected = false;
    } else {
        theApp.m_pGameMsgConnection.Set(messages);
        result = messages->Connect(host, tcpPort);
        if (result == -1)
            ShowMessageBox(
                "ERROR: Client connections not successful.\nGame server connection broken.\nGame will "
                "not be started.",
                0);
    }
    // Disconnect runs here on the connection's own receive thread, which it does not wait for;
    // m_pConnection keeps the object alive meanwhile. The tree is told last, when the connection
    // has already ended.
    if (result == -1) {
        g_LocalMember.SetGameName("");
        m_pConnection->Disconnect();
        if (auto* tree = ui::Find<ILobbyTree>())
            tree->OnGameCreateFailed(-1);
    }
    return result;
}

int32_t CGameServerMsgHandler::OnMemberEntered(const uint8_t*)
{
    TextField(GetCodec(), 0);
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText(nullptr, kColourAttention);
    // Takes one from the wait count and unblocks input: with a count of 2 the wait cursor stays at
    // 1, yet the lobby window accepts input again.
    theApp.DoWaitCursor(-1);
    return 1;
}

int32_t CGameServerMsgHandler::OnMemberLeft(const uint8_t*)
{
    TextField(GetCodec(), 0);
    return 1;
}

int32_t CGameServerMsgHandler::OnKeepAlive(const uint8_t*)
{
    m_pConnection->SendKeepAliveReply();
    return 1;
}

int32_t CGameServerMsgHandler::OnGameConnecting(const uint8_t*)
{
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText("Connecting to game server...", kColourAttention);
    return 1;
}

int32_t CGameServerMsgHandler::OnGame502(const uint8_t*)
{
    IntField(GetCodec(), 0);
    return 1;
}

int32_t CGameServerMsgHandler::OnCustomServerData(const uint8_t*)
{
    std::vector<uint8_t> data = GetBlockField(*GetCodec(), 0);
    // The bytes belong to the local vector, so the pointer is good only until this handler
    // returns.
    NotifyCustomServerData(data.data(), static_cast<int>(data.size()));
    return 1;
}

int32_t CGameServerMsgHandler::OnBufferData(const uint8_t*)
{
    m_pConnection->StoreReply(GetBlockField(*GetCodec(), 0));
    return 1;
}

int32_t CGameServerMsgHandler::OnChat(const uint8_t*)
{
    const std::string sender = TextField(GetCodec(), 0);
    const std::string text = TextField(GetCodec(), 1);
    if (IsChatSenderMuted(sender))
        return 1;
    auto* chat = ui::Find<IGameChatWindow>();
    if (!chat || !chat->IsOpen())
        return 1;
    bool own = sender == g_LocalMember.GetName();
    chat->AddChatLine(text, kColourPublicText, sender, own ? kColourSenderName1 : kColourSenderName2);
    return 1;
}

int32_t CGameServerMsgHandler::OnPrivateChat(const uint8_t*)
{
    const std::string sender = TextField(GetCodec(), 1);
    const std::string text = TextField(GetCodec(), 2);
    if (IsChatSenderMuted(sender))
        return 1;
    auto* chat = ui::Find<IGameChatWindow>();
    if (!chat || !chat->IsOpen())
        return 1;
    // The prefix is added only for display; the mute test above needs the bare name. The beep
    // follows a line really added, so a muted sender or a closed window stays silent.
    chat->AddChatLine(text, kColourPrivateText, "Private from " + sender, kColourPrivateFrom);
    if (auto* beep = ui::Find<IBeep>())
        beep->Beep();
    return 1;
}
