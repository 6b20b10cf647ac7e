// The advertisement list on arbitrary bytes: the profile parse, the entry count and the fill of
// every entry (colour or tile, date and time, numbers), and the new source it may name.
#include "platform/Settings.h"
#include "web/AdList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A fixed zone keeps the date conversion from reading the zone files on every call.
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CProfileReader reader = CProfileReader::FromText(text, "AdList");
    std::vector<CAdEntry> entries = ReadAdEntries(reader);
    for (const CAdEntry& e : entries) {
        if (e.m_strFile.empty() || e.m_strSrcPath.empty() || e.m_strSrcPath.back() != '/')
            __builtin_trap();
        if (e.m_nTileSize != 1 && e.m_nTileSize != 2 && e.m_nTileSize != 4 && e.m_nTileSize != 8)
            __builtin_trap();
        if (e.m_crBackground != 0xFFFFFFFF && (e.m_crBackground >> 24) != 0)
            __builtin_trap();
    }
    if (entries.size() > static_cast<size_t>(vnw::GetSettings().adListMaxEntries))
        __builtin_trap();
    (void)reader.GetString("AdBanner", "", "NewSourcePath");
    return 0;
}
