// The Winsock manager's tables of socket objects.
//
// SockMap: 256 entries {handle, object, tag}; linear scans. A free entry has a null object, a
// removed one also handle -1. The tag is the kind for listeners, else -1.
// SockTable: a SockMap plus the open handles in the order they were added.
//
// Threads: a SockMap takes no lock (the manager's lock guards its maps); a SockTable takes its
// own lock, always inside the manager's (order: manager, then table).
#pragma once

#include "platform/CriticalSection.h"
#include "protocol/RQComSoc.h"

#include <array>

class SockMap {
public:
    static constexpr int kCapacity = 256;

    struct Entry {
        int handle = -1;
        RQSocketPtr object;
        int tag = -1;
    };

    // Index of the new entry; -1 with last error 11003 when all are used.
    int Add(int handle, RQSocketPtr object, int tag);
    // Index of the first match; -1 with last error 11002.
    int FindHandle(int handle);
    int FindObject(const RQComSoc* object);
    // Frees the entry and hands its object back.
    RQSocketPtr Remove(int index);
    const Entry& At(int index) const { return m_entries[index]; }
    int GetCount() const { return m_nCount; }
    int GetLastError() const { return m_nLastError; }

private:
    std::array<Entry, kCapacity> m_entries;
    int m_nCount = 0;
    int m_nLastError = 0;
};

class SockTable {
public:
    // -1 when the object has no handle or the map is full.
    int Add(const RQSocketPtr& object);
    // Removes the object found by pointer; null when it is not there.
    RQSocketPtr Remove(const RQComSoc* object);
    // The object registered with that handle, or null.
    RQSocketPtr FindHandle(int handle);
    // Removes and hands back every object (for the forced purge).
    template<typename Fn> void RemoveAll(Fn&& each)
    {
        vnw::CriticalSectionLock lock(m_cs);
        for (int i = 0; i < SockMap::kCapacity; ++i)
            if (m_map.At(i).object)
                each(m_map.Remove(i));
        m_nHandles = 0;
    }
    int GetCount();
    int GetLastError() { return m_map.GetLastError(); }

private:
    vnw::CriticalSection m_cs;
    SockMap m_map;
    std::array<int, SockMap::kCapacity> m_handles {};
    int m_nHandles = 0;
};
