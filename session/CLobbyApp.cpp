#include "session/CLobbyApp.h"

#include "platform/SecretStore.h"
#include "platform/Settings.h"
#include "protocol/LstBlck.h"
#include "session/CLobbyConnection.h"
#include "session/CLobbyMsgHandler.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomMsgHandler.h"
#include "session/ui/GameChatWindow.h"
#include "session/ui/NewsWindow.h"
#include "session/ui/UiHost.h"
#include "session/ui/UiSeam.h"
#include "session/ui/WaitCursor.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kRegistryKey = "Varnholt On-Line";
constexpr const char* kProfileName = "VarnholtNW";

struct MemberDefault {
    const char* name;
    int value;
};

// Every integer value kept per member, with the default a member without it reads.
constexpr MemberDefault kMemberInts[] = {
    {"TimeStamp", 0},
    {"FirstTimeUser", 1},
    {"ChatLeft", -1},
    {"ChatTop", -1},
    {"ChatRight", -1},
    {"ChatBottom", -1},
    {"ChatOnTop", 0},
    {"LobbyLeft", -1},
    {"LobbyTop", -1},
    {"MaskObscenities", 1},
    {"MuteAll", 0},
    {"SortTree", 1},
    {"ShowToolTips", 1},
    {"ExpandGames", 1},
    {"NoJoinDuringGame", 0},
    {"RefuseInvites", 0},
    {"RefuseJoins", 0},
    {"JustNewMessages", 1},
};

int MemberDefaultOf(const std::string& value)
{
    for (const auto& entry : kMemberInts) {
        if (value == entry.name)
            return entry.value;
    }
    return 0;
}

std::string MemberOrOwn(const std::string& member)
{
    return member.empty() ? g_LocalMember.GetName() : member;
}

int LanguageFromLocale()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return std::strncmp(value, "de", 2) == 0 ? 7 : 9;
    }
    return 9;
}

// Objects that a lobby window which did not close in time may still reach; they are kept for
// the rest of the process instead of being freed under its feet.
std::mutex g_keptMutex;
std::vector<std::shared_ptr<void>>* g_kept = new std::vector<std::shared_ptr<void>>;

void KeepAlive(std::shared_ptr<void> object)
{
    if (!object)
        return;
    std::lock_guard lock(g_keptMutex);
    g_kept->push_back(std::move(object));
}

} // namespace

const int g_nLanguageId = LanguageFromLocale();
SharedSlot<FrmtCtrl> g_pMsgTable;
SharedSlot<ChatNotifyRecord> g_pChatNotify;
SharedSlot<SpecialChatNotifyRecord> g_pSpecialChatNotify;
std::atomic<bool> g_bClosing {false};
std::atomic<bool> g_bInputBlocked {false};
std::atomic<bool> g_bMsgBoxSuppressed {false};

CLobbyApp::CLobbyApp()
    : m_hGPMainWindowEvent(vnw::Event::Create(false, false, "WaitForGPMainWindow"))
    , m_pPlayerList(std::make_unique<Lst>())
{
}

CLobbyApp::~CLobbyApp() = default;

bool CLobbyApp::InitInstance()
{
    return true;
}

int CLobbyApp::Shutdown()
{
    // A nested call (a callback of the teardown closing the library again) or a second thread
    // finds the teardown under way and leaves it to the first.
    if (m_bShuttingDown.exchange(true))
        return 1;

    // 1. The lobby connection, logging off; its disconnect ends the room and game connections too.
    if (auto lobby = m_pLobbyConnection.Take())
        lobby->Disconnect(FALSE);
    // 2. and 3.
    m_pUdpGameConnection.Take();
    m_pUdpTest.Take();

    // 4. The lobby window. On the UI thread itself there is nothing to wait for: the window's
    // own exit is what runs this teardown.
    bool windowStillRunning = false;
    if (auto* host = ui::Find<IUiHost>()) {
        if (host->HasLobbyWindow()) {
            bool onUiThread = host->IsUiThread();
            bool ended = host->CloseLobbyWindow(onUiThread ? 0 : vnw::GetSettings().lobbyCloseMs);
            windowStillRunning = !ended && !onUiThread;
        }
    }
    // 5. and 6.
    if (auto* chat = ui::Find<IGameChatWindow>()) {
        if (chat->IsOpen())
            chat->Close();
    }
    if (auto* news = ui::Find<INewsWindows>()) {
        if (news->IsOpen())
            news->CloseAll();
    }

    // 7. to 11. The player-list lock itself is kept (step 8): a thread given up on may hold it.
    // The records were deleted by the game-server teardown of step 1; only the list goes.
    std::shared_ptr<void> msgTable = g_pMsgTable.Take();
    std::shared_ptr<void> chatNotify = g_pChatNotify.Take();
    std::shared_ptr<void> specialChatNotify = g_pSpecialChatNotify.Take();
    std::shared_ptr<Lst> playerList;
    {
        CDeferringLockGuard lock(m_csPlayerList);
        playerList = std::move(m_pPlayerList);
    }
    std::shared_ptr<void> comMgr = m_pComMgr.Take();

    if (windowStillRunning) {
        KeepAlive(std::move(msgTable));
        KeepAlive(std::move(chatNotify));
        KeepAlive(std::move(specialChatNotify));
        KeepAlive(std::move(playerList));
        KeepAlive(std::move(comMgr));
    }
    // Otherwise they are freed here, unless a snapshot elsewhere still holds one.
    msgTable.reset();
    chatNotify.reset();
    specialChatNotify.reset();
    playerList.reset();
    comMgr.reset();

    EndSession();
    m_bShuttingDown = false;
    return 1;
}

void CLobbyApp::BeginSession()
{
    // The session before this one has been torn down; its closing flag would stop every loop
    // of this one.
    m_nSessionNumber.fetch_add(1);
    g_bClosing = false;
    m_bFirstWaitEnded = false;
}

void CLobbyApp::EndSession()
{
    // Each session reports one receive failure of its own; left set, the next session's receive
    // threads would stop at their first message.
    m_nSessionNumber.fetch_add(1);
    m_bReceiveErrorShown = false;
    ReleaseOwnUdpPort();
    m_bLobbyConnected = false;
    m_bRoomConnected = false;
    m_bGameServerConnected = false;
    m_bGameMsgConnected = false;
    m_nWaitCursorCount = 0;
    m_bFirstWaitEnded = false;
    g_bInputBlocked = false;
    g_bMsgBoxSuppressed = false;
    g_LocalMember.EndSession();
    g_nCurrentRoomId = 0;
    g_nListingRemaining = 0;
    g_nNextPlayerNumber = 0;
    g_bGameWasRunning = false;
    ClearGameOptions();
    ResetViewList();
}

void CLobbyApp::DoWaitCursor(int code)
{
    auto* cursor = ui::Find<IWaitCursor>();
    if (code == 1) {
        g_bInputBlocked = true;
        m_nWaitCursorCount.fetch_add(1);
    } else if (code == -1) {
        g_bInputBlocked = false;
        int count = m_nWaitCursorCount.load();
        while (count > 0 && !m_nWaitCursorCount.compare_exchange_weak(count, count - 1)) { }
        if (g_bClosing)
            return; // the window is going: no cursor work, but the count is kept right
        if (cursor)
            cursor->RefreshCursor();
    }
    if (cursor)
        cursor->SetWaitCursor(m_nWaitCursorCount.load() > 0);
}

vnw::RegKey CLobbyApp::ProfileRoot() const
{
    return vnw::RegKey(vnw::RegRoot::CurrentUser, {"Software", kRegistryKey, kProfileName});
}

vnw::RegKey CLobbyApp::MemberSection(const std::string& member) const
{
    return ProfileRoot().Sub("Players").Sub(member);
}

int CLobbyApp::GetProfileInt(const vnw::RegKey& section, const std::string& entry, int defaultValue) const
{
    return static_cast<int>(vnw::RegGetDword(section, entry, static_cast<uint32_t>(defaultValue)));
}

std::string CLobbyApp::GetProfileString(
    const vnw::RegKey& section, const std::string& entry, const std::string& defaultValue) const
{
    return vnw::RegGetString(section, entry, defaultValue);
}

bool CLobbyApp::WriteProfileInt(const vnw::RegKey& section, const std::string& entry, int value) const
{
    return vnw::RegSetDword(section, entry, static_cast<uint32_t>(value));
}

bool CLobbyApp::WriteProfileString(
    const vnw::RegKey& section, const std::string& entry, const std::string& value) const
{
    return vnw::RegSetString(section, entry, value);
}

int CLobbyApp::GetMemberInt(const std::string& value, const std::string& member) const
{
    std::string name = MemberOrOwn(member);
    if (name.empty())
        return MemberDefaultOf(value);
    return GetProfileInt(MemberSection(name), value, MemberDefaultOf(value));
}

bool CLobbyApp::WriteMemberInt(const std::string& value, int number, const std::string& member) const
{
    std::string name = MemberOrOwn(member);
    return !name.empty() && WriteProfileInt(MemberSection(name), value, number);
}

std::string CLobbyApp::GetMemberString(const std::string& value, const std::string& member) const
{
    std::string name = MemberOrOwn(member);
    return name.empty() ? std::string() : GetProfileString(MemberSection(name), value, "");
}

bool CLobbyApp::WriteMemberString(
    const std::string& value, const std::string& text, const std::string& member) const
{
    std::string name = MemberOrOwn(member);
    return !name.empty() && WriteProfileString(MemberSection(name), value, text);
}

int CLobbyApp::GetMessageTimeStamp(const std::string& lobbyTag, const std::string& member) const
{
    std::string name = MemberOrOwn(member);
    if (name.empty() || lobbyTag.empty())
        return 0;
    return GetProfileInt(MemberSection(name).Sub(lobbyTag), "MessageTimeStamp", 0);
}

bool CLobbyApp::WriteMessageTimeStamp(const std::string& lobbyTag, int stamp, const std::string& member) const
{
    std::string name = MemberOrOwn(member);
    return !name.empty() && !lobbyTag.empty()
        && WriteProfileInt(MemberSection(name).Sub(lobbyTag), "MessageTimeStamp", stamp);
}

std::vector<std::string> CLobbyApp::ReadMemberList(
    const std::string& listKey, const std::string& valuePrefix, const std::string& member) const
{
    std::vector<std::string> names;
    std::string name = MemberOrOwn(member);
    if (name.empty())
        return names;
    vnw::RegKey key = MemberSection(name).Sub(listKey);
    auto store = vnw::GetRegistry();
    for (int i = 1;; ++i) {
        auto value = store->GetValue(key, valuePrefix + std::to_string(i));
        if (!value || value->type != vnw::RegValue::Type::String)
            break;
        names.push_back(value->data);
    }
    return names;
}

bool CLobbyApp::WriteMemberList(const std::string& listKey, const std::string& valuePrefix,
    const std::vector<std::string>& names, const std::string& member) const
{
    std::string name = MemberOrOwn(member);
    if (name.empty())
        return false;
    vnw::RegKey key = MemberSection(name).Sub(listKey);
    auto store = vnw::GetRegistry();
    bool ok = store->DeleteKey(key) && store->CreateKey(key);
    for (size_t i = 0; ok && i < names.size(); ++i)
        ok = store->SetValue(key, valuePrefix + std::to_string(i + 1), vnw::RegValue::String(names[i]));
    return ok;
}

std::vector<std::string> CLobbyApp::EnumMembers() const
{
    return vnw::GetRegistry()->EnumSubKeys(ProfileRoot().Sub("Players"));
}

bool CLobbyApp::DeleteMember(const std::string& member) const
{
    if (member.empty())
        return false;
    bool secretGone = vnw::GetSecretStore()->Clear(member);
    return vnw::GetRegistry()->DeleteKey(MemberSection(member)) && secretGone;
}

bool CLobbyApp::CanSavePassword() const
{
    return vnw::GetSecretStore()->IsAvailable();
}

std::string CLobbyApp::GetSavedPassword(const std::string& member) const
{
    if (member.empty())
        return {};
    return vnw::GetSecretStore()->Lookup(member).value_or(std::string());
}

bool CLobbyApp::WriteSavedPassword(const std::string& member, const std::string& password) const
{
    if (member.empty())
        return false;
    auto store = vnw::GetSecretStore();
    if (password.empty())
        return store->Clear(member);
    return store->Store(member, password);
}
