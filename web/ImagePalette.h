// The palette of an image: up to 256 entries of red, green and blue with their entry flags, as
// a logical palette of version 0x300 holds them. On a true-colour surface it is what turns an
// image's palette indices into colours.
//
// Threads: one thread at a time (the owner of the image that holds it).
#pragma once

#include <cstdint>
#include <vector>

namespace vnw {

// One colour of a palette given as three bytes.
struct RgbTriple {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct PaletteColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t flags = 0;
};

} // namespace vnw

class CImagePalette {
public:
    static constexpr int MaxEntries = 256;
    static constexpr std::uint16_t Version = 0x300;

    CImagePalette() = default;
    virtual ~CImagePalette() = default;
    CImagePalette(const CImagePalette&) = delete;
    CImagePalette& operator=(const CImagePalette&) = delete;

    // A palette of count entries from the three arrays (entry flags 0, or `flags`). Fails when
    // this object already holds a palette, when count is not 1 to 256 or an array is missing.
    bool Create(int count, const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
        std::uint8_t flags = 0);
    // Grey steps: entry i is i * 256 / count in all three colours. Fails as Create does.
    bool SetGreyPalette(int count);

    // Whether the object holds a palette.
    bool IsCreated() const { return !m_entries.empty(); }
    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }
    const std::vector<vnw::PaletteColour>& Entries() const { return m_entries; }

    // The entry with the least squared distance to the colour; the lowest index among equals.
    // -1 without a palette.
    int GetNearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;
    // Entry `index` (0-255); false outside that range or past the palette's end.
    bool GetRGB(int index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const;

private:
    std::vector<vnw::PaletteColour> m_entries;
};
