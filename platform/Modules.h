// Stand-in for LoadLibrary / GetProcAddress / FreeLibrary: a registry of named modules, each a
// table of named functions. Names of modules are matched without regard to case ("wsock32.dll",
// "WSOCK32.DLL"); names of functions exactly, as GetProcAddress does.
//
// Built in: "wsock32.dll" (the Windows Sockets table, platform/Winsock.h) and "ICMP.DLL" (the ICMP
// echo, platform/Icmp.h). Other layers and tests may register their own modules, or register a
// module under a built-in name to stand in for it; the previous table comes back when they
// unregister it. A name registered by no one is looked for as a separately built shared object,
// "lib<name>.so" in Settings::sharedModuleDir (else the folder of the binary the registry is part
// of), whose kSharedModuleTable function hands over its table; it stays loaded.
//
// A loaded module keeps the table it was loaded with, so replacing a registration never changes a
// handle already handed out. The test hooks are checked at every LoadModule and FindSymbol.
//
// Threads: any; one internal mutex guards the registry, the live handles and the hooks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vnw {

// The generic function pointer that FindSymbol hands out; the caller casts it to the real type.
using ProcAddress = void (*)();

struct ModuleExport {
    const char* name;
    ProcAddress proc;
};

// The C function a shared module exports: its table and the table's length.
inline constexpr const char* kSharedModuleTable = "vnw_module_exports";

// Opaque handle of a loaded module; null is "no module".
struct ModuleRecord;
using ModuleHandle = ModuleRecord*;

// Registers a module under the name (replacing, and hiding until unregistered, any earlier one).
void RegisterModule(std::string_view name, std::vector<ModuleExport> exports);
// Removes the latest registration under the name; an earlier one becomes visible again.
void UnregisterModule(std::string_view name);

// Null when no module of that name is registered, or the load hook refuses it.
ModuleHandle LoadModule(const char* name);
// Null for an unknown handle, an unknown name, or a name hidden by the hook.
ProcAddress FindSymbol(ModuleHandle module, const char* name);
// Drops one load of the module; false for an unknown handle.
bool FreeModule(ModuleHandle module);

template<typename Fn> Fn FindSymbolAs(ModuleHandle module, const char* name)
{
    return reinterpret_cast<Fn>(FindSymbol(module, name));
}

// --- test hooks ---
struct ModuleHooks {
    bool failLoad = false; // LoadModule of this module gives null
    int hiddenExport = 0; // the n-th export (1-based, in table order) is not found; 0: none
};
void SetModuleHooks(std::string_view name, const ModuleHooks& hooks);
void ClearModuleHooks();

// Sets hooks for one module for the enclosing scope.
class ScopedModuleHooks {
public:
    ScopedModuleHooks(std::string_view name, const ModuleHooks& hooks);
    ~ScopedModuleHooks();
    ScopedModuleHooks(const ScopedModuleHooks&) = delete;
    ScopedModuleHooks& operator=(const ScopedModuleHooks&) = delete;

private:
    std::string m_name;
};

} // namespace vnw
