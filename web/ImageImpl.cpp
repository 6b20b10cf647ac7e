/*
 * Holds one picture as a packed DIB and turns its pixels into colours, index edits, palette
 * changes and clipped or scaled copies on a surface. Create and KeepTopLeft build a block and hand
 * it to AdoptDIB, which drops the old image and derives size, depth, row length and m_pBits from
 * the new header, so these fields match the block. Draw, Stretch and GetPixelColour get a pixel's
 * index from PixelIndex and its colour from a PixelSource, which reads masks, colour table and
 * palette once. SetPalette turns the colour table into indices and sets the flag that sends colour
 * lookups to the palette instead.
 */
#include "web/ImageImpl.h"

#include "web/ImageSurface.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

namespace vnw {

namespace {

std::mutex g_boxMutex;
std::function<void(const std::string&)> g_boxPresenter;

void ShowImageBox(const std::string& text)
{
    // The presenter is copied under the lock and called after it is released, so a presenter that
    // itself calls SetImageBoxPresenter does not deadlock on the mutex.
    std::function<void(const std::string&)> presenter;
    {
        std::lock_guard lock(g_boxMutex);
        presenter = g_boxPresenter;
    }
    if (presenter)
        presenter(text);
}

// One colour channel given by a mask, scaled to 8 bits.
struct Channel {
    // The order of the fields matters: max is computed from shift, and members are initialised in
    // the order they are declared. Mask 0x7C00 gives shift 10 and max 31.
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // A zero mask gets shift 0, because countr_zero would return 32 and shifting a 32-bit value by
    // that much is undefined.
    explicit Channel(std::uint32_t m)
        : mask(m)
        , shift(m ? std::countr_zero(m) : 0)
        , max(m >> shift)
    {
    }
    std::uint8_t Of(std::uint32_t pixel) const
    {
        // An absent channel reads as 0; this also keeps the division below from dividing by zero.
        if (max == 0)
            return 0;
        // 64 bits, since a wide mask times 255 would overflow 32. Adding max / 2 rounds to the
        // nearest value: field 16 of a 5-bit channel is (16 * 255 + 15) / 31 = 132, and field 31
        // gives exactly 255.
        const std::uint64_t v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// Reads the colours of one image's pixels; set up once per drawing.
class PixelSource {
public:
    // Keeps a reference to the image and raw pointers into its DIB and palette, so it must not
    // outlive them or be used after the image takes another DIB or palette.
    explicit PixelSource(const CImageImpl& image)
        : m_image(image)
        , m_red(0)
        , m_green(0)
        , m_blue(0)
    {
        const DibBlock& dib = image.GetDIB();
        DibHeader h;
        GetDibHeader(dib, h);
        const int depth = image.GetDepth();
        // Defaults for files without masks of their own: 5-5-5 at 16 bits, one byte per channel at
        // 32. Other depths keep zero masks, which Colour does not use for them.
        std::uint32_t masks[3] = {0, 0, 0};
        if (depth == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else if (depth == 32) {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        }
        // Masks stored after the header replace the defaults, but only when the block is long
        // enough to hold all three.
        if (h.compression == kBiBitfields && dib.size() >= kDibInfoHeaderSize + kDibMaskBytes) {
            for (int i = 0; i < 3; ++i) {
                const std::uint8_t* p = dib.data() + kDibInfoHeaderSize + 4 * i;
                masks[i] = std::uint32_t {p[0]} | (std::uint32_t {p[1]} << 8) | (std::uint32_t {p[2]} << 16)
                    | (std::uint32_t {p[3]} << 24);
            }
        }
        m_red = Channel(masks[0]);
        m_green = Channel(masks[1]);
        m_blue = Channel(masks[2]);
        if (depth <= 8) {
            m_tableCount = std::min<std::uint32_t>(DIBNumColors(h), 256);
            m_table = dib.data() + kDibInfoHeaderSize;
            // A table that does not fit in the block counts as empty, so IndexColour gives black
            // instead of reading past the end.
            if (kDibInfoHeaderSize + std::size_t {m_tableCount} * 4 > dib.size())
                m_tableCount = 0;
            // Once SetPalette has run, the DIB's table holds palette indices, not colours, so the
            // palette must be asked. Without the flag the table itself is read as colours.
            m_palette = (image.GetFlags() & CImageImpl::FlagIndexed) ? image.GetPalette() : nullptr;
        }
    }

    // The colour of a palette index.
    std::uint32_t IndexColour(int index) const
    {
        std::uint8_t r = 0, g = 0, b = 0;
        if (m_palette) {
            m_palette->GetRGB(index, r, g, b);
        } else if (index >= 0 && static_cast<std::uint32_t>(index) < m_tableCount) {
            // Table entries are four bytes in the order blue, green, red, unused.
            const std::uint8_t* e = m_table + index * 4;
            b = e[0], g = e[1], r = e[2];
        }
        return RgbColour(r, g, b);
    }

    // x, y inside the image, y counted in DIB rows.
    std::uint32_t Colour(int x, int y, int index) const
    {
        // No bounds check here: callers clip first, or test with IsInside.
        const std::uint8_t* row = m_image.GetBits() + static_cast<std::size_t>(y) * m_image.GetEffWidth();
        switch (m_image.GetDepth()) {
        case 16: {
            const std::uint8_t* p = row + x * 2;
            const std::uint32_t v = p[0] | (p[1] << 8);
            return RgbColour(m_red.Of(v), m_green.Of(v), m_blue.Of(v));
        }
        case 24: {
            const std::uint8_t* p = row + x * 3;
            return RgbColour(p[2], p[1], p[0]);
        }
        case 32: {
            const std::uint8_t* p = row + x * 4;
            const std::uint32_t v = std::uint32_t {p[0]} | (std::uint32_t {p[1]} << 8)
                | (std::uint32_t {p[2]} << 16) | (std::uint32_t {p[3]} << 24);
            return RgbColour(m_red.Of(v), m_green.Of(v), m_blue.Of(v));
        }
        default:
            // Only this case uses index; for the deeper formats callers pass the -1 that
            // PixelIndex returned.
            return IndexColour(index);
        }
    }

private:
    const CImageImpl& m_image;
    Channel m_red;
    Channel m_green;
    Channel m_blue;
    const std::uint8_t* m_table = nullptr;
    std::uint32_t m_tableCount = 0;
    const CImagePalette* m_palette = nullptr;
};

// The part [first, last) of 0 .. count - 1 for which both `a + i` lies in [0, limitA) and
// `b + i` in [0, limitB).
void ClipSpan(std::int64_t count, std::int64_t a, std::int64_t limitA, std::int64_t b, std::int64_t limitB,
    std::int64_t& first, std::int64_t& last)
{
    // With count 10, a -3, limitA 5, b 2 and limitB 6, first is 3 and last is min(10, 8, 4) = 4,
    // so only i = 3 remains. When nothing overlaps, last is not above first and the callers' loops
    // do not run. The 64-bit arguments keep the negations and differences from overflowing.
    first = std::max<std::int64_t>({0, -a, -b});
    last = std::min<std::int64_t>({count, limitA - a, limitB - b});
}

} // namespace

void SetImageBoxPresenter(std::function<void(const std::string& text)> presenter)
{
    // The lock pairs with the copy in ShowImageBox, which may run on another thread. An empty
    // function turns the box off.
    std::lock_guard lock(g_boxMutex);
    g_boxPresenter = std::move(presenter);
}

} // namespace vnw

using namespace vnw;

CImageImpl::~CImageImpl() = default;

bool CImageImpl::IsInside(int x, int y) const
{
    // Without an image width and height are 0, so every point is outside; the pixel methods rely
    // on this to leave the null m_pBits alone.
    return x >= 0 && y >= 0 && x < m_nWidth && y < m_nHeight;
}

bool CImageImpl::Create(int width, int height, int depth, int flags)
{
    FreeImage();
    // Set before AdoptDIB, whose FreeImage leaves the flags as they are.
    m_nFlags = flags < 0 ? (depth > 8 ? FlagPalette : 0) : flags;
    if (!AdoptDIB(CreateDIB(depth, width, height))) {
        m_nFlags = 0;
        return false;
    }
    return true;
}

int CImageImpl::GetIndex(int x, int y) const
{
    if (!IsInside(x, y) || m_nDepth > 8)
        return -1;
    // The bit position is divided down to a byte: at 4 bits, x = 5 gives 5 * 4 / 8 = 2, the byte
    // shared by pixels 4 and 5. PixelIndex takes out the single pixel.
    return m_pBits[static_cast<std::size_t>(y) * m_nEffWidth + static_cast<std::size_t>(x) * m_nDepth / 8];
}

bool CImageImpl::SetIndex(int x, int y, int index)
{
    if (!IsInside(x, y) || m_nDepth > 8)
        return false;
    m_pBits[static_cast<std::size_t>(y) * m_nEffWidth + static_cast<std::size_t>(x) * m_nDepth / 8]
        = static_cast<std::uint8_t>(index);
    return true;
}

bool CImageImpl::GetRGB(int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const
{
    if (!IsInside(x, y))
        return false;
    if (m_pPalette)
        return m_pPalette->GetRGB(GetIndex(x, y), red, green, blue);
    const std::size_t at = static_cast<std::size_t>(m_pBits - m_pDIB.data())
        + static_cast<std::size_t>(y) * m_nEffWidth + static_cast<std::size_t>(x) * m_nDepth / 8;
    // Three bytes are read whatever the depth, so in a shallow image the last pixels could run
    // past the block; those return false.
    if (at + 3 > m_pDIB.size())
        return false;
    blue = m_pDIB[at];
    green = m_pDIB[at + 1];
    red = m_pDIB[at + 2];
    return true;
}

bool CImageImpl::SetRGB(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    if (!IsInside(x, y))
        return false;
    if (m_nFlags & FlagIndexed) {
        // The flag can be set without a palette, through Create's flags or because FreeImage drops
        // the palette and keeps the flags.
        if (!m_pPalette)
            return false;
        return SetIndex(x, y, m_pPalette->GetNearestIndex(red, green, blue));
    }
    const std::size_t at = static_cast<std::size_t>(m_pBits - m_pDIB.data())
        + static_cast<std::size_t>(y) * m_nEffWidth + static_cast<std::size_t>(x) * m_nDepth / 8;
    if (at + 3 > m_pDIB.size())
        return false;
    m_pDIB[at] = blue;
    m_pDIB[at + 1] = green;
    m_pDIB[at + 2] = red;
    return true;
}

bool CImageImpl::ReadFile(const std::string&)
{
    return false;
}

bool CImageImpl::SaveFile(const std::string&)
{
    return false;
}

int CImageImpl::PixelIndex(int x, int y) const
{
    // The caller makes sure that x and y are inside.
    const std::uint8_t* row = m_pBits + static_cast<std::size_t>(y) * m_nEffWidth;
    switch (m_nDepth) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
        // An even x is the high half of its byte, an odd x the low half.
        return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
    case 8:
        return row[x];
    default:
        return -1;
    }
}

bool CImageImpl::GetPixelColour(int x, int y, std::uint32_t& colour) const
{
    if (!HasDIB() || !IsInside(x, y))
        return false;
    // Sets up a new PixelSource on each call, so loops over many pixels should share one, as Draw
    // does.
    colour = PixelSource(*this).Colour(x, y, PixelIndex(x, y));
    return true;
}

bool CImageImpl::Draw(ImageSurface* surface, int x, int y, int cx, int cy, int sx, int sy) const
{
    if (!HasDIB())
        return false;
    if (!surface)
        return true;
    if (cx == -1)
        cx = m_nWidth;
    if (cy == -1)
        cy = m_nHeight;
    std::int64_t i0, i1, j0, j1;
    // One span serves source and target, since both advance by one pixel per step; a negative sx
    // or x merely skips the first pixels.
    ClipSpan(cx, sx, m_nWidth, x, surface->Width(), i0, i1);
    ClipSpan(cy, sy, m_nHeight, y, surface->Height(), j0, j1);
    const PixelSource source(*this);
    for (std::int64_t j = j0; j < j1; ++j) {
        // Turns a row counted from the top into a DIB row: in a picture 100 high, row 0 is DIB row
        // 99.
        const int dibRow = m_nHeight - 1 - static_cast<int>(sy + j);
        for (std::int64_t i = i0; i < i1; ++i) {
            const int px = static_cast<int>(sx + i);
            surface->SetPixel(static_cast<int>(x + i), static_cast<int>(y + j),
                source.Colour(px, dibRow, PixelIndex(px, dibRow)));
        }
    }
    return true;
}

bool CImageImpl::Stretch(ImageSurface* surface, int x, int y, int cx, int cy, int sx, int sy) const
{
    if (!HasDIB())
        return false;
    if (!surface)
        return true;
    if (cx == -1)
        cx = m_nWidth;
    if (cy == -1)
        cy = m_nHeight;
    const std::int64_t srcW = std::int64_t {m_nWidth} - sx;
    const std::int64_t srcH = std::int64_t {m_nHeight} - sy;
    // A start outside the picture or an empty target draws nothing and still succeeds. The test
    // also keeps cx and cy from being zero divisors below.
    if (sx < 0 || sy < 0 || srcW <= 0 || srcH <= 0 || cx <= 0 || cy <= 0)
        return true;

    // A transparent index works as the two masked passes did: AND with white where transparent
    // and black elsewhere, then OR with black where transparent and the image elsewhere.
    const bool masked = m_nTransparentIndex >= 0 && m_nDepth <= 8 && m_pPalette && m_pPalette->IsCreated();
    std::uint32_t white = 0, black = 0;
    const PixelSource source(*this);
    if (masked) {
        // These are the palette's closest entries to white and black. If it holds both exactly, a
        // transparent pixel gives (old & 0xFFFFFF) | 0, the old colour, and any other gives (old &
        // 0) | image, the image's colour.
        white = source.IndexColour(m_pPalette->GetNearestIndex(255, 255, 255));
        black = source.IndexColour(m_pPalette->GetNearestIndex(0, 0, 0));
    }
    // Only the target is clipped; i and j still count from the unclipped corner, so a partly
    // hidden picture keeps its scale.
    const std::int64_t i0 = std::max<std::int64_t>(0, -std::int64_t {x});
    const std::int64_t i1 = std::min<std::int64_t>(cx, std::int64_t {surface->Width()} - x);
    const std::int64_t j0 = std::max<std::int64_t>(0, -std::int64_t {y});
    const std::int64_t j1 = std::min<std::int64_t>(cy, std::int64_t {surface->Height()} - y);
    for (std::int64_t j = j0; j < j1; ++j) {
        // Rounds down, so the result stays below the source's end because j < cy: 10 source rows
        // over 4 target rows take rows 0, 2, 5 and 7.
        const int py = static_cast<int>(sy + j * srcH / cy);
        const int dibRow = m_nHeight - 1 - py;
        for (std::int64_t i = i0; i < i1; ++i) {
            const int px = static_cast<int>(sx + i * srcW / cx);
            const int dx = static_cast<int>(x + i);
            const int dy = static_cast<int>(y + j);
            const int index = PixelIndex(px, dibRow);
            if (!masked) {
                surface->SetPixel(dx, dy, source.Colour(px, dibRow, index));
            } else if (index == m_nTransparentIndex) {
                surface->SetPixel(dx, dy, (surface->GetPixel(dx, dy) & white) | black);
            } else {
                surface->SetPixel(
                    dx, dy, (surface->GetPixel(dx, dy) & black) | source.Colour(px, dibRow, index));
            }
        }
    }
    return true;
}

bool CImageImpl::SetPalette(std::unique_ptr<CImagePalette> palette)
{
    if (!palette)
        return false;
    // The flags must go with the rewritten table: they make PixelSource and SetRGB use the palette
    // once the table no longer holds colours.
    m_nFlags |= FlagIndexed | FlagPalette;
    m_pPalette = std::move(palette);
    SyncDIBColorTable(m_pDIB, m_pPalette.get(), DibSyncMode::Indices);
    return true;
}

bool CImageImpl::SetPalette(
    int count, const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue)
{
    // Green is filled in before blue, so with red alone all three arrays are the same and the
    // palette is grey.
    if (!green)
        green = red;
    if (!blue)
        blue = green;
    // Built completely before it is handed over, so a failed Create leaves the present palette in
    // place.
    auto palette = std::make_unique<CImagePalette>();
    if (!palette->Create(count, red, green, blue))
        return false;
    return SetPalette(std::move(palette));
}

bool CImageImpl::SetPalette(int count, const RgbTriple* rgb)
{
    if (m_pPalette)
        ShowImageBox("CImageImpl::imagePalette already exists!");
    if (!rgb)
        return false;
    // A palette has at most 256 entries, and so do the arrays it is made from.
    count = std::clamp(count, 0, CImagePalette::MaxEntries);
    std::uint8_t red[CImagePalette::MaxEntries] = {};
    std::uint8_t green[CImagePalette::MaxEntries] = {};
    std::uint8_t blue[CImagePalette::MaxEntries] = {};
    for (int i = 0; i < count; ++i) {
        red[i] = rgb[i].red;
        green[i] = rgb[i].green;
        blue[i] = rgb[i].blue;
    }
    return SetPalette(count, red, green, blue);
}

bool CImageImpl::KeepTopLeft(int width, int height)
{
    if (!HasDIB() || width <= 0 || height <= 0)
        return false;
    // Each side is limited on its own: a 200 x 100 picture cut to 1000 x 40 becomes 200 x 40, made
    // of the old DIB rows 60 to 99.
    const int w = std::min(width, m_nWidth);
    const int hgt = std::min(height, m_nHeight);
    if (w == m_nWidth && hgt == m_nHeight)
        return true;
    DibHeader h;
    if (!GetDibHeader(m_pDIB, h))
        return false;
    const std::size_t offset = DibBitsOffset(h);
    const std::size_t rowBytes = static_cast<std::size_t>(DibRowBytes(w, h.bitCount));
    h.width = w;
    h.height = hgt;
    h.sizeImage = static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(hgt));
    DibBlock cut;
    // Allocated before any member changes, so running out of memory leaves the image as it was.
    try {
        cut.assign(offset + h.sizeImage, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Copies header and colour table as they are; the new sizes must be written after this, or the
    // old header would overwrite them.
    std::memcpy(cut.data(), m_pDIB.data(), offset);
    PutDibHeader(cut, h);
    // The picture's top rows are the DIB's last.
    for (int r = 0; r < hgt; ++r)
        std::memcpy(cut.data() + offset + static_cast<std::size_t>(r) * rowBytes,
            m_pBits + static_cast<std::size_t>(m_nHeight - hgt + r) * m_nEffWidth, rowBytes);
    // AdoptDIB frees the palette, so it is moved aside and put back afterwards. SetPalette is not
    // needed, as the copied table already matches.
    std::unique_ptr<CImagePalette> palette = std::move(m_pPalette);
    const int flags = m_nFlags;
    if (!AdoptDIB(std::move(cut)))
        return false;
    m_pPalette = std::move(palette);
    m_nFlags = flags;
    return true;
}

bool CImageImpl::AdoptDIB(DibBlock dib)
{
    // Runs before the check, so a refused block leaves no image rather than the old one.
    FreeImage();
    DibHeader h;
    if (!IsDibUsable(dib) || !GetDibHeader(dib, h))
        return false;
    m_pDIB = std::move(dib);
    m_nWidth = h.width;
    m_nHeight = h.height;
    m_nDepth = h.bitCount;
    m_nEffWidth = static_cast<int>(DibRowBytes(h.width, h.bitCount));
    // Points into m_pDIB's own storage, so it is set after the move and has to be set again
    // whenever that block is replaced.
    m_pBits = m_pDIB.data() + DibBitsOffset(h);
    return true;
}

// Flags and transparent index are kept, so they carry over to the next DIB unless the caller sets
// them.
void CImageImpl::FreeImage()
{
    m_pDIB = DibBlock();
    m_pBits = nullptr;
    m_nWidth = m_nHeight = m_nDepth = m_nEffWidth = 0;
    m_pPalette.reset();
}

bool CImageFileImpl::UsePath(const std::string& path)
{
    // An empty path keeps the stored name, so a file can be read or saved again without naming it.
    if (!path.empty())
        m_strFileName = path;
    return !m_strFileName.empty();
}
