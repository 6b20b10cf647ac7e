// What the banner's GUI tests and its benchmark share: BMP files built by hand and an echo that
// always answers.
#pragma once

#include "web/AdBanner.h"

#include <cstdint>
#include <functional>
#include <string>

namespace bannertest {

// The bytes of a row of a 24-bit BMP: three a pixel, padded to four.
inline int BmpRowBytes(int width)
{
    return (width * 3 + 3) & ~3;
}

// The file and info headers of a bottom-up 24-bit BMP; its rows follow them.
inline std::string BmpHeaders(int width, int height)
{
    const uint32_t image = static_cast<uint32_t>(BmpRowBytes(width) * height);
    std::string out = "BM";
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    for (uint32_t v : {54 + image, 0u, 54u, 40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)})
        put(v, 4);
    put(1, 2);
    put(24, 2);
    for (uint32_t v : {0u, image, 0u, 0u, 0u, 0u})
        put(v, 4);
    return out;
}

// A 24-bit BMP of one colour.
inline std::string MakeBmp(int width, int height, uint32_t colour)
{
    const int row = BmpRowBytes(width);
    std::string out = BmpHeaders(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            out.push_back(static_cast<char>((colour >> 16) & 0xFF));
            out.push_back(static_cast<char>((colour >> 8) & 0xFF));
            out.push_back(static_cast<char>(colour & 0xFF));
        }
        out.append(static_cast<size_t>(row - width * 3), '\0');
    }
    return out;
}

// Loopback answers at once; an ICMP socket may not be permitted where the tests run.
class LoopbackPinger : public IBannerPinger {
public:
    bool Load() override { return true; }
    void Unload() override { }
    int PingHostOnce(const std::string&, const std::function<bool()>&) override { return 1; }
};

} // namespace bannertest
