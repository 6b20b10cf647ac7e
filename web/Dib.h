// Packed device-independent bitmaps: a 40-byte information header, the colour table (after the
// three 32-bit masks of a BI_BITFIELDS image) and the pixel rows, bottom-up, each padded to a
// multiple of 4 bytes, all in one block of memory. And the BMP files they are read from and
// written to.
//
// A BMP file is outside input: ReadDIBHeader checks every header field before anything is
// allocated or read past the header, and a file that ends early is refused. A block made here
// always has a 40-byte header, whatever header the file had, and uncompressed rows bottom-up:
// run-length pixels (BI_RLE8, BI_RLE4) are expanded and top-down rows turned over. A run that
// would leave its row or the picture refuses the file.
//
// Threads: any; no shared state. The size limits come from vnw::GetSettings().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CImagePalette;

using DibBlock = std::vector<std::uint8_t>;

namespace vnw {

constexpr std::uint16_t kDibFileMark = 0x4D42; // "BM"
constexpr std::size_t kDibFileHeaderSize = 14;
constexpr std::size_t kDibInfoHeaderSize = 40;
constexpr std::size_t kDibCoreHeaderSize = 12;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kDibMaskBytes = 12;
// What CreateDIB adds to the pixels: the header and 256 colour entries.
constexpr std::size_t kDibCreateSlack = 1064;

// The fields of the information header (BITMAPINFOHEADER), little-endian in the block.
struct DibHeader {
    std::uint32_t size = kDibInfoHeaderSize;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};

// The header at the start of a block; false when the block is shorter than a header.
bool GetDibHeader(std::span<const std::uint8_t> dib, DibHeader& out);
void PutDibHeader(std::span<std::uint8_t> dib, const DibHeader& header);

// Bytes per row: ((width x bits + 31) / 32) x 4.
std::uint64_t DibRowBytes(std::int64_t width, int bitCount);

// Colour table entries: colours used, or 2^bits when that is 0 and bits are at most 8.
std::uint32_t DIBNumColors(const DibHeader& header);

// The offset of the pixels in a block: header, masks, colour table.
std::size_t DibBitsOffset(const DibHeader& header);

// Whether a block is one that this library made: a 40-byte header, a supported layout, and
// room for its table and pixels.
bool IsDibUsable(std::span<const std::uint8_t> dib);

} // namespace vnw

// The whole DIB of a BMP file (or of a headerless DIB); empty when the file cannot be opened
// or is refused.
DibBlock ReadDIBFile(const std::string& path);
// The same from an open stream, at its current position.
DibBlock ReadDIB(std::FILE* file);
// How the file stores its pixels, where that differs from the block ReadDIBHeader makes.
struct DibFileLayout {
    std::uint32_t compression = vnw::kBiRgb; // BI_RGB, BI_BITFIELDS, BI_RLE8 or BI_RLE4
    bool topDown = false; // a negative height: the first row is the top one
    std::uint32_t codedSize = 0; // run-length bytes the header announces; 0: up to the end
};

// Reads and checks the file header (optional) and the DIB's header and colour table into
// `out`, and leaves the stream at the first pixel. False on a refused header or a short read.
bool ReadDIBHeader(std::FILE* file, DibBlock& out, DibFileLayout* layout = nullptr);

// Writes a BMP file: the 14-byte file header, then the block's header, table and pixels in
// pieces of at most 32768 bytes. False when any write fails; a partly written file is removed.
bool WriteDIBFile(const std::string& path, const DibBlock& dib);
bool WriteDIB(std::FILE* file, const DibBlock& dib);

// The colour table's size in bytes: colour count x 4 (x 3 after a 12-byte core header).
std::size_t DIBPaletteSize(const DibBlock& dib);

// A zero-filled DIB of that size, with the 16 standard colours repeated through its colour
// table (16 entries for 4 bits, 256 for 8, 2 for 1 bit, none above 8). Empty for a bit count
// other than 1, 4, 8, 16, 24 or 32, a size not above 0, or one above the settings' limits.
DibBlock CreateDIB(int bitCount, int width, int height);

// The palette of the DIB's colour table, its entries carrying `flags`; none when the DIB has
// no table. A DIB of more than 8 bits has none either: its pixels are colours, and a table it
// carries is only a hint for palette displays.
std::unique_ptr<CImagePalette> CreatePaletteFromDIB(const DibBlock& dib, std::uint8_t flags);

enum class DibSyncMode {
    Indices, // the table holds 16-bit palette indices 0 .. count - 1
    Colours, // the table holds the palette's colours as blue, green, red, 0
};

// Rewrites the colour table from the palette. Nothing for a BI_BITFIELDS DIB, for a DIB
// without a table, and, in colour mode, without a palette: the table then still holds the
// DIB's own colours.
void SyncDIBColorTable(DibBlock& dib, const CImagePalette* palette, DibSyncMode mode);
