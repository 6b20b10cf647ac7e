/*
 * Checks the app's global state from start to shutdown: the order of the teardown steps, the
 * values stored per member, the wait cursor count, the profile change and where a password may end
 * up. The tests act on the globals theApp, g_LocalMember and the settings, and read the result
 * from those globals, from the fixture's recording UI or from a fake connection placed in theApp.
 * Because these globals outlive a test, whatever the fixtures do not reset has to be put back at
 * the end of the test that changed it.
 */
#include "platform/Settings.h"
#include "session/CLobbyConnection.h"
#include "session/ui/UiSeam.h"

#include "SessionFixture.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <stdlib.h>

namespace {

// Records what reaches the connection instead of sending it. A test holds it by shared_ptr, so the
// records can still be read after Shutdown has emptied theApp's own pointer.
class FakeLobbyConnection final : public CLobbyConnection {
public:
    int Disconnect(BOOL noLogOff) override
    {
        disconnects.push_back(noLogOff);
        return 1;
    }
    BOOL ChangeMembershipProfile(const CMemberProfile& profile) override
    {
        sent.push_back(profile);
        return accept;
    }
    std::vector<BOOL> disconnects;
    std::vector<CMemberProfile> sent;
    // Answer of the next profile change; false plays a refusal.
    bool accept = true;
};

class LobbyApp : public SessionTest {
protected:
    void TearDown() override
    {
        // Empties the global slot before the base fixture takes the UI away, so that no fake
        // connection reaches the next test.
        theApp.m_pLobbyConnection.Take();
        SessionTest::TearDown();
    }
};

} // namespace

TEST_F(LobbyApp, ShutdownWithoutALogOnAndTwiceDoesNothingHarmful)
{
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_TRUE(m_ui.Calls().empty());
    EXPECT_FALSE(theApp.m_pPlayerList);
}

TEST_F(LobbyApp, ShutdownRunsItsStepsInOrderOnce)
{
    auto lobby = std::make_shared<FakeLobbyConnection>();
    theApp.m_pLobbyConnection.Set(lobby);
    m_ui.SetLobbyWindow(true);
    m_ui.SetGameChatOpen(true);
    m_ui.SetNewsOpen(true);
    // The close limit is part of the recorded call, so 50 here has to come back as
    // "CloseLobbyWindow|50" below.
    vnw::GetSettings().lobbyCloseMs = 50;

    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_EQ(lobby->disconnects, std::vector<BOOL> {FALSE}) << "the teardown logs off";
    EXPECT_FALSE(theApp.m_pLobbyConnection);
    EXPECT_EQ(
        m_ui.Calls(), (std::vector<std::string> {"CloseLobbyWindow|50", "GameChat|Close", "News|CloseAll"}));

    // Forgets the first run's UI calls, so the empty list below speaks for the second run alone.
    // The fake's disconnects are kept on purpose: their size has to stay 1.
    m_ui.ClearCalls();
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_EQ(lobby->disconnects.size(), 1u) << "nothing is ended twice";
    EXPECT_TRUE(m_ui.Calls().empty());
    // Settings are global and the fixture does not reset them; a freshly built Settings supplies
    // the default.
    vnw::GetSettings().lobbyCloseMs = vnw::Settings().lobbyCloseMs;
}

TEST_F(LobbyApp, ShutdownOnTheUiThreadNeverWaitsForItself)
{
    m_ui.SetLobbyWindow(true);
    // A wait on the UI thread for a window of that same thread could only run out, so the limit
    // passed has to be 0 whatever lobbyCloseMs says.
    m_ui.SetOnUiThread(true);
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_EQ(m_ui.CallsStartingWith("CloseLobbyWindow"), std::vector<std::string> {"CloseLobbyWindow|0"});
    m_ui.SetOnUiThread(false);
}

TEST_F(LobbyApp, ShutdownReenteredFromItsOwnStepsReturnsAtOnce)
{
    // Calls Shutdown again from inside the Disconnect that Shutdown itself makes, on the same
    // thread. The inner call has to come back with 1 instead of blocking or starting the steps
    // over.
    struct Reentering final : public CLobbyConnection {
        int Disconnect(BOOL) override
        {
            nested = theApp.Shutdown();
            return 1;
        }
        BOOL ChangeMembershipProfile(const CMemberProfile&) override { return FALSE; }
        // Starts at 0, so a 1 afterwards also proves that Disconnect was called.
        int nested = 0;
    };
    auto lobby = std::make_shared<Reentering>();
    theApp.m_pLobbyConnection.Set(lobby);
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_EQ(lobby->nested, 1);
}

TEST_F(LobbyApp, ALobbyWindowThatDoesNotCloseKeepsWhatItCanReach)
{
    auto table = std::make_shared<int>(131);
    std::weak_ptr<int> watch = table;
    // The cast shares the int's control block, so watch follows the ownership of what the global
    // holds. Only the lifetime matters here, not the content.
    g_pMsgTable.Set(std::reinterpret_pointer_cast<FrmtCtrl>(table));
    // Drops the test's own reference. From here on, a live watch means that something other than
    // this test keeps the object.
    table.reset();
    m_ui.SetLobbyWindow(true, /*endsWhenClosed=*/false);
    vnw::GetSettings().lobbyCloseMs = 10;
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_FALSE(g_pMsgTable);
    EXPECT_FALSE(watch.expired()) << "the window that still runs may use it";
    vnw::GetSettings().lobbyCloseMs = vnw::Settings().lobbyCloseMs;
}

TEST_F(LobbyApp, EveryMemberValueReadsItsDefault)
{
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {"TimeStamp", 0},
        {"FirstTimeUser", 1},
        {"ChatLeft", -1},
        {"ChatTop", -1},
        {"ChatRight", -1},
        {"ChatBottom", -1},
        {"ChatOnTop", 0},
        {"MaskObscenities", 1},
        {"MuteAll", 0},
        {"SortTree", 1},
        {"ShowToolTips", 1},
        {"ExpandGames", 1},
        {"NoJoinDuringGame", 0},
        {"RefuseInvites", 0},
        {"RefuseJoins", 0},
        {"JustNewMessages", 1},
    };
    // No member is named, so the values are those of the fixture's member, Alice.
    for (const auto& c : cases)
        EXPECT_EQ(theApp.GetMemberInt(c.value), c.expected) << c.value;
    EXPECT_EQ(theApp.GetMemberString("LastRoomCreated"), "");
    EXPECT_EQ(theApp.GetMemberString("LastGameCreated"), "");
    EXPECT_EQ(theApp.GetMessageTimeStamp("lobby\\tag"), 0);
    EXPECT_EQ(theApp.GetSavedPassword("Alice"), "");

    // -7 differs from the default -1 and shows that a negative number survives being stored.
    ASSERT_TRUE(theApp.WriteMemberInt("ChatLeft", -7));
    EXPECT_EQ(theApp.GetMemberInt("ChatLeft"), -7);
    EXPECT_EQ(theApp.GetMemberInt("ChatLeft", "Bob"), -1) << "each member has its own section";
    ASSERT_TRUE(theApp.WriteMessageTimeStamp("lobby\\tag", 1234));
    EXPECT_EQ(theApp.GetMessageTimeStamp("lobby\\tag"), 1234);
    EXPECT_EQ(theApp.GetMemberInt("MessageTimeStamp"), 0)
        << "kept under the tag, not in the member's section";
}

TEST_F(LobbyApp, MemberListsAndMembersComeAndGo)
{
    ASSERT_TRUE(theApp.WriteMemberList("MuteList", "MutePlayer", {"Eve", "Mallory"}));
    // The second list is shorter on purpose: if writing did not clear the old entries, "Mallory"
    // would still be read after "Trent".
    ASSERT_TRUE(theApp.WriteMemberList("MuteList", "MutePlayer", {"Trent"}));
    EXPECT_EQ(theApp.ReadMemberList("MuteList", "MutePlayer"), std::vector<std::string> {"Trent"});
    // A backslash separates keys in a registry path. The name has to come back as one member, not
    // as "Evil" below "Bob".
    theApp.WriteMemberInt("TimeStamp", 1, "Bob\\Evil");
    EXPECT_EQ(theApp.EnumMembers(), (std::vector<std::string> {"Alice", "Bob\\Evil"}));
    ASSERT_TRUE(theApp.WriteSavedPassword("Alice", "pw"));
    EXPECT_TRUE(theApp.DeleteMember("Alice"));
    EXPECT_EQ(theApp.EnumMembers(), std::vector<std::string> {"Bob\\Evil"});
    EXPECT_EQ(theApp.GetSavedPassword("Alice"), "") << "a removed member's password goes too";
}

TEST_F(LobbyApp, WaitCursorIsCountedAndEndingItWhileClosingOnlyUnblocksInput)
{
    theApp.DoWaitCursor(1);
    theApp.DoWaitCursor(1);
    EXPECT_TRUE(g_bInputBlocked);
    theApp.DoWaitCursor(-1);
    // Two begins and one end leave a count of 1: the first end already frees the input, while the
    // cursor stays until the count reaches 0.
    EXPECT_FALSE(g_bInputBlocked);
    EXPECT_TRUE(m_ui.WaitCursorShown()) << "one begin is still open";
    theApp.DoWaitCursor(-1);
    theApp.DoWaitCursor(-1); // never below 0
    EXPECT_FALSE(m_ui.WaitCursorShown());
    // Had the extra end taken the count to -1, this begin would only bring it to 0 and no cursor
    // would show.
    theApp.DoWaitCursor(1);
    EXPECT_TRUE(m_ui.WaitCursorShown());

    g_bClosing = true;
    m_ui.ClearCalls();
    theApp.DoWaitCursor(-1);
    EXPECT_FALSE(g_bInputBlocked);
    EXPECT_TRUE(m_ui.Calls().empty());
    EXPECT_FALSE(theApp.IsWaitCursorShown()) << "the count still goes down";
    g_bClosing = false;
    theApp.DoWaitCursor(-1);
}

TEST_F(LobbyApp, ChangeMembershipProfileSendsOnlyOnOkWithoutTrailingBlanks)
{
    auto lobby = std::make_shared<FakeLobbyConnection>();
    theApp.m_pLobbyConnection.Set(lobby);
    CMemberProfile stored;
    stored.m_strMemberName = "Alice";
    stored.m_strPassword = "old";
    stored.m_strEmail = "a@example.com";
    g_LocalMember.SetProfile(stored);
    // A marker value: it has to survive the cancelled sheet and be replaced only after OK.
    g_LocalMember.SetPendingPassword("unchanged");

    g_LocalMember.ChangeMembershipProfile(nullptr); // no script: Cancel
    EXPECT_TRUE(lobby->sent.empty());
    EXPECT_EQ(g_LocalMember.GetPendingPassword(), "unchanged");

    // The sheet opens on the stored profile, hence "old". The blanks and the tab at the end of the
    // new password are cut, while the blank inside "new pw" stays.
    m_ui.ScriptProfileSheet([](CMemberProfile& profile) {
        EXPECT_EQ(profile.m_strPassword, "old");
        profile.m_strPassword = "new pw \t ";
        profile.m_strEmail = "b@example.com";
        return IDOK;
    });
    g_LocalMember.ChangeMembershipProfile(nullptr);
    ASSERT_EQ(lobby->sent.size(), 1u);
    EXPECT_EQ(lobby->sent[0].m_strPassword, "new pw");
    EXPECT_EQ(g_LocalMember.GetPendingPassword(), "new pw");
    EXPECT_EQ(g_LocalMember.GetPendingEmail(), "b@example.com");
    // Two sheets so far, the cancelled one and the accepted one.
    EXPECT_EQ(m_ui.CallsStartingWith("ProfileSheet|change|Alice").size(), 2u);

    lobby->accept = false;
    m_ui.ScriptProfileSheet([](CMemberProfile&) { return IDOK; });
    g_LocalMember.ChangeMembershipProfile(nullptr);
    EXPECT_EQ(
        m_ui.CallsStartingWith(
                "Box|Unable to change your Membership Profile -- an error has occured.\nPlease try again.")
            .size(),
        1u);
}

TEST_F(LobbyApp, LocalMemberTextsAreSafeAcrossThreads)
{
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            // The two names differ greatly in length, so an unguarded read during a change could
            // meet a half-replaced text.
            g_LocalMember.SetName(i % 2 ? "Alice" : "A much longer name that will not fit a small buffer");
            g_LocalMember.SetTargetGame(std::to_string(i));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::string name = g_LocalMember.GetName();
        // EXPECT rather than ASSERT: leaving the test early would destroy a thread that is not
        // joined, which ends the whole process.
        EXPECT_TRUE(name == "Alice" || name.size() > 20);
        (void)g_LocalMember.GetTargetGame();
    }
    writer.join();
}

TEST_F(LobbyApp, NoSavedPasswordAppearsInAnyFileTheLibraryWrites)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vnw-pw-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    std::string folder = pattern;
    // Replaces the fixture's in-memory registry, since only one that writes files can show what
    // lands on disk.
    vnw::SetRegistry(vnw::MakeFileRegistry(folder));
    const std::string password = "Sw0rdf1sh-unique";
    // Runs with a working store and an unavailable one. In both, the password reads back only if
    // the write reported success.
    for (auto store : {vnw::MakeMemorySecretStore(), vnw::MakeUnavailableSecretStore()}) {
        vnw::SetSecretStore(store);
        bool saved = theApp.WriteSavedPassword("Alice", password);
        EXPECT_EQ(saved, theApp.CanSavePassword());
        EXPECT_EQ(theApp.GetSavedPassword("Alice"), saved ? password : "");
        // Ordinary values give the registry something to write, so that the search below has files
        // to look through.
        theApp.WriteMemberInt("TimeStamp", 99);
        theApp.WriteMemberString("LastRoomCreated", "Lounge");
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
        ++files;
    }
    // Without this, an empty folder would pass the search unnoticed.
    EXPECT_GE(files, 1u);
    std::filesystem::remove_all(folder);
}

TEST_F(LobbyApp, TheEndOfASessionKeepsWhatTheUdpTestProvedAndPutsBackTheRest)
{
    // Every field gets a value other than its reset one, so that a field Shutdown leaves alone
    // shows.
    g_LocalMember.m_bUdpWorks = true;
    g_LocalMember.m_bInGame = true;
    g_LocalMember.m_bOperationPending = true;
    g_LocalMember.m_nRoomId = 4;
    g_LocalMember.m_nUdpPort = 5001;
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_TRUE(g_LocalMember.m_bUdpWorks) << "set once, it stays for the life of the library";
    EXPECT_FALSE(g_LocalMember.m_bInGame);
    EXPECT_FALSE(g_LocalMember.m_bOperationPending);
    EXPECT_EQ(g_LocalMember.m_nRoomId.load(), 0);
    EXPECT_EQ(g_LocalMember.m_nUdpPort.load(), 0);
    // Shutdown keeps this flag and the fixture does not touch it, so it has to be cleared here for
    // the tests that follow.
    g_LocalMember.m_bUdpWorks = false;
}
