// A session with recording fakes for the UI and the game and an in-memory registry and secret
// store; restores the session globals it touches afterwards.
#pragma once

#include "platform/Registry.h"
#include "platform/SecretStore.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"

#include "RecordingUi.h"

#include <gtest/gtest.h>

class SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        vnw::SetSecretStore(vnw::MakeMemorySecretStore());
        m_ui.Install();
        g_LocalMember.SetName("Alice");
        g_LocalMember.m_nPlayerNumber = -1;
        g_GameConnectStatus.Set(0);
    }
    void TearDown() override
    {
        g_GameConnectStatus.Set(0);
        g_bClosing = false;
        g_LocalMember.m_pCurrentRoom = nullptr;
        g_LocalMember.m_pCurrentGame = nullptr;
        g_LocalMember.m_bGameStarted = false;
        g_LocalMember.m_bStartRequested = false;
        g_LocalMember.SetName("");
        m_ui.Uninstall();
        vnw::SetRegistry(nullptr);
        vnw::SetSecretStore(nullptr);
    }

    vnwtest::RecordingUi m_ui;
    vnwtest::RecordingGame m_game;
};
