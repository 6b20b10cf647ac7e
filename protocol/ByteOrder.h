// Big-endian loads and stores at any alignment: the wire has no padding, so fields are copied
// with memcpy and swapped, never read through a cast pointer.
//
// Threads: pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vnw {

inline uint16_t ToBig(uint16_t v)
{
    return std::endian::native == std::endian::big ? v : __builtin_bswap16(v);
}
inline uint32_t ToBig(uint32_t v)
{
    return std::endian::native == std::endian::big ? v : __builtin_bswap32(v);
}
inline uint64_t ToBig(uint64_t v)
{
    return std::endian::native == std::endian::big ? v : __builtin_bswap64(v);
}

inline uint16_t LoadBE16(const void* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return ToBig(v);
}
inline uint32_t LoadBE32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return ToBig(v);
}
inline uint64_t LoadBE64(const void* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return ToBig(v);
}
inline void StoreBE16(void* p, uint16_t v)
{
    v = ToBig(v);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreBE32(void* p, uint32_t v)
{
    v = ToBig(v);
    std::memcpy(p, &v, sizeof v);
}
inline void StoreBE64(void* p, uint64_t v)
{
    v = ToBig(v);
    std::memcpy(p, &v, sizeof v);
}

} // namespace vnw
