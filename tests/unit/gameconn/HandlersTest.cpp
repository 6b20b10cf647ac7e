// The game connections' handlers without a network: the queue of received game messages, the
// deliveries to the game, the UDP datagram's hand-over, the game server's chat and data, and the
// player list's end.
#include "GameConnFixture.h"

#include "session/CLobbyConnection.h"

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A game-message connection that is up, so the queue's readers may wait.
class QueueTest : public GameConnTest {
public:
    // The connected flag is set after the base SetUp, which clears it. Without the flag a waiting
    // read would give up at once with -1.
    void SetUp() override
    {
        GameConnTest::SetUp();
        theApp.m_bGameMsgConnected = true;
        m_handler = std::make_shared<CGameMsgHandler>(g_pMsgTable.Get(), m_connection);
    }

    // Reads through a buffer of the given size and returns the bytes copied. A negative result
    // becomes an empty string, so a caller that must tell a failed wait from an empty message
    // passes result.
    std::string Take(int size, int32_t key, int* result = nullptr)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        int n = m_handler->Take(buffer.data(), size, key);
        if (result)
            *result = n;
        return n < 0 ? std::string() : buffer.substr(0, static_cast<size_t>(n));
    }

    std::shared_ptr<CGameMsgConnection> m_connection = std::make_shared<CGameMsgConnection>();
    std::shared_ptr<CGameMsgHandler> m_handler;
};

struct Received {
    std::mutex mutex;
    std::vector<std::string> calls;
};
// The callback has no parameter for a context, so it records into this global. The mutex allows
// for deliveries from another thread.
Received g_received;

void RecordGameMessage(void* data, int key, int length)
{
    // The length is used to build the text, since the data need not end in a zero byte. An entry
    // reads key, colon, data, as in "3:called".
    std::lock_guard lock(g_received.mutex);
    g_received.calls.push_back(std::to_string(key) + ":" + std::string(static_cast<char*>(data), length));
}

std::vector<std::string> TakeReceived()
{
    std::lock_guard lock(g_received.mutex);
    // Hands out the list and empties it under one lock. Tests also call it at the start to drop
    // what an earlier test recorded.
    return std::exchange(g_received.calls, {});
}

} // namespace

TEST_F(QueueTest, ReadsMatchTheKeyInArrivalOrderAndCutToTheBuffer)
{
    DeliverPoint(*m_handler, 1, "abcdef");
    // The 77 goes into the second number, which plays no part in matching: the read for key 2
    // still finds this message.
    DeliverPoint(*m_handler, 2, "x", 77);
    DeliverPoint(*m_handler, 1, "second");

    char peeked[3];
    // Peek returns the number of bytes copied, here 3 of 6, and adds no terminating zero, hence
    // the explicit length in the next check. When no message has the key, it returns -2 without
    // waiting.
    EXPECT_EQ(m_handler->Peek(peeked, 3, 1), 3);
    EXPECT_EQ(std::string(peeked, 3), "abc");
    EXPECT_EQ(m_handler->Count(), 3) << "a peek leaves the message queued";
    EXPECT_EQ(m_handler->Peek(peeked, 3, 9), -2);
    EXPECT_EQ(m_handler->WaitFor(2), 0);
    EXPECT_EQ(m_handler->Count(), 3) << "a wait leaves the message queued";

    // The rest of "abcdef" is discarded, so the next read for key 1 gives "second" and not "def".
    // That read passes over the message for key 2, which arrived earlier.
    EXPECT_EQ(Take(3, 1), "abc");
    EXPECT_EQ(m_handler->Count(), 2) << "a message cut to the buffer is still removed whole";
    EXPECT_EQ(Take(100, 1), "second");
    EXPECT_EQ(Take(100, 2), "x");
    EXPECT_FALSE(m_handler->Any());
    EXPECT_EQ(m_handler->Peek(peeked, 3, 1), -2);

    // Sizes that copy nothing still take the message.
    DeliverPoint(*m_handler, 4, "gone");
    // A null buffer and a size of 0 both return 0, yet the message is gone. Such a call therefore
    // serves to discard a message.
    EXPECT_EQ(m_handler->Take(nullptr, 10, 4), 0);
    DeliverPoint(*m_handler, 4, "gone too");
    EXPECT_EQ(m_handler->Take(peeked, 0, 4), 0);
    EXPECT_FALSE(m_handler->Any());
}

TEST_F(QueueTest, AFullQueueDropsWhatArrivesAndTakesAgainOnceRead)
{
    // The handler already exists at this point, so the cap must be read after construction.
    // TearDown restores the setting.
    vnw::GetSettings().gameMessageQueueCap = 2;
    DeliverPoint(*m_handler, 1, "kept");
    DeliverPoint(*m_handler, 1, "kept too");
    // The newest message is the one dropped; those already queued stay. After one read there is
    // space again, and "room again" is queued behind "kept too".
    DeliverPoint(*m_handler, 1, "dropped");
    EXPECT_EQ(m_handler->Count(), 2);
    EXPECT_EQ(Take(16, 1), "kept");
    DeliverPoint(*m_handler, 1, "room again");
    EXPECT_EQ(Take(16, 1), "kept too");
    EXPECT_EQ(Take(16, 1), "room again");
    EXPECT_FALSE(m_handler->Any());
}

TEST_F(QueueTest, AWaitingTakeWakesForItsMessageAndGivesUpWhenNoneCanCome)
{
    // Woken by the message it waits for, not by another key.
    auto taken = std::async(std::launch::async, [&] { return Take(16, 5); });
    DeliverPoint(*m_handler, 6, "other");
    // A timeout shows that the reader is still waiting although a message with another key is in
    // the queue.
    EXPECT_EQ(taken.wait_for(30ms), std::future_status::timeout);
    DeliverPoint(*m_handler, 5, "mine");
    EXPECT_EQ(taken.get(), "mine");

    // Lists the ways in which a wait ends without a message. The functions get the fixture because
    // they act on its current handler or connection.
    struct Case {
        const char* what;
        std::function<void(QueueTest&)> end;
    } cases[] = {
        {"receive thread ended", [](QueueTest& t) { t.m_handler->MarkEnded(); }},
        {"connection down", [](QueueTest&) { theApp.m_bGameMsgConnected = false; }},
        {"library closing", [](QueueTest&) { g_bClosing = true; }},
        {"connection destroyed", [](QueueTest& t) { t.m_connection.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ending a handler or dropping its connection cannot be undone, so each round starts with
        // new ones and with both global flags reset.
        m_connection = std::make_shared<CGameMsgConnection>();
        m_handler = std::make_shared<CGameMsgHandler>(g_pMsgTable.Get(), m_connection);
        theApp.m_bGameMsgConnected = true;
        g_bClosing = false;
        int result = 0;
        // A Take and a WaitFor wait on the same key at once, so the end must release both and not
        // just one of them.
        auto take = std::async(std::launch::async, [&] { return Take(16, 7, &result); });
        auto wait = std::async(std::launch::async, [&] { return m_handler->WaitFor(7); });
        // Gives the reader time to start waiting, so that the end hits a wait in progress. The two
        // flag cases call nothing on the handler, so the waiting code has to look at the flags by
        // itself. Destroying the connection is noticed too, which means that the handler does not
        // keep it alive.
        EXPECT_EQ(take.wait_for(30ms), std::future_status::timeout);
        c.end(*this);
        ASSERT_EQ(take.wait_for(5s), std::future_status::ready);
        take.get();
        // Here -1 means that no message can come any more, as opposed to the -2 of a Peek that
        // finds nothing. Calling get() first makes sure that the other thread has written result.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(wait.get(), -1);
    }
    // The flag is global; left set, it would end the waits that follow.
    g_bClosing = false;

    // A message already queued is still handed out after the end.
    m_connection = std::make_shared<CGameMsgConnection>();
    m_handler = std::make_shared<CGameMsgHandler>(g_pMsgTable.Get(), m_connection);
    theApp.m_bGameMsgConnected = true;
    DeliverPoint(*m_handler, 8, "last");
    // The message is queued before the end is marked, so a read has to search the queue before it
    // looks at the end.
    m_handler->MarkEnded();
    EXPECT_EQ(Take(16, 8), "last");
}

TEST_F(QueueTest, ARegisteredDeliveryTakesEveryMessageAndNothingIsQueued)
{
    TakeReceived();
    ASSERT_EQ(RegisterGameMessReceived(1, RecordGameMessage, nullptr, 0), 0);
    DeliverPoint(*m_handler, 3, "called");
    // An empty message is delivered as well, with length 0, and shows up as "3:".
    DeliverPoint(*m_handler, 3, "");
    EXPECT_EQ(TakeReceived(), (std::vector<std::string> {"3:called", "3:"}));
    EXPECT_FALSE(m_handler->Any());

    HWND window = vnwin_CreateWindow();
    ASSERT_EQ(RegisterGameMessReceived(2, nullptr, window, WM_USER + 7), 0);
    DeliverPoint(*m_handler, 9, "posted");
    EXPECT_FALSE(m_handler->Any());
    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 7);
    // In the posted message, wParam points to the key and length, and lParam points to the data.
    auto* info = reinterpret_cast<GameMessageInfo*>(msg.wParam);
    EXPECT_EQ(info->key, 9);
    ASSERT_EQ(info->length, 6);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(msg.lParam), "posted", 6), 0);
    EXPECT_EQ(ReleaseGameMessageBuffer(reinterpret_cast<void*>(msg.lParam)), 0);
    // The second release of the same pointer returns -1, so released blocks are tracked and are
    // not freed twice. A game must release each posted block exactly once.
    EXPECT_EQ(ReleaseGameMessageBuffer(reinterpret_cast<void*>(msg.lParam)), -1);

    // A post that fails frees its block at once.
    DestroyWindow(window);
    // The window is gone but still registered, so the post fails. An equal count before and after
    // shows that no block stays behind with nobody to release it.
    int before = CountGameMessageBuffers();
    DeliverPoint(*m_handler, 9, "lost");
    EXPECT_EQ(CountGameMessageBuffers(), before);
    RegisterGameMessReceived(0, nullptr, nullptr, 0);
}

TEST_F(GameConnTest, TooLongGameMessagesAreRefusedBeforeAnythingIsSent)
{
    auto connection = std::make_shared<CGameMsgConnection>();
    // Larger than both limits plus one, so the length passed in never exceeds the memory behind
    // the pointer.
    std::vector<char> data(70000, 'x');
    EXPECT_FALSE(connection->SendGameMessage(data.data(), CGameMsgConnection::kMaxGameMessage + 1));
    EXPECT_FALSE(connection->SendPointMessage(data.data(), CGameMsgConnection::kMaxPointMessage + 1, 2, 0));
    EXPECT_FALSE(connection->SendGameMessage(nullptr, 10));
    EXPECT_FALSE(connection->SendGameMessage(data.data(), -1));
    // The connection was never opened. No message to the user and an unchanged status show that
    // the length and pointer checks come before any attempt to send.
    EXPECT_TRUE(m_ui.Calls().empty());
    EXPECT_EQ(g_GameConnectStatus.Get(), 0);
    EXPECT_EQ(CGameMsgConnection::kMaxGameMessage, 65519);
    EXPECT_EQ(CGameMsgConnection::kMaxPointMessage, 65511);
}

// --- UDP ---

namespace {

// Writes to the same list as the game message callback, so a test must empty the list before it
// counts calls.
void RecordUdp(void* data, int key, int length)
{
    RecordGameMessage(data, key, length);
}

} // namespace

TEST_F(GameConnTest, UdpDatagramsAreCutTo512AndGoToTheRegistrationOrWaitForTheGame)
{
    CUdpMsgHandler handler(g_pMsgTable.Get());
    TakeReceived();
    char buffer[600];
    DWORD key = 0;

    // No registration: pending for RecvUDPMessage, the data cut to 512 bytes.
    DeliverPoint(handler, 4, std::string(600, 'u'), 9);
    ASSERT_TRUE(handler.IsPending());
    // The buffer would hold all 600 bytes, so the cut to 512 is the handler's own. The key is the
    // first number of the message; the 9 in the second is not returned.
    EXPECT_EQ(handler.TakePending(buffer, sizeof buffer, &key), 512);
    EXPECT_EQ(key, 4u);
    EXPECT_EQ(handler.TakePending(buffer, sizeof buffer, &key), -1) << "handed out once";
    DeliverPoint(handler, 5, "abc");
    EXPECT_EQ(handler.TakePending(buffer, 2, &key), 2);

    // A callback: called in order, nothing pending.
    ASSERT_EQ(RegisterUDPReceived(1, RecordUdp, nullptr, 0, nullptr), 0);
    DeliverPoint(handler, 1, "first");
    DeliverPoint(handler, 2, std::string(600, 'v'));
    // The callback runs inside the delivery itself, so both records are there without waiting.
    auto calls = TakeReceived();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "1:first");
    EXPECT_EQ(calls[1], "2:" + std::string(512, 'v'));
    EXPECT_FALSE(handler.IsPending());

    // A window: {key, length} and the data, both the handler's until the next datagram.
    HWND window = vnwin_CreateWindow();
    ASSERT_EQ(RegisterUDPReceived(2, nullptr, window, WM_USER + 3, nullptr), 0);
    DeliverPoint(handler, 6, "posted");
    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    auto* info = reinterpret_cast<GameMessageInfo*>(msg.wParam);
    EXPECT_EQ(info->key, 6);
    EXPECT_EQ(info->length, 6);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(msg.lParam), "posted", 6), 0);
    DestroyWindow(window);

    // The event way: pending for RecvUDPMessage; method 3 without an event: dropped.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(RegisterUDPReceived(3, nullptr, nullptr, 0, event), 0);
    DeliverPoint(handler, 7, "evented");
    EXPECT_TRUE(handler.IsPending());
    // Empties the slot, so that the later check for nothing pending cannot be upset by "evented".
    handler.ClearPending();
    ASSERT_EQ(RegisterUDPReceived(3, nullptr, nullptr, 0, nullptr), 0);
    DeliverPoint(handler, 8, "dropped");
    EXPECT_FALSE(handler.IsPending());
    // The registration is switched off before the handle is closed, so no delivery can signal a
    // closed event.
    RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
    CloseHandle(event);
}

TEST_F(GameConnTest, PostedUdpDataOutlivesItsHandler)
{
    HWND window = vnwin_CreateWindow();
    ASSERT_EQ(RegisterUDPReceived(2, nullptr, window, WM_USER + 3, nullptr), 0);
    {
        // The handler dies at the end of this block while its message is still in the window's
        // queue. The posted pointers must stay valid until the window reads them, so the data
        // cannot be owned by the handler alone.
        CUdpMsgHandler handler(g_pMsgTable.Get());
        DeliverPoint(handler, 6, "still here");
    }
    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(reinterpret_cast<GameMessageInfo*>(msg.wParam)->length, 10);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(msg.lParam), "still here", 10), 0);
    RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
    DestroyWindow(window);
}

// --- the game server's handler ---

namespace {

class GameServerHandlerTest : public GameConnTest {
protected:
    void SetUp() override
    {
        GameConnTest::SetUp();
        m_handler = std::make_unique<CGameServerMsgHandler>(g_pMsgTable.Get(), m_connection);
        // Drops the calls made during set-up, since the tests compare complete lists of calls.
        m_ui.ClearCalls();
    }

    void Chat(const std::string& sender, const std::string& text)
    {
        Deliver(*m_handler, MSG_CHAT, [&](MsgCodec& codec) {
            codec.SetFieldS(0, sender.c_str());
            codec.SetFieldS(1, text.c_str());
        });
    }

    void PrivateChat(const std::string& sender, const std::string& text)
    {
        // A private line carries the recipient first, so sender and text are string fields 1 and 2
        // here, but 0 and 1 in a public line.
        Deliver(*m_handler, MSG_PRIVATE_CHAT, [&](MsgCodec& codec) {
            codec.SetFieldS(0, "Alice");
            codec.SetFieldS(1, sender.c_str());
            codec.SetFieldS(2, text.c_str());
        });
    }

    std::shared_ptr<CGameServerConnection> m_connection = std::make_shared<CGameServerConnection>();
    std::unique_ptr<CGameServerMsgHandler> m_handler;
};

} // namespace

TEST_F(GameServerHandlerTest, ChatLinesFollowTheMuteRuleAndTheOwnColours)
{
    m_ui.SetGameChatOpen(true);
    m_ui.SetMuted({"Bob"});
    // MuteAll 0 shows everyone, 1 shows the own lines alone, and 2 hides the names on the mute
    // list, compared with regard to case: "Bob" is hidden and "bob" is shown. Another value, such
    // as 7, acts like 0.
    struct Case {
        int muteAll;
        const char* sender;
        bool shown;
    } cases[] = {
        {0, "Alice", true},
        {0, "Bob", true},
        {0, "Carol", true}, //
        {1, "Alice", true},
        {1, "Bob", false},
        {1, "Carol", false}, //
        {2, "Alice", true},
        {2, "Bob", false},
        {2, "Carol", true},
        {2, "bob", true}, //
        {7, "Bob", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " with MuteAll " + std::to_string(c.muteAll));
        theApp.WriteMemberInt("MuteAll", c.muteAll);
        EXPECT_EQ(IsChatSenderMuted(c.sender), !c.shown);
        m_ui.ClearCalls();
        Chat(c.sender, "hello");
        // In a public line the sender's colour tells own lines (2051) from those of others (2052).
        // Private lines use 2053 for any sender, the own name included.
        std::string colour = std::string(c.sender) == "Alice" ? "2051" : "2052";
        std::vector<std::string> expected;
        if (c.shown)
            expected.push_back("GameChat|Line|hello|2055|" + std::string(c.sender) + "|" + colour);
        EXPECT_EQ(m_ui.CallsStartingWith("GameChat"), expected);

        m_ui.ClearCalls();
        PrivateChat(c.sender, "psst");
        expected.clear();
        if (c.shown) {
            expected.push_back("GameChat|Line|psst|2056|Private from " + std::string(c.sender) + "|2053");
            expected.push_back("Beep");
        }
        // Compares all calls and not just the chat lines, so a muted private line must not beep
        // either.
        EXPECT_EQ(m_ui.Calls(), expected);
    }

    // No game chat window: every line is dropped, without a beep.
    theApp.WriteMemberInt("MuteAll", 0);
    // Muting was switched off just before, so the closed window is the sole reason for the lines
    // to vanish.
    m_ui.SetGameChatOpen(false);
    m_ui.ClearCalls();
    Chat("Bob", "unseen");
    PrivateChat("Bob", "unseen");
    EXPECT_TRUE(m_ui.Calls().empty());
}

TEST_F(GameServerHandlerTest, StatusBarWaitCursorBufferDataAndCustomData)
{
    Deliver(*m_handler, MSG_GAME_CONNECTING);
    Deliver(*m_handler, MSG_MEMBER_ENTERED, [](MsgCodec& codec) { codec.SetFieldS(0, "Alice"); });
    Deliver(*m_handler, MSG_MEMBER_LEFT, [](MsgCodec& codec) { codec.SetFieldS(0, "Bob"); });
    Deliver(*m_handler, MSG_GAME_502, [](MsgCodec& codec) { codec.SetFieldI(0, 5); });
    // Four messages produce two status texts, and the order of the texts is part of the
    // expectation.
    EXPECT_EQ(m_ui.CallsStartingWith("SimpleText"),
        (std::vector<std::string> {"SimpleText|Connecting to game server...|-1", "SimpleText|(parts)|-1"}));

    // Two replies before the game collects one: the second is kept.
    auto reply = [&](const std::string& data) {
        Deliver(*m_handler, MSG_BUFFER_DATA, [&](MsgCodec& codec) {
            // This number is matched by the last argument of ReadBufferData below, which is 3 as
            // well.
            codec.SetFieldD(0, 3);
            codec.SetFieldB(0, data.data(), static_cast<int32_t>(data.size()));
        });
    };
    reply("first");
    reply("second!");
    // Set by hand because no request was sent in this test; reading the reply must clear it again.
    m_connection->m_bReplyPending = true;
    char buffer[16] = {};
    // The size of 4 cuts "second!" to "seco". The array starts out as zeros, so the text ends
    // there when it is read as a string.
    EXPECT_EQ(m_connection->ReadBufferData(buffer, 4, 3), 1);
    EXPECT_EQ(std::string(buffer), "seco");
    EXPECT_FALSE(m_connection->m_bReplyPending.load());

    // Custom data goes only to a registered window, as a copy the game frees.
    auto custom = [&](const std::string& data) {
        Deliver(*m_handler, MSG_CUSTOM_SERVER_DATA,
            [&](MsgCodec& codec) { codec.SetFieldB(0, data.data(), static_cast<int32_t>(data.size())); });
    };
    custom("nobody");
    HWND window = vnwin_CreateWindow();
    theApp.m_pLobbyConnection.Set(std::make_shared<CLobbyConnection>());
    ASSERT_EQ(RegisterCustomServer(window, WM_USER + 5), 0);
    // Data that came before the registration is dropped and not kept for the window.
    EXPECT_EQ(vnwin_QueueLength(window), 0);
    custom("custom");
    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    // Here wParam is the length itself, whereas the game messages pass a pointer to a key and
    // length.
    EXPECT_EQ(msg.wParam, 6u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(msg.lParam), "custom", 6), 0);
    EXPECT_EQ(ReleaseCustomServerMessage(reinterpret_cast<void*>(msg.lParam)), 0);
    RegisterCustomServer(nullptr, 0);
    theApp.m_pLobbyConnection.Take();
    DestroyWindow(window);
}

namespace {

// A player record that notes its name when it is deleted, which makes the order of deletion
// visible. It keeps a reference to the list, so the list must outlive the records.
struct CountedRecord : CPlayerRecord {
    explicit CountedRecord(std::vector<std::string>& gone, const std::string& name, int number)
        : m_gone(gone)
    {
        SetName(name);
        m_nPlayerNumber = number;
    }
    ~CountedRecord() override { m_gone.push_back(GetName()); }
    std::vector<std::string>& m_gone;
};

} // namespace

TEST_F(GameConnTest, FreePlayerListDeletesEveryRecordButTheOwnFromTheLast)
{
    std::vector<std::string> gone;
    g_LocalMember.m_nPlayerNumber = 1;
    g_GameConnectStatus.Set(1);
    {
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        // The own record is a global and did not come from new, so deleting it along with the
        // others would be undefined behaviour. FreePlayerList has to recognise it and leave it
        // out.
        theApp.m_pPlayerList->AddTail(&g_LocalMember);
        theApp.m_pPlayerList->AddTail(new CountedRecord(gone, "Bob", 2));
        theApp.m_pPlayerList->AddTail(new CountedRecord(gone, "Carol", 3));
        g_LocalMember.m_bActive = true;
    }
    EXPECT_EQ(FreePlayerList(), 0);
    EXPECT_EQ(gone, (std::vector<std::string> {"Carol", "Bob"}));
    // The own record survives but is marked inactive, since it no longer belongs to a list.
    EXPECT_FALSE(g_LocalMember.m_bActive.load());
    std::vector<std::string> left;
    for (const std::string& call : m_game.Calls()) {
        if (call.rfind("PlayerLeft", 0) == 0)
            left.push_back(call);
    }
    // The game is told about the same two players in the same order, last one first. For the own
    // number 1 there is no call.
    EXPECT_EQ(left, (std::vector<std::string> {"PlayerLeft|3", "PlayerLeft|2"}));
    CDeferringLockGuard lock(theApp.m_csPlayerList);
    EXPECT_EQ(theApp.m_pPlayerList, nullptr);
    // ResetGameState does not cover these two globals, so the test puts them back itself.
    g_GameConnectStatus.Set(0);
    g_LocalMember.m_nPlayerNumber = -1;
}
