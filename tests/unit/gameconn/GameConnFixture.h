// The session fixture for the game connections: the message table, a started Winsock manager,
// short time limits, the local member "Alice" and every game registration off; restores the
// session's game state afterwards.
#pragma once

#include "platform/Settings.h"
#include "protocol/LstBlck.h"
#include "protocol/MsgCodec.h"
#include "protocol/ProcessMsg.h"
#include "protocol/RQComMgr.h"
#include "session/CGameMsgConnection.h"
#include "session/CGameMsgHandler.h"
#include "session/CGameServerConnection.h"
#include "session/CGameServerMsgHandler.h"
#include "session/CTreeItemData.h"
#include "session/CUdpGameConnection.h"
#include "session/CUdpMsgHandler.h"
#include "session/LogOn.h"
#include "session/Notify.h"
#include "tests/unit/session/SessionFixture.h"

#include <chrono>
#include <functional>
#include <thread>

class GameConnTest : public SessionTest {
protected:
    // Derived fixtures must call this first: handlers are built from the message table created
    // here, and ResetGameState clears flags they may want set. If an ASSERT fails, the test body
    // is skipped but TearDown still runs.
    void SetUp() override
    {
        SessionTest::SetUp();
        // Taken as a copy before the limits are changed through the reference, so TearDown can put
        // the old values back.
        m_saved = vnw::GetSettings();
        auto& settings = vnw::GetSettings();
        settings.receiveSliceMs = 50;
        settings.threadStopMs = 3000;
        settings.flushRoundMs = 10;
        ASSERT_TRUE(CreateMessageTable());
        // The deleter calls Cleanup only after a Startup that counted, and it runs when the last
        // owner lets go, which may be later than the Take in TearDown.
        auto manager = std::shared_ptr<RQComMgr>(new RQComMgr, [](RQComMgr* m) {
            if (m->GetStartupCount() > 0)
                m->Cleanup();
            delete m;
        });
        ASSERT_EQ(manager->Startup(), 0);
        theApp.m_pComMgr.Set(manager);
        g_LocalMember.SetPassword("pw");
        ResetGameState();
    }

    // The order matters: the connections are stopped first, so that they no longer work on the
    // player list, the callbacks and the manager when those go. The base class comes last.
    void TearDown() override
    {
        // Take empties the slot and returns what it held, which is null when the test never set a
        // connection.
        if (auto server = theApp.m_pGameServerConnection.Take())
            server->Disconnect();
        if (auto messages = theApp.m_pGameMsgConnection.Take())
            messages->Disconnect();
        if (auto udp = theApp.m_pUdpGameConnection.Take())
            udp->Stop();
        FreePlayerList();
        ResetGameState();
        {
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            // FreePlayerList leaves the pointer null, so a fresh empty list is put in place for
            // the next test.
            theApp.m_pPlayerList = std::make_unique<Lst>();
        }
        theApp.m_pComMgr.Take();
        g_LocalMember.SetPassword("");
        vnw::GetSettings() = m_saved;
        SessionTest::TearDown();
    }

    // Runs before and after a test. Method 0 with null arguments switches a registration off, so
    // no callback or window of one test is reached from another.
    static void ResetGameState()
    {
        theApp.m_bReceiveErrorShown = false;
        theApp.m_bGameServerConnected = false;
        theApp.m_bGameMsgConnected = false;
        g_LocalMember.m_bGameRunning = false;
        g_LocalMember.m_bGameHasUdpPort = false;
        g_LocalMember.m_nUdpPort = 0;
        g_LocalMember.m_pCurrentRoom = nullptr;
        RegisterGameMessReceived(0, nullptr, nullptr, 0);
        RegisterUDPReceived(0, nullptr, nullptr, 0, nullptr);
        RegisterCustomServer(nullptr, 0);
    }

    // Hands a handler one message as a receive thread would.
    static int32_t Deliver(ProcessMsg& handler, int32_t type, const std::function<void(MsgCodec&)>& fill = {})
    {
        std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
        MsgCodec out(table);
        EXPECT_TRUE(out.BeginEncode(type));
        // A message type with fields needs a fill that sets them all, or Encode fails.
        if (fill)
            fill(out);
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        EXPECT_TRUE(out.Encode(bytes, length)) << "every field of " << type << " must be set";
        MsgCodec in(table);
        // Decoding the encoded bytes into a second codec makes the handler read what would arrive
        // over the network, not the values as they were set.
        EXPECT_TRUE(in.DecodeFrom(bytes, length));
        return handler.Dispatch(&in, in, in.GetBuffer());
    }

    static int32_t DeliverPoint(ProcessMsg& handler, int32_t key, const std::string& data, int32_t second = 0)
    {
        // Field numbers count separately for each type: the key and the second number are integers
        // 0 and 1, and the data is binary field 0.
        return Deliver(handler, MSG_GAME_POINT_MESSAGE, [&](MsgCodec& codec) {
            codec.SetFieldI(0, key);
            codec.SetFieldI(1, second);
            codec.SetFieldB(0, data.data(), static_cast<int32_t>(data.size()));
        });
    }

    // Polls with a deadline (for states no event announces).
    static bool Eventually(
        const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the deadline, so it is evaluated at least once even with
        // a limit of zero.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The player list's member names, in order.
    static std::vector<std::string> Players()
    {
        std::vector<std::string> names;
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        // The names are copied while the lock is held. A null list, as FreePlayerList leaves it,
        // gives an empty result.
        if (Lst* list = theApp.m_pPlayerList.get()) {
            for (LstNode* node = list->GetHead(); node; node = node->m_pNext)
                names.push_back(static_cast<CPlayerRecord*>(node->m_pData)->GetName());
        }
        return names;
    }

    vnw::Settings m_saved;
};
