// The handler of the game's UDP datagrams: it keeps the last MSG_GAME_POINT_MESSAGE (its data
// cut to 512 bytes) and hands it to the game's UDP registration, or marks it pending for
// RecvUDPMessage.
//
// What a callback or a posted message gets (the data and the {key, length} record) lives in a
// block the handler shares: it stays valid until the next datagram, also when the connection
// is destroyed first (the block is then kept until a later handler's first datagram).
//
// Threads: UdpReceiveThread or the game's thread (inside RecvUDPMessage) dispatch; the game's
// thread reads. m_csDatagram guards the block and the flags; it is never held while the game is
// called. The handover event lets the receive thread go on once the game took a datagram.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "protocol/ProcessMsg.h"
#include "session/Notify.h"
#include "vnwin.h"

#include "VarnholtNW.h"

#include <cstdint>
#include <memory>

class CUdpMsgHandler : public ProcessMsg {
public:
    static constexpr int kMaxData = 512;

    explicit CUdpMsgHandler(std::shared_ptr<const FrmtCtrl> table);
    ~CUdpMsgHandler() override;

    int32_t OnGamePointMessage(const uint8_t* msg) override;

    // Stores one datagram's key and data (cut to kMaxData) and delivers it as
    // OnGamePointMessage does.
    void Deliver(int32_t key, const uint8_t* data, int length);
    // Dispatch of the codec's message, delivered through way (a registration read before the
    // datagram was) instead of the registration at the moment of delivery.
    void DispatchThrough(const UdpNotifyRecord& way, MsgCodec& codec);

    // Copies the pending datagram: min(size, its length) bytes and its key; clears pending.
    // -1 when none is pending.
    int TakePending(void* buffer, int size, DWORD* keyOut);
    void ClearPending();
    bool IsPending();

    // "Waiting for UDP messageto be received": auto reset, created signalled.
    const std::shared_ptr<vnw::Event>& HandoverEvent() const { return m_hHandover; }

    vnw::CriticalSection m_csDatagram;

private:
    struct Block {
        GameMessageInfo posted {}; // what a posted delivery's wParam points to
        uint8_t data[kMaxData] {};
    };

    std::shared_ptr<vnw::Event> m_hHandover;
    std::shared_ptr<Block> m_pBlock; // under m_csDatagram
    int32_t m_nKey = 0;
    int m_nLength = 0;
    bool m_bPending = false;
    bool m_bDelivered = false; // this handler has stored a datagram
};
