// The exports' tables of cases: before log-on, refused registrations, the player and status
// queries, the game options, the stored-data states, the release exports and the life cycle.
#include "ApiFixture.h"

#include "session/Notify.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// The callbacks are empty because the registration tests use their addresses alone; each has the
// signature its export expects.
void OnConnected(int)
{
}
void OnPlayerJoined()
{
}
void OnPlayerLeft(int)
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

// Lets the exports that return a window share a table with those that return a number; no window
// compares as 0.
intptr_t Handle(HWND window)
{
    return reinterpret_cast<intptr_t>(window);
}

} // namespace

TEST_F(ApiTest, EveryExportBeforeLogOnGivesItsNotLoggedOnValue)
{
    char buffer[300] = {};
    BYTE gameId[16] = {};
    DWORD key = 0;
    UdpPlayerData udp {};
    HWND window = vnwin_CreateWindow();
    struct Case {
        const char* name;
        // Wraps exports of different signatures as one kind of call. Those that return nothing use
        // the comma operator to yield 0, so their rows check just that the call comes back.
        std::function<intptr_t()> call;
        intptr_t expected;
    };
    const Case cases[] = {
        {"ActivateNewPlayerX", [] { return ActivateNewPlayerX(1); }, -1},
        {"CheckForAnyTCPMessage", [] { return CheckForAnyTCPMessage(); }, -1},
        {"CheckForAnyUDPMessage", [] { return CheckForAnyUDPMessage(); }, -1},
        {"CheckGameConnectStatus", [] { return CheckGameConnectStatus(); }, -1},
        {"CheckPlayerConnectStatus", [] { return CheckPlayerConnectStatus(1); }, -1},
        {"CloseDLL", [] { return CloseDLL(); }, 0},
        {"FreeCustomServerMessage", [&] { return FreeCustomServerMessage(buffer); }, -1},
        {"FreeGameMessageBuffer", [&] { return FreeGameMessageBuffer(buffer); }, -1},
        {"GameClose", [] { return GameClose(); }, -1},
        {"GetGameChatHwnd", [] { return Handle(GetGameChatHwnd()); }, 0},
        {"GetGameOption", [&] { return GetGameOption("Speed", buffer); }, -1},
        {"GetGameServerBufferData", [&] { return GetGameServerBufferData(buffer, 10, 1); }, -1},
        {"GetGatheringPlaceHwnd", [] { return Handle(GetGatheringPlaceHwnd()); }, 0},
        {"GetGlobalGameData", [&] { return GetGlobalGameData(buffer, 10, 1); }, -1},
        {"GetMyPlayerNumber", [] { return GetMyPlayerNumber(); }, -1},
        {"GetNewPlayersIndex", [] { return GetNewPlayersIndex(); }, -1},
        {"GetNumberOfPlayers", [&] { return GetNumberOfPlayers(buffer); }, -1},
        {"GetPlayerXName", [&] { return GetPlayerXName(buffer, 1); }, -1},
        {"GetServerPopulation", [] { return GetServerPopulation(1); }, -1},
        {"GetUDPPlayerData", [&] { return GetUDPPlayerData(1, &udp); }, -1},
        {"GetUserGameData", [&] { return GetUserGameData(buffer, 10, "score", 1); }, -1},
        {"HideGameChat", [] { return HideGameChat(), 0; }, 0},
        {"HideGatheringPlace", [] { return HideGatheringPlace(), 0; }, 0},
        {"InitializeCustomServer", [&] { return InitializeCustomServer(window, WM_USER); }, -1},
        {"PeekForTCPMessage", [&] { return PeekForTCPMessage(buffer, 10, 1); }, -1},
        {"PingTime", [] { return PingTime(0); }, -1},
        {"RecvTCPMessage", [&] { return RecvTCPMessage(buffer, 10, 1); }, -1},
        {"RecvUDPMessage", [&] { return RecvUDPMessage(buffer, 10, &key); }, -1},
        {"SaveGameResultData", [&] { return SaveGameResultData("won", 3, gameId, 1); }, -1},
        {"SaveUserGameData", [&] { return SaveUserGameData("x", 1, "score", 1); }, -1},
        {"SendChatMessage", [] { return SendChatMessage("hi"); }, -1},
        {"SendCustomServerMessage", [] { return SendCustomServerMessage("x", 1); }, -1},
        {"SendTCPMessage", [] { return SendTCPMessage("x", 1); }, -1},
        {"SendTCPPointMessage", [] { return SendTCPPointMessage(2, "x", 1); }, -1},
        {"SendUDPMessage", [] { return SendUDPMessage("x", 1); }, -1},
        {"SendUDPPointMessage", [] { return SendUDPPointMessage(2, "x", 1); }, -1},
        {"SendUserComplaint", [] { return SendUserComplaint("bob", "rude"); }, -1},
        {"SetGameServerBufferData", [] { return SetGameServerBufferData("x", 1, 1); }, -1},
        {"SetGameState", [] { return SetGameState(4, 1), 0; }, 0},
        {"ShowGameChat", [] { return ShowGameChat(), 0; }, 0},
        {"ShowGatheringPlace", [] { return ShowGatheringPlace(), 0; }, 0},
        {"SuppressMsgBox", [] { return SuppressMsgBox(); }, -1},
        // The registrations need no log-on.
        {"TellMeChatMessReceived", [] { return TellMeChatMessReceived(0, nullptr, nullptr, 0); }, 0},
        {"TellMeGameConnected", [] { return TellMeGameConnected(0, nullptr, nullptr, 0); }, 0},
        {"TellMeGameMessReceived", [] { return TellMeGameMessReceived(0, nullptr, nullptr, 0); }, 0},
        {"TellMePlayerJoined", [] { return TellMePlayerJoined(0, nullptr, nullptr, 0); }, 0},
        {"TellMePlayerLeftGame", [] { return TellMePlayerLeftGame(0, nullptr, nullptr, 0); }, 0},
        {"TellMeSpecialChatReceived", [] { return TellMeSpecialChatReceived(0, nullptr, nullptr, 0); }, 0},
        {"TellMeUDPReceived", [] { return TellMeUDPReceived(0, nullptr, nullptr, 0, nullptr); }, 0},
        {"TellMeUserDisconnected", [] { return TellMeUserDisconnected(0, nullptr, nullptr, 0); }, 0},
        {"TellMeUserPublicInfo", [] { return TellMeUserPublicInfo(0, nullptr, nullptr, 0, "bob"); }, 1},
        {"WaitForTCPMessage", [] { return WaitForTCPMessage(1); }, -1},
        {"WasGameRunning", [] { return WasGameRunning(); }, 0},
    };
    // InitializeDLL and InitializeTALM are the two left: they log on (below).
    EXPECT_EQ(std::size(cases), 53u);
    // The message boxes add up over the whole loop, so the comparison after it also shows that the
    // other exports opened none.
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    // GameClose is the one that explains itself.
    EXPECT_EQ(Boxes(), std::vector<std::string> {"Box|GameClose cannot be called before InitializeDLL!\n|0"});
    DestroyWindow(window);
}

TEST_F(ApiTest, RegistrationsFollowTheMethodTable)
{
    HWND window = vnwin_CreateWindow();
    enum Arg { None, Given };
    struct Row {
        int method;
        Arg callback;
        Arg window;
        bool accepted;
    };
    // Method 0 clears and takes neither argument, 1 wants a callback and no window, 2 a window and
    // no callback. Too much is refused like too little: {1, Given, Given} fails although the
    // callback is there.
    const Row rows[] = {
        {0, None, None, true}, {0, Given, None, false}, {0, None, Given, false}, {1, Given, None, true},
        {1, None, None, false}, {1, Given, Given, false}, {2, None, Given, true}, {2, None, None, false},
        {2, Given, Given, false}, {7, Given, Given, true}, // not checked: stored as given
    };
    using Register = std::function<int(int, bool, HWND)>;
    struct Export {
        const char* name;
        Register call;
        // The result values are part of each row because they differ: eight exports answer 0 or
        // -1, TellMeUserPublicInfo answers 1 or 0.
        int acceptedValue;
        int refusedValue;
    };
    const Export exports[] = {
        {"TellMeGameConnected",
            [](int m, bool cb, HWND w) {
                return TellMeGameConnected(m, cb ? OnConnected : nullptr, w, WM_USER);
            },
            0, -1},
        {"TellMePlayerJoined",
            [](int m, bool cb, HWND w) {
                return TellMePlayerJoined(m, cb ? OnPlayerJoined : nullptr, w, WM_USER);
            },
            0, -1},
        {"TellMePlayerLeftGame",
            [](int m, bool cb, HWND w) {
                return TellMePlayerLeftGame(m, cb ? OnPlayerLeft : nullptr, w, WM_USER);
            },
            0, -1},
        {"TellMeUserDisconnected",
            [](int m, bool cb, HWND w) {
                return TellMeUserDisconnected(m, cb ? OnDisconnected : nullptr, w, WM_USER);
            },
            0, -1},
        {"TellMeGameMessReceived",
            [](int m, bool cb, HWND w) {
                return TellMeGameMessReceived(m, cb ? OnGameMessage : nullptr, w, WM_USER);
            },
            0, -1},
        {"TellMeChatMessReceived",
            [](int m, bool cb, HWND w) {
                return TellMeChatMessReceived(m, cb ? OnChat : nullptr, w, WM_USER);
            },
            0, -1},
        {"TellMeSpecialChatReceived",
            [](int m, bool cb, HWND w) {
                return TellMeSpecialChatReceived(m, cb ? OnSpecialChat : nullptr, w, WM_USER);
            },
            0, -1},
        {"TellMeUDPReceived",
            [](int m, bool cb, HWND w) {
                // The event argument stays null here; CloseDLLEndsTheSessionOnce registers one
                // with an event.
                return TellMeUDPReceived(m, cb ? OnUdp : nullptr, w, WM_USER, nullptr);
            },
            0, -1},
        {"TellMeUserPublicInfo",
            [](int m, bool cb, HWND w) {
                return TellMeUserPublicInfo(m, cb ? OnPublicInfo : nullptr, w, WM_USER, "bob");
            },
            1, 0},
    };
    for (const Export& e : exports) {
        // Ten rows for each of nine exports. The rows run in order on the same registration, so an
        // accepted one replaces what an earlier row left.
        for (const Row& row : rows) {
            int result = e.call(row.method, row.callback == Given, row.window == Given ? window : nullptr);
            EXPECT_EQ(result, row.accepted ? e.acceptedValue : e.refusedValue)
                << e.name << " method " << row.method << " callback " << row.callback << " window "
                << row.window;
        }
        // The last row stored a callback and the window. Clearing them keeps the process-wide
        // registration from pointing to a window that is destroyed below.
        e.call(0, false, nullptr);
    }

    // A refused call leaves the registration in force.
    ASSERT_EQ(TellMeGameConnected(1, OnConnected, nullptr, 0), 0);
    // Refused because method 1 comes with a window as well. The callback of the call before must
    // still be registered, so arguments have to be checked before anything is stored.
    ASSERT_EQ(TellMeGameConnected(1, OnConnected, window, 0), -1);
    EXPECT_EQ(GetGameConnectedNotify().callback, &OnConnected);
    TellMeGameConnected(0, nullptr, nullptr, 0);
    DestroyWindow(window);
}

TEST_F(ApiTest, PlayerQueriesReadTheList)
{
    LogOnFake();
    AddPlayer("alice", 1, true);
    // The address and port are plain values to look for later; nothing connects to them.
    AddPlayer("bob", 2, true, 0x0100007F, 4321);
    AddPlayer("carol", 3, false);
    AddPlayer(std::string(30, 'x'), 4, true);

    // Twelve bytes hold the longest 32-bit number: ten digits, a sign and the terminator. The "?"
    // shows that the export really writes.
    char text[12] = "?";
    EXPECT_EQ(GetNumberOfPlayers(text), 4) << "before the start every record counts";
    EXPECT_STREQ(text, "0");
    // Now carol, who is not activated, drops out of the result, 4 becoming 3. The text goes the
    // other way, from "0" to "4", so result and text are two different answers.
    g_LocalMember.m_bGameRunning = true;
    EXPECT_EQ(GetNumberOfPlayers(text), 3) << "while the game runs only the activated";
    EXPECT_STREQ(text, "4");
    EXPECT_EQ(GetNumberOfPlayers(nullptr), 3);

    EXPECT_EQ(GetMyPlayerNumber(), 1);
    // Carol is in the list but not activated and still gives 0; -1 is for a number that no record
    // has.
    EXPECT_EQ(CheckPlayerConnectStatus(3), 0);
    EXPECT_EQ(CheckPlayerConnectStatus(9), -1);

    char name[40];
    // The fill makes the bytes that the export leaves alone visible.
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(GetPlayerXName(name, 2), 1);
    EXPECT_STREQ(name, "bob");
    std::memset(name, '#', sizeof name);
    // Of the 30 characters 25 are copied, the terminator takes index 25, and index 26 must still
    // hold the fill.
    EXPECT_EQ(GetPlayerXName(name, 4), 1);
    EXPECT_EQ(std::string(name), std::string(25, 'x')) << "cut to 25 characters";
    EXPECT_EQ(name[26], '#') << "no more than 26 bytes written";
    // The number is 16 bits wide, so 65536 wraps to 0. No record has that number, and the result
    // for an unknown player is 0 here, not -1.
    EXPECT_EQ(GetPlayerXName(name, static_cast<WORD>(65536)), 0);

    UdpPlayerData udp;
    std::memset(&udp, 0x5A, sizeof udp);
    ASSERT_EQ(GetUDPPlayerData(2, &udp), 1);
    // Read by byte offset instead of by field name, because games rely on the layout: address at
    // 0, port at 4, name length at 8, name from 12. Reordering or padding the structure would fail
    // here even if the field names stayed. The length is 3 for "bob", without the terminator.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&udp);
    uint32_t address = 0;
    int32_t port = 0, length = 0;
    std::memcpy(&address, bytes + 0, 4);
    std::memcpy(&port, bytes + 4, 4);
    std::memcpy(&length, bytes + 8, 4);
    EXPECT_EQ(address, 0x0100007Fu);
    EXPECT_EQ(port, 4321);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 12), "bob");
    EXPECT_EQ(GetUDPPlayerData(9, &udp), -1);
}

TEST_F(ApiTest, NewPlayersAreActivatedOneByOne)
{
    LogOnFake();
    AddPlayer("alice", 1, true);
    AddPlayer("carol", 3, false);
    struct Step {
        int status;
        int index; // GetNewPlayersIndex
        int activate; // the number given to ActivateNewPlayerX
        int after; // its result
    };
    // A status of 2 or more means that players wait to be activated. Carol's number 3 is given in
    // the first two steps without effect, which the third step proves by still finding her. There
    // 99 matches nobody, yet the status drops from 3 to 2; the last step activates her and brings
    // it to 1.
    const Step steps[] = {
        {1, -1, 3, 1}, // below 2: nothing changes
        {-1, -1, 3, -1},
        {3, 3, 99, 2}, // unknown number: the status still goes down
        {2, 3, 3, 1},
    };
    for (const Step& step : steps) {
        // Set anew for each step, so a step doesn't depend on the status the one before it left.
        // What carries over is whether carol is activated.
        g_GameConnectStatus.Set(step.status);
        EXPECT_EQ(GetNewPlayersIndex(), step.index) << "status " << step.status;
        EXPECT_EQ(ActivateNewPlayerX(step.activate), step.after) << "status " << step.status;
        EXPECT_EQ(CheckGameConnectStatus(), step.after);
    }
    // The last step left the status at 1, and below 2 no new player is reported.
    EXPECT_EQ(GetNewPlayersIndex(), -1);
    EXPECT_EQ(CheckPlayerConnectStatus(3), 0);
}

TEST_F(ApiTest, WasGameRunningOnlyWhileTheGameRuns)
{
    g_bGameWasRunning = true;
    // With the flag set, the status decides: 1 and above give 1, 0 and below give 0. After the
    // loop the status is still 3, so the final check shows that the flag is needed as well.
    const std::pair<int, int> cases[] = {{-1, 0}, {0, 0}, {1, 1}, {3, 1}};
    for (auto [status, expected] : cases) {
        g_GameConnectStatus.Set(status);
        EXPECT_EQ(WasGameRunning(), expected) << "status " << status << " (not logged on)";
    }
    g_bGameWasRunning = false;
    EXPECT_EQ(WasGameRunning(), 0);
}

TEST_F(ApiTest, QueriesOfTheLobby)
{
    // A lobby without a room, a game server or UDP. The rows thus get past the log-on check and
    // reach the exports' next conditions.
    LogOnFake();
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
        const char* box; // null: none
    };
    // Results for a missing game server are not uniform: SendChatMessage gives 0,
    // SendCustomServerMessage and GetGameServerBufferData give -1. A caller may depend on either,
    // so each is pinned down.
    const Case cases[] = {
        {"PingTime(3)", [] { return PingTime(PING_PLAYER); }, -1,
            "PING_METHOD value PING_PLAYER not yet usable!\n"},
        {"PingTime(1) without a room", [] { return PingTime(PING_ROOM_SERVER); }, -1, nullptr},
        {"PingTime(2) without a game", [] { return PingTime(PING_GAME_SERVER); }, -1, nullptr},
        {"PingTime(9)", [] { return PingTime(9); }, -1, nullptr},
        {"SuppressMsgBox", [] { return SuppressMsgBox(); }, 0,
            "VarnholtNW.dll - SuppressMsgBox() not functional in this revision"},
        {"GetServerPopulation(1)", [] { return GetServerPopulation(1); }, 0, nullptr},
        {"GetServerPopulation(2) without a room", [] { return GetServerPopulation(2); }, -1, nullptr},
        {"GetServerPopulation(3)", [] { return GetServerPopulation(3); }, -1, nullptr},
        {"SendChatMessage without a game server", [] { return SendChatMessage("hi"); }, 0, nullptr},
        {"SendCustomServerMessage without a game server", [] { return SendCustomServerMessage("x", 1); }, -1,
            nullptr},
        {"GetGameServerBufferData without a game server",
            [] { return GetGameServerBufferData(nullptr, 0, 1); }, -1, nullptr},
        {"SendTCPMessage without the message connection", [] { return SendTCPMessage("x", 1); }, -1, nullptr},
        {"CheckForAnyUDPMessage without UDP", [] { return CheckForAnyUDPMessage(); }, -1, nullptr},
    };
    for (const Case& c : cases) {
        // Emptied before each row, so a box is charged to the export that opened it.
        m_ui.ClearCalls();
        EXPECT_EQ(c.call(), c.expected) << c.what;
        std::vector<std::string> expectedBoxes;
        // The recorder joins the call's name, the text and the box's flags with bars, hence the
        // closing "|0".
        if (c.box)
            expectedBoxes.push_back(std::string("Box|") + c.box + "|0");
        EXPECT_EQ(Boxes(), expectedBoxes) << c.what;
    }
    EXPECT_EQ(GetGatheringPlaceHwnd(), nullptr) << "no lobby window";
}

TEST_F(ApiTest, GameOptionsMatchCaseAndAreCut)
{
    LogOnFake();
    AddGameOption("Speed", "fast");
    AddGameOption("Map", std::string(300, 'm'));
    // Eight bytes more than an export may fill, so a write past the end hits the fill and not
    // other variables.
    char value[GAME_OPTION_VALUE_SIZE + 8];
    EXPECT_EQ(GetGameOption("speed", value), 0);
    EXPECT_EQ(GetGameOption("Speed", value), 1);
    EXPECT_STREQ(value, "fast");
    std::memset(value, '#', sizeof value);
    EXPECT_EQ(GetGameOption("Map", value), 1);
    // 300 characters are cut to 255 and the terminator makes 256, so the byte at index 256 must be
    // untouched.
    EXPECT_EQ(std::string(value), std::string(255, 'm'));
    EXPECT_EQ(value[GAME_OPTION_VALUE_SIZE], '#') << "at most 256 bytes written";
    EXPECT_EQ(GetGameOption(nullptr, value), 0);
    // A null buffer still tells whether the option exists; the value is just not copied.
    EXPECT_EQ(GetGameOption("Speed", nullptr), 1);
}

TEST_F(ApiTest, UserGameDataStates)
{
    auto lobby = LogOnFake();
    // Without data the call sends nothing and returns m_nSaveStatus as it is, which is how a game
    // polls for the outcome of an earlier save.
    EXPECT_EQ(SaveUserGameData(nullptr, 0, "score", 1), 0) << "the initial save state";
    for (int state : {-2, 1, -1}) {
        lobby->m_nSaveStatus = state;
        EXPECT_EQ(SaveUserGameData(nullptr, 0, "score", 1), state);
    }
    // A size below 0 sends nothing; without a socket nothing can be sent either.
    const int lengths[] = {0, -1};
    for (int length : lengths)
        EXPECT_EQ(SaveUserGameData("x", length, "score", 1), -1) << length;
    EXPECT_EQ(SaveUserGameData("x", 1, "score", 1), -1) << "not sent";

    char buffer[8];
    // m_nGetResult carries the state of the request: 0 idle, -2 waiting, -1 failed, otherwise the
    // length of the reply. Waiting is reported as 0, so a game keeps calling until something else
    // comes back.
    lobby->m_nGetResult = -2;
    EXPECT_EQ(GetUserGameData(buffer, sizeof buffer, "score", 1), 0) << "pending";
    lobby->m_nGetResult = -1;
    EXPECT_EQ(GetUserGameData(buffer, sizeof buffer, "score", 1), -1) << "failed";
    // A failure is reported once and then cleared; without that the next call could never start a
    // new request.
    EXPECT_EQ(lobby->m_nGetResult.load(), 0) << "back to idle";
    EXPECT_EQ(GetUserGameData(buffer, sizeof buffer, "score", 1), -1) << "idle, and the request not sent";
    // A request that couldn't be sent must not leave the state at waiting, since no reply would
    // ever end it.
    EXPECT_EQ(lobby->m_nGetResult.load(), 0);

    struct Reply {
        int size;
        int expected;
    };
    // Ten bytes are on hand, and the smaller of that and the given size is copied: 8 gives 8, 3
    // gives 3. A negative size counts as 0 and must not turn into a huge unsigned length.
    const Reply replies[] = {{8, 8}, {3, 3}, {0, 0}, {-5, 0}};
    for (const Reply& reply : replies) {
        {
            // Data and length belong together, so both are set under the lock that guards the
            // reply.
            vnw::CriticalSectionLock lock(lobby->m_csReply);
            lobby->m_pUserGameData = std::make_unique<std::vector<uint8_t>>(10, 'd');
            lobby->m_nGetResult = 10;
        }
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(GetUserGameData(buffer, reply.size, "score", 1), reply.expected) << reply.size;
        // The position of the first fill byte is the number of bytes copied. When all eight were
        // overwritten, find returns npos and min brings that down to 8.
        EXPECT_EQ(std::min(std::string(buffer, sizeof buffer).find('#'), sizeof buffer),
            static_cast<size_t>(reply.expected))
            << "copied exactly what it reports";
        // One read uses up the reply even when it took just 3 of the 10 bytes; the next call
        // starts a new request.
        EXPECT_EQ(lobby->m_nGetResult.load(), 0);
    }
    // The reads above took the data away, so this length has nothing behind it and must fail
    // without touching a null pointer.
    lobby->m_nGetResult = 5; // a length without data
    EXPECT_EQ(GetUserGameData(buffer, sizeof buffer, "score", 1), -1);
}

TEST_F(ApiTest, ReleaseExportsFreeOnlyWhatWasHandedOut)
{
    LogOnFake();
    HWND window = vnwin_CreateWindow();
    ASSERT_EQ(TellMeGameMessReceived(NOTIFY_POST, nullptr, window, WM_USER + 7), 0);
    const char data[] = "move e2e4";
    // The size counts the terminator, so 10 bytes travel and the receiver can read them as a
    // string.
    ASSERT_TRUE(NotifyGameMessage(2, data, sizeof data));
    MSG msg {};
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    // One posted message carries two pointers: wParam leads to the key and length, lParam to the
    // data.
    auto* info = reinterpret_cast<GameMessageInfo*>(msg.wParam);
    EXPECT_EQ(info->key, 2);
    EXPECT_EQ(info->length, static_cast<int>(sizeof data));
    EXPECT_STREQ(reinterpret_cast<const char*>(msg.lParam), data);

    int stranger = 0;
    // The address of a local variable was never handed out. It has to be recognised and refused,
    // since freeing it would corrupt the heap.
    EXPECT_EQ(FreeGameMessageBuffer(&stranger), -1);
    EXPECT_EQ(FreeGameMessageBuffer(nullptr), -1);
    EXPECT_EQ(FreeGameMessageBuffer(info), -1) << "the wParam is not what is released";
    EXPECT_EQ(FreeGameMessageBuffer(reinterpret_cast<void*>(msg.lParam)), 0);
    EXPECT_EQ(FreeGameMessageBuffer(reinterpret_cast<void*>(msg.lParam)), -1) << "only once";
    EXPECT_EQ(FreeCustomServerMessage(&stranger), -1);

    // A posted public-info record goes back through FreeGameMessageBuffer too.
    ASSERT_EQ(TellMeUserPublicInfo(NOTIFY_POST, nullptr, window, WM_USER + 8, "bob"), 1);
    g_GameConnectStatus.Set(1);
    PublicInfoRecord record {};
    std::strcpy(record.memberName, "bob");
    ASSERT_EQ(NotifyPublicInfo(record), PublicInfoDelivery::Posted);
    ASSERT_TRUE(PeekMessage(&msg, window, 0, 0, PM_REMOVE));
    // Here the wParam is what gets released, unlike the game message above, where it is refused
    // and the lParam counts.
    EXPECT_EQ(FreeGameMessageBuffer(reinterpret_cast<void*>(msg.wParam)), 0);
    EXPECT_EQ(FreeGameMessageBuffer(reinterpret_cast<void*>(msg.wParam)), -1);

    // Both registrations still name the window, so they are cleared before it is destroyed.
    TellMeGameMessReceived(0, nullptr, nullptr, 0);
    TellMeUserPublicInfo(0, nullptr, nullptr, 0, "bob");
    DestroyWindow(window);
}

TEST_F(ApiTest, GameCloseEndsTheOwnPartInTheGame)
{
    LogOnFake();
    // A running game with status 3 and numbers given out up to 4, so that each of the values
    // checked below has something to lose.
    g_GameConnectStatus.Set(3);
    g_LocalMember.m_bGameRunning = true;
    g_nNextPlayerNumber = 4;
    EXPECT_EQ(GameClose(), 1);
    EXPECT_EQ(g_GameConnectStatus.Get(), 0);
    EXPECT_FALSE(g_LocalMember.m_bGameRunning);
    EXPECT_EQ(g_nNextPlayerNumber.load(), 0);
    EXPECT_EQ(m_ui.CallsStartingWith("LeaveGame").size(), 1u);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ApiTest, CloseDLLEndsTheSessionOnce)
{
    EXPECT_EQ(CloseDLL(), 0) << "before any initialisation";
    HWND window = vnwin_CreateWindow();
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // With this registration a reported status change would put a message in the window's queue,
    // which makes the later check for an empty queue meaningful.
    ASSERT_EQ(TellMeGameConnected(NOTIFY_POST, nullptr, window, WM_USER), 0);
    ASSERT_EQ(TellMeUDPReceived(NOTIFY_EVENT, nullptr, nullptr, 0, event), 0);
    LogOnFake();
    // The fake log-on skips InitializeDLL, so the flag that marks a session to close is set by
    // hand.
    g_bInitialized = 1;
    g_GameConnectStatus.Set(2);

    std::atomic<int> closed {0};
    std::vector<std::thread> threads;
    // Four callers race for one session. The winner returns 1 and the others 0, so the sum is 1
    // whichever thread comes first.
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&] { closed += CloseDLL(); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(closed.load(), 1) << "exactly one caller tears down";
    EXPECT_EQ(CloseDLL(), 0) << "a second CloseDLL";
    EXPECT_EQ(g_GameConnectStatus.Get(), 0);
    EXPECT_EQ(vnwin_QueueLength(window), 0) << "the status went to 0 without telling the game";
    EXPECT_FALSE(LoggedOn());
    EXPECT_EQ(GetGameConnectedNotify().window, nullptr);
    EXPECT_EQ(GetUdpNotify().event, event) << "the UDP registration stays";
    // Since the event is still registered, it is taken out before its handle is closed; a later
    // UDP notice could otherwise signal a dead handle.
    TellMeUDPReceived(0, nullptr, nullptr, 0, nullptr);
    CloseHandle(event);
    DestroyWindow(window);
}

TEST_F(ApiTest, SecondInitializationEndsTheFirstSession)
{
    LogOnFake();
    g_bInitialized = 1;
    // The second call doesn't take over: it shows the box, ends the running session and returns 0
    // without opening the log-in dialog. The game has to initialise again to get a session.
    EXPECT_EQ(InitializeDLL("127.0.0.1", 1), 0);
    EXPECT_EQ(Boxes(),
        std::vector<std::string> {"Box|VarnholtNW.DLL has already been initialized.\nSecond call "
                                  "detected\nThis is a bad thing.|0"});
    EXPECT_FALSE(LoggedOn()) << "the first session is gone";
    EXPECT_EQ(g_bInitialized.load(), 0);
    EXPECT_TRUE(m_ui.CallsStartingWith("LogIn").empty());
}

TEST_F(ApiTest, ANewSessionStartsWithNoGameRunning)
{
    // The last session ended by CloseDLL in the middle of its game, with no GameClose.
    g_LocalMember.m_bGameRunning = true;
    EXPECT_EQ(InitializeDLL("127.0.0.1", 1), 0); // the recording log-in dialog is cancelled
    EXPECT_FALSE(g_LocalMember.m_bGameRunning.load());
}

TEST_F(ApiTest, FailedLogOnEndsInCloseDLL)
{
    struct Case {
        const char* what;
        std::function<int()> call;
        bool gameHasUdpPort;
        int udpPort;
    };
    // A port of 4000 sets both the flag and the number. -1 means that the game has no port: the
    // flag stays false, but the -1 is stored as given.
    const Case cases[] = {
        {"InitializeDLL", [] { return InitializeDLL("127.0.0.1", 1); }, false, 0},
        {"InitializeTALM with a UDP port", [] { return InitializeTALM("127.0.0.1", 1, nullptr, 4000); }, true,
            4000},
        {"InitializeTALM without one", [] { return InitializeTALM(nullptr, 1, nullptr, -1); }, false, -1},
    };
    for (const Case& c : cases) {
        g_LocalMember.m_bGameHasUdpPort = false;
        g_LocalMember.m_nUdpPort = 0;
        m_ui.ClearCalls();
        // The log-in dialog sees what the export stored, and is cancelled.
        bool hadUdpPort = false;
        int port = 0;
        // The dialog runs while the export is still at work, the one moment when the stored values
        // can be seen; the failed log-on resets them before the export returns. Cancelling needs
        // no server.
        m_ui.ScriptLogIn([&](LogInDialogState&) {
            hadUdpPort = g_LocalMember.m_bGameHasUdpPort;
            port = g_LocalMember.m_nUdpPort;
            return IDCANCEL;
        });
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(m_ui.CallsStartingWith("LogIn").size(), 1u) << c.what;
        EXPECT_EQ(g_bInitialized.load(), 0) << c.what;
        EXPECT_FALSE(LoggedOn()) << c.what;
        EXPECT_EQ(hadUdpPort, c.gameHasUdpPort) << c.what;
        EXPECT_EQ(port, c.udpPort) << c.what;
        // The session that never was leaves nothing for the next log-on.
        EXPECT_FALSE(g_LocalMember.m_bGameHasUdpPort.load()) << c.what;
        EXPECT_EQ(g_LocalMember.m_nUdpPort.load(), 0) << c.what;
    }
    // The fixture's TearDown doesn't reset these two fields, so the test does it for the ones that
    // follow.
    g_LocalMember.m_bGameHasUdpPort = false;
    g_LocalMember.m_nUdpPort = 0;
}
