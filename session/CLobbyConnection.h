// The session's TCP connection to the lobby server: connect, log on or register, the lobby
// requests, log off; its receive thread; and the send pattern, flush retry and worker-thread
// stop that every server connection uses.
//
// Threads: the game's thread makes the object and runs Connect, LogOn and CreateMember; after
// that the requests come from the game's, the lobby window's and the lobby receive thread.
// m_csSend is held around every socket send (never while a reply is awaited); m_csReply guards
// m_pUserGameData together with m_nGetResult; the other numbers are atomic. The socket pointer
// and the thread handles have a mutex of their own (m_mxHandles), held only to copy or swap them.
// The receive thread holds the connection by shared ownership, so the object outlives it.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/WorkerThread.h"
#include "protocol/RQComSoc.h"
#include "session/CMemberProfile.h"
#include "session/SharedSlot.h"
#include "vnwin.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

class MsgCodec;

class CLobbyConnection : public std::enable_shared_from_this<CLobbyConnection> {
public:
    CLobbyConnection();
    // Logs off when still logged on; otherwise only hands the socket back.
    virtual ~CLobbyConnection();
    CLobbyConnection(const CLobbyConnection&) = delete;
    CLobbyConnection& operator=(const CLobbyConnection&) = delete;

    // 1 connected, 0 failed (a box has said why). The object must be held by a shared_ptr.
    int Connect(const std::string& host, int port);
    // 0 logged on (receive thread started), -3 member name in use, -4 refused, -1 not sent or
    // no reply within Settings::replyWaitMs.
    int LogOn();
    // Returns 1 in every case; does nothing when not logged on. noLogOff: no MSG_LOG_OFF.
    virtual int Disconnect(BOOL noLogOff);
    BOOL SendLogOff();

    // --- the lobby requests ---
    // 0 registered and logged on, -3 name in use, 120 obscenity, 122 banned address (refusal
    // then holds the member the server named), -4 refused, -1 not sent, no reply or too old.
    int CreateMember(const CMemberProfile& profile, const std::string& password, std::string& refusal);
    virtual BOOL ChangeMembershipProfile(const CMemberProfile& profile);
    BOOL JoinRoom(int roomId);
    BOOL CreateRoom(const std::string& name, const std::string& description, const std::string& gameType,
        int maxGamers, uint8_t flag, const std::string& password);
    BOOL SendJoinRoom(int roomId);
    BOOL SendCreateRoom(const std::string& name, const std::string& description, const std::string& gameType,
        int maxGamers, uint8_t flag, const std::string& password);
    BOOL SendViewRoom(int roomId);
    BOOL SendGamingProfile(int skillLevel, const std::string& location, const std::string& description);
    void SendGetPublicInfo(const char* member);
    virtual void SendComplaint(const char* member, const char* text);
    BOOL SendFindMember(const std::string& member);
    BOOL SendRemoveMember(const std::string& member);
    BOOL SendSysOpMessage(const std::string& member, const std::string& text);
    BOOL SaveUserGameData(const char* key, const void* data, int length, int number);
    BOOL GetUserGameData(const char* key, int number);
    BOOL SendKeepAliveReply();

    // One request by the send pattern: a codec of its own filled by fill, the send lock, SendMsg
    // and, with flushRounds, WaitForSendFlush. 0 sent, else the failing result (-1, or bytes
    // still pending).
    int SendRequest(int32_t type, const std::function<bool(MsgCodec&)>& fill, bool flushRounds = true);

    RQSocketPtr GetSocket() const;
    bool HasReceiveThread() const;
    // Whether the receive thread this object started is still running.
    bool ReceiveThreadRunning() const;
    std::shared_ptr<vnw::WorkerThread> GetReceiveThread() const;

    // Stopped once the receive thread has ended on a lost connection and reported it: the
    // log-on's wait for the first room ends then instead of at its time limit.
    std::stop_token LostToken() const { return m_lost.get_token(); }
    void MarkLost() { m_lost.request_stop(); }

    // Takes the user-game-data reply (m_pUserGameData and m_nGetResult) under m_csReply.
    void TakeUserGameData(std::vector<uint8_t>& data, int32_t& result);

    // The UDP reachability test's thread, stored by the room handler and stopped by the test.
    SharedSlot<vnw::WorkerThread> m_hUdpTestThread;

    std::atomic<int32_t> m_nPort {0};
    std::atomic<int32_t> m_nSaveSequence {0};
    std::atomic<int32_t> m_nGetSequence {0};
    std::atomic<int32_t> m_nSaveStatus {0}; // 0 none, -2 pending, 1 saved, -1 failed
    std::atomic<int32_t> m_nGetResult {0}; // 0 none, -2 pending, -1 failed, > 0 bytes held
    std::unique_ptr<std::vector<uint8_t>> m_pUserGameData; // under m_csReply
    vnw::CriticalSection m_csReply;
    vnw::CriticalSection m_csSend;

    std::string GetHost() const;

private:
    // Reads the synchronous reply of LogOn or CreateMember into codec: 1 a message, 0 a
    // message the codec refused, -1 nothing readable in time.
    int ReadReply(MsgCodec& codec);
    // Sends a request of LogOn or CreateMember and reads its reply: -1 when either fails, else
    // what answer makes of the reply and ReadReply's result.
    int Exchange(int32_t type, const std::function<bool(MsgCodec&)>& fill,
        const std::function<int(MsgCodec& reply, int read)>& answer);
    void StartReceiveThread();

    mutable std::mutex m_mxHandles; // over the three fields below
    RQSocketPtr m_pSocket;
    std::shared_ptr<vnw::WorkerThread> m_hReceiveThread;
    std::string m_strHost;
    bool m_bSocketClosed = false;
    std::atomic<bool> m_bLoggedOn {false}; // this object set m_bLobbyConnected
    std::stop_source m_lost;
};

// The session's room id last asked for (0: none).
extern std::atomic<int> g_nCurrentRoomId;

// Starts LobbyReceiveThread for the connection; null when no thread could be made.
std::shared_ptr<vnw::WorkerThread> StartLobbyReceiveThread(std::shared_ptr<CLobbyConnection> connection);
// The body of the lobby receive thread.
uint32_t LobbyReceiveThread(std::shared_ptr<CLobbyConnection> connection, std::stop_token stop);

// Lets the lobby receive thread begin handling messages: the tree calls it once it has built
// its first entries. Ignored while no lobby connection is up.
void SignalLobbyWindowReady();

// Fills g_LocalMember's UDP port with one the system says is free; leaves it 0 on failure. The
// port stays bound by this process from then on: the sockets that use it take it over with
// OpenOwnUdpSocket and give it back with ReturnOwnUdpSocket.
void FindLocalUdpPort();
// A UDP socket bound to g_LocalMember's UDP port: the one that holds the port when there is one,
// else a new one. Null after the socket error was shown.
RQSocketPtr OpenOwnUdpSocket();
// A socket still bound to the own UDP port that FindLocalUdpPort found goes on holding it; any
// other is closed.
void ReturnOwnUdpSocket(RQSocketPtr socket);
// Lets go of the held own UDP port (the session ends).
void ReleaseOwnUdpPort();

// Up to rounds times: pause one flush round, then Flush. The last Flush result (0 all sent).
int WaitForSendFlush(RQComSoc* socket, int rounds);

// Stops the worker thread (6 s, then gives up on it with exit code -2) and clears the handle;
// on the thread itself it only clears the handle. TRUE in every case.
BOOL StopWorkerThread(std::shared_ptr<vnw::WorkerThread>& thread);

// Readers of a decoded message's texts and blocks: empty when the field is missing.
std::string GetTextField(const MsgCodec& codec, int index);
std::vector<uint8_t> GetBlockField(const MsgCodec& codec, int index);
