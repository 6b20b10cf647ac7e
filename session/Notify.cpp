#include "session/Notify.h"

#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CUdpGameConnection.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

// Guards every registration record below, the chat records' contents and the posted public-info
// copy. Never held while the game runs; held around PostMessage only where what is posted lives
// in a record that another thread could free or overwrite.
std::mutex g_csNotify;

NotifyRecord<GameConnectedCallback> g_notifyGameConnected;
NotifyRecord<PlayerJoinedCallback> g_notifyPlayerJoined;
NotifyRecord<PlayerLeftGameCallback> g_notifyPlayerLeft;
NotifyRecord<UserDisconnectedCallback> g_notifyUserDisconnected;
NotifyRecord<UserPublicInfoCallback> g_notifyPublicInfo;
GameMessageNotifyRecord g_notifyGameMessage;
std::atomic<bool> g_bGameMessageDelivery {false}; // g_notifyGameMessage.enabled, read without the lock
UdpNotifyRecord g_notifyUdp;
// A null window is the off state here, since this registration has no method number.
HWND g_hCustomServerWnd = nullptr;
UINT g_nCustomServerMsg = 0;
// The last posted public-info record; freed by the next delivery, CloseDLL or its release.
PublicInfoRecord* g_pPostedPublicInfo = nullptr;

// The blocks handed to the game through posted messages, by the pointer the game gives back.
// They outlive the session on purpose: the game's queue may still hold them after CloseDLL.
std::mutex g_csHandedOut;
// Allocated and left undestroyed, so a release that comes while static objects are being torn down
// still finds a live set.
auto& g_gameMessageBlocks = *new std::unordered_set<const void*>;
auto& g_customServerCopies = *new std::unordered_set<const void*>;

// Tests only whether the pair fits the method: a callback registration that also names a window is
// refused, and so is an off registration that names either. Methods outside 0 to 2, the event
// method among them, take the default branch and pass whatever they bring.
bool Accepts(int method, bool hasCallback, bool hasWindow)
{
    switch (method) {
    case NOTIFY_OFF:
        return !hasCallback && !hasWindow;
    case NOTIFY_CALLBACK:
        return hasCallback && !hasWindow;
    case NOTIFY_POST:
        return !hasCallback && hasWindow;
    default:
        return true;
    }
}

// For example, method 1 with message 1025 stores 0, while method 2 stores 1025.
UINT StoredMessage(int method, UINT message)
{
    return method == NOTIFY_POST ? message : 0;
}

// The check comes before the lock and the assignment, so a refused call leaves the old record
// whole. Callback, window and message are replaced together under the lock, so a snapshot cannot
// pair a new window with an old message number.
template<class Callback>
int Register(NotifyRecord<Callback>& record, int method, Callback callback, HWND window, UINT message)
{
    if (!Accepts(method, callback != nullptr, window != nullptr))
        return -1;
    std::lock_guard lock(g_csNotify);
    record = {callback, window, StoredMessage(method, message)};
    return 0;
}

// Returns by value: the copy is finished before the lock guard is destroyed, and the caller may
// then use it for as long as it likes.
template<class Callback> NotifyRecord<Callback> Snapshot(const NotifyRecord<Callback>& record)
{
    std::lock_guard lock(g_csNotify);
    return record;
}

// Calls the callback with args, else posts (wParam, lParam) to the window.
template<class Callback, class... Args>
bool Deliver(const NotifyRecord<Callback>& record, WPARAM wParam, LPARAM lParam, Args... args)
{
    // Everything below works on the copy, so a callback may register again or turn itself off
    // without deadlocking on g_csNotify, which is not recursive.
    NotifyRecord<Callback> snapshot = Snapshot(record);
    // The callback wins when both are stored, which an unchecked method makes possible. The window
    // is then not posted to.
    if (snapshot.callback) {
        snapshot.callback(args...);
        return true;
    }
    if (snapshot.window)
        return PostMessage(snapshot.window, snapshot.message, wParam, lParam) != FALSE;
    return false;
}

// Shared by both chat records. The slot is read and filled while g_csNotify is held, so two first
// registrations at once cannot each make a record and lose one. The lock order is therefore
// g_csNotify first, then the slot's own mutex; code that took them the other way round could
// deadlock.
template<class Record, class Callback>
int RegisterChat(SharedSlot<Record>& slot, int method, Callback callback, HWND window, UINT message)
{
    if (!Accepts(method, callback != nullptr, window != nullptr))
        return -1;
    std::shared_ptr<Record> record;
    // Declared outside the locked scope so that the old text buffer is freed only after the mutex
    // is released.
    std::unique_ptr<char[]> freed;
    {
        std::lock_guard lock(g_csNotify);
        record = slot.Get();
        if (!record) {
            record = std::make_shared<Record>();
            slot.Set(record);
        }
        auto& state = record->state;
        state.method = method;
        state.callback = callback;
        state.window = window;
        state.message = StoredMessage(method, message);
        // Moving the text out leaves the record's pointer null, so hasText reads false and
        // NotifySpecialChat refuses. The record itself stays in its slot for the next
        // registration.
        if (method == NOTIFY_OFF) {
            freed = std::move(record->text);
            state.enabled = false;
        } else {
            // A buffer that is already there is kept, so a text pointer posted before a change of
            // method still points to allocated memory.
            if (!record->text)
                record->text = std::make_unique<char[]>(Record::kTextSize);
            state.enabled = true;
        }
    }
    return 0;
}

// The shared pointer keeps the record alive if the slot is emptied meanwhile, but its contents
// still need the lock. hasText is worked out here from the buffer and is not maintained in the
// stored state.
template<class Record> auto ChatSnapshot(const SharedSlot<Record>& slot)
{
    std::shared_ptr<Record> record = slot.Get();
    decltype(record->state) state;
    if (record) {
        std::lock_guard lock(g_csNotify);
        state = record->state;
        state.hasText = record->text != nullptr;
    }
    return state;
}

class CRegisteredNotifier final : public IGameNotifier {
public:
    void GameConnected(int connected) override { NotifyGameConnected(connected); }
    void PlayerLeft(int playerNumber) override { NotifyPlayerLeft(playerNumber); }
    void PlayerJoined() override { NotifyPlayerJoined(); }
    void UserDisconnected(int ownPlayerNumber) override { NotifyUserDisconnected(ownPlayerNumber); }
    bool SpecialChat(const std::string& text, const std::string& sender, int kind) override
    {
        return NotifySpecialChat(text, sender, kind);
    }
    // True means only that a copy was posted. A delivery made through the callback gives false, as
    // does a null record.
    bool PublicInfo(PublicInfoRecord* record) override
    {
        return record && NotifyPublicInfo(*record) == PublicInfoDelivery::Posted;
    }
};

// Frees a block that was handed out, when it is one of the set's.
int ReleaseHandedOut(std::unordered_set<const void*>& set, void* pointer, std::size_t offset)
{
    // The pointer is only looked up by value until it is found, so an unknown one is not
    // dereferenced. Erasing it is what claims the block: of two threads releasing the same
    // pointer, one erases it and deletes, the other gets -1. The offset must be the one given to
    // HandOut, because it leads back to the start of the allocation.
    if (!pointer)
        return -1;
    {
        std::lock_guard lock(g_csHandedOut);
        if (set.erase(pointer) == 0)
            return -1;
    }
    delete[](static_cast<unsigned char*>(pointer) - offset);
    return 0;
}

// A block of size bytes whose part from offset on is handed out; registered before it is
// posted, since the game may release it before PostMessage has even returned.
unsigned char* HandOut(std::unordered_set<const void*>& set, std::size_t size, std::size_t offset)
{
    // A size of 0 still allocates one byte, so an empty message has a real address to hand out and
    // to track.
    auto* block = new (std::nothrow) unsigned char[std::max<std::size_t>(size, 1)];
    if (!block)
        return nullptr;
    std::lock_guard lock(g_csHandedOut);
    // The set holds the address the game will give back, not the start of the block; the caller
    // gets the start so that it can fill in the header.
    set.insert(block + offset);
    return block;
}

} // namespace

// --- the registrations ---

int RegisterGameConnected(int method, GameConnectedCallback callback, HWND window, UINT message)
{
    return Register(g_notifyGameConnected, method, callback, window, message);
}

int RegisterPlayerJoined(int method, PlayerJoinedCallback callback, HWND window, UINT message)
{
    return Register(g_notifyPlayerJoined, method, callback, window, message);
}

int RegisterPlayerLeftGame(int method, PlayerLeftGameCallback callback, HWND window, UINT message)
{
    return Register(g_notifyPlayerLeft, method, callback, window, message);
}

int RegisterUserDisconnected(int method, UserDisconnectedCallback callback, HWND window, UINT message)
{
    return Register(g_notifyUserDisconnected, method, callback, window, message);
}

int RegisterGameMessReceived(int method, GameMessReceivedCallback callback, HWND window, UINT message)
{
    if (!Accepts(method, callback != nullptr, window != nullptr))
        return -1;
    std::lock_guard lock(g_csNotify);
    g_notifyGameMessage = {method != NOTIFY_OFF, callback, window, StoredMessage(method, message)};
    g_bGameMessageDelivery = g_notifyGameMessage.enabled;
    return 0;
}

int RegisterChatMessReceived(int method, ChatMessReceivedCallback callback, HWND window, UINT message)
{
    return RegisterChat(g_pChatNotify, method, callback, window, message);
}

int RegisterSpecialChatReceived(int method, SpecialChatReceivedCallback callback, HWND window, UINT message)
{
    return RegisterChat(g_pSpecialChatNotify, method, callback, window, message);
}

int RegisterUDPReceived(int method, UDPReceivedCallback callback, HWND window, UINT message, HANDLE event)
{
    if (!Accepts(method, callback != nullptr, window != nullptr))
        return -1;
    {
        std::lock_guard lock(g_csNotify);
        if (method == NOTIFY_OFF) {
            g_notifyUdp = {};
        } else {
            g_notifyUdp.callback = callback;
            g_notifyUdp.window = window;
            if (method == NOTIFY_EVENT) {
                // The event way keeps the message number it was given.
                g_notifyUdp.event = event;
                g_notifyUdp.message = message;
            } else {
                g_notifyUdp.message = StoredMessage(method, message);
                // A later way replaces the event way: an event left stored would keep choosing it.
                g_notifyUdp.event = nullptr;
            }
            g_notifyUdp.enabled = true;
        }
    }
    // A running UDP receive thread ties or unties the game's event now, not a slice later.
    if (auto udp = theApp.m_pUdpGameConnection.Get())
        udp->RegistrationChanged();
    return 0;
}

// Results differ from the other registrations: 1 for accepted and 0 for refused. After an accepted
// call the result stays 1 even when no record could be delivered or asked for.
int RegisterUserPublicInfo(
    int method, UserPublicInfoCallback callback, HWND window, UINT message, const char* memberName)
{
    if (Register(g_notifyPublicInfo, method, callback, window, message) != 0)
        return 0;
    // Turning the registration off needs no name.
    if (!memberName)
        return 1;
    if (memberName == g_LocalMember.GetName()) {
        if (g_GameConnectStatus.Get() >= 1) {
            // A local record is enough, because NotifyPublicInfo makes its own copy for the
            // callback or the post.
            PublicInfoRecord own = PublicInfoFromProfile(g_LocalMember.GetProfile());
            GetGameNotifier()->PublicInfo(&own);
        }
    } else if (auto lobby = theApp.m_pLobbyConnection.Get()) {
        lobby->SendGetPublicInfo(memberName);
    }
    return 1;
}

// The method rules do not apply here: a null window is accepted and makes NotifyCustomServerData
// return false from then on.
int RegisterCustomServer(HWND window, UINT message)
{
    if (!theApp.m_pLobbyConnection)
        return -1;
    std::lock_guard lock(g_csNotify);
    g_hCustomServerWnd = window;
    g_nCustomServerMsg = message;
    return 0;
}

void ClearNotificationsOnClose()
{
    PublicInfoRecord* posted = nullptr;
    {
        std::lock_guard lock(g_csNotify);
        // Off, not merely emptied: the next session's game messages are queued again.
        g_notifyGameMessage = {};
        g_bGameMessageDelivery = false;
        g_notifyGameConnected.callback = nullptr;
        g_notifyGameConnected.window = nullptr;
        g_notifyPlayerLeft.callback = nullptr;
        g_notifyPlayerLeft.window = nullptr;
        g_notifyUserDisconnected.callback = nullptr;
        g_notifyUserDisconnected.window = nullptr;
        g_notifyPlayerJoined.callback = nullptr;
        g_notifyPlayerJoined.window = nullptr;
        g_notifyPublicInfo.callback = nullptr;
        g_notifyPublicInfo.window = nullptr;
        posted = std::exchange(g_pPostedPublicInfo, nullptr);
    }
    delete posted;
}

// --- snapshots ---

NotifyRecord<GameConnectedCallback> GetGameConnectedNotify()
{
    return Snapshot(g_notifyGameConnected);
}

NotifyRecord<PlayerJoinedCallback> GetPlayerJoinedNotify()
{
    return Snapshot(g_notifyPlayerJoined);
}

NotifyRecord<PlayerLeftGameCallback> GetPlayerLeftNotify()
{
    return Snapshot(g_notifyPlayerLeft);
}

NotifyRecord<UserDisconnectedCallback> GetUserDisconnectedNotify()
{
    return Snapshot(g_notifyUserDisconnected);
}

NotifyRecord<UserPublicInfoCallback> GetPublicInfoNotify()
{
    return Snapshot(g_notifyPublicInfo);
}

GameMessageNotifyRecord GetGameMessageNotify()
{
    std::lock_guard lock(g_csNotify);
    return g_notifyGameMessage;
}

bool GameMessageDeliveryRegistered()
{
    return g_bGameMessageDelivery.load();
}

UdpNotifyRecord GetUdpNotify()
{
    std::lock_guard lock(g_csNotify);
    return g_notifyUdp;
}

ChatNotifyState<ChatMessReceivedCallback> GetChatNotify()
{
    return ChatSnapshot(g_pChatNotify);
}

ChatNotifyState<SpecialChatReceivedCallback> GetSpecialChatNotify()
{
    return ChatSnapshot(g_pSpecialChatNotify);
}

// Window and message are read under one lock, so they belong to the same registration.
CustomServerNotify GetCustomServerNotify()
{
    std::lock_guard lock(g_csNotify);
    return {g_hCustomServerWnd, g_nCustomServerMsg};
}

bool IsChatNotifyEnabled()
{
    return GetChatNotify().enabled;
}

// --- deliveries ---

IGameNotifier& RegisteredGameNotifier()
{
    // Never destroyed: a thread given up on may still deliver while the process ends.
    static IGameNotifier& s_notifier = *new CRegisteredNotifier;
    return s_notifier;
}

bool NotifyGameConnected(int connected)
{
    // The number is passed twice: as wParam for a posted message and as the argument for a
    // callback.
    return Deliver(g_notifyGameConnected, static_cast<WPARAM>(connected), 0, connected);
}

bool NotifyPlayerJoined()
{
    return Deliver(g_notifyPlayerJoined, 0, 0);
}

bool NotifyPlayerLeft(int playerNumber)
{
    return Deliver(g_notifyPlayerLeft, static_cast<WPARAM>(playerNumber), 0, playerNumber);
}

bool NotifyUserDisconnected(int ownPlayerNumber)
{
    return Deliver(g_notifyUserDisconnected, static_cast<WPARAM>(ownPlayerNumber), 0, ownPlayerNumber);
}

bool NotifySpecialChat(const std::string& text, const std::string& sender, int kind)
{
    std::shared_ptr<SpecialChatNotifyRecord> record = g_pSpecialChatNotify.Get();
    if (!record)
        return false;
    const std::string cut = text.substr(0, SpecialChatNotifyRecord::kTextSize - 1);
    SpecialChatInfo info {};
    CopyNotifyText(info.senderName, sizeof info.senderName, sender);
    info.kind = kind;

    SpecialChatReceivedCallback callback = nullptr;
    bool posted = false;
    {
        std::lock_guard lock(g_csNotify);
        if (!record->state.enabled || !record->text)
            return false;
        CopyNotifyText(record->text.get(), SpecialChatNotifyRecord::kTextSize, cut);
        record->info = info;
        if (record->state.method == NOTIFY_CALLBACK) {
            callback = record->state.callback;
        } else if (record->state.window) {
            // Posted under the lock: the record's text may be freed as soon as it is let go.
            posted
                = PostMessage(record->state.window, record->state.message,
                      reinterpret_cast<WPARAM>(&record->info), reinterpret_cast<LPARAM>(record->text.get()))
                != FALSE;
        }
    }
    // The callback gets copies of its own, so a line delivered meanwhile on another thread
    // cannot change them during the call.
    if (callback)
        callback(cut.c_str(), info);
    // A line that reached the game nowhere is the library's to show.
    return callback || posted;
}

// Either calls back or posts a heap copy, and keeps at most one posted copy at a time. A
// successful post frees the one before it, so the game must have finished with a record before the
// next arrives; a failed post leaves the earlier copy in place.
PublicInfoDelivery NotifyPublicInfo(const PublicInfoRecord& record)
{
    if (g_GameConnectStatus.Get() < 1)
        return PublicInfoDelivery::None;
    UserPublicInfoCallback callback = nullptr;
    PublicInfoRecord* replaced = nullptr;
    PublicInfoDelivery result = PublicInfoDelivery::None;
    {
        std::lock_guard lock(g_csNotify);
        callback = g_notifyPublicInfo.callback;
        if (!callback && g_notifyPublicInfo.window) {
            auto* copy = new (std::nothrow) PublicInfoRecord(record);
            // Posted with the lock held: the game may handle the message and call
            // ReleasePostedPublicInfo at once, and that call then waits until the copy has been
            // recorded below instead of failing to recognise it.
            if (copy
                && PostMessage(g_notifyPublicInfo.window, g_notifyPublicInfo.message,
                    reinterpret_cast<WPARAM>(copy), 0)) {
                replaced = std::exchange(g_pPostedPublicInfo, copy);
                result = PublicInfoDelivery::Posted;
            } else {
                delete copy;
            }
        }
    }
    delete replaced;
    if (callback) {
        // The callback receives a non-const pointer, so it gets a copy whose changes do not reach
        // the caller's record.
        PublicInfoRecord copy = record;
        callback(&copy);
        result = PublicInfoDelivery::CalledBack;
    }
    return result;
}

int ReleasePostedPublicInfo(void* record)
{
    PublicInfoRecord* posted = nullptr;
    {
        std::lock_guard lock(g_csNotify);
        // Null needs its own test, because g_pPostedPublicInfo is itself null when nothing is
        // outstanding and the comparison alone would accept it.
        if (!record || record != g_pPostedPublicInfo)
            return -1;
        posted = std::exchange(g_pPostedPublicInfo, nullptr);
    }
    delete posted;
    return 0;
}

bool NotifyGameMessage(int key, const void* data, int length)
{
    // A registration that reaches no callback and no window leaves the message to the queue.
    GameMessageNotifyRecord snapshot = GetGameMessageNotify();
    if (!snapshot.enabled || (!snapshot.callback && !snapshot.window))
        return false;
    if (length < 0 || (length > 0 && !data))
        length = 0;
    if (snapshot.callback) {
        snapshot.callback(const_cast<void*>(data), key, length);
        return true;
    }
    constexpr std::size_t offset = sizeof(GameMessageInfo);
    unsigned char* block = HandOut(g_gameMessageBlocks, offset + static_cast<std::size_t>(length), offset);
    if (!block)
        return false;
    GameMessageInfo info {key, length};
    std::memcpy(block, &info, sizeof info);
    if (length > 0)
        std::memcpy(block + offset, data, static_cast<std::size_t>(length));
    if (!PostMessage(snapshot.window, snapshot.message, reinterpret_cast<WPARAM>(block),
            reinterpret_cast<LPARAM>(block + offset))) {
        ReleaseHandedOut(g_gameMessageBlocks, block + offset, offset);
        return false;
    }
    return true;
}

int ReleaseGameMessageBuffer(void* buffer)
{
    // The offset has to match the header size used in NotifyGameMessage, or the delete would not
    // get the address that was allocated.
    return ReleaseHandedOut(g_gameMessageBlocks, buffer, sizeof(GameMessageInfo));
}

int CountGameMessageBuffers()
{
    std::lock_guard lock(g_csHandedOut);
    return static_cast<int>(g_gameMessageBlocks.size());
}

bool NotifyUdpMessage(void* data, int key, int length, GameMessageInfo* posted)
{
    return NotifyUdpMessage(GetUdpNotify(), data, key, length, posted);
}

bool NotifyUdpMessage(
    const UdpNotifyRecord& snapshot, void* data, int key, int length, GameMessageInfo* posted)
{
    if (!snapshot.enabled)
        return false;
    if (posted)
        *posted = {key, length};
    if (snapshot.callback) {
        snapshot.callback(data, key, length);
        return true;
    }
    if (snapshot.window)
        return PostMessage(snapshot.window, snapshot.message, reinterpret_cast<WPARAM>(posted),
                   reinterpret_cast<LPARAM>(data))
            != FALSE;
    // The event way hands the datagram out through RecvUDPMessage.
    return snapshot.event != nullptr;
}

bool SetUdpNotifyEvent()
{
    // The handle is copied under the lock and set after it is released, so the game must keep the
    // event open while deliveries can still run.
    HANDLE event = GetUdpNotify().event;
    return event && SetEvent(event);
}

bool NotifyCustomServerData(const void* data, int length)
{
    CustomServerNotify snapshot = GetCustomServerNotify();
    if (!snapshot.window)
        return false;
    // Empty data is still posted, with length 0 and a non-null pointer that has to be released
    // like any other.
    if (length < 0 || (length > 0 && !data))
        length = 0;
    unsigned char* copy = HandOut(g_customServerCopies, static_cast<std::size_t>(length), 0);
    if (!copy)
        return false;
    if (length > 0)
        std::memcpy(copy, data, static_cast<std::size_t>(length));
    // The block has no header, so the length travels in wParam and the offset is 0 for both
    // handing out and release.
    if (!PostMessage(
            snapshot.window, snapshot.message, static_cast<WPARAM>(length), reinterpret_cast<LPARAM>(copy))) {
        ReleaseHandedOut(g_customServerCopies, copy, 0);
        return false;
    }
    return true;
}

int ReleaseCustomServerMessage(void* buffer)
{
    return ReleaseHandedOut(g_customServerCopies, buffer, 0);
}

// A 40-character name in a 32-byte field keeps 31 characters and one zero. "Anna" fills 4 bytes
// and the other 28 are zeroed, so nothing of a longer earlier text remains in a reused buffer. A
// null field or a size of 0 or less writes nothing.
void CopyNotifyText(char* field, int size, const std::string& text)
{
    if (!field || size <= 0)
        return;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, static_cast<std::size_t>(size) - n);
}

PublicInfoRecord PublicInfoFromProfile(const CMemberProfile& profile)
{
    PublicInfoRecord record {};
    CopyNotifyText(record.memberName, sizeof record.memberName, profile.m_strMemberName);
    CopyNotifyText(record.city, sizeof record.city, profile.m_strCity);
    CopyNotifyText(record.state, sizeof record.state, profile.m_strState);
    CopyNotifyText(record.country, sizeof record.country, profile.m_strCountry);
    // These casts narrow to the record's field widths and keep only the low bits: a code of 300 in
    // one of the one-byte fields would arrive as 44.
    record.cdRomCode = static_cast<unsigned short>(profile.m_nCdRom);
    record.microphoneCode = static_cast<unsigned short>(profile.m_nMicrophone);
    record.ageCode = static_cast<unsigned char>(profile.m_nAgeCode);
    record.sexCode = static_cast<unsigned char>(profile.m_nSexCode);
    record.connectionSpeedCode = static_cast<unsigned char>(profile.m_nConnectionSpeed);
    record.monitorCode = static_cast<unsigned char>(profile.m_nMonitor);
    record.ramCode = static_cast<unsigned char>(profile.m_nRam);
    record.cpuCode = static_cast<unsigned char>(profile.m_nCpu);
    return record;
}
