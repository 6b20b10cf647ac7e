// The room fixture with a started Winsock manager and shortened time limits, for conversations
// of a real room connection (and its receive thread) with a scripted room server on 127.0.0.1.
#pragma once

#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "session/CGameServerConnection.h"
#include "tests/unit/rooms/RoomFixture.h"
#include "tools/fakeservice/ScriptedPeer.h"

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using fakeservice::Script;
using fakeservice::ScriptedPeer;

class RoomLoopback : public RoomTest {
protected:
    void SetUp() override
    {
        RoomTest::SetUp();
        auto& settings = vnw::GetSettings();
        settings.receiveSliceMs = 100;
        settings.threadStopMs = 3000;
        auto manager = std::shared_ptr<RQComMgr>(new RQComMgr, [](RQComMgr* m) {
            if (m->GetStartupCount() > 0)
                m->Cleanup();
            delete m;
        });
        ASSERT_EQ(manager->Startup(), 0);
        theApp.m_pComMgr.Set(manager);
        theApp.m_bReceiveErrorShown = false;
        g_LocalMember.m_nUdpPort = 4321;
    }
    void TearDown() override
    {
        if (auto room = theApp.m_pRoomConnection.Take())
            room->Disconnect();
        if (auto game = theApp.m_pGameServerConnection.Take())
            game->Disconnect();
        theApp.m_bRoomConnected = false;
        theApp.m_bGameServerConnected = false;
        theApp.m_bReceiveErrorShown = false;
        g_LocalMember.m_nUdpPort = 0;
        g_LocalMember.m_bAdministrator = false;
        g_LocalMember.SetGamingProfile(0, "", "");
        g_bClosing = false;
        RoomTest::TearDown();
        theApp.m_pComMgr.Take();
    }

    // A room connection to the peer, connected and running its thread as the join-room reply
    // leaves it.
    std::shared_ptr<CRoomConnection> Entered(const ScriptedPeer& peer)
    {
        auto room = std::make_shared<CRoomConnection>();
        room->SetServer("127.0.0.1", peer.Port());
        theApp.m_pRoomConnection.Set(room);
        EXPECT_EQ(room->Connect(), 1);
        theApp.m_bRoomConnected = true;
        EXPECT_TRUE(room->StartReceiveThread());
        return room;
    }

    // The script of a room server that first takes the member's introduction.
    static Script Introduced()
    {
        Script script;
        script.Expect(MSG_MEMBER_INFO, {Field::S(1, "Alice")});
        return script;
    }

    // A port where nothing listens any more.
    static uint16_t ClosedPort()
    {
        uint16_t port = 0;
        {
            ScriptedPeer gone {Script {}};
            port = gone.Port();
        }
        return port;
    }

    static bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
};
