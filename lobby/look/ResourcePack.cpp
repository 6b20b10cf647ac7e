/*
 * Finds, reads and writes look packs. FindResourcePack tries two places through
 * LoadResourcePackFile, which gathers a file's bytes and hands them to ParseResourcePack; that
 * wraps them in a PackModule and gives it out only when Index accepts the whole table. Strings are
 * copied out of the bytes, but bitmaps stay views into them, so a module keeps its bytes unchanged
 * for life. BuildResourcePack goes the other way and lays down the header, table and data that
 * Index reads.
 */
#include "lobby/look/Resources.h"

#include "platform/Settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vnw {

namespace {

class PackModule final : public ResourceModule {
public:
    explicit PackModule(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }

    // Checks the header, then walks the table and fills both maps in one pass. A false result may
    // leave the maps half filled, so the caller has to drop the module, as ParseResourcePack does.
    bool Index()
    {
        const std::size_t size = m_bytes.size();
        // The size is tested first, so the eight compared bytes and the count at offset 8 are
        // known to exist.
        if (size < 12 || size > kMaxPackBytes || std::memcmp(m_bytes.data(), "VNWPACK1", 8) != 0)
            return false;
        const std::uint32_t count = Le32(8);
        // The whole table must fit before the loop reads any entry: 2 entries need 12 + 2 * 12 =
        // 36 bytes.
        if (count > kMaxPackEntries || 12 + std::uint64_t {count} * 12 > size)
            return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = 12 + std::size_t {i} * 12;
            const std::uint16_t kind = Le16(at);
            const std::uint16_t id = Le16(at + 2);
            const std::uint32_t offset = Le32(at + 4);
            const std::uint32_t length = Le32(at + 8);
            // Added in 64 bits, since offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
            // bits and pass. One bad entry refuses the whole pack, even if its kind is neither
            // string nor bitmap.
            if (std::uint64_t {offset} + length > size)
                return false;
            const std::span<const std::uint8_t> data {m_bytes.data() + offset, length};
            if (kind == kPackString) {
                const std::size_t kept = std::min<std::size_t>(length, kMaxResourceString);
                // try_emplace leaves an existing key alone, which is how the first entry wins.
                m_strings.try_emplace(id, reinterpret_cast<const char*>(data.data()), kept);
            } else if (kind == kPackBitmap) {
                m_bitmaps.try_emplace(id, data);
            }
        }
        return true;
    }

    // The language is ignored, because a pack entry carries only a kind and an id.
    const std::string* FindString(unsigned id, int) const override
    {
        auto it = m_strings.find(id);
        return it == m_strings.end() ? nullptr : &it->second;
    }

    std::span<const std::uint8_t> FindBitmap(unsigned id) const override
    {
        auto it = m_bitmaps.find(id);
        return it == m_bitmaps.end() ? std::span<const std::uint8_t> {} : it->second;
    }

private:
    // Does no bounds check: Index has to prove that the bytes exist before it asks for them. Bytes
    // 34 12 (hex) give 0x1234.
    std::uint16_t Le16(std::size_t at) const
    {
        return static_cast<std::uint16_t>(m_bytes[at] | (m_bytes[at + 1] << 8));
    }
    std::uint32_t Le32(std::size_t at) const
    {
        return static_cast<std::uint32_t>(Le16(at)) | (static_cast<std::uint32_t>(Le16(at + 2)) << 16);
    }

    // Must not grow or be replaced after Index, because the spans in m_bitmaps point into its
    // buffer.
    std::vector<std::uint8_t> m_bytes;
    std::map<unsigned, std::string> m_strings;
    std::map<unsigned, std::span<const std::uint8_t>> m_bitmaps;
};

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    PutLe16(out, static_cast<std::uint16_t>(v));
    PutLe16(out, static_cast<std::uint16_t>(v >> 16));
}

} // namespace

std::unique_ptr<ResourceModule> ParseResourcePack(std::vector<std::uint8_t> bytes)
{
    auto pack = std::make_unique<PackModule>(std::move(bytes));
    if (!pack->Index())
        return nullptr;
    return pack;
}

std::unique_ptr<ResourceModule> LoadResourcePackFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return nullptr;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t n;
    bool tooLarge = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Tested before the append, so the vector never holds more than the limit; a file of
        // exactly 16777216 bytes still passes.
        if (bytes.size() + n > kMaxPackBytes) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
    if (tooLarge)
        return nullptr;
    return ParseResourcePack(std::move(bytes));
}

std::string ResourcePackCacheDir()
{
    const std::string& configured = GetSettings().lookPackCacheDir;
    if (!configured.empty())
        return configured;
    // Only an absolute path counts; a relative or empty value falls through to HOME.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::string(cache) + "/VarnholtNW/vhlcache";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.cache/VarnholtNW/vhlcache";
    return {};
}

std::unique_ptr<ResourceModule> FindResourcePack()
{
    // The working directory as the C library reports it, at most 260 characters, as before.
    char cwd[261];
    // getcwd fails when the path and its terminator do not fit the buffer; the working directory
    // is then skipped.
    if (getcwd(cwd, sizeof cwd)) {
        // A file that is there but refused also gives null, so the search goes on to the cache
        // folder.
        if (auto pack = LoadResourcePackFile(std::string(cwd) + "/TalmRes.DLL"))
            return pack;
    }
    const std::string cache = ResourcePackCacheDir();
    if (cache.empty())
        return nullptr;
    return LoadResourcePackFile(cache + "/TalmRes.DLL");
}

std::vector<std::uint8_t> BuildResourcePack(const std::map<unsigned, std::string>& strings,
    const std::map<unsigned, std::vector<std::uint8_t>>& bitmaps)
{
    std::vector<std::uint8_t> out = {'V', 'N', 'W', 'P', 'A', 'C', 'K', '1'};
    const std::size_t count = strings.size() + bitmaps.size();
    PutLe32(out, static_cast<std::uint32_t>(count));
    // Data starts right behind the table, so the offsets are known before any data is written:
    // with 2 entries the first is at 36.
    std::uint32_t offset = static_cast<std::uint32_t>(12 + count * 12);
    std::vector<std::uint8_t> data;
    auto entry = [&](std::uint16_t kind, unsigned id, std::span<const std::uint8_t> bytes) {
        PutLe16(out, kind);
        PutLe16(out, static_cast<std::uint16_t>(id));
        // Taken before this entry's bytes are appended. With 2 entries, a first one of 5 bytes is
        // at 36 and the second at 41.
        PutLe32(out, offset + static_cast<std::uint32_t>(data.size()));
        PutLe32(out, static_cast<std::uint32_t>(bytes.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
    };
    for (const auto& [id, text] : strings)
        entry(kPackString, id, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    for (const auto& [id, dib] : bitmaps)
        entry(kPackBitmap, id, dib);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace vnw
