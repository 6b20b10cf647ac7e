// The game connections against scripted peers on 127.0.0.1.
#pragma once

#include "tests/unit/gameconn/GameConnFixture.h"
#include "tools/fakeservice/ScriptedPeer.h"
#include "tools/fakeservice/UdpPeer.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;
using fakeservice::Field;
using fakeservice::Script;
using fakeservice::ScriptedPeer;
using fakeservice::UdpPeer;

inline Field I(int index, int32_t value)
{
    return Field::I(index, value);
}
inline Field S(int index, std::string text)
{
    return Field::S(index, std::move(text));
}
inline Field B(int index, std::string data)
{
    return Field::B(index, std::move(data));
}

// A socket of the manager's behind an object that has no system descriptor, as a socket from
// another Winsock library would be: the receive thread must read it through its framing.
class NoDescriptorSocket final : public RQComSoc {
public:
    explicit NoDescriptorSocket(RQSocketPtr inner)
        : m_inner(std::move(inner))
    {
    }
    uint32_t Resolve(const char* host) override { return m_inner->Resolve(host); }
    int Open(uint32_t address, int port) override { return m_inner->Open(address, port); }
    int Close() override { return m_inner->Close(); }
    int Connect(uint32_t address, int port) override { return m_inner->Connect(address, port); }
    int Recv(void* buffer, int length, int peek) override { return m_inner->Recv(buffer, length, peek); }
    int Send(const void* buffer, int length) override { return m_inner->Send(buffer, length); }
    int Wait(int forWriting, int seconds) override { return m_inner->Wait(forWriting, seconds); }
    int WaitMs(int forWriting, int milliseconds) override
    {
        return m_inner->WaitMs(forWriting, milliseconds);
    }
    int Available() override { return m_inner->Available(); }
    int ReceiveMsgNoWait() override { return m_inner->ReceiveMsgNoWait(); }
    int ReceiveMsg(int mode) override { return m_inner->ReceiveMsg(mode); }
    int GetMsg(void* buffer, int max, int peek) override { return m_inner->GetMsg(buffer, max, peek); }
    int SendMsg(const void* buffer, int length) override { return m_inner->SendMsg(buffer, length); }
    int Flush() override { return m_inner->Flush(); }
    int GetLastError() override { return m_inner->GetLastError(); }
    int SetOption(int option, int value) override { return m_inner->SetOption(option, value); }
    int GetOption(int option) override { return m_inner->GetOption(option); }

private:
    RQSocketPtr m_inner;
};

// The system call a thread of this process is blocked in, -1 when it runs.
inline long BlockedIn(pid_t thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return in >> number ? number : -1;
}

inline bool InPoll(pid_t thread)
{
    long number = BlockedIn(thread);
    return number == SYS_poll || number == SYS_ppoll;
}

inline bool InFutex(pid_t thread)
{
    return BlockedIn(thread) == SYS_futex;
}

inline bool InRecv(pid_t thread)
{
    return BlockedIn(thread) == SYS_recvfrom;
}

inline pid_t ThisThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// A TCP port on 127.0.0.1 that refuses connections while the object lives: bound, never listening.
class RefusingPort {
public:
    RefusingPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(m_fd); }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class GameLoopback : public GameConnTest {
protected:
    // A game-server connection to the peer, held by the session as the room side holds it.
    std::shared_ptr<CGameServerConnection> ConnectGameServer(uint16_t port, bool thread = true)
    {
        auto connection = std::make_shared<CGameServerConnection>();
        connection->SetServer("127.0.0.1", port);
        theApp.m_pGameServerConnection.Set(connection);
        EXPECT_EQ(connection->Connect(), 1);
        if (thread) {
            auto started = connection->StartReceiveThread();
            EXPECT_NE(started, nullptr);
            if (started)
                m_threads.push_back(started);
        }
        return connection;
    }

    // A receive thread that disconnected its own connection is let go of and may still be in
    // the recording UI: the fixture waits for every thread it started before taking it down.
    void TearDown() override
    {
        if (auto server = theApp.m_pGameServerConnection.Take())
            server->Disconnect();
        for (const auto& thread : m_threads)
            EXPECT_TRUE(thread->WaitUntilEnded(vnw::GetSettings().threadStopMs)) << "a receive thread hangs";
        m_threads.clear();
        GameConnTest::TearDown();
    }

    // A game-message connection to a relay, as MSG_GAME_ADDRESS makes it.
    std::shared_ptr<CGameMsgConnection> ConnectRelay(uint16_t port)
    {
        theApp.m_bGameServerConnected = true;
        auto connection = std::make_shared<CGameMsgConnection>();
        theApp.m_pGameMsgConnection.Set(connection);
        EXPECT_EQ(connection->Connect("127.0.0.1", port), 1);
        return connection;
    }

    static std::string Take(CGameMsgHandler& handler, int size, int32_t key, int* result = nullptr)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        int n = handler.Take(buffer.data(), size, key);
        if (result)
            *result = n;
        return n < 0 ? std::string() : buffer.substr(0, static_cast<size_t>(n));
    }

    static std::vector<int32_t> Types(const ScriptedPeer& peer)
    {
        std::vector<int32_t> types;
        for (const auto& message : peer.Received())
            types.push_back(message.type);
        return types;
    }

    // The room the member is in, as the lobby tree's entry holds it.
    void EnterRoom(int kind)
    {
        m_room.m_nRoomKind = kind;
        g_LocalMember.m_pCurrentRoom = &m_room;
    }

    CRoomItemData m_room;
    std::vector<std::shared_ptr<vnw::WorkerThread>> m_threads;
};
