// Shared by the fuzz targets: the input read byte by byte, zero past its end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnw::fuzz {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool More() const { return pos < size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    // The next `bytes` bytes as one big-endian number.
    uint32_t Word(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | Byte();
        return value;
    }
};

} // namespace vnw::fuzz
