// Helpers of the image tests: BMP files built byte by byte, JPEGs encoded with libjpeg,
// streams over bytes, a private temporary folder, and settings restored after each test.
#pragma once

#include "platform/Settings.h"
#include "web/ImageSurface.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace imagetest {

using Bytes = std::vector<std::uint8_t>;

inline void Append16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Append32(Bytes& b, std::uint32_t v)
{
    Append16(b, v & 0xFFFF);
    Append16(b, v >> 16);
}

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP file as a writer of any kind might lay it out; every field is the test's to choose.
struct BmpFile {
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::uint32_t clrUsed = 0;
    bool fileHeader = true;
    bool autoOffset = true; // pixel offset = where the pixels start; else `pixelOffset`
    std::uint32_t pixelOffset = 0;
    Bytes masks; // after a 40-byte header, inside a longer one
    Bytes table; // the colour table as stored (3 or 4 bytes an entry)
    Bytes gap; // bytes between the table and the pixels
    Bytes pixels;

    Bytes Build() const
    {
        Bytes h;
        Append32(h, headerSize);
        if (headerSize == 12) {
            Append16(h, static_cast<std::uint32_t>(width));
            Append16(h, static_cast<std::uint32_t>(height));
            Append16(h, planes);
            Append16(h, bits);
        } else {
            Append32(h, static_cast<std::uint32_t>(width));
            Append32(h, static_cast<std::uint32_t>(height));
            Append16(h, planes);
            Append16(h, bits);
            Append32(h, compression);
            Append32(h, sizeImage);
            Append32(h, 2835);
            Append32(h, 2835);
            Append32(h, clrUsed);
            Append32(h, 0);
            if (headerSize > 40) {
                h.insert(h.end(), masks.begin(), masks.end());
                h.resize(headerSize, 0);
            } else {
                h.insert(h.end(), masks.begin(), masks.end());
            }
        }
        h.insert(h.end(), table.begin(), table.end());
        h.insert(h.end(), gap.begin(), gap.end());
        Bytes out;
        if (fileHeader) {
            const std::uint32_t offset = autoOffset ? static_cast<std::uint32_t>(14 + h.size()) : pixelOffset;
            out = {'B', 'M'};
            Append32(out, static_cast<std::uint32_t>(14 + h.size() + pixels.size()));
            Append32(out, 0);
            Append32(out, offset);
        }
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

// A read-only stream over the bytes (fmemopen); close it with fclose.
inline std::FILE* OpenBytes(const Bytes& bytes)
{
    static const std::uint8_t empty = 0;
    return ::fmemopen(const_cast<std::uint8_t*>(bytes.empty() ? &empty : bytes.data()), bytes.size(), "rb");
}

inline Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Encodes a JPEG in memory: 1 component (grey) or 3 (RGB), rows top-down.
Bytes EncodeJpeg(int width, int height, int components, const Bytes& pixels, int quality = 95);

// A private temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vnw-images-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Puts the settings back as they were when the test began.
class SettingsGuard {
public:
    SettingsGuard()
        : m_saved(vnw::GetSettings())
    {
    }
    ~SettingsGuard() { vnw::GetSettings() = m_saved; }

private:
    vnw::Settings m_saved;
};

inline std::uint8_t Red(std::uint32_t c)
{
    return c & 0xFF;
}
inline std::uint8_t Green(std::uint32_t c)
{
    return (c >> 8) & 0xFF;
}
inline std::uint8_t Blue(std::uint32_t c)
{
    return (c >> 16) & 0xFF;
}

} // namespace imagetest
