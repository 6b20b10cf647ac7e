// The game's own registrations in place of any recording notifier, a recording UI, and every
// registration turned off before and after each test.
#pragma once

#include "platform/Registry.h"
#include "platform/SecretStore.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/Notify.h"

#include "RecordingUi.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// What the game's callbacks saw, in order. Callbacks are plain C functions, so the record is
// global.
class GameCalls {
public:
    static void Add(std::string call)
    {
        std::lock_guard lock(Mutex());
        Calls().push_back(std::move(call));
    }
    static std::vector<std::string> Take()
    {
        std::lock_guard lock(Mutex());
        return std::exchange(Calls(), {});
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> s_calls;
        return s_calls;
    }
};

inline void TurnEverythingOff()
{
    RegisterGameConnected(NOTIFY_OFF, nullptr, nullptr, 0);
    RegisterPlayerJoined(NOTIFY_OFF, nullptr, nullptr, 0);
    RegisterPlayerLeftGame(NOTIFY_OFF, nullptr, nullptr, 0);
    RegisterUserDisconnected(NOTIFY_OFF, nullptr, nullptr, 0);
    RegisterGameMessReceived(NOTIFY_OFF, nullptr, nullptr, 0);
    RegisterUDPReceived(NOTIFY_OFF, nullptr, nullptr, 0, nullptr);
    RegisterUserPublicInfo(NOTIFY_OFF, nullptr, nullptr, 0, nullptr);
    ClearNotificationsOnClose();
    g_pChatNotify.Take();
    g_pSpecialChatNotify.Take();
}

class NotifyTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetGameNotifier(nullptr);
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        vnw::SetSecretStore(vnw::MakeMemorySecretStore());
        m_ui.Install();
        g_GameConnectStatus.Set(0);
        TurnEverythingOff();
        GameCalls::Take();
        m_window = vnwin_CreateWindow();
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override
    {
        TurnEverythingOff();
        g_GameConnectStatus.Set(0);
        theApp.m_pLobbyConnection.Take();
        g_LocalMember.SetName("");
        g_LocalMember.SetProfile({});
        DestroyWindow(m_window);
        m_ui.Uninstall();
        vnw::SetRegistry(nullptr);
        vnw::SetSecretStore(nullptr);
        GameCalls::Take();
    }

    // The next message queued for the test window, if any.
    bool NextPosted(MSG& msg) { return PeekMessage(&msg, m_window, 0, 0, PM_REMOVE) != FALSE; }
    int Queued() { return vnwin_QueueLength(m_window); }

    vnwtest::RecordingUi m_ui;
    HWND m_window = nullptr;
};
