// A UDP socket of the message protocol: connectable (kind 1) or unconnected (kind 2). One
// datagram carries one message, with no length word in front.
//
// Threads: see RQSockIP.h. The one receiving thread (a receive thread, or the game's thread)
// calls ReceiveMsg, GetMsg and RecvFrom.
#pragma once

#include "protocol/RQSockIP.h"

class RQSocUDP : public RQSockIP {
public:
    RQSocUDP(int kind, int mode);

    int Open(uint32_t address, int port) override;
    int Connect(uint32_t address, int port) override;
    int Recv(void* buffer, int length, int peek) override;
    int Send(const void* buffer, int length) override;
    int ReceiveMsgNoWait() override;
    int ReceiveMsg(int mode) override;
    int GetMsg(void* buffer, int max, int peek) override;
    int SendMsg(const void* buffer, int length) override;
    int Flush() override;

    // One datagram: bytes (0 also for none yet or an empty one), or -1. `from` gets the sender.
    int RecvFrom(void* buffer, int length, int peek, vnw::WsSockAddrIn* from);
    // One datagram to `to`, or to the connected peer when null: 0, -2 would block, or -1.
    int SendTo(const void* buffer, int length, const vnw::WsSockAddrIn* to);

private:
    // ReceiveMsg over the socket's own descriptor.
    int ReceiveHeld(int fd);
};
