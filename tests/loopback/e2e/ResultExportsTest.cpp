// SaveGameResultData and GetGlobalGameData at the export, against the local results program:
// result data outside 1 to 255 bytes and a missing game-server connection reach no server; the
// reply modes end as the exports say.
#include "E2eFixture.h"

#include "VarnholtNW.h"
#include "platform/Settings.h"
#include "protocol/RQComMgr.h"
#include "session/CGameServerConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"

#include <string>

using namespace e2e;

// Each test runs on a session put together by hand: SetUp points the settings at the local results
// program and installs a started Winsock manager, a lobby connection and a member with a lobby tag
// and game name, but no game-server connection. Tests call WithGameServer when requests should go
// out, and its absence is a case of its own. All this lives in process-wide objects, so TearDown
// takes it out again before the base fixture ends.
class ResultExportsTest : public E2eTest {
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        // Copied before the first change, so that TearDown can put the process-wide settings back.
        m_saved = vnw::GetSettings();
        vnw::GetSettings().httpHost = "127.0.0.1";
        vnw::GetSettings().httpPort = m_cgi->Port();
        vnw::GetSettings().httpWaitMs = 500;
        vnw::GetSettings().httpTotalMs = 2000;
        // A session's Winsock manager, whose function table the requests use.
        auto manager = std::shared_ptr<RQComMgr>(new RQComMgr, [](RQComMgr* m) {
            // The deleter also runs when the ASSERT below leaves SetUp early, and the startup
            // count may then still be 0.
            if (m->GetStartupCount() > 0)
                m->Cleanup();
            delete m;
        });
        ASSERT_EQ(manager->Startup(), 0);
        theApp.m_pComMgr.Set(std::move(manager));
        theApp.m_pLobbyConnection.Set(std::make_shared<CLobbyConnection>());
        g_LocalMember.SetLobbyTag("VNW");
        g_LocalMember.SetGameName("Duel");
    }
    void TearDown() override
    {
        theApp.m_bGameServerConnected = false;
        theApp.m_pGameServerConnection.Take();
        theApp.m_pLobbyConnection.Take();
        theApp.m_pComMgr.Take();
        g_LocalMember.SetLobbyTag("");
        g_LocalMember.SetGameName("");
        vnw::GetSettings() = m_saved;
        E2eTest::TearDown();
    }
    void WithGameServer()
    {
        // The object is never connected to a server; with the flag set, it is enough to get the
        // exports past their connection check.
        theApp.m_pGameServerConnection.Set(std::make_shared<CGameServerConnection>());
        theApp.m_bGameServerConnected = true;
    }

    vnw::Settings m_saved;
};

TEST_F(ResultExportsTest, ResultDataOutsideOneTo255BytesReachesNoServer)
{
    const BYTE gameId[16] = {1, 2, 3};
    const std::string data(300, 'r');
    // Pointer and length are valid here, so only the missing connection can cause the -1.
    EXPECT_EQ(SaveGameResultData(data.data(), 10, gameId, 1), -1) << "no game-server connection";
    WithGameServer();
    struct Case {
        const void* results;
        int length;
    };
    // 0 and -1 lie below the range and 256 is the first length above it; the null pointer comes
    // with a valid length.
    const Case refused[] = {{data.data(), 0}, {data.data(), -1}, {data.data(), 256}, {nullptr, 10}};
    for (const Case& c : refused)
        EXPECT_EQ(SaveGameResultData(c.results, c.length, gameId, 1), -1) << c.length;
    // Must come before the accepted call below, which adds a request. The -1 alone would not tell
    // a refusal from a request that was sent and failed.
    EXPECT_TRUE(m_cgi->Received().empty()) << "nothing was sent";

    EXPECT_EQ(SaveGameResultData(data.data(), 255, gameId, 7), 0);
    ASSERT_TRUE(m_cgi->WaitServed(1, 5s));
    auto results = m_cgi->Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].data.size(), 255u);
    EXPECT_EQ(results[0].number, 7);
    // Neither name is an argument of the call: both come from g_LocalMember as SetUp filled it.
    EXPECT_EQ(results[0].gameName, "Duel");
    EXPECT_EQ(results[0].lobbyTag, "VNW");
}

TEST_F(ResultExportsTest, ReplyModesEndAsTheExportsSay)
{
    WithGameServer();
    const BYTE gameId[16] = {};
    struct Case {
        fakeservice::HttpCgi::Mode mode;
        int posted; // SaveGameResultData
        int fetched; // GetGlobalGameData into 4 bytes
    };
    using Mode = fakeservice::HttpCgi::Mode;
    const Case cases[] = {
        {Mode::Posted, 0, 4},
        {Mode::Refused, -1, -1},
        {Mode::Closed, -1, -1},
        {Mode::Silent, -1, -1},
        {Mode::OverLong, -1, -1},
    };
    for (const Case& c : cases) {
        m_cgi->SetMode(c.mode);
        EXPECT_EQ(SaveGameResultData("won", 3, gameId, 1), c.posted) << static_cast<int>(c.mode);
        // Zeroed and larger than the 4 bytes asked for, so the copied text has a terminator when
        // it is read as a string.
        char buffer[8] = {};
        EXPECT_EQ(GetGlobalGameData(buffer, 4, 1), c.fetched) << static_cast<int>(c.mode);
        if (c.fetched == 4) {
            EXPECT_EQ(std::string(buffer), "high");
        }
    }
    // The loop leaves the program in OverLong, where a fetch gives -1.
    m_cgi->SetMode(Mode::Posted);
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(GetGlobalGameData(buffer, 0, 1), 0) << "a size of 0 copies nothing";
    EXPECT_EQ(buffer[0], '#');
}
