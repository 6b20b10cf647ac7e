// The registry store's file: whatever the file holds, the store reads it into a tree, writes one
// value, and a fresh store reads back the same tree that a memory store given the same tree
// and the same write holds.
//
// Input: the first byte's low bits pick the value's type; then, up to a NUL each, the key's
// component, the value's name and its data; the rest is the file.
#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vnw::RegKey;
using vnw::RegRoot;
using vnw::RegValue;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// One folder for the run, removed at its end. In memory where the system has a tmpfs: each
// write of the store flushes the file and its folder, which on a disk costs more than the rest
// of the input.
std::filesystem::path TempBase()
{
    std::error_code ignored;
    const std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm, ignored) && ::access(shm.c_str(), W_OK | X_OK) == 0)
        return shm;
    return std::filesystem::temp_directory_path();
}

struct TempFolder {
    std::string path;
    TempFolder()
    {
        std::string pattern = (TempBase() / "vnw-fuzz-registry-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& Folder()
{
    static const TempFolder folder;
    return folder.path;
}

std::string Take(const uint8_t*& data, const uint8_t* end)
{
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(data, 0, static_cast<size_t>(end - data)));
    if (!stop)
        stop = end;
    std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(stop - data));
    data = stop == end ? end : stop + 1;
    return text;
}

// Every key below key and every value, in order, as lines of text.
void Dump(vnw::IRegistryStore& store, const RegKey& key, std::vector<std::string>& out)
{
    for (const auto& name : store.EnumValues(key)) {
        auto value = store.GetValue(key, name);
        Check(value.has_value());
        out.push_back("V " + std::to_string(key.Parts().size()) + " " + name + " "
            + std::to_string(static_cast<int>(value->type)) + " " + value->data + " "
            + std::to_string(value->dword));
    }
    for (const auto& name : store.EnumSubKeys(key)) {
        out.push_back("K " + std::to_string(key.Parts().size()) + " " + name);
        Dump(store, key.Sub(name), out);
    }
}

// Makes the same tree in store.
void Copy(vnw::IRegistryStore& from, vnw::IRegistryStore& to, const RegKey& key)
{
    for (const auto& name : from.EnumValues(key))
        Check(to.SetValue(key, name, *from.GetValue(key, name)));
    for (const auto& name : from.EnumSubKeys(key)) {
        Check(to.CreateKey(key.Sub(name)));
        Copy(from, to, key.Sub(name));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* end = data + size;
    const int type = *data++ % 3;
    std::string component = Take(data, end);
    std::string name = Take(data, end);
    std::string bytes = Take(data, end);
    // A key component is never empty: the store's keys always have a name.
    if (component.empty())
        component = "k";
    const std::string file = Folder() + "/HKEY_CURRENT_USER.reg";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), end - data);
        Check(static_cast<bool>(out));
    }
    const RegKey root(RegRoot::CurrentUser);
    const RegKey key = RegKey::FromPath(RegRoot::CurrentUser, "Software\\Varnholt On-Line").Sub(component);
    RegValue value = type == 0 ? RegValue::String(bytes)
        : type == 1            ? RegValue::Binary(bytes)
                               : RegValue::Dword(static_cast<uint32_t>(std::hash<std::string> {}(bytes)));

    auto store = vnw::MakeFileRegistry(Folder());
    auto memory = vnw::MakeMemoryRegistry();
    Copy(*store, *memory, root);
    Check(store->SetValue(key, name, value));
    Check(memory->SetValue(key, name, value));
    Check(store->GetValue(key, name) == value);

    std::vector<std::string> written, expected;
    auto fresh = vnw::MakeFileRegistry(Folder());
    Dump(*fresh, root, written);
    Dump(*memory, root, expected);
    Check(written == expected);
    Check(fresh->GetValue(key, name) == value);
    return 0;
}
