// The UDP game connection against a UDP peer standing for the game server's UDP port: the
// datagrams out, and in through a callback, a posted message, the game's event or the game's
// own reads; over-long, empty, foreign and malformed datagrams; the stop of its thread.
#include "LoopbackFixture.h"

#include "session/CLobbyConnection.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>

namespace {

using fakeservice::Bytes;
using fakeservice::Encode;

// The key is integer 0 and is what the tests read back in front of the colon; the 9 in integer 1
// shows up in none of the expected results.
Bytes Point(int32_t key, const std::string& data)
{
    return Encode(MSG_GAME_POINT_MESSAGE, {I(0, key), I(1, 9), B(0, data)});
}

// What the UDP callback received, in order.
struct Calls {
    // Guards lines, which the receive thread appends to and the test takes from.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;

    void Add(std::string line)
    {
        {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        }
        changed.notify_all();
    }
    // The next line, waiting up to 5 s; empty when none came.
    std::string Next()
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 5s, [&] { return !lines.empty(); }))
            return {};
        // Each line is handed out once, so a series of Next calls checks order as well as content,
        // and an unexpected extra line shifts every later comparison.
        std::string line = lines.front();
        lines.pop_front();
        return line;
    }
};
// Global because the callback's signature has no room for a context pointer. Lines left unread
// would be seen by the next test that registers the callback.
Calls g_calls;

void RecordUdp(void* data, int key, int length)
{
    g_calls.Add(
        std::to_string(key) + ":" + std::string(static_cast<char*>(data), static_cast<size_t>(length)));
}

class UdpLoopback : public GameLoopback {
protected:
    // Opens the connection but starts no receive thread: a test first registers its way of
    // delivery, then starts the thread, or leaves it out. The own port has to be found before
    // Connect, as datagrams leave from it.
    void SetUp() override
    {
        GameLoopback::SetUp();
        theApp.m_bGameServerConnected = true;
        FindLocalUdpPort();
        ASSERT_NE(g_LocalMember.m_nUdpPort.load(), 0);
        m_connection = std::make_shared<CUdpGameConnection>();
        ASSERT_TRUE(m_connection->Connect("127.0.0.1", m_peer.Port()));
    }
    void TearDown() override
    {
        // The thread is stopped before the event is closed, since in the event way it may still be
        // using that handle.
        m_connection->Stop();
        if (m_event)
            CloseHandle(m_event);
        GameLoopback::TearDown();
    }

    bool ToClient(const Bytes& datagram) { return m_peer.SendTo(Port(), datagram); }
    static uint16_t Port() { return static_cast<uint16_t>(g_LocalMember.m_nUdpPort.load()); }

    // RecvUDPMessage's read: "key:data", or the result when it was not a game message.
    std::string Read(int size = 600)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        DWORD key = 0;
        int n = m_connection->Receive(buffer.data(), size, &key);
        if (n <= 0)
            return std::to_string(n);
        return std::to_string(key) + ":" + buffer.substr(0, static_cast<size_t>(n));
    }

    // Reads until something other than "nothing waiting" comes.
    std::string ReadArrived()
    {
        // Polls because a datagram just sent may not have reached the socket yet. If nothing comes
        // within 5 s the result is still "-1".
        std::string got = "-1";
        Eventually([&] { return (got = Read()) != "-1"; }, 5s);
        return got;
    }

    // The event resets itself when a wait succeeds, so each call needs a fresh signal.
    bool EventSet() { return WaitForSingleObject(m_event, 5000) == WAIT_OBJECT_0; }

    UdpPeer m_peer;
    std::shared_ptr<CUdpGameConnection> m_connection;
    HANDLE m_event = nullptr;
};

} // namespace

TEST_F(UdpLoopback, GameMessagesGoOutFromTheOwnPort)
{
    EXPECT_TRUE(m_connection->SendGameMessage("to all", 6));
    EXPECT_TRUE(m_connection->SendPointMessage("to three", 8, 3, 0));
    // Null data is refused and nothing goes out.
    EXPECT_FALSE(m_connection->SendGameMessage(nullptr, 4));
    ASSERT_TRUE(m_peer.WaitReceived(2, 5s));
    auto got = m_peer.Received();
    EXPECT_EQ(got[0].fromPort, Port());
    EXPECT_EQ(got[0].message.type, MSG_GAME_MESSAGE);
    EXPECT_EQ(got[0].message.b.at(0), "to all");
    EXPECT_EQ(got[1].message.type, MSG_GAME_POINT_MESSAGE);
    // The integers are the addressee, 3, and the last argument, 0, in that order.
    EXPECT_EQ(got[1].message.i, (std::vector<int32_t> {3, 0}));
    EXPECT_EQ(got[1].message.b.at(0), "to three");
    m_connection->Stop();
    // A stopped connection refuses both directions quietly: sending gives false, receiving gives
    // -1, and the UI hears nothing.
    EXPECT_FALSE(m_connection->SendGameMessage("after", 5));
    EXPECT_EQ(m_connection->Receive(nullptr, 0, nullptr), -1);
    EXPECT_TRUE(m_ui.Calls().empty());
}

TEST_F(UdpLoopback, ACallbackGetsEachDatagramInOrderCutTo512)
{
    // Registration comes before the thread starts, so the first datagram already finds the
    // callback.
    ASSERT_EQ(RegisterUDPReceived(1, RecordUdp, nullptr, 0, nullptr), 0);
    m_connection->StartReceiveThread();
    ASSERT_TRUE(ToClient(Point(1, "first")));
    ASSERT_TRUE(ToClient(Point(2, "second")));
    ASSERT_TRUE(ToClient(Bytes {}));
    ASSERT_TRUE(ToClient(Encode(MSG_GAME_MESSAGE, {B(0, "not for the game")})));
    // A body the codec refuses is dropped; the thread goes on.
    Bytes broken = Point(5, "broken");
    // Byte 12 + 8 + 3 = 23 is overwritten and all before it stays as encoded, so the header still
    // holds and the body is what gets refused.
    broken[12 + 8 + 3] = 0x7F;
    ASSERT_TRUE(ToClient(broken));
    ASSERT_TRUE(ToClient(Point(3, std::string(600, 'x'))));
    // These three lines follow each other without a gap, which shows that the empty, the
    // foreign-type and the broken datagram produced no call. The 600 bytes of the last one arrive
    // as 512.
    EXPECT_EQ(g_calls.Next(), "1:first");
    EXPECT_EQ(g_calls.Next(), "2:second");
    EXPECT_EQ(g_calls.Next(), "3:" + std::string(512, 'x'));

    // A stranger's datagram never reaches the socket, which is connected to the game's host.
    UdpPeer stranger;
    ASSERT_TRUE(stranger.SendTo(Port(), Point(66, "intruder")));
    // Serves as a marker: had the stranger's datagram come through, the next line would be
    // "66:intruder" instead of "4:after".
    ASSERT_TRUE(ToClient(Point(4, "after")));
    EXPECT_EQ(g_calls.Next(), "4:after");
    EXPECT_TRUE(m_connection->ReceiveThreadRunning());
    EXPECT_TRUE(m_ui.Calls().empty());

    // Headers that do not hold are dropped too: anyone can forge the host's address.
    g_GameConnectStatus.Set(1);
    // Byte 3 is set to 8 and then to 255 while the datagram keeps its real size, so the header no
    // longer agrees with what arrived, once too low and once too high.
    for (uint8_t length : {8, 0xFF}) {
        Bytes badHeader = Point(7, "bad");
        badHeader[3] = length;
        ASSERT_TRUE(ToClient(badHeader));
    }
    ASSERT_TRUE(ToClient(Point(8, "still heard")));
    EXPECT_EQ(g_calls.Next(), "8:still heard");
    EXPECT_TRUE(m_connection->ReceiveThreadRunning());
    EXPECT_TRUE(m_ui.Calls().empty());
    EXPECT_EQ(g_GameConnectStatus.Get(), 1);
    RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
}

TEST_F(UdpLoopback, APostedDatagramCarriesItsRecordAndData)
{
    HWND window = vnwin_CreateWindow();
    ASSERT_EQ(RegisterUDPReceived(2, nullptr, window, WM_USER + 4, nullptr), 0);
    m_connection->StartReceiveThread();
    ASSERT_TRUE(ToClient(Point(8, "posted")));
    ASSERT_EQ(vnwin_WaitMessage(window, 5000), WAIT_OBJECT_0);
    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 4);
    // wParam points to the record with key and length, lParam to the data. The length is asserted
    // before six bytes are read through that pointer.
    auto* info = reinterpret_cast<GameMessageInfo*>(msg.wParam);
    EXPECT_EQ(info->key, 8);
    ASSERT_EQ(info->length, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.lParam), 6), "posted");
    RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
    // Unregistering and stopping come before the window is destroyed, so that nothing is posted to
    // a window that is gone.
    m_connection->Stop();
    DestroyWindow(window);
}

TEST_F(UdpLoopback, TheEventWayHandsEachDatagramOverOnceAndNeverStalls)
{
    // Resets itself and starts unset, so the first successful wait can only come from a delivered
    // datagram.
    m_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(RegisterUDPReceived(3, nullptr, nullptr, 0, m_event), 0);
    m_connection->StartReceiveThread();
    EXPECT_EQ(Read(), "-1") << "nothing waiting";

    ASSERT_TRUE(ToClient(Point(1, "one")));
    ASSERT_TRUE(EventSet());
    // Looking does not take: the datagram is still there for the Read that follows.
    EXPECT_EQ(m_connection->CheckForAny(), 1);
    EXPECT_EQ(Read(), "1:one");
    EXPECT_EQ(Read(), "-1") << "handed out once";

    // Even a datagram that is no game message sets the event and is read as "0", so the game is
    // not left waiting. The last case shows that the thread carries on after both kinds.
    struct Case {
        const char* what;
        Bytes datagram;
        std::string read;
    } cases[] = {
        {"no game message", Encode(MSG_GAME_MESSAGE, {B(0, "not for the game")}), "0"},
        {"a header that does not hold",
            [] {
                Bytes bytes = Point(2, "bad");
                bytes[3] = 8;
                return bytes;
            }(),
            "0"},
        {"a game message again", Point(3, "three"), "3:three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ToClient(Bytes {})) << "an empty datagram is nothing to hand over";
        ASSERT_TRUE(ToClient(c.datagram));
        ASSERT_TRUE(EventSet());
        EXPECT_EQ(Read(), c.read);
    }
    EXPECT_TRUE(m_connection->ReceiveThreadRunning());
    EXPECT_TRUE(m_ui.Calls().empty());

    // A game that never reads: the thread waits for it, and Stop still ends it.
    ASSERT_TRUE(ToClient(Point(4, "never read")));
    ASSERT_TRUE(EventSet());
    auto started = std::chrono::steady_clock::now();
    m_connection->Stop();
    EXPECT_FALSE(m_connection->ReceiveThreadRunning());
    // The thread is held by an unread datagram here; the bound shows that Stop wakes it and does
    // not sit out a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
}

TEST_F(UdpLoopback, AGameThatLeavesTheEventWayForACallbackGetsItsDatagramsThere)
{
    m_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(RegisterUDPReceived(3, nullptr, nullptr, 0, m_event), 0);
    m_connection->StartReceiveThread();
    ASSERT_TRUE(ToClient(Point(1, "by the event")));
    ASSERT_TRUE(EventSet());
    EXPECT_EQ(Read(), "1:by the event");

    ASSERT_EQ(RegisterUDPReceived(1, RecordUdp, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(ToClient(Point(2, "by the callback")));
    EXPECT_EQ(g_calls.Next(), "2:by the callback");
    RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
    m_connection->Stop();
}

TEST_F(UdpLoopback, WithoutAThreadTheGamesReadsTakeTheSocketItself)
{
    // Registered after the connection opened: no thread, the game's reads do the work.
    ASSERT_EQ(
        RegisterUDPReceived(3, nullptr, nullptr, 0, m_event = CreateEvent(nullptr, FALSE, FALSE, nullptr)),
        0);
    EXPECT_FALSE(m_connection->HasReceiveThread());
    EXPECT_EQ(Read(), "-1");
    EXPECT_EQ(m_connection->CheckForAny(), 0);
    ASSERT_TRUE(ToClient(Point(5, "by itself")));
    EXPECT_EQ(ReadArrived(), "5:by itself");

    RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
    // With no way registered the reads still work. The data are cut to 512 bytes although Read
    // offers a buffer of 600.
    ASSERT_TRUE(ToClient(Point(6, std::string(600, 'y'))));
    EXPECT_EQ(ReadArrived(), "6:" + std::string(512, 'y'));
    ASSERT_TRUE(ToClient(Encode(MSG_GAME_MESSAGE, {B(0, "not for the game")})));
    EXPECT_EQ(ReadArrived(), "0") << "never the datagram before";
    ASSERT_TRUE(ToClient(Point(7, "short")));
    EXPECT_EQ(ReadArrived().substr(0, 4), "7:sh") << "cut to the buffer";

    // Reads depend on this flag as well as on the socket: with it cleared the result is -1
    // although the connection was not stopped.
    theApp.m_bGameServerConnected = false;
    EXPECT_EQ(Read(), "-1");
}

namespace {

// The posted way over the socket's own descriptor, or over a socket without one, where the
// receive thread keeps reading and posting every datagram.
struct PostedRoad {
    const char* what;
    bool descriptor;
};
constexpr PostedRoad kPostedRoads[]
    = {{"its own descriptor", true}, {"a socket without a descriptor", false}};

constexpr UINT kUdpMessage = WM_USER + 4;
constexpr UINT kOtherMessage = WM_USER + 1;

// A game thread that takes count messages off its window with GetMessage, each written down at
// once ("key:data" for a datagram, "m<wParam>" for another message), as the posted record and
// data hold only until the next datagram.
class WindowGame {
public:
    WindowGame(HWND window, int count)
        : m_window(window)
        , m_done(std::async(std::launch::async, [this, count] { return Run(count); }))
    {
    }
    ~WindowGame()
    {
        if (!m_done.valid())
            return;
        // A test that gave up early lets the thread go.
        if (m_done.wait_for(0s) != std::future_status::ready)
            PostMessage(m_window, WM_QUIT, 0, 0);
        m_done.wait();
    }
    WindowGame(const WindowGame&) = delete;
    WindowGame& operator=(const WindowGame&) = delete;

    pid_t Thread() const { return m_thread.load(); }
    // Waiting in GetMessage: with a descriptor in its own poll of the socket, else on the queue.
    bool Waits(bool descriptor) const
    {
        return Thread() != 0 && (descriptor ? InPoll(Thread()) : InFutex(Thread()));
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    size_t Count() { return Lines().size(); }
    // GetMessage's last result once count messages were taken or it failed.
    int Result() { return m_done.get(); }

private:
    int Run(int count)
    {
        m_thread = static_cast<pid_t>(syscall(SYS_gettid));
        for (int i = 0; i < count; ++i) {
            MSG msg {};
            int got = GetMessage(&msg, m_window, 0, 0);
            if (got != TRUE)
                return got;
            std::string line = "m" + std::to_string(msg.wParam);
            if (msg.message == kUdpMessage) {
                const auto* info = reinterpret_cast<const GameMessageInfo*>(msg.wParam);
                line = std::to_string(info->key) + ":"
                    + std::string(
                        reinterpret_cast<const char*>(msg.lParam), static_cast<size_t>(info->length));
            }
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
        }
        return TRUE;
    }

    const HWND m_window;
    std::atomic<pid_t> m_thread {0};
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::future<int> m_done;
};

class UdpPosted : public UdpLoopback, public ::testing::WithParamInterface<PostedRoad> {
protected:
    void SetUp() override
    {
        UdpLoopback::SetUp();
        ASSERT_NO_FATAL_FAILURE(Open());
    }
    void TearDown() override
    {
        RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
        UdpLoopback::TearDown();
        DestroyWindow(m_window);
    }

    // A new connection on the road and window, registered and with its receive thread.
    void Open()
    {
        m_connection->Stop();
        m_connection = std::make_shared<CUdpGameConnection>();
        if (GetParam().descriptor) {
            ASSERT_TRUE(m_connection->Connect("127.0.0.1", m_peer.Port()));
        } else {
            auto socket = std::make_shared<NoDescriptorSocket>(OpenOwnUdpSocket());
            ASSERT_EQ(socket->Descriptor(), -1);
            ASSERT_TRUE(m_connection->ConnectOver(socket, "127.0.0.1", m_peer.Port()));
        }
        ASSERT_NE(m_window, nullptr);
        ASSERT_EQ(RegisterUDPReceived(2, nullptr, m_window, kUdpMessage, nullptr), 0);
        m_connection->StartReceiveThread();
    }

    // True once the own UDP port can be bound again: no one holds the connection's socket.
    static bool PortFree()
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port());
        bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return bound;
    }

    HWND m_window = vnwin_CreateWindow();
};

std::atomic<pid_t> s_callbackThread {0};

} // namespace

// A game thread waiting in GetMessage reads each datagram itself (with a descriptor) or gets it
// from the receive thread (without): either way in the order they came, after the messages
// posted before them, and a callback registered meanwhile runs on the receive thread.
TEST_P(UdpPosted, AWaitingGameGetsEachDatagramInOrderBesideItsOtherMessages)
{
    const bool descriptor = GetParam().descriptor;
    WindowGame game(m_window, 7);
    ASSERT_TRUE(Eventually([&] { return game.Waits(descriptor); }));
    std::vector<std::string> expected;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(PostMessage(m_window, kOtherMessage, static_cast<WPARAM>(i), 0));
        ASSERT_TRUE(ToClient(Point(i, "d" + std::to_string(i))));
        expected.push_back("m" + std::to_string(i));
        expected.push_back(std::to_string(i) + ":d" + std::to_string(i));
        // The next datagram only once this one was taken: its record holds until then.
        ASSERT_TRUE(Eventually([&] { return game.Count() == expected.size(); }));
        ASSERT_TRUE(Eventually([&] { return game.Waits(descriptor); }));
    }
    EXPECT_EQ(game.Lines(), expected);

    RegisterUDPReceived(
        1,
        [](void* data, int key, int length) {
            s_callbackThread = static_cast<pid_t>(syscall(SYS_gettid));
            RecordUdp(data, key, length);
        },
        nullptr, 0, nullptr);
    ASSERT_TRUE(ToClient(Point(4, "called back")));
    EXPECT_EQ(g_calls.Next(), "4:called back");
    EXPECT_NE(s_callbackThread.load(), game.Thread()) << "a callback runs on the receive thread";
    ASSERT_TRUE(PostMessage(m_window, kOtherMessage, 9, 0));
    EXPECT_EQ(game.Result(), TRUE);
    EXPECT_EQ(game.Lines().back(), "m9") << "the callback's datagram was not posted";
    EXPECT_TRUE(m_connection->ReceiveThreadRunning());
    EXPECT_TRUE(m_ui.Calls().empty());
}

// Stop, or the window's end, while a game thread waits on the window: Stop returns at once, the
// game's wait lets go of the socket (the port is free again) and goes on waiting for the window,
// or ends with the window; nothing is reported.
TEST_P(UdpPosted, TheEndOfTheConnectionOrWindowFreesTheWaitingGameAtOnce)
{
    const bool descriptor = GetParam().descriptor;
    // No receive slice ends on its own meanwhile.
    m_connection->Stop();
    vnw::GetSettings().receiveSliceMs = 60000;
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the window destroyed" : "the connection stopped");
        if (destroy) {
            DestroyWindow(m_window);
            m_window = vnwin_CreateWindow();
        }
        ASSERT_NO_FATAL_FAILURE(Open());
        WindowGame game(m_window, 2);
        ASSERT_TRUE(Eventually([&] { return game.Waits(descriptor); }));
        ASSERT_TRUE(ToClient(Point(1, "first")));
        ASSERT_TRUE(Eventually([&] { return game.Count() == 1; }));
        EXPECT_EQ(game.Lines().at(0), "1:first");
        ASSERT_TRUE(Eventually([&] { return game.Waits(descriptor); }));
        if (destroy) {
            ASSERT_TRUE(DestroyWindow(m_window));
            EXPECT_EQ(game.Result(), -1);
            // The receive thread goes on, posting to no window, until Stop.
            ASSERT_TRUE(ToClient(Point(2, "to no window")));
            EXPECT_TRUE(m_connection->ReceiveThreadRunning());
        }
        auto started = std::chrono::steady_clock::now();
        m_connection->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_FALSE(m_connection->ReceiveThreadRunning());
        EXPECT_TRUE(Eventually(PortFree)) << "someone still holds the socket";
        if (!destroy) {
            EXPECT_TRUE(Eventually([&] { return InFutex(game.Thread()); })) << "waits for the window alone";
            ASSERT_TRUE(PostMessage(m_window, kOtherMessage, 5, 0));
            EXPECT_EQ(game.Result(), TRUE);
            EXPECT_EQ(game.Lines().at(1), "m5");
        }
    }
    EXPECT_TRUE(m_ui.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Roads, UdpPosted, ::testing::ValuesIn(kPostedRoads),
    [](const ::testing::TestParamInfo<PostedRoad>& info) {
        return info.param.descriptor ? "OwnDescriptor" : "NoDescriptor";
    });
