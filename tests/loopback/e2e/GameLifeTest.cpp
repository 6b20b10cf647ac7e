// A game's whole life in this process, against the local service: sessions that follow a
// session or a log-on that failed start as the first did.
#include "E2eFixture.h"

#include "VarnholtNW.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace e2e;

namespace {

constexpr UINT kConnected = WM_USER + 1;

std::atomic<int> g_calledBack {0};

void CountGameMessage(void*, int, int)
{
    ++g_calledBack;
}

// A TCP port on 127.0.0.1 that refuses connections while the object lives.
class RefusingPort {
public:
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class GameLife : public E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        m_window = vnwin_CreateWindow();
    }
    void TearDown() override
    {
        CloseDLL();
        TellMeGameConnected(NOTIFY_OFF, nullptr, nullptr, 0);
        TellMeGameMessReceived(NOTIFY_OFF, nullptr, nullptr, 0);
        DestroyWindow(m_window);
        ::unsetenv("VARNHOLTNW_LOBBY_SCRIPT");
        E2eTest::TearDown();
    }

    // The scripted user logs alice on with the password in passwordFile.
    void Script(const std::string& passwordFile, const std::string& extra = "")
    {
        std::string script = "member=alice;password-file=" + passwordFile
            + ";boxes=quiet;room=Main Hall;results-server=" + ResultsServer() + extra;
        ::setenv("VARNHOLTNW_LOBBY_SCRIPT", script.c_str(), 1);
    }

    HWND m_window = nullptr;
};

} // namespace

TEST_F(GameLife, EachLogOnAfterAFailedOneReadsTheScriptAgain)
{
    RefusingPort refusing;
    WritePasswordFile("wrong", "not-alices-password");
    const int port = m_service->LobbyPort();
    struct Case {
        const char* what;
        const char* host;
        int port;
        bool wrongPassword;
    };
    const Case cases[] = {
        {"an unreachable port", "127.0.0.1", refusing.Port(), false},
        {"a NULL host", nullptr, port, false},
        {"port -1", "127.0.0.1", -1, false},
        {"port 70000", "127.0.0.1", 70000, false},
        {"a wrong password", "127.0.0.1", port, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script(c.wrongPassword ? PasswordFile("wrong") : PasswordFile("alice"));
        EXPECT_EQ(InitializeDLL(c.host, c.port), 0);
        EXPECT_EQ(CheckGameConnectStatus(), -1) << "not logged on";
        Script(PasswordFile("alice"));
        EXPECT_EQ(InitializeDLL("127.0.0.1", port), 1) << "the next log-on to the running service";
        EXPECT_EQ(CloseDLL(), 1);
    }
}

TEST_F(GameLife, GameMessagesAreQueuedInASessionThatFollowsOneRegisteredForThem)
{
    // The first session takes its game messages through a callback and ends.
    Script(PasswordFile("alice"));
    ASSERT_EQ(TellMeGameMessReceived(NOTIFY_CALLBACK, CountGameMessage, nullptr, 0), 0);
    ASSERT_EQ(InitializeDLL("127.0.0.1", m_service->LobbyPort()), 1);
    EXPECT_EQ(CloseDLL(), 1);

    // The second registers nothing for them: they are queued for RecvTCPMessage.
    Script(PasswordFile("alice"), ";create=Queued;players=2");
    ASSERT_EQ(TellMeGameConnected(NOTIFY_POST, nullptr, m_window, kConnected), 0);
    ASSERT_EQ(InitializeDLL("127.0.0.1", m_service->LobbyPort()), 1);
    ShowGatheringPlace();
    auto bob = Start("bob", "Main Hall", {"--join", "Queued"});
    ASSERT_TRUE(WaitForNotice(m_window, kConnected, 1, 60s)) << bob->Output();
    ASSERT_TRUE(bob->WaitForLine("sent over TCP: \"ready bob\"")) << bob->Output();

    char text[64] = {};
    int got = -2;
    auto deadline = Clock::now() + 20s;
    while (
        (got = PeekForTCPMessage(text, sizeof text - 1, GetMyPlayerNumber())) < 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(got, 0) << "bob's message was not queued";
    EXPECT_EQ(RecvTCPMessage(text, sizeof text - 1, GetMyPlayerNumber()), got);
    EXPECT_EQ(std::string(text, static_cast<size_t>(got)), "ready bob");
    EXPECT_EQ(g_calledBack.load(), 0) << "the first session's callback is not called";
}

TEST_F(GameLife, LogOnsSucceedWhileTheServiceSendsKeepAlivesToEveryone)
{
    // Keep-alives so frequent that one falls between nearly every log-on and its answer.
    m_options.keepAliveInterval = std::chrono::milliseconds(1);
    RestartService();
    Script(PasswordFile("alice"));
    for (int n = 0; n < 20; ++n) {
        ASSERT_EQ(InitializeDLL("127.0.0.1", m_service->LobbyPort()), 1) << "log-on " << n;
        EXPECT_EQ(CloseDLL(), 1);
    }
}
