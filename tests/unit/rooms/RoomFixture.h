// A room handler fed one message at a time, with the recording UI and game, a tree fake that
// holds a room, a game and a member, and the session globals the handler touches reset around
// each test.
#pragma once

#include "platform/Settings.h"
#include "protocol/LstBlck.h"
#include "protocol/MsgCodec.h"
#include "session/CLobbyConnection.h"
#include "session/CRoomConnection.h"
#include "session/CRoomMsgHandler.h"
#include "session/CTreeItemData.h"
#include "session/LogOn.h"
#include "session/Notify.h"
#include "tests/unit/session/SessionFixture.h"
#include "tools/fakeservice/Wire.h"

#include <memory>
#include <string>
#include <vector>

using fakeservice::Field;

// The fixture works on process-wide state, above all theApp.m_pPlayerList and g_LocalMember, so
// SetUp and TearDown both put that state into a known form. A test arranges it with InOwnGame,
// AddPlayer or WriteMember, drives m_handler through Send, then reads the result back with Players
// or from the recorded UI calls.
class RoomTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        m_saved = vnw::GetSettings();
        // The handler and the codec in Send take the raw pointer out of g_pMsgTable, so the table
        // has to exist first. If this assertion fails, SetUp returns here and the test body is
        // skipped, but TearDown still runs.
        ASSERT_TRUE(CreateMessageTable());
        // Locking an empty weak_ptr gives null, so the handler runs with no room connection behind
        // it.
        m_handler = std::make_unique<CRoomMsgHandler>(g_pMsgTable.Get(), std::weak_ptr<CRoomConnection> {});

        m_room.Set(ITEMKIND_ROOM, "Lounge", 5, "Chess", "", 0, "", "127.0.0.1", 1);
        m_match.Set(ITEMKIND_GAME, "Match", 4, 4, 0, 4, false, "127.0.0.1", 1);
        m_bob.Set(ITEMKIND_MEMBER, "Bob", "", -1, -1);
        m_bob.m_dwAddress = 0x0100007f;
        m_bob.m_nUdpPort = 7001;
        for (CTreeItemData* entry : {static_cast<CTreeItemData*>(&m_room),
                 static_cast<CTreeItemData*>(&m_match), static_cast<CTreeItemData*>(&m_bob)})
            m_ui.AddTreeEntry(entry);
        m_ui.SetRoomName(5, "Lounge");

        g_nCurrentRoomId = 5;
        g_nListingRemaining = 0;
        g_nNextPlayerNumber = 0;
        g_bGameWasRunning = false;
        g_LocalMember.m_pCurrentRoom = &m_room;
        g_LocalMember.SetCurrentRoomName("Lounge");
        ResetMember();
        {
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            FreeRecords();
            // The records must be freed before the list is replaced, since afterwards nothing in
            // m_pPlayerList leads to them.
            theApp.m_pPlayerList = std::make_unique<Lst>();
            // The own member enters an empty list, so it comes first in Players() and whatever
            // AddPlayer appends follows it.
            theApp.m_pPlayerList->AddTail(&g_LocalMember);
        }
        // Drops what the setup itself made the UI record, so a test can compare the whole call
        // list with its own effects.
        m_ui.ClearCalls();
    }
    void TearDown() override
    {
        m_handler.reset();
        g_GameConnectStatus.Set(0); // the records below leave without telling the game
        {
            CDeferringLockGuard lock(theApp.m_csPlayerList);
            FreeRecords();
            theApp.m_pPlayerList = std::make_unique<Lst>();
        }
        ClearGameOptions();
        ResetMember();
        g_LocalMember.SetCurrentRoomName("");
        g_nCurrentRoomId = 0;
        g_nListingRemaining = 0;
        // A callback registered by a test must not stay registered once that test has ended.
        RegisterChatMessReceived(NOTIFY_OFF, nullptr, nullptr, 0);
        RegisterUserDisconnected(NOTIFY_OFF, nullptr, nullptr, 0);
        g_pChatNotify.Take();
        vnw::GetSettings() = m_saved;
        SessionTest::TearDown();
    }

    static void ResetMember()
    {
        g_LocalMember.SetGameName("");
        g_LocalMember.m_bInGame = false;
        g_LocalMember.m_bGameRunning = false;
        g_LocalMember.m_bGameStarted = false;
        g_LocalMember.m_bOperationPending = false;
        g_LocalMember.m_bUdpWorks = false;
        g_LocalMember.m_bActive = false;
        g_LocalMember.m_nPlayerNumber = -1;
        g_LocalMember.m_nPlayerNumberA = -1;
        g_LocalMember.m_nPlayerNumberB = -1;
    }

    // Every record but the own one is freed; called with the list's lock held.
    static void FreeRecords()
    {
        // The list can be null here: theApp.Shutdown() leaves it that way.
        if (!theApp.m_pPlayerList)
            return;
        while (LstNode* node = theApp.m_pPlayerList->GetHead()) {
            auto* record = static_cast<CPlayerRecord*>(theApp.m_pPlayerList->Remove(node));
            // g_LocalMember is a global object and was never allocated with new, so it is only
            // unlinked. Deleting it would be undefined behaviour.
            if (record != &g_LocalMember)
                delete record;
        }
    }

    // The players of the list, as "name:number:active".
    static std::vector<std::string> Players()
    {
        // A record named Bob with player number 2 that is active reads "Bob:2:1".
        std::vector<std::string> players;
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        for (LstNode* node = theApp.m_pPlayerList->GetHead(); node; node = node->m_pNext) {
            auto* record = static_cast<CPlayerRecord*>(node->m_pData);
            players.push_back(record->GetName() + ":" + std::to_string(record->m_nPlayerNumber.load()) + ":"
                + (record->m_bActive ? "1" : "0"));
        }
        return players;
    }

    static void AddPlayer(const std::string& name, bool active = true)
    {
        // The record belongs to the list from AddTail on, and FreeRecords deletes it. Its fields
        // are filled in before the lock is taken, so no other thread can find it half set.
        auto* record = new CPlayerRecord;
        record->SetName(name);
        record->m_bActive = active;
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        theApp.m_pPlayerList->AddTail(record);
    }

    // Hands the handler one message, encoded, decoded and dispatched as the receive thread does.
    void Send(int32_t type, const std::vector<Field>& fields = {})
    {
        fakeservice::Bytes bytes = fakeservice::Encode(type, fields);
        MsgCodec codec(g_pMsgTable.Get());
        // A failed assertion leaves only this helper; the calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(codec.DecodeFrom(bytes.data(), bytes.size()));
        m_handler->Dispatch(&codec, codec, codec.GetBuffer());
    }

    void WriteMember(const std::string& value, int number)
    {
        ASSERT_TRUE(theApp.WriteMemberInt(value, number));
    }

    // The own member is in its game "Match", started or not.
    void InOwnGame(bool running)
    {
        // The name matches m_match in the tree, so the own member's game can be found there as
        // well.
        g_LocalMember.SetGameName("Match");
        g_LocalMember.m_bInGame = true;
        g_LocalMember.m_bGameRunning = running;
        g_GameConnectStatus.Set(running ? 1 : 0);
    }

    vnw::Settings m_saved;
    std::unique_ptr<CRoomMsgHandler> m_handler;
    // These three are handed out by address, to the tree fake and, for m_room, to g_LocalMember,
    // so they must stay in place while a test runs.
    CRoomItemData m_room;
    CGameItemData m_match;
    CMemberItemData m_bob;
};
