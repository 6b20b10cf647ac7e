// The palette, the pixel operations, drawing onto a surface and the CImage facade.
#include "ImageTestSupport.h"

#include "web/Image.h"
#include "web/ImageBMP.h"
#include "web/ImageJPEG.h"
#include "web/ImagePalette.h"
#include "web/ImageSurface.h"

#include <gtest/gtest.h>

#include <array>

using namespace imagetest;
using vnw::RgbColour;

namespace {

// Splits the triples into the three separate channel arrays that Create takes. A failed Create is
// reported with EXPECT because ASSERT can only be used in a function returning void.
std::unique_ptr<CImagePalette> MakePalette(std::initializer_list<std::array<std::uint8_t, 3>> colours)
{
    std::vector<std::uint8_t> r, g, b;
    for (const auto& c : colours) {
        r.push_back(c[0]);
        g.push_back(c[1]);
        b.push_back(c[2]);
    }
    auto palette = std::make_unique<CImagePalette>();
    EXPECT_TRUE(palette->Create(static_cast<int>(r.size()), r.data(), g.data(), b.data()));
    return palette;
}

TEST(ImagePalette, GreyStepsNearestAndBounds)
{
    CImagePalette grey;
    ASSERT_TRUE(grey.SetGreyPalette(256));
    std::uint8_t r = 0, g = 0, b = 0;
    for (int i : {0, 1, 127, 255}) {
        ASSERT_TRUE(grey.GetRGB(i, r, g, b));
        EXPECT_EQ((std::array<int, 3> {r, g, b}), (std::array<int, 3> {i, i, i}));
    }
    EXPECT_FALSE(grey.SetGreyPalette(16)); // it holds a palette already
    CImagePalette sixteen;
    ASSERT_TRUE(sixteen.SetGreyPalette(16));
    ASSERT_TRUE(sixteen.GetRGB(15, r, g, b));
    // Sixteen steps are 16 apart, so the last is 15 * 16 = 240 and not full white.
    EXPECT_EQ(r, 240);
    EXPECT_FALSE(sixteen.GetRGB(16, r, g, b));
    EXPECT_FALSE(sixteen.GetRGB(-1, r, g, b));

    auto palette = MakePalette({{10, 10, 10}, {20, 20, 20}, {10, 10, 10}});
    EXPECT_EQ(palette->GetNearestIndex(10, 10, 10), 0); // lowest of equals
    // 15 is 5 away from both 10 and 20, and the lower index wins. 16 is 6 away from one and 4 from
    // the other, so it goes to index 1.
    EXPECT_EQ(palette->GetNearestIndex(15, 15, 15), 0); // a tie
    EXPECT_EQ(palette->GetNearestIndex(16, 16, 16), 1);
    EXPECT_EQ(CImagePalette().GetNearestIndex(0, 0, 0), -1);

    // The array has one element, so a count of 257 has to be refused before any colour is read.
    const std::uint8_t one[1] = {0};
    for (int count : {0, -1, 257})
        EXPECT_FALSE(CImagePalette().Create(count, one, one, one)) << count;
}

TEST(ImagePixels, IndexOperationsStayInsideTheImage)
{
    CImageBMP eight;
    ASSERT_TRUE(eight.Create(4, 3, 8, -1));
    EXPECT_EQ(eight.GetFlags(), 0);
    EXPECT_EQ(eight.GetIndex(3, 2), 0);
    EXPECT_TRUE(eight.SetIndex(3, 2, 7));
    EXPECT_EQ(eight.GetIndex(3, 2), 7);
    // A row of four 8-bit pixels needs no padding, so this is byte 2 * 4 + 3 = 11.
    EXPECT_EQ(eight.GetBits()[2 * eight.GetEffWidth() + 3], 7); // y counts DIB rows
    // One step outside each edge of the 4 x 3 image. Reads by index give -1, and the other calls
    // return false.
    for (auto [x, y] : {std::array {-1, 0}, {4, 0}, {0, 3}, {0, -1}}) {
        EXPECT_EQ(eight.GetIndex(x, y), -1);
        EXPECT_FALSE(eight.SetIndex(x, y, 1));
        std::uint8_t r, g, b;
        EXPECT_FALSE(eight.GetRGB(x, y, r, g, b));
        EXPECT_FALSE(eight.SetRGB(x, y, 1, 2, 3));
    }

    CImageBMP rgb;
    ASSERT_TRUE(rgb.Create(2, 2, 24, -1));
    EXPECT_EQ(rgb.GetFlags(), 2);
    EXPECT_EQ(rgb.GetIndex(0, 0), -1);
    EXPECT_FALSE(rgb.SetIndex(0, 0, 1));
    ASSERT_TRUE(rgb.SetRGB(1, 1, 10, 20, 30));
    // Two pixels take six bytes, padded to 8, so the second pixel of the second row starts at byte
    // 8 + 3 = 11.
    const std::uint8_t* p = rgb.GetBits() + rgb.GetEffWidth() + 3;
    EXPECT_EQ((std::array<int, 3> {p[0], p[1], p[2]}), (std::array<int, 3> {30, 20, 10})); // blue, green, red
    std::uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(rgb.GetRGB(1, 1, r, g, b));
    EXPECT_EQ((std::array<int, 3> {r, g, b}), (std::array<int, 3> {10, 20, 30}));

    CImageBMP failed;
    ASSERT_TRUE(failed.Create(2, 2, 8, -1));
    // Create drops the old picture even when it fails: the 2 x 2 image made just before is gone
    // afterwards, and GetBits gives null.
    EXPECT_FALSE(failed.Create(2, 2, 7, -1));
    EXPECT_FALSE(failed.HasDIB());
    EXPECT_EQ(failed.GetWidth(), 0);
    EXPECT_EQ(failed.GetBits(), nullptr);
}

TEST(ImagePixels, PaletteImagesMapColoursToIndices)
{
    CImageBMP image;
    ASSERT_TRUE(image.Create(3, 1, 8, 1));
    // In this mode a colour has to be turned into an index, which is impossible until there is a
    // palette to search.
    EXPECT_FALSE(image.SetRGB(0, 0, 255, 0, 0)); // index mode without a palette

    const vnw::RgbTriple colours[] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 250}};
    ASSERT_TRUE(image.SetPalette(3, colours));
    EXPECT_EQ(image.GetFlags(), 3);
    // The nearest entry is (0, 0, 250), off by 10 in red and 50 in blue. Only its index is stored,
    // so GetRGB returns the palette's colour and not the one passed in.
    ASSERT_TRUE(image.SetRGB(2, 0, 10, 0, 200));
    EXPECT_EQ(image.GetIndex(2, 0), 2);
    std::uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(image.GetRGB(2, 0, r, g, b));
    EXPECT_EQ((std::array<int, 3> {r, g, b}), (std::array<int, 3> {0, 0, 250}));
    const std::uint8_t* table = image.GetDIB().data() + 40;
    // Attaching a palette rewrites the DIB's table as 16-bit indices 0, 1, 2, low byte first.
    EXPECT_EQ(std::vector<std::uint8_t>(table, table + 6), (std::vector<std::uint8_t> {0, 0, 1, 0, 2, 0}));

    EXPECT_FALSE(image.SetPalette(std::unique_ptr<CImagePalette>()));
    const std::uint8_t grey[2] = {30, 60};
    ASSERT_TRUE(image.SetPalette(2, grey)); // green and blue default to red
    ASSERT_TRUE(image.GetPalette()->GetRGB(1, r, g, b));
    EXPECT_EQ((std::array<int, 3> {r, g, b}), (std::array<int, 3> {60, 60, 60}));
}

TEST(ImagePixels, TriplePaletteClampsItsCountAndReportsAReplacement)
{
    std::vector<std::string> boxes;
    // The presenter keeps a reference to boxes, so it has to be removed before boxes goes out of
    // scope.
    vnw::SetImageBoxPresenter([&](const std::string& text) { boxes.push_back(text); });
    std::vector<vnw::RgbTriple> many(300, vnw::RgbTriple {1, 2, 3});
    CImageBMP image;
    ASSERT_TRUE(image.Create(1, 1, 8, -1));
    ASSERT_TRUE(image.SetPalette(300, many.data()));
    EXPECT_EQ(image.GetPalette()->GetEntryCount(), 256);
    EXPECT_TRUE(boxes.empty());
    // Replacing a palette still succeeds; the message only reports that one was there. The first
    // SetPalette above had nothing to replace and stayed silent.
    ASSERT_TRUE(image.SetPalette(2, many.data()));
    EXPECT_EQ(image.GetPalette()->GetEntryCount(), 2);
    EXPECT_EQ(boxes, (std::vector<std::string> {"CImageImpl::imagePalette already exists!"}));
    vnw::SetImageBoxPresenter(nullptr);
}

// A 3 x 2 picture whose pixels are all different: row 0 of the picture is DIB row 1.
void MakePicture(CImage& image)
{
    EXPECT_TRUE(image.Create(3, 2, 24, -1));
    for (int x = 0; x < 3; ++x) {
        image.SetRGB(x, 1, static_cast<std::uint8_t>(10 + x), 0, 0); // top
        image.SetRGB(x, 0, 0, static_cast<std::uint8_t>(20 + x), 0); // bottom
    }
}

std::uint32_t Top(int x)
{
    return RgbColour(static_cast<std::uint8_t>(10 + x), 0, 0);
}
std::uint32_t Bottom(int x)
{
    return RgbColour(0, static_cast<std::uint8_t>(20 + x), 0);
}

TEST(ImageDraw, DrawsThePicturesPartAtItsPlace)
{
    CImage image;
    MakePicture(image);
    constexpr std::uint32_t W = 0x00FFFFFF;
    struct Case {
        const char* name;
        // x and y are the place on the surface, sx and sy the first pixel taken from the picture,
        // counted from its top left. A cx or cy of -1 stands for the image's own size.
        int x, y, cx, cy, sx, sy;
        std::vector<std::uint32_t> expected; // the 5 x 3 surface, rows top-down
    };
    // The drawn part is cut to both the picture and the surface, never scaled. From source (2, 1)
    // only Bottom(2) is left, and it lands on the surface's last pixel. At (-1, -1) the top row
    // and first column fall outside, so Bottom(1) moves to the corner. A size of 100 x 100 draws
    // just the 3 x 2 pixels.
    const Case cases[] = {
        {"whole image at its own size", 1, 1, -1, -1, 0, 0,
            {W, W, W, W, W, /**/ W, Top(0), Top(1), Top(2), W, /**/ W, Bottom(0), Bottom(1), Bottom(2), W}},
        {"top-left part", 0, 0, 2, 1, 0, 0,
            {Top(0), Top(1), W, W, W, /**/ W, W, W, W, W, /**/ W, W, W, W, W}},
        {"from a source offset", 4, 2, 5, 5, 2, 1,
            {W, W, W, W, W, /**/ W, W, W, W, W, /**/ W, W, W, W, Bottom(2)}},
        {"clipped at the surface's origin", -1, -1, -1, -1, 0, 0,
            {Bottom(1), Bottom(2), W, W, W, /**/ W, W, W, W, W, /**/ W, W, W, W, W}},
        {"larger than the image", 0, 0, 100, 100, 0, 0,
            {Top(0), Top(1), Top(2), W, W, /**/ Bottom(0), Bottom(1), Bottom(2), W, W, /**/ W, W, W, W, W}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vnw::ImageSurface surface(5, 3, W);
        ASSERT_TRUE(image.Draw(&surface, c.x, c.y, c.cx, c.cy, c.sx, c.sy));
        EXPECT_EQ(surface.Pixels(), c.expected);
    }
    // With a picture loaded, a null surface counts as success. Without one, drawing fails even on
    // a real surface.
    EXPECT_TRUE(image.Draw(nullptr, 0, 0));
    vnw::ImageSurface surface(1, 1);
    EXPECT_FALSE(CImage().Draw(&surface, 0, 0));
    EXPECT_FALSE(CImageBMP().Draw(&surface, 0, 0));
}

TEST(ImageDraw, StretchScalesAndLeavesTransparentPixels)
{
    CImage image;
    MakePicture(image);
    vnw::ImageSurface doubled(6, 4);
    ASSERT_TRUE(image.Stretch(&doubled, 0, 0, 6, 4));
    EXPECT_EQ(doubled.GetPixel(0, 0), Top(0));
    // Every source pixel covers 2 x 2 on the surface: (5, 1) halves to (2, 0) in the picture, and
    // (2, 3) to (1, 1), rows counted from the top.
    EXPECT_EQ(doubled.GetPixel(5, 1), Top(2));
    EXPECT_EQ(doubled.GetPixel(2, 3), Bottom(1));

    CImageBMP keyed;
    ASSERT_TRUE(keyed.Create(2, 1, 8, -1));
    keyed.SetPalette(MakePalette({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}}));
    keyed.SetIndex(0, 0, 2);
    keyed.SetIndex(1, 0, 3);
    keyed.SetTransparentIndex(3);
    const std::uint32_t green = RgbColour(0, 255, 0);
    vnw::ImageSurface surface(4, 1, green);
    ASSERT_TRUE(keyed.Stretch(&surface, 0, 0, 4, 1));
    // Each source pixel is two wide here. Index 3 is transparent, so the right half keeps the
    // green background and blue is not drawn.
    EXPECT_EQ(surface.Pixels(),
        (std::vector<std::uint32_t> {RgbColour(255, 0, 0), RgbColour(255, 0, 0), green, green}));
    EXPECT_EQ(keyed.GetIndex(1, 0), 3); // the image itself is unchanged
}

TEST(CImageFacade, TypeComesFromTheExtension)
{
    // Case does not matter and the last dot decides, so two.bmp.jpg is type 1. A dot inside a
    // folder name gives no type, and neither does the spelling jpeg.
    const std::pair<const char*, int> cases[] = {
        {"a.bmp", 0},
        {"A.JPG", 1},
        {"x.Gif", 2},
        {"p.png", 4},
        {"q.xpm", 3},
        {"x.jpeg", -1},
        {"noext", -1},
        {"trail.", -1},
        {"dir.jpg/file", -1},
        {"", -1},
        {"two.bmp.jpg", 1},
    };
    for (auto [path, type] : cases)
        EXPECT_EQ(CImage::GetTypeFromExtension(path), type) << path;
}

TEST(CImageFacade, PicksImplementationsAndReportsFailures)
{
    TempFolder folder;
    // These types have no implementation behind them, so GetImpl is null and the facade itself has
    // to answer with invalid and width 0.
    for (const char* path : {"img.gif", "img.png"}) {
        CImage image(folder.File(path));
        EXPECT_EQ(image.GetImpl(), nullptr);
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetWidth(), 0);
    }
    // A type given explicitly wins over the extension; otherwise this would get the BMP
    // implementation.
    CImage typed(folder.File("img.bmp"), CImage::TypePNG);
    EXPECT_EQ(typed.GetImpl(), nullptr);

    CImage made;
    ASSERT_TRUE(made.Create(4, 4, 8, -1));
    EXPECT_EQ(made.GetType(), CImage::TypeBMP);
    EXPECT_NE(dynamic_cast<CImageBMP*>(made.GetImpl()), nullptr);
    EXPECT_TRUE(made.IsValid());

    const std::string bmp = folder.File("good.bmp");
    ASSERT_TRUE(made.GetImpl()->SaveFile(bmp));
    CImage missing(folder.File("missing.bmp"));
    // The implementation is chosen from the name before reading, so it exists even though the file
    // does not. IsValid is the call that tells whether a picture was loaded.
    EXPECT_NE(missing.GetImpl(), nullptr);
    EXPECT_FALSE(missing.IsValid());

    CImage image(bmp);
    ASSERT_TRUE(image.IsValid());
    CImageImpl* first = image.GetImpl();
    EXPECT_TRUE(image.ReadFile(bmp));
    EXPECT_EQ(image.GetImpl(), first); // same type: read again by the same implementation
    // 0x42 is the letter B, so the file now begins with BB instead of BM. The failed read must
    // also discard the picture loaded earlier.
    WriteFileBytes(bmp, Bytes(100, 0x42)); // now not a BMP any more
    EXPECT_FALSE(image.ReadFile(bmp));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_FALSE(image.ReadFile(folder.File("x.jpg")));
    // The implementation is switched to match the new extension even though this read fails.
    EXPECT_NE(dynamic_cast<CImageJPEG*>(image.GetImpl()), nullptr);
}

} // namespace
