// Builds message bytes by hand, field by field and big-endian, so tests can state wire bytes
// directly and make malformed input the codec would never produce (wrong lengths, missing
// zero bytes, bad flags, cut-off fields).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vnw::test {

using Bytes = std::vector<uint8_t>;

class WireBuilder {
public:
    WireBuilder& U8(uint8_t v);
    WireBuilder& U16(uint16_t v);
    WireBuilder& U32(uint32_t v);
    WireBuilder& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    WireBuilder& F32(float v);
    WireBuilder& F64(double v);
    // The text's bytes and a zero byte ("%s").
    WireBuilder& Str(std::string_view text);
    // The bytes only: a text without its zero byte, or any raw tail.
    WireBuilder& Raw(std::string_view bytes);
    WireBuilder& Raw(const Bytes& bytes);
    // A "%b" block: its length word, then the bytes.
    WireBuilder& Block(const Bytes& bytes)
    {
        return BlockClaiming(static_cast<uint32_t>(bytes.size()), bytes);
    }
    // A block whose length word claims a different size than the bytes that follow.
    WireBuilder& BlockClaiming(uint32_t claimed, const Bytes& bytes);

    const Bytes& Get() const { return m_bytes; }
    std::size_t Size() const { return m_bytes.size(); }

private:
    Bytes m_bytes;
};

// A whole message: the header (length 12 + body unless given) and the body.
Bytes Message(uint32_t type, const Bytes& body = {}, uint32_t flags = 0x01000000);
Bytes MessageClaiming(uint32_t length, uint32_t type, const Bytes& body = {}, uint32_t flags = 0x01000000);
inline Bytes Message(uint32_t type, const WireBuilder& body, uint32_t flags = 0x01000000)
{
    return Message(type, body.Get(), flags);
}
// The messages back to back.
Bytes Concat(std::initializer_list<Bytes> parts);
// A MSG_BUNDLE whose block holds the messages back to back.
Bytes Bundle(std::initializer_list<Bytes> messages);
// A MSG_BUNDLE whose block is the given bytes.
Bytes BundleOfBlock(const Bytes& block);

} // namespace vnw::test
