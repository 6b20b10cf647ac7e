// The log-on's helpers that need no server: the socket library check, the flush retry and the
// worker-thread stop.
#include "platform/Event.h"
#include "protocol/RQComSoc.h"

#include "LogOnFixture.h"

#include <atomic>
#include <chrono>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;

// The library info source is shared by the whole process, so each test clears it in TearDown. A
// lambda left in place could be called by a later test.
class SocketLibraryCheck : public LogOnTest {
protected:
    void TearDown() override
    {
        // This runs before the base teardown because the lambdas set below capture a loop variable
        // by reference. That variable is gone once the test body has returned.
        SetSocketLibraryInfoSource(nullptr);
        LogOnTest::TearDown();
    }
};

TEST_F(SocketLibraryCheck, ReportsWhatItCouldReadAndWarnsOnlyWhenAsked)
{
    using Opt = std::optional<std::string>;
    // The last two columns show how far the check got. With the first flag false neither string is
    // written. Without a version it writes "Unknown" and stops, so the company keeps "given".
    // Without a company the version has already been written.
    struct Case {
        SocketLibraryInfo info;
        BOOL expected;
        const char* version;
        const char* company;
    } cases[] = {
        {{false, Opt("1"), Opt("Microsoft")}, FALSE, "given", "given"},
        {{true, std::nullopt, Opt("Microsoft")}, FALSE, "Unknown", "given"},
        {{true, Opt("4.00.950"), std::nullopt}, FALSE, "4.00.950", "Unknown"},
        {{true, Opt("4.00.950"), Opt("Microsoft Corporation")}, TRUE, "4.00.950", "Microsoft Corporation"},
        {{true, Opt("9.9"), Opt("Other Maker")}, FALSE, "9.9", "Other Maker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.company);
        SetSocketLibraryInfoSource([&] { return c.info; });
        std::string version = "given", company = "given";
        EXPECT_EQ(CheckWinsockVersion(version, company, FALSE), c.expected);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(company, c.company);
    }
    EXPECT_TRUE(m_ui.Calls().empty()) << "no box without the warn flag";

    SetSocketLibraryInfoSource([] { return SocketLibraryInfo {true, "9.9", "Other Maker"}; });
    std::string version, company;
    // The answer has to be queued before the call, because the box is answered from inside it. The
    // same library gives FALSE on IDNO and TRUE on IDYES.
    m_ui.ScriptBoxAnswer(IDNO);
    EXPECT_EQ(CheckWinsockVersion(version, company, TRUE), FALSE);
    m_ui.ScriptBoxAnswer(IDYES);
    EXPECT_EQ(CheckWinsockVersion(version, company, TRUE), TRUE);
    auto boxes
        = m_ui.CallsStartingWith("Box|QOR.NET has detected a possible incompatible version of WinSock32.");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("You have the following:\n\n     Other Maker\n     Version 9.9\n\n"),
        std::string::npos);
    EXPECT_NE(boxes[0].find("\n\n            Would you like to continue?|4"), std::string::npos);
}

TEST_F(SocketLibraryCheck, ThePlatformsOwnLibraryPasses)
{
    // No source is injected here, so the real library is looked up. The warn flag is set, so an
    // empty call list shows that no box was needed.
    std::string version, company;
    EXPECT_EQ(CheckWinsockVersion(version, company, TRUE), TRUE);
    EXPECT_FALSE(version.empty());
    EXPECT_TRUE(m_ui.Calls().empty());
}

// A socket whose Flush answers from a script.
class ScriptedFlush final : public RQComSoc {
public:
    explicit ScriptedFlush(std::deque<int> answers)
        : m_answers(std::move(answers))
    {
    }
    int Flush() override
    {
        ++calls;
        // A script that has run out answers 1, so an unexpected extra round reads as data still
        // waiting.
        int answer = m_answers.empty() ? 1 : m_answers.front();
        if (!m_answers.empty())
            m_answers.pop_front();
        return answer;
    }
    int calls = 0;

private:
    std::deque<int> m_answers;
};

TEST_F(LogOnTest, WaitForSendFlushGivesAFrameTwoRoundsAtMost)
{
    vnw::GetSettings().flushRoundMs = 20;
    struct Case {
        // The answers {5, 3} end with 3 after two calls because the round limit is reached. A 0 or
        // a negative answer ends the wait at once.
        std::deque<int> answers;
        int result;
        int calls;
    } cases[] = {{{0}, 0, 1}, {{5, 0}, 0, 2}, {{5, 3}, 3, 2}, {{-1}, -1, 1}};
    for (const Case& c : cases) {
        ScriptedFlush socket(c.answers);
        auto start = Clock::now();
        EXPECT_EQ(WaitForSendFlush(&socket, 2), c.result);
        EXPECT_EQ(socket.calls, c.calls);
        // Only a lower bound is checked, so a slow machine cannot fail the test. Two calls at 20
        // ms must take at least 40 ms.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20 * c.calls))
            << "a pause before each Flush";
    }
    EXPECT_EQ(WaitForSendFlush(nullptr, 2), -1);
}

TEST_F(LogOnTest, StopWorkerThreadEndsWaitsOrGivesUp)
{
    vnw::GetSettings().threadStopMs = 100;
    // Ends when told: no give-up.
    auto polite = std::make_shared<vnw::WorkerThread>();
    ASSERT_TRUE(polite->Start([](std::stop_token stop) {
        vnw::Event never(true, false);
        // Nobody sets this event, so only the stop token can end the wait.
        never.Wait(vnw::kInfinite, stop);
        return 0u;
    }));
    // StopWorkerThread empties the pointer it is given. This second handle is what lets the exit
    // code be read afterwards.
    auto keep = polite;
    EXPECT_EQ(StopWorkerThread(polite), TRUE);
    EXPECT_EQ(polite, nullptr);
    EXPECT_EQ(keep->ExitCode(), 0u);

    // Deaf to the stop: given up with -2 after the limit, and released later.
    auto release = std::make_shared<vnw::Event>(true, false);
    auto deaf = std::make_shared<vnw::WorkerThread>();
    // The event is captured by value, so it stays alive for a thread that may still be waiting
    // after it was given up.
    ASSERT_TRUE(deaf->Start([release](std::stop_token) {
        release->Wait(vnw::kInfinite);
        return 0u;
    }));
    keep = deaf;
    EXPECT_EQ(StopWorkerThread(deaf), TRUE);
    EXPECT_EQ(keep->ExitCode(), vnw::WorkerThread::kExitGivenUp);
    release->Set();

    // On its own thread: neither waits nor gives up.
    auto own = std::make_shared<std::shared_ptr<vnw::WorkerThread>>(std::make_shared<vnw::WorkerThread>());
    auto done = std::make_shared<vnw::Event>(true, false);
    auto started = std::make_shared<vnw::Event>(true, false);
    // The thread empties *own when it stops itself, so the test needs its own handle for the
    // checks below.
    auto thread = *own;
    ASSERT_TRUE(thread->Start([own, done, started](std::stop_token) {
        started->Wait(5000); // until Start has handed the handle over
        StopWorkerThread(*own);
        done->Set();
        return 0u;
    }));
    started->Set();
    EXPECT_TRUE(done->Wait(5000));
    EXPECT_TRUE(thread->Join(5000) || !thread->HasThread());
    EXPECT_NE(thread->ExitCode(), vnw::WorkerThread::kExitGivenUp);
}

} // namespace

TEST_F(LogOnTest, ALobbyThatEntersNoRoomEndsItsFirstWaitUnlessAJoinRuns)
{
    // Every listed room asks for a password: nothing is joined, and the member must be able to
    // pick a room or create one. A join still under way keeps its wait.
    struct Case {
        const char* targetRoom;
        bool blocked;
    } cases[] = {{"", false}, {"Den", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targetRoom);
        // The matching -1 below restores the wait count, so the second row starts from the same
        // state as the first.
        theApp.DoWaitCursor(1); // the lobby window's first wait
        g_LocalMember.SetTargetRoom(c.targetRoom);
        EXPECT_EQ(theApp.StartLobbyThread(), TRUE);
        EXPECT_EQ(g_bInputBlocked.load(), c.blocked);
        theApp.DoWaitCursor(-1);
        g_LocalMember.SetTargetRoom("");
    }
}

TEST_F(LogOnTest, TheFirstWaitEndsOnceThoughTheTreeAndTheLogOnBothFindNoRoomJoined)
{
    theApp.DoWaitCursor(1); // the lobby window's first wait
    theApp.EndWaitWithoutRoom(); // the tree: only private rooms are listed
    EXPECT_FALSE(g_bInputBlocked.load());
    theApp.DoWaitCursor(1); // a wait of the member's own, begun meanwhile
    EXPECT_EQ(theApp.StartLobbyThread(), TRUE); // the log-on finds no room entered
    EXPECT_TRUE(g_bInputBlocked.load()) << "the member's own wait is not the log-on's to end";
    EXPECT_TRUE(theApp.IsWaitCursorShown());
    theApp.DoWaitCursor(-1);
}
