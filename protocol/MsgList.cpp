/*
 * Unpacks a message whose B field 0 holds whole messages laid end to end. Load copies that block
 * out of the codec; First and Next walk it in place through Whole, which checks bounds. Returned
 * pointers last until the next Load or FreeBlob.
 */
#include "protocol/MsgList.h"

#include "protocol/ByteOrder.h"

#include <cstring>
#include <new>

MsgList::MsgList(const FrmtCtrl* table)
    : m_pBlob(nullptr)
    , m_pPos(nullptr)
    , m_nLength(0)
    , m_nCurrent(0)
    , m_codec(table)
{
}

MsgList::MsgList(std::shared_ptr<const FrmtCtrl> table)
    : m_pBlob(nullptr)
    , m_pPos(nullptr)
    , m_nLength(0)
    , m_nCurrent(0)
    , m_codec(std::move(table))
{
}

MsgList::~MsgList()
{
    FreeBlob();
}

void MsgList::FreeBlob()
{
    delete[] m_pBlob;
    m_pBlob = nullptr;
    m_pPos = nullptr;
    m_nLength = 0;
    m_nCurrent = 0;
}

bool MsgList::Load(const uint8_t* msg, std::size_t size)
{
    // msg must not point into this list's own block, which is freed before msg is read.
    FreeBlob();
    if (!msg || !m_codec.DecodeFrom(msg, size))
        return false;
    int32_t length = 0;
    if (!m_codec.GetFieldBLength(0, length) || length < 0)
        return false;
    if (length > 0) {
        m_pBlob = new (std::nothrow) uint8_t[static_cast<std::size_t>(length)];
        if (!m_pBlob)
            return false;
        m_codec.GetFieldB(0, m_pBlob, length);
    }
    m_nLength = static_cast<uint32_t>(length);
    m_codec.FreeAll();
    return true;
}

const uint8_t* MsgList::Whole(const uint8_t* at)
{
    // Cleared first, so after a refused entry Next returns null until First restarts the walk.
    m_pPos = nullptr;
    m_nCurrent = 0;
    if (!m_pBlob || !at)
        return nullptr;
    std::size_t left = static_cast<std::size_t>(m_pBlob + m_nLength - at);
    // No header is read past the block: a tail of 1 to 11 bytes ends the iteration.
    if (at < m_pBlob || left < MsgHdr::kSize)
        return nullptr;
    uint32_t length = vnw::LoadBE32(at);
    // A length of 0 would keep Next on the same entry; with 40 bytes left, 41 would overrun the
    // block.
    if (length < MsgHdr::kSize || length > left)
        return nullptr;
    m_pPos = at;
    m_nCurrent = length;
    return at;
}

const uint8_t* MsgList::First()
{
    return Whole(m_pBlob);
}

const uint8_t* MsgList::Next()
{
    if (!m_pPos)
        return nullptr;
    return Whole(m_pPos + m_nCurrent);
}
