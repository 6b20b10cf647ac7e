// The profile-file reader on arbitrary bytes: parse, look up, change, write and read back.
#include "platform/ProfileFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vnw::ProfileFile file = vnw::ProfileFile::Parse(text);
    for (const auto& section : file.Sections()) {
        for (const auto& key : file.Keys(section)) {
            (void)file.GetString(section, key, "");
            (void)file.GetInt(section, key, -1);
        }
    }
    // Use the first line as a section, key and value to change, then read the result back.
    std::string_view first = text.substr(0, text.find('\n'));
    std::string name(first.substr(0, 16));
    if (file.Set(name, name, first)) {
        vnw::ProfileFile again = vnw::ProfileFile::Parse(file.Serialize());
        auto value = again.Get(name, name);
        if (!value)
            __builtin_trap();
    }
    file.DeleteKey(name, name);
    file.DeleteSection(name);
    (void)file.Serialize();
    return 0;
}
