// The 12-byte message header: length of the whole message (header included), message type and
// flags, each a 32-bit big-endian number on the wire and host order in memory.
//
// Threads: a plain value; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct MsgHdr {
    static constexpr std::size_t kSize = 12;
    // Every message this library builds carries these flags.
    static constexpr uint32_t kFlags = 0x01000000;

    MsgHdr() = default;

    // Reads the three fields big-endian from 12 bytes (no alignment needed).
    void FromNet(const void* bytes);
    // Writes the three fields big-endian into 12 bytes (no alignment needed).
    void ToNet(void* bytes) const;

    // A receiver accepts flags whose top byte is 0x01 or 0x09; the low 24 bits are ignored.
    static bool FlagsAccepted(uint32_t flags)
    {
        uint32_t top = flags >> 24;
        return top == 0x01 || top == 0x09;
    }
    // Length at least 12 (read as signed), type at least 1 and accepted flags. Whether the type
    // is known is the codec's question.
    bool IsWellFormed() const
    {
        return static_cast<int32_t>(m_nLength) >= static_cast<int32_t>(kSize)
            && static_cast<int32_t>(m_nType) >= 1 && FlagsAccepted(m_nFlags);
    }

    uint32_t m_nLength = 0;
    uint32_t m_nType = 0;
    uint32_t m_nFlags = kFlags;
};
