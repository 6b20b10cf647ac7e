// CLobbyApp::LogOn: the log-in dialog's loop with its boxes and retries, against a scripted
// lobby server, and a whole log-on against the local service.
#include "session/CGameConnectStatus.h"
#include "tools/fakeservice/Service.h"

#include "LobbyFixture.h"

#include <future>

namespace {

// Indexes count separately for each kind of field, so I(0, ...) and Field::S(0, ...) can stand in
// one message.
Field I(int index, int32_t value)
{
    return Field::I(index, value);
}

// Builds the answer to one run of the log-in dialog. The lambda copies its arguments, because it
// runs later, inside LogOn, when the caller's strings may be gone. Returning IDOK confirms the
// dialog.
std::function<int(LogInDialogState&)> Enter(std::string name, std::string password, bool save = false)
{
    return [=](LogInDialogState& state) {
        state.createMember = false;
        state.memberName = name;
        state.password = password;
        state.savePassword = save;
        return IDOK;
    };
}

// Takes the new-member path of the dialog. The profile name is padded with blanks on purpose: the
// scripts expect plain "Carol" in MSG_CREATE_MEMBER, so a padded name on the wire would fail them.
std::function<int(LogInDialogState&)> NewMember(std::string name)
{
    return [=](LogInDialogState& state) {
        state.createMember = true;
        state.memberName = name;
        state.newProfile.m_strMemberName = "  " + name + " ";
        state.newProfile.m_strEmail = "new@example.com";
        return IDOK;
    };
}

class LogOnSequence : public LobbyLoopback {
protected:
    void TearDown() override
    {
        // Comes before the base TearDown, which takes the Winsock manager away: some tests end
        // while still logged on, and their connection has to close while Winsock is up. Tests that
        // have already shut down run it a second time here.
        theApp.Shutdown();
        LobbyLoopback::TearDown();
    }
    BOOL Run(const ScriptedPeer& peer) { return theApp.LogOn("127.0.0.1", peer.Port()); }
};

// These texts are compared whole with the recorded box calls, so wording, line breaks and the
// trailing number all have to match.
const std::string kNameInUse = "Box|The Member name you have entered is already in use.\nDo you want to try "
                               "again with a different name?|36";
const std::string kLoginFailed
    = "Box|Your login failed.\nPlease verify your user name and password.\n\nDo you want to try again?|36";

// No log-in answer is scripted, and a dialog without one counts as cancelled. The other tests use
// the same rule to end a retry.
TEST_F(LogOnSequence, CancelMakesNoConnection)
{
    ScriptedPeer peer(Script {});
    EXPECT_EQ(Run(peer), FALSE);
    EXPECT_EQ(peer.Accepted(), 0);
    EXPECT_FALSE(theApp.m_pLobbyConnection);
    EXPECT_EQ(m_ui.Calls(), std::vector<std::string> {"LogIn|"});
}

TEST_F(LogOnSequence, ANameInUseTriesAgainOnANewConnectionAndRemembersTheMember)
{
    // Accept() moves the script to a second connection. The retry must therefore connect again; a
    // second log-on sent over the first connection would not satisfy the script.
    ScriptedPeer peer(Script()
                          .Expect(MSG_LOG_ON, {Field::S(0, "Bob")})
                          .Send(MSG_STATUS_REPLY, {I(0, -3)})
                          .Accept()
                          .Expect(MSG_LOG_ON, {Field::S(0, "Alice"), Field::S(1, "secret")})
                          .Send(MSG_STATUS_REPLY, {I(0, 0)}));
    m_ui.ScriptLogIn(Enter("Bob", "x"));
    // The wrapper checks what the dialog was opened with, then hands over to Enter for the new
    // input. The password ends in a blank: the server is to see "secret", while the saved copy
    // keeps "secret ".
    m_ui.ScriptLogIn([](LogInDialogState& state) {
        EXPECT_EQ(state.memberName, "Bob") << "the dialog comes back with its last name";
        return Enter("Alice", "secret ", true)(state);
    });
    m_ui.ScriptBoxAnswer(IDYES);
    EXPECT_EQ(Run(peer), TRUE);
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    EXPECT_EQ(peer.Accepted(), 2);
    // No room is entered here: the lobby window's first wait ends with the log-on.
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"LogIn|", kNameInUse, "LogIn|Bob", "StartLobbyWindow",
            "SimpleText|(parts)|-1", "RefreshCursor", "WaitCursor|0"}));
    EXPECT_EQ(theApp.GetSavedPassword("Alice"), "secret ");
    EXPECT_GT(theApp.GetMemberInt("TimeStamp", "Alice"), 0);
    EXPECT_EQ(g_LocalMember.GetName(), "Alice");
    EXPECT_TRUE(theApp.m_pLobbyConnection);
}

// Status 5 brings up the general failure box. IDNO ends the log-on there; IDYES reopens the dialog
// with "Alice" filled in, and as nothing more is scripted that run is cancelled. Both ways return
// FALSE and leave no connection behind.
TEST_F(LogOnSequence, ARefusedLogOnAsksWhetherToTryAgain)
{
    struct Case {
        int answer;
        std::vector<std::string> calls;
    } cases[] = {
        {IDNO, {"LogIn|", kLoginFailed}},
        {IDYES, {"LogIn|", kLoginFailed, "LogIn|Alice"}}, // the second run is cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // The recorder is shared by both rounds, so the calls of the first must go before the
        // second is compared.
        m_ui.ClearCalls();
        ScriptedPeer peer(Script().Expect(MSG_LOG_ON).Send(MSG_STATUS_REPLY, {I(0, 5)}));
        m_ui.ScriptLogIn(Enter("Alice", "pw"));
        m_ui.ScriptBoxAnswer(c.answer);
        EXPECT_EQ(Run(peer), FALSE);
        EXPECT_EQ(m_ui.Calls(), c.calls);
        EXPECT_FALSE(theApp.m_pLobbyConnection);
    }
}

// Status 120 in reply to a new member leads to the obscenity box, which asks a question; IDYES
// reopens the dialog with the name kept.
TEST_F(LogOnSequence, AnObscenityRefusalOfANewMemberOffersAnotherTry)
{
    ScriptedPeer peer(Script().Expect(MSG_CREATE_MEMBER).Send(MSG_STATUS_REPLY, {I(0, 120)}));
    m_ui.ScriptLogIn(NewMember("Carol"));
    m_ui.ScriptBoxAnswer(IDYES);
    EXPECT_EQ(Run(peer), FALSE); // the second run of the dialog is cancelled
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"LogIn|",
            "Box|Our filter detected a possible obscenity in your Membership Profile.\n\nIf you believe this "
            "message was received in error, please visit https://support.qor.net/help/ for more "
            "details.\n\nDo "
            "you want to try again?|36",
            "LogIn|Carol"}));
}

// Status 122 also carries a string at index 1, here "Mallory", which has to appear in the notice
// next to the address typed in the dialog. No box answer is scripted, since the dialog returns
// without a question.
TEST_F(LogOnSequence, ABannedAddressShowsItsBoxAndTheDialogAgainWithoutAQuestion)
{
    ScriptedPeer peer(Script()
                          .Expect(MSG_CREATE_MEMBER, {Field::S(0, "Carol")})
                          .Send(MSG_STATUS_REPLY, {I(0, 122), Field::S(1, "Mallory")}));
    m_ui.ScriptLogIn(NewMember("Carol"));
    EXPECT_EQ(Run(peer), FALSE);
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"LogIn|",
            "BoxEx|" + BannedEmailNotice("new@example.com", "Mallory") + "|Banned Email Address|48",
            "LogIn|Carol"}));
}

// The peer closes after the log-on message instead of sending a status. Unlike a refusal this
// leaves nothing to retry: one box, no second dialog, and the connection is dropped.
TEST_F(LogOnSequence, AnUnreadableReplyEndsTheSequence)
{
    ScriptedPeer peer(Script().Expect(MSG_LOG_ON).Close());
    m_ui.ScriptLogIn(Enter("Alice", "pw"));
    EXPECT_EQ(Run(peer), FALSE);
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"LogIn|",
            "Box|An error occurred while you were trying to log on.\nPlease exit the program and try "
            "again.|32"}));
    EXPECT_FALSE(theApp.m_pLobbyConnection);
}

// Registering succeeds, yet LogOn returns FALSE: the new member is logged off again and has to log
// on afterwards. The script's last step proves that the log-off is really sent before the
// connection goes.
TEST_F(LogOnSequence, ANewMemberIsRegisteredThenLoggedOut)
{
    // A password left under the same name must not survive the registration, so one is planted
    // here to be found empty below.
    ASSERT_TRUE(theApp.WriteSavedPassword("Carol", "stale"));
    ScriptedPeer peer(Script()
                          .Expect(MSG_CREATE_MEMBER, {Field::S(0, "Carol"), Field::S(2, "QUARTZEL")})
                          .Send(MSG_STATUS_REPLY, {I(0, 0)})
                          .Expect(MSG_LOG_OFF, {Field::S(0, "Carol")}));
    m_ui.ScriptLogIn(NewMember("Carol"));
    EXPECT_EQ(Run(peer), FALSE);
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    EXPECT_EQ(m_ui.Calls(),
        (std::vector<std::string> {"LogIn|", "BoxEx|" + NewMemberNotice() + "|Email Verification|0"}));
    EXPECT_EQ(theApp.GetSavedPassword("Carol"), "");
    EXPECT_EQ(theApp.GetMemberInt("FirstTimeUser", "Carol"), 1);
    EXPECT_GT(theApp.GetMemberInt("TimeStamp", "Carol"), 0);
    EXPECT_FALSE(theApp.m_pLobbyConnection);
    EXPECT_FALSE(theApp.m_bLobbyConnected);
}

// An old password is stored first; a successful log-on with the save box clear has to erase it,
// not merely leave it unchanged.
TEST_F(LogOnSequence, WithoutSavePasswordTheSavedOneGoes)
{
    ASSERT_TRUE(theApp.WriteSavedPassword("Alice", "old"));
    ScriptedPeer peer(Script().Expect(MSG_LOG_ON).Send(MSG_STATUS_REPLY, {I(0, 0)}));
    m_ui.ScriptLogIn(Enter("Alice", "pw", false));
    EXPECT_EQ(Run(peer), TRUE);
    EXPECT_EQ(theApp.GetSavedPassword("Alice"), "");
}

TEST_F(LogOnSequence, ShutdownLogsOffAndEndsTheReceiveThread)
{
    ScriptedPeer peer(Script().Expect(MSG_LOG_ON).Send(MSG_STATUS_REPLY, {I(0, 0)}).Expect(MSG_LOG_OFF));
    m_ui.ScriptLogIn(Enter("Alice", "pw"));
    ASSERT_EQ(Run(peer), TRUE);
    // Keeps the connection alive past Shutdown, which clears the application's pointer, so that
    // its thread can still be asked about.
    auto connection = theApp.m_pLobbyConnection.Get();
    EXPECT_TRUE(connection->ReceiveThreadRunning());
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_TRUE(peer.WaitDone(5s)) << peer.Failure();
    EXPECT_FALSE(connection->ReceiveThreadRunning());
    EXPECT_FALSE(theApp.m_pLobbyConnection);
    // Ending the receive thread on purpose must not be reported as a lost server.
    EXPECT_TRUE(m_ui.CallsStartingWith("SocketErrorBox").empty());
}

TEST_F(LogOnSequence, ALobbyLostAfterTheLogOnEndsTheWaitForTheFirstRoomAtOnce)
{
    // A wait for the first room far longer than the test may take: only the loss can end it.
    vnw::GetSettings().readyWaitMs = 600000;
    ScriptedPeer peer(Script().Expect(MSG_LOG_ON).Send(MSG_STATUS_REPLY, {I(0, 0)}).Reset());
    m_ui.ScriptLogIn(Enter("Alice", "pw"));
    // The lobby window's tree lets the receive thread begin, as the real one does once built.
    m_ui.SetCallHook([](const std::string& call) {
        if (call == "StartLobbyWindow")
            SignalLobbyWindowReady();
    });
    // LogOn blocks while it waits for a room, so it runs on its own thread and the test can time
    // it: 30 seconds here against a wait of 600.
    auto logOn = std::async(std::launch::async, [&] { return Run(peer); });
    const bool ended = logOn.wait_for(30s) == std::future_status::ready;
    if (!ended) {
        // Lets the log-on go, so that the test can end.
        if (auto ready = theApp.m_hLobbyReadyEvent.Get())
            ready->Set();
    }
    m_ui.SetCallHook(nullptr);
    ASSERT_TRUE(ended) << "the log-on still waits for a room on a lost connection";
    // As at the end of the whole wait: logged on, the loss's box shown and the game told, the
    // lobby's wait cursor ended.
    EXPECT_EQ(logOn.get(), TRUE);
    EXPECT_EQ(m_ui.CallsStartingWith("SocketErrorBox"),
        std::vector<std::string> {"SocketErrorBox|ERROR ON LOBBY SERVER RECEIVE THREAD.|0|10054"});
    EXPECT_EQ(g_GameConnectStatus.Get(), -1);
    EXPECT_EQ(m_ui.CallsStartingWith("SimpleText").back(), "SimpleText|(parts)|-1");
}

// There is no fixture here, so the test installs the in-memory registry, secret store and
// recording UI itself and has to undo each of them at the end.
TEST(LocalService, AMemberLogsOnAndTheLobbyFillsItsTree)
{
    fakeservice::ServiceOptions options;
    options.members.emplace_back("Alice", "secret");
    fakeservice::Service service(options);
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;

    vnw::SetRegistry(vnw::MakeMemoryRegistry());
    vnw::SetSecretStore(vnw::MakeMemorySecretStore());
    vnwtest::RecordingUi ui;
    ui.Install();
    ui.ScriptLogIn(Enter("Alice", "secret"));
    auto saved = vnw::GetSettings();
    // LogOn waits for a first room, but the ready signal comes only after it returns. The short
    // limit keeps that wait to a tenth of a second.
    vnw::GetSettings().readyWaitMs = 100;
    vnw::GetSettings().receiveSliceMs = 100;

    EXPECT_EQ(theApp.LogOn("127.0.0.1", service.LobbyPort()), TRUE);
    // Lets the receive thread begin, and only then can the rooms sent by the service reach the
    // tree.
    SignalLobbyWindowReady();
    EXPECT_TRUE(ui.WaitForCall("AddRoom|", 10000)) << "the lobby's rooms reach the tree";
    EXPECT_EQ(theApp.Shutdown(), 1);
    EXPECT_TRUE(ui.CallsStartingWith("SocketErrorBox").empty());

    // Settings, member and status are global to the test program, so they are put back for
    // whichever test runs next.
    vnw::GetSettings() = saved;
    ui.Uninstall();
    g_GameConnectStatus.Set(0);
    g_LocalMember.SetName("");
    g_LocalMember.SetPassword("");
    vnw::SetRegistry(nullptr);
    vnw::SetSecretStore(nullptr);
    service.Stop();
}

} // namespace
