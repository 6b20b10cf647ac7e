/*
 * Keeps the pixels row by row in one vector and checks the coordinates before each single-pixel
 * access.
 */
#include "web/ImageSurface.h"

#include <algorithm>
#include <cstddef>

namespace vnw {

// The vector's size uses the clamped members, so they must stay declared before m_pixels.
ImageSurface::ImageSurface(int width, int height, std::uint32_t fill)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_pixels(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), fill)
{
}

std::uint32_t ImageSurface::GetPixel(int x, int y) const
{
    if (!Contains(x, y))
        return kInvalidColour;
    // On a surface 10 wide, (3, 2) is element 23.
    return m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width)
        + static_cast<std::size_t>(x)];
}

void ImageSurface::SetPixel(int x, int y, std::uint32_t colour)
{
    if (Contains(x, y))
        m_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width)
            + static_cast<std::size_t>(x)]
            = colour;
}

void ImageSurface::Fill(std::uint32_t colour)
{
    std::fill(m_pixels.begin(), m_pixels.end(), colour);
}

} // namespace vnw
