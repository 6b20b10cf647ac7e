// A length of 0 is a message too: each send export puts an empty block on the wire, where a
// game uses key-only messages as signals, clears a buffer slot or stores an empty record.
#include "RunningGame.h"

#include <functional>

namespace {

using fakeservice::Message;

class EmptyBlocks : public RunningGame { };

} // namespace

TEST_F(EmptyBlocks, ALengthOfZeroSendsAnEmptyBlock)
{
    const char data[] = "not sent";
    // The next message each peer received, in arrival order (after the introductions of the
    // game server and the relay); empty when none came in time.
    size_t relaySeen = m_relay->Received().size(), serverSeen = m_server.Received().size();
    size_t lobbySeen = m_lobby.Received().size(), udpSeen = 0;
    auto next = [](ScriptedPeer& peer, size_t& seen) {
        return [&peer, &seen] {
            return peer.WaitReceived(++seen, 5s) ? peer.Received().at(seen - 1) : Message {};
        };
    };
    auto nextUdp = [this, &udpSeen] {
        return m_udp.WaitReceived(++udpSeen, 5s) ? m_udp.Received().at(udpSeen - 1).message : Message {};
    };
    struct Row {
        const char* what;
        std::function<int()> call;
        int result;
        std::function<Message()> arrived;
        int32_t type;
        std::vector<Field> fields;
    };
    const Row rows[] = {
        {"SendTCPMessage", [&] { return SendTCPMessage(data, 0); }, 1, next(*m_relay, relaySeen),
            MSG_GAME_MESSAGE, {B(0, "")}},
        {"SendTCPPointMessage", [&] { return SendTCPPointMessage(2, data, 0); }, 1, next(*m_relay, relaySeen),
            MSG_GAME_POINT_MESSAGE, {I(0, 2), I(1, 0), B(0, "")}},
        {"SendUDPMessage", [&] { return SendUDPMessage(data, 0); }, 1, nextUdp, MSG_GAME_MESSAGE, {B(0, "")}},
        {"SendUDPPointMessage", [&] { return SendUDPPointMessage(3, data, 0); }, 1, nextUdp,
            MSG_GAME_POINT_MESSAGE, {I(0, 3), I(1, 0), B(0, "")}},
        {"SendCustomServerMessage", [&] { return SendCustomServerMessage(data, 0); }, 1,
            next(m_server, serverSeen), MSG_CUSTOM_SERVER_MESSAGE, {B(0, "")}},
        {"SetGameServerBufferData", [&] { return SetGameServerBufferData(data, 0, 7); }, 1,
            next(m_server, serverSeen), MSG_SET_BUFFER_DATA, {S(0, "Alice"), B(0, ""), Field::D(0, 7)}},
        {"SaveUserGameData", [&] { return SaveUserGameData(data, 0, "slot", 5); }, -2,
            next(m_lobby, lobbySeen), MSG_SAVE_USER_GAME_DATA,
            {I(0, 1), S(0, "slot"), S(1, "Alice"), B(0, ""), Field::D(0, 5)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(), row.result);
        Message got = row.arrived();
        EXPECT_EQ(got.type, row.type);
        for (const Field& field : row.fields) {
            std::string why;
            EXPECT_TRUE(got.Has(field, &why)) << why;
        }
    }
    EXPECT_TRUE(m_ui.Calls().empty()) << "no box";
}
