// The session's message handlers fed messages of the table with fuzzed fields: the lobby, room,
// game-server, game-message and UDP handlers, with the recording user interface and game, and
// no connection behind them. The game server's MSG_GAME_ADDRESS is left out: it connects to the
// address it carries.
//
// Input: the first byte picks the handler (bits 0-5) and whether the member is in a room of
// the tree (bit 6), with a game and another member there. With its high bit clear, the rest is a run of
// messages: a byte picking a row of the table, then each field of its format from the bytes
// that follow (see Fill). With the high bit set, the rest is one whole message as it comes off
// the wire, decoded before it is dispatched.
#include "fuzz/FuzzInput.h"
#include "platform/Registry.h"
#include "platform/SecretStore.h"
#include "platform/Settings.h"
#include "protocol/Format.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/LstBlck.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "session/CGameConnectStatus.h"
#include "session/CGameMsgConnection.h"
#include "session/CGameMsgHandler.h"
#include "session/CGameServerConnection.h"
#include "session/CGameServerMsgHandler.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CLobbyMsgHandler.h"
#include "session/CPlayerRecord.h"
#include "session/CRoomMsgHandler.h"
#include "session/CTreeItemData.h"
#include "session/CUdpMsgHandler.h"
#include "session/DeferringLock.h"
#include "session/LogOn.h"
#include "tests/support/session/RecordingUi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using vnw::fuzz::Input;

struct Env {
    vnwtest::RecordingUi ui;
    vnwtest::RecordingGame game;
    // The tree's entries each input starts from, and the ones the handlers change.
    CRoomItemData roomAsMade;
    CGameItemData matchAsMade;
    CMemberItemData bobAsMade;
    CRoomItemData room;
    CGameItemData match;
    CMemberItemData bob;
    Env()
    {
        roomAsMade.Set(ITEMKIND_ROOM, "Lounge", 5, "Chess", "", 0, "", "127.0.0.1", 1);
        matchAsMade.Set(ITEMKIND_GAME, "Match", 4, 4, 0, 4, false, "127.0.0.1", 1);
        bobAsMade.Set(ITEMKIND_MEMBER, "Bob", "", -1, -1);
        for (CTreeItemData* entry : {static_cast<CTreeItemData*>(&room), static_cast<CTreeItemData*>(&match),
                 static_cast<CTreeItemData*>(&bob)})
            ui.AddTreeEntry(entry);
        ui.SetRoomName(5, "Lounge");
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        vnw::SetSecretStore(vnw::MakeMemorySecretStore());
        vnw::GetSettings().leaveDelayMs = 0;
        if (!CreateMessageTable())
            std::abort();
        ui.Install();
        g_LocalMember.SetName("Alice");
    }
};

Env& GetEnv()
{
    static Env* env = new Env;
    return *env;
}

// Each input starts from the same session: the tree's entries as made, the own member alone in
// the player list, in the room or in none.
void BeginInput(Env& env, bool inRoom)
{
    {
        CDeferringLockGuard lock(TreeModelLock());
        env.room = env.roomAsMade;
        env.match = env.matchAsMade;
        env.bob = env.bobAsMade;
    }
    {
        CDeferringLockGuard lock(theApp.m_csPlayerList);
        theApp.m_pPlayerList = std::make_unique<Lst>();
        theApp.m_pPlayerList->AddTail(&g_LocalMember);
    }
    g_LocalMember.m_pCurrentRoom = inRoom ? &env.room : nullptr;
    g_nCurrentRoomId = inRoom ? 5 : 0;
}

// And leaves nothing of its own behind: the session's end puts back every flag, count and
// global of a session; the stores and the records start empty again. libFuzzer then finds as
// many blocks freed as made during the input, and has no reason to scan the process for leaks.
void EndInput(Env& env)
{
    g_GameConnectStatus.Set(0); // the records go without telling the game
    FreePlayerList();
    theApp.EndSession();
    g_LocalMember.SetPassword(""); // kept by a session's end for the next log-in
    env.ui.SetGameChatOpen(false);
    env.ui.SetNewsOpen(false);
    vnw::SetRegistry(vnw::MakeMemoryRegistry());
    vnw::SetSecretStore(vnw::MakeMemorySecretStore());
    env.ui.ClearCalls();
    env.game.ClearCalls();
}

// A small number most of the time (results, counts, flags), else any 32-bit value.
int32_t Number(Input& in)
{
    const uint8_t pick = in.Byte();
    if (pick < 0xC0)
        return static_cast<int32_t>(pick % 12) - 3;
    return static_cast<int32_t>(in.Word(4));
}

// The fields of the row's format in order: D and L two bytes, I as Number, F four bytes, C one
// byte, S a length byte (255: 1,100 characters) and its bytes (NUL made 'x'), B a length byte
// and its bytes.
bool Fill(MsgCodec& codec, const Format& format, Input& in)
{
    for (int position = 0; position < format.GetFieldCount(); ++position) {
        const int index = format.GetIndex(position);
        switch (format.GetType(position)) {
        case FIELD_D:
            codec.SetFieldD(index, static_cast<int16_t>(in.Word(2)));
            break;
        case FIELD_L:
            codec.SetFieldL(index, static_cast<int16_t>(in.Word(2)));
            break;
        case FIELD_I:
            codec.SetFieldI(index, Number(in));
            break;
        case FIELD_F: {
            const uint32_t bits = in.Word(4);
            float value;
            static_assert(sizeof value == sizeof bits);
            __builtin_memcpy(&value, &bits, sizeof value);
            codec.SetFieldF(index, value);
            break;
        }
        case FIELD_C:
            codec.SetFieldC(index, in.Byte());
            break;
        case FIELD_S: {
            const uint8_t length = in.Byte();
            std::string text;
            if (length == 255) {
                text.assign(1100, 'M');
            } else {
                for (int i = 0; i < length && in.More(); ++i) {
                    const char c = static_cast<char>(in.Byte());
                    text += c ? c : 'x';
                }
            }
            codec.SetFieldS(index, text.c_str());
            break;
        }
        case FIELD_B: {
            const uint8_t length = in.Byte();
            std::string block;
            for (int i = 0; i < length && in.More(); ++i)
                block += static_cast<char>(in.Byte());
            codec.SetFieldB(index, block.data(), static_cast<int32_t>(block.size()));
            break;
        }
        default:
            return false; // no setter: no message of the table has such a field
        }
    }
    return true;
}

// Decodes bytes (one whole message) and dispatches it as a receive thread does.
void DecodeAndDispatch(ProcessMsg& handler, int kind, const uint8_t* bytes, size_t size)
{
    MsgCodec in(g_pMsgTable.Get());
    if (in.DecodeFrom(bytes, size) != 1)
        return;
    // The game address connects out; a bundle could carry one.
    if (kind == 2 && (in.m_nType == static_cast<uint32_t>(MSG_GAME_ADDRESS) || in.m_nType == MSG_BUNDLE))
        return;
    handler.Dispatch(&in, in, in.GetBuffer());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Env& env = GetEnv();
    Input in {data, size};
    const uint8_t first = in.Byte();
    const int kind = (first & 0x3F) % 5;
    BeginInput(env, first & 0x40);
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();

    auto server = std::make_shared<CGameServerConnection>(); // never connected
    auto messages = std::make_shared<CGameMsgConnection>();
    std::unique_ptr<ProcessMsg> handler;
    switch (kind) {
    case 0:
        handler = std::make_unique<CLobbyMsgHandler>(table, std::weak_ptr<CLobbyConnection> {});
        break;
    case 1:
        handler = std::make_unique<CRoomMsgHandler>(table, std::weak_ptr<CRoomConnection> {});
        break;
    case 2:
        handler = std::make_unique<CGameServerMsgHandler>(table, server);
        break;
    case 3:
        handler = std::make_unique<CGameMsgHandler>(table, messages);
        break;
    default:
        handler = std::make_unique<CUdpMsgHandler>(table);
        break;
    }

    if (first & 0x80) {
        DecodeAndDispatch(*handler, kind, data + 1, size - 1);
    } else {
        for (int count = 0; count < 64 && in.More(); ++count) {
            const MsgRow& row = g_msgRows[in.Byte() % kMsgRowCount];
            const Format* format = table->Find(row.type);
            MsgCodec out(table);
            if (!format || out.BeginEncode(row.type) != 1 || !Fill(out, *format, in))
                continue;
            uint8_t* bytes = nullptr;
            uint32_t length = 0;
            if (out.Encode(bytes, length) == 1)
                DecodeAndDispatch(*handler, kind, bytes, length);
        }
    }
    handler.reset();
    server.reset();
    messages.reset();
    EndInput(env);
    return 0;
}
