/*
 * Turns BMP streams into packed DIB blocks and back, and builds, checks and recolours such blocks
 * in memory. Reading runs in two stages: ReadDIBHeader validates the file's header and produces a
 * block holding just header, masks and colour table, plus a DibFileLayout saying how the pixels
 * are stored; ReadDIB then appends the pixels, expanding or flipping them as that layout demands.
 * Writing goes the other way and starts from IsDibUsable. All paths share the same size arithmetic
 * (DibRowBytes, DIBNumColors, DibBitsOffset), so a change there moves the pixels for readers and
 * writers alike. Failure is reported by false, null or an empty block.
 */
#include "web/Dib.h"

#include "platform/Settings.h"
#include "web/ImagePalette.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace vnw {

namespace {

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift: a plain p[3] << 24 would work on a signed int, and a
    // byte of 0x80 or more would reach the sign bit.
    return std::uint32_t {p[0]} | (std::uint32_t {p[1]} << 8) | (std::uint32_t {p[2]} << 16)
        | (std::uint32_t {p[3]} << 24);
}

void PutLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool IsSupportedBitCount(unsigned bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool IsSupportedCompression(std::uint32_t compression, unsigned bits)
{
    // Run-length compression is left out on purpose, because blocks in memory never keep it;
    // ReadDIBHeader admits it separately for files. Masks go only with 16 and 32 bits.
    return compression == kBiRgb || (compression == kBiBitfields && (bits == 16 || bits == 32));
}

// Whether an image of this size may be held at all: the limits of the settings.
bool FitsLimits(std::int64_t width, std::int64_t height, int bits)
{
    const Settings& s = GetSettings();
    // The sides are tested first, so the product below is taken only from positive sides within
    // the limit.
    if (width <= 0 || height <= 0 || width > s.imageMaxSide || height > s.imageMaxSide)
        return false;
    // A negative byte limit counts as 0. Since a row takes at least 4 bytes, such a setting
    // refuses every image.
    return DibRowBytes(width, bits) * static_cast<std::uint64_t>(height)
        <= static_cast<std::uint64_t>(std::max<std::int64_t>(s.imageMaxPixelBytes, 0));
}

bool ReadAll(std::FILE* file, void* buffer, std::size_t size)
{
    // An empty read succeeds without touching the stream, which lets callers pass a colour table
    // of 0 entries.
    return size == 0 || std::fread(buffer, 1, size, file) == size;
}

// The 16 standard colours of a new DIB's table, as red, green, blue.
constexpr std::array<std::array<std::uint8_t, 3>, 16> kStandardColours = {{
    {0x00, 0x00, 0x00},
    {0x80, 0x00, 0x00},
    {0x00, 0x80, 0x00},
    {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80},
    {0x80, 0x00, 0x80},
    {0x00, 0x80, 0x80},
    {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80},
    {0xFF, 0x00, 0x00},
    {0x00, 0xFF, 0x00},
    {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF},
    {0xFF, 0x00, 0xFF},
    {0x00, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
}};

constexpr std::size_t kWritePiece = 32768;
constexpr std::size_t kReadPiece = 1 << 20;

// The run-length bytes of a file, read in pieces; at most `limit` of them when it is not 0.
class CodedBytes {
public:
    CodedBytes(std::FILE* file, std::uint32_t limit)
        : m_file(file)
        , m_left(limit ? limit : UINT64_MAX)
    {
    }
    // The next byte; -1 at the end.
    int Get()
    {
        // The buffer is refilled only once it is used up. m_left counts the bytes not yet fetched
        // from the file, not those still waiting in the buffer.
        if (m_at == m_size) {
            if (m_left == 0)
                return -1;
            m_size = std::fread(m_piece, 1,
                static_cast<std::size_t>(std::min<std::uint64_t>(m_left, sizeof m_piece)), m_file);
            m_left -= m_size;
            m_at = 0;
            // Clearing m_left makes the end permanent: later calls return -1 again without another
            // read. ExpandRunLength relies on this, as it may call Get once more after the end.
            if (m_size == 0) {
                m_left = 0;
                return -1;
            }
        }
        return m_piece[m_at++];
    }

private:
    std::FILE* m_file;
    std::uint64_t m_left;
    std::uint8_t m_piece[65536];
    std::size_t m_size = 0;
    std::size_t m_at = 0;
};

// Expands BI_RLE8 or BI_RLE4 pixels into the zero-filled bottom-up rows at `bits`. Pixels that
// a delta, an early end of line or the end of the bitmap skip keep index 0. False when a run
// or a delta would leave its row or the picture, or the bytes end before the last row.
bool ExpandRunLength(std::FILE* file, const ::DibFileLayout& layout, const DibHeader& h, std::uint8_t* bits)
{
    // The reader carries a 64 KiB buffer, so it lives on the heap. If that allocation throws, the
    // handler in ReadDIB catches it.
    auto in = std::make_unique<CodedBytes>(file, layout.codedSize);
    const bool four = layout.compression == kBiRle4;
    const std::int64_t width = h.width;
    const std::int64_t height = h.height;
    const std::uint64_t rowBytes = DibRowBytes(width, h.bitCount);
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Stores one pixel at (x, y) and steps right, refusing any position outside the picture. This
    // is the one place that writes pixels, so the bounds test here covers runs and literal pixels
    // alike. At 4 bits an even x fills the high half of a byte and an odd x the low half: x = 5
    // goes to the low half of byte 2.
    auto put = [&](int index) {
        if (x >= width || y >= height)
            return false;
        std::uint8_t* row = bits + static_cast<std::uint64_t>(y) * rowBytes;
        if (!four)
            row[x] = static_cast<std::uint8_t>(index);
        else if (x & 1)
            row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & 0xF0) | (index & 0x0F));
        else
            row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & 0x0F) | (index << 4));
        ++x;
        return true;
    };
    for (;;) {
        // The codes come in pairs. A count above 0 repeats the value; a count of 0 makes the value
        // an escape code: 0, 1, 2, or a number of literal pixels from 3 up.
        const int count = in->Get();
        const int value = in->Get();
        if (count < 0 || value < 0)
            return y >= height; // no end-of-bitmap mark: whole only when every row came
        if (count > 0) {
            // A run: one index, or two alternating ones at 4 bits.
            for (int i = 0; i < count; ++i)
                if (!put(four ? (i & 1 ? value & 0x0F : value >> 4) : value))
                    return false;
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            // y may now equal the height, which is normal after the last row. Only a pixel put
            // there is refused.
            ++y;
            break;
        case 1: // end of bitmap
            return true;
        case 2: { // delta: right and up
            const int dx = in->Get();
            const int dy = in->Get();
            if (dx < 0 || dy < 0)
                return false;
            x += dx;
            y += dy;
            // Landing exactly on the right or upper edge is allowed, since nothing is written yet;
            // put rejects a pixel that follows there.
            if (x > width || y > height)
                return false;
            break;
        }
        default: { // `value` pixels as they are, padded to an even count of bytes
            // Two pixels share a byte at 4 bits, rounded up: 5 pixels take 3 bytes, and a pad byte
            // follows because 3 is odd.
            const int bytes = four ? (value + 1) / 2 : value;
            for (int i = 0; i < bytes; ++i) {
                const int b = in->Get();
                if (b < 0)
                    return false;
                if (four) {
                    // The low half of the last byte is unused when the count is odd. With 5
                    // pixels, i = 2 gives 2 * 2 + 1 = 5, which is not below 5, so that half is
                    // skipped.
                    if (!put(b >> 4) || (2 * i + 1 < value && !put(b & 0x0F)))
                        return false;
                } else if (!put(b)) {
                    return false;
                }
            }
            if (bytes & 1)
                in->Get();
            break;
        }
        }
    }
}

} // namespace

bool GetDibHeader(std::span<const std::uint8_t> dib, DibHeader& out)
{
    if (dib.size() < 4)
        return false;
    const std::uint8_t* p = dib.data();
    DibHeader h;
    h.size = Le32(p);
    // The 12-byte header has unsigned 16-bit sides and no further fields; the rest of `h` keeps
    // its defaults, so it reads as uncompressed with clrUsed 0.
    if (h.size == kDibCoreHeaderSize) {
        if (dib.size() < kDibCoreHeaderSize)
            return false;
        h.width = Le16(p + 4);
        h.height = Le16(p + 6);
        h.planes = Le16(p + 8);
        h.bitCount = Le16(p + 10);
        out = h;
        return true;
    }
    // Longer headers are accepted and only their first 40 bytes are decoded, while h.size keeps
    // the announced size. Sizes from 13 to 39 are refused. `out` is left untouched on every
    // failure.
    if (dib.size() < kDibInfoHeaderSize || h.size < kDibInfoHeaderSize)
        return false;
    h.width = static_cast<std::int32_t>(Le32(p + 4));
    h.height = static_cast<std::int32_t>(Le32(p + 8));
    h.planes = Le16(p + 12);
    h.bitCount = Le16(p + 14);
    h.compression = Le32(p + 16);
    h.sizeImage = Le32(p + 20);
    h.xPelsPerMeter = static_cast<std::int32_t>(Le32(p + 24));
    h.yPelsPerMeter = static_cast<std::int32_t>(Le32(p + 28));
    h.clrUsed = Le32(p + 32);
    h.clrImportant = Le32(p + 36);
    out = h;
    return true;
}

// Stores 40 as the size whatever h.size says, so the masks or table must follow at byte 40. A span
// that is too short is left unchanged, with no report.
void PutDibHeader(std::span<std::uint8_t> dib, const DibHeader& h)
{
    if (dib.size() < kDibInfoHeaderSize)
        return;
    std::uint8_t* p = dib.data();
    PutLe32(p, static_cast<std::uint32_t>(kDibInfoHeaderSize));
    PutLe32(p + 4, static_cast<std::uint32_t>(h.width));
    PutLe32(p + 8, static_cast<std::uint32_t>(h.height));
    PutLe16(p + 12, h.planes);
    PutLe16(p + 14, h.bitCount);
    PutLe32(p + 16, h.compression);
    PutLe32(p + 20, h.sizeImage);
    PutLe32(p + 24, static_cast<std::uint32_t>(h.xPelsPerMeter));
    PutLe32(p + 28, static_cast<std::uint32_t>(h.yPelsPerMeter));
    PutLe32(p + 32, h.clrUsed);
    PutLe32(p + 36, h.clrImportant);
}

std::uint64_t DibRowBytes(std::int64_t width, int bitCount)
{
    if (width <= 0 || bitCount <= 0)
        return 0;
    // Rounds the bits up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32
    // = 8 units, so 32 bytes.
    return ((static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount) + 31) / 32) * 4;
}

std::uint32_t DIBNumColors(const DibHeader& h)
{
    // A nonzero clrUsed is returned unchecked, however large. Callers that index a table with the
    // result must cap it themselves, as CreatePaletteFromDIB and SyncDIBColorTable do.
    if (h.clrUsed != 0)
        return h.clrUsed;
    if (h.bitCount <= 8)
        return 1u << h.bitCount;
    return 0;
}

std::size_t DibBitsOffset(const DibHeader& h)
{
    const std::size_t entry = h.size == kDibCoreHeaderSize ? 3 : 4;
    const std::size_t masks = h.compression == kBiBitfields ? kDibMaskBytes : 0;
    // An 8-bit block with clrUsed 0 gives 40 + 0 + 256 * 4 = 1064; a 16-bit one with masks and no
    // table gives 40 + 12 = 52.
    return h.size + masks + std::size_t {DIBNumColors(h)} * entry;
}

bool IsDibUsable(std::span<const std::uint8_t> dib)
{
    DibHeader h;
    if (!GetDibHeader(dib, h) || h.size != kDibInfoHeaderSize || h.planes != 1
        || !IsSupportedBitCount(h.bitCount) || !IsSupportedCompression(h.compression, h.bitCount)
        || h.width <= 0 || h.height <= 0 || DIBNumColors(h) > 256)
        return false;
    const std::uint64_t pixels = DibRowBytes(h.width, h.bitCount) * static_cast<std::uint64_t>(h.height);
    // sizeImage may exceed the rows but not fall short of them, and the sum is formed in 64 bits
    // so that a huge field cannot wrap round. Bytes after the pixels are allowed, because blocks
    // from CreateDIB can have some.
    return h.sizeImage >= pixels && DibBitsOffset(h) + std::uint64_t {h.sizeImage} <= dib.size();
}

} // namespace vnw

using namespace vnw;

bool ReadDIBHeader(std::FILE* file, DibBlock& out, DibFileLayout* layout)
{
    if (!file)
        return false;
    // The DIB need not begin at the start of the stream: this position serves both for stepping
    // back when there is no file header and as the base of the pixel offset.
    const long start = std::ftell(file);
    if (start < 0)
        return false;

    // The file header is optional: without the mark the DIB starts right here.
    std::uint8_t fileHeader[kDibFileHeaderSize];
    std::uint32_t pixelOffset = 0;
    if (std::fread(fileHeader, 1, sizeof fileHeader, file) == sizeof fileHeader
        && Le16(fileHeader) == kDibFileMark) {
        pixelOffset = Le32(fileHeader + 10);
    } else if (std::fseek(file, start, SEEK_SET) != 0) {
        return false;
    }

    std::uint8_t raw[124];
    if (!ReadAll(file, raw, 4))
        return false;
    const std::uint32_t headerSize = Le32(raw);
    // Accepting only these four sizes also bounds the next read: `raw` holds 124 bytes, the
    // largest of them.
    if (headerSize != 12 && headerSize != 40 && headerSize != 108 && headerSize != 124)
        return false;
    if (!ReadAll(file, raw + 4, headerSize - 4))
        return false;

    const bool core = headerSize == kDibCoreHeaderSize;
    DibHeader h;
    if (!GetDibHeader({raw, headerSize}, h))
        return false;
    DibFileLayout how;
    how.compression = h.compression;
    const bool runLength
        = (h.compression == kBiRle8 && h.bitCount == 8) || (h.compression == kBiRle4 && h.bitCount == 4);
    if (h.planes != 1 || !IsSupportedBitCount(h.bitCount)
        || !(runLength || IsSupportedCompression(h.compression, h.bitCount)))
        return false;
    // Held in 64 bits so that negating the smallest 32-bit height does not overflow.
    std::int64_t height = h.height;
    if (height < 0) {
        // Run-length pictures are always stored bottom-up.
        if (runLength)
            return false;
        how.topDown = true;
        height = -height;
    }
    if (!FitsLimits(h.width, height, h.bitCount))
        return false;
    h.height = static_cast<std::int32_t>(height);
    // For run-length files sizeImage is the coded length, so it is saved here before the expanded
    // size replaces it below. The block's header already says uncompressed, as ReadDIB will
    // deliver it.
    if (runLength) {
        how.codedSize = h.sizeImage;
        h.compression = kBiRgb;
    }
    if (h.clrUsed == 0 && h.bitCount <= 8)
        h.clrUsed = 1u << h.bitCount;
    // A palette image may not have more colours than its indices can name: 17 entries at 4 bits
    // are refused. Above 8 bits a table of up to 256 entries is kept.
    if (h.clrUsed > 256 || (h.bitCount <= 8 && h.clrUsed > (1u << h.bitCount)))
        return false;
    // The pixels take exactly this much; a larger field only names padding, which is not kept.
    h.sizeImage
        = static_cast<std::uint32_t>(DibRowBytes(h.width, h.bitCount) * static_cast<std::uint64_t>(h.height));
    // From here `h` describes the new block, not the file; headerSize and `core` still tell how
    // the file's masks and table are laid out.
    h.size = kDibInfoHeaderSize;

    const std::size_t masks = h.compression == kBiBitfields ? kDibMaskBytes : 0;
    DibBlock dib;
    try {
        dib.assign(kDibInfoHeaderSize + masks + std::size_t {h.clrUsed} * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    PutDibHeader(dib, h);
    std::uint8_t* p = dib.data() + kDibInfoHeaderSize;
    if (masks) {
        // A longer header holds the masks itself; after a 40-byte one they follow it.
        if (headerSize > kDibInfoHeaderSize)
            std::memcpy(p, raw + kDibInfoHeaderSize, kDibMaskBytes);
        else if (!ReadAll(file, p, kDibMaskBytes))
            return false;
        p += kDibMaskBytes;
    }
    if (core) {
        // Table entries after a 12-byte header have 3 bytes; each is widened to the block's 4 with
        // a zero last byte.
        for (std::uint32_t i = 0; i < h.clrUsed; ++i, p += 4) {
            if (!ReadAll(file, p, 3))
                return false;
            p[3] = 0;
        }
    } else if (!ReadAll(file, p, std::size_t {h.clrUsed} * 4)) {
        return false;
    }

    // Skips any gap between table and pixels. An offset of 0, or no file header, means that the
    // pixels follow directly.
    if (pixelOffset != 0 && std::fseek(file, start + static_cast<long>(pixelOffset), SEEK_SET) != 0)
        return false;
    // The outputs are assigned only after every check has passed, so a refused file leaves `out`
    // and `layout` as they were.
    out = std::move(dib);
    if (layout)
        *layout = how;
    return true;
}

DibBlock ReadDIB(std::FILE* file)
{
    DibBlock dib;
    DibFileLayout layout;
    if (!ReadDIBHeader(file, dib, &layout))
        return {};
    DibHeader h;
    GetDibHeader(dib, h);
    // ReadDIBHeader sized the block to exactly header, masks and table, so its end is where the
    // pixels begin.
    const std::size_t bitsOffset = dib.size();
    try {
        if (layout.compression == kBiRle8 || layout.compression == kBiRle4) {
            // The zero fill matters here: the pixels that the codes skip are never written.
            dib.resize(bitsOffset + h.sizeImage, 0);
            if (!ExpandRunLength(file, layout, h, dib.data() + bitsOffset))
                return {};
            return dib;
        }
        // Grow as the bytes arrive, so a short file never costs the whole announced size.
        std::size_t left = h.sizeImage;
        while (left > 0) {
            const std::size_t piece = std::min(left, kReadPiece);
            const std::size_t at = dib.size();
            dib.resize(at + piece);
            if (!ReadAll(file, dib.data() + at, piece))
                return {};
            left -= piece;
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (layout.topDown) {
        const std::size_t rowBytes = static_cast<std::size_t>(DibRowBytes(h.width, h.bitCount));
        std::uint8_t* bits = dib.data() + bitsOffset;
        // Swaps rows from both ends towards the middle. With 5 rows, 0 and 4 change places, then 1
        // and 3, and row 2 stays.
        for (std::int64_t top = 0, bottom = h.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(bits + top * rowBytes, bits + (top + 1) * rowBytes, bits + bottom * rowBytes);
    }
    return dib;
}

DibBlock ReadDIBFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    DibBlock dib = ReadDIB(file);
    std::fclose(file);
    return dib;
}

bool WriteDIB(std::FILE* file, const DibBlock& dib)
{
    if (!file || !IsDibUsable(dib))
        return false;
    DibHeader h;
    GetDibHeader(dib, h);
    const std::size_t bitsOffset = DibBitsOffset(h);
    // Only header, masks, table and pixels are written; spare bytes at the end of a block stay out
    // of the file.
    const std::size_t total = bitsOffset + h.sizeImage;

    std::uint8_t fileHeader[kDibFileHeaderSize] = {};
    PutLe16(fileHeader, kDibFileMark);
    PutLe32(fileHeader + 2, static_cast<std::uint32_t>(kDibFileHeaderSize + total));
    // Counted from the start of the file header: a 256-colour image without masks has its pixels
    // at 14 + 1064 = 1078.
    PutLe32(fileHeader + 10, static_cast<std::uint32_t>(kDibFileHeaderSize + bitsOffset));
    if (std::fwrite(fileHeader, 1, sizeof fileHeader, file) != sizeof fileHeader)
        return false;
    for (std::size_t at = 0; at < total;) {
        const std::size_t piece = std::min(total - at, kWritePiece);
        if (std::fwrite(dib.data() + at, 1, piece, file) != piece)
            return false;
        at += piece;
    }
    // Flushing brings out a failure of buffered writes while it can still be reported. The stream
    // stays open for the caller.
    return std::fflush(file) == 0;
}

bool WriteDIBFile(const std::string& path, const DibBlock& dib)
{
    // Tested before opening, because "wb" empties an existing file: an unusable block leaves that
    // file alone.
    if (!IsDibUsable(dib))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = WriteDIB(file, dib);
    // fclose stands first so that it runs even when writing failed; its own failure also counts as
    // a failed write.
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

std::size_t DIBPaletteSize(const DibBlock& dib)
{
    DibHeader h;
    if (!GetDibHeader(dib, h))
        return 0;
    // The masks of a BI_BITFIELDS image are not included; DibBitsOffset adds them separately.
    return std::size_t {DIBNumColors(h)} * (h.size == kDibCoreHeaderSize ? 3 : 4);
}

DibBlock CreateDIB(int bitCount, int width, int height)
{
    if (bitCount < 0 || !IsSupportedBitCount(static_cast<unsigned>(bitCount))
        || !FitsLimits(width, height, bitCount))
        return {};
    DibHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = static_cast<std::uint16_t>(bitCount);
    h.sizeImage
        = static_cast<std::uint32_t>(DibRowBytes(width, bitCount) * static_cast<std::uint64_t>(height));
    // 1-bit images keep 0 here, and DIBNumColors derives their 2 entries from the bit count.
    h.clrUsed = bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0;
    DibBlock dib;
    try {
        // The same slack is added at every depth. It is used up exactly at 8 bits (40 + 1024),
        // while a 24-bit block has 1024 spare bytes after its pixels. Find the pixels with
        // DibBitsOffset, not by counting back from the end.
        dib.assign(std::size_t {h.sizeImage} + kDibCreateSlack, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    PutDibHeader(dib, h);
    std::uint8_t* table = dib.data() + kDibInfoHeaderSize;
    const std::uint32_t count = DIBNumColors(h);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The index wraps after 16, so entry 17 gets colour 1. The source is red first and the
        // table blue first, hence the reversed order.
        const auto& c = kStandardColours[i % kStandardColours.size()];
        table[i * 4 + 0] = c[2];
        table[i * 4 + 1] = c[1];
        table[i * 4 + 2] = c[0];
        table[i * 4 + 3] = 0;
    }
    return dib;
}

std::unique_ptr<CImagePalette> CreatePaletteFromDIB(const DibBlock& dib, std::uint8_t flags)
{
    DibHeader h;
    if (!GetDibHeader(dib, h) || h.size != kDibInfoHeaderSize || h.bitCount > 8)
        return nullptr;
    const std::uint32_t count = DIBNumColors(h);
    const std::size_t table = h.size + (h.compression == kBiBitfields ? kDibMaskBytes : 0);
    // The cap keeps the loop within the 256-entry arrays, and the size test keeps it within the
    // block.
    if (count == 0 || count > 256 || table + std::size_t {count} * 4 > dib.size())
        return nullptr;
    std::uint8_t red[256], green[256], blue[256];
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = dib.data() + table + i * 4;
        blue[i] = e[0];
        green[i] = e[1];
        red[i] = e[2];
    }
    auto palette = std::make_unique<CImagePalette>();
    if (!palette->Create(static_cast<int>(count), red, green, blue, flags))
        return nullptr;
    return palette;
}

void SyncDIBColorTable(DibBlock& dib, const CImagePalette* palette, DibSyncMode mode)
{
    DibHeader h;
    if (!GetDibHeader(dib, h) || h.size != kDibInfoHeaderSize || h.compression == kBiBitfields)
        return;
    const std::uint32_t count = std::min<std::uint32_t>(DIBNumColors(h), 256);
    if (count == 0 || kDibInfoHeaderSize + std::size_t {count} * 4 > dib.size())
        return;
    std::uint8_t* table = dib.data() + kDibInfoHeaderSize;
    if (mode == DibSyncMode::Indices) {
        // Indices take 2 bytes each, so they fill only the first half of the 4-byte entries and
        // the rest keeps its old bytes. Index 3 lands in bytes 6 and 7. The palette is not
        // consulted, so it may be null in this mode.
        for (std::uint32_t i = 0; i < count; ++i)
            PutLe16(table + i * 2, static_cast<std::uint16_t>(i));
        return;
    }
    if (!palette)
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Starting from 0 makes an entry black if GetRGB leaves its values unset.
        std::uint8_t r = 0, g = 0, b = 0;
        palette->GetRGB(static_cast<int>(i), r, g, b);
        table[i * 4 + 0] = b;
        table[i * 4 + 1] = g;
        table[i * 4 + 2] = r;
        table[i * 4 + 3] = 0;
    }
}
