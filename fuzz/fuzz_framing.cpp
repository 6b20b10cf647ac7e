// Differential framing: the input picks messages (encoded with the codec) and how the byte stream
// is cut; through the scripted socket table every message taken out must equal what was sent.
// With the first byte odd, the rest is a raw stream, which must never crash the receive step.
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSockets.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vnw::fuzz::Input;

struct Sent {
    int32_t type;
    std::string data;
};

std::string LengthWord(size_t n)
{
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
        static_cast<char>(n)};
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    vnw::fuzz::SocketEnv& env = vnw::fuzz::GetSocketEnv();
    RQSocketPtr socket = env.mgr.CreateSocket(RQ_SOCK_TCP);
    Check(socket && socket->Open(RQ_NO_ADDRESS, 0) != -1 && socket->Connect(0x0100007F, 1) == 0);
    auto id = static_cast<vnw::SOCKET>(socket->GetOption(RQ_OPT_HANDLE));
    Input in {data, size};
    bool raw = in.Byte() & 1;

    std::string stream;
    std::vector<Sent> sent;
    if (raw) {
        stream.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
        in.pos = 1;
    } else {
        int count = in.Byte() % 24;
        for (int i = 0; i < count && in.More(); ++i) {
            uint8_t kind = in.Byte();
            if (kind % 5 == 4) {
                stream += LengthWord(0); // an empty frame carries nothing
                continue;
            }
            MsgCodec codec(env.table);
            Sent s;
            if (kind % 5 == 0) {
                s.type = MSG_KEEP_ALIVE;
                Check(codec.BeginEncode(s.type) == 1);
            } else {
                s.type = MSG_GAME_MESSAGE;
                size_t n = in.Byte() * (kind % 5 == 3 ? 200u : 1u);
                for (size_t k = 0; k < n; ++k)
                    s.data.push_back(static_cast<char>(k * 31 + kind));
                Check(codec.BeginEncode(s.type) == 1);
                Check(codec.SetFieldB(0, s.data.data(), static_cast<int32_t>(s.data.size())) == 1);
            }
            uint8_t* bytes = nullptr;
            uint32_t length = 0;
            Check(codec.Encode(bytes, length) == 1);
            stream += LengthWord(length);
            stream.append(reinterpret_cast<char*>(bytes), length);
            sent.push_back(std::move(s));
        }
    }

    // The rest of the input cuts the stream: each byte one chunk of 1 to 256 bytes.
    std::vector<std::string> chunks;
    size_t at = 0;
    while (at < stream.size()) {
        size_t cut = in.More() ? static_cast<size_t>(in.Byte()) + 1 : stream.size() - at;
        if (cut > stream.size() - at)
            cut = stream.size() - at;
        chunks.push_back(stream.substr(at, cut));
        at += cut;
    }
    env.fake.Arrive(id, chunks);

    MsgCodec codec(env.table);
    size_t taken = 0;
    int lastReadable = -1;
    for (int guard = 0; guard < 1 << 20; ++guard) {
        ReceiveOutcome outcome = ReceiveStep(*socket, codec);
        if (outcome == ReceiveOutcome::NotYet) {
            if (env.fake.Advance(id))
                continue;
            // An empty frame gives NotYet too; go on while the step still consumes bytes.
            int readable = socket->Available();
            if (readable > 0 && readable != lastReadable) {
                lastReadable = readable;
                continue;
            }
            break;
        }
        if (raw) {
            if (outcome == ReceiveOutcome::SocketError || outcome == ReceiveOutcome::HeaderRefused)
                break;
            continue;
        }
        Check(outcome == ReceiveOutcome::Message && taken < sent.size());
        const Sent& s = sent[taken++];
        Check(codec.m_nType == static_cast<uint32_t>(s.type));
        if (s.type == MSG_GAME_MESSAGE) {
            int32_t length = -1;
            Check(codec.GetFieldBLength(0, length) == 1 && length == static_cast<int32_t>(s.data.size()));
            std::string out(s.data.size(), '\0');
            Check(codec.GetFieldB(0, out.data(), length) == 1 && out == s.data);
        }
    }
    if (!raw)
        Check(taken == sent.size());
    env.mgr.CloseSocket(socket);
    return 0;
}
