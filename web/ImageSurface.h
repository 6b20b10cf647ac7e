// A true-colour drawing target in memory that the image classes draw onto in place of a device
// context: rows top-down, each pixel a colour 0x00BBGGRR (red in the low byte). The lobby
// copies it to the screen; tests read its pixels without a display.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace vnw {

constexpr std::uint32_t RgbColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return std::uint32_t {red} | (std::uint32_t {green} << 8) | (std::uint32_t {blue} << 16);
}

constexpr std::uint32_t kInvalidColour = 0xFFFFFFFF;

class ImageSurface {
public:
    // A surface of width x height pixels (negative sizes give an empty surface) filled with `fill`.
    ImageSurface(int width, int height, std::uint32_t fill = RgbColour(255, 255, 255));

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }

    // kInvalidColour outside the surface.
    std::uint32_t GetPixel(int x, int y) const;
    // Nothing outside the surface.
    void SetPixel(int x, int y, std::uint32_t colour);
    void Fill(std::uint32_t colour);

    const std::vector<std::uint32_t>& Pixels() const { return m_pixels; }

private:
    int m_width;
    int m_height;
    std::vector<std::uint32_t> m_pixels;
};

} // namespace vnw
