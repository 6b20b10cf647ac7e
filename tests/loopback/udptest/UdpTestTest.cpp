// The UDP reachability test against a UDP peer on 127.0.0.1 that echoes, stays silent or
// answers late, with the time limits shortened.
#include "platform/Registry.h"
#include "platform/SecretStore.h"
#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CUdpGameConnection.h"
#include "session/CUdpTest.h"
#include "tools/fakeservice/UdpPeer.h"

#include "RecordingUi.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Runs CUdpTest and its thread against a scripted UDP peer and checks how the test can end: an
// echo marks UDP as working, the time limit brings this failure box, and closing or stopping ends
// it quietly. SetUp puts the shared globals into the state of a member in a room with an operation
// pending, and StartAt opens the test, starts it and launches its thread, in that order. The user
// interface is a recorder, so outcomes are read from its logged calls, and the box text must match
// to the letter. The last tests follow the member's own UDP port from its discovery to the game's
// connection.
const std::string kFailureBox
    = "Box|We are unable to successfully complete UDP messsage\ntransmission with your current Internet "
      "Connection.\n\nYou may be behind a firewall.  You will need to establish \na different connection in "
      "order to play this game.|48";

// Whether another socket of the system could bind the UDP port now.
bool PortIsFree(int port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

class UdpTestTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Registry and secret store live in memory, so a run neither reads nor changes what the
        // user has stored.
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        vnw::SetSecretStore(vnw::MakeMemorySecretStore());
        m_ui.Install();
        auto& settings = vnw::GetSettings();
        // A probe about every 100 ms with a limit of one second keeps even the silent-peer tests
        // short.
        settings.udpTestProbeWaitMs = 100;
        settings.udpTestLimitSeconds = 1;
        settings.threadStopMs = 3000;

        auto table = std::make_shared<FrmtCtrl>();
        ASSERT_TRUE(MsgDef().Define(table.get()));
        g_pMsgTable.Set(table);
        // The deleter pairs Cleanup with a Startup that succeeded, whenever the last reference
        // goes, even if an assertion ends SetUp early.
        auto manager = std::shared_ptr<RQComMgr>(new RQComMgr, [](RQComMgr* m) {
            if (m->GetStartupCount() > 0)
                m->Cleanup();
            delete m;
        });
        ASSERT_EQ(manager->Startup(), 0);
        theApp.m_pComMgr.Set(manager);
        m_lobby = std::make_shared<CLobbyConnection>();
        theApp.m_pLobbyConnection.Set(m_lobby);
        theApp.m_bRoomConnected = true;

        g_LocalMember.SetName("Alice");
        g_LocalMember.m_nUdpPort = 0; // the system's choice
        g_LocalMember.m_bUdpWorks = false;
        // Set beforehand so that the tests can see the end of the UDP test clear it.
        g_LocalMember.m_bOperationPending = true;
        m_test = std::make_shared<CUdpTest>();
        theApp.m_pUdpTest.Set(m_test);
    }

    void TearDown() override
    {
        // The thread is joined first because it works with the globals that the following lines
        // take away or reset.
        if (auto thread = m_lobby->m_hUdpTestThread.Take())
            thread->Join(5000);
        theApp.m_pUdpTest.Take();
        m_test.reset();
        theApp.m_pLobbyConnection.Take();
        m_lobby.reset();
        theApp.m_bRoomConnected = false;
        g_bClosing = false;
        g_LocalMember.m_bUdpWorks = false;
        g_LocalMember.m_bOperationPending = false;
        g_LocalMember.SetName("");
        theApp.m_pComMgr.Take();
        g_pMsgTable.Take();
        vnw::GetSettings() = vnw::Settings();
        m_ui.Uninstall();
        vnw::SetRegistry(nullptr);
        vnw::SetSecretStore(nullptr);
    }

    // Opens the test at the peer and starts its thread as the room handler does.
    void StartAt(const fakeservice::UdpPeer& echo)
    {
        ASSERT_TRUE(m_test->Open("127.0.0.1", echo.Port()));
        // Read before the thread runs, since an immediate echo can end the test before the caller
        // looks at the port.
        const vnw::WsSockAddrIn* local = m_test->GetSocket()->GetLocalAddress();
        ASSERT_NE(local, nullptr);
        m_localPort = ntohs(local->sin_port);
        ASSERT_TRUE(m_test->Start());
        auto thread = StartUdpTestThread();
        ASSERT_NE(thread, nullptr);
        // The lobby connection holds the handle: Ended and TearDown join the thread through it,
        // and CUdpTest::Close is expected to clear it.
        m_lobby->m_hUdpTestThread.Set(thread);
    }

    // Waits for the test thread to end; false when it is still running after limit.
    bool Ended(std::chrono::milliseconds limit)
    {
        // No handle counts as ended, which is the state after CUdpTest::Close. The local copy
        // keeps the thread object alive during the join.
        auto thread = m_lobby->m_hUdpTestThread.Get();
        return !thread || thread->Join(static_cast<int>(limit.count()));
    }

    // Matching is by prefix: "Box" counts boxes with any text, while "UpdateButtons|1" leaves out
    // calls with a different first argument.
    int Count(const std::string& prefix) { return static_cast<int>(m_ui.CallsStartingWith(prefix).size()); }

    vnwtest::RecordingUi m_ui;
    std::shared_ptr<CLobbyConnection> m_lobby;
    std::shared_ptr<CUdpTest> m_test;
    uint16_t m_localPort = 0; // the test socket's port, from Open
};

} // namespace

TEST_F(UdpTestTest, AnEchoAtOnceEndsTheTestAfterOneProbeWithOneUpdate)
{
    fakeservice::UdpPeer echo(/*echo=*/true);
    StartAt(echo);
    ASSERT_TRUE(Ended(5s));
    EXPECT_TRUE(g_LocalMember.m_bUdpWorks);
    EXPECT_FALSE(g_LocalMember.m_bOperationPending);
    EXPECT_EQ(Count("UpdateButtons|1"), 1);
    EXPECT_EQ(Count("SimpleText|(parts)|-1"), 1);
    EXPECT_EQ(Count("Box"), 0);

    // The peer records after it echoes; a marker sent after the test's end comes in behind
    // every probe.
    fakeservice::UdpPeer marker;
    // The marker makes the count exact: once two datagrams are in, a second probe would have shown
    // up as a third one or in the marker's place.
    marker.SendTo(echo.Port(), {0});
    ASSERT_TRUE(echo.WaitReceived(2, 2s));
    auto received = echo.Received();
    ASSERT_EQ(received.size(), 2u) << "one probe, then the marker";
    const auto& probe = received[0].message;
    ASSERT_TRUE(probe.decoded);
    EXPECT_EQ(probe.type, MSG_HELLO);
    EXPECT_EQ(probe.s, (std::vector<std::string> {"Alice", "127.0.0.1"}));
    // SetUp left m_nUdpPort at 0, so the message carries 0 although the socket has a real port;
    // that one shows only in the sender's address, checked next.
    EXPECT_EQ(probe.i, std::vector<int32_t> {0}) << "the own UDP port as the member record has it";
    EXPECT_EQ(received[0].fromPort, m_localPort);
}

TEST_F(UdpTestTest, ASilentEchoProbesAboutEachWaitUntilTheLimitEvenAfterTheRoomIsLeftThenTellsTheUser)
{
    fakeservice::UdpPeer echo(/*echo=*/false);
    StartAt(echo);
    theApp.m_bRoomConnected = false; // noticed only after a read: the probing goes on
    ASSERT_TRUE(m_ui.WaitForCall("Box", 6000));
    ASSERT_TRUE(Ended(5s));
    EXPECT_EQ(m_ui.CallsStartingWith("Box"), std::vector<std::string> {kFailureBox});
    EXPECT_FALSE(g_LocalMember.m_bUdpWorks);
    EXPECT_FALSE(g_LocalMember.m_bOperationPending);
    EXPECT_EQ(Count("UpdateButtons"), 0);
    // Between one and two whole seconds of 100-ms waits.
    auto probes = echo.Received().size();
    // One to two seconds at 100 ms make roughly 10 to 20 probes. The bounds of 5 and 40 leave room
    // for a slow or uneven machine.
    EXPECT_GE(probes, 5u);
    EXPECT_LE(probes, 40u);

    // A late echo changes nothing.
    ASSERT_GT(probes, 0u);
    // These are the bytes an echoing peer would have sent back, so nothing but their lateness can
    // keep them from counting.
    fakeservice::Bytes answer = echo.Received().back().bytes;
    echo.Reply(answer);
    EXPECT_FALSE(g_LocalMember.m_bUdpWorks);
    EXPECT_EQ(Count("UpdateButtons"), 0);
}

TEST_F(UdpTestTest, OnlyTheProbedEchoCanAnswerTheTest)
{
    fakeservice::UdpPeer echo(/*echo=*/false);
    fakeservice::UdpPeer stranger;
    StartAt(echo);
    ASSERT_TRUE(echo.WaitReceived(1, 2s));
    // The stranger sends a copy of a real probe, so only the sender's address tells it from the
    // true echo.
    fakeservice::Bytes hello = echo.Received().front().bytes;
    for (int i = 0; i < 5; ++i)
        stranger.SendTo(m_localPort, hello);
    // The box must still come: the foreign datagrams may neither pass the test nor end it before
    // its limit.
    ASSERT_TRUE(m_ui.WaitForCall("Box", 6000));
    ASSERT_TRUE(Ended(5s));
    EXPECT_FALSE(g_LocalMember.m_bUdpWorks);
}

TEST_F(UdpTestTest, ClosingOrStoppingTheTestEndsItWithoutABox)
{
    struct Case {
        const char* name;
        bool closing; // the library closes; else CUdpTest::Close stops the test
    } cases[] = {{"closing", true}, {"stopped", false}};
    // Both cases share one fixture, so the second also shows that the same CUdpTest can be opened
    // and started again after it has ended.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeservice::UdpPeer echo(/*echo=*/false);
        StartAt(echo);
        ASSERT_TRUE(echo.WaitReceived(1, 2s));
        // Timing begins once a probe has arrived, so the thread is known to be running. Its limit
        // is one second, so an end within 900 ms cannot come from the limit.
        auto begun = std::chrono::steady_clock::now();
        if (c.closing) {
            g_bClosing = true;
            EXPECT_TRUE(Ended(2s));
        } else {
            EXPECT_EQ(m_test->Close(), 1);
            EXPECT_TRUE(m_test->IsClosed());
            EXPECT_FALSE(m_lobby->m_hUdpTestThread) << "the handle is cleared";
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 900ms) << "well before the time limit";
        EXPECT_EQ(Count("Box"), 0);
        EXPECT_FALSE(g_LocalMember.m_bUdpWorks);
        // Cleared before the next round, whose thread would otherwise end at once for the wrong
        // reason.
        g_bClosing = false;
        Ended(5s);
        // Any handle left over is dropped after the join, so the next round starts with none.
        m_lobby->m_hUdpTestThread.Take();
    }
}

TEST_F(UdpTestTest, APortThatCannotBeBoundShowsTheSocketErrorAndFails)
{
    fakeservice::UdpPeer holder; // holds 127.0.0.1:port, which the test's wildcard bind then hits
    g_LocalMember.m_nUdpPort = holder.Port();
    EXPECT_FALSE(m_test->Open("127.0.0.1", holder.Port()));
    // 10048 is WSAEADDRINUSE, the error of a bind to a port already in use.
    EXPECT_EQ(m_ui.CallsStartingWith("SocketError"), std::vector<std::string> {"SocketError|10048"});
    EXPECT_EQ(m_test->GetSocket(), nullptr);
}

TEST_F(UdpTestTest, TheFoundOwnPortStaysBoundByTheSessionUntilItEnds)
{
    FindLocalUdpPort();
    const int port = g_LocalMember.m_nUdpPort;
    ASSERT_GT(port, 0);
    EXPECT_FALSE(PortIsFree(port)) << "nothing else takes the port before the test binds it";
    fakeservice::UdpPeer echo(/*echo=*/true);
    StartAt(echo);
    // The test gets the very port that PortIsFree has just found taken, so the session's hold must
    // shut out other sockets while letting the session's own ones in.
    EXPECT_EQ(m_localPort, port);
    ASSERT_TRUE(Ended(5s));
    EXPECT_TRUE(g_LocalMember.m_bUdpWorks);
    EXPECT_FALSE(PortIsFree(port)) << "nor between the test and the game";
    ReleaseOwnUdpPort();
    // A test socket still open would make this bind fail as well, so it shows that both the
    // session's hold and the test's are gone.
    EXPECT_TRUE(PortIsFree(port));
}

TEST_F(UdpTestTest, TheGamesUdpConnectionCanTakeTheOwnPortAsSoonAsUdpWorks)
{
    FindLocalUdpPort();
    fakeservice::UdpPeer echo(/*echo=*/true);
    fakeservice::UdpPeer gameServer;
    BOOL connected = FALSE;
    // The hook runs inside the recorded UI call, so the game's connection asks for the port at the
    // very moment UDP is reported to work, not after the test thread has been joined.
    m_ui.SetCallHook([&](const std::string& call) {
        if (call != "UpdateButtons|1")
            return;
        auto connection = std::make_shared<CUdpGameConnection>();
        connected = connection->Connect("127.0.0.1", gameServer.Port());
        connection->Stop();
    });
    StartAt(echo);
    ASSERT_TRUE(Ended(5s));
    // The hook refers to locals of this test, so it is removed before they go out of scope, and
    // only after the thread that could call it has ended.
    m_ui.SetCallHook(nullptr);
    EXPECT_TRUE(g_LocalMember.m_bUdpWorks);
    EXPECT_TRUE(connected);
    EXPECT_EQ(Count("SocketError"), 0);
}
