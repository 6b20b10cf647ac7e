/*
 * Checks how bitmaps held in memory are parsed, turned into palettes and decoded to RGB. Helpers
 * build well-formed DIBs with an information or a core header; the tests then cut them short,
 * overwrite header fields or fill in colours and pixels. ParseDib describes the bytes in a
 * DibInfo, which CreateDibPalette and DecodeDibRgb work from. The last test parses the bitmaps
 * that the library carries itself.
 */
#include "lobby/look/Dib.h"
#include "lobby/look/Resources.h"
#include "lobby/look/UiHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low byte first, as DIB fields are: 0x0102 at 4 puts 02 at 4 and 01 at 5. The vector
// has to be long enough already, since nothing here grows it.
void Put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, static_cast<std::uint16_t>(v));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// An information-header DIB with its table and bits all present (bits zero).
Bytes InfoDib(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t clrUsed = 0,
    std::uint32_t compression = 0)
{
    const std::uint32_t colours = vnw::DibColourCount(40, bits, clrUsed);
    // Rows are padded to 4 bytes: 9 pixels of 1 bit take (9 + 31) / 32 = 1 unit, so 4 bytes, and 3
    // pixels of 24 bits take 3 units, so 12. A negative width counts as 0, as the cast would make
    // it huge.
    const std::size_t stride = ((static_cast<std::size_t>(w < 0 ? 0 : w) * bits + 31) / 32) * 4;
    // Negated in 64 bits because the lowest 32-bit value has no positive counterpart in 32.
    const std::size_t rows
        = h < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(h)) : static_cast<std::size_t>(h);
    // The caps limit only the memory, not the header. The 5000 x 5000 case at 1 bit gets 4096 rows
    // of 628 bytes, yet still claims 5000 rows.
    Bytes b(40 + std::min<std::uint32_t>(colours, 4096) * 4 + stride * std::min<std::size_t>(rows, 4096), 0);
    Put32(b, 0, 40);
    Put32(b, 4, static_cast<std::uint32_t>(w));
    Put32(b, 8, static_cast<std::uint32_t>(h));
    Put16(b, 12, 1);
    Put16(b, 14, bits);
    Put32(b, 16, compression);
    Put32(b, 32, clrUsed);
    return b;
}

Bytes CoreDib(std::uint16_t w, std::uint16_t h, std::uint16_t bits)
{
    const std::uint32_t colours = vnw::DibColourCount(12, bits, 0);
    const std::size_t stride = ((std::size_t {w} * bits + 31) / 32) * 4;
    // Core tables take 3 bytes an entry instead of 4, so 16 colours need 48 bytes and the bits
    // start at 60.
    Bytes b(12 + colours * 3 + stride * h, 0);
    Put32(b, 0, 12);
    Put16(b, 4, w);
    Put16(b, 6, h);
    Put16(b, 8, 1);
    Put16(b, 10, bits);
    return b;
}

struct BadCase {
    const char* name;
    Bytes dib;
    vnw::DibError expected;
};

TEST(DibParse, RefusesBadHeaders)
{
    Bytes truncatedBits = InfoDib(4, 4, 24);
    // One byte less than the last row needs: 87 bytes instead of 40 + 48.
    truncatedBits.pop_back();
    Bytes truncatedTable = InfoDib(4, 4, 8);
    truncatedTable.resize(40 + 100);
    Bytes badSize = InfoDib(4, 4, 24);
    Put32(badSize, 0, 108);
    Bytes core = CoreDib(4, 4, 4);
    // 59 bytes, one short of the end of the core header's table.
    core.resize(12 + 16 * 3 - 1);
    // Sizes below zero are refused as TooBig, however small they are. For the height this shuts
    // out top-down bitmaps, which a DIB marks with a negative height.
    const BadCase cases[] = {
        {"empty", {}, vnw::DibError::Truncated},
        {"short header", Bytes(20, 0), vnw::DibError::BadHeaderSize},
        {"header size 108", badSize, vnw::DibError::BadHeaderSize},
        {"truncated bits", truncatedBits, vnw::DibError::Truncated},
        {"truncated colour table", truncatedTable, vnw::DibError::Truncated},
        {"truncated core table", core, vnw::DibError::Truncated},
        {"bit count 2", InfoDib(4, 4, 2), vnw::DibError::BadBitCount},
        {"bit count 0", InfoDib(4, 4, 0), vnw::DibError::BadBitCount},
        {"run-length", InfoDib(4, 4, 8, 0, 1), vnw::DibError::Compressed},
        {"bit fields", InfoDib(4, 4, 16, 0, 3), vnw::DibError::Compressed},
        {"300 colours", InfoDib(4, 4, 8, 300), vnw::DibError::BadColourCount},
        {"17 colours at 4 bits", InfoDib(4, 4, 4, 17), vnw::DibError::BadColourCount},
        {"top-down", InfoDib(4, -4, 24), vnw::DibError::TooBig},
        {"negative width", InfoDib(-4, 4, 24), vnw::DibError::TooBig},
        {"huge", InfoDib(5000, 5000, 1), vnw::DibError::TooBig},
        {"zero width", InfoDib(0, 4, 24), vnw::DibError::Empty},
    };
    for (const BadCase& c : cases) {
        vnw::DibInfo info;
        EXPECT_EQ(vnw::ParseDib(c.dib, info), c.expected) << c.name;
        // info is new for each case, so this shows that a refused DIB leaves no bits set.
        EXPECT_TRUE(info.bits.empty()) << c.name;
    }
}

TEST(DibParse, FindsTableAndBits)
{
    struct Case {
        const char* name;
        Bytes dib;
        std::uint32_t colours;
        std::size_t bitsOffset;
    };
    // The offset is header plus table: 40 + 2 * 4 = 48 for 1 bit. 24-bit pixels need no table, but
    // one that clrUsed announces must still be skipped, which gives 40 + 64 = 104.
    const Case cases[] = {
        {"24-bit, no table", InfoDib(3, 2, 24), 0, 40},
        {"8-bit, 16 colours used", InfoDib(3, 2, 8, 16), 16, 40 + 64},
        {"8-bit, full table", InfoDib(3, 2, 8), 256, 40 + 1024},
        {"1-bit", InfoDib(9, 2, 1), 2, 48},
        {"24-bit with a 16-colour table", InfoDib(3, 2, 24, 16), 16, 104},
        {"core header, 4-bit", CoreDib(3, 2, 4), 16, 12 + 48},
    };
    for (const Case& c : cases) {
        vnw::DibInfo info;
        ASSERT_EQ(vnw::ParseDib(c.dib, info), vnw::DibError::None) << c.name;
        EXPECT_EQ(info.colours, c.colours) << c.name;
        EXPECT_EQ(info.bitsOffset, c.bitsOffset) << c.name;
        // Comparing addresses shows that bits is a view into the caller's bytes and not a copy.
        EXPECT_EQ(info.bits.data(), c.dib.data() + c.bitsOffset) << c.name;
    }
}

TEST(DibParse, PaletteFollowsColourTable)
{
    Bytes dib = InfoDib(2, 1, 8, 16);
    // Entry 1 is stored blue, green, red, reserved.
    dib[40 + 4] = 30;
    dib[40 + 5] = 20;
    dib[40 + 6] = 10;
    vnw::DibInfo info;
    ASSERT_EQ(vnw::ParseDib(dib, info), vnw::DibError::None);
    int colours = -1;
    auto palette = CreateDibPalette(info, &colours);
    ASSERT_TRUE(palette);
    EXPECT_EQ(colours, 16);
    ASSERT_EQ(palette->entries.size(), 16u);
    EXPECT_EQ(palette->entries[1], (vnw::PaletteEntry {10, 20, 30}));

    ASSERT_EQ(vnw::ParseDib(InfoDib(2, 1, 24), info), vnw::DibError::None);
    EXPECT_FALSE(CreateDibPalette(info, &colours));
    // The count is written even when there is no palette; otherwise the 16 from the first call
    // would still be here.
    EXPECT_EQ(colours, 0);
}

TEST(DibDecode, RowsBottomUpAndIndicesBeyondTheTableBlack)
{
    // 8-bit, 2 x 2, two colours used: bottom row [1, 200], top row [0, 1].
    Bytes dib = InfoDib(2, 2, 8, 2);
    dib[40 + 0] = 0;
    dib[40 + 1] = 0;
    dib[40 + 2] = 255; // entry 0 red
    dib[40 + 4] = 255;
    dib[40 + 5] = 0;
    dib[40 + 6] = 0; // entry 1 blue
    const std::size_t bits = 40 + 8;
    dib[bits + 0] = 1;
    dib[bits + 1] = 200;
    // Two pixels of 8 bits are padded to 4 bytes, so the second stored row starts at bits + 4.
    dib[bits + 4] = 0;
    dib[bits + 5] = 1;
    vnw::DibInfo info;
    ASSERT_EQ(vnw::ParseDib(dib, info), vnw::DibError::None);
    // The result has the top row first and no padding: 2 x 2 pixels of 3 bytes make 12.
    const std::vector<std::uint8_t> rgb = vnw::DecodeDibRgb(info);
    const std::vector<std::uint8_t> expected = {
        255, 0, 0, 0, 0, 255, // top: red, blue
        0, 0, 255, 0, 0, 0, // bottom: blue, beyond the table
    };
    EXPECT_EQ(rgb, expected);
}

TEST(DibDecode, OwnBitmapsHaveTheirSizes)
{
    struct Size {
        unsigned id;
        std::uint32_t w, h;
    };
    std::vector<Size> sizes = {{451, 8, 8}, {456, 108, 48}, {404, 468, 60}};
    const unsigned buttons[9][4] = {
        {419, 436, 437, 432},
        {423, 444, 445, 428},
        {425, 449, 435, 433},
        {422, 442, 443, 429},
        {421, 440, 441, 430},
        {418, 448, 434, 426},
        {424, 446, 447, 427},
        {420, 438, 439, 431},
        {454, 452, 453, 455},
    };
    for (int k = 0; k < 9; ++k)
        for (unsigned id : buttons[k])
            sizes.push_back({id, k == 8 ? 108u : 52u, 48});
    for (const Size& s : sizes) {
        vnw::DibInfo info;
        ASSERT_EQ(vnw::ParseDib(vnw::OwnResources().FindBitmap(s.id), info), vnw::DibError::None) << s.id;
        EXPECT_EQ(info.width, s.w) << s.id;
        EXPECT_EQ(info.height, s.h) << s.id;
    }
}

} // namespace
