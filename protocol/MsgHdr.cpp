/*
 * Converts the header between host-order fields and big-endian bytes at offsets 0, 4 and 8;
 * FromNet validates nothing, so IsWellFormed is a separate step.
 */
#include "protocol/MsgHdr.h"

#include "protocol/ByteOrder.h"

void MsgHdr::FromNet(const void* bytes)
{
    auto* p = static_cast<const unsigned char*>(bytes);
    m_nLength = vnw::LoadBE32(p);
    m_nType = vnw::LoadBE32(p + 4);
    m_nFlags = vnw::LoadBE32(p + 8);
}

void MsgHdr::ToNet(void* bytes) const
{
    auto* p = static_cast<unsigned char*>(bytes);
    vnw::StoreBE32(p, m_nLength);
    vnw::StoreBE32(p + 4, m_nType);
    vnw::StoreBE32(p + 8, m_nFlags);
}
