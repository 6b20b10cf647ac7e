// The lobby requests that answer later, byte for byte as the lobby server receives them: the
// bytes are written out here by hand from the wire rules (big-endian numbers, texts ended by a
// zero byte, a 12-byte header), not made by the codec under test.
#include "LobbyFixture.h"

#include <cstdio>
#include <functional>
#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads hex numbers parted by blanks, one byte from each: "00 01  00" gives three bytes. Extra
// blanks just group the fields for the reader. Reading stops at the end or at the first text that
// is no hex number.
Bytes Hex(const char* text)
{
    Bytes bytes;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

// A text field: its bytes and the zero byte.
Bytes Z(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// The left side is taken by value and extended, so a chain such as Z("Bob") + Z("rude") keeps its
// order and changes none of its parts.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The header (length of the whole message, type, the flags every sender writes) before body.
Bytes Message(uint32_t type, const Bytes& body)
{
    // The length counts the header too. Find member with "Bob" has a body of 4 bytes, so the
    // length is 16, 00 00 00 10, and type 612 becomes 00 00 02 64.
    uint32_t length = static_cast<uint32_t>(12 + body.size());
    // Shifting yields the high byte first whatever the byte order of the machine.
    Bytes header {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
        static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), static_cast<uint8_t>(type >> 24),
        static_cast<uint8_t>(type >> 16), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0x01,
        0x00, 0x00, 0x00};
    return header + body;
}

std::string Dump(const Bytes& bytes)
{
    std::string text;
    // Room for two digits, the blank and the closing zero.
    char hex[4];
    for (uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x ", byte);
        text += hex;
    }
    return text;
}

} // namespace

TEST_F(LobbyLoopback, LaterAnsweredRequestsGoOutByteForByte)
{
    // The texts left unset must still go out, as a lone zero byte; they are the Z("") entries in
    // the first row.
    CMemberProfile profile;
    profile.m_strMemberName = "Al";
    profile.m_strRealName = "A L";
    profile.m_strPassword = "new";
    profile.m_strAddress1 = "1 St";
    profile.m_strCity = "Rome";
    profile.m_strCountry = "IT";
    profile.m_strPostalCode = "00100";
    profile.m_strEmail = "a@b.c";
    // These numbers differ in width on the wire: two bytes for the CD-ROM (00 01) and the
    // microphone (00 00), four for the providers (00 00 00 05), then one byte apiece in the order
    // set here, 02 01 03 04 05 06.
    profile.m_nCdRom = 1;
    profile.m_nMicrophone = 0;
    profile.m_nProviders = 5;
    profile.m_nAgeCode = 2;
    profile.m_nSexCode = 1;
    profile.m_nConnectionSpeed = 3;
    profile.m_nMonitor = 4;
    profile.m_nRam = 5;
    profile.m_nCpu = 6;

    ScriptedPeer peer(Script {});
    auto connection = Connected(peer);
    struct Row {
        const char* what;
        std::function<bool()> send;
        Bytes bytes;
    };
    // The order of the rows counts, as row n is compared with the peer's message n. The lambdas
    // refer to connection and profile, and nothing is sent until the loop calls them.
    const Row rows[] = {
        {"change membership profile (622)", [&] { return connection->ChangeMembershipProfile(profile); },
            Message(622,
                Z("Al") + Z("A L") + Z("new") + Z("1 St") + Z("") + Z("Rome") + Z("") + Z("IT") + Z("00100")
                    + Z("a@b.c") + Z("") + Z("127.0.0.1") + Z("Alice") + Z("pw  ")
                    + Hex("00 01  00 00  00 00 00 05  02 01 03 04 05 06"))},
        {"find member (612)", [&] { return connection->SendFindMember("Bob"); }, Message(612, Z("Bob"))},
        {"view room (618)", [&] { return connection->SendViewRoom(7); }, Message(618, Hex("00 00 00 07"))},
        {"public info (632)",
            [&] {
                // The row supplies the true itself, so the received bytes are its whole check.
                connection->SendGetPublicInfo("Bob");
                return true;
            },
            Message(632, Z("Bob"))},
        {"complaint (631)",
            [&] {
                connection->SendComplaint("Bob", "rude");
                return true;
            },
            Message(631, Z("Bob") + Z("rude"))},
        {"remove member (804)", [&] { return connection->SendRemoveMember("Bob"); }, Message(804, Z("Bob"))},
        {"sysop message (802)", [&] { return connection->SendSysOpMessage("Bob", "Leave now"); },
            Message(802, Z("Bob") + Z("Leave now"))},
    };
    for (size_t n = 0; n < std::size(rows); ++n) {
        const Row& row = rows[n];
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(row.send());
        // The peer keeps earlier messages, so row n waits for n + 1 in all. It must be an ASSERT:
        // with the message absent, at(n) below would throw.
        ASSERT_TRUE(peer.WaitReceived(n + 1, 5s));
        const Bytes got = peer.Received().at(n).raw;
        EXPECT_EQ(got, row.bytes) << "got  " << Dump(got) << "\nwant " << Dump(row.bytes);
    }
    // Ended and let go while Winsock is still started; the fixture gives up its manager in
    // TearDown.
    connection->Disconnect(TRUE);
    theApp.m_pLobbyConnection.Take();
}
