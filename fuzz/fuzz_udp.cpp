// The socket layer's UDP receive path: one datagram in, the receive step out. Whatever the
// datagram holds, the step gives an outcome without reading beyond it; a decoded message reads
// back through every getter and encodes again to the datagram's own bytes; the datagram is
// used up, so the next step finds nothing.
#include "fuzz/FuzzCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"
#include "tests/support/sockets/FakeWinsock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Env {
    vnw::test::FakeWinsock fake;
    RQComMgr mgr;
    std::shared_ptr<FrmtCtrl> table = MakeMessageTable();
    Env()
    {
        if (mgr.Startup() != 0 || !table)
            std::abort();
    }
};

Env& GetEnv()
{
    static Env* env = new Env;
    return *env;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Env& env = GetEnv();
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
