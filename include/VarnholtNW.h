/* VarnholtNW: the game's interface to the QOR.NET service (libVarnholtNW.so).
 *
 * Calling order: InitializeDLL or InitializeTALM once (it blocks through the whole log-on and
 * returns 1 when the member is logged on and the lobby window runs, else 0); register the
 * notifications (the game-message and UDP registrations before a game is joined); let the user
 * form or join a game in the lobby; learn through TellMeGameConnected, or by polling
 * CheckGameConnectStatus, that the game runs; play; GameClose when a match ends; CloseDLL when
 * done with the service, in particular after the status turned to -1.
 *
 * Unless a function says otherwise it returns -1 while the member is not logged on. The
 * functions are called on the game's thread. Callbacks run on the library's own threads, the
 * one that noticed the event; they may call any function here, CloseDLL included. Posted
 * notifications go to vnwin windows (vnwin.h) and carry pointers in wParam and lParam.
 *
 * What the library hands over lives for the duration of a callback; the game copies what it
 * needs. Posted data live as each registration says. A size or length at or below 0 copies,
 * fills and sends nothing. */
#ifndef VARNHOLTNW_H
#define VARNHOLTNW_H

#include <stddef.h>

#include "vnwin.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VARNHOLTNW_BUILDING)
#define VARNHOLTNW_API __attribute__((visibility("default")))
#else
#define VARNHOLTNW_API
#endif

#ifdef __cplusplus
#define VARNHOLTNW_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define VARNHOLTNW_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Structures handed to the game ----------------------------------------------------------- */

/* A member's public information (TellMeUserPublicInfo). 120 bytes; each text ends in a zero
 * byte and is cut to its field's size less one. The codes' meanings are those of the
 * membership profile. */
typedef struct PublicInfoRecord {
    char memberName[25];
    char city[50];
    char state[4];
    char country[31];
    unsigned short cdRomCode;
    unsigned short microphoneCode;
    unsigned char ageCode;
    unsigned char sexCode;
    unsigned char connectionSpeedCode;
    unsigned char monitorCode;
    unsigned char ramCode;
    unsigned char cpuCode;
} PublicInfoRecord;

VARNHOLTNW_STATIC_ASSERT(sizeof(PublicInfoRecord) == 120, "PublicInfoRecord is 120 bytes");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, memberName) == 0, "PublicInfoRecord.memberName");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, city) == 25, "PublicInfoRecord.city");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, state) == 75, "PublicInfoRecord.state");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, country) == 79, "PublicInfoRecord.country");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, cdRomCode) == 110, "PublicInfoRecord.cdRomCode");
VARNHOLTNW_STATIC_ASSERT(
    offsetof(PublicInfoRecord, microphoneCode) == 112, "PublicInfoRecord.microphoneCode");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, ageCode) == 114, "PublicInfoRecord.ageCode");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, sexCode) == 115, "PublicInfoRecord.sexCode");
VARNHOLTNW_STATIC_ASSERT(
    offsetof(PublicInfoRecord, connectionSpeedCode) == 116, "PublicInfoRecord.connectionSpeedCode");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, monitorCode) == 117, "PublicInfoRecord.monitorCode");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, ramCode) == 118, "PublicInfoRecord.ramCode");
VARNHOLTNW_STATIC_ASSERT(offsetof(PublicInfoRecord, cpuCode) == 119, "PublicInfoRecord.cpuCode");

/* Kinds of a special chat line (SpecialChatInfo.kind). */
#define SPECIAL_CHAT_MODERATOR 1
#define SPECIAL_CHAT_PRIVATE 2
#define SPECIAL_CHAT_SYSTEM_OPERATOR 3

/* Who sent a special chat line, and what kind it is. */
typedef struct SpecialChatInfo {
    char senderName[32]; /* ends in a zero byte, cut to 31 characters */
    int kind; /* SPECIAL_CHAT_... */
} SpecialChatInfo;

VARNHOLTNW_STATIC_ASSERT(sizeof(SpecialChatInfo) == 36, "SpecialChatInfo is 36 bytes");
VARNHOLTNW_STATIC_ASSERT(offsetof(SpecialChatInfo, kind) == 32, "SpecialChatInfo.kind");

/* Another player's address for datagrams of the game's own (GetUDPPlayerData). 38 bytes are
 * used; the structure is 40 bytes long. */
typedef struct UdpPlayerData {
    DWORD address; /* IPv4 address, in network byte order */
    int udpPort; /* the player's UDP port */
    int nameLength; /* length of memberName in characters */
    char memberName[26]; /* ends in a zero byte; member names are at most 25 characters */
} UdpPlayerData;

VARNHOLTNW_STATIC_ASSERT(sizeof(UdpPlayerData) == 40, "UdpPlayerData is 40 bytes");
VARNHOLTNW_STATIC_ASSERT(offsetof(UdpPlayerData, address) == 0, "UdpPlayerData.address");
VARNHOLTNW_STATIC_ASSERT(offsetof(UdpPlayerData, udpPort) == 4, "UdpPlayerData.udpPort");
VARNHOLTNW_STATIC_ASSERT(offsetof(UdpPlayerData, nameLength) == 8, "UdpPlayerData.nameLength");
VARNHOLTNW_STATIC_ASSERT(offsetof(UdpPlayerData, memberName) == 12, "UdpPlayerData.memberName");

/* What wParam points to when a game message or a UDP game message is posted; lParam points to
 * the message's data. */
typedef struct GameMessageInfo {
    int key; /* the player number the message was addressed to */
    int length; /* bytes of data */
} GameMessageInfo;

VARNHOLTNW_STATIC_ASSERT(sizeof(GameMessageInfo) == 8, "GameMessageInfo is 8 bytes");

/* Notification registrations ------------------------------------------------------------- */

/* The first argument of every TellMe function: how the notification reaches the game. */
#define NOTIFY_OFF 0 /* callback and window must be NULL */
#define NOTIFY_CALLBACK 1 /* callback must be given, window NULL */
#define NOTIFY_POST 2 /* window must be given, callback NULL; message is posted to it */
#define NOTIFY_EVENT 3 /* TellMeUDPReceived only: the event is set */

/* One callback type per registration; posted forms are (wParam, lParam). */

/* Game connected: 1 when the status turns to 1 (the own game runs), 0 when it turns to -1
 * (the connection is lost); other changes tell nothing. Posted: (1 or 0, 0). */
typedef void (*GameConnectedCallback)(int connected);

/* Another member joined the own running game (the status was raised first). Posted: (0, 0). */
typedef void (*PlayerJoinedCallback)(void);

/* Another player left the own running game. Posted: (playerNumber, 0). */
typedef void (*PlayerLeftGameCallback)(int playerNumber);

/* The room server took the own member out of the running game. Posted: (ownPlayerNumber, 0). */
typedef void (*UserDisconnectedCallback)(int ownPlayerNumber);

/* A game message arrived. Posted: (GameMessageInfo*, the data); both stay valid until the game
 * passes the lParam to FreeGameMessageBuffer. Without a registration, and whenever it reaches
 * the game nowhere (a post that fails), messages are queued for RecvTCPMessage and its kin;
 * the queue holds at most 10,000 unread messages (a setting), and while it is full every
 * arriving message is dropped, the connection staying up. */
typedef void (*GameMessReceivedCallback)(void* data, int key, int length);

/* A UDP game message arrived (its data cut to 512 bytes). Posted: (GameMessageInfo*, the data);
 * both stay valid until the next UDP game message arrives. */
typedef void (*UDPReceivedCallback)(void* data, int key, int length);

/* Never called: while this registration is on, the library opens no game chat window of its
 * own. */
typedef void (*ChatMessReceivedCallback)(const char* text);

/* A moderator or system operator message, or a private chat line (text cut to 255
 * characters). Posted: (SpecialChatInfo*, the text); both stay valid until the next special
 * chat line or until the registration is turned off. */
typedef void (*SpecialChatReceivedCallback)(const char* text, SpecialChatInfo info);

/* The public information asked for with TellMeUserPublicInfo, while the own game runs.
 * Posted: (PublicInfoRecord*, 0); the record stays valid until the next public information
 * arrives or CloseDLL, and may be released earlier with FreeGameMessageBuffer. */
typedef void (*UserPublicInfoCallback)(PublicInfoRecord* info);

/* Every TellMe function stores its registration and returns 0, or -1 when method, callback
 * and window break the rules of NOTIFY_OFF, NOTIFY_CALLBACK and NOTIFY_POST (the old
 * registration then stays). None needs a log-on. CloseDLL turns off the game-connected,
 * player-joined, player-left, user-disconnected, game-message and public-info registrations;
 * a delivery that had begun before may still reach the game until CloseDLL returns. */
VARNHOLTNW_API int TellMeChatMessReceived(
    int method, ChatMessReceivedCallback callback, HWND window, UINT message);
VARNHOLTNW_API int TellMeGameConnected(int method, GameConnectedCallback callback, HWND window, UINT message);
VARNHOLTNW_API int TellMeGameMessReceived(
    int method, GameMessReceivedCallback callback, HWND window, UINT message);
VARNHOLTNW_API int TellMePlayerJoined(int method, PlayerJoinedCallback callback, HWND window, UINT message);
VARNHOLTNW_API int TellMePlayerLeftGame(
    int method, PlayerLeftGameCallback callback, HWND window, UINT message);
VARNHOLTNW_API int TellMeSpecialChatReceived(
    int method, SpecialChatReceivedCallback callback, HWND window, UINT message);
/* NOTIFY_EVENT sets event (a vnwin event) for each datagram; the game then takes it with
 * RecvUDPMessage. The event is tied to the UDP socket (vnwin_EventSelect), so it counts as set
 * while a datagram waits unread, and a wait on it returns at once until RecvUDPMessage took
 * it. The UDP receive thread starts only when this registration is on as the game's UDP
 * connection opens. */
VARNHOLTNW_API int TellMeUDPReceived(
    int method, UDPReceivedCallback callback, HWND window, UINT message, HANDLE event);
VARNHOLTNW_API int TellMeUserDisconnected(
    int method, UserDisconnectedCallback callback, HWND window, UINT message);
/* Also asks for memberName's public information. Returns 1, or 0 (not -1) when refused. */
VARNHOLTNW_API int TellMeUserPublicInfo(
    int method, UserPublicInfoCallback callback, HWND window, UINT message, const char* memberName);
/* Custom data from the game server are posted to window as (length, copy); each copy stays valid
 * until the game passes it to FreeCustomServerMessage. 0, or -1 when not logged on. */
VARNHOLTNW_API int InitializeCustomServer(HWND window, UINT message);

/* Life cycle ------------------------------------------------------------------------------ */

/* Logs on to the lobby server at lobbyHost:lobbyPort through the log-in dialog and starts the
 * lobby window; 1 on success, else 0 (and the library has called CloseDLL). A second call
 * while a session runs shows a box, ends the first session and returns 0. */
VARNHOLTNW_API int InitializeDLL(const char* lobbyHost, int lobbyPort);

/* As InitializeDLL; udpPort above 0 is the game's own UDP port, and the library then opens no
 * UDP game connection of its own; any other value lets the library find a port of its own.
 * gameWindow is not used. */
VARNHOLTNW_API int InitializeTALM(const char* lobbyHost, int lobbyPort, HWND gameWindow, int udpPort);

/* Ends the local player's part in the game and brings the lobby window back; 1. A TCP game
 * message that SendTCPMessage or SendTCPPointMessage took (returned 1) before GameClose has
 * left ahead of the leave and still reaches the players who stay in the game. That it arrived
 * is all: a game that must know its last message was read has the reader answer it first.
 * UDP game messages carry no such promise. */
VARNHOLTNW_API int GameClose(void);

/* Ends the session; 1, or 0 when no session runs. Safe from any thread, also from inside a
 * callback; it never waits on the calling thread for that thread itself. The session's
 * state ends with it (a UDP port given, a hidden lobby, a game running); only the
 * registrations that CloseDLL leaves on stay. A later InitializeDLL or InitializeTALM starts as
 * the first did. */
VARNHOLTNW_API int CloseDLL(void);

/* Status and players ---------------------------------------------------------------------- */

/* -1 connection lost, 0 no game, 1 the own game runs, 1 + n with n joined players not yet
 * activated. The status turns to -1 only when a connection fails or closes: the library has no
 * time-out of its own for a service or a player that goes silent, so a game that needs one
 * (a player who stops answering, a stalled service) keeps its own and ends the game itself. */
VARNHOLTNW_API int CheckGameConnectStatus(void);
/* 0 when a player with that number is in the game, else -1. */
VARNHOLTNW_API int CheckPlayerConnectStatus(int playerNumber);
VARNHOLTNW_API int GetMyPlayerNumber(void);
/* The number of players (while the game runs: the activated ones). highestNumberText, when
 * given, receives the highest player number as decimal text: it must hold 12 bytes. */
VARNHOLTNW_API int GetNumberOfPlayers(char* highestNumberText);
/* Copies the member name of the player with that number into nameOut, which must hold 26
 * bytes (no more are written); 1, or 0 when there is none or nameOut is NULL. */
VARNHOLTNW_API int GetPlayerXName(char* nameOut, WORD playerNumber);
/* The player number of the first player not yet activated; -1 when none or the status is
 * below 2. */
VARNHOLTNW_API int GetNewPlayersIndex(void);
/* While the status is 2 or more: activates the player with that number and lowers the status
 * by one (also when there is no such player). Returns the status. */
VARNHOLTNW_API int ActivateNewPlayerX(int playerNumber);
/* 1 when the own member joined a game already in progress and it still runs, else 0 (also
 * when not logged on). */
VARNHOLTNW_API int WasGameRunning(void);

#define POPULATION_ALL_ROOMS 1
#define POPULATION_ROOM 2
/* The members in all rooms, or in the entered room (-1 when none is entered). */
VARNHOLTNW_API int GetServerPopulation(int which);

#define PING_LOBBY_SERVER 0
#define PING_ROOM_SERVER 1
#define PING_GAME_SERVER 2
#define PING_PLAYER 3 /* not usable: shows a box and returns -1 */
/* An ICMP round trip to a server of the service in milliseconds, or -1. */
VARNHOLTNW_API int PingTime(int method);

/* Windows --------------------------------------------------------------------------------- */

VARNHOLTNW_API void ShowGatheringPlace(void);
/* Also keeps the library's message boxes from showing until ShowGatheringPlace. */
VARNHOLTNW_API void HideGatheringPlace(void);
/* The lobby window's handle; NULL when not logged on or when it does not exist. */
VARNHOLTNW_API HWND GetGatheringPlaceHwnd(void);
VARNHOLTNW_API void ShowGameChat(void);
VARNHOLTNW_API void HideGameChat(void);
/* The game chat window's handle; NULL when not logged on or when there is none. */
VARNHOLTNW_API HWND GetGameChatHwnd(void);
/* Not functional: shows a box and returns 0. */
VARNHOLTNW_API int SuppressMsgBox(void);

/* Requests -------------------------------------------------------------------------------- */

/* Sets a state of the own game on the room server; nothing when not logged on. */
VARNHOLTNW_API void SetGameState(int kind, int value);
/* Sends a line to the game's chat: 1 sent, 0 not sent (no game server, or text NULL). */
VARNHOLTNW_API int SendChatMessage(const char* text);
/* Files a complaint about member target; 1. */
VARNHOLTNW_API int SendUserComplaint(const char* target, const char* text);

/* Game messages over TCP ------------------------------------------------------------------- */

/* These return -1 also while the game's message connection is not up. The send functions here
 * and below (UDP, custom server, buffer slots, SaveUserGameData) send a length of 0 as an empty
 * block; data NULL sends nothing. */

/* Sends data to every other player: 1 sent, 0 not sent. At most 65519 bytes; a longer message
 * returns 0 and changes nothing. */
VARNHOLTNW_API int SendTCPMessage(const void* data, WORD length);
/* Sends data to one player: 1 or 0. At most 65511 bytes, as SendTCPMessage; a player number
 * that no player in the game has returns 0 and sends nothing. */
VARNHOLTNW_API int SendTCPPointMessage(int toPlayer, const void* data, WORD length);
/* Waits for the first queued message whose key is type and takes it, copying at most size
 * bytes (the rest of a longer message is lost); the bytes copied. -1 also when the connection
 * ends while waiting, and at once for a NULL buffer, which takes nothing. */
VARNHOLTNW_API int RecvTCPMessage(void* buffer, WORD size, int type);
/* Copies the first queued message whose key is type without taking it; the bytes copied, -2
 * when none is queued. */
VARNHOLTNW_API int PeekForTCPMessage(void* buffer, WORD size, int type);
/* Waits until a message whose key is type is queued (it stays queued); 0, or -1 when the
 * connection ends while waiting. */
VARNHOLTNW_API int WaitForTCPMessage(WORD type);
/* 0 when a message is queued; -2 when none is, or the receiving has not started. */
VARNHOLTNW_API int CheckForAnyTCPMessage(void);
/* Releases a posted game message (buffer is its lParam) or a posted PublicInfoRecord; 0, or -1
 * for a pointer the library did not hand out (nothing is freed) or when not logged on. */
VARNHOLTNW_API int FreeGameMessageBuffer(void* buffer);

/* Game messages over UDP ------------------------------------------------------------------- */

/* These return -1 also while the game has no UDP connection of the library's. A message too
 * long for one datagram returns 0. */
VARNHOLTNW_API int SendUDPMessage(const void* data, WORD length);
/* As SendUDPMessage, to one player; a player number that no player in the game has returns 0. */
VARNHOLTNW_API int SendUDPPointMessage(int toPlayer, const void* data, WORD length);
/* 1 when a datagram waits, else 0. */
VARNHOLTNW_API int CheckForAnyUDPMessage(void);
/* Takes one datagram: copies at most size bytes of a game message's data into buffer and its
 * key into keyOut and returns the bytes copied; 0 when the datagram was no game message or on
 * a socket error; -1 when nothing waits, and for a NULL buffer, which takes nothing. */
VARNHOLTNW_API int RecvUDPMessage(void* buffer, int size, DWORD* keyOut);
/* Fills out with the address, UDP port and name of the player with that number; 1, or -1 when
 * there is none or out is NULL. */
VARNHOLTNW_API int GetUDPPlayerData(int playerNumber, UdpPlayerData* out);

/* Custom server data ----------------------------------------------------------------------- */

/* These return -1 also without a game-server connection. */
VARNHOLTNW_API int SendCustomServerMessage(const void* data, int length);
/* Releases a copy posted to the InitializeCustomServer window; 0, or -1 for a pointer the
 * library did not hand out (nothing is freed) or when not logged on. */
VARNHOLTNW_API int FreeCustomServerMessage(void* buffer);
/* Stores data in the game's buffer slot (0 to 32767): 1 sent, 0 not sent (another slot
 * number among them). */
VARNHOLTNW_API int SetGameServerBufferData(const void* data, int length, int slot);
/* Polled: the first call asks for the slot, fills buffer with size zero bytes and returns 0;
 * later calls return 0 until the reply is there, then copy at most size bytes of it and
 * return 1. */
VARNHOLTNW_API int GetGameServerBufferData(void* buffer, int size, int slot);

/* Game options ----------------------------------------------------------------------------- */

/* The longest value GetGameOption writes, its zero byte included. */
#define GAME_OPTION_VALUE_SIZE 256
/* Copies the value of the room's game option name (letter case counts) into valueOut, which
 * must hold GAME_OPTION_VALUE_SIZE bytes: at most 255 characters and the zero byte are
 * written. 1, or 0 when there is no such option. */
VARNHOLTNW_API int GetGameOption(const char* name, char* valueOut);

/* Data kept by the service ----------------------------------------------------------------- */

/* With data: asks the lobby server to keep length bytes under key and number; -2 when the
 * request went out (pending), -1 when it did not. A NULL key returns -1 at once, asks nothing
 * and leaves the state of the last save as it was. With data NULL: the state of the last save,
 * 1 saved, -1 failed, -2 still pending. */
VARNHOLTNW_API int SaveUserGameData(const void* data, int length, const char* key, int number);
/* Polled: 0 while the data are asked for, then the bytes copied (at most size), or -1. */
VARNHOLTNW_API int GetUserGameData(void* buffer, int size, const char* key, int number);
/* Posts a game's result (1 to 255 bytes of results; gameId is 16 bytes; number 1 to 255, else
 * sent as 0) to the service's results program over HTTP; 0 when it was posted, else -1. Data
 * outside 1 to 255 bytes, or no game-server connection, give -1 without contacting any server.
 * Blocks the calling thread for the exchange, which is bounded in time. */
VARNHOLTNW_API int SaveGameResultData(const void* results, int length, const BYTE* gameId, int number);
/* Fetches the global game data numbered id over HTTP and copies at most size bytes; the bytes
 * copied, or -1 on any failure. Blocks the calling thread, bounded in time. */
VARNHOLTNW_API int GetGlobalGameData(void* buffer, int size, int id);

#ifdef __cplusplus
}
#endif

#endif /* VARNHOLTNW_H */
