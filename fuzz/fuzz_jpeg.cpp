// JPEG files are outside input (advertisement images): decode any bytes through libjpeg, and
// draw what was accepted; small images are also encoded again.
#include "platform/Settings.h"
#include "web/ImageJPEG.h"
#include "web/ImageSurface.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Small limits keep each run fast; the checks are the same at any size.
    vnw::GetSettings().imageMaxSide = 2048;
    vnw::GetSettings().imageMaxPixelBytes = 1 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* in = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!in)
        return 0;
    CImageJPEG image;
    const bool ok = image.ReadStream(in);
    std::fclose(in);
    if (!ok)
        return 0;
    if (image.GetDepth() != 8 || !image.GetPalette() || image.GetPalette()->GetEntryCount() > 256)
        __builtin_trap();

    vnw::ImageSurface surface(32, 32, 0);
    image.Draw(&surface, 0, 0);
    if (std::int64_t {image.GetWidth()} * image.GetHeight() <= 4096) {
        char* buffer = nullptr;
        std::size_t length = 0;
        if (std::FILE* out = ::open_memstream(&buffer, &length)) {
            if (!image.WriteStream(out))
                __builtin_trap();
            std::fclose(out);
            std::free(buffer);
        }
    }
    return 0;
}
