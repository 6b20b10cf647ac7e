// Device-independent bitmaps as the lobby's resources and the look pack hold them: a 40-byte
// information header or a 12-byte core header, a colour table, then bottom-up rows of bits.
//
// Everything here is plain data work without a display. A DIB may come from the look pack,
// which is outside input, so `ParseDib` checks every size against the bytes it was given
// before anything reads past the header; nothing else may look at a DIB it has refused.
// Threads: any; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vnw {

// One colour table entry, as a palette entry (red, green, blue).
struct PaletteEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const PaletteEntry&) const = default;
};

// The logical palette a DIB's colour table makes (version 0x300, flags 0). On a true-colour
// display it changes nothing, but the lobby still makes and keeps it as the palette-based
// drawing did.
struct Palette {
    std::vector<PaletteEntry> entries;
};

enum class DibError {
    None,
    Truncated, // fewer bytes than the header, its table or its bits need
    BadHeaderSize, // neither the 40-byte nor the 12-byte header
    BadBitCount, // not 1, 4, 8, 16, 24 or 32 bits per pixel
    Compressed, // run-length or bit-field images: their bits do not follow the offset rule
    BadColourCount, // more colours than the bit count can index, or more than 256
    TooBig, // width or height above 2147483647 as an unsigned number (a top-down image
            // too), or more than 4096 x 4096 pixels
    Empty, // no pixels
};

// What a checked DIB holds. `bits` views the caller's bytes; it stays valid only as long as they do.
struct DibInfo {
    std::uint32_t headerSize = 0; // 40 or 12
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t colours = 0; // colour table entries
    std::uint32_t entrySize = 0; // 4 after an information header, 3 after a core header
    std::size_t bitsOffset = 0; // header size + colour table size
    std::size_t stride = 0; // bytes per row, rounded up to 4
    std::span<const std::uint8_t> table;
    std::span<const std::uint8_t> bits;
};

// The number of colour table entries the header asks for: the colours-used field of an
// information header when it is not 0, else 2, 16 or 256 for 1, 4 or 8 bits, else 0.
std::uint32_t DibColourCount(std::uint32_t headerSize, std::uint16_t bitCount, std::uint32_t coloursUsed);

// Checks the whole DIB against `data` and describes it. Returns DibError::None on success.
DibError ParseDib(std::span<const std::uint8_t> data, DibInfo& out);

// The palette of a checked DIB; empty entries for an image without a colour table.
Palette DibPalette(const DibInfo& dib);

// Decodes a checked DIB into top-down RGB triples (width x height x 3 bytes). Pixel values
// beyond the colour table read as black.
std::vector<std::uint8_t> DecodeDibRgb(const DibInfo& dib);

// A file's BITMAPFILEHEADER ("BM" and 12 more bytes) in front of a DIB is skipped.
std::span<const std::uint8_t> SkipBitmapFileHeader(std::span<const std::uint8_t> data);

} // namespace vnw
