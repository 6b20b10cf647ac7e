// The implementation base of the image classes: it owns the packed DIB of one image and its
// palette, and does the pixel work and the drawing. CImageBMP and CImageJPEG add the reading
// and writing of their files.
//
// Coordinates of the pixel operations count DIB rows: y 0 is the bottom row of the picture.
// Draw and Stretch take their source position from the picture's top-left corner, as it is
// shown, and draw onto a vnw::ImageSurface.
//
// Threads: one thread at a time (the image's owner).
#pragma once

#include "web/Dib.h"
#include "web/ImagePalette.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vnw {

class ImageSurface;

// Where the image classes show their one box, "CImageImpl::imagePalette already exists!"
// (the lobby installs its message box here; without one the text is dropped). Threads: any;
// the presenter is called on the thread that sets the palette.
void SetImageBoxPresenter(std::function<void(const std::string& text)> presenter);

} // namespace vnw

class CImageImpl {
public:
    // Bits of m_nFlags.
    static constexpr int FlagIndexed = 1; // pixels are palette indices that SetRGB must map
    static constexpr int FlagPalette = 2;

    CImageImpl() = default;
    CImageImpl(const CImageImpl&) = delete;
    CImageImpl& operator=(const CImageImpl&) = delete;
    virtual ~CImageImpl();

    virtual bool IsInside(int x, int y) const;
    // A new zero-filled DIB (CreateDIB); a negative `flags` stores 2 above 8 bits, else 0. The
    // old DIB and palette go first, also when this fails.
    virtual bool Create(int width, int height, int depth, int flags);
    // The byte at (x, y) of an image of at most 8 bits (for fewer bits, the whole byte that holds
    // the pixel); -1 outside or above 8 bits.
    virtual int GetIndex(int x, int y) const;
    // With a palette, the palette entry of GetIndex; without, the three bytes at (x, y) as blue,
    // green, red. False outside.
    virtual bool GetRGB(int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const;
    // Sets the byte that GetIndex reads; false (nothing set) outside or above 8 bits.
    virtual bool SetIndex(int x, int y, int index);
    // Palette-index images: the palette's nearest entry through SetIndex (false without a
    // palette); others: the three bytes as blue, green, red. False outside.
    virtual bool SetRGB(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    virtual bool ReadFile(const std::string& path);
    virtual bool SaveFile(const std::string& path);

    // Copies the picture's part at (sx, sy), cx x cy pixels (-1: the image's width or height),
    // to (x, y) of the surface, clipped to both. False without a DIB; true without a surface.
    bool Draw(
        vnw::ImageSurface* surface, int x, int y, int cx = -1, int cy = -1, int sx = 0, int sy = 0) const;
    // Stretches the picture from (sx, sy) to its end over cx x cy pixels at (x, y), nearest
    // pixel. With a transparent index, pixels of that index leave the surface as it was.
    bool Stretch(
        vnw::ImageSurface* surface, int x, int y, int cx = -1, int cy = -1, int sx = 0, int sy = 0) const;

    // Takes the palette (none: false), sets flags bits 0 and 1 and rewrites the colour table as
    // palette indices.
    bool SetPalette(std::unique_ptr<CImagePalette> palette);
    // A new palette of count entries from the arrays; green and blue default to the array
    // before them.
    bool SetPalette(int count, const std::uint8_t* red, const std::uint8_t* green = nullptr,
        const std::uint8_t* blue = nullptr);
    // The same from triples (at most 256 are used); an existing palette is replaced after the box.
    bool SetPalette(int count, const vnw::RgbTriple* rgb);
    CImagePalette* GetPalette() const { return m_pPalette.get(); }

    bool HasDIB() const { return !m_pDIB.empty(); }
    const DibBlock& GetDIB() const { return m_pDIB; }
    std::uint8_t* GetBits() { return m_pBits; }
    const std::uint8_t* GetBits() const { return m_pBits; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetDepth() const { return m_nDepth; }
    int GetFlags() const { return m_nFlags; }
    int GetEffWidth() const { return m_nEffWidth; }
    int GetTransparentIndex() const { return m_nTransparentIndex; }
    void SetTransparentIndex(int index) { m_nTransparentIndex = index; }

    // The colour the pixel at (x, y) shows as, 0x00BBGGRR; false outside or without a DIB.
    bool GetPixelColour(int x, int y, std::uint32_t& colour) const;

    // Cuts the picture down to its top-left part of at most width x height pixels, keeping
    // palette and flags: all that an area of that size shows of it. False (the image unchanged)
    // without a DIB or when the smaller block cannot be allocated.
    bool KeepTopLeft(int width, int height);

protected:
    // Makes `dib` the image's DIB: size, depth and row length from its header, m_pBits after its
    // table. False (and no DIB) when the block is not usable.
    bool AdoptDIB(DibBlock dib);
    // Drops DIB and palette: no image, width and height 0.
    void FreeImage();
    // The palette index of one pixel of an image of at most 8 bits, whatever its bit count.
    int PixelIndex(int x, int y) const;

    std::uint8_t* m_pBits = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nDepth = 0;
    int m_nFlags = 0;
    int m_nEffWidth = 0;
    DibBlock m_pDIB;
    int m_nTransparentIndex = -1;
    std::unique_ptr<CImagePalette> m_pPalette;
};

// An implementation read from and saved to a file; a non-empty path given to ReadFile or
// SaveFile replaces the stored one.
class CImageFileImpl : public CImageImpl {
public:
    explicit CImageFileImpl(std::string path)
        : m_strFileName(std::move(path))
    {
    }
    const std::string& GetFileName() const { return m_strFileName; }

protected:
    // Takes a non-empty path as the file name; false when there is still none.
    bool UsePath(const std::string& path);

    std::string m_strFileName;
};
