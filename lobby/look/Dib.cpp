/*
 * Checks bitmaps held in memory and turns them into palettes and plain RGB pixels.
 * SkipBitmapFileHeader drops a file header if there is one; ParseDib takes the rest and fills a
 * DibInfo only when header, colour table and rows all fit in the bytes given. DibPalette and
 * DecodeDibRgb index into the views of that DibInfo without checking sizes again, so they may be
 * given only what ParseDib has accepted. The views own nothing, so the caller's buffer must
 * outlive them.
 */
#include "lobby/look/Dib.h"

namespace vnw {

namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kBiRgb = 0;
// 16777216 pixels, which decode to at most 50331648 bytes of RGB.
constexpr std::uint64_t kMaxPixels = 4096 * 4096;

// Neither reader checks bounds; ParseDib compares the data size with the header size before using
// them.
std::uint16_t Le16(std::span<const std::uint8_t> d, std::size_t at)
{
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

std::uint32_t Le32(std::span<const std::uint8_t> d, std::size_t at)
{
    // The casts come before the shifts, so that a top byte of 128 or more does not run into the
    // sign bit of an int.
    return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8)
        | (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

} // namespace

std::uint32_t DibColourCount(std::uint32_t headerSize, std::uint16_t bitCount, std::uint32_t coloursUsed)
{
    // A core header has no colours-used field, so the argument counts only for the 40-byte one.
    if (headerSize == kInfoHeaderSize && coloursUsed != 0)
        return coloursUsed;
    switch (bitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

DibError ParseDib(std::span<const std::uint8_t> data, DibInfo& out)
{
    // Reset first, so a refused DIB leaves empty views rather than those of an earlier call.
    out = DibInfo {};
    if (data.size() < 4)
        return DibError::Truncated;
    const std::uint32_t headerSize = Le32(data, 0);
    if (headerSize != kInfoHeaderSize && headerSize != kCoreHeaderSize)
        return DibError::BadHeaderSize;
    // After this the fixed offsets below are in range: the last read ends at byte 36 of 40, or at
    // byte 12 of 12.
    if (data.size() < headerSize)
        return DibError::Truncated;

    std::uint32_t width, height, coloursUsed = 0;
    std::uint16_t bitCount;
    if (headerSize == kInfoHeaderSize) {
        width = Le32(data, 4);
        height = Le32(data, 8);
        bitCount = Le16(data, 14);
        if (Le32(data, 16) != kBiRgb)
            return DibError::Compressed;
        coloursUsed = Le32(data, 32);
    } else {
        width = Le16(data, 4);
        height = Le16(data, 6);
        bitCount = Le16(data, 10);
    }
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return DibError::BadBitCount;
    }
    // A top-down image has a negative height, which ends up here: -100 reads as 4294967196.
    if (width > 2147483647u || height > 2147483647u)
        return DibError::TooBig;
    if (width == 0 || height == 0)
        return DibError::Empty;
    // The lobby's pictures are small; a larger one would only make the decoder allocate.
    if (std::uint64_t {width} * height > kMaxPixels)
        return DibError::TooBig;

    const std::uint32_t colours = DibColourCount(headerSize, bitCount, coloursUsed);
    // The 32-bit case is tested first because shifting a 32-bit value by 32 is undefined. A 4-bit
    // image may have at most 16 colours.
    if (colours > 256 || (bitCount < 32 && colours > (1u << bitCount)))
        return DibError::BadColourCount;

    const std::uint32_t entrySize = headerSize == kInfoHeaderSize ? 4 : 3;
    const std::uint64_t tableEnd = std::uint64_t {headerSize} + std::uint64_t {colours} * entrySize;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is 4, so the
    // stride is 16 bytes, one of them padding.
    const std::uint64_t stride = ((std::uint64_t {width} * bitCount + 31) / 32) * 4;
    const std::uint64_t bitsEnd = tableEnd + stride * height;
    // Bytes after the last row are allowed and left out of the views.
    if (bitsEnd > data.size())
        return DibError::Truncated;

    out.headerSize = headerSize;
    out.width = width;
    out.height = height;
    out.bitCount = bitCount;
    out.colours = colours;
    out.entrySize = entrySize;
    out.bitsOffset = static_cast<std::size_t>(tableEnd);
    out.stride = static_cast<std::size_t>(stride);
    out.table = data.subspan(headerSize, static_cast<std::size_t>(tableEnd - headerSize));
    out.bits = data.subspan(out.bitsOffset, static_cast<std::size_t>(stride * height));
    return DibError::None;
}

Palette DibPalette(const DibInfo& dib)
{
    Palette palette;
    palette.entries.reserve(dib.colours);
    for (std::uint32_t i = 0; i < dib.colours; ++i) {
        const std::size_t at = std::size_t {i} * dib.entrySize;
        // Table entries are blue, green, red (and a reserved byte after an information header).
        palette.entries.push_back({dib.table[at + 2], dib.table[at + 1], dib.table[at]});
    }
    return palette;
}

std::vector<std::uint8_t> DecodeDibRgb(const DibInfo& dib)
{
    const std::size_t w = dib.width, h = dib.height;
    std::vector<std::uint8_t> rgb(w * h * 3);
    const Palette palette = DibPalette(dib);
    for (std::size_t y = 0; y < h; ++y) {
        // Rows are stored bottom-up.
        const std::uint8_t* row = dib.bits.data() + (h - 1 - y) * dib.stride;
        std::uint8_t* o = rgb.data() + y * w * 3;
        for (std::size_t x = 0; x < w; ++x, o += 3) {
            std::uint32_t index = 0;
            switch (dib.bitCount) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
                index = (row[x / 8] >> (7 - x % 8)) & 1;
                break;
            case 4:
                // The even pixel is in the high half: a byte 0x3A gives 3, then 10.
                index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
                break;
            case 8:
                index = row[x];
                break;
            case 16: {
                // 5-5-5, as BI_RGB 16-bit images are.
                const unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
                // Scales 0..31 to 0..255, rounding down: 16 becomes 131 and 31 becomes 255. The
                // continue then skips the palette lookup but still advances x and o.
                o[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
                o[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
                o[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
                continue;
            }
            case 24:
                o[0] = row[x * 3 + 2];
                o[1] = row[x * 3 + 1];
                o[2] = row[x * 3];
                continue;
            default: // 32
                // The fourth byte is ignored, as the output has no alpha.
                o[0] = row[x * 4 + 2];
                o[1] = row[x * 4 + 1];
                o[2] = row[x * 4];
                continue;
            }
            // ParseDib does not look at pixel values, so an 8-bit image with 10 colours can still
            // hold index 200.
            if (index < palette.entries.size()) {
                o[0] = palette.entries[index].red;
                o[1] = palette.entries[index].green;
                o[2] = palette.entries[index].blue;
            } else {
                o[0] = o[1] = o[2] = 0;
            }
        }
    }
    return rgb;
}

std::span<const std::uint8_t> SkipBitmapFileHeader(std::span<const std::uint8_t> data)
{
    // A DIB starts with its header size, 40 or 12, so its first byte cannot be mistaken for 'B',
    // which is 66. The size test comes first, so short data is returned unread.
    if (data.size() >= 14 && data[0] == 'B' && data[1] == 'M')
        return data.subspan(14);
    return data;
}

} // namespace vnw
