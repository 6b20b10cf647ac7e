// The lobby's main road as two people walk it: two sample games in lobby mode, each a process of
// its own with the library's real log-in dialog and lobby window, on one display against the
// local service. Every click and key goes in as an X event (xdotool); a small probe preloaded
// into each game reports where the controls are and what the windows show. A screenshot of the
// whole display is kept for every step.
#include "tests/loopback/e2e/E2eFixture.h"

#include "platform/Registry.h"
#include "platform/ServiceAddresses.h"
#include "tests/support/xinput/Xdo.h"

#include <sys/socket.h>

#include <functional>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::SampleGame;
using vnw::test::Xdo;

struct Control {
    bool found = false;
    int x = 0, y = 0, w = 0, h = 0;
    bool enabled = false;
    std::string text;
};

// One sample game in lobby mode with the probe that sees its windows.
class Player {
public:
    Player(const std::string& name, const std::string& role, uint16_t lobbyPort, const std::string& config,
        const std::string& serviceFile, std::vector<std::string> options)
        : m_name(name)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_probe = pair[0];
        options.insert(options.begin(), {"--port", std::to_string(lobbyPort), "--lobby", role});
        m_game = std::make_unique<SampleGame>(name, options,
            std::vector<std::string> {"XDG_CONFIG_HOME=" + config, "VNW_SERVICE_FILE=" + serviceFile,
                "LD_PRELOAD=" VNW_LOBBY_PROBE, "VNW_PROBE_FD=3",
                // Under AddressSanitizer the preloaded probe comes before the runtime.
                "ASAN_OPTIONS=" + std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "")
                    + ":verify_asan_link_order=0"},
            pair[1]);
        close(pair[1]);
    }
    ~Player() { close(m_probe); }

    SampleGame& Game() { return *m_game; }

    // The probe's answer to one request; empty when none came in time.
    std::string Ask(const std::string& request, std::chrono::milliseconds limit = 5s)
    {
        const std::string line = request + "\n";
        // A game that has ended answers nothing, and must not end the test with SIGPIPE.
        if (::send(m_probe, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return {};
        std::string answer;
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            struct pollfd fd {
                m_probe, POLLIN, 0
            };
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char c = 0;
            if (::read(m_probe, &c, 1) != 1)
                return {};
            if (c == '\n')
                return answer;
            answer.push_back(c);
        }
    }

    Control Find(const std::string& title, const std::string& control)
    {
        Control out;
        std::istringstream in(Ask("find\t" + title + "\t" + control));
        std::string ok;
        int enabled = 0;
        if (!(in >> ok) || ok != "ok" || !(in >> out.x >> out.y >> out.w >> out.h >> enabled))
            return out;
        out.found = true;
        out.enabled = enabled != 0;
        std::getline(in, out.text);
        if (!out.text.empty() && out.text[0] == ' ')
            out.text.erase(0, 1);
        return out;
    }

    // Waits until the control shows (and is enabled, when asked); bounded by `limit`.
    Control WaitFor(const std::string& title, const std::string& control, bool enabled = true,
        std::chrono::milliseconds limit = 30s)
    {
        Control c;
        WaitUntil(
            [&] {
                c = Find(title, control);
                return c.found && (!enabled || c.enabled);
            },
            limit);
        return c;
    }

    // Polls a condition on the windows until it holds or the limit passes.
    static bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
    {
        const auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            struct pollfd none { };
            poll(&none, 0, 50); // the windows change on the other processes' time
        }
        return true;
    }

    // A left click in the middle of a control of the window titled `title`, raised first.
    bool Click(const std::string& title, const std::string& control)
    {
        const Control c = WaitFor(title, control);
        if (!c.found)
            return false;
        Focus(title, control);
        return ClickAt(c.x + c.w / 2, c.y + c.h / 2);
    }

    bool ClickTreeItem(const std::string& name, int clicks = 1)
    {
        std::string answer;
        if (!WaitUntil([&] {
                answer = Ask("tree\t" + name);
                return answer.rfind("ok ", 0) == 0;
            })) {
            Shot(m_name + "-no-tree-item");
            ADD_FAILURE() << m_name << ": no \"" << name << "\" to click (" << answer << "), tree " << TreeItems() << "\n"
                          << m_game->Report();
            return false;
        }
        std::istringstream in(answer.substr(3));
        int x = 0, y = 0, w = 0, h = 0;
        in >> x >> y >> w >> h;
        Focus("-", "1046");
        return ClickAt(x + w / 2, y + h / 2, clicks);
    }

    // The label of the tree item that holds `name` ("UDP Arena  (2)" for a member there).
    std::string Parent(const std::string& name)
    {
        const std::string answer = Ask("parent\t" + name);
        return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : std::string();
    }
    bool InRoom(const std::string& member, const std::string& room)
    {
        const std::string label = Parent(member);
        return label == room || label.rfind(room + "  (", 0) == 0;
    }

    // Raises the window holding the control and gives it the keyboard: through the window
    // manager when one runs (it decides stacking and focus), else by the window and X itself.
    void Focus(const std::string& title, const std::string& control)
    {
        const std::string answer = Ask("raise\t" + title + "\t" + control);
        if (answer.rfind("ok ", 0) == 0 && answer != "ok 0"
            && !Xdo({"windowactivate", "--sync", answer.substr(3)}))
            Xdo({"windowfocus", "--sync", answer.substr(3)});
    }

    // Clicks into a text field and types the text until the field holds it (a few tries: a
    // window of the other process may still have held the keyboard).
    bool Fill(const std::string& title, const std::string& control, const std::string& text)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!Click(title, control))
                return false;
            Key("ctrl+a");
            Type(text);
            if (WaitUntil([&] { return Find(title, control).text == text; }, 3s))
                return true;
        }
        return false;
    }

    std::string TreeItems() { return Ask("items"); }

    // Waits until the window manager has put the lobby window at (x, y): clicks aimed before
    // that would land where it was.
    bool LobbyPlacedAt(int x, int y)
    {
        return WaitUntil([&] {
            const Control top = Find("Qorhaven", "0");
            return top.found && std::abs(top.x - x) < 40 && std::abs(top.y - y) < 40;
        });
    }

    static bool ClickAt(int x, int y, int clicks = 1)
    {
        return Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat",
            std::to_string(clicks), "--delay", "100", "1"});
    }
    static bool Type(const std::string& text) { return Xdo({"type", "--delay", "25", text}); }
    static bool Key(const std::string& key) { return Xdo({"key", key}); }

    bool Shot(const std::string& name)
    {
        std::filesystem::create_directories(VNW_SCREENSHOT_DIR);
        return Ask(std::string("shot\t") + VNW_SCREENSHOT_DIR + "/" + name + ".png", 10s) == "ok";
    }

private:
    std::string m_name;
    int m_probe = -1;
    std::unique_ptr<SampleGame> m_game;
};

class LobbyRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        if (!Xdo({"version"}))
            GTEST_SKIP() << "no xdotool";
        m_folder = std::filesystem::temp_directory_path() / ("vnw-lobbyroad-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_folder);
        fakeservice::ServiceOptions options;
        for (const char* name : {"alice", "bob"})
            options.members.emplace_back(name, Password(name));
        // The demo's rooms: the member lands in the first; the UDP room's games open game chat.
        options.rooms = fakeservice::ServiceOptions::DemoRooms();
        ASSERT_EQ(options.rooms.at(0).name, "Main Hall");
        m_service = std::make_unique<fakeservice::Service>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_service->Start(&error)) << error;
        // As in the demo, the banner rotates the service's sample ads.
        fakeservice::HttpCgi::Options cgi;
        cgi.ads.imageFolder = (m_folder / "ads").string();
        std::filesystem::create_directories(cgi.ads.imageFolder);
        ASSERT_TRUE(fakeservice::HttpCgi::WriteSampleAds(cgi.ads.imageFolder));
        m_cgi = std::make_unique<fakeservice::HttpCgi>(cgi);
        std::ofstream(m_folder / "service.ini")
            << vnw::ServiceFileText("127.0.0.1", m_cgi->Port(), m_cgi->BaseUrl() + "/home");
    }
    void TearDown() override
    {
        m_service.reset();
        m_cgi.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    static uint32_t LobbyLeft(const std::string& name) { return name == "bob" ? 660 : 0; }

    static std::string Password(const std::string& name)
    {
        return "pw-" + name + "-" + std::to_string(::getpid());
    }

    // The member's game, its settings seeded as the demo seeds them: the member remembered, and
    // its lobby window's place (alice's on the left, bob's on the right).
    std::unique_ptr<Player> Start(const std::string& name, const std::string& role,
        std::vector<std::string> options = {"--timeout", "60", "--wait", "120"})
    {
        const std::string config = (m_folder / name).string();
        std::filesystem::create_directories(config + "/VarnholtNW");
        auto store = vnw::MakeFileRegistry(config + "/VarnholtNW");
        const vnw::RegKey member
            = vnw::RegKey::FromPath(vnw::RegRoot::CurrentUser, "Software\\Varnholt On-Line\\VarnholtNW")
                  .Sub("Players")
                  .Sub(name);
        EXPECT_TRUE(store->SetValue(
            member, "TimeStamp", vnw::RegValue::Dword(static_cast<uint32_t>(::time(nullptr)))));
        EXPECT_TRUE(store->SetValue(member, "LobbyLeft", vnw::RegValue::Dword(LobbyLeft(name))));
        EXPECT_TRUE(store->SetValue(member, "LobbyTop", vnw::RegValue::Dword(0)));
        return std::make_unique<Player>(name, role, m_service->LobbyPort(), config,
            (m_folder / "service.ini").string(), std::move(options));
    }

    // The log-in dialog, over the place of the member's lobby window: the name, the password,
    // Enter.
    static void LogIn(Player& p, const std::string& name, const std::string& shot)
    {
        const Control dialog = p.WaitFor("QOR.NET", "0", false);
        ASSERT_TRUE(dialog.found) << name << ": no log-in dialog";
        EXPECT_GE(dialog.x, static_cast<int>(LobbyLeft(name))) << name << ": the log-in dialog is elsewhere";
        EXPECT_LT(dialog.x, static_cast<int>(LobbyLeft(name)) + 600)
            << name << ": the log-in dialog is elsewhere";
        ASSERT_TRUE(p.Fill("QOR.NET", "1028", name)) << name << ": " << p.Find("QOR.NET", "1028").text;
        ASSERT_TRUE(p.Fill("QOR.NET", "1027", Password(name))) << name << ": the password did not go in";
        p.Shot(shot);
        ASSERT_TRUE(p.Click("QOR.NET", "1"));
        ASSERT_TRUE(p.WaitFor("-", "1046").found) << name << ": no lobby window";
        ASSERT_TRUE(p.LobbyPlacedAt(static_cast<int>(LobbyLeft(name)), 0))
            << name << ": the lobby window is elsewhere";
        // The lobby enters the first listed room by itself.
        ASSERT_TRUE(Player::WaitUntil([&] { return p.InRoom(name, "Main Hall"); })) << p.TreeItems();
    }

    // Into the UDP room through the tree, as a person moves there: a double click on the room,
    // or the room selected and JOIN ROOM. A click the lobby swallowed while its first wait was
    // still up is made again.
    static void EnterUdpRoom(Player& p, const std::string& name, bool doubleClick, const std::string& shot)
    {
        bool moved = false;
        for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
            if (doubleClick) {
                ASSERT_TRUE(p.ClickTreeItem("UDP Arena", 2));
            } else {
                ASSERT_TRUE(p.ClickTreeItem("UDP Arena"));
                if (!Player::WaitUntil([&] { return p.Ask("selected").rfind("ok UDP Arena", 0) == 0; }, 3s)) {
                    p.Shot(name + "-not-selected-" + std::to_string(attempt));
                    continue;
                }
                ASSERT_TRUE(p.Click("-", "1045"));
            }
            moved = Player::WaitUntil([&] { return p.InRoom(name, "UDP Arena"); }, 10s);
            if (!moved)
                p.Shot(name + "-not-moved-" + std::to_string(attempt));
        }
        ASSERT_TRUE(moved) << name << ": " << p.TreeItems() << "\n" << p.Game().Report();
        // In a UDP room NEW GAME waits for the UDP test's first echo.
        EXPECT_TRUE(p.WaitFor("-", "1046").enabled) << name << ": UDP was never found to work";
        p.Shot(shot);
    }

    std::filesystem::path m_folder;
    std::unique_ptr<fakeservice::Service> m_service;
    std::unique_ptr<fakeservice::HttpCgi> m_cgi;
};

} // namespace

TEST_F(LobbyRoad, TwoMembersFormJoinStartPlayChatAndLeave)
{
    auto alice = Start("alice", "captain");
    auto bob = Start("bob", "guest");
    auto outputs = [&] { return alice->Game().Output() + bob->Game().Output(); };

    // 1. Both log in through the real dialog; each lobby window comes up in the first room,
    // and each member moves into the UDP room from there.
    LogIn(*alice, "alice", "01-alice-logs-in");
    ASSERT_FALSE(HasFatalFailure()) << outputs();
    EnterUdpRoom(*alice, "alice", true, "02-alice-in-the-udp-room");
    ASSERT_FALSE(HasFatalFailure()) << outputs();
    LogIn(*bob, "bob", "03-bob-logs-in");
    ASSERT_FALSE(HasFatalFailure()) << outputs();
    EnterUdpRoom(*bob, "bob", false, "04-both-in-the-udp-room");
    ASSERT_FALSE(HasFatalFailure()) << outputs();
    ASSERT_TRUE(Player::WaitUntil([&] { return alice->InRoom("bob", "UDP Arena"); })) << alice->TreeItems();

    // 2. alice: NEW GAME, the Create Game dialog filled in.
    ASSERT_TRUE(alice->Click("-", "1046"));
    ASSERT_TRUE(alice->Fill("Create Game", "1003", "Duel")) << "no Create Game dialog";
    alice->Shot("05-create-game");
    ASSERT_TRUE(alice->Click("Create Game", "1"));
    ASSERT_TRUE(Player::WaitUntil([&] { return bob->Ask("tree\tDuel").rfind("ok", 0) == 0; }))
        << bob->TreeItems();
    // Her game chat, opened with the game, lies over the bottom of her lobby window, not over its
    // menu and tree.
    Control chat, lobby;
    EXPECT_TRUE(Player::WaitUntil([&] {
        chat = alice->Find("Game Chat - alice", "0");
        lobby = alice->Find("Qorhaven", "0");
        return chat.found && lobby.found && std::abs(chat.x - lobby.x) < 40
            && std::abs(chat.y + chat.h - (lobby.y + lobby.h)) < 40;
    })) << "lobby " << lobby.x << "," << lobby.y << " " << lobby.w << "x" << lobby.h << ", chat " << chat.x << ","
        << chat.y << " " << chat.w << "x" << chat.h;

    // 3. bob selects the game and uses JOIN GAME.
    ASSERT_TRUE(bob->ClickTreeItem("Duel"));
    ASSERT_TRUE(bob->Click("-", "1047"));
    bob->Shot("06-bob-asks-to-join");

    // 4. alice's game request counts down; she answers Yes.
    Control question = alice->WaitFor("Game Request", "1168", false);
    ASSERT_TRUE(question.found) << outputs();
    EXPECT_NE(question.text.find("bob would like to join Game Duel."), std::string::npos) << question.text;
    ASSERT_TRUE(Player::WaitUntil([&] {
        return alice->Find("Game Request", "1169").text.find("You have 2") != std::string::npos;
    })) << alice->Find("Game Request", "1169").text;
    alice->Shot("07-game-request-countdown");
    ASSERT_TRUE(alice->Click("Game Request", "1170"));

    // 5. alice uses START once bob is in her game; both games run (status 1) and exchange
    // their messages over TCP and UDP.
    ASSERT_TRUE(alice->WaitFor("-", "1049").found) << alice->TreeItems();
    alice->Shot("08-bob-in-the-game");
    ASSERT_TRUE(alice->Click("-", "1049"));
    ASSERT_TRUE(alice->Game().WaitForLine("played; close the lobby window", 60s)) << outputs();
    ASSERT_TRUE(bob->Game().WaitForLine("played; close the lobby window", 60s)) << outputs();
    for (const char* line : {"the game runs", "status 1", "received over TCP: \"ready bob\"",
             "received over TCP: \"pong from bob\"", "received over UDP: \"udp hello from bob\""})
        EXPECT_TRUE(alice->Game().Said(line)) << line << "\n" << outputs();
    for (const char* line :
        {"the game runs", "status 1", "received over TCP: \"ping\"", "received over UDP: \"udp ack\""})
        EXPECT_TRUE(bob->Game().Said(line)) << line << "\n" << outputs();
    alice->Shot("09-game-runs");

    // 6. A game chat line each way, typed into the game chat windows.
    // Typed until the entry holds it: a key sent before the click's focus arrived would be lost.
    ASSERT_TRUE(alice->Fill("Game Chat - alice", "1075", "hello bob"))
        << "no game chat window: " << alice->Find("Game Chat - alice", "1075").text;
    Player::Key("Return");
    EXPECT_TRUE(Player::WaitUntil([&] {
        return bob->Find("Game Chat - bob", "1074").text.find("<alice> hello bob") != std::string::npos;
    })) << bob->Find("Game Chat - bob", "1074").text;
    ASSERT_TRUE(bob->Fill("Game Chat - bob", "1075", "hi alice"))
        << bob->Find("Game Chat - bob", "1075").text;
    Player::Key("Return");
    EXPECT_TRUE(Player::WaitUntil([&] {
        return alice->Find("Game Chat - alice", "1074").text.find("<bob> hi alice") != std::string::npos;
    })) << alice->Find("Game Chat - alice", "1074").text;
    bob->Shot("10-game-chat");

    // 7. alice closes her lobby window and says Yes: her game ends, and bob's tree no longer
    // holds her.
    ASSERT_TRUE(alice->Click("-", "1051"));
    ASSERT_TRUE(alice->Click("QOR.NET", "&Yes")) << "no question on closing";
    EXPECT_EQ(alice->Game().Finish(60s), 0) << outputs();
    EXPECT_TRUE(alice->Game().Said("done")) << outputs();
    EXPECT_TRUE(Player::WaitUntil([&] {
        const std::string items = bob->TreeItems();
        return items.rfind("ok ", 0) == 0 && items.find("alice") == std::string::npos;
    })) << bob->TreeItems();
    // bob's game, whose other player has gone, ends (its game chat window with it), and bob is
    // back in the lobby.
    EXPECT_TRUE(bob->Game().WaitForLine("player 1 left the game")) << outputs();
    EXPECT_TRUE(bob->Game().WaitForLine("the other player has left; the game ends")) << outputs();
    EXPECT_TRUE(bob->Game().WaitForLine("back in the lobby")) << outputs();
    EXPECT_TRUE(bob->WaitFor("-", "1046").enabled) << "NEW GAME stays disabled";
    EXPECT_TRUE(Player::WaitUntil([&] { return bob->InRoom("bob", "UDP Arena"); })) << bob->TreeItems();
    bob->Shot("11-alice-left");

    // bob leaves the same way.
    ASSERT_TRUE(bob->Click("-", "1051"));
    ASSERT_TRUE(bob->Click("QOR.NET", "&Yes"));
    EXPECT_EQ(bob->Game().Finish(60s), 0) << outputs();
    EXPECT_TRUE(bob->Game().Said("done")) << outputs();
}

TEST_F(LobbyRoad, AGameThatNeverStartsEndsWithItsReasonThoughADialogIsOpen)
{
    // Told to wait 8 seconds for the person, the game ends then, says why, and ends cleanly
    // while the lobby still shows the Create Game dialog the person opened.
    auto alice = Start("alice", "captain", {"--timeout", "10", "--wait", "8"});
    LogIn(*alice, "alice", "e-01-alice-logs-in");
    ASSERT_FALSE(HasFatalFailure()) << alice->Game().Output();
    ASSERT_TRUE(alice->Click("-", "1046"));
    ASSERT_TRUE(alice->WaitFor("Create Game", "1003").found) << "no Create Game dialog";
    alice->Shot("e-02-create-game-open");
    EXPECT_EQ(alice->Game().Finish(60s), 1) << alice->Game().Output();
    EXPECT_TRUE(alice->Game().Said("FAILED: no game started within 8 seconds")) << alice->Game().Output();
}
