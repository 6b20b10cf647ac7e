/*
 * Turns decoded lobby messages into changes to the member, the room tree, the connection and the
 * game, or into boxes. The On methods ignore their raw pointer, take what they need through
 * GetCodec() and return 1 in every case, failures included. View listings span several messages:
 * OnListCount opens the shared list, OnGameInfo and OnPlayerJoined fill it, and the last expected
 * player makes the tree show it. Replies about user game data are left on the connection, matched
 * by sequence number, for the requester to collect. Windows and the game are looked up on each use
 * and may be absent.
 */
#include "session/CLobbyMsgHandler.h"

#include "platform/Event.h"
#include "platform/Settings.h"
#include "platform/WorkerThread.h"
#include "protocol/MsgCodec.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomConnection.h"
#include "session/CTreeItemData.h"
#include "session/ConnectionSupport.h"
#include "session/GameNotify.h"
#include "session/LogOn.h"
#include "session/ui/GameChatWindow.h"
#include "session/ui/LobbyChat.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/NewsWindow.h"
#include "session/ui/UiSeam.h"
#include "session/ui/WaitCursor.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_viewMutex;
ViewListState g_viewList; // g_pViewList and g_nViewCount, under g_viewMutex

// Copies text into a fixed field, cut to fit and terminated: a 4-byte field takes "Nor" from
// "Norway". size must be at least 1, because size - 1 would wrap at 0.
void CopyCut(char* field, size_t size, const std::string& text)
{
    size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Null while no tree is registered, so callers test the result each time and drop the update
// without one.
ILobbyTree* Tree()
{
    return ui::Find<ILobbyTree>();
}

constexpr const char* kProfileFailedCaption = "Change Membership Profile Failed";
constexpr const char* kNicknameUsed = "The nickname you chose was already used.  Please try again.";

} // namespace

// Hands out a copy, so the caller can walk the names without the lock while the receive thread
// goes on adding.
ViewListState GetViewList()
{
    std::lock_guard lock(g_viewMutex);
    return g_viewList;
}

void ResetViewList()
{
    std::lock_guard lock(g_viewMutex);
    g_viewList = ViewListState {};
}

// The connection is held weakly: the handler does not keep it alive and has to lock it for each
// use.
CLobbyMsgHandler::CLobbyMsgHandler(
    std::shared_ptr<const FrmtCtrl> table, std::weak_ptr<CLobbyConnection> connection)
    : ProcessMsg(std::move(table))
    , m_connection(std::move(connection))
{
}

// Prefers the connection the handler was made for; once that is gone, the application's current
// one is used, which may be null.
std::shared_ptr<CLobbyConnection> CLobbyMsgHandler::Connection() const
{
    if (auto own = m_connection.lock())
        return own;
    return theApp.m_pLobbyConnection.Get();
}

// --- keep-alive and the answers read for nothing ---

int32_t CLobbyMsgHandler::OnKeepAlive(const uint8_t*)
{
    if (auto connection = Connection())
        connection->SendKeepAliveReply();
    return 1;
}

int32_t CLobbyMsgHandler::OnStatusReply(const uint8_t*)
{
    return 1;
}

int32_t CLobbyMsgHandler::OnLobby305(const uint8_t*)
{
    return 1;
}

int32_t CLobbyMsgHandler::OnLobby307(const uint8_t*)
{
    return 1;
}

// --- rooms ---

int32_t CLobbyMsgHandler::OnJoinRoomResult(const uint8_t*)
{
    // 0 means the lobby agreed to the join; the room server's own connection is then made here, on
    // the calling thread.
    int32_t result = IntField(GetCodec(), 0);
    if (result == 0) {
        // A refused connect has shown its socket error; the room id stays asked for.
        auto room = theApp.m_pRoomConnection.Get();
        if (room && room->Connect() == 1) {
            // Set before the receive thread starts, so that thread never runs with the flag still
            // unset.
            theApp.m_bRoomConnected = true;
            room->StartReceiveThread();
        }
        return 1;
    }
    // The lobby turned the join down, so no room is asked for any more. The id is cleared before
    // the tree hears of the failure.
    g_nCurrentRoomId = 0;
    if (auto* tree = Tree())
        tree->OnRoomJoinFailed(result);
    return 1;
}

int32_t CLobbyMsgHandler::OnCreateRoomResult(const uint8_t*)
{
    int32_t result = IntField(GetCodec(), 0);
    if (result == 0)
        return 1;
    // 120 is the obscenity refusal and has its own text; other failures share one box. The tree is
    // told of both kinds.
    if (result == 120)
        ShowMessageBox(ObscenityNotice(), MB_ICONEXCLAMATION);
    else
        ShowMessageBoxEx(nullptr, "Room creation failed.\n\nPlease try again.", "Communications Error", 0);
    if (auto* tree = Tree())
        tree->OnRoomCreateFailed(result);
    return 1;
}

int32_t CLobbyMsgHandler::OnRoomInfo(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    if (auto* tree = Tree()) {
        // Field indexes count separately for each kind of field: text 0, integer 0 and byte 0 are
        // three different values of the same message.
        tree->AddRoom(TextField(codec, 0), IntField(codec, 0), TextField(codec, 1), TextField(codec, 2),
            TextField(codec, 3), TextField(codec, 4), IntField(codec, 2), CountField(codec, 1),
            static_cast<char>(ByteField(codec, 0)), IntField(codec, 4));
    }
    return 1;
}

int32_t CLobbyMsgHandler::OnFindMemberResult(const uint8_t*)
{
    if (auto* tree = Tree())
        tree->OnFindMemberResult(IntField(GetCodec(), 0));
    return 1;
}

int32_t CLobbyMsgHandler::OnRoomRemoved(const uint8_t*)
{
    std::string name = TextField(GetCodec(), 0);
    bool ownRoom = false;
    {
        // The lock covers reading the current room and its name. It ends with this block, before
        // the status is set or the tree is called.
        CDeferringLockGuard lock(TreeModelLock());
        CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load();
        // The room being left (JoinRoom marked it) is not the member's room any more.
        ownRoom = room && room->m_bEntered && name == room->GetName();
    }
    if (ownRoom)
        g_GameConnectStatus.Set(GAMECONNECT_LOST);
    else if (auto* tree = Tree())
        tree->RemoveEntry(name);
    return 1;
}

int32_t CLobbyMsgHandler::OnRoomMemberCount(const uint8_t*)
{
    if (auto* tree = Tree())
        tree->SetRoomMemberCount(IntField(GetCodec(), 0), CountField(GetCodec(), 1));
    return 1;
}

int32_t CLobbyMsgHandler::OnViewRoomResult(const uint8_t*)
{
    if (auto* tree = Tree())
        tree->OnRoomViewFailed(IntField(GetCodec(), 0));
    return 1;
}

// --- view lists ---

int32_t CLobbyMsgHandler::OnListCount(const uint8_t*)
{
    int32_t games = CountField(GetCodec(), 0);
    int32_t players = CountField(GetCodec(), 1);
    // Kind 1 views players and kind 2 views games; with any other value no view is pending and the
    // counts are ignored.
    int kind = g_LocalMember.m_nViewKind;
    if (kind != 1 && kind != 2)
        return 1;
    int32_t entries = kind == 1 ? players : games;
    if (entries == 0) {
        std::string room = g_LocalMember.GetViewRoom();
        if (kind == 1)
            ShowMessageBox("There are currently no Players in Room " + room + "!", MB_ICONEXCLAMATION);
        else
            ShowMessageBoxEx(nullptr, "There are currently no Games in Room " + room + "!", "View Games",
                MB_ICONEXCLAMATION);
        // Nothing will be listed, so the request is closed here; the player and game handlers then
        // add no names for it.
        g_LocalMember.SetViewRequest("", 0);
        return 1;
    }
    // A new list replaces one still pending.
    std::lock_guard lock(g_viewMutex);
    g_viewList = ViewListState {};
    g_viewList.exists = true;
    // Counts players even for a games view, since the player messages end both kinds. With 3 games
    // and 5 players it starts at 5, and the fifth player message completes the view.
    g_viewList.remaining = players;
    return 1;
}

int32_t CLobbyMsgHandler::OnGameInfo(const uint8_t*)
{
    if (g_LocalMember.m_nViewKind != 2)
        return 1;
    std::string game = TextField(GetCodec(), 0);
    std::lock_guard lock(g_viewMutex);
    // A game is listed once, however many messages name it; names arriving with no list open are
    // dropped.
    if (g_viewList.exists && !game.empty()
        && std::find(g_viewList.names.begin(), g_viewList.names.end(), game) == g_viewList.names.end())
        g_viewList.names.push_back(game);
    return 1;
}

int32_t CLobbyMsgHandler::OnPlayerJoined(const uint8_t*)
{
    bool complete = false;
    {
        std::lock_guard lock(g_viewMutex);
        // Counted for every player message, whatever the view kind, because a games view also ends
        // on the last player. With no list open the count goes from 0 to -1 and so does not signal
        // completion.
        --g_viewList.remaining;
        if (g_LocalMember.m_nViewKind == 1 && g_viewList.exists) {
            std::string entry = TextField(GetCodec(), 1);
            std::string game = TextField(GetCodec(), 0);
            // A player in a game is listed as, for example, "Ann (Currently in Game Duel)"; the
            // duplicate test below compares this whole text.
            if (!game.empty())
                entry += " (Currently in Game " + game + ")";
            if (std::find(g_viewList.names.begin(), g_viewList.names.end(), entry) == g_viewList.names.end())
                g_viewList.names.push_back(entry);
        }
        complete = g_viewList.remaining == 0;
    }
    // The tree is called only after the mutex is released: it reads the list through GetViewList,
    // which takes the same non-recursive mutex and would deadlock.
    if (complete) {
        if (auto* tree = Tree())
            tree->OnRoomViewResult();
    }
    return 1;
}

// --- members and profiles ---

int32_t CLobbyMsgHandler::OnConnectBackResult(const uint8_t*)
{
    // Only -1 is reported to the member; other results pass silently. The text field names the
    // room server.
    if (IntField(GetCodec(), 0) == -1) {
        ShowMessageBox("The " + TextField(GetCodec(), 0)
                + " room server was unable to connect to your machine.\n\nThis is most often caused by an "
                  "active firewall.\nIf you have an active firewall, you cannot use the QOR.NET system.",
            0);
    }
    return 1;
}

int32_t CLobbyMsgHandler::OnLeave(const uint8_t*)
{
    // Waits on the receive thread; a stop of the thread or the session's end cuts it short.
    vnw::Event never(true, false);
    never.Wait(vnw::GetSettings().leaveDelayMs, vnw::WorkerThread::CurrentStopToken());
    // Tested after the pause, so a session that began closing meanwhile is not reported as a lost
    // connection.
    if (!g_bClosing)
        g_GameConnectStatus.Set(GAMECONNECT_LOST);
    return 1;
}

int32_t CLobbyMsgHandler::OnGamingProfile(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    if (auto* tree = Tree())
        tree->UpdateMember(
            TextField(codec, 1), ByteField(codec, 0), TextField(codec, 3), TextField(codec, 2), 0, 0);
    return 1;
}

int32_t CLobbyMsgHandler::OnGamingProfileResult(const uint8_t*)
{
    // 0 changes nothing and 1 passes the member's own name to the tree with -1 and empty texts.
    // The other results only show a box.
    switch (IntField(GetCodec(), 0)) {
    case 0:
        break;
    case 1:
        if (auto* tree = Tree())
            tree->UpdateMember(g_LocalMember.GetName(), -1, "", "", 0, 0);
        break;
    case 2:
        ShowMessageBox(kNicknameUsed, MB_ICONEXCLAMATION);
        break;
    case 120:
        ShowMessageBox(ObscenityNotice(), MB_ICONEXCLAMATION);
        break;
    default:
        ShowMessageBox("Unable to change your Gaming Profile -- an error has occured", 0);
        break;
    }
    return 1;
}

int32_t CLobbyMsgHandler::OnMembershipProfileResult(const uint8_t*)
{
    int32_t result = IntField(GetCodec(), 0);
    // Returns before the pending e-mail and password are cleared: OnMembershipProfile still needs
    // the password and clears both itself.
    if (result == 0)
        return 1; // the profile itself follows
    auto box = [](const std::string& text) {
        ShowMessageBoxEx(nullptr, text, kProfileFailedCaption, MB_ICONEXCLAMATION);
    };
    switch (result) {
    case 1:
        if (auto* tree = Tree())
            tree->UpdateMember(g_LocalMember.GetName(), -1, "", "", 0, 0);
        break;
    case 2:
        box(kNicknameUsed);
        break;
    case 120:
        box(ObscenityNotice());
        break;
    case 122:
        // Uses the pending e-mail, so it has to run before the clearing below.
        box(BannedEmailNotice(g_LocalMember.GetPendingEmail(), TextField(GetCodec(), 0)));
        break;
    default:
        box("A communications error has occurred.  Please try again.");
        break;
    }
    // A refused change leaves nothing pending; otherwise the next profile received would take over
    // the refused password.
    g_LocalMember.SetPendingEmail("");
    g_LocalMember.SetPendingPassword("");
    return 1;
}

int32_t CLobbyMsgHandler::OnMembershipProfile(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    CMemberProfile profile;
    profile.m_strMemberName = TextField(codec, 0);
    profile.m_strRealName = TextField(codec, 1);
    profile.m_strPassword = TextField(codec, 2);
    profile.m_strAddress1 = TextField(codec, 3);
    profile.m_strAddress2 = TextField(codec, 4);
    profile.m_strCity = TextField(codec, 5);
    profile.m_strState = TextField(codec, 6);
    profile.m_strCountry = TextField(codec, 7);
    profile.m_strPostalCode = TextField(codec, 8);
    profile.m_strEmail = TextField(codec, 9);
    profile.m_strOtherProvider = TextField(codec, 10);
    profile.m_nCdRom = Int16Field(codec, 0);
    profile.m_nMicrophone = Int16Field(codec, 1);
    profile.m_nProviders = IntField(codec, 0);
    profile.m_nAgeCode = ByteField(codec, 0);
    profile.m_nSexCode = ByteField(codec, 1);
    profile.m_nConnectionSpeed = ByteField(codec, 2);
    profile.m_nMonitor = ByteField(codec, 3);
    profile.m_nRam = ByteField(codec, 4);
    profile.m_nCpu = ByteField(codec, 5);

    // The password the member typed (or last asked for) stands, whatever the server sent.
    std::string pending = g_LocalMember.GetPendingPassword();
    if (!pending.empty())
        profile.m_strPassword = pending;

    const std::string member = g_LocalMember.GetName();
    // Read before SetProfile below overwrites it. An empty stored e-mail means there is nothing to
    // compare with, so no change is announced.
    std::string storedEmail = g_LocalMember.GetProfile().m_strEmail;
    if (!storedEmail.empty() && storedEmail != profile.m_strEmail) {
        ShowMessageBoxEx(nullptr, NewPasswordNotice(), "Email Verification", 0);
        theApp.WriteSavedPassword(member, ""); // the service assigns a new one
    } else if (!theApp.GetSavedPassword(member).empty()) {
        theApp.WriteSavedPassword(member, profile.m_strPassword);
    }
    g_LocalMember.SetPassword(profile.m_strPassword);
    g_LocalMember.SetProfile(profile);
    g_LocalMember.SetPendingEmail("");
    g_LocalMember.SetPendingPassword("");
    return 1;
}

int32_t CLobbyMsgHandler::OnPublicInfo(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    PublicInfoRecord record;
    // Clears the whole record, so the unused tail of each text field is zero when the game
    // receives it.
    std::memset(&record, 0, sizeof record);
    CopyCut(record.memberName, sizeof record.memberName, TextField(codec, 0));
    CopyCut(record.city, sizeof record.city, TextField(codec, 1));
    CopyCut(record.state, sizeof record.state, TextField(codec, 2));
    CopyCut(record.country, sizeof record.country, TextField(codec, 3));
    record.cdRomCode = static_cast<unsigned short>(Int16Field(codec, 0));
    record.microphoneCode = static_cast<unsigned short>(Int16Field(codec, 1));
    // The order must match byte fields 0 to 5 of the message: age, sex, connection speed, monitor,
    // RAM, CPU.
    unsigned char* codes[] = {&record.ageCode, &record.sexCode, &record.connectionSpeedCode,
        &record.monitorCode, &record.ramCode, &record.cpuCode};
    for (int i = 0; i < 6; ++i)
        *codes[i] = ByteField(codec, i);

    // The registrations keep a copy of a posted record for the game.
    if (g_GameConnectStatus.Get() >= 1) {
        if (IGameNotifier* game = GetGameNotifier())
            game->PublicInfo(&record);
    }
    return 1;
}

int32_t CLobbyMsgHandler::OnUserGameData(const uint8_t*)
{
    auto connection = Connection();
    // Only the answer to the latest request counts: with m_nGetSequence at 7, a late reply
    // numbered 6 is dropped and the state stays as it was.
    if (!connection || IntField(GetCodec(), 0) != connection->m_nGetSequence)
        return 1;
    int32_t status = IntField(GetCodec(), 1);
    // Stays null when the status is not 0, which keeps a failed request apart from a successful
    // one with an empty block.
    std::unique_ptr<std::vector<uint8_t>> data;
    if (status == 0)
        data = std::make_unique<std::vector<uint8_t>>(GetBlockField(*GetCodec(), 0));
    // Declared before the lock, so it is destroyed after it: the replaced block is freed once
    // m_csReply has been released.
    std::unique_ptr<std::vector<uint8_t>> old;
    vnw::CriticalSectionLock lock(connection->m_csReply);
    // A copy the game has not collected yet is replaced, not leaked.
    old = std::move(connection->m_pUserGameData);
    // A block of 300 bytes gives result 300, an empty one 0 and a failed request -1. The size is
    // taken before the move empties the pointer.
    if (data && !data->empty()) {
        connection->m_nGetResult = static_cast<int32_t>(data->size());
        connection->m_pUserGameData = std::move(data);
    } else {
        connection->m_nGetResult = data ? 0 : -1;
    }
    return 1;
}

int32_t CLobbyMsgHandler::OnSaveUserGameDataResult(const uint8_t*)
{
    auto connection = Connection();
    // An answer to an earlier save is ignored. Status 0 on the wire becomes 1 (saved), anything
    // else -1 (failed).
    if (connection && IntField(GetCodec(), 0) == connection->m_nSaveSequence)
        connection->m_nSaveStatus = IntField(GetCodec(), 1) == 0 ? 1 : -1;
    return 1;
}

// --- service texts ---

void CLobbyMsgHandler::ServiceText(const std::string& text, const char* label, int kind)
{
    if (auto* chat = ui::Find<ILobbyChat>())
        chat->AddChatLine(text, kColourSysOpText, label, kColourSysOpText);
    if (auto* beep = ui::Find<IBeep>())
        beep->Beep();
    auto* gameChat = ui::Find<IGameChatWindow>();
    if (gameChat && gameChat->IsOpen()) {
        gameChat->AddChatLine(text, kColourSysOpText, label, kColourSysOpText);
        return;
    }
    // With no game running, the chat line and beep above are all the member gets.
    if (!g_LocalMember.m_bGameRunning)
        return;
    IGameNotifier* game = GetGameNotifier();
    // The game receives at most 255 characters. If there is no notifier or it declines the text,
    // the box shows it uncut.
    if (!game || !game->SpecialChat(text.substr(0, 255), "QOR.NET Moderator", kind))
        ShowMessageBoxEx(nullptr, text, "Moderator Message", MB_ICONINFORMATION);
}

int32_t CLobbyMsgHandler::OnModeratorMessage(const uint8_t*)
{
    ServiceText(TextField(GetCodec(), 0), "QOR.NET Moderator", SPECIAL_CHAT_MODERATOR);
    return 1;
}

int32_t CLobbyMsgHandler::OnSysopMessage(const uint8_t*)
{
    ServiceText(TextField(GetCodec(), 0), "Private from SysOp", SPECIAL_CHAT_SYSTEM_OPERATOR);
    return 1;
}

int32_t CLobbyMsgHandler::OnNews(const uint8_t*)
{
    int32_t stamp = IntField(GetCodec(), 0);
    std::string tag = TextField(GetCodec(), 0);
    std::string text = TextField(GetCodec(), 1);
    // Stored before the early return below, so the tag is kept even when the news is not shown.
    g_LocalMember.SetLobbyTag(tag);
    int justNew = theApp.GetMemberInt("JustNewMessages");
    int stored = theApp.GetMessageTimeStamp(tag);
    // With JustNewMessages set, only newer news is shown: stored 100 hides stamp 100 and lets 101
    // through. With it at 0, everything is shown.
    if (justNew != 0 && stamp <= stored)
        return 1;
    auto* news = ui::Find<INewsWindows>();
    if (!news || !news->Start(text, justNew != 0)) {
        ShowMessageBox(
            "Unable to display QOR.NET News & Info window.\nYou may need to free up memory by closing "
            "some applications.",
            0);
        return 1;
    }
    // Written only after the window has started, so news that could not be shown still counts as
    // new. The test keeps older news from moving the stored stamp back.
    if (stamp > stored)
        theApp.WriteMessageTimeStamp(tag, stamp);
    return 1;
}
