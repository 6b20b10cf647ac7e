/*
 * Pins down what a game compiled against VarnholtNW.h depends on: function signatures, callback
 * types, structure layouts and the export map. Signatures, callbacks and the width of the message
 * parameters are checked by static_assert, so a mismatch stops the build before a test can run.
 * Layouts are checked at run time, first against fixed numbers and then against what a C compiler
 * reports through GameHeaderCLayout. One macro list feeds both the signature checks and the name
 * vector that the last test compares with the export map, so a change to the exports has to be
 * made in the list, the header and the map together.
 */
#include "VarnholtNW.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

// The definition is compiled as C, so its symbol carries no C++ name mangling; without extern "C"
// the link would fail. The argument is an index into the switch over there, and an index without a
// case returns 0.
extern "C" size_t GameHeaderCLayout(int which);

namespace {

// The 55 exports in ordinal order, with the signature a game was written against.
#define VNW_EXPORTS(X)                                                                                       \
    X(ActivateNewPlayerX, int(int))                                                                          \
    X(CheckForAnyTCPMessage, int())                                                                          \
    X(CheckForAnyUDPMessage, int())                                                                          \
    X(CheckGameConnectStatus, int())                                                                         \
    X(CheckPlayerConnectStatus, int(int))                                                                    \
    X(CloseDLL, int())                                                                                       \
    X(FreeCustomServerMessage, int(void*))                                                                   \
    X(FreeGameMessageBuffer, int(void*))                                                                     \
    X(GameClose, int())                                                                                      \
    X(GetGameChatHwnd, HWND())                                                                               \
    X(GetGameOption, int(const char*, char*))                                                                \
    X(GetGameServerBufferData, int(void*, int, int))                                                         \
    X(GetGatheringPlaceHwnd, HWND())                                                                         \
    X(GetGlobalGameData, int(void*, int, int))                                                               \
    X(GetMyPlayerNumber, int())                                                                              \
    X(GetNewPlayersIndex, int())                                                                             \
    X(GetNumberOfPlayers, int(char*))                                                                        \
    X(GetPlayerXName, int(char*, WORD))                                                                      \
    X(GetServerPopulation, int(int))                                                                         \
    X(GetUDPPlayerData, int(int, UdpPlayerData*))                                                            \
    X(GetUserGameData, int(void*, int, const char*, int))                                                    \
    X(HideGameChat, void())                                                                                  \
    X(HideGatheringPlace, void())                                                                            \
    X(InitializeCustomServer, int(HWND, UINT))                                                               \
    X(InitializeDLL, int(const char*, int))                                                                  \
    X(InitializeTALM, int(const char*, int, HWND, int))                                                      \
    X(PeekForTCPMessage, int(void*, WORD, int))                                                              \
    X(PingTime, int(int))                                                                                    \
    X(RecvTCPMessage, int(void*, WORD, int))                                                                 \
    X(RecvUDPMessage, int(void*, int, DWORD*))                                                               \
    X(SaveGameResultData, int(const void*, int, const BYTE*, int))                                           \
    X(SaveUserGameData, int(const void*, int, const char*, int))                                             \
    X(SendChatMessage, int(const char*))                                                                     \
    X(SendCustomServerMessage, int(const void*, int))                                                        \
    X(SendTCPMessage, int(const void*, WORD))                                                                \
    X(SendTCPPointMessage, int(int, const void*, WORD))                                                      \
    X(SendUDPMessage, int(const void*, WORD))                                                                \
    X(SendUDPPointMessage, int(int, const void*, WORD))                                                      \
    X(SendUserComplaint, int(const char*, const char*))                                                      \
    X(SetGameServerBufferData, int(const void*, int, int))                                                   \
    X(SetGameState, void(int, int))                                                                          \
    X(ShowGameChat, void())                                                                                  \
    X(ShowGatheringPlace, void())                                                                            \
    X(SuppressMsgBox, int())                                                                                 \
    X(TellMeChatMessReceived, int(int, ChatMessReceivedCallback, HWND, UINT))                                \
    X(TellMeGameConnected, int(int, GameConnectedCallback, HWND, UINT))                                      \
    X(TellMeGameMessReceived, int(int, GameMessReceivedCallback, HWND, UINT))                                \
    X(TellMePlayerJoined, int(int, PlayerJoinedCallback, HWND, UINT))                                        \
    X(TellMePlayerLeftGame, int(int, PlayerLeftGameCallback, HWND, UINT))                                    \
    X(TellMeSpecialChatReceived, int(int, SpecialChatReceivedCallback, HWND, UINT))                          \
    X(TellMeUDPReceived, int(int, UDPReceivedCallback, HWND, UINT, HANDLE))                                  \
    X(TellMeUserDisconnected, int(int, UserDisconnectedCallback, HWND, UINT))                                \
    X(TellMeUserPublicInfo, int(int, UserPublicInfoCallback, HWND, UINT, const char*))                       \
    X(WaitForTCPMessage, int(WORD))                                                                          \
    X(WasGameRunning, int())

// decltype of a bare function name gives the function type itself, not a pointer, which is why the
// list writes int(int) and not int (*)(int). Nothing is called here. Commas inside a signature are
// shielded by its parentheses, so X still receives two arguments. The macro brings its own
// semicolon because the list puts no separator between entries.
#define VNW_CHECK_SIGNATURE(name, type)                                                                      \
    static_assert(std::is_same_v<decltype(name), type>, #name " has the signature games call");
// An export that the header doesn't declare fails here as an unknown identifier; one declared with
// another return or parameter type fails with its name at the front of the message, such as
// "PingTime has the signature games call".
VNW_EXPORTS(VNW_CHECK_SIGNATURE)

// The callbacks' forms, as the library calls them.
static_assert(std::is_same_v<GameConnectedCallback, void (*)(int)>);
// Takes no argument, unlike the callback for a leaving player, which gets an int. Adding one here
// would change the form that games compiled their handlers to.
static_assert(std::is_same_v<PlayerJoinedCallback, void (*)()>);
static_assert(std::is_same_v<PlayerLeftGameCallback, void (*)(int)>);
static_assert(std::is_same_v<UserDisconnectedCallback, void (*)(int)>);
// This type and UDPReceivedCallback are the same type to the compiler, so it can't notice when one
// is passed where the other is meant.
static_assert(std::is_same_v<GameMessReceivedCallback, void (*)(void*, int, int)>);
static_assert(std::is_same_v<UDPReceivedCallback, void (*)(void*, int, int)>);
// The structure travels by value, so its 36 bytes are part of the call itself. A change of its
// size breaks the call, not just the reading of a field.
static_assert(std::is_same_v<SpecialChatReceivedCallback, void (*)(const char*, SpecialChatInfo)>);
// Here the record is passed by address, so a game reads it through the offsets listed in kFields
// below.
static_assert(std::is_same_v<UserPublicInfoCallback, void (*)(PublicInfoRecord*)>);

// Posted notifications carry addresses in wParam and lParam.
static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));

// Drops the signature and leaves a comma after each name; the comma after the last one is allowed
// in a braced initializer.
#define VNW_NAME(name, type) #name,
// Keeps the order of VNW_EXPORTS, which matters because the export map is compared with it element
// by element.
const std::vector<std::string> kExportNames = {VNW_EXPORTS(VNW_NAME)};

// One row pairs what the compiler laid out with what games expect. Keeping this as data instead of
// static_asserts lets a single run report each field that moved. The four numbers share one type
// and are filled by position, so the compiler won't catch two of them being swapped.
struct FieldCase {
    const char* field;
    size_t offset;
    size_t size;
    size_t wantOffset;
    size_t wantSize;
};

// Builds a label such as "PublicInfoRecord.city" from adjacent string literals.
// sizeof(type::member) needs no object, because its operand isn't evaluated.
#define VNW_FIELD(type, member, off, len)                                                                    \
    {                                                                                                        \
#type "." #member, offsetof(type, member), sizeof(type::member), off, len                            \
    }

// In PublicInfoRecord each field starts where the one before ends: city at 25 with 50 bytes puts
// state at 75, and its 4 bytes put country at 79. The last field, at 119 with 1 byte, ends at 120,
// so there is no padding. Inserting or resizing a field shifts all that follow it.
const FieldCase kFields[] = {
    VNW_FIELD(PublicInfoRecord, memberName, 0, 25),
    VNW_FIELD(PublicInfoRecord, city, 25, 50),
    VNW_FIELD(PublicInfoRecord, state, 75, 4),
    VNW_FIELD(PublicInfoRecord, country, 79, 31),
    VNW_FIELD(PublicInfoRecord, cdRomCode, 110, 2),
    VNW_FIELD(PublicInfoRecord, microphoneCode, 112, 2),
    VNW_FIELD(PublicInfoRecord, ageCode, 114, 1),
    VNW_FIELD(PublicInfoRecord, sexCode, 115, 1),
    VNW_FIELD(PublicInfoRecord, connectionSpeedCode, 116, 1),
    VNW_FIELD(PublicInfoRecord, monitorCode, 117, 1),
    VNW_FIELD(PublicInfoRecord, ramCode, 118, 1),
    VNW_FIELD(PublicInfoRecord, cpuCode, 119, 1),
    VNW_FIELD(SpecialChatInfo, senderName, 0, 32),
    VNW_FIELD(SpecialChatInfo, kind, 32, 4),
    VNW_FIELD(UdpPlayerData, address, 0, 4),
    VNW_FIELD(UdpPlayerData, udpPort, 4, 4),
    VNW_FIELD(UdpPlayerData, nameLength, 8, 4),
    VNW_FIELD(UdpPlayerData, memberName, 12, 26),
    VNW_FIELD(GameMessageInfo, key, 0, 4),
    VNW_FIELD(GameMessageInfo, length, 4, 4),
};

TEST(GameHeader, StructureLayoutsAreTheOnesGamesReadByOffset)
{
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the label tells which
    // row failed.
    for (const auto& f : kFields) {
        EXPECT_EQ(f.offset, f.wantOffset) << f.field;
        EXPECT_EQ(f.size, f.wantSize) << f.field;
    }
    // Totals catch bytes after the last field, which the rows can't show. In UdpPlayerData
    // memberName ends at 12 + 26 = 38, yet the size is 40, so two bytes follow it.
    EXPECT_EQ(sizeof(PublicInfoRecord), 120u);
    EXPECT_EQ(sizeof(SpecialChatInfo), 36u);
    EXPECT_EQ(sizeof(UdpPlayerData), 40u);
}

TEST(GameHeader, CAndCxxCompilersAgreeOnTheLayouts)
{
    // The position in this array is the case number in GameHeaderCLayout: index 1 is the offset of
    // microphoneCode, index 5 that of memberName. Add a new entry at the same position on both
    // sides; without its case the C side returns 0.
    const size_t cxx[] = {sizeof(PublicInfoRecord), offsetof(PublicInfoRecord, microphoneCode),
        offsetof(PublicInfoRecord, cpuCode), sizeof(SpecialChatInfo), sizeof(UdpPlayerData),
        offsetof(UdpPlayerData, memberName)};
    for (int i = 0; i < static_cast<int>(std::size(cxx)); ++i)
        EXPECT_EQ(GameHeaderCLayout(i), cxx[i]) << i;
}

TEST(GameHeader, ExportMapListsTheHeadersFunctionsInOrdinalOrder)
{
    // VNW_EXPORT_MAP has to expand to a path string. The assert after it stops the test if the
    // file can't be opened, so the failure shows the path and not a missing label.
    std::ifstream in(VNW_EXPORT_MAP);
    ASSERT_TRUE(in) << VNW_EXPORT_MAP;
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto global = text.find("global:");
    auto local = text.find("local:");
    ASSERT_NE(global, std::string::npos);
    ASSERT_NE(local, std::string::npos);
    // 7 is the length of "global:". With the labels at 10 and 100, the text starts at 17 and runs
    // for 100 - 10 - 7 = 83 characters, up to but not including "local:".
    std::string body = text.substr(global + 7, local - global - 7);

    std::vector<std::string> names;
    // Matches an identifier followed by a semicolon, with optional white space between them, and
    // captures the identifier alone.
    std::regex entry(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)");
    // The default-constructed iterator marks the end. The matches point into body, so body must
    // outlive the loop.
    for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it)
        names.push_back((*it)[1]);
    // Comparing the vectors checks names and order at once; a swapped pair fails just as a missing
    // name does.
    EXPECT_EQ(names, kExportNames);
    // The fixed count catches an export dropped from both the list and the map, which the
    // comparison above would let pass.
    ASSERT_EQ(names.size(), 55u);
    // Ordinals follow the names' byte order.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The rest of the library stays hidden.
    EXPECT_NE(text.find("*;", local), std::string::npos);
}

} // namespace
