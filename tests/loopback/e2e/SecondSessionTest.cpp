// The library in this process logs on twice: the first session ends in one of the ways a game
// meets (a lost lobby, a hidden lobby, a game still running, a UDP port of the game's own, a
// wait cursor still shown) and CloseDLL; the second logs on against the local service and plays
// to status 1 as a first session would: its boxes are shown, a wait ends with the normal cursor,
// the game is told it is connected, and the library's own UDP connection is made.
#include "E2eFixture.h"

#include "VarnholtNW.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

using namespace e2e;

namespace {

constexpr UINT kConnected = WM_USER + 1;
constexpr const char* kProbeBox
    = "VarnholtNW box: VarnholtNW.dll - SuppressMsgBox() not functional in this revision";

// What the scripted user writes to stderr (its boxes among it), kept in a file while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file = std::tmpfile();
        ::dup2(::fileno(m_file), 2);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        std::fclose(m_file);
    }
    // The lines holding a box, written since the last call.
    std::vector<std::string> TakeBoxes()
    {
        std::vector<std::string> boxes;
        std::fflush(stderr);
        std::fseek(m_file, m_offset, SEEK_SET);
        char line[4096];
        while (std::fgets(line, sizeof line, m_file)) {
            std::string text(line);
            m_seen += text;
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            if (text.rfind("VarnholtNW box", 0) == 0)
                boxes.push_back(text);
        }
        m_offset = std::ftell(m_file);
        return boxes;
    }
    const std::string& Seen() const { return m_seen; }

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
    long m_offset = 0;
    std::string m_seen;
};

// A UDP port that was free a moment ago: what a game would own.
int FreeUdpPort()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool StatusBecomes(int status, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (CheckGameConnectStatus() != status) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST_F(E2eTest, ASecondLogOnWorksAsTheFirstWhateverEndedTheFirst)
{
    ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    HWND window = vnwin_CreateWindow();
    StderrCapture capture;
    int sessions = 0;

    // Session 1 logs on (through init), then ends; each case leaves what it leaves.
    struct Case {
        const char* what;
        std::function<int(int lobbyPort)> init;
        std::function<void()> end;
    };
    auto logOn = [](int port) { return InitializeDLL("127.0.0.1", port); };
    const Case cases[] = {
        {"a lost lobby", logOn,
            [&] {
                m_service->Stop();
                EXPECT_TRUE(StatusBecomes(-1, 30s)) << "the receive failure is reported";
                auto boxes = capture.TakeBoxes();
                ASSERT_EQ(boxes.size(), 1u) << capture.Seen();
                // The lobby's or the room's receive thread, whichever notices first.
                EXPECT_NE(boxes[0].find(" RECEIVE THREAD"), std::string::npos) << boxes[0];
                RestartService();
            }},
        {"a hidden lobby", logOn, [] { HideGatheringPlace(); }},
        {"a game still running", logOn,
            [&] {
                ShowGatheringPlace();
                EXPECT_TRUE(WaitForNotice(window, kConnected, 1, 30s)) << "the first game runs";
            }},
        {"a UDP port of the game's own",
            [](int port) { return InitializeTALM("127.0.0.1", port, nullptr, FreeUdpPort()); }, [] {}},
        // Twice: the end of the next session's room listing takes one away.
        {"a wait cursor still shown", logOn,
            [] {
                theApp.DoWaitCursor(1);
                theApp.DoWaitCursor(1);
            }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int session = 1; session <= 2; ++session) {
            // The first session plays alone over TCP; the second forms a game of two in the UDP
            // room, which a sample game joins once the room's reachability test is done.
            const std::string game = "Game " + std::to_string(++sessions);
            std::string script = "member=alice;password-file=" + PasswordFile("alice")
                + ";boxes=stderr;results-server=" + ResultsServer() + ";create=" + game
                + (session == 1 ? ";room=Main Hall;players=1" : ";room=UDP Arena;players=2");
            ::setenv("VARNHOLTNW_LOBBY_SCRIPT", script.c_str(), 1);
            ASSERT_EQ(TellMeGameConnected(NOTIFY_POST, nullptr, window, kConnected), 0);
            int port = m_service->LobbyPort();
            if (session == 1) {
                ASSERT_EQ(c.init(port), 1) << capture.Seen();
                c.end();
                EXPECT_EQ(CloseDLL(), 1);
                capture.TakeBoxes();
                continue;
            }

            const bool udpProved = g_LocalMember.m_bUdpWorks;
            ASSERT_EQ(InitializeDLL("127.0.0.1", port), 1) << capture.Seen();
            // Before the game shows the lobby (and so before its game fills up and waits for the
            // start): a box of the library is seen, and a wait ends with the normal cursor.
            EXPECT_EQ(SuppressMsgBox(), 0);
            theApp.DoWaitCursor(1);
            theApp.DoWaitCursor(-1);
            EXPECT_FALSE(theApp.IsWaitCursorShown());
            ShowGatheringPlace();
            auto bob = Start("bob", "UDP Arena", {"--join", game});
            EXPECT_TRUE(WaitForNotice(window, kConnected, 1, 30s)) << "the game is told it runs\n"
                                                                   << capture.Seen() << bob->Output();
            EXPECT_EQ(CheckGameConnectStatus(), 1);
            // A test run again would hold the own UDP port when the game's connection binds it.
            if (udpProved) {
                EXPECT_EQ(theApp.m_pUdpTest.Get(), nullptr) << "UDP tested again once proved";
            }
            EXPECT_FALSE(theApp.IsWaitCursorShown()) << "the wait for the full game's start ended";
            // The library's own UDP connection comes with the game's address.
            auto deadline = Clock::now() + 20s;
            while (CheckForAnyUDPMessage() == -1 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(CheckForAnyUDPMessage(), 0) << "no UDP connection of the library's";
            EXPECT_EQ(capture.TakeBoxes(), std::vector<std::string> {kProbeBox}) << "only the probe's box";
            EXPECT_EQ(CloseDLL(), 1);
            capture.TakeBoxes();
        }
    }
    DestroyWindow(window);
    ::unsetenv("VARNHOLTNW_LOBBY_SCRIPT");
}
