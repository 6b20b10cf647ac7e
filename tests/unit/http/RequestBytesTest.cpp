// The two cgi requests byte for byte, against requests written out by hand from the layout:
// integers 32-bit little-endian, texts without a zero byte, every byte as two letters (low four
// bits first), Content-length the encoded length.
#include "session/CGameResult.h"
#include "session/CGlobalGameDataRequest.h"
#include "session/CSocketRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each value below 16 fits in the low four bits, so it encodes as its own letter followed by "a":
// 5 becomes "fa". The 16 bytes give 32 letters.
const BYTE kGameId[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Encodes as "mdppaa". The last byte is zero on purpose of the check: it must be sent too, so the
// data has to be handled by length and not as text.
const BYTE kData[3] = {0x3C, 0xFF, 0x00};

// The length is the number of encoded letters, twice the number of raw bytes.
std::string ResultsHead(int length)
{
    return "POST /cgi-bin/PostTALMResults.exe HTTP/1.0\r\nAccept: text/plain\r\nUser-Agent: TALM 4.0.0.0\r\n"
           "Content-length: "
        + std::to_string(length) + "\r\n\r\n";
}

// The letters of the parts that the cases below share: game id 0..15, "Go", "T1", "Ann".
const std::string kIdLetters = "aabacadaeafagahaiajakalamanaoapa";
// The body order is game name, lobby tag, profile name, while the constructor takes the tag before
// the game name. Each text follows its own 32-bit length. "G" is 0x47, low four bits 7 and high
// four bits 4, hence "he".
const std::string kTextLetters = "caaaaaaa"
                                 "hepg" // 2, "Go"
                                 "caaaaaaa"
                                 "efbd" // 2, "T1"
                                 "daaaaaaa"
                                 "beogog"; // 3, "Ann"

} // namespace

TEST(LetterEncoding, LowFourBitsFirst)
{
    // 0x01 and 0x10 would trade their results if the two halves were written in the wrong order;
    // 0x00 and 0xFF couldn't show that.
    const struct {
        BYTE byte;
        const char* letters;
    } cases[] = {{0x00, "aa"}, {0xFF, "pp"}, {0x3C, "md"}, {0x01, "ba"}, {0x10, "ab"}};
    for (const auto& c : cases)
        EXPECT_EQ(CSocketRequest::EncodeLetters(&c.byte, 1), c.letters) << int(c.byte);
    EXPECT_EQ(CSocketRequest::EncodeLetters(nullptr, 0), "");
}

TEST(GameResultRequest, GoldenBytes)
{
    // The 92 letters are 32 for the id, 8 for the number, 38 for the three texts with their
    // lengths, 8 for the data length and 6 for the data.
    CGameResult result(kGameId, kData, 3, 7, "T1", "Go", "Ann");
    result.BuildRequest();
    std::string body = kIdLetters + "haaaaaaa" + kTextLetters + "daaaaaaa" + "mdppaa";
    ASSERT_EQ(body.size(), 92u);
    EXPECT_EQ(result.GetRequest(), ResultsHead(92) + body);
}

// Values out of range keep the zero defaults and are sent as such.
TEST(GameResultRequest, OutOfRangeValuesAreSentAsZero)
{
    // One byte more than the 255 that the data may hold.
    std::vector<BYTE> big(256, 0x11);
    const struct {
        const char* what;
        const BYTE* id;
        const void* data;
        int length;
        int number;
        std::string numberLetters;
        std::string dataLetters; // the length and the data
    } cases[] = {
        {"number 0", kGameId, kData, 3, 0, "aaaaaaaa", "daaaaaaamdppaa"},
        {"number 256", kGameId, kData, 3, 256, "aaaaaaaa", "daaaaaaamdppaa"},
        {"number 255", kGameId, kData, 3, 255, "ppaaaaaa", "daaaaaaamdppaa"},
        {"data of 256 bytes", kGameId, big.data(), 256, 7, "haaaaaaa", "aaaaaaaa"},
        {"data of 0 bytes", kGameId, kData, 0, 7, "haaaaaaa", "aaaaaaaa"},
        {"no data", kGameId, nullptr, 3, 7, "haaaaaaa", "aaaaaaaa"},
        {"no game id", nullptr, kData, 3, 7, "haaaaaaa", "daaaaaaamdppaa"},
    };
    for (const auto& c : cases) {
        CGameResult result(c.id, c.data, c.length, c.number, "T1", "Go", "Ann");
        result.BuildRequest();
        // A missing id still takes its full place as 16 zero bytes, so the fields after it don't
        // shift.
        std::string id = c.id ? kIdLetters : std::string(32, 'a');
        // Refused data leaves only a zero length and no bytes, which makes the body 32 + 8 + 38 +
        // 8 = 86 letters instead of 92.
        std::string body = id + c.numberLetters + kTextLetters + c.dataLetters;
        EXPECT_EQ(result.GetRequest(), ResultsHead(static_cast<int>(body.size())) + body) << c.what;
    }
}

TEST(GameResultRequest, SettersKeepTheOldValueWhenOutOfRange)
{
    CGameResult result(kGameId, kData, 3, 7, "T1", "Go", "Ann");
    BYTE full[255];
    for (int i = 0; i < 255; ++i)
        full[i] = static_cast<BYTE>(i);
    // The array holds 255 bytes but 256 are claimed, so the setter has to refuse by the length,
    // before it reads the data.
    result.SetData(full, 256);
    result.SetNumber(-1);
    result.SetGameName(nullptr);
    result.SetLobbyTag(nullptr);
    result.SetProfileName(nullptr);
    result.SetGameId(nullptr);
    EXPECT_EQ(result.GetDataLength(), 3);
    EXPECT_EQ(result.GetNumber(), 7);
    // The request must come out the same as if none of the refused setters had been called.
    result.BuildRequest();
    std::string body = kIdLetters + "haaaaaaa" + kTextLetters + "daaaaaaa" + "mdppaa";
    EXPECT_EQ(result.GetRequest(), ResultsHead(92) + body);

    // 255 is the largest length accepted, so the limit itself is included.
    result.SetData(full, 255);
    EXPECT_EQ(result.GetDataLength(), 255);
}

TEST(GlobalGameDataRequest, GoldenBytes)
{
    const struct {
        int id;
        const char* tag;
        std::string body;
    } cases[] = {
        {5, "T1",
            "faaaaaaa"
            "caaaaaaa"
            "efbd"},
        {255, "",
            "ppaaaaaa"
            "aaaaaaaa"},
        {256, "T1",
            "aaaaaaaa"
            "caaaaaaa"
            "efbd"}, // out of range: 0
        {0, nullptr,
            "aaaaaaaa"
            "aaaaaaaa"},
    };
    // The constructor takes the tag first, but the body starts with the id. A null tag is sent
    // like an empty one, as a zero length with no letters after it.
    for (const auto& c : cases) {
        CGlobalGameDataRequest request(c.tag, c.id);
        request.BuildRequest();
        EXPECT_EQ(request.GetRequest(),
            "POST /cgi-bin/GetTALMGPData.exe HTTP/1.0\r\nAccept: text/plain\r\nUser-Agent: TALM 4.0.0.0\r\n"
            "Content-length: "
                + std::to_string(c.body.size()) + "\r\n\r\n" + c.body)
            << c.id;
    }
}

TEST(SocketRequest, NothingToRunFailsBeforeAnySocket)
{
    const char request[] = "x";
    const struct {
        const char* what;
        WORD port;
        const char* host;
        const void* data;
        int length;
    } cases[] = {
        {"no port", 0, "127.0.0.1", request, 1},
        {"no host", 80, nullptr, request, 1},
        {"no request", 80, "127.0.0.1", nullptr, 1},
        {"empty request", 80, "127.0.0.1", request, 0},
    };
    // Each row spoils one value of an otherwise complete request, so a failure points at the check
    // for that value.
    for (const auto& c : cases) {
        CSocketRequest socketRequest(c.port, c.host, c.data, c.length);
        EXPECT_FALSE(socketRequest.Run()) << c.what;
        EXPECT_EQ(socketRequest.GetFailure(), CSocketRequest::FAIL_SETUP) << c.what;
        // Left unset, since the call must report failure and its contents are not looked at.
        char buffer[4];
        EXPECT_FALSE(socketRequest.GetReply(buffer, sizeof buffer)) << c.what;
        EXPECT_EQ(socketRequest.GetReplyLength(), 0) << c.what;
    }
}
