/*
 * Acts on the messages a room server sends: each handler reads its fields from the codec, changes
 * the tree, the player list, g_LocalMember or the chat windows, and returns 1. The handlers run on
 * the room's receive thread, so a prompt, a box or a connection attempt inside one holds up the
 * messages behind it. A game usually passes through OnCreateGameResult or OnJoinResult, which
 * connect the game server, then OnPlayerJoined, which fills the player list, OnGameStarted and
 * finally OnPlayerLeft. Tree entries are read under TreeModelLock, the player list under
 * m_csPlayerList and the game options under a mutex of their own. Windows are looked up at each
 * use and may be missing.
 */
#include "session/CRoomMsgHandler.h"

#include "VarnholtNW.h"
#include "platform/Event.h"
#include "platform/Settings.h"
#include "protocol/LstBlck.h"
#include "protocol/MsgCodec.h"
#include "protocol/RQComMgr.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomConnection.h"
#include "session/CTreeItemData.h"
#include "session/CUdpTest.h"
#include "session/ConnectionSupport.h"
#include "session/GameNotify.h"
#include "session/Notify.h"
#include "session/ui/GameChatWindow.h"
#include "session/ui/GameRequestPrompt.h"
#include "session/ui/LobbyChat.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiSeam.h"
#include "session/ui/WaitCursor.h"

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

// Member entries still to come in the current room listing. OnListCount sets it, OnMemberEntered
// counts it down, and reaching 0 ends the listing.
std::atomic<int> g_nListingRemaining {0};
// One above the highest player number noted so far; NotePlayerNumber only raises it.
std::atomic<int> g_nNextPlayerNumber {0};
// Set when the own member joins a game: whether the tree showed that game as already in progress.
std::atomic<bool> g_bGameWasRunning {false};

namespace {

constexpr const char* kNoGameServer = "ERROR: Connection to game server failed.\nGame will not be started.";
constexpr const char* kNoGameServerThread = "ERROR: Game server receive thread not started.\nGame server "
                                            "connection broken.\nGame will not be started.";
constexpr const char* kNoUdpPort
    = "We were unable to open or connect to a UDP Port.\nYou will not be able to "
      "play a game with your current Internet connection.";
constexpr const char* kNoPlayerList
    = "ERROR: Attempted to add player to empty player list.\nProblem joining game.";
constexpr const char* kGameServerLost
    = "The Internet connection between you and the Game Server has experienced "
      "an error.\nPlease reconnect and try again.";

// Guards the pointer as well as the list behind it, since clearing the options makes the pointer
// null and the next option makes a new list.
std::mutex g_gameOptionsMutex;
// g_pGameOptions: null until the first option after a room entry. Never destroyed, so the
// game's thread may still read it while the process ends.
auto& g_pGameOptions = *new std::unique_ptr<std::vector<std::pair<std::string, std::string>>>;

ILobbyTree* Tree()
{
    return ui::Find<ILobbyTree>();
}

// A window that exists but is not open counts as none, so callers need a single null test.
IGameChatWindow* OpenGameChat()
{
    auto* chat = ui::Find<IGameChatWindow>();
    return chat && chat->IsOpen() ? chat : nullptr;
}

bool IsOwnName(const std::string& name)
{
    return name == g_LocalMember.GetName();
}

// The name is set before a create or join request leaves, so this already holds while the member
// is still on the way into the game.
bool IsOwnGame(const std::string& game)
{
    return game == g_LocalMember.GetGameName();
}

// The settings of the entered room that the refusal rules and the game chat need, read under
// the tree model's lock.
struct EnteredRoom {
    bool exists = false;
    int kind = 0;
    bool gameChat = false;
};

// Returns copies, so the caller needs no lock afterwards. Outside a room the defaults come back:
// exists false, kind 0, no game chat.
EnteredRoom GetEnteredRoom()
{
    CDeferringLockGuard lock(TreeModelLock());
    EnteredRoom room;
    if (CRoomItemData* entry = g_LocalMember.m_pCurrentRoom) {
        room.exists = true;
        room.kind = entry->m_nRoomKind;
        // Both settings must be nonzero for the room to have a game chat.
        room.gameChat = entry->m_bGameChat1 != 0 && entry->m_bGameChat2 != 0;
    }
    return room;
}

// True when the entered room plays over UDP and the UDP test has not succeeded for this member;
// join requests and invitations are then refused without a question.
bool UdpRoomWithoutUdp()
{
    return GetEnteredRoom().kind == ROOMKIND_UDP && !g_LocalMember.m_bUdpWorks;
}

// Without a lobby chat nobody counts as muted.
bool IsMuteListed(const std::string& name)
{
    auto* chat = ui::Find<ILobbyChat>();
    return chat && chat->IsMuted(name);
}

// Without a lobby chat nobody counts as preferred, which under the "preferred only" settings of
// OnJoinRequest and OnInvitation means a refusal.
bool IsPreferred(const std::string& name)
{
    auto* chat = ui::Find<ILobbyChat>();
    return chat && chat->IsPreferred(name);
}

// What a member entry of the tree holds for a player record, read under the model's lock.
struct MemberFacts {
    bool found = false;
    uint32_t address = 0;
    int udpPort = 0;
    int a = -1;
    int b = -1;
};

MemberFacts FindMemberFacts(ILobbyTree* tree, const std::string& name)
{
    MemberFacts facts;
    if (!tree)
        return facts;
    // The lookup and the reads share one lock, so the entry cannot be removed from the tree
    // between them.
    CDeferringLockGuard lock(TreeModelLock());
    CTreeItemData* entry = tree->FindEntry(name);
    // The kind must be tested before the cast. An entry of another kind, the own member's
    // included, leaves the defaults in place, with -1 for both numbers.
    if (entry && entry->m_nKind == ITEMKIND_MEMBER) {
        auto* member = static_cast<CMemberItemData*>(entry);
        facts = {true, member->m_dwAddress, member->m_nUdpPort, member->GetPlayerNumberA(),
            member->GetPlayerNumberB()};
    }
    return facts;
}

// Appends a record to the player list; false (and the record freed) when there is no list.
bool AppendPlayer(std::unique_ptr<CPlayerRecord> record)
{
    CDeferringLockGuard lock(theApp.m_csPlayerList);
    // The list gets the raw pointer, and the unique_ptr lets go only after AddTail has succeeded;
    // on failure it still owns the record and frees it.
    if (!theApp.m_pPlayerList || !theApp.m_pPlayerList->AddTail(record.get()))
        return false;
    record.release();
    return true;
}

// The record leaves here without a player number. SetPlayerNumber finds records by walking the
// list, so the number can be given only after AppendPlayer.
std::unique_ptr<CPlayerRecord> MakePlayer(const std::string& name, const MemberFacts& facts, bool active)
{
    auto record = std::make_unique<CPlayerRecord>();
    record->SetName(name);
    record->m_dwAddress = facts.address;
    record->m_nUdpPort = facts.udpPort;
    record->m_bActive = active;
    return record;
}

void NotePlayerNumber(int number)
{
    // The server may send the highest number there is: the next one stays at it.
    const int following = number < std::numeric_limits<int>::max() ? number + 1 : number;
    int next = g_nNextPlayerNumber.load();
    // Raises the counter without a lock: with the counter at 3, number 5 makes it 6 and number 2
    // leaves it at 3. The -1 that SetPlayerNumber returns for "not found" does not move a counter
    // at 0. A failed exchange reloads next, and the test is made again with the fresh value.
    while (number >= next && !g_nNextPlayerNumber.compare_exchange_weak(next, following)) { }
}

// The own member is in a game that is already under way: it is connected at once.
void EnterRunningGame(ILobbyTree* tree, const std::string& game)
{
    if (tree) {
        tree->OnGameStartResult(0);
        tree->MarkGameStarted(game);
    }
    g_GameConnectStatus.Set(GAMECONNECT_CONNECTED);
    // With this flag up, a later OnGameStarted for the same game skips these steps for the own
    // member.
    g_LocalMember.m_bGameRunning = true;
}

} // namespace

// --- game options ---

void AddGameOption(const std::string& name, const std::string& value)
{
    std::lock_guard lock(g_gameOptionsMutex);
    if (!g_pGameOptions)
        g_pGameOptions = std::make_unique<std::vector<std::pair<std::string, std::string>>>();
    // Names are not checked for duplicates; FindGameOption returns the first entry added.
    g_pGameOptions->emplace_back(name, value);
}

void ClearGameOptions()
{
    // Declared before the lock so that it is destroyed after it: the old list is freed once the
    // mutex is released.
    std::unique_ptr<std::vector<std::pair<std::string, std::string>>> old;
    std::lock_guard lock(g_gameOptionsMutex);
    old = std::move(g_pGameOptions);
}

// Leaves value untouched when it returns false, so a caller may put a default in it beforehand. If
// a name was added with "1" and then with "2", the result is "1".
bool FindGameOption(const std::string& name, std::string& value)
{
    std::lock_guard lock(g_gameOptionsMutex);
    if (!g_pGameOptions)
        return false;
    for (const auto& [optionName, optionValue] : *g_pGameOptions) {
        if (optionName == name) {
            value = optionValue;
            return true;
        }
    }
    return false;
}

bool HasGameOptions()
{
    std::lock_guard lock(g_gameOptionsMutex);
    // The list is made together with its first option, so a non-null pointer means that options
    // have come since the last clearing.
    return g_pGameOptions != nullptr;
}

// --- the handler ---

CRoomMsgHandler::CRoomMsgHandler(
    std::shared_ptr<const FrmtCtrl> table, std::weak_ptr<CRoomConnection> connection)
    : ProcessMsg(std::move(table))
    , m_connection(std::move(connection))
{
}

std::shared_ptr<CRoomConnection> CRoomMsgHandler::Connection() const
{
    // The handler's own connection comes first, so an answer goes back to the server that asked
    // even when the application already holds another room connection. The weak pointer keeps the
    // handler from prolonging the connection's life.
    if (auto own = m_connection.lock())
        return own;
    return theApp.m_pRoomConnection.Get();
}

// Finds the member in the player list and stores a * factor + b, with the factor taken from the
// game's settings: a = 1, factor = 4 and b = 2 give 6. Returns the number, or -1 when there is no
// list or the member is not in it, so the record must be appended first.
int CRoomMsgHandler::SetPlayerNumber(const std::string& member, const std::string& game, int a, int b)
{
    CDeferringLockGuard lock(theApp.m_csPlayerList);
    if (!theApp.m_pPlayerList)
        return -1;
    for (LstNode* node = theApp.m_pPlayerList->GetHead(); node; node = node->m_pNext) {
        auto* record = static_cast<CPlayerRecord*>(node->m_pData);
        if (!record || record->GetName() != member)
            continue;
        int maxPlayers = 0, playerLimit = 0, third = 0, factor = 0;
        if (auto* tree = Tree()) {
            // Without settings the factor is 0 and the number is simply b.
            if (!tree->GetGameSettings(game, &maxPlayers, &playerLimit, &third, &factor))
                factor = 0;
        }
        // The product may pass 2^31: it wraps as 32-bit numbers do, without signed overflow.
        auto number = static_cast<int32_t>(
            static_cast<uint32_t>(a) * static_cast<uint32_t>(factor) + static_cast<uint32_t>(b));
        record->m_nPlayerNumber = number;
        record->m_nPlayerNumberA = a;
        record->m_nPlayerNumberB = b;
        // When the list holds a separate record under the own name, the numbers are copied to
        // g_LocalMember, which other code reads, as OnPlayerLeft does.
        if (record != &g_LocalMember && IsOwnName(member)) {
            g_LocalMember.m_nPlayerNumber = number;
            g_LocalMember.m_nPlayerNumberA = a;
            g_LocalMember.m_nPlayerNumberB = b;
        }
        return number;
    }
    return -1;
}

bool CRoomMsgHandler::IsMutedSender(const std::string& sender)
{
    // 1 mutes everybody but the member, whose own lines must still show when the server sends them
    // back; 2 mutes the names on the mute list; other values mute nobody.
    int muteAll = theApp.GetMemberInt("MuteAll");
    if (muteAll == 1)
        return !IsOwnName(sender);
    if (muteAll == 2)
        return IsMuteListed(sender);
    return false;
}

// The common end of a listing, reached when the last announced member has come or when the
// announced count was 0. It clears the status text, takes back one wait cursor and opens the room
// in the tree.
void CRoomMsgHandler::EndRoomListing(const std::string& roomName)
{
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText(nullptr, kColourAttention);
    theApp.DoWaitCursor(-1);
    if (auto* tree = Tree())
        tree->ExpandRoom(roomName);
}

// --- room entry, members, games ---

int32_t CRoomMsgHandler::OnUdpTestAddress(const uint8_t*)
{
    std::string host = TextField(GetCodec(), 0);
    int32_t port = IntField(GetCodec(), 0);
    std::shared_ptr<CUdpTest> test = theApp.m_pUdpTest.Get();
    if (!test)
        return 1;
    // The thread is started only after the port is open. A failure is shown here and ends the test
    // without a thread.
    if (!test->Open(host, port)) {
        ShowMessageBox(kNoUdpPort, MB_ICONQUESTION);
        return 1;
    }
    // The start time must be set before the thread reads it.
    test->Start();
    std::shared_ptr<vnw::WorkerThread> thread = StartUdpTestThread();
    if (auto lobby = theApp.m_pLobbyConnection.Get())
        lobby->m_hUdpTestThread.Set(std::move(thread));
    return 1;
}

int32_t CRoomMsgHandler::OnMemberInfo(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    std::string member = TextField(codec, 1);
    int status = ByteField(codec, 0);
    std::string description = TextField(codec, 2);
    std::string location = TextField(codec, 3);
    std::string addressText = TextField(codec, 4);
    int32_t udpPort = IntField(codec, 0);
    // Stays at RQ_NO_ADDRESS when there is no manager to turn the text into an address; the member
    // is updated in the tree all the same.
    uint32_t address = RQ_NO_ADDRESS;
    if (auto manager = theApp.m_pComMgr.Get())
        manager->GetHostAddress(RQ_SOCK_UDP, addressText.c_str(), &address);
    if (auto* tree = Tree())
        tree->UpdateMember(member, status, location, description, address, udpPort);
    return 1;
}

int32_t CRoomMsgHandler::OnMemberEntered(const uint8_t*)
{
    std::string member = TextField(GetCodec(), 0);
    // The own name only confirms the entry and ends the pending operation. OnRoomEntered has put
    // the own member into the tree, and this message does not count towards the listing.
    if (IsOwnName(member)) {
        g_LocalMember.m_bOperationPending = false;
        return 1;
    }
    auto* tree = Tree();
    if (tree)
        tree->AddMemberToRoom(g_nCurrentRoomId, member);
    // Counts down both listing entries and later arrivals. With 2 remaining, the second entry
    // reaches 0 and ends the listing; an arrival outside a listing goes from 0 to -1, and the
    // counter is put back to 0 so that it does not sink further.
    int left = g_nListingRemaining.fetch_sub(1) - 1;
    if (left == 0)
        EndRoomListing(tree ? tree->GetRoomName(g_nCurrentRoomId) : std::string());
    else if (left < 0)
        g_nListingRemaining = 0;
    return 1;
}

int32_t CRoomMsgHandler::OnMemberLeft(const uint8_t*)
{
    std::string member = TextField(GetCodec(), 0);
    if (auto* tree = Tree())
        tree->RemoveEntry(member);
    if (auto* chat = ui::Find<ILobbyChat>())
        chat->RemoveChatListPlayer(member);
    return 1;
}

int32_t CRoomMsgHandler::OnRoomEntered(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    int32_t roomId = IntField(codec, 0);
    std::array<int, 13> settings {};
    for (int n = 0; n < 13; ++n)
        settings[static_cast<size_t>(n)] = IntField(codec, n + 1);
    auto* tree = Tree();
    if (tree)
        tree->SetRoomSettings(roomId, settings);
    // Options of the room just left must not reach a game in this one. The new ones follow one by
    // one through OnGameOption.
    ClearGameOptions();
    std::string name = tree ? tree->GetRoomName(roomId) : std::string();
    if (auto* chat = ui::Find<ILobbyChat>()) {
        chat->SetChatCaption("\"" + name + "\" Room Chat");
        chat->ClearChatDisplay();
        chat->AddChatLine(
            " ------ Start \"" + name + "\" Room Chat ------", kColourNoticeText, "", kColourNoticeText);
    }
    if (tree)
        tree->AddMemberToRoom(roomId, g_LocalMember.GetName());
    // The log-on waits for this first confirmed entry; the snapshot outlives its end of waiting.
    if (std::shared_ptr<vnw::Event> ready = theApp.m_hLobbyReadyEvent.Get())
        ready->Set();
    return 1;
}

int32_t CRoomMsgHandler::OnListCount(const uint8_t*)
{
    int32_t count = CountField(GetCodec(), 1);
    // With a count of 0 no member entry will follow to end the listing, so it is ended here;
    // otherwise the wait cursor and the status text would stay.
    if (count != 0) {
        g_nListingRemaining = count;
        return 1;
    }
    EndRoomListing(g_LocalMember.GetCurrentRoomName());
    return 1;
}

int32_t CRoomMsgHandler::OnGameInfo(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    if (auto* tree = Tree()) {
        tree->AddGame(TextField(codec, 0), TextField(codec, 1), CountField(codec, 0), CountField(codec, 1),
            IntField(codec, 2), IntField(codec, 3), IntField(codec, 4));
    }
    return 1;
}

int32_t CRoomMsgHandler::OnGameRemoved(const uint8_t*)
{
    if (auto* tree = Tree())
        tree->RemoveEntry(TextField(GetCodec(), 0));
    return 1;
}

int32_t CRoomMsgHandler::OnCreateGameResult(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    int32_t result = IntField(codec, 0);
    auto* tree = Tree();
    // The server has answered, whatever the result, so new join requests and invitations are no
    // longer refused on account of this operation.
    g_LocalMember.m_bOperationPending = false;
    // The common way out for a refused or broken creation: it withdraws the game name that
    // CreateGame set before sending, tells the tree and shows a box, unless the text is empty.
    auto failed = [&](int error, const std::string& text, unsigned flags) {
        g_LocalMember.SetGameName("");
        if (tree)
            tree->OnGameCreateFailed(error);
        if (!text.empty())
            ShowMessageBox(text, flags);
    };
    switch (result) {
    case 0: {
        // CreateGame put this connection into the slot before it sent the request; the address to
        // connect to comes with this message.
        std::shared_ptr<CGameServerConnection> server = theApp.m_pGameServerConnection.Get();
        if (!server) {
            failed(-1, kNoGameServer, 0);
            break;
        }
        server->SetServer(TextField(codec, 0), IntField(codec, 1));
        if (server->Connect() != 1) {
            // The empty text means no box from here, only the clean-up of the name and the tree.
            failed(-1, {}, 0);
            break;
        }
        if (!server->StartReceiveThread()) {
            // Down already: whoever ended the connection has reported it.
            const bool up = server->IsConnected();
            g_LocalMember.SetGameName("");
            server->Disconnect();
            if (tree)
                tree->OnGameCreateFailed(-1);
            if (up)
                ShowMessageBox(kNoGameServerThread, 0);
        }
        break;
    }
    case -2:
        failed(-2, "Room is full.", MB_ICONEXCLAMATION);
        break;
    case 120:
        // The code 120 is passed on to the tree as it came, while unknown results reach it as -1.
        failed(120,
            "Our filter detected a possible obscenity.\n\nIf you believe this message was received in error, "
            "please "
            "send email to "
                + vnw::GetSettings().supportEmail + ".",
            MB_ICONEXCLAMATION);
        break;
    default:
        failed(-1, "ERROR: Game creation failed.\n\nPlease try again.", MB_ICONEXCLAMATION);
        break;
    }
    return 1;
}

int32_t CRoomMsgHandler::OnGameOption(const uint8_t*)
{
    AddGameOption(TextField(GetCodec(), 0), TextField(GetCodec(), 1));
    return 1;
}

int32_t CRoomMsgHandler::OnRoom413(const uint8_t*)
{
    IntField(GetCodec(), 0);
    return 1;
}

int32_t CRoomMsgHandler::OnPlayerPosition(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    std::string game = TextField(codec, 0);
    int32_t a = IntField(codec, 0);
    int32_t b = IntField(codec, 1);
    std::string member = TextField(codec, 1);
    auto* tree = Tree();
    if (!tree)
        return 1;
    {
        CDeferringLockGuard lock(TreeModelLock());
        CTreeItemData* entry = tree->FindEntry(member);
        // An unknown name or an entry of another kind ends the handler. The own entry passes, but
        // the block below does not change it; for it only the player number and the sorting
        // matter.
        if (!entry || (entry->m_nKind != ITEMKIND_MEMBER && entry->m_nKind != ITEMKIND_OWN_MEMBER))
            return 1;
        if (entry->m_nKind == ITEMKIND_MEMBER) {
            auto* memberEntry = static_cast<CMemberItemData*>(entry);
            // The in-game mark is read before Set and put back after it, so that a change of
            // position does not cost the member the mark.
            bool inGame = memberEntry->IsInGame();
            memberEntry->Set(ITEMKIND_MEMBER, member, game, a, b);
            if (inGame)
                memberEntry->SetInGame();
        }
    }
    // The player list belongs to the own game, so positions in other games touch only the tree.
    // The tree lock has been released by now, before SetPlayerNumber takes the player list's lock.
    if (IsOwnGame(game))
        SetPlayerNumber(member, game, a, b);
    tree->SortGameMembers(game);
    return 1;
}

// --- keep-alive, join requests, invitations ---

int32_t CRoomMsgHandler::OnKeepAlive(const uint8_t*)
{
    if (auto connection = Connection())
        connection->SendKeepAliveReply();
    return 1;
}

int32_t CRoomMsgHandler::OnJoinRequest(const uint8_t*)
{
    std::string game = TextField(GetCodec(), 0);
    std::string requester = TextField(GetCodec(), 1);
    // Taken before the prompt, which may stay open for a while: the answer then goes to the
    // connection that brought the request.
    std::shared_ptr<CRoomConnection> connection = Connection();
    const bool gameOn = g_LocalMember.m_bGameStarted || g_LocalMember.m_bGameRunning;
    const int refuseJoins = theApp.GetMemberInt("RefuseJoins");
    // One matching rule is enough to refuse without asking. RefuseJoins 1 refuses everybody and 2
    // everybody who is not preferred; NoJoinDuringGame counts only while a game is started or
    // running. With RefuseJoins at 2, a preferred requester who is not muted is asked about,
    // provided no other rule applies.
    const bool refused = g_LocalMember.m_bOperationPending || refuseJoins == 1
        || (refuseJoins == 2 && !IsPreferred(requester))
        || (gameOn && theApp.GetMemberInt("NoJoinDuringGame") == 1) || IsMuteListed(requester)
        || UdpRoomWithoutUdp();
    // Stays 0 unless the member clearly says yes: a refusal by rule, a missing prompt and a
    // timeout all end as "no".
    int answer = 0;
    if (!refused) {
        // The names may be of any length: the question is built to fit them.
        std::string question
            = requester + " would like to join Game " + game + ".\nDo you choose to let them?";
        int result = REQUEST_TIMEOUT;
        if (auto* prompt = ui::Find<IGameRequestPrompt>())
            result = gameOn ? prompt->AskOnTop(question) : prompt->Ask(question);
        answer = result == REQUEST_YES ? 1 : 0;
    }
    // Sent for refusals by rule as well, so the requester gets an answer either way.
    if (connection)
        connection->AnswerJoinRequest(requester, answer);
    return 1;
}

int32_t CRoomMsgHandler::OnInvitation(const uint8_t*)
{
    std::string game = TextField(GetCodec(), 0);
    std::string inviter = TextField(GetCodec(), 1);
    std::shared_ptr<CRoomConnection> connection = Connection();
    const int refuseInvites = theApp.GetMemberInt("RefuseInvites");
    // The same rules as for join requests, without the one about a game under way.
    const bool refused = g_LocalMember.m_bOperationPending || refuseInvites == 1
        || (refuseInvites == 2 && !IsPreferred(inviter)) || IsMuteListed(inviter) || UdpRoomWithoutUdp();
    int answer = 0;
    if (!refused) {
        std::string question = inviter + " invites you to join Game " + game + ".\nDo you choose to join?";
        auto* prompt = ui::Find<IGameRequestPrompt>();
        if (prompt && prompt->Ask(question) == REQUEST_YES) {
            answer = 1;
            // Set before AnswerInvitation connects, because IsOwnGame compares the room's messages
            // with this name, and they can count for the member's own game only once it is there.
            g_LocalMember.SetGameName(game);
        }
    }
    // Called for a refusal too: with 0 it makes no connection and just sends the decline.
    if (connection)
        connection->AnswerInvitation(inviter, answer, game);
    return 1;
}

int32_t CRoomMsgHandler::OnJoinResult(const uint8_t*)
{
    int32_t result = IntField(GetCodec(), 0);
    auto* tree = Tree();
    // -1 is a denial and 0 an approval; other values are ignored.
    if (result == -1) {
        if (tree)
            tree->OnGameJoinFailed(-1);
        ShowMessageBox("Request to join game denied", MB_ICONEXCLAMATION);
        return 1;
    }
    if (result != 0)
        return 1;
    // JoinGame made this connection and gave it the address from the tree, so connecting is all
    // that is left.
    std::shared_ptr<CGameServerConnection> server = theApp.m_pGameServerConnection.Get();
    if (!server) {
        if (tree)
            tree->OnGameJoinFailed(-1);
        ShowMessageBox(kNoGameServer, 0);
        return 1;
    }
    if (server->Connect() != 1) {
        if (tree)
            tree->OnGameJoinFailed(-1);
        return 1;
    }
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText("Request approved...", kColourAttention);
    if (!server->StartReceiveThread()) {
        // Has to be read before Disconnect, which takes the connection down.
        const bool up = server->IsConnected(); // down already: reported by whoever ended it
        server->Disconnect();
        if (tree)
            tree->OnGameJoinFailed(-1);
        if (up)
            ShowMessageBox(kNoGameServerThread, 0);
    }
    return 1;
}

int32_t CRoomMsgHandler::OnInvitationResult(const uint8_t*)
{
    int32_t answer = IntField(GetCodec(), 0);
    std::string invitee = TextField(GetCodec(), 0);
    // An acceptance needs nothing here. Other answers end the inviter's wait and are shown as a
    // decline.
    if (answer == 1)
        return 1;
    if (auto* tree = Tree())
        tree->EndInvitationWait();
    ShowMessageBox("Your invitation to " + invitee + " was declined.", MB_ICONEXCLAMATION);
    return 1;
}

// --- games starting, joining, leaving ---

int32_t CRoomMsgHandler::OnGameStarted(const uint8_t*)
{
    std::string game = TextField(GetCodec(), 0);
    auto* tree = Tree();
    // The running flag keeps these steps from being repeated, for instance after EnterRunningGame
    // has already done them. The marking of the tree entry further down applies to games of other
    // members as well.
    if (IsOwnGame(game) && !g_LocalMember.m_bGameRunning) {
        if (tree) {
            tree->OnGameStartResult(0);
            tree->MarkGameStarted(game);
        }
        g_GameConnectStatus.Set(GAMECONNECT_CONNECTED);
        g_LocalMember.m_bGameRunning = true;
    }
    if (!tree)
        return 1;
    {
        CDeferringLockGuard lock(TreeModelLock());
        CTreeItemData* entry = tree->FindEntry(game);
        if (entry && entry->m_nKind == ITEMKIND_GAME) {
            auto* gameEntry = static_cast<CGameItemData*>(entry);
            gameEntry->SetStarted();
            gameEntry->SetInProgress(true);
        }
    }
    tree->UpdateGameIcon(game);
    return 1;
}

int32_t CRoomMsgHandler::OnGameState(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    if (auto* tree = Tree())
        tree->UpdateGameState(TextField(codec, 0), IntField(codec, 0), IntField(codec, 1));
    return 1;
}

// Handles three cases: another player entering the own game gets a record, the own member entering
// brings in records for those already there, and a join in a foreign game changes just the tree.
int32_t CRoomMsgHandler::OnPlayerJoined(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    std::string game = TextField(codec, 0);
    int32_t a = IntField(codec, 0);
    int32_t b = IntField(codec, 1);
    std::string member = TextField(codec, 1);
    const bool own = IsOwnName(member);
    auto* tree = Tree();

    if (own) {
        // The server has confirmed the own join, so the record becomes active and the pending
        // operation is over.
        g_LocalMember.m_bActive = true;
        g_LocalMember.m_bOperationPending = false;
    }
    if (IsOwnGame(game)) {
        if (!own) {
            if (g_LocalMember.m_bInGame) {
                MemberFacts facts = FindMemberFacts(tree, member);
                // A newcomer is active at once while the game has not begun and inactive when it
                // is running.
                if (!AppendPlayer(MakePlayer(member, facts, !g_LocalMember.m_bGameRunning)))
                    ShowMessageBox(kNoPlayerList, 0);
            }
            // Comes after AppendPlayer, because the number is stored in the record found in the
            // list. NotePlayerNumber then keeps the next free number above it.
            NotePlayerNumber(SetPlayerNumber(member, game, a, b));
            // A player joining a running game waits for the game to activate it.
            if (g_LocalMember.m_bGameRunning && g_GameConnectStatus.IncrementWhileRunning() > 0)
                GetGameNotifier()->PlayerJoined();
        } else {
            NotePlayerNumber(SetPlayerNumber(member, game, a, b));
            // The players already in the game, as the tree lists them.
            std::vector<std::string> others;
            bool found = false;
            bool inProgress = false;
            if (tree) {
                // Under the lock the names are only copied out. The records are made afterwards,
                // since AppendPlayer takes the player list's lock and FindMemberFacts takes the
                // tree's lock by itself.
                CDeferringLockGuard lock(TreeModelLock());
                CTreeItemData* entry = tree->FindEntry(game);
                if (entry && entry->m_nKind == ITEMKIND_GAME) {
                    auto* gameEntry = static_cast<CGameItemData*>(entry);
                    found = true;
                    inProgress = gameEntry->IsInProgress();
                    for (int n = 0; n < gameEntry->GetMemberCount(); ++n) {
                        std::string name = gameEntry->GetMember(n);
                        // The own name is left out: MakePlayer builds records for other players,
                        // and the own one is g_LocalMember.
                        if (!IsOwnName(name))
                            others.push_back(std::move(name));
                    }
                }
            }
            if (found) {
                for (const std::string& name : others) {
                    MemberFacts facts = FindMemberFacts(tree, name);
                    AppendPlayer(MakePlayer(name, facts, true));
                    // Uses the numbers the tree holds for that member. A member unknown to the
                    // tree brings -1 for both.
                    SetPlayerNumber(name, game, facts.a, facts.b);
                }
                g_bGameWasRunning = inProgress;
                if (inProgress)
                    EnterRunningGame(tree, game);
            }
        }
    }
    if (tree)
        tree->AddMemberToGame(g_nCurrentRoomId, game, a, b, member);
    // The lobby's game chat opens for the own member when the room has one and the game has not
    // registered to take the chat itself.
    if (own && !game.empty() && GetEnteredRoom().gameChat && !IsChatNotifyEnabled())
        StartGameChatThread();
    if (!own && IsOwnGame(game)) {
        if (auto* chat = OpenGameChat()) {
            chat->AddChatLine(" Welcome " + member + "!", kColourNoticeText, "", kColourNoticeText);
            chat->AddPlayer(member);
        }
    }
    return 1;
}

int32_t CRoomMsgHandler::OnPlayerLeft(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    std::string game = TextField(codec, 0);
    int32_t a = IntField(codec, 0);
    int32_t b = IntField(codec, 1);
    std::string member = TextField(codec, 1);
    const bool own = IsOwnName(member);
    auto* tree = Tree();

    if (IsOwnGame(game)) {
        if (!own) {
            if (auto* chat = OpenGameChat())
                chat->OnPlayerLeft(member);
        }
        // Tells the two cases apart after the lock is gone: either the own member left and the
        // game connection has to be ended, or gone holds another player's record.
        bool localLeft = false;
        std::unique_ptr<CPlayerRecord> gone;
        {
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            if (theApp.m_pPlayerList) {
                for (LstNode* node = theApp.m_pPlayerList->GetHead(); node; node = node->m_pNext) {
                    auto* record = static_cast<CPlayerRecord*>(node->m_pData);
                    if (!record || record->GetName() != member)
                        continue;
                    // The node must not be used after Remove, so the loop leaves through the break
                    // below instead of going on to m_pNext.
                    theApp.m_pPlayerList->Remove(node);
                    // The own Deactivate returns 1, and g_LocalMember is tested by address as
                    // well, because that object lives for the whole process and must not land in
                    // the unique_ptr that deletes.
                    if (record->Deactivate() == 1 || record == &g_LocalMember)
                        localLeft = true;
                    else
                        gone.reset(record);
                    break;
                }
            }
        }
        // Destroyed after the lock: its destructor tells the game that the player left.
        gone.reset();
        if (localLeft) {
            // From status 1 on the game is running, so the own departure has to be made known: to
            // the game if it registered a callback or a window, else to the member by a box.
            if (g_GameConnectStatus.Get() >= 1) {
                NotifyRecord<UserDisconnectedCallback> registration = GetUserDisconnectedNotify();
                if (registration.callback || registration.window)
                    GetGameNotifier()->UserDisconnected(g_LocalMember.m_nPlayerNumber.load());
                else
                    ShowMessageBoxEx(nullptr, kGameServerLost, "Disconnect Notice", MB_ICONERROR);
            }
            std::shared_ptr<CGameServerConnection> server = theApp.m_pGameServerConnection.Get();
            // Disconnected only while the connection is still marked as up; whoever ended it
            // earlier has done that work.
            if (server && theApp.m_bGameServerConnected)
                server->Disconnect();
            // While the library is closing, the slot is left as it is.
            if (server && !g_bClosing)
                theApp.m_pGameServerConnection.Take();
            if (tree)
                tree->OnMemberLeftGame(game, a, b, member);
        }
    }
    if (tree)
        tree->AddMemberToRoom(g_nCurrentRoomId, member);
    return 1;
}

// --- chat ---

int32_t CRoomMsgHandler::OnChat(const uint8_t*)
{
    std::string sender = TextField(GetCodec(), 0);
    std::string text = TextField(GetCodec(), 1);
    // The own lines come back from the server through here, which is why IsMutedSender lets them
    // pass and why they get a colour of their own.
    if (IsMutedSender(sender))
        return 1;
    if (auto* chat = ui::Find<ILobbyChat>())
        chat->AddChatLine(
            text, kColourPublicText, sender, IsOwnName(sender) ? kColourSenderName2 : kColourSenderName1);
    return 1;
}

int32_t CRoomMsgHandler::OnPrivateChat(const uint8_t*)
{
    // String 0 is the recipient, so the sender and the text start at 1, as SendPrivateChatMsg lays
    // them out.
    std::string sender = TextField(GetCodec(), 1);
    std::string text = TextField(GetCodec(), 2);
    if (IsMutedSender(sender))
        return 1;
    std::string label = "Private from " + sender;
    if (auto* chat = ui::Find<ILobbyChat>())
        chat->AddChatLine(text, kColourPrivateText, label, kColourPrivateFrom);
    if (auto* beep = ui::Find<IBeep>())
        beep->Beep();
    // An open game chat shows the message in addition to the lobby chat and is brought up, since
    // the member may not be looking at the lobby.
    IGameChatWindow* gameChat = OpenGameChat();
    if (gameChat) {
        gameChat->AddChatLine(text, kColourPrivateText, label, kColourPrivateFrom);
        gameChat->Show(true);
    }
    if (g_LocalMember.m_bGameRunning) {
        // The game gets at most 255 characters; without the registration the lobby comes forward.
        if (!GetGameNotifier()->SpecialChat(text.substr(0, 255), sender, SPECIAL_CHAT_PRIVATE) && !gameChat) {
            if (auto* frame = ui::Find<ILobbyFrame>())
                frame->BringToForeground();
        }
    }
    return 1;
}
