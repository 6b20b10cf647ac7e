// The exports against a session with recording fakes: "logged on" is a lobby connection object
// that never connected, and the player list holds the fixture's records.
#pragma once

#include "api/GameInterface.h"

#include "VarnholtNW.h"
#include "platform/Registry.h"
#include "platform/SecretStore.h"
#include "platform/Settings.h"
#include "protocol/LstBlck.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomMsgHandler.h"

#include "RecordingUi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The exports work on process-wide globals, so a test could leak into the next one. SetUp gives
// them known values and TearDown puts them back.
class ApiTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep test processes that run side by side out of each other's
        // folders.
        m_folder = std::filesystem::temp_directory_path()
            / ("vnw-api-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder);
        m_saved = vnw::GetSettings();
        vnw::GetSettings().configFolder = m_folder.string();
        vnw::GetSettings().useSecretService = false;
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        vnw::SetSecretStore(vnw::MakeMemorySecretStore());
        m_ui.Install();
        g_LocalMember.SetName("alice");
        g_LocalMember.m_nPlayerNumber = -1;
        g_GameConnectStatus.Set(0);
        // The list is created once and then stays for later tests; TearDown empties it but doesn't
        // free it.
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        if (!theApp.m_pPlayerList)
            theApp.m_pPlayerList = std::make_unique<Lst>();
    }

    void TearDown() override
    {
        g_bInitialized = 0;
        theApp.m_pLobbyConnection.Take();
        {
            // The list refers to records that m_players owns, so they are unlinked before
            // m_players.clear() destroys them. The block releases the lock before the rest of the
            // clean-up.
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            if (theApp.m_pPlayerList) {
                while (LstNode* node = theApp.m_pPlayerList->GetHead())
                    theApp.m_pPlayerList->Remove(node);
            }
        }
        m_players.clear();
        g_GameConnectStatus.Set(0);
        g_bClosing = false;
        g_bGameWasRunning = false;
        g_LocalMember.m_bGameRunning = false;
        g_LocalMember.m_nPlayerNumber = -1;
        g_LocalMember.SetName("");
        ClearGameOptions();
        m_ui.Uninstall();
        vnw::SetRegistry(nullptr);
        vnw::SetSecretStore(nullptr);
        vnw::GetSettings() = m_saved;
        // With an error code remove_all reports a failure here instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::shared_ptr<CLobbyConnection> LogOnFake()
    {
        // The caller gets the same object the exports see, so a test can set its state fields
        // directly.
        auto lobby = std::make_shared<CLobbyConnection>();
        theApp.m_pLobbyConnection.Set(lobby);
        return lobby;
    }

    // A player in the list (the own record is g_LocalMember).
    CPlayerRecord& AddPlayer(
        const std::string& name, int number, bool active, uint32_t address = 0, int udpPort = 0)
    {
        // The own name selects the global record, so flags set on g_LocalMember apply to the list
        // entry too. Other names get a record of their own; the returned reference stays valid
        // when m_players grows, as the vector moves pointers, not records.
        CPlayerRecord* record = &g_LocalMember;
        if (name != g_LocalMember.GetName()) {
            m_players.push_back(std::make_unique<CPlayerRecord>());
            record = m_players.back().get();
            record->SetName(name);
        }
        record->m_nPlayerNumber = number;
        record->m_bActive = active;
        record->m_dwAddress = address;
        record->m_nUdpPort = udpPort;
        // The fields are filled in first, so whoever holds the lock finds a complete record.
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        theApp.m_pPlayerList->AddTail(record);
        return *record;
    }

    std::vector<std::string> Boxes() const { return m_ui.CallsStartingWith("Box"); }

    vnwtest::RecordingUi m_ui;
    std::vector<std::unique_ptr<CPlayerRecord>> m_players;
    std::filesystem::path m_folder;
    vnw::Settings m_saved;
};
