// Bad arguments in a running game: each call is refused with its failure value and changes
// nothing: no message goes out, no request state moves, and no queued message or waiting
// datagram is taken for a NULL buffer.
#include "RunningGame.h"

#include <functional>

namespace {

using fakeservice::Message;

class BadArguments : public RunningGame {
protected:
    // Bob's message for this player, queued before any row.
    Script RelayScript() override
    {
        return std::move(Script {}
                             .Expect(MSG_LOG_ON)
                             .Send(MSG_GAME_POINT_MESSAGE, {I(0, kOwnNumber), I(1, 2), B(0, "queued")}));
    }
};

} // namespace

TEST_F(BadArguments, AreRefusedAndChangeNothing)
{
    char buffer[100] = {};
    DWORD key = 0;
    ASSERT_TRUE(Eventually([&] { return PeekForTCPMessage(buffer, sizeof buffer, kOwnNumber) == 6; }));
    ASSERT_TRUE(m_udp.SendTo(static_cast<uint16_t>(g_LocalMember.m_nUdpPort.load()),
        fakeservice::Encode(MSG_GAME_POINT_MESSAGE, {I(0, kOwnNumber), I(1, 3), B(0, "datagram")})));
    ASSERT_TRUE(Eventually([] { return CheckForAnyUDPMessage() == 1; }));

    const size_t relaySeen = m_relay->Received().size(), serverSeen = m_server.Received().size();
    const size_t lobbySeen = m_lobby.Received().size(), udpSeen = m_udp.Received().size();
    const int saveState = SaveUserGameData(nullptr, 0, "score", 1);

    struct Row {
        const char* what;
        std::function<int()> call;
        int refused;
    };
    const Row rows[] = {
        {"SendTCPPointMessage to player -1", [] { return SendTCPPointMessage(-1, "x", 1); }, 0},
        {"SendTCPPointMessage to player 9999", [] { return SendTCPPointMessage(9999, "x", 1); }, 0},
        {"SendUDPPointMessage to player -7", [] { return SendUDPPointMessage(-7, "x", 1); }, 0},
        {"SendChatMessage(NULL)", [] { return SendChatMessage(nullptr); }, 0},
        {"GetPlayerXName(NULL, own)", [] { return GetPlayerXName(nullptr, kOwnNumber); }, 0},
        {"GetUDPPlayerData(own, NULL)", [] { return GetUDPPlayerData(kOwnNumber, nullptr); }, -1},
        {"SetGameServerBufferData slot -1", [] { return SetGameServerBufferData("0123456789", 10, -1); }, 0},
        {"SetGameServerBufferData slot 1000000",
            [] { return SetGameServerBufferData("0123456789", 10, 1000000); }, 0},
        {"SetGameServerBufferData slot 32768",
            [] { return SetGameServerBufferData("0123456789", 10, 32768); }, 0},
        {"SaveUserGameData key NULL", [] { return SaveUserGameData("0123456789", 10, nullptr, 1); }, -1},
        {"RecvTCPMessage(NULL)", [] { return RecvTCPMessage(nullptr, 100, kOwnNumber); }, -1},
        {"RecvUDPMessage(NULL)", [&] { return RecvUDPMessage(nullptr, 100, &key); }, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.refused) << row.what;

    // Nothing moved: the save state, the queued message and the waiting datagram are still there.
    EXPECT_EQ(SaveUserGameData(nullptr, 0, "score", 1), saveState);
    EXPECT_EQ(RecvTCPMessage(buffer, sizeof buffer, kOwnNumber), 6);
    EXPECT_EQ(std::string(buffer, 6), "queued");
    EXPECT_EQ(RecvUDPMessage(buffer, sizeof buffer, &key), 8);
    EXPECT_EQ(std::string(buffer, 8), "datagram");
    EXPECT_EQ(key, static_cast<DWORD>(kOwnNumber));

    // Nothing went out: what each peer receives next is the good call that follows.
    EXPECT_EQ(SendTCPPointMessage(2, "good", 4), 1);
    EXPECT_EQ(SendUDPPointMessage(3, "good", 4), 1);
    EXPECT_EQ(SendChatMessage("good"), 1);
    EXPECT_EQ(SetGameServerBufferData("good", 4, 32767), 1);
    EXPECT_EQ(SaveUserGameData("good", 4, "score", 1), -2);
    ASSERT_TRUE(m_relay->WaitReceived(relaySeen + 1, 5s));
    ASSERT_TRUE(m_udp.WaitReceived(udpSeen + 1, 5s));
    ASSERT_TRUE(m_server.WaitReceived(serverSeen + 2, 5s));
    ASSERT_TRUE(m_lobby.WaitReceived(lobbySeen + 1, 5s));
    std::string why;
    Message relayed = m_relay->Received().at(relaySeen);
    EXPECT_EQ(relayed.type, MSG_GAME_POINT_MESSAGE);
    EXPECT_TRUE(relayed.Has(I(0, 2), &why)) << why;
    Message datagram = m_udp.Received().at(udpSeen).message;
    EXPECT_EQ(datagram.type, MSG_GAME_POINT_MESSAGE);
    EXPECT_TRUE(datagram.Has(I(0, 3), &why)) << why;
    EXPECT_EQ(m_server.Received().at(serverSeen).type, MSG_CHAT);
    Message slot = m_server.Received().at(serverSeen + 1);
    EXPECT_EQ(slot.type, MSG_SET_BUFFER_DATA);
    EXPECT_TRUE(slot.Has(Field::D(0, 32767), &why)) << why;
    Message save = m_lobby.Received().at(lobbySeen);
    EXPECT_EQ(save.type, MSG_SAVE_USER_GAME_DATA);
    EXPECT_TRUE(save.Has(S(0, "score"), &why)) << why;

    // The same queries with a place to write answer.
    char name[26] = {};
    EXPECT_EQ(GetPlayerXName(name, 2), 1);
    EXPECT_STREQ(name, "Bob");
    UdpPlayerData udp {};
    EXPECT_EQ(GetUDPPlayerData(kOwnNumber, &udp), 1);
    EXPECT_STREQ(udp.memberName, "Alice");
}
