// The lobby's resources: the library's own (compiled in) and the optional look pack.
//
// A `ResourceModule` stands where a module handle stood: a set of string and bitmap resources
// found by numeric id. `OwnResources()` is the library's own, built from resources/ at compile
// time. The look pack "TalmRes.DLL" is a data-only file of this project's own format (below);
// no code is ever loaded from it. It is outside input: its table is checked against its size
// when it is read, its strings are cut at 511 characters, and its bitmaps are checked as DIBs
// where they are used.
//
// Pack format, all numbers little-endian:
//   8 bytes   "VNWPACK1"
//   u32       entry count (at most 4096)
//   entries   u16 kind (6 string, 2 bitmap), u16 id, u32 offset, u32 size (from the file start)
//   data      strings as Windows-1252 bytes without a terminator; bitmaps as DIBs (no file header)
// The first entry of a kind and id wins.
//
// Threads: a module is immutable once made and may be read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vnw {

class ResourceModule {
public:
    virtual ~ResourceModule() = default;
    // The string `id` for `language` (falling back to the neutral table), or null.
    virtual const std::string* FindString(unsigned id, int language = 0) const = 0;
    // The DIB of bitmap `id` (without a file header), or an empty span.
    virtual std::span<const std::uint8_t> FindBitmap(unsigned id) const = 0;
};

// The library's own resources.
const ResourceModule& OwnResources();

// A file compiled in from resources/, by its path there ("xrc/lobby.xrc"); empty when absent.
std::span<const std::uint8_t> EmbeddedFile(std::string_view path);
// The paths of the compiled-in files that begin with `prefix`.
std::vector<std::string> EmbeddedFiles(std::string_view prefix);

constexpr std::uint16_t kPackString = 6;
constexpr std::uint16_t kPackBitmap = 2;
constexpr std::size_t kMaxPackBytes = 16u << 20;
constexpr std::size_t kMaxPackEntries = 4096;
constexpr std::size_t kMaxResourceString = 511;

// Reads a pack from its bytes; null when the file is not a pack or its table does not fit.
std::unique_ptr<ResourceModule> ParseResourcePack(std::vector<std::uint8_t> bytes);
// Reads the pack at `path`; null when it is missing, too large or refused.
std::unique_ptr<ResourceModule> LoadResourcePackFile(const std::string& path);
// Looks for "TalmRes.DLL" in the working directory, then in the cache folder (a setting).
std::unique_ptr<ResourceModule> FindResourcePack();
// The cache folder the pack is looked for in second place.
std::string ResourcePackCacheDir();

// Writes a pack (for tests and for making look packs).
std::vector<std::uint8_t> BuildResourcePack(const std::map<unsigned, std::string>& strings,
    const std::map<unsigned, std::vector<std::uint8_t>>& bitmaps);

} // namespace vnw

// The handle type of the helpers that take a module: null means the library's own resources.
using HRESMODULE = const vnw::ResourceModule*;
