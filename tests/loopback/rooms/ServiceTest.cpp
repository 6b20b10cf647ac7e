// The whole road on the local service: the library's member logs on, enters a room, creates a
// game, approves a second member's join request and starts the game.
#include "RoomLoopback.h"

#include "platform/Event.h"
#include "session/CGameConnectStatus.h"
#include "tools/fakeservice/PlainClient.h"
#include "tools/fakeservice/Service.h"

namespace {

using fakeservice::Message;
using fakeservice::PlainClient;

int32_t IntOf(const std::optional<Message>& m, std::size_t n)
{
    return m && n < m->i.size() ? m->i[n] : INT32_MIN;
}

} // namespace

TEST_F(RoomLoopback, OnTheLocalServiceAMemberFormsAndStartsAGame)
{
    fakeservice::ServiceOptions options;
    options.members = {{"Alice", "pw"}, {"Bob", "pw2"}};
    options.keepAliveInterval = std::chrono::milliseconds(0);
    fakeservice::Service service(options);
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    auto [roomId, roomPort] = service.RoomPorts().at(0);

    // The library's member logs on and asks for the room; the tree's part (naming the room
    // server, opening the gate) is played here.
    g_LocalMember.SetPassword("pw");
    auto ready = vnw::Event::Create(true, false);
    theApp.m_hLobbyReadyEvent.Set(ready);
    auto lobby = std::make_shared<CLobbyConnection>();
    theApp.m_pLobbyConnection.Set(lobby);
    ASSERT_EQ(lobby->Connect("127.0.0.1", service.LobbyPort()), 1);
    ASSERT_EQ(lobby->LogOn(), 0);
    g_nCurrentRoomId = 0;
    ASSERT_TRUE(lobby->JoinRoom(roomId));
    theApp.m_pRoomConnection.Get()->SetServer("127.0.0.1", roomPort);
    SignalLobbyWindowReady();
    ASSERT_TRUE(m_ui.WaitForCall("AddMemberToRoom|" + std::to_string(roomId) + "|Alice", 5000));
    EXPECT_TRUE(ready->Wait(5000)) << "the first room entry ends the log-on's wait";
    theApp.m_hLobbyReadyEvent.Take();

    // Bob, a plain client, enters the same room.
    PlainClient bobLobby(service.LobbyPort());
    bobLobby.Send(MSG_LOG_ON, {Field::S(0, "Bob"), Field::S(1, "pw2")});
    ASSERT_EQ(IntOf(bobLobby.Next(), 0), 0);
    bobLobby.Send(MSG_JOIN_ROOM, {Field::I(0, roomId)});
    ASSERT_EQ(IntOf(bobLobby.WaitFor(MSG_JOIN_ROOM_RESULT), 0), 0);
    PlainClient bobRoom(roomPort);
    bobRoom.Send(MSG_MEMBER_INFO,
        {Field::S(0, "Bob"), Field::S(1, "Bob"), Field::C(0, 2), Field::S(2, ""), Field::S(3, ""),
            Field::S(4, "127.0.0.1"), Field::I(0, 0)});
    ASSERT_TRUE(bobRoom.WaitFor(MSG_ROOM_ENTERED));
    ASSERT_TRUE(m_ui.WaitForCall("AddMemberToRoom|" + std::to_string(roomId) + "|Bob", 5000));

    // The library's member creates the game and takes the captain's seat.
    auto room = theApp.m_pRoomConnection.Get();
    ASSERT_TRUE(room->CreateGame("Match", 4, 4, 1, 1, -1, -1));
    ASSERT_TRUE(m_ui.WaitForCall("AddMemberToGame|" + std::to_string(roomId) + "|Match|0|1|Alice", 5000));
    g_LocalMember.m_bInGame = true; // the tree's move of the own entry
    auto gameInfo = bobRoom.WaitFor(MSG_GAME_INFO);
    ASSERT_TRUE(gameInfo);
    auto gamePort = static_cast<uint16_t>(IntOf(gameInfo, 4));

    // Bob asks to join; the captain's prompt says yes.
    m_ui.ScriptPrompt(REQUEST_YES);
    bobRoom.Send(
        MSG_JOIN_GAME, {Field::S(0, "Match"), Field::S(1, "IMTRH"), Field::I(0, -1), Field::I(1, -1)});
    ASSERT_EQ(IntOf(bobRoom.WaitFor(MSG_JOIN_RESULT), 0), 0);
    EXPECT_EQ(m_ui.CallsStartingWith("Prompt|"),
        std::vector<std::string> {"Prompt|Bob would like to join Game Match.\nDo you choose to let them?"});
    PlainClient bobGame(gamePort);
    bobGame.Send(MSG_HELLO, {Field::S(0, "Bob"), Field::S(1, "127.0.0.1"), Field::I(0, 0)});
    ASSERT_TRUE(m_ui.WaitForCall("AddMemberToGame|" + std::to_string(roomId) + "|Match|0|2|Bob", 5000));
    EXPECT_EQ(Players(), (std::vector<std::string> {"Alice:1:1", "Bob:2:1"}));
    EXPECT_EQ(g_GameConnectStatus.Get(), 0) << "nothing is told before the start";

    // The captain starts the game: the status becomes 1 and the game is told once.
    auto gameServer = theApp.m_pGameServerConnection.Get();
    ASSERT_NE(gameServer, nullptr);
    ASSERT_TRUE(gameServer->SendStartGame());
    EXPECT_TRUE(Within(5s, [] { return g_GameConnectStatus.Get() == 1; }));
    EXPECT_TRUE(g_LocalMember.m_bGameRunning);
    EXPECT_TRUE(m_ui.WaitForCall("OnGameStartResult|0", 5000));
    EXPECT_EQ(m_game.Calls(), std::vector<std::string> {"GameConnected|1"});
    EXPECT_TRUE(bobRoom.WaitFor(MSG_GAME_STARTED));
    EXPECT_TRUE(m_ui.CallsStartingWith("SocketErrorBox").empty());

    theApp.m_pLobbyConnection.Take();
    lobby->Disconnect(FALSE);
    EXPECT_FALSE(theApp.m_bRoomConnected);
    EXPECT_FALSE(theApp.m_bGameServerConnected);
}
