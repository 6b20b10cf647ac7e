// Stand-in for the registry: keys and typed values under HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, with the key and value names the library has always used.
//
// A key is a root and a list of components. Each component is one key name whatever it holds:
// a member name or a tag sent by a server that contains a backslash stays one component and can
// never reach another key. Names of keys and values compare without regard to case, as in the
// registry; the spelling of the first write is kept.
//
// The file store keeps each root in one text file under the config folder and replaces the
// file atomically on every change, so a crash mid-write leaves the previous settings whole. It
// re-reads the file whenever it changed on disk, so two stores (or two processes) see each
// other's writes. Each change reads, changes and replaces the file under a lock across
// processes (the file HKEY_*.reg.lock beside it), so no process loses another's change; readers
// take no lock and see the old file or the new one. The memory store is the same tree without
// files, for tests.
//
// Threads: every member may be called from any thread; each store guards its tree with its own
// mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vnw {

enum class RegRoot { CurrentUser, LocalMachine };

class RegKey {
public:
    explicit RegKey(RegRoot root, std::vector<std::string> parts = {});
    // A fixed path of the library's own, split at its backslashes ("Software\\Varnholt On-Line").
    static RegKey FromPath(RegRoot root, std::string_view path);

    // The key below this one named exactly component, backslashes and all.
    RegKey Sub(std::string component) const;

    RegRoot Root() const { return m_root; }
    const std::vector<std::string>& Parts() const { return m_parts; }

private:
    RegRoot m_root;
    std::vector<std::string> m_parts;
};

struct RegValue {
    enum class Type { String, Dword, Binary };
    Type type = Type::String;
    std::string data; // String and Binary
    uint32_t dword = 0; // Dword

    static RegValue String(std::string text) { return {Type::String, std::move(text), 0}; }
    static RegValue Dword(uint32_t value) { return {Type::Dword, {}, value}; }
    static RegValue Binary(std::string bytes) { return {Type::Binary, std::move(bytes), 0}; }
    bool operator==(const RegValue&) const = default;
};

class IRegistryStore {
public:
    virtual ~IRegistryStore() = default;

    virtual std::optional<RegValue> GetValue(const RegKey& key, const std::string& name) = 0;
    // Creates the key and its parents as needed.
    virtual bool SetValue(const RegKey& key, const std::string& name, const RegValue& value) = 0;
    // True when the value is gone afterwards (also when it never existed).
    virtual bool DeleteValue(const RegKey& key, const std::string& name) = 0;
    virtual bool CreateKey(const RegKey& key) = 0;
    virtual bool KeyExists(const RegKey& key) = 0;
    // Names of the direct sub-keys and of the values, in the order of their first writing.
    virtual std::vector<std::string> EnumSubKeys(const RegKey& key) = 0;
    virtual std::vector<std::string> EnumValues(const RegKey& key) = 0;
    // Deletes the key with all its sub-keys and values; true when it is gone afterwards.
    virtual bool DeleteKey(const RegKey& key) = 0;
};

// A store without files.
std::shared_ptr<IRegistryStore> MakeMemoryRegistry();
// A store whose roots are the files HKEY_CURRENT_USER.reg and HKEY_LOCAL_MACHINE.reg in folder.
std::shared_ptr<IRegistryStore> MakeFileRegistry(const std::string& folder);

// The process's store: the one installed, else a file store in ConfigFolder(), made on first use.
std::shared_ptr<IRegistryStore> GetRegistry();
// Installs a store (tests install a memory store); null goes back to the default.
void SetRegistry(std::shared_ptr<IRegistryStore> store);

// Typed helpers over GetRegistry(), with the class library's profile semantics: a missing value,
// or one of another type, reads as the default.
uint32_t RegGetDword(const RegKey& key, const std::string& name, uint32_t defaultValue);
std::string RegGetString(const RegKey& key, const std::string& name, const std::string& defaultValue);
bool RegSetDword(const RegKey& key, const std::string& name, uint32_t value);
bool RegSetString(const RegKey& key, const std::string& name, const std::string& value);

} // namespace vnw
