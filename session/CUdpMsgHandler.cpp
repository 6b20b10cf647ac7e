#include "session/CUdpMsgHandler.h"

#include "protocol/MsgCodec.h"
#include "session/Notify.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// The block of a destroyed handler, which a game may still read through a posted message:
// kept until a later handler stores its first datagram.
std::mutex g_mxKept;
std::shared_ptr<void> g_pKeptBlock;

// The registration a dispatch on this thread delivers through (DispatchThrough); null: the one
// in force when it delivers.
thread_local const UdpNotifyRecord* t_pWay = nullptr;

void KeepBlock(std::shared_ptr<void> block)
{
    // Declared before the lock, so it is destroyed after it: the replaced block is freed with
    // g_mxKept already released.
    std::shared_ptr<void> older;
    std::lock_guard lock(g_mxKept);
    older = std::exchange(g_pKeptBlock, std::move(block));
}

} // namespace

CUdpMsgHandler::CUdpMsgHandler(std::shared_ptr<const FrmtCtrl> table)
    : ProcessMsg(std::move(table))
    , m_hHandover(vnw::Event::Create(false, true))
    , m_pBlock(std::make_shared<Block>())
{
}

CUdpMsgHandler::~CUdpMsgHandler()
{
    if (m_bDelivered)
        KeepBlock(std::move(m_pBlock));
}

int32_t CUdpMsgHandler::OnGamePointMessage(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    int32_t key = 0;
    codec->GetFieldI(0, key);
    int32_t length = 0;
    codec->GetFieldBLength(0, length);
    uint8_t data[kMaxData];
    // A length of 600 becomes 512 and a negative one 0, so the stack buffer cannot overflow.
    int kept = std::clamp<int32_t>(length, 0, kMaxData);
    if (kept > 0)
        codec->GetFieldB(0, data, kept);
    Deliver(key, data, kept);
    return 1;
}

void CUdpMsgHandler::Deliver(int32_t key, const uint8_t* data, int length)
{
    const int kept = std::clamp(length, 0, static_cast<int>(kMaxData));
    std::shared_ptr<Block> block;
    bool firstDatagram = false;
    {
        vnw::CriticalSectionLock lock(m_csDatagram);
        firstDatagram = !m_bDelivered;
        m_bDelivered = true;
        if (kept > 0 && data)
            std::memcpy(m_pBlock->data, data, static_cast<size_t>(kept));
        m_nKey = key;
        m_nLength = kept;
        block = m_pBlock;
    }
    if (firstDatagram)
        KeepBlock(nullptr);

    const UdpNotifyRecord notify = t_pWay ? *t_pWay : GetUdpNotify();
    bool pending = !notify.enabled;
    if (notify.enabled) {
        NotifyUdpMessage(notify, block->data, key, kept, &block->posted);
        // The event way hands the datagram out through RecvUDPMessage; without an event and
        // without a callback or window it goes nowhere.
        pending = notify.event && !notify.callback && !notify.window;
    }
    if (pending) {
        vnw::CriticalSectionLock lock(m_csDatagram);
        m_bPending = true;
    }
}

void CUdpMsgHandler::DispatchThrough(const UdpNotifyRecord& way, MsgCodec& codec)
{
    struct Scope {
        explicit Scope(const UdpNotifyRecord& way) { t_pWay = &way; }
        ~Scope() { t_pWay = nullptr; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    } scope(way);
    Dispatch(&codec, codec, codec.GetBuffer());
}

int CUdpMsgHandler::TakePending(void* buffer, int size, DWORD* keyOut)
{
    vnw::CriticalSectionLock lock(m_csDatagram);
    if (!m_bPending)
        return -1;
    // Cleared before the size is looked at, so a short buffer loses the rest: with 300 bytes
    // stored and size 100, 100 are copied and the next call returns -1.
    m_bPending = false;
    int copied = buffer && size > 0 ? std::min(size, m_nLength) : 0;
    if (copied > 0)
        std::memcpy(buffer, m_pBlock->data, static_cast<size_t>(copied));
    if (keyOut)
        *keyOut = static_cast<DWORD>(m_nKey);
    return copied;
}

void CUdpMsgHandler::ClearPending()
{
    vnw::CriticalSectionLock lock(m_csDatagram);
    m_bPending = false;
}

bool CUdpMsgHandler::IsPending()
{
    vnw::CriticalSectionLock lock(m_csDatagram);
    return m_bPending;
}
