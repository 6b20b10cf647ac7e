// The TellMe registrations' checks and what each stores.
#include "NotifyFixture.h"

#include <functional>

namespace {

// Runs nine registration calls through one table, so the same method, callback and window checks
// apply to each kind. A row's `reg` makes the call and its `stored` reads the record back as a
// `Stored`, which the first test compares with the record before the call or with the one it
// expects. Two further tests cover the UDP event and what a close leaves registered. The empty
// handlers here serve as non-null pointers of the right signature. Registrations are global, so
// the fixture turns them off around each test, except the custom server one, which its test undoes
// itself.
void OnConnected(int)
{
}
void OnJoined()
{
}
void OnLeft(int)
{
}
void OnDisconnected(int)
{
}
void OnGameMessage(void*, int, int)
{
}
void OnUdp(void*, int, int)
{
}
void OnChat(const char*)
{
}
void OnSpecialChat(const char*, SpecialChatInfo)
{
}
void OnPublicInfo(PublicInfoRecord*)
{
}

// One shape for all the record types, so that the table can compare them. The callback shrinks to
// a bool because its function type differs from kind to kind. A default `Stored {}` equals a
// cleared record.
struct Stored {
    bool callback = false;
    HWND window = nullptr;
    UINT message = 0;
    bool enabled = false; // records without the flag: always false
    bool operator==(const Stored&) const = default;
};

// For records without an enabled flag. Their `enabled` is fixed at false, so the expected value
// must be false for them too, which `hasEnabledFlag` sees to.
template<class Record> Stored Plain(const Record& r)
{
    return {r.callback != nullptr, r.window, r.message, false};
}

// Each read also checks the text buffer against the flag, so the pair is tested after refused
// calls as well as accepted ones.
template<class State> Stored Chat(const State& s)
{
    EXPECT_EQ(s.hasText, s.enabled) << "the text buffer exists exactly while enabled";
    return {s.callback != nullptr, s.window, s.message, s.enabled};
}

struct Kind {
    const char* name;
    // Takes the callback as a bool because the kinds have different function types; each lambda
    // turns true into the handler that fits.
    std::function<int(int method, bool callback, HWND window, UINT message)> reg;
    std::function<Stored()> stored;
    bool hasEnabledFlag = false;
    bool publicInfo = false; // answers 1 or 0 instead of 0 or -1
    bool udp = false;
};

// A row that leaves out the trailing flags gets false for them, so the first four kinds have no
// enabled flag and answer 0 or -1.
const Kind kKinds[] = {
    {"GameConnected",
        [](int m, bool c, HWND w, UINT n) {
            return RegisterGameConnected(m, c ? OnConnected : nullptr, w, n);
        },
        [] { return Plain(GetGameConnectedNotify()); }},
    {"PlayerJoined",
        [](int m, bool c, HWND w, UINT n) { return RegisterPlayerJoined(m, c ? OnJoined : nullptr, w, n); },
        [] { return Plain(GetPlayerJoinedNotify()); }},
    {"PlayerLeftGame",
        [](int m, bool c, HWND w, UINT n) { return RegisterPlayerLeftGame(m, c ? OnLeft : nullptr, w, n); },
        [] { return Plain(GetPlayerLeftNotify()); }},
    {"UserDisconnected",
        [](int m, bool c, HWND w, UINT n) {
            return RegisterUserDisconnected(m, c ? OnDisconnected : nullptr, w, n);
        },
        [] { return Plain(GetUserDisconnectedNotify()); }},
    {"GameMessReceived",
        [](int m, bool c, HWND w, UINT n) {
            return RegisterGameMessReceived(m, c ? OnGameMessage : nullptr, w, n);
        },
        [] {
            auto r = GetGameMessageNotify();
            EXPECT_EQ(GameMessageDeliveryRegistered(), r.enabled) << "the flag read without the lock";
            return Stored {r.callback != nullptr, r.window, r.message, r.enabled};
        },
        true},
    {"UDPReceived",
        [](int m, bool c, HWND w, UINT n) {
            // The event is null for all methods here, so the table also shows that a method above
            // 2 is accepted without one.
            return RegisterUDPReceived(m, c ? OnUdp : nullptr, w, n, nullptr);
        },
        [] {
            auto r = GetUdpNotify();
            return Stored {r.callback != nullptr, r.window, r.message, r.enabled};
        },
        true, false, true},
    {"ChatMessReceived",
        [](int m, bool c, HWND w, UINT n) { return RegisterChatMessReceived(m, c ? OnChat : nullptr, w, n); },
        [] { return Chat(GetChatNotify()); }, true},
    {"SpecialChatReceived",
        [](int m, bool c, HWND w, UINT n) {
            return RegisterSpecialChatReceived(m, c ? OnSpecialChat : nullptr, w, n);
        },
        [] { return Chat(GetSpecialChatNotify()); }, true},
    {"UserPublicInfo",
        [](int m, bool c, HWND w, UINT n) {
            // The name is an extra argument that `Stored` has no member for, so the table does not
            // check it.
            return RegisterUserPublicInfo(m, c ? OnPublicInfo : nullptr, w, n, "Bob");
        },
        [] { return Plain(GetPublicInfoNotify()); }, false, true},
};

// The acceptance rule in one place: 0 wants neither target, 1 a callback alone, 2 a window alone,
// and other numbers take whatever comes. Method 1 with both a callback and a window is therefore
// refused.
bool Accepted(int method, bool callback, bool window)
{
    switch (method) {
    case 0:
        return !callback && !window;
    case 1:
        return callback && !window;
    case 2:
        return !callback && window;
    default:
        return true;
    }
}

} // namespace

TEST_F(NotifyTest, EveryRegistrationChecksMethodCallbackAndWindowAndARefusedCallKeepsTheOldOne)
{
    // Made-up handles are enough because the test stores and compares them without posting to
    // them. They differ, so a refused call that still replaced the window would show.
    HWND before = reinterpret_cast<HWND>(uintptr_t {0x1000});
    HWND given = reinterpret_cast<HWND>(uintptr_t {0x2000});
    for (const Kind& kind : kKinds) {
        for (int method : {0, 1, 2, 3, 7}) {
            for (bool callback : {false, true}) {
                for (HWND window : {static_cast<HWND>(nullptr), given}) {
                    SCOPED_TRACE(std::string(kind.name) + " method " + std::to_string(method) + " callback "
                        + std::to_string(callback) + " window " + std::to_string(window != nullptr));
                    // Each round starts from a known registration with message 77. Without it a
                    // refused call would be compared with whatever the round before had left.
                    ASSERT_EQ(kind.reg(NOTIFY_POST, false, before, 77), kind.publicInfo ? 1 : 0);
                    const Stored old = kind.stored();

                    bool accepted = Accepted(method, callback, window != nullptr);
                    int result = kind.reg(method, callback, window, 99);
                    EXPECT_EQ(result, kind.publicInfo ? (accepted ? 1 : 0) : (accepted ? 0 : -1));
                    if (!accepted) {
                        EXPECT_EQ(kind.stored(), old);
                        continue;
                    }
                    // The message number is kept where something can be posted, or for the UDP
                    // event way; otherwise it is stored as 0, even though 99 was passed.
                    bool keepsMessage = method == NOTIFY_POST || (kind.udp && method == NOTIFY_EVENT);
                    // Callback and window are expected just as passed. GameMessReceived with
                    // method 7 and both given should hold a callback, the given window, message 0
                    // and the flag on.
                    Stored expected {callback, window, keepsMessage ? 99u : 0u,
                        kind.hasEnabledFlag && method != NOTIFY_OFF};
                    EXPECT_EQ(kind.stored(), expected);
                }
            }
        }
    }
}

TEST_F(NotifyTest, OnlyTheEventWayStoresTheUdpEventAndTurningItOffClearsIt)
{
    // Auto-reset and unsignalled at first, so the wait below can succeed only if
    // `SetUdpNotifyEvent` signalled it.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(RegisterUDPReceived(NOTIFY_EVENT, nullptr, nullptr, 5, event), 0);
    EXPECT_EQ(GetUdpNotify().event, event);
    EXPECT_TRUE(GetUdpNotify().enabled);
    EXPECT_TRUE(SetUdpNotifyEvent());
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    // Another way replaces it: the UDP side goes by the stored event, which would keep the
    // event way and never call the callback.
    ASSERT_EQ(RegisterUDPReceived(NOTIFY_CALLBACK, OnUdp, nullptr, 0, nullptr), 0);
    EXPECT_EQ(GetUdpNotify().event, nullptr);
    // Puts the event back, so that turning the registration off has something to clear.
    ASSERT_EQ(RegisterUDPReceived(NOTIFY_EVENT, nullptr, nullptr, 5, event), 0);

    // The event is passed along with the off method to show that it is not stored then.
    ASSERT_EQ(RegisterUDPReceived(NOTIFY_OFF, nullptr, nullptr, 0, event), 0);
    UdpNotifyRecord off = GetUdpNotify();
    EXPECT_EQ(off.event, nullptr);
    EXPECT_FALSE(off.enabled);
    EXPECT_FALSE(SetUdpNotifyEvent());
    CloseHandle(event);
}

TEST_F(NotifyTest, CloseClearsSixRegistrationsAndKeepsUdpChatSpecialChatAndCustomServer)
{
    auto lobby = std::make_shared<CLobbyConnection>();
    // `RegisterCustomServer` needs a lobby connection in place; the end of this test shows it
    // refusing without one.
    theApp.m_pLobbyConnection.Set(lobby);
    ASSERT_EQ(RegisterCustomServer(m_window, 500), 0);
    RegisterGameConnected(NOTIFY_CALLBACK, OnConnected, nullptr, 0);
    RegisterPlayerJoined(NOTIFY_POST, nullptr, m_window, 1);
    RegisterPlayerLeftGame(NOTIFY_CALLBACK, OnLeft, nullptr, 0);
    RegisterUserDisconnected(NOTIFY_POST, nullptr, m_window, 2);
    RegisterGameMessReceived(NOTIFY_CALLBACK, OnGameMessage, nullptr, 0);
    RegisterUserPublicInfo(NOTIFY_POST, nullptr, m_window, 3, nullptr);
    RegisterUDPReceived(NOTIFY_CALLBACK, OnUdp, nullptr, 0, nullptr);
    RegisterChatMessReceived(NOTIFY_CALLBACK, OnChat, nullptr, 0);
    RegisterSpecialChatReceived(NOTIFY_POST, nullptr, m_window, 4);

    ClearNotificationsOnClose();

    // Callback registrations are compared whole, posted ones by their window alone, so the message
    // number they keep is not checked here.
    EXPECT_EQ(Plain(GetGameConnectedNotify()), Stored {});
    EXPECT_EQ(Plain(GetPlayerJoinedNotify()).window, nullptr);
    EXPECT_EQ(Plain(GetPlayerLeftNotify()), Stored {});
    EXPECT_EQ(Plain(GetUserDisconnectedNotify()).window, nullptr);
    EXPECT_EQ(GetGameMessageNotify().callback, nullptr);
    EXPECT_FALSE(GameMessageDeliveryRegistered());
    EXPECT_EQ(Plain(GetPublicInfoNotify()).window, nullptr);
    EXPECT_NE(GetUdpNotify().callback, nullptr);
    EXPECT_TRUE(IsChatNotifyEnabled());
    EXPECT_EQ(GetSpecialChatNotify().window, m_window);
    EXPECT_EQ(GetCustomServerNotify().window, m_window);

    theApp.m_pLobbyConnection.Take();
    EXPECT_EQ(RegisterCustomServer(nullptr, 0), -1) << "not logged on";
    EXPECT_EQ(GetCustomServerNotify().window, m_window) << "a refused call changes nothing";
    // The local pointer kept the connection alive while it was out of `theApp`, so the same one
    // can go back.
    theApp.m_pLobbyConnection.Set(lobby);
    // Undoes the custom server registration here, while the connection it needs is in place, since
    // neither the close nor the fixture clears it.
    EXPECT_EQ(RegisterCustomServer(nullptr, 0), 0);
}
