/*
 * Fills a palette once and answers look-ups in both directions, index to colour and colour to
 * nearest index. A grey palette goes through Create as well, so the same checks hold for it.
 */
#include "web/ImagePalette.h"

bool CImagePalette::Create(int count, const std::uint8_t* red, const std::uint8_t* green,
    const std::uint8_t* blue, std::uint8_t flags)
{
    if (IsCreated() || count < 1 || count > MaxEntries || !red || !green || !blue)
        return false;
    m_entries.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        m_entries[static_cast<std::size_t>(i)] = {red[i], green[i], blue[i], flags};
    return true;
}

bool CImagePalette::SetGreyPalette(int count)
{
    if (count < 1 || count > MaxEntries)
        return false;
    std::uint8_t grey[MaxEntries];
    // 256 entries give the greys 0 to 255; 16 entries give 0, 16 and so on up to 240, so the last
    // is not full white.
    for (int i = 0; i < count; ++i)
        grey[i] = static_cast<std::uint8_t>(i * 256 / count);
    return Create(count, grey, grey, grey);
}

int CImagePalette::GetNearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const
{
    int best = -1;
    long bestDistance = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const auto& e = m_entries[i];
        const long dr = long {e.red} - red;
        const long dg = long {e.green} - green;
        const long db = long {e.blue} - blue;
        const long distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equals; best < 0 lets the first entry
        // in whatever its distance.
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

bool CImagePalette::GetRGB(int index, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const
{
    if (index < 0 || index >= MaxEntries || index >= GetEntryCount())
        return false;
    const auto& e = m_entries[static_cast<std::size_t>(index)];
    red = e.red;
    green = e.green;
    blue = e.blue;
    return true;
}
