// The look pack and the DIBs in it are outside input: a pack is parsed, and every DIB (the
// input itself, and each bitmap of a pack) is checked and, when accepted, decoded.
#include "lobby/look/Dib.h"
#include "lobby/look/Resources.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void Decode(std::span<const std::uint8_t> bytes)
{
    vnw::DibInfo dib;
    if (vnw::ParseDib(bytes, dib) != vnw::DibError::None)
        return;
    const std::vector<std::uint8_t> rgb = vnw::DecodeDibRgb(dib);
    if (rgb.size() != std::size_t {dib.width} * dib.height * 3)
        __builtin_trap();
    (void)vnw::DibPalette(dib);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Decode({data, size});
    if (auto pack = vnw::ParseResourcePack(std::vector<std::uint8_t>(data, data + size))) {
        for (unsigned id = 0; id < 16; ++id) {
            Decode(pack->FindBitmap(id));
            (void)pack->FindString(id);
        }
    }
    return 0;
}
