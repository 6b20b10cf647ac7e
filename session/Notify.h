// The notification registrations: how each kind of event reaches the game (not at all, a call of
// its callback, a message posted to its window, or for UDP its event), the logic of the TellMe
// exports and of InitializeCustomServer, and the deliveries with what they hand over.
//
// Methods (the first argument of every TellMe export): 0 off, 1 callback, 2 posted message, 3
// event (UDP only). Methods 0 to 2 must come with the callback and window their rule asks for,
// else the call is refused and the old registration stays; any other method is not checked and
// its callback and window are stored as given. A message number is stored with method 2 only
// (and with method 3 for UDP). Delivery calls the stored callback, else posts to the stored
// window, else does nothing; only the two chat records keep their method.
//
// Threads: registrations come from the game's thread, or from a callback on any thread; the
// deliveries from every thread that detects an event. One mutex guards every record. A delivery
// copies the record under it (a snapshot) and calls or posts after letting go, so no record is
// ever read half-changed and no lock is held while the game runs: callbacks may call any
// export, CloseDLL included. A delivery whose snapshot was taken just before a registration
// changed may still reach the game through the old one; CloseDLL's teardown ends the threads
// that deliver before it returns, so nothing stale arrives after that.
#pragma once

#include "VarnholtNW.h"
#include "session/CMemberProfile.h"
#include "session/GameNotify.h"

#include <memory>
#include <string>

// The plain registrations: callback, window, message.
template<class Callback> struct NotifyRecord {
    Callback callback = nullptr;
    HWND window = nullptr;
    UINT message = 0;
};

struct GameMessageNotifyRecord {
    bool enabled = false; // off: received game messages are queued
    GameMessReceivedCallback callback = nullptr;
    HWND window = nullptr;
    UINT message = 0;
};

struct UdpNotifyRecord {
    UDPReceivedCallback callback = nullptr;
    HWND window = nullptr;
    UINT message = 0;
    HANDLE event = nullptr; // set: the UDP side hands each datagram over through the event
    bool enabled = false; // tested when the game's UDP connection opens
};

// What a chat record holds apart from its buffer.
template<class Callback> struct ChatNotifyState {
    int method = 0;
    Callback callback = nullptr;
    HWND window = nullptr;
    UINT message = 0;
    bool enabled = false;
    bool hasText = false; // the 256-byte text buffer is allocated
};

// The two chat records live on the heap (CLobbyApp's g_pChatNotify and g_pSpecialChatNotify),
// made by the first registration and freed by CLobbyApp::Shutdown.
struct ChatNotifyRecord {
    static constexpr int kTextSize = 256;
    ChatNotifyState<ChatMessReceivedCallback> state;
    std::unique_ptr<char[]> text;
};

struct SpecialChatNotifyRecord {
    static constexpr int kTextSize = 256;
    ChatNotifyState<SpecialChatReceivedCallback> state;
    std::unique_ptr<char[]> text; // what a posted delivery's lParam points to
    SpecialChatInfo info {}; // what a posted delivery's wParam points to
};

struct CustomServerNotify {
    HWND window = nullptr;
    UINT message = 0;
};

// --- the registrations (the TellMe exports call these) ---

// 0, or -1 refused (nothing changes).
int RegisterGameConnected(int method, GameConnectedCallback callback, HWND window, UINT message);
int RegisterPlayerJoined(int method, PlayerJoinedCallback callback, HWND window, UINT message);
int RegisterPlayerLeftGame(int method, PlayerLeftGameCallback callback, HWND window, UINT message);
int RegisterUserDisconnected(int method, UserDisconnectedCallback callback, HWND window, UINT message);
// Method 0 also clears the enabled flag (game messages are queued again); any other sets it.
int RegisterGameMessReceived(int method, GameMessReceivedCallback callback, HWND window, UINT message);
// Makes the heap record when there is none. Method 0 frees its text and disables it.
int RegisterChatMessReceived(int method, ChatMessReceivedCallback callback, HWND window, UINT message);
int RegisterSpecialChatReceived(int method, SpecialChatReceivedCallback callback, HWND window, UINT message);
// Method 0 clears everything, event included; method 3 stores the event; every accepted method
// but 0 enables it.
int RegisterUDPReceived(int method, UDPReceivedCallback callback, HWND window, UINT message, HANDLE event);
// 1, or 0 refused. After storing: memberName the own member -> the own record is delivered at
// once (while the own game runs); another name -> asked of the lobby server when logged on.
int RegisterUserPublicInfo(
    int method, UserPublicInfoCallback callback, HWND window, UINT message, const char* memberName);
// 0, or -1 when not logged on.
int RegisterCustomServer(HWND window, UINT message);

// CloseDLL's part, before it sets the status to 0: the callbacks and windows of the
// game-message, game-connected, player-left, user-disconnected, player-joined and public-info
// registrations go, and so does a posted public-info record. The UDP, chat, special-chat and
// custom-server registrations stay.
void ClearNotificationsOnClose();

// --- snapshots of the records ---

NotifyRecord<GameConnectedCallback> GetGameConnectedNotify();
NotifyRecord<PlayerJoinedCallback> GetPlayerJoinedNotify();
NotifyRecord<PlayerLeftGameCallback> GetPlayerLeftNotify();
NotifyRecord<UserDisconnectedCallback> GetUserDisconnectedNotify();
NotifyRecord<UserPublicInfoCallback> GetPublicInfoNotify();
GameMessageNotifyRecord GetGameMessageNotify();
// Whether GetGameMessageNotify would say enabled, without its lock.
bool GameMessageDeliveryRegistered();
UdpNotifyRecord GetUdpNotify();
// Default states when the record does not exist.
ChatNotifyState<ChatMessReceivedCallback> GetChatNotify();
ChatNotifyState<SpecialChatReceivedCallback> GetSpecialChatNotify();
CustomServerNotify GetCustomServerNotify();
// While on, the library opens no game chat window of its own.
bool IsChatNotifyEnabled();

// --- the deliveries ---
// The game-connected, player-joined, player-left, user-disconnected, special-chat and
// public-info deliveries go through GetGameNotifier() (GameNotify.h), so tests can record them;
// this is the notifier behind it.
IGameNotifier& RegisteredGameNotifier();

// True when the game was told (called or posted).
bool NotifyGameConnected(int connected);
bool NotifyPlayerJoined();
bool NotifyPlayerLeft(int playerNumber);
bool NotifyUserDisconnected(int ownPlayerNumber);
// While enabled: the text cut to 255 characters and the sender to 31; method 1 calls the
// callback with copies, any other posts pointers into the record, valid until the next special
// chat line or until the registration is turned off. False when the line reached the game
// nowhere (not enabled, no window, or a post that failed): the caller shows it itself.
bool NotifySpecialChat(const std::string& text, const std::string& sender, int kind);
// Only while the own game runs (status 1 or more). A callback gets a record that lives for the
// call; a post hands over a copy kept until the next delivery, CloseDLL or
// ReleasePostedPublicInfo. Returns how it went.
enum class PublicInfoDelivery { None, CalledBack, Posted };
PublicInfoDelivery NotifyPublicInfo(const PublicInfoRecord& record);
// 0 when record is the posted public-info copy (freed now), else -1.
int ReleasePostedPublicInfo(void* record);

// A received game message. False when the registration is off or reaches the game nowhere (no
// callback, no window, a post that failed): the caller queues it. Posted: one block
// {GameMessageInfo; data} (wParam its start, lParam the data) that stays until
// ReleaseGameMessageBuffer(lParam); a post that fails frees it at once.
bool NotifyGameMessage(int key, const void* data, int length);
// 0 when buffer is the lParam of a posted game message (freed now), else -1.
int ReleaseGameMessageBuffer(void* buffer);
// Number of posted game-message blocks not yet released.
int CountGameMessageBuffers();

// A UDP game message whose data and posted record live in the caller (the UDP handler), until
// its next datagram. With a callback it is called; else with a window *posted is set to {key,
// length} and posted; else (the event way) nothing. False when the registration is off or the
// datagram reached the game nowhere (no callback, window or event; a post that failed).
bool NotifyUdpMessage(void* data, int key, int length, GameMessageInfo* posted);
// The same through a registration read before (GetUdpNotify).
bool NotifyUdpMessage(const UdpNotifyRecord& way, void* data, int key, int length, GameMessageInfo* posted);
// Sets the registered event; false without one.
bool SetUdpNotifyEvent();

// Custom data from the game server: posted to the InitializeCustomServer window as (length,
// copy); the copy stays until ReleaseCustomServerMessage. False without a window, or when the
// post failed (the copy is freed then).
bool NotifyCustomServerData(const void* data, int length);
// 0 when buffer is a posted copy (freed now), else -1.
int ReleaseCustomServerMessage(void* buffer);

// The public information of a member from the own membership profile, texts cut to their fields.
PublicInfoRecord PublicInfoFromProfile(const CMemberProfile& profile);
// Copies text into a record's field of size bytes, cut to size - 1 and ended by a zero byte.
void CopyNotifyText(char* field, int size, const std::string& text);
