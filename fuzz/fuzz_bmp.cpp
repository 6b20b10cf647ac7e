// BMP files are outside input (advertisement images): read any bytes as a BMP, and draw,
// stretch, write and read back what was accepted.
#include "platform/Settings.h"
#include "web/Dib.h"
#include "web/ImageBMP.h"
#include "web/ImageSurface.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Small limits keep each run fast; the checks are the same at any size.
    vnw::GetSettings().imageMaxSide = 2048;
    vnw::GetSettings().imageMaxPixelBytes = 4 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* in = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!in)
        return 0;
    CImageBMP image;
    const bool ok = image.ReadStream(in);
    std::fclose(in);
    if (!ok)
        return 0;

    vnw::ImageSurface surface(32, 32, 0);
    image.Draw(&surface, -3, 2);
    image.Stretch(&surface, 1, 1, 40, 7, 1, 0);
    image.SetTransparentIndex(0);
    image.Stretch(&surface, 0, 0, 16, 16);
    std::uint8_t r, g, b;
    image.GetRGB(image.GetWidth() - 1, image.GetHeight() - 1, r, g, b);
    image.SetRGB(0, 0, 1, 2, 3);

    // What was accepted is written out whole and reads back the same size.
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = ::open_memstream(&buffer, &length);
    if (!out)
        return 0;
    const bool written = WriteDIB(out, image.GetDIB());
    std::fclose(out);
    if (!written)
        __builtin_trap();
    std::FILE* back = ::fmemopen(buffer, length, "rb");
    CImageBMP again;
    if (!back || !again.ReadStream(back) || again.GetWidth() != image.GetWidth()
        || again.GetHeight() != image.GetHeight() || again.GetDepth() != image.GetDepth())
        __builtin_trap();
    std::fclose(back);
    std::free(buffer);
    return 0;
}
