/*
 * Checks what the game hears when a player record is destroyed, and which values a new record
 * starts with. The tests set the global own player number and the connect status, destroy records
 * on the stack or the heap, and then read the calls the fake game recorded. Calls are put off
 * while the session lock is held, so the order in which guards and records go out of scope decides
 * when one appears.
 */
#include "protocol/LstBlck.h"

#include "SessionFixture.h"

#include <memory>

TEST_F(SessionTest, ADestroyedRecordTellsTheGameOnlyOfAnotherPlayerWhileTheGameRuns)
{
    g_LocalMember.m_nPlayerNumber = 1;
    struct Case {
        int status;
        int number;
        bool told;
    } cases[] = {{0, 1, false}, {0, 5, false}, {1, 1, false}, {1, 5, true}, {3, 1, false}, {3, 5, true}};
    for (const auto& c : cases) {
        g_GameConnectStatus.Set(c.status);
        // Calls pile up over the cases, so this count lets the erase below keep only what
        // destroying this record added.
        auto before = m_game.Calls().size();
        {
            CPlayerRecord record;
            record.m_nPlayerNumber = c.number;
        }
        auto calls = m_game.Calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
        std::vector<std::string> expected;
        if (c.told)
            expected.push_back("PlayerLeft|" + std::to_string(c.number));
        // Connect status calls are not under test here. erase returns the entry after the removed
        // one, so the loop steps on by itself only when it keeps an entry.
        for (auto it = calls.begin(); it != calls.end();)
            it = it->rfind("GameConnected", 0) == 0 ? calls.erase(it) : it + 1;
        EXPECT_EQ(calls, expected) << "status " << c.status << ", number " << c.number;
    }
}

TEST_F(SessionTest, PlayerLeftArrivesAfterThePlayerListLockInOrder)
{
    g_LocalMember.m_nPlayerNumber = 1;
    g_GameConnectStatus.Set(2);
    // Starts as true so that the check at the end also fails if no delivery ever runs the
    // callback.
    bool lockHeldAtDelivery = true;
    m_game.OnDelivery([&] { lockHeldAtDelivery = HoldsSessionLock(); });
    {
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        for (int number : {7, 3, 9}) {
            auto* record = new CPlayerRecord;
            record->m_nPlayerNumber = number;
            delete record;
        }
        // This inner guard goes first at the closing brace, while the outer one still holds the
        // lock, so the calls have to wait for the outer release.
        CDeferringLockGuard nested(theApp.m_csPlayerList);
        EXPECT_TRUE(m_game.Calls().empty() || m_game.Calls().back().rfind("GameConnected", 0) == 0)
            << "nothing told while the lock is held";
    }
    auto calls = m_game.Calls();
    std::vector<std::string> left;
    for (const auto& call : calls) {
        if (call.rfind("PlayerLeft", 0) == 0)
            left.push_back(call);
    }
    EXPECT_EQ(left, (std::vector<std::string> {"PlayerLeft|7", "PlayerLeft|3", "PlayerLeft|9"}));
    EXPECT_FALSE(lockHeldAtDelivery);
    // The callback holds a reference to a local variable, so it must go before the test returns.
    m_game.OnDelivery(nullptr);
}

TEST_F(SessionTest, RecordsStartEmptyAndOnlyTheOwnOneAnswersOneToDeactivate)
{
    CPlayerRecord record;
    EXPECT_EQ(record.m_nPlayerNumber, -1);
    EXPECT_EQ(record.m_nPlayerNumberA, -1);
    EXPECT_EQ(record.m_nPlayerNumberB, -1);
    EXPECT_EQ(record.GetName(), "");
    record.m_bActive = true;
    // The flag is cleared for every record tested; the return value alone tells the own record (1)
    // from another (0).
    EXPECT_EQ(record.Deactivate(), 0);
    EXPECT_FALSE(record.m_bActive);
    g_LocalMember.m_bActive = true;
    EXPECT_EQ(g_LocalMember.Deactivate(), 1);
    EXPECT_FALSE(g_LocalMember.m_bActive);
}
