// The local service in process, and plain clients that play members against it: logged on to
// the lobby, in a room, in a game and on its relay.
#pragma once

#include "tools/fakeservice/PlainClient.h"
#include "tools/fakeservice/Service.h"

#include "protocol/MsgDef.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fakeservice::test {

using namespace std::chrono_literals;

// The fields of a message as a test reads them.
inline int32_t I(const std::optional<Message>& m, std::size_t n)
{
    return m && n < m->i.size() ? m->i[n] : INT32_MIN;
}
inline std::string S(const std::optional<Message>& m, std::size_t n)
{
    return m && n < m->s.size() ? m->s[n] : "<none>";
}

// A member as a client: the connections it holds.
struct MemberClient {
    std::string name, password;
    PlainClient lobby, room, game, relay;
    int32_t udpPort = 0; // what its hello announces
    int32_t number = 0; // its player number, once in a game
    uint16_t relayPort = 0, relayUdpPort = 0;
};

class ServiceTest : public ::testing::Test {
protected:
    static ServiceOptions Options()
    {
        ServiceOptions options;
        options.members
            = {{"alice", "secret"}, {"bob", "hunter2"}, {"carol", "pass3"}, {"sysop", "root", true}};
        options.bannedWords = {"darn"};
        options.keepAliveInterval = std::chrono::milliseconds(0);
        options.answerLimit = std::chrono::milliseconds(10000);
        return options;
    }

    void SetUp() override { StartService(Options()); }

    void StartService(ServiceOptions options)
    {
        m_service = std::make_unique<Service>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_service->Start(&error)) << error;
    }

    int RoomId(std::size_t index) const { return m_service->RoomPorts().at(index).first; }

    // Logs on and reads everything up to the last room of the list.
    std::unique_ptr<MemberClient> LogOn(const std::string& name, const std::string& password)
    {
        auto member = std::make_unique<MemberClient>();
        member->name = name;
        member->password = password;
        EXPECT_TRUE(member->lobby.Connect(m_service->LobbyPort()));
        member->lobby.Send(MSG_LOG_ON, {Field::S(0, name), Field::S(1, password)});
        auto reply = member->lobby.Next();
        EXPECT_EQ(I(reply, 0), 0) << name << " not logged on";
        for (std::size_t n = 0; n < m_service->RoomPorts().size(); ++n)
            EXPECT_TRUE(member->lobby.WaitFor(MSG_ROOM_INFO));
        return member;
    }

    // Asks the lobby for the room, connects to its server and reads the room's listing up to the
    // member's own entry and MEMBER_INFO.
    void EnterRoom(MemberClient& member, std::size_t index, int32_t udpPort = 0)
    {
        auto [roomId, port] = m_service->RoomPorts().at(index);
        member.lobby.Send(MSG_JOIN_ROOM, {Field::I(0, roomId)});
        ASSERT_EQ(I(member.lobby.WaitFor(MSG_JOIN_ROOM_RESULT), 0), 0);
        ASSERT_TRUE(member.room.Connect(port));
        member.udpPort = udpPort;
        member.room.Send(MSG_MEMBER_INFO,
            {Field::S(0, member.name), Field::S(1, member.name), Field::C(0, 2), Field::S(2, "desc"),
                Field::S(3, "loc"), Field::S(4, "127.0.0.1"), Field::I(0, udpPort)});
        auto entered = member.room.WaitFor(MSG_ROOM_ENTERED);
        ASSERT_EQ(I(entered, 0), roomId);
        // The own MEMBER_ENTERED ends the listing of the others.
        for (;;) {
            auto m = member.room.WaitFor(MSG_MEMBER_ENTERED);
            ASSERT_TRUE(m);
            if (S(m, 0) == member.name)
                break;
        }
        ASSERT_TRUE(member.room.WaitFor(MSG_MEMBER_INFO));
    }

    // The member's hello to the game server; reads the game server's greeting and address.
    void Hello(MemberClient& member, uint16_t gamePort)
    {
        ASSERT_TRUE(member.game.Connect(gamePort));
        member.game.Send(
            MSG_HELLO, {Field::S(0, member.name), Field::S(1, "127.0.0.1"), Field::I(0, member.udpPort)});
        ASSERT_TRUE(member.game.WaitFor(MSG_GAME_CONNECTING));
        auto address = member.game.WaitFor(MSG_GAME_ADDRESS);
        ASSERT_TRUE(address);
        EXPECT_EQ(S(address, 1), "127.0.0.1");
        member.relayPort = static_cast<uint16_t>(I(address, 0));
        member.relayUdpPort = static_cast<uint16_t>(I(address, 1));
    }

    // Reads the room's MSG_PLAYER_JOINED for that member (on any member's room connection).
    static int32_t PlayerJoined(MemberClient& reader, const std::string& member)
    {
        for (;;) {
            auto m = reader.room.WaitFor(MSG_PLAYER_JOINED);
            if (!m)
                return -1;
            if (S(m, 1) == member)
                return I(m, 1);
        }
    }

    // Creates a game and takes its captain's seat; returns the game server's port.
    uint16_t CreateGame(MemberClient& captain, const std::string& game, int32_t players = 4)
    {
        captain.room.Send(MSG_CREATE_GAME,
            {Field::S(0, game), Field::I(0, players), Field::I(1, players), Field::I(2, 1), Field::I(3, 1),
                Field::I(4, -1), Field::I(5, -1)});
        auto result = captain.room.WaitFor(MSG_CREATE_GAME_RESULT);
        EXPECT_EQ(I(result, 0), 0);
        EXPECT_EQ(S(result, 0), "127.0.0.1");
        auto port = static_cast<uint16_t>(I(result, 1));
        Hello(captain, port);
        captain.number = PlayerJoined(captain, captain.name);
        return port;
    }

    // Asks to join and has the captain approve; ends with the joiner in the game.
    void JoinApproved(MemberClient& joiner, MemberClient& captain, const std::string& game, uint16_t gamePort)
    {
        joiner.room.Send(
            MSG_JOIN_GAME, {Field::S(0, game), Field::S(1, "IMTRH"), Field::I(0, -1), Field::I(1, -1)});
        auto request = captain.room.WaitFor(MSG_JOIN_REQUEST);
        ASSERT_EQ(S(request, 0), game);
        ASSERT_EQ(S(request, 1), joiner.name);
        captain.room.Send(MSG_JOIN_REQUEST_REPLY, {Field::S(0, joiner.name), Field::I(0, 1)});
        ASSERT_EQ(I(joiner.room.WaitFor(MSG_JOIN_RESULT), 0), 0);
        Hello(joiner, gamePort);
        joiner.number = PlayerJoined(joiner, joiner.name);
    }

    void RelayLogOn(MemberClient& member)
    {
        ASSERT_TRUE(member.relay.Connect(member.relayPort));
        member.relay.Send(MSG_LOG_ON, {Field::S(0, member.name), Field::S(1, member.password)});
    }

    std::unique_ptr<Service> m_service;
};

} // namespace fakeservice::test
