// The session's TCP connection to the server of the room the member is in: connect and
// introduce the member, the room requests (games, join answers, invitations, game state, chat,
// the UDP test), leave; and its receive thread, whose messages go to a CRoomMsgHandler.
//
// Threads: the lobby receive thread connects it and starts the thread; requests come from the
// lobby window's thread (tree actions, chat), the game's thread (SetGameState, GameClose) and
// the room receive thread itself (answers, keep-alive replies); Disconnect from whichever thread
// changes the room or ends the session. m_csSend is held around every socket send and its flush
// rounds, never longer. The host, the socket and the thread handle have a mutex of their own
// (m_mxHandles), held only to copy or swap them. The object must be held by a shared_ptr: the
// receive thread shares it, so the object outlives the thread.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/WorkerThread.h"
#include "protocol/RQComSoc.h"
#include "vnwin.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

class MsgCodec;

class CRoomConnection : public std::enable_shared_from_this<CRoomConnection> {
public:
    CRoomConnection();
    // Does not disconnect; only a socket that Disconnect did not hand back is closed.
    virtual ~CRoomConnection();
    CRoomConnection(const CRoomConnection&) = delete;
    CRoomConnection& operator=(const CRoomConnection&) = delete;

    // The room server's host and port, copied in by the tree from the room's entry.
    virtual void SetServer(const std::string& host, int port);
    // 1 connected and introduced with MSG_MEMBER_INFO, 0 failed (a socket failure has been
    // shown, and the socket is closed again).
    virtual int Connect();
    // Starts RoomReceiveThread and keeps its handle; false when it could not start.
    virtual bool StartReceiveThread();
    // Does nothing while CLobbyApp::m_bRoomConnected is clear. Otherwise ends the game-server
    // connection, says MSG_LEAVE, clears the flag, closes the socket, empties the game options
    // and stops the receive thread (a prompt or box open on it ends with its default answer).
    virtual void Disconnect();

    // --- the room requests (TRUE when sent) ---
    // Makes the game-server connection first; FALSE after a box when it cannot be made.
    BOOL CreateGame(const std::string& name, int a, int b, int c, int d, int e, int f);
    BOOL JoinGame(const std::string& game, const std::string& text, int a, int b);
    BOOL SendInvitation(const std::string& game, int a, int b, const std::string& member);
    // Accepting connects to the game's server before MSG_INVITATION_REPLY goes out with 1; any
    // failure answers 0 and ends the join wait. TRUE when no failure happened (also for a decline).
    BOOL AnswerInvitation(const std::string& inviter, int accept, const std::string& game);
    BOOL AnswerJoinRequest(const std::string& requester, int approve);
    BOOL LeaveGame();
    void SetGameState(int kind, int value);
    BOOL SendUdpTestRequest();
    // Without an entered room: a box, and nothing is sent.
    virtual BOOL SendRoomChat(const std::string& text);
    BOOL SendPrivateChat(const std::string& recipient, const std::string& text);

    // --- the senders, each building its one message ---
    BOOL SendMemberInfo(uint8_t status, const std::string& location, const std::string& description,
        const std::string& address, int udpPort);
    BOOL SendLeave();
    BOOL SendCreateGame(const std::string& name, int a, int b, int c, int d, int e, int f);
    BOOL SendJoinGame(const std::string& game, const std::string& text, int a, int b);
    BOOL SendInvite(const std::string& game, int a, int b, const std::string& member);
    BOOL SendInvitationReply(const std::string& inviter, int answer);
    BOOL SendChatMsg(const std::string& text);
    BOOL SendPrivateChatMsg(const std::string& recipient, const std::string& text);
    BOOL SendKeepAliveReply();

    // One request by the send pattern: a codec of its own filled by fill, the send lock,
    // SendMsg and, when bytes are still pending, the flush rounds. 0 sent, else the failing result.
    int SendRequest(int32_t type, const std::function<bool(MsgCodec&)>& fill);

    RQSocketPtr GetSocket() const;
    std::string GetServer() const;
    int GetPort() const { return m_nPort.load(); }
    // Whether the receive thread this object started is still running.
    bool ReceiveThreadRunning() const;

    vnw::CriticalSection m_csSend;

private:
    mutable std::mutex m_mxHandles; // over the four fields below
    std::shared_ptr<vnw::WorkerThread> m_hReceiveThread;
    RQSocketPtr m_pSocket;
    std::string m_strServer;
    bool m_bSocketClosed = false;
    std::atomic<int> m_nPort {0};
    std::atomic<bool> m_bDisconnected {false}; // this object's Disconnect has run
};

// The body of the room receive thread: reads whole frames in slices of Settings::receiveSliceMs
// and hands them to a CRoomMsgHandler until the room is left, the library closes, the thread is
// told to stop or the socket fails (then one box per loaded library and the status -1).
uint32_t RoomReceiveThread(std::shared_ptr<CRoomConnection> connection, std::stop_token stop);

// Makes a new room connection; null when none can be made.
using RoomConnectionMaker = std::shared_ptr<CRoomConnection> (*)();

inline std::atomic<RoomConnectionMaker>& RoomConnectionMakerSlot()
{
    static std::atomic<RoomConnectionMaker> s_maker {nullptr};
    return s_maker;
}

// Installs a maker of the test's own (null: the library's own room connection again).
inline void SetRoomConnectionMaker(RoomConnectionMaker maker)
{
    RoomConnectionMakerSlot().store(maker);
}

inline std::shared_ptr<CRoomConnection> MakeRoomConnection()
{
    RoomConnectionMaker maker = RoomConnectionMakerSlot().load();
    return maker ? maker() : std::make_shared<CRoomConnection>();
}
