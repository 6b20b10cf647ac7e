// What each registration delivers, by callback and by posted message, and who owns what.
#include "NotifyFixture.h"

#include <cstring>
#include <functional>

namespace {

void OnConnected(int connected)
{
    GameCalls::Add("Connected|" + std::to_string(connected));
}
void OnJoined()
{
    GameCalls::Add("Joined");
}
void OnLeft(int number)
{
    GameCalls::Add("Left|" + std::to_string(number));
}
void OnDisconnected(int number)
{
    GameCalls::Add("Disconnected|" + std::to_string(number));
}
// The info comes by value, so this handler has its own copy, unlike a posted delivery, which hands
// out a pointer into the shared record.
void OnSpecialChat(const char* text, SpecialChatInfo info)
{
    GameCalls::Add(std::string("Special|") + text + "|" + info.senderName + "|" + std::to_string(info.kind));
}
void OnPublicInfo(PublicInfoRecord* r)
{
    GameCalls::Add(std::string("Info|") + r->memberName + "|" + r->city + "|" + r->state + "|" + r->country
        + "|" + std::to_string(r->cdRomCode) + "|" + std::to_string(r->microphoneCode) + "|"
        + std::to_string(r->ageCode) + "|" + std::to_string(r->cpuCode));
}
// The data has no terminating zero to rely on, so the text is built from the length.
void OnGameMessage(void* data, int key, int length)
{
    GameCalls::Add("Message|" + std::to_string(key) + "|" + std::string(static_cast<char*>(data), length));
}

} // namespace

TEST_F(NotifyTest, StatusChangesTellTheGameOnlyOfConnectedAndLost)
{
    // The game hears 1 when the status changes to 1 and 0 when it changes to -1. Changes to other
    // values, and setting the value that is already there, say nothing.
    struct Case {
        int from;
        int to;
        int told; // -1: nothing
    } cases[] = {{0, 0, -1}, {0, 1, 1}, {1, 1, -1}, {3, 1, 1}, {1, 2, -1}, {1, -1, 0}, {-1, -1, -1},
        {2, 0, -1}, {-1, 1, 1}, {0, -1, 0}};
    for (bool posted : {false, true}) {
        if (posted)
            ASSERT_EQ(RegisterGameConnected(NOTIFY_POST, nullptr, m_window, WM_USER + 1), 0);
        else
            ASSERT_EQ(RegisterGameConnected(NOTIFY_CALLBACK, OnConnected, nullptr, 0), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(
                "from " + std::to_string(c.from) + " to " + std::to_string(c.to) + (posted ? " posted" : ""));
            // The registration is off while the starting status is set; otherwise the step to 1 or
            // -1 that prepares a row would itself be told to the game.
            RegisterGameConnected(NOTIFY_OFF, nullptr, nullptr, 0);
            g_GameConnectStatus.Set(c.from);
            if (posted)
                RegisterGameConnected(NOTIFY_POST, nullptr, m_window, WM_USER + 1);
            else
                RegisterGameConnected(NOTIFY_CALLBACK, OnConnected, nullptr, 0);
            EXPECT_EQ(g_GameConnectStatus.Set(c.to), c.to);
            EXPECT_EQ(g_GameConnectStatus.Get(), c.to);
            std::vector<std::string> calls = GameCalls::Take();
            MSG msg {};
            // Both ways are read in every row, so a delivery that takes the wrong way fails as
            // well.
            bool got = NextPosted(msg);
            if (c.told < 0) {
                EXPECT_TRUE(calls.empty());
                EXPECT_FALSE(got);
            } else if (posted) {
                ASSERT_TRUE(got);
                EXPECT_EQ(msg.message, WM_USER + 1);
                EXPECT_EQ(msg.wParam, static_cast<WPARAM>(c.told));
                EXPECT_EQ(msg.lParam, 0);
                EXPECT_TRUE(calls.empty());
            } else {
                EXPECT_EQ(calls, std::vector<std::string> {"Connected|" + std::to_string(c.told)});
                EXPECT_FALSE(got);
            }
            // One message has been taken above, so an empty queue proves that the change was not
            // posted twice.
            EXPECT_EQ(Queued(), 0);
        }
    }
}

// The guarded increment works only from 1 upwards and the guarded decrement only from 2 upwards.
// From 1 the decrement therefore leaves 1, and a lost connection at -1 stays -1 through both.
TEST_F(NotifyTest, GuardedStepsNeverTurnALostConnectionIntoAnotherValue)
{
    struct Case {
        int from;
        int incremented; // IncrementWhileRunning's result
        int afterIncrement;
        int decremented; // DecrementWhileNewPlayers's result, from `from`
    } cases[] = {{-1, 0, -1, -1}, {0, 0, 0, 0}, {1, 2, 2, 1}, {2, 3, 3, 1}, {5, 6, 6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from));
        g_GameConnectStatus.Set(c.from);
        EXPECT_EQ(g_GameConnectStatus.IncrementWhileRunning(), c.incremented);
        EXPECT_EQ(g_GameConnectStatus.Get(), c.afterIncrement);
        // The increment may have moved the status, so the decrement gets the starting value anew.
        g_GameConnectStatus.Set(c.from);
        EXPECT_EQ(g_GameConnectStatus.DecrementWhileNewPlayers(), c.decremented);
    }
    EXPECT_TRUE(GameCalls::Take().empty());
}

TEST_F(NotifyTest, PlayerJoinedLeftAndDisconnectedCarryTheirNumbers)
{
    RegisterPlayerJoined(NOTIFY_CALLBACK, OnJoined, nullptr, 0);
    RegisterPlayerLeftGame(NOTIFY_CALLBACK, OnLeft, nullptr, 0);
    RegisterUserDisconnected(NOTIFY_CALLBACK, OnDisconnected, nullptr, 0);
    EXPECT_TRUE(NotifyPlayerJoined());
    EXPECT_TRUE(NotifyPlayerLeft(7));
    EXPECT_TRUE(NotifyUserDisconnected(3));
    EXPECT_EQ(GameCalls::Take(), (std::vector<std::string> {"Joined", "Left|7", "Disconnected|3"}));

    // Registering again replaces the earlier way: from here the same three events arrive only as
    // messages.
    RegisterPlayerJoined(NOTIFY_POST, nullptr, m_window, 11);
    RegisterPlayerLeftGame(NOTIFY_POST, nullptr, m_window, 12);
    RegisterUserDisconnected(NOTIFY_POST, nullptr, m_window, 13);
    // These calls go through the notifier's interface instead of the free functions and must end
    // in the same registrations.
    GetGameNotifier()->PlayerJoined();
    GetGameNotifier()->PlayerLeft(7);
    GetGameNotifier()->UserDisconnected(3);
    struct Expected {
        UINT message;
        WPARAM wParam;
    } expected[] = {{11, 0}, {12, 7}, {13, 3}};
    // The messages come out in the order of the calls, with the player's number in wParam; a join
    // has no number and carries 0.
    for (const auto& e : expected) {
        MSG msg {};
        ASSERT_TRUE(NextPosted(msg));
        EXPECT_EQ(msg.message, e.message);
        EXPECT_EQ(msg.wParam, e.wParam);
        EXPECT_EQ(msg.lParam, 0);
    }

    // With the registrations off the functions return false, which tells the caller that nobody
    // was told.
    TurnEverythingOff();
    EXPECT_FALSE(NotifyPlayerJoined());
    EXPECT_FALSE(NotifyPlayerLeft(7));
    EXPECT_EQ(Queued(), 0);
}

TEST_F(NotifyTest, SpecialChatIsCutAndAPostedLineLivesInTheRecordUntilTheNext)
{
    EXPECT_FALSE(NotifySpecialChat("hello", "Mod", SPECIAL_CHAT_MODERATOR)) << "not registered";

    const std::string longText(300, 'x');
    const std::string longSender(40, 's');
    RegisterSpecialChatReceived(NOTIFY_CALLBACK, OnSpecialChat, nullptr, 0);
    EXPECT_TRUE(NotifySpecialChat(longText, longSender, SPECIAL_CHAT_PRIVATE));
    // The text is cut to 255 characters and the sender's name to 31, and the 2 at the end is the
    // private kind.
    EXPECT_EQ(GameCalls::Take(),
        std::vector<std::string> {"Special|" + std::string(255, 'x') + "|" + std::string(31, 's') + "|2"});

    RegisterSpecialChatReceived(NOTIFY_POST, nullptr, m_window, 600);
    EXPECT_TRUE(NotifySpecialChat("first", "QOR.NET Moderator", SPECIAL_CHAT_SYSTEM_OPERATOR));
    MSG msg {};
    ASSERT_TRUE(NextPosted(msg));
    EXPECT_EQ(msg.message, 600u);
    // wParam points to the sender's record and lParam to the text. Both belong to the notifier, so
    // the receiver must not free them and has to read them before the next line comes.
    auto* info = reinterpret_cast<SpecialChatInfo*>(msg.wParam);
    auto* text = reinterpret_cast<const char*>(msg.lParam);
    EXPECT_STREQ(text, "first");
    EXPECT_STREQ(info->senderName, "QOR.NET Moderator");
    EXPECT_EQ(info->kind, SPECIAL_CHAT_SYSTEM_OPERATOR);
    EXPECT_TRUE(NotifySpecialChat(longText, "Bob", SPECIAL_CHAT_PRIVATE));
    ASSERT_TRUE(NextPosted(msg));
    EXPECT_EQ(reinterpret_cast<const char*>(msg.lParam), text) << "the same buffer, reused";
    EXPECT_EQ(std::strlen(text), 255u);
    // Read through the pointer from the first message: that record too has been overwritten in
    // place.
    EXPECT_STREQ(info->senderName, "Bob");

    RegisterSpecialChatReceived(NOTIFY_OFF, nullptr, nullptr, 0);
    EXPECT_FALSE(NotifySpecialChat("after", "Bob", SPECIAL_CHAT_PRIVATE));
    // Turning the delivery off also marks the kept text as gone.
    EXPECT_FALSE(GetSpecialChatNotify().hasText);
    EXPECT_EQ(Queued(), 0);
}

TEST_F(NotifyTest, PublicInfoOfTheOwnMemberComesFromTheProfileWhileTheGameRuns)
{
    CMemberProfile profile;
    profile.m_strMemberName = "Alice";
    profile.m_strCity = std::string(60, 'c');
    profile.m_strState = "ABCD";
    profile.m_strCountry = "Utopia";
    profile.m_nCdRom = 70000; // 16 bits on the record
    profile.m_nMicrophone = 2;
    profile.m_nAgeCode = 3;
    profile.m_nCpu = 300; // one byte on the record
    g_LocalMember.SetName("Alice");
    g_LocalMember.SetProfile(profile);

    // A callback together with a window is refused with 0. Here 1 means accepted, the reverse of
    // the other registrations, where 0 is success.
    EXPECT_EQ(RegisterUserPublicInfo(NOTIFY_CALLBACK, OnPublicInfo, m_window, 0, "Alice"), 0) << "refused";
    EXPECT_EQ(RegisterUserPublicInfo(NOTIFY_CALLBACK, OnPublicInfo, nullptr, 0, "Alice"), 1);
    EXPECT_TRUE(GameCalls::Take().empty()) << "no game runs";

    g_GameConnectStatus.Set(1);
    // Registering for the own member's name while a game runs delivers at once from the profile,
    // inside this call. The same call above was accepted too, but delivered nothing.
    EXPECT_EQ(RegisterUserPublicInfo(NOTIFY_CALLBACK, OnPublicInfo, nullptr, 0, "Alice"), 1);
    // The city is cut to 49 characters and the state to 3. The numbers keep only the bits that
    // fit: 70000 - 65536 = 4464 and 300 - 256 = 44.
    EXPECT_EQ(GameCalls::Take(),
        std::vector<std::string> {"Info|Alice|" + std::string(49, 'c') + "|ABC|Utopia|4464|2|3|44"});
}

TEST_F(NotifyTest, APostedPublicInfoRecordLivesUntilTheNextDeliveryCloseOrItsRelease)
{
    g_GameConnectStatus.Set(2);
    RegisterUserPublicInfo(NOTIFY_POST, nullptr, m_window, 700, nullptr);
    // Starts from an empty profile, so only the name is filled in; the copy is bounded by the size
    // of the field.
    PublicInfoRecord record = PublicInfoFromProfile({});
    CopyNotifyText(record.memberName, sizeof record.memberName, "Bob");

    EXPECT_TRUE(GetGameNotifier()->PublicInfo(&record)) << "posted";
    MSG first {};
    ASSERT_TRUE(NextPosted(first));
    EXPECT_EQ(first.message, 700u);
    EXPECT_EQ(first.lParam, 0);
    auto* posted = reinterpret_cast<PublicInfoRecord*>(first.wParam);
    // The receiver gets a copy, so the sender's record may change or go away while the message is
    // still waiting.
    ASSERT_NE(posted, &record) << "a copy";
    EXPECT_STREQ(posted->memberName, "Bob");

    // The next one replaces (and frees) the first; only the record last posted can be released.
    EXPECT_EQ(NotifyPublicInfo(record), PublicInfoDelivery::Posted);
    MSG second {};
    ASSERT_TRUE(NextPosted(second));
    // The caller's own record was not handed out by a post, so its release is refused with -1.
    EXPECT_EQ(ReleasePostedPublicInfo(&record), -1);
    EXPECT_EQ(ReleasePostedPublicInfo(reinterpret_cast<void*>(second.wParam)), 0);
    EXPECT_EQ(ReleasePostedPublicInfo(reinterpret_cast<void*>(second.wParam)), -1) << "only once";

    EXPECT_EQ(NotifyPublicInfo(record), PublicInfoDelivery::Posted);
    // The message of this last delivery is still in the queue, but its record is gone. The loop at
    // the end takes such messages out without looking at their wParam.
    ClearNotificationsOnClose(); // frees the last one
    EXPECT_EQ(NotifyPublicInfo(record), PublicInfoDelivery::None);
    g_GameConnectStatus.Set(0);
    RegisterUserPublicInfo(NOTIFY_POST, nullptr, m_window, 700, nullptr);
    EXPECT_EQ(NotifyPublicInfo(record), PublicInfoDelivery::None) << "no game runs";
    while (NextPosted(first)) { }
}

TEST_F(NotifyTest, GameMessagesAreQueuedWhenOffCalledBackOrPostedAsOneReleasableBlock)
{
    const char data[] = "payload";
    EXPECT_FALSE(NotifyGameMessage(4, data, 7)) << "off: the caller queues it";

    RegisterGameMessReceived(NOTIFY_CALLBACK, OnGameMessage, nullptr, 0);
    EXPECT_TRUE(NotifyGameMessage(4, data, 7));
    EXPECT_EQ(GameCalls::Take(), std::vector<std::string> {"Message|4|payload"});

    RegisterGameMessReceived(NOTIFY_POST, nullptr, m_window, 800);
    const int before = CountGameMessageBuffers();
    EXPECT_TRUE(NotifyGameMessage(9, data, 7));
    MSG msg {};
    ASSERT_TRUE(NextPosted(msg));
    auto* info = reinterpret_cast<GameMessageInfo*>(msg.wParam);
    EXPECT_EQ(info->key, 9);
    EXPECT_EQ(info->length, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg.lParam), 7), "payload");
    EXPECT_EQ(CountGameMessageBuffers(), before + 1);
    EXPECT_EQ(ReleaseGameMessageBuffer(reinterpret_cast<void*>(msg.wParam)), -1) << "the lParam frees it";
    EXPECT_EQ(ReleaseGameMessageBuffer(reinterpret_cast<void*>(msg.lParam)), 0);
    EXPECT_EQ(ReleaseGameMessageBuffer(reinterpret_cast<void*>(msg.lParam)), -1);
    EXPECT_EQ(ReleaseGameMessageBuffer(nullptr), -1);

    // A window that is gone: the block is freed at once and the message left to the queue.
    HWND gone = vnwin_CreateWindow();
    RegisterGameMessReceived(NOTIFY_POST, nullptr, gone, 800);
    DestroyWindow(gone);
    EXPECT_FALSE(NotifyGameMessage(9, data, 7));
    EXPECT_EQ(CountGameMessageBuffers(), before);
}

TEST_F(NotifyTest, ARegistrationThatReachesTheGameNowhereClaimsNothing)
{
    const char data[] = "payload";
    char udpData[] = "udp!";
    GameMessageInfo posted {};
    HWND gone = vnwin_CreateWindow();
    DestroyWindow(gone);
    // An unchecked method stores what it is given, here nothing to deliver to.
    constexpr int kUnchecked = 7;
    struct Case {
        const char* what;
        std::function<void()> registration;
    };
    const Case cases[] = {
        {"the game-message callback of a closed session",
            [] {
                RegisterGameMessReceived(NOTIFY_CALLBACK, OnGameMessage, nullptr, 0);
                ClearNotificationsOnClose();
            }},
        {"the game-message window of a closed session",
            [this] {
                RegisterGameMessReceived(NOTIFY_POST, nullptr, m_window, 800);
                ClearNotificationsOnClose();
            }},
        {"an unchecked method with neither",
            [] { RegisterGameMessReceived(kUnchecked, nullptr, nullptr, 0); }},
        {"a window that is gone", [gone] { RegisterGameMessReceived(NOTIFY_POST, nullptr, gone, 800); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.registration();
        EXPECT_FALSE(NotifyGameMessage(4, data, 7)) << "the caller queues it";
        RegisterGameMessReceived(NOTIFY_OFF, nullptr, nullptr, 0);
    }
    EXPECT_TRUE(GameCalls::Take().empty());
    EXPECT_EQ(Queued(), 0);

    RegisterUDPReceived(kUnchecked, nullptr, nullptr, 0, nullptr);
    EXPECT_FALSE(NotifyUdpMessage(udpData, 1, 4, &posted)) << "no callback, window or event";
    RegisterUDPReceived(NOTIFY_POST, nullptr, gone, 1000, nullptr);
    EXPECT_FALSE(NotifyUdpMessage(udpData, 1, 4, &posted)) << "a window that is gone";
    RegisterUDPReceived(NOTIFY_OFF, nullptr, nullptr, 0, nullptr);

    // A special chat line that reaches no window is the library's to show.
    RegisterSpecialChatReceived(kUnchecked, nullptr, nullptr, 0);
    EXPECT_FALSE(NotifySpecialChat("hello", "Moderator", SPECIAL_CHAT_MODERATOR));
    RegisterSpecialChatReceived(NOTIFY_POST, nullptr, gone, 1100);
    EXPECT_FALSE(NotifySpecialChat("hello", "Moderator", SPECIAL_CHAT_MODERATOR));
    RegisterSpecialChatReceived(NOTIFY_POST, nullptr, m_window, 1100);
    EXPECT_TRUE(NotifySpecialChat("hello", "Moderator", SPECIAL_CHAT_MODERATOR));
    MSG msg {};
    EXPECT_TRUE(NextPosted(msg));
    RegisterSpecialChatReceived(NOTIFY_OFF, nullptr, nullptr, 0);
}

TEST_F(NotifyTest, CustomServerCopiesArePostedToTheCustomServerWindowAndReleasedOnce)
{
    const char data[] = "custom";
    EXPECT_FALSE(NotifyCustomServerData(data, 6)) << "no window";
    theApp.m_pLobbyConnection.Set(std::make_shared<CLobbyConnection>());
    ASSERT_EQ(RegisterCustomServer(m_window, 900), 0);
    EXPECT_TRUE(NotifyCustomServerData(data, 6));
    MSG msg {};
    ASSERT_TRUE(NextPosted(msg));
    EXPECT_EQ(msg.message, 900u);
    // The length travels in wParam itself, without an info record as game messages have.
    EXPECT_EQ(msg.wParam, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg.lParam), 6), "custom");
    EXPECT_EQ(ReleaseCustomServerMessage(reinterpret_cast<void*>(msg.lParam)), 0);
    EXPECT_EQ(ReleaseCustomServerMessage(reinterpret_cast<void*>(msg.lParam)), -1);
    // This pointer was not handed out by a delivery, so the release refuses it and leaves the
    // array alone.
    EXPECT_EQ(ReleaseGameMessageBuffer(const_cast<char*>(data)), -1);

    HWND gone = vnwin_CreateWindow();
    RegisterCustomServer(gone, 900);
    DestroyWindow(gone);
    // Unlike a game message, a failed post is reported as false here.
    EXPECT_FALSE(NotifyCustomServerData(data, 6)) << "the copy is freed (ASan: no leak)";
    // Takes away the registration of the window that was destroyed, so that it does not outlast
    // the test.
    RegisterCustomServer(nullptr, 0);
}

TEST_F(NotifyTest, UdpDeliveriesHandOverTheCallersDataAndRecord)
{
    char data[] = "udp!";
    // The record is the caller's and is filled in by the delivery. Nothing is copied on this way,
    // so both it and the data must live until the receiver has read the message.
    GameMessageInfo posted {};
    EXPECT_FALSE(NotifyUdpMessage(data, 1, 4, &posted)) << "off";

    RegisterUDPReceived(NOTIFY_POST, nullptr, m_window, 1000, nullptr);
    EXPECT_TRUE(NotifyUdpMessage(data, 5, 4, &posted));
    MSG msg {};
    ASSERT_TRUE(NextPosted(msg));
    // The addresses are the caller's own, so there is no block to release afterwards.
    EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(&posted));
    EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(data));
    EXPECT_EQ(posted.key, 5);
    EXPECT_EQ(posted.length, 4);

    // The event way: nothing is called or posted here.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    RegisterUDPReceived(NOTIFY_OFF, nullptr, nullptr, 0, nullptr);
    RegisterUDPReceived(NOTIFY_EVENT, nullptr, nullptr, 0, event);
    // True although nothing was queued, so the caller must not take the result as proof of a
    // message.
    EXPECT_TRUE(NotifyUdpMessage(data, 6, 4, &posted));
    EXPECT_EQ(Queued(), 0);
    CloseHandle(event);
}
