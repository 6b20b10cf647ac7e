#include "platform/NamedMutex.h"

#include <chrono>
#include <map>

namespace vnw {

namespace {

struct NameTable {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<NamedMutex>> mutexes;
};

NameTable& GetNameTable()
{
    // Never destroyed: a detached worker may still drop its mutex at exit.
    static NameTable* s_table = new NameTable;
    return *s_table;
}

} // namespace

NamedMutex::NamedMutex(std::string name)
    : m_name(std::move(name))
{
}

NamedMutex::~NamedMutex()
{
    if (m_name.empty())
        return;
    NameTable& table = GetNameTable();
    std::lock_guard lock(table.mutex);
    auto it = table.mutexes.find(m_name);
    // A new mutex may already carry the name if this one died between lookup and erase.
    if (it != table.mutexes.end() && it->second.expired())
        table.mutexes.erase(it);
}

std::shared_ptr<NamedMutex> NamedMutex::Create(const std::string& name)
{
    if (name.empty())
        return std::shared_ptr<NamedMutex>(new NamedMutex(std::string()));
    NameTable& table = GetNameTable();
    std::lock_guard lock(table.mutex);
    std::weak_ptr<NamedMutex>& slot = table.mutexes[name];
    if (auto living = slot.lock())
        return living;
    std::shared_ptr<NamedMutex> made(new NamedMutex(name));
    slot = made;
    return made;
}

bool NamedMutex::Lock(int timeoutMs)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    if (m_count > 0 && m_owner == self) {
        ++m_count;
        return true;
    }
    auto free = [this] { return m_count == 0; };
    if (timeoutMs < 0)
        m_released.wait(lock, free);
    else if (!m_released.wait_for(lock, std::chrono::milliseconds(timeoutMs), free))
        return false;
    m_owner = self;
    m_count = 1;
    return true;
}

void NamedMutex::Unlock()
{
    {
        std::lock_guard lock(m_mutex);
        // Only the owner may release it, as with a Win32 mutex.
        if (m_count == 0 || m_owner != std::this_thread::get_id())
            return;
        if (--m_count > 0)
            return;
        m_owner = std::thread::id();
    }
    m_released.notify_one();
}

} // namespace vnw
