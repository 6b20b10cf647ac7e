// An image read from a BMP or JPEG file, or made empty, as a DIB with its palette: the facade
// that picks the implementation by the file's type and forwards to it.
//
// Threads: one thread at a time (the image's owner).
#pragma once

#include "web/ImageImpl.h"

#include <memory>
#include <string>

class CImage {
public:
    // Image types; only BMP and JPG have an implementation.
    static constexpr int TypeNone = -1;
    static constexpr int TypeBMP = 0;
    static constexpr int TypeJPG = 1;
    static constexpr int TypeGIF = 2;
    static constexpr int TypeXPM = 3;
    static constexpr int TypePNG = 4;

    CImage() = default;
    // Reads the file; type -1 takes it from the file name's extension.
    explicit CImage(const std::string& path, int type = TypeNone);
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;
    virtual ~CImage();

    virtual int GetEffWidth() const;
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual int GetDepth() const;
    virtual int GetFlags() const;
    virtual bool IsInside(int x, int y) const;
    // Without an implementation, makes a BMP one with no file name first.
    virtual bool Create(int width, int height, int depth, int flags);
    // Replaces the implementation by one of `type` (-1: from the path's extension, written
    // back); false, and no implementation, for a type other than BMP or JPG.
    virtual bool CreateImpl(const std::string& path, int& type);
    virtual bool Draw(
        vnw::ImageSurface* surface, int x, int y, int cx = -1, int cy = -1, int sx = 0, int sy = 0) const;
    virtual bool Stretch(
        vnw::ImageSurface* surface, int x, int y, int cx = -1, int cy = -1, int sx = 0, int sy = 0) const;
    virtual int GetIndex(int x, int y) const;
    virtual bool GetRGB(int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const;
    virtual bool SetIndex(int x, int y, int index);
    virtual bool SetRGB(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    virtual bool SetPalette(int count, const std::uint8_t* red, const std::uint8_t* green = nullptr,
        const std::uint8_t* blue = nullptr);
    virtual bool SetPalette(int count, const vnw::RgbTriple* rgb);
    virtual bool SetPalette(std::unique_ptr<CImagePalette> palette);
    virtual CImagePalette* GetPalette() const;
    // An implementation that holds a DIB.
    virtual bool IsValid() const;
    virtual CImageImpl* GetImpl() const { return m_pImpl.get(); }
    virtual std::uint8_t* GetBits() const;

    // Cuts the picture down to its top-left part of at most width x height pixels (see
    // CImageImpl::KeepTopLeft).
    bool KeepTopLeft(int width, int height) { return m_pImpl && m_pImpl->KeepTopLeft(width, height); }

    // Reads the file again through an implementation of its type (-1: by extension), reusing
    // the implementation when it has that type.
    bool ReadFile(const std::string& path, int type = TypeNone);

    int GetType() const { return m_nType; }
    const std::string& GetFileName() const { return m_strFileName; }

    // The type of the text after the last "." (without regard to case); -1 when there is none
    // or it is not a known type.
    static int GetTypeFromExtension(const std::string& path);

private:
    int m_nType = TypeNone;
    std::string m_strFileName;
    std::unique_ptr<CImageImpl> m_pImpl;
};
