/*
 * Appends fields to a growing byte vector, high byte first, and wraps the result in message
 * headers. The adders return the builder so calls can be chained, and wider types are split into
 * U32 calls so byte order is decided in few places. Lengths are written as told, never checked,
 * which is what lets a test claim a wrong one.
 */
#include "tests/support/protocol/WireBuilder.h"

#include <bit>

namespace vnw::test {

WireBuilder& WireBuilder::U8(uint8_t v)
{
    m_bytes.push_back(v);
    return *this;
}

WireBuilder& WireBuilder::U16(uint16_t v)
{
    m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    m_bytes.push_back(static_cast<uint8_t>(v));
    return *this;
}

WireBuilder& WireBuilder::U32(uint32_t v)
{
    // 0x01020304 is shifted by 24, 16, 8 and 0, giving 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        m_bytes.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
}

WireBuilder& WireBuilder::F32(float v)
{
    return U32(std::bit_cast<uint32_t>(v));
}

WireBuilder& WireBuilder::F64(double v)
{
    uint64_t bits = std::bit_cast<uint64_t>(v);
    U32(static_cast<uint32_t>(bits >> 32));
    return U32(static_cast<uint32_t>(bits));
}

WireBuilder& WireBuilder::Str(std::string_view text)
{
    Raw(text);
    return U8(0);
}

WireBuilder& WireBuilder::Raw(std::string_view bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

WireBuilder& WireBuilder::Raw(const Bytes& bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

WireBuilder& WireBuilder::BlockClaiming(uint32_t claimed, const Bytes& bytes)
{
    U32(claimed);
    return Raw(bytes);
}

Bytes MessageClaiming(uint32_t length, uint32_t type, const Bytes& body, uint32_t flags)
{
    WireBuilder b;
    b.U32(length).U32(type).U32(flags).Raw(body);
    return b.Get();
}

Bytes Message(uint32_t type, const Bytes& body, uint32_t flags)
{
    // The length counts the 12 header bytes too: a 5-byte body gives 17.
    return MessageClaiming(static_cast<uint32_t>(12 + body.size()), type, body, flags);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes BundleOfBlock(const Bytes& block)
{
    // The block adds its own length word: 20 bytes make a body of 24 and a message of 36.
    return Message(1, WireBuilder().Block(block));
}

Bytes Bundle(std::initializer_list<Bytes> messages)
{
    return BundleOfBlock(Concat(messages));
}

} // namespace vnw::test
