// A running game against scripted peers on 127.0.0.1: logged on to a lobby peer, the own member
// Alice (player 1) with Bob (2) and Carol (3) in the player list, the game server's and the
// relay's connections up and the game's UDP connection to a UDP peer.
#pragma once

#include "tests/loopback/gameconn/LoopbackFixture.h"

#include "VarnholtNW.h"
#include "session/CLobbyConnection.h"

#include <memory>

class RunningGame : public GameLoopback {
protected:
    static constexpr int kOwnNumber = 1;

    void SetUp() override
    {
        GameLoopback::SetUp();
        m_relay = std::make_unique<ScriptedPeer>(RelayScript());
        auto lobby = std::make_shared<CLobbyConnection>();
        theApp.m_pLobbyConnection.Set(lobby);
        ASSERT_EQ(lobby->Connect("127.0.0.1", m_lobby.Port()), 1);
        ConnectGameServer(m_server.Port(), false);
        g_LocalMember.m_nPlayerNumber = kOwnNumber;
        for (auto [name, number] : {std::pair {"Bob", 2}, std::pair {"Carol", 3}}) {
            auto* record = new CPlayerRecord;
            record->SetName(name);
            record->m_nPlayerNumber = number;
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            theApp.m_pPlayerList->AddTail(record);
        }
        ConnectRelay(m_relay->Port());
        // The introductions (the member's hello, the relay's log-on) are in before any row.
        ASSERT_TRUE(m_server.WaitReceived(1, 5s));
        ASSERT_TRUE(m_relay->WaitReceived(1, 5s));
        ASSERT_NE(g_LocalMember.m_nUdpPort.load(), 0) << "found by the lobby connection";
        auto udp = std::make_shared<CUdpGameConnection>();
        ASSERT_TRUE(udp->Connect("127.0.0.1", m_udp.Port()));
        theApp.m_pUdpGameConnection.Set(udp);
    }
    void TearDown() override
    {
        if (auto lobby = theApp.m_pLobbyConnection.Take())
            lobby->Disconnect(TRUE);
        GameLoopback::TearDown();
        g_LocalMember.m_nPlayerNumber = -1;
        m_relay.reset();
    }

    // What the relay does once the game-message connection logged on.
    virtual Script RelayScript() { return Script {}; }

    ScriptedPeer m_lobby {Script {}};
    ScriptedPeer m_server {Script {}};
    std::unique_ptr<ScriptedPeer> m_relay;
    UdpPeer m_udp;
};
