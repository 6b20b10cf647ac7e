// Shared by the socket layer's fuzz targets: the scripted socket table with a socket manager and
// the message table, made once per process.
#pragma once

#include "protocol/FrmtCtrl.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "tests/support/sockets/FakeWinsock.h"

#include <cstdlib>
#include <memory>

namespace vnw::fuzz {

struct SocketEnv {
    vnw::test::FakeWinsock fake;
    RQComMgr mgr;
    std::shared_ptr<FrmtCtrl> table = MakeMessageTable();
    SocketEnv()
    {
        if (mgr.Startup() != 0 || !table)
            std::abort();
    }
};

// Made on first use and never destroyed: the socket layer may still be called at exit.
inline SocketEnv& GetSocketEnv()
{
    static SocketEnv* env = new SocketEnv;
    return *env;
}

} // namespace vnw::fuzz
