// The session fixture with the message table made and the time limits of the log-on and the
// lobby connection shortened; restores the settings and the lobby's globals afterwards.
#pragma once

#include "platform/Settings.h"
#include "session/CLobbyConnection.h"
#include "session/CLobbyMsgHandler.h"
#include "session/LogOn.h"
#include "tests/unit/session/SessionFixture.h"

class LogOnTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        m_saved = vnw::GetSettings();
        auto& settings = vnw::GetSettings();
        settings.receiveSliceMs = 100;
        settings.threadStopMs = 3000;
        settings.replyWaitMs = 3000;
        settings.readyWaitMs = 100;
        settings.leaveDelayMs = 20;
        settings.updateRetryMs = 1;
        ASSERT_TRUE(CreateMessageTable());
        g_nCurrentRoomId = 0;
        theApp.m_bReceiveErrorShown = false;
        theApp.m_bFirstWaitEnded = false;
    }
    void TearDown() override
    {
        if (auto connection = theApp.m_pLobbyConnection.Take())
            connection->Disconnect(TRUE);
        theApp.m_pRoomConnection.Take();
        theApp.m_bLobbyConnected = false;
        theApp.m_bRoomConnected = false;
        theApp.m_bReceiveErrorShown = false;
        g_nCurrentRoomId = 0;
        g_LocalMember.SetViewRequest("", 0);
        g_LocalMember.SetProfile({});
        g_LocalMember.SetPassword("");
        g_LocalMember.SetPendingPassword("");
        g_LocalMember.SetPendingEmail("");
        g_LocalMember.m_bGameRunning = false;
        g_LocalMember.m_nUdpPort = 0;
        ResetViewList();
        vnw::GetSettings() = m_saved;
        SessionTest::TearDown();
    }

    vnw::Settings m_saved;
};
