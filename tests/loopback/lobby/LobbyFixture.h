// A log-on fixture with a started Winsock manager, for conversations with a scripted lobby
// server on 127.0.0.1.
#pragma once

#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "tests/unit/logon/LogOnFixture.h"
#include "tools/fakeservice/ScriptedPeer.h"

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using fakeservice::Field;
using fakeservice::Script;
using fakeservice::ScriptedPeer;

class LobbyLoopback : public LogOnTest {
protected:
    void SetUp() override
    {
        LogOnTest::SetUp();
        auto manager = std::shared_ptr<RQComMgr>(new RQComMgr, [](RQComMgr* m) {
            if (m->GetStartupCount() > 0)
                m->Cleanup();
            delete m;
        });
        ASSERT_EQ(manager->Startup(), 0);
        theApp.m_pComMgr.Set(manager);
        g_LocalMember.SetPassword("pw  ");
    }
    void TearDown() override
    {
        LogOnTest::TearDown();
        theApp.m_pComMgr.Take();
        g_bClosing = false;
    }

    // A connection to the peer, held by the session as the log-on holds it.
    std::shared_ptr<CLobbyConnection> Connected(const ScriptedPeer& peer)
    {
        auto connection = std::make_shared<CLobbyConnection>();
        theApp.m_pLobbyConnection.Set(connection);
        EXPECT_EQ(connection->Connect("127.0.0.1", peer.Port()), 1);
        return connection;
    }

    // Polls with a deadline for the receive thread's end.
    static bool ThreadEnds(const CLobbyConnection& connection)
    {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (connection.ReceiveThreadRunning()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    static std::vector<int32_t> Types(const ScriptedPeer& peer)
    {
        std::vector<int32_t> types;
        for (const auto& message : peer.Received())
            types.push_back(message.type);
        return types;
    }
};
