/*
 * Serves the resources compiled into the library, either by numeric id or by path. The first call
 * of `OwnResources` indexes the string rows and the numbered bitmaps into two maps, and later
 * lookups only read them, so threads need no lock. `EmbeddedFile` and `EmbeddedFiles` bypass that
 * index and scan the file table directly. Bitmap and file bytes are handed out as views, not
 * copies.
 */
#include "lobby/look/Resources.h"

#include "lobby/look/Dib.h"

#include <cstdlib>

namespace vnw {

namespace embedded {
struct File {
    const char* path;
    const std::uint8_t* data;
    std::size_t size;
};
extern const File g_files[];
extern const std::size_t g_fileCount;
} // namespace embedded

namespace {

struct StringRow {
    unsigned id;
    int language;
    const char* text;
    std::size_t size;
};

// `sizeof` counts a literal's terminator, hence the - 1: "Yes" gives 3. Zero bytes inside a text
// survive, which strlen would cut.
#define VNW_STRING(id, language, text) {id, language, text, sizeof(text) - 1},
const StringRow k_strings[] = {
#include "resources/strings/Strings.inc"
};
#undef VNW_STRING

class OwnModule final : public ResourceModule {
public:
    OwnModule()
    {
        // try_emplace keeps the first row when an id and language repeat.
        for (const StringRow& row : k_strings)
            m_strings.try_emplace({row.id, row.language}, row.text, row.size);
        for (std::size_t i = 0; i < embedded::g_fileCount; ++i) {
            // Bitmaps are stored as .bmp files named by their id: "bitmaps/451.bmp".
            std::string_view path = embedded::g_files[i].path;
            if (!path.starts_with("bitmaps/") || !path.ends_with(".bmp"))
                continue;
            // Skips the 8 characters of "bitmaps/"; strtoul stops at the dot, so "bitmaps/451.bmp"
            // gives 451. A name without a leading number gives 0 and is left out.
            const unsigned id = static_cast<unsigned>(std::strtoul(path.data() + 8, nullptr, 10));
            if (id != 0)
                m_bitmaps.try_emplace(
                    id, SkipBitmapFileHeader({embedded::g_files[i].data, embedded::g_files[i].size}));
        }
    }

    const std::string* FindString(unsigned id, int language) const override
    {
        auto it = m_strings.find({id, language});
        // Language 0 is the neutral table, so a second search for it would be pointless.
        if (it == m_strings.end() && language != 0)
            it = m_strings.find({id, 0});
        return it == m_strings.end() ? nullptr : &it->second;
    }

    std::span<const std::uint8_t> FindBitmap(unsigned id) const override
    {
        auto it = m_bitmaps.find(id);
        return it == m_bitmaps.end() ? std::span<const std::uint8_t> {} : it->second;
    }

private:
    std::map<std::pair<unsigned, int>, std::string> m_strings;
    std::map<unsigned, std::span<const std::uint8_t>> m_bitmaps;
};

} // namespace

const ResourceModule& OwnResources()
{
    // Never destroyed: it is first made long after the process's end was hooked, so it would go
    // before that hook has stopped the UI thread, which may still be painting with it.
    static const OwnModule& s_own = *new OwnModule;
    return s_own;
}

std::span<const std::uint8_t> EmbeddedFile(std::string_view path)
{
    for (std::size_t i = 0; i < embedded::g_fileCount; ++i)
        if (path == embedded::g_files[i].path)
            return {embedded::g_files[i].data, embedded::g_files[i].size};
    return {};
}

// Paths come in table order; an empty prefix matches every file.
std::vector<std::string> EmbeddedFiles(std::string_view prefix)
{
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < embedded::g_fileCount; ++i)
        if (std::string_view(embedded::g_files[i].path).starts_with(prefix))
            paths.emplace_back(embedded::g_files[i].path);
    return paths;
}

} // namespace vnw
