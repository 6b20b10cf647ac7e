// Reading and writing BMP files into packed DIBs, from bytes built by hand.
#include "ImageTestSupport.h"

#include "web/Dib.h"
#include "web/ImageBMP.h"
#include "web/ImageSurface.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace imagetest;

namespace {

// An empty block stands both for a stream that could not be opened and for data that ReadDIB
// refused, so callers need just one check with empty().
DibBlock ReadDibBytes(const Bytes& bytes)
{
    std::FILE* file = OpenBytes(bytes);
    if (!file)
        return {};
    DibBlock dib = ReadDIB(file);
    std::fclose(file);
    return dib;
}

// Reads the bytes as a BMP image.
struct LoadedBmp {
    // The stream is closed before the constructor returns, so the image has to stay usable without
    // it; the tests draw from it afterwards.
    CImageBMP image;
    bool ok = false;
    explicit LoadedBmp(const Bytes& bytes)
    {
        std::FILE* file = OpenBytes(bytes);
        // The pointer is tested first, so ReadStream is not called without a stream and ok stays
        // false when opening fails.
        ok = file && image.ReadStream(file);
        if (file)
            std::fclose(file);
    }
};

// The picture as it is shown, row by row from the top.
std::vector<std::uint32_t> Shown(const CImageImpl& image)
{
    vnw::ImageSurface surface(image.GetWidth(), image.GetHeight(), 0x00ABCDEF);
    image.Draw(&surface, 0, 0);
    return surface.Pixels();
}

// Takes each colour as 0xRRGGBB and stores four bytes, blue first: 0x102030 becomes 30 20 10 00 in
// hex. Colours read from a surface carry red in the lowest byte instead, so expected pictures are
// built with Rgb() and not with these constants.
Bytes Table4(std::initializer_list<std::uint32_t> rgb)
{
    Bytes t;
    for (std::uint32_t c : rgb) {
        t.push_back(static_cast<std::uint8_t>(c)); // blue
        t.push_back(static_cast<std::uint8_t>(c >> 8)); // green
        t.push_back(static_cast<std::uint8_t>(c >> 16)); // red
        t.push_back(0);
    }
    return t;
}

constexpr std::uint32_t Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return vnw::RgbColour(r, g, b);
}

TEST(BmpRead, CoreHeaderWidensItsTableAndReadsFourBitPixels)
{
    BmpFile f;
    // With 12 here Build() writes width and height as 16-bit values and leaves out compression,
    // image size and colours used. The number of table entries then follows from the bit count
    // alone, so 4 bits need the full 16 entries, stored as three bytes each.
    f.headerSize = 12;
    f.width = 3;
    f.height = 2;
    f.bits = 4;
    for (int i = 0; i < 16; ++i) {
        f.table.push_back(static_cast<std::uint8_t>(i * 16)); // blue
        f.table.push_back(0x11); // green
        f.table.push_back(static_cast<std::uint8_t>(255 - i * 16)); // red
    }
    // Rows are stored from the bottom up, two pixels to a byte with the high half first, and
    // padded to four bytes. 0x12 0x30 is therefore the bottom row 1, 2, 3, and the top row is 4,
    // 5, 6.
    f.pixels = {0x12, 0x30, 0, 0, /* top row */ 0x45, 0x60, 0, 0};
    LoadedBmp bmp(f.Build());
    ASSERT_TRUE(bmp.ok);
    const CImageBMP& image = bmp.image;
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(image.GetHeight(), 2);
    EXPECT_EQ(image.GetDepth(), 4);
    // Three 4-bit pixels need two bytes, which round up to a row of four.
    EXPECT_EQ(image.GetEffWidth(), 4);
    EXPECT_EQ(image.GetFlags(), 3);
    ASSERT_NE(image.GetPalette(), nullptr);
    EXPECT_EQ(image.GetPalette()->GetEntryCount(), 16);
    vnw::DibHeader h;
    ASSERT_TRUE(vnw::GetDibHeader(image.GetDIB(), h));
    // The block in memory has a 40-byte header although the file's had 12, and the colour count
    // that the short header cannot hold is filled in.
    EXPECT_EQ(h.size, 40u);
    EXPECT_EQ(h.clrUsed, 16u);

    auto colour = [](int i) {
        return Rgb(static_cast<std::uint8_t>(255 - i * 16), 0x11, static_cast<std::uint8_t>(i * 16));
    };
    EXPECT_EQ(Shown(image),
        (std::vector<std::uint32_t> {colour(4), colour(5), colour(6), colour(1), colour(2), colour(3)}));
}

TEST(BmpRead, TrueColourWithoutTable)
{
    BmpFile f;
    f.width = 2;
    f.height = 2;
    // Two 24-bit pixels take six bytes, so two bytes of padding end each row. Pixels are stored
    // blue, green, red.
    f.pixels = {1, 2, 3, 4, 5, 6, 0, 0, /* top row */ 7, 8, 9, 10, 11, 12, 0, 0};
    LoadedBmp bmp(f.Build());
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.image.GetDepth(), 24);
    EXPECT_EQ(bmp.image.GetFlags(), 0);
    EXPECT_EQ(bmp.image.GetPalette(), nullptr);
    std::uint8_t r = 0, g = 0, b = 0;
    // GetRGB counts rows from the bottom: (1, 0) is the second pixel of the first stored row,
    // bytes 4, 5, 6, which come back as red 6, green 5, blue 4. Shown() starts at the top, so
    // there the same pixel comes last.
    ASSERT_TRUE(bmp.image.GetRGB(1, 0, r, g, b));
    EXPECT_EQ((std::array<int, 3> {r, g, b}), (std::array<int, 3> {6, 5, 4}));
    EXPECT_EQ(Shown(bmp.image),
        (std::vector<std::uint32_t> {Rgb(9, 8, 7), Rgb(12, 11, 10), Rgb(3, 2, 1), Rgb(6, 5, 4)}));
}

TEST(BmpRead, EightBitsWithColoursUsedZeroGetAFullTable)
{
    BmpFile f;
    f.width = 2;
    f.height = 1;
    f.bits = 8;
    for (int i = 0; i < 256; ++i)
        f.table.insert(
            f.table.end(), {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i), 0});
    // Entry i holds blue i and red 255 - i, so index 0 shows as pure red and index 200 as red 55,
    // blue 200. clrUsed stays 0, which has to be taken as 256 entries for index 200 to have a
    // colour.
    f.pixels = {0, 200, 0, 0};
    LoadedBmp bmp(f.Build());
    ASSERT_TRUE(bmp.ok);
    ASSERT_NE(bmp.image.GetPalette(), nullptr);
    EXPECT_EQ(bmp.image.GetPalette()->GetEntryCount(), 256);
    EXPECT_EQ(bmp.image.GetFlags(), 3);
    // With a palette the table holds 16-bit indices 0, 1, 2, ...
    const std::uint8_t* table = bmp.image.GetDIB().data() + 40;
    EXPECT_EQ(std::vector<std::uint8_t>(table, table + 6), (std::vector<std::uint8_t> {0, 0, 1, 0, 2, 0}));
    EXPECT_EQ(bmp.image.GetIndex(1, 0), 200);
    EXPECT_EQ(Shown(bmp.image), (std::vector<std::uint32_t> {Rgb(255, 0, 0), Rgb(55, 0, 200)}));
}

TEST(BmpRead, OneBitPixelsAreTakenBitByBit)
{
    BmpFile f;
    f.width = 10;
    f.height = 1;
    f.bits = 1;
    f.table = Table4({0x000000, 0xFFFFFF});
    // The highest bit is the leftmost pixel. Ten pixels fill one byte and two bits of the next:
    // 10110000 gives W K W W K K K K and 01 gives K W; the remaining bits and bytes are padding.
    f.pixels = {0b10110000, 0b01000000, 0, 0};
    LoadedBmp bmp(f.Build());
    ASSERT_TRUE(bmp.ok);
    const std::uint32_t W = Rgb(255, 255, 255), K = 0;
    EXPECT_EQ(Shown(bmp.image), (std::vector<std::uint32_t> {W, K, W, W, K, K, K, K, K, W}));
}

TEST(BmpRead, HeaderlessDibIsReadAtTheStreamsPosition)
{
    BmpFile f;
    // Without the file header there is no pixel offset, so the pixels have to be found from the
    // information header and table sizes.
    f.fileHeader = false;
    f.width = 1;
    f.height = 1;
    f.pixels = {10, 20, 30, 0};
    Bytes bytes = {'x', 'y', 'z'};
    const Bytes dib = f.Build();
    bytes.insert(bytes.end(), dib.begin(), dib.end());
    std::FILE* file = OpenBytes(bytes);
    ASSERT_NE(file, nullptr);
    // Skips the three stray bytes. A reader that went back to the start of the stream would take
    // "xyz" for the beginning of the header and fail.
    ASSERT_EQ(std::fseek(file, 3, SEEK_SET), 0);
    CImageBMP image;
    EXPECT_TRUE(image.ReadStream(file));
    std::fclose(file);
    EXPECT_EQ(Shown(image), (std::vector<std::uint32_t> {Rgb(30, 20, 10)}));
}

TEST(BmpRead, LayoutsWritersProduce)
{
    struct Case {
        const char* name;
        BmpFile file;
        std::vector<std::uint32_t> shown;
    };
    BmpFile gap; // the file header's pixel offset skips bytes after the table
    // Build() counts the gap in the offset it writes: 14 + 40 + 6 = 60. Pixels taken straight from
    // behind the header would show 0xEE bytes instead of 1, 2, 3.
    gap.gap = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    gap.pixels = {1, 2, 3, 0};
    BmpFile smallSize = gap; // an image size field too small is recomputed
    smallSize.gap.clear();
    // One 24-bit pixel makes a row of four bytes, so 1 cannot be right. The 4000 used below goes
    // wrong the other way, with just four bytes present in the file.
    smallSize.sizeImage = 1;
    BmpFile largeSize = smallSize; // a larger one names padding that need not be there
    largeSize.sizeImage = 4000;
    BmpFile rgb565; // 16 bits with the masks after a 40-byte header
    rgb565.width = 3;
    rgb565.bits = 16;
    rgb565.compression = 3;
    // The masks are in the order red, green, blue and take 5, 6 and 5 bits. Pixels are stored low
    // byte first, so 0x00 0xF8 is 0xF800, full red, and a full channel has to widen to 255.
    for (std::uint32_t m : {0xF800u, 0x07E0u, 0x001Fu})
        Append32(rgb565.masks, m);
    rgb565.pixels = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0};
    BmpFile rgb555 = rgb565; // 16 bits without masks: 5-5-5
    rgb555.compression = 0;
    rgb555.masks.clear();
    // The same three colours at five bits a channel: 0x7C00, 0x03E0 and 0x001F. Read with the
    // 5-6-5 masks, the first would not be pure red.
    rgb555.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0};
    BmpFile v4; // 32 bits, a 108-byte header holding its masks
    v4.headerSize = 108;
    v4.bits = 32;
    v4.compression = 3;
    // Here red is in the lowest byte, the reverse of the usual blue-first order, so a reader that
    // ignored the masks would swap red and blue. The fourth pixel byte, 0x40, lies outside the
    // masks and does not show.
    for (std::uint32_t m : {0x000000FFu, 0x0000FF00u, 0x00FF0000u})
        Append32(v4.masks, m);
    v4.pixels = {0x10, 0x20, 0x30, 0x40};
    BmpFile v5 = v4; // 124 bytes, plain 8-8-8 and an 8-bit table behind it
    // Build() fills the header with zeros up to this size, so the table starts 124 bytes after the
    // header's beginning. Pixel index 1 picks its second entry, 0x405060.
    v5.headerSize = 124;
    v5.bits = 8;
    v5.compression = 0;
    v5.masks.clear();
    v5.clrUsed = 2;
    v5.table = Table4({0x102030, 0x405060});
    v5.pixels = {1, 0, 0, 0};

    const Case cases[] = {
        {"pixel offset past a gap", gap, {Rgb(3, 2, 1)}},
        {"image size too small", smallSize, {Rgb(3, 2, 1)}},
        {"image size too large", largeSize, {Rgb(3, 2, 1)}},
        {"16-bit bit fields", rgb565, {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255)}},
        {"16-bit 5-5-5", rgb555, {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255)}},
        {"108-byte header", v4, {Rgb(0x10, 0x20, 0x30)}},
        {"124-byte header", v5, {Rgb(0x40, 0x50, 0x60)}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message. The ASSERT below leaves the whole test, so cases
        // after a failed read are not run.
        SCOPED_TRACE(c.name);
        LoadedBmp bmp(c.file.Build());
        ASSERT_TRUE(bmp.ok);
        EXPECT_EQ(Shown(bmp.image), c.shown);
    }
}

// 16 colours that differ; index i shows as Colour(i).
constexpr std::uint32_t Colour(int i)
{
    // Neither channel wraps for indices 0 to 15: red climbs from 0 to 240 and green falls from 255
    // to 135. Index 9 is red 144, green 183, blue 7.
    return Rgb(static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 8), 7);
}

// Holds the colours of Colour() as stored table entries, blue first. The two formulas must change
// together, or Picture() no longer describes what the files show.
Bytes SixteenColours()
{
    Bytes t;
    for (int i = 0; i < 16; ++i)
        t.insert(t.end(), {7, static_cast<std::uint8_t>(255 - i * 8), static_cast<std::uint8_t>(i * 16), 0});
    return t;
}

// The picture given as rows of index digits, from the top.
std::vector<std::uint32_t> Picture(std::initializer_list<const char*> rows)
{
    // Takes 0 to 9 and lowercase a to f, so 'a' is index 10. The rows are joined without a mark
    // between them, which is the layout Shown() returns.
    std::vector<std::uint32_t> out;
    for (const char* row : rows)
        for (const char* c = row; *c; ++c)
            out.push_back(Colour(*c <= '9' ? *c - '0' : *c - 'a' + 10));
    return out;
}

// Builds a compressed file whose data follows storage order, bottom row first, whereas Picture()
// is written from the top. The image size field stays 0, so the reader has to learn the length of
// the data some other way.
BmpFile RunLength(int bits, int width, int height, Bytes data)
{
    BmpFile f;
    f.width = width;
    f.height = height;
    f.bits = static_cast<std::uint16_t>(bits);
    // Compression 1 is run-length coding for 8-bit pixels and 2 the one for 4-bit pixels.
    f.compression = bits == 8 ? 1 : 2;
    f.clrUsed = 16;
    f.table = SixteenColours();
    f.pixels = std::move(data);
    return f;
}

// The data is read in pairs. A count above zero repeats the next byte; after a zero, 0 ends the
// row, 1 ends the bitmap, 2 moves right and up by the next two bytes, and 3 or more copies that
// many pixels, padded to an even number of bytes.
TEST(BmpRead, RunLengthPixelsAreExpanded)
{
    struct Case {
        const char* name;
        BmpFile file;
        std::vector<std::uint32_t> shown;
    };
    // In the delta case, 1 1 puts index 1 at the bottom left and leaves x at 1. Then 0 2 2 1 moves
    // two right and one up to x 3 in the middle row, where 1 2 writes index 2. In the first 4-bit
    // case, 5 0x12 alternates to 1 2 1 2 1. Five absolute nibbles take three bytes and one of
    // padding, while four take two bytes and need none.
    const Case cases[] = {
        {"8 bits: runs and ends of line",
            RunLength(8, 4, 3, {4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 1, 1, 3, 2, 0, 1}),
            Picture({"1222", "2233", "1111"})},
        {"8 bits: absolute runs, an odd one padded",
            RunLength(8, 4, 3, {0, 3, 1, 2, 3, 0, 1, 0, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 4, 3, 0, 1}),
            Picture({"3333", "3210", "1230"})},
        {"8 bits: a delta skips pixels, which keep index 0",
            RunLength(8, 4, 3, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}), Picture({"0000", "0002", "1000"})},
        {"8 bits: an early end of bitmap", RunLength(8, 4, 3, {2, 3, 0, 1}),
            Picture({"0000", "0000", "3300"})},
        {"8 bits: every row but no end of bitmap", RunLength(8, 2, 2, {2, 5, 0, 0, 2, 6, 0, 0}),
            Picture({"66", "55"})},
        {"4 bits: runs alternate their two indices",
            RunLength(4, 5, 2, {5, 0x12, 0, 0, 3, 0x34, 2, 0x55, 0, 1}), Picture({"34355", "12121"})},
        {"4 bits: absolute runs of nibbles, padded to whole words",
            RunLength(4, 5, 2, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 4, 0x67, 0x89, 1, 0xa0, 0, 1}),
            Picture({"6789a", "12345"})},
        {"4 bits: a delta", RunLength(4, 5, 2, {1, 0xf0, 0, 2, 3, 1, 1, 0xe0, 0, 1}),
            Picture({"0000e", "f0000"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedBmp bmp(c.file.Build());
        ASSERT_TRUE(bmp.ok);
        EXPECT_EQ(bmp.image.GetDepth(), c.file.bits);
        EXPECT_EQ(Shown(bmp.image), c.shown);
        // In memory the rows are plain: they are written back uncompressed and read the same.
        vnw::DibHeader header;
        ASSERT_TRUE(vnw::GetDibHeader(bmp.image.GetDIB(), header));
        EXPECT_EQ(header.compression, vnw::kBiRgb);
    }
}

TEST(BmpRead, MalformedRunsAreRefused)
{
    struct Case {
        const char* name;
        BmpFile file;
    };
    // Most cases go just past one edge: five pixels in a row of four, six in a row of five, or a
    // pixel after the end of line of a one-row picture. The delta cases move 5 right at width 4
    // and 4 up at height 3. Data that stops after the first of three rows is refused, whereas the
    // test above accepts a missing end mark once the rows are complete.
    const Case cases[] = {
        {"a run past the row's end", RunLength(8, 4, 3, {5, 1, 0, 1})},
        {"a run above the last row", RunLength(8, 4, 1, {4, 1, 0, 0, 1, 1, 0, 1})},
        {"an absolute run past the row's end", RunLength(8, 4, 3, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1})},
        {"an absolute run cut short", RunLength(8, 4, 3, {0, 4, 1, 2})},
        {"a delta past the right edge", RunLength(8, 4, 3, {0, 2, 5, 0, 0, 1})},
        {"a delta past the top", RunLength(8, 4, 3, {0, 2, 0, 4, 0, 1})},
        {"a delta cut short", RunLength(8, 4, 3, {0, 2, 1})},
        {"the bytes end before the last row", RunLength(8, 4, 3, {4, 1, 0, 0})},
        {"no bytes at all", RunLength(8, 4, 3, {})},
        {"4 bits: a run past the row's end", RunLength(4, 5, 2, {6, 0x12, 0, 1})},
        {"4 bits: an absolute run past the row's end", RunLength(4, 5, 2, {0, 6, 0x12, 0x34, 0x56, 0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.file.Build();
        EXPECT_TRUE(ReadDibBytes(bytes).empty());
        LoadedBmp bmp(bytes);
        EXPECT_FALSE(bmp.ok);
        // A refused read must not leave a partly expanded picture behind in the image.
        EXPECT_FALSE(bmp.image.HasDIB());
    }
}

TEST(BmpRead, TopDownRowsAreTurnedOver)
{
    BmpFile eight;
    eight.width = 3;
    // A negative height says that the first stored row is the top one. Once loaded the height is
    // positive and the rows are in the usual bottom-up order, so later code has one layout to
    // handle.
    eight.height = -3;
    eight.bits = 8;
    eight.clrUsed = 16;
    eight.table = SixteenColours();
    eight.pixels = {1, 2, 3, 0, /* */ 4, 5, 6, 0, /* */ 7, 8, 9, 0};
    LoadedBmp bmp(eight.Build());
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(bmp.image.GetHeight(), 3);
    EXPECT_EQ(Shown(bmp.image), Picture({"123", "456", "789"}));

    BmpFile rgb;
    rgb.width = 1;
    rgb.height = -2;
    rgb.pixels = {1, 2, 3, 0, /* */ 4, 5, 6, 0};
    LoadedBmp top(rgb.Build());
    ASSERT_TRUE(top.ok);
    EXPECT_EQ(Shown(top.image), (std::vector<std::uint32_t> {Rgb(3, 2, 1), Rgb(6, 5, 4)}));
}

TEST(BmpRead, ImageMagicksRunLengthBmpShowsAsItsUncompressedTwin)
{
    const std::string folder = VNW_IMAGE_FIXTURES;
    CImageBMP packed;
    CImageBMP plain;
    ASSERT_TRUE(plain.ReadFile(folder + "/magick_plain8.bmp"));
    ASSERT_TRUE(packed.ReadFile(folder + "/magick_rle8.bmp"));
    EXPECT_EQ(packed.GetWidth(), 24);
    EXPECT_EQ(packed.GetHeight(), 6);
    EXPECT_EQ(packed.GetDepth(), 8);
    const auto shown = Shown(packed);
    // Equality alone would also hold if both files were read wrongly in the same way, so the size
    // and one known pixel are checked as well.
    EXPECT_EQ(shown, Shown(plain));
    EXPECT_EQ(shown[0], Rgb(255, 0, 0)); // the red block at the top left
}

TEST(BmpRead, RefusesBadFilesBeforeUsingThem)
{
    BmpFile good;
    good.width = 4;
    good.height = 2;
    good.bits = 8;
    good.clrUsed = 4;
    good.table = Table4({1, 2, 3, 4});
    good.pixels.assign(8, 1);
    // The unchanged file has to be accepted first; otherwise the cases below could be refused for
    // a reason other than their one change.
    ASSERT_FALSE(ReadDibBytes(good.Build()).empty());

    struct Case {
        const char* name;
        void (*change)(BmpFile&);
    };
    // INT32_MIN has no positive counterpart in 32 bits, so it has to be caught before the sign is
    // turned. 16000 x 16000 at 8 bits is 256,000,000 pixel bytes. The short table has 10 of the 16
    // bytes its four entries need, and the short pixels 7 of 8.
    const Case cases[] = {
        {"64-byte header", [](BmpFile& f) { f.headerSize = 64; }},
        {"two planes", [](BmpFile& f) { f.planes = 2; }},
        {"3 bits", [](BmpFile& f) { f.bits = 3; }},
        {"run-length at 24 bits", [](BmpFile& f) { f.bits = 24, f.compression = 1; }},
        {"4-bit run-length at 8 bits", [](BmpFile& f) { f.compression = 2; }},
        {"bit fields at 8 bits", [](BmpFile& f) { f.compression = 3; }},
        {"width 0", [](BmpFile& f) { f.width = 0; }},
        {"negative width", [](BmpFile& f) { f.width = -4; }},
        {"top-down run-length", [](BmpFile& f) { f.height = -2, f.compression = 1; }},
        {"top-down beyond the limit", [](BmpFile& f) { f.height = INT32_MIN; }},
        {"wider than the limit", [](BmpFile& f) { f.width = 100000; }},
        {"more pixel bytes than the limit", [](BmpFile& f) { f.width = f.height = 16000; }},
        {"300 colours", [](BmpFile& f) { f.clrUsed = 300; }},
        {"17 colours at 4 bits", [](BmpFile& f) { f.bits = 4, f.clrUsed = 17; }},
        {"table cut short", [](BmpFile& f) { f.table.resize(10), f.pixels.clear(); }},
        {"pixels cut short", [](BmpFile& f) { f.pixels.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so the changes do not add up.
        BmpFile f = good;
        c.change(f);
        const Bytes bytes = f.Build();
        EXPECT_TRUE(ReadDibBytes(bytes).empty());
        LoadedBmp bmp(bytes);
        EXPECT_FALSE(bmp.ok);
        EXPECT_FALSE(bmp.image.HasDIB());
        EXPECT_EQ(bmp.image.GetWidth(), 0);
        EXPECT_EQ(bmp.image.GetHeight(), 0);
    }
    Bytes cut = good.Build();
    // The file header takes 14 bytes, which leaves 16 of the 40 that follow it.
    cut.resize(30); // inside the information header
    EXPECT_TRUE(ReadDibBytes(cut).empty());
    EXPECT_TRUE(ReadDibBytes({}).empty());
    EXPECT_TRUE(ReadDIBFile("/nonexistent/folder/x.bmp").empty());
}

TEST(CreateDib, FillsTheTableWithTheStandardColours)
{
    DibBlock dib = CreateDIB(8, 5, 3);
    vnw::DibHeader h;
    ASSERT_TRUE(vnw::GetDibHeader(dib, h));
    EXPECT_EQ(h.sizeImage, 8u * 3);
    // 1064 is the 40-byte header plus 256 entries of four bytes. Five 8-bit pixels round up to a
    // row of 8 bytes.
    EXPECT_EQ(dib.size(), 8u * 3 + 1064);
    EXPECT_EQ(h.clrUsed, 256u);
    const std::uint8_t* table = dib.data() + 40;
    EXPECT_EQ(std::vector<std::uint8_t>(table + 9 * 4, table + 10 * 4),
        (std::vector<std::uint8_t> {0, 0, 0xFF, 0})); // red
    EXPECT_EQ(std::memcmp(table, table + 16 * 4, 16 * 4), 0); // repeated through the table
    EXPECT_EQ(std::vector<std::uint8_t>(table + 7 * 4, table + 8 * 4),
        (std::vector<std::uint8_t> {0xC0, 0xC0, 0xC0, 0}));

    ASSERT_TRUE(vnw::GetDibHeader(CreateDIB(4, 1, 1), h));
    EXPECT_EQ(h.clrUsed, 16u);
    ASSERT_TRUE(vnw::GetDibHeader(CreateDIB(1, 1, 1), h));
    // At 1 bit the field stays 0 and DIBNumColors derives the two colours from the bit count, so
    // code that needs the table size should ask it and not read clrUsed.
    EXPECT_EQ(h.clrUsed, 0u);
    EXPECT_EQ(vnw::DIBNumColors(h), 2u);
    ASSERT_TRUE(vnw::GetDibHeader(CreateDIB(24, 3, 1), h));
    EXPECT_EQ(vnw::DIBNumColors(h), 0u);
    EXPECT_EQ(h.sizeImage, 12u);

    // The values are bits, width and height. Naming std::array in the first entry fixes the
    // element type for the plain braced lists after it.
    for (auto [bits, w, hgt] : {std::array {2, 1, 1}, {8, 0, 1}, {8, 1, -1}, {8, 20000, 1}, {-8, 1, 1}})
        EXPECT_TRUE(CreateDIB(bits, w, hgt).empty()) << bits << " " << w << " " << hgt;
}

TEST(WriteDib, RoundTripsThroughAFile)
{
    TempFolder folder;
    // At width 7 the rows take 4, 4, 8 and 24 bytes, padding included, so the round trip covers
    // padded rows too.
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        DibBlock dib = CreateDIB(bits, 7, 3);
        vnw::DibHeader h;
        vnw::GetDibHeader(dib, h);
        const std::size_t offset = vnw::DibBitsOffset(h);
        for (std::size_t i = 0; i < h.sizeImage; ++i)
            dib[offset + i] = static_cast<std::uint8_t>(i * 37);
        const std::string path = folder.File("round.bmp");
        ASSERT_TRUE(WriteDIBFile(path, dib));
        const Bytes file = ReadFileBytes(path);
        // The same path is written again for each depth. The 24-bit file is much shorter than the
        // 8-bit one before it, so this check also shows that nothing of the old file is left at
        // the end.
        ASSERT_EQ(file.size(), 14 + offset + h.sizeImage);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(file[2] | (file[3] << 8) | (file[4] << 16), static_cast<int>(file.size()));
        EXPECT_EQ(file[10] | (file[11] << 8), static_cast<int>(14 + offset));
        DibBlock back = ReadDIBFile(path);
        ASSERT_EQ(back.size(), offset + h.sizeImage);
        // The comparison starts behind the header because the headers may differ: a 1-bit block is
        // created with clrUsed 0 and read back with 2.
        EXPECT_TRUE(std::equal(back.begin() + 40, back.end(), dib.begin() + 40)); // table and pixels
        vnw::DibHeader read;
        ASSERT_TRUE(vnw::GetDibHeader(back, read));
        EXPECT_EQ(read.width, 7);
        EXPECT_EQ(read.height, 3);
        EXPECT_EQ(read.bitCount, bits);
        EXPECT_EQ(read.clrUsed, vnw::DIBNumColors(h)); // 0 is read as the full count
    }
    EXPECT_FALSE(WriteDIBFile(folder.File("none/x.bmp"), CreateDIB(8, 1, 1)));
    EXPECT_FALSE(WriteDIBFile(folder.File("empty.bmp"), DibBlock()));
}

TEST(BmpSave, WritesThePaletteColoursBackIntoTheTable)
{
    TempFolder folder;
    BmpFile f;
    f.width = 3;
    f.height = 1;
    f.bits = 8;
    f.clrUsed = 3;
    f.table = Table4({0xFF0000, 0x00FF00, 0x123456});
    f.pixels = {2, 1, 0, 0};
    const std::string path = folder.File("in.bmp");
    WriteFileBytes(path, f.Build());
    CImageBMP image(path);
    // An empty name makes ReadFile use the path given to the constructor.
    ASSERT_TRUE(image.ReadFile(""));
    const std::vector<std::uint32_t> before = Shown(image);
    ASSERT_TRUE(image.SaveFile(folder.File("out.bmp")));
    EXPECT_EQ(image.GetFileName(), folder.File("out.bmp"));

    const Bytes out = ReadFileBytes(folder.File("out.bmp"));
    ASSERT_GE(out.size(), 54u + 12);
    // 54 is 14 + 40, and three entries take 12 bytes. With a palette the table in memory holds
    // indices instead of colours, so saving it as it stands would lose the colours.
    EXPECT_EQ(Bytes(out.begin() + 54, out.begin() + 66), f.table);
    CImageBMP again;
    ASSERT_TRUE(again.ReadFile(folder.File("out.bmp")));
    EXPECT_EQ(Shown(again), before);
}

TEST(BmpSave, AnImageWithoutPaletteKeepsItsOwnColours)
{
    TempFolder folder;
    CImageBMP image;
    ASSERT_TRUE(image.Create(2, 1, 4, -1));
    // At 4 bits one call sets a whole byte and so both pixels. Their colours come from the
    // standard table, where entry 9 is red.
    image.SetIndex(0, 0, 0x9F); // pixels 9 (red) and 15 (white)
    ASSERT_TRUE(image.SaveFile(folder.File("four.bmp")));
    CImageBMP again;
    ASSERT_TRUE(again.ReadFile(folder.File("four.bmp")));
    EXPECT_EQ(Shown(again), (std::vector<std::uint32_t> {Rgb(255, 0, 0), Rgb(255, 255, 255)}));
    EXPECT_FALSE(CImageBMP().SaveFile(folder.File("nothing.bmp")));
}

} // namespace
