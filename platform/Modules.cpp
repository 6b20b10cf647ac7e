#include "platform/Modules.h"

#include "platform/Icmp.h"
#include "platform/Settings.h"
#include "platform/Winsock.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace vnw {

struct ModuleRecord {
    std::string name;
    std::vector<ModuleExport> exports;
};

namespace {

std::string Fold(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Registry {
    std::mutex mutex;
    // Each name holds a stack of registrations; the last one is the visible one.
    std::map<std::string, std::vector<std::vector<ModuleExport>>> modules;
    std::set<ModuleRecord*> live;
    std::map<std::string, ModuleHooks> hooks;

    Registry()
    {
        modules[Fold("wsock32.dll")].push_back(WinsockExports());
        modules[Fold("ICMP.DLL")].push_back(IcmpExports());
    }
};

// The folder separately built modules are looked for in: the setting, else the folder of the
// binary this code is part of (the library, or a test's program).
std::string SharedModuleFolder()
{
    const std::string& configured = GetSettings().sharedModuleDir;
    if (!configured.empty())
        return configured;
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&SharedModuleFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Loads "lib<name>.so" from that folder and takes its table; empty when there is none. The
// object stays loaded for the life of the process: code of it may still be on a stack.
std::vector<ModuleExport> LoadSharedModule(const std::string& name)
{
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        return {};
    const std::string folder = SharedModuleFolder();
    if (folder.empty())
        return {};
    void* object = ::dlopen((folder + "/lib" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!object)
        return {};
    using TableFn = const ModuleExport* (*)(size_t*);
    auto table = reinterpret_cast<TableFn>(::dlsym(object, kSharedModuleTable));
    size_t count = 0;
    const ModuleExport* exports = table ? table(&count) : nullptr;
    if (!exports)
        return {};
    return std::vector<ModuleExport>(exports, exports + count);
}

Registry& GetRegistry()
{
    // Never destroyed: a detached thread may still look a symbol up at exit.
    static Registry* s_registry = new Registry;
    return *s_registry;
}

} // namespace

void RegisterModule(std::string_view name, std::vector<ModuleExport> exports)
{
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.modules[Fold(name)].push_back(std::move(exports));
}

void UnregisterModule(std::string_view name)
{
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.modules.find(Fold(name));
    if (it == r.modules.end() || it->second.empty())
        return;
    it->second.pop_back();
    if (it->second.empty())
        r.modules.erase(it);
}

ModuleHandle LoadModule(const char* name)
{
    if (!name)
        return nullptr;
    Registry& r = GetRegistry();
    std::string key = Fold(name);
    std::lock_guard lock(r.mutex);
    auto hook = r.hooks.find(key);
    if (hook != r.hooks.end() && hook->second.failLoad)
        return nullptr;
    auto it = r.modules.find(key);
    if (it == r.modules.end() || it->second.empty()) {
        std::vector<ModuleExport> shared = LoadSharedModule(key);
        if (shared.empty())
            return nullptr;
        it = r.modules.emplace(key, std::vector<std::vector<ModuleExport>> {std::move(shared)}).first;
    }
    // Every load gets a record of its own, holding the table as it was at load time.
    auto record = std::make_unique<ModuleRecord>();
    record->name = key;
    record->exports = it->second.back();
    ModuleRecord* handle = record.release();
    r.live.insert(handle);
    return handle;
}

ProcAddress FindSymbol(ModuleHandle module, const char* name)
{
    if (!module || !name)
        return nullptr;
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    if (!r.live.count(module))
        return nullptr;
    int hidden = 0;
    auto hook = r.hooks.find(module->name);
    if (hook != r.hooks.end())
        hidden = hook->second.hiddenExport;
    for (size_t i = 0; i < module->exports.size(); ++i) {
        const ModuleExport& e = module->exports[i];
        if (e.name && std::strcmp(e.name, name) == 0)
            return static_cast<int>(i) + 1 == hidden ? nullptr : e.proc;
    }
    return nullptr;
}

bool FreeModule(ModuleHandle module)
{
    if (!module)
        return false;
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    if (!r.live.erase(module))
        return false;
    delete module;
    return true;
}

void SetModuleHooks(std::string_view name, const ModuleHooks& hooks)
{
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.hooks[Fold(name)] = hooks;
}

void ClearModuleHooks()
{
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.hooks.clear();
}

ScopedModuleHooks::ScopedModuleHooks(std::string_view name, const ModuleHooks& hooks)
    : m_name(name)
{
    SetModuleHooks(name, hooks);
}

ScopedModuleHooks::~ScopedModuleHooks()
{
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    r.hooks.erase(Fold(m_name));
}

} // namespace vnw
