// The socket layer's UDP receive path: one datagram in, the receive step out. Whatever the
// datagram holds, the step gives an outcome without reading beyond it; a decoded message reads
// back through every getter and encodes again to the datagram's own bytes; the datagram is
// used up, so the next step finds nothing.
#include "fuzz/FuzzCodec.h"
#include "fuzz/FuzzSockets.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vnw::fuzz::SocketEnv& env = vnw::fuzz::GetSocketEnv();
    RQSocketPtr socket = env.mgr.CreateSocket(RQ_SOCK_UDP);
    vnw::fuzz::Check(socket && socket->Open(RQ_NO_ADDRESS, 0) != -1);
    auto id = static_cast<vnw::SOCKET>(socket->GetOption(RQ_OPT_HANDLE));
    env.fake.QueueDatagram(id, std::string(reinterpret_cast<const char*>(data), size));

    MsgCodec codec(env.table);
    const ReceiveOutcome outcome = ReceiveStep(*socket, codec);
    if (outcome == ReceiveOutcome::Message) {
        vnw::fuzz::ReadEveryField(codec);
        vnw::fuzz::CheckReEncode(codec, env.table.get(), data);
    }
    if (outcome != ReceiveOutcome::SocketError)
        vnw::fuzz::Check(ReceiveStep(*socket, codec) == ReceiveOutcome::NotYet);
    env.mgr.CloseSocket(socket);
    return 0;
}
