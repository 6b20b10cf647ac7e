/*
 * Gives each socket operation a failing default, so that a derived class overrides what its
 * transport can do and the rest answers with -1, null, RQ_NO_ADDRESS or empty text. None of these
 * defaults stores an error number: after such a failure GetLastError still returns whatever was
 * stored earlier.
 */
#include "protocol/RQComSoc.h"

RQComSoc::~RQComSoc() = default;

uint32_t RQComSoc::Resolve(const char*)
{
    return RQ_NO_ADDRESS;
}

int RQComSoc::Open(uint32_t, int)
{
    return -1;
}

int RQComSoc::Close()
{
    return -1;
}

int RQComSoc::Connect(uint32_t, int)
{
    return -1;
}

RQSocketPtr RQComSoc::Accept()
{
    return nullptr;
}

int RQComSoc::Recv(void*, int, int)
{
    return -1;
}

int RQComSoc::Send(const void*, int)
{
    return -1;
}

int RQComSoc::Wait(int, int)
{
    return -1;
}

int RQComSoc::WaitMs(int, int)
{
    return -1;
}

int RQComSoc::Available()
{
    return -1;
}

int RQComSoc::ReceiveMsgNoWait()
{
    return -1;
}

int RQComSoc::ReceiveMsg(int)
{
    return -1;
}

int RQComSoc::GetMsg(void*, int, int)
{
    return -1;
}

int RQComSoc::SendMsg(const void*, int)
{
    return -1;
}

int RQComSoc::Flush()
{
    return -1;
}

int RQComSoc::GetLastError()
{
    // Relaxed order is enough, as the number stands alone and publishes no other data.
    return m_nLastError.load(std::memory_order_relaxed);
}

int RQComSoc::SetOption(int, int)
{
    return -1;
}

int RQComSoc::GetOption(int)
{
    return -1;
}

const vnw::WsSockAddrIn* RQComSoc::GetLocalAddress()
{
    return nullptr;
}

const vnw::WsSockAddrIn* RQComSoc::GetRemoteAddress()
{
    return nullptr;
}

std::string RQComSoc::GetLocalAddressText()
{
    return {};
}
