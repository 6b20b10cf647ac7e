/*
 * Registers socket objects in a fixed array in which a null object marks a free slot. SockTable
 * adds a lock and a dense list of handles in the order of adding, and changes both together under
 * that lock.
 */
#include "protocol/SockMap.h"

// Takes the lowest free slot, so an index is reused after a Remove and identifies an object only
// while it is registered.
int SockMap::Add(int handle, RQSocketPtr object, int tag)
{
    for (int i = 0; i < kCapacity; ++i) {
        Entry& e = m_entries[i];
        if (!e.object) {
            e.handle = handle;
            e.object = std::move(object);
            e.tag = tag;
            ++m_nCount;
            return i;
        }
    }
    m_nLastError = RQ_ERR_TABLE_FULL;
    return -1;
}

int SockMap::FindHandle(int handle)
{
    for (int i = 0; i < kCapacity; ++i)
        if (m_entries[i].object && m_entries[i].handle == handle)
            return i;
    m_nLastError = RQ_ERR_NOT_FOUND;
    return -1;
}

int SockMap::FindObject(const RQComSoc* object)
{
    // The null check matters: free entries hold null, so a null search would otherwise match the
    // first free slot.
    for (int i = 0; i < kCapacity; ++i)
        if (object && m_entries[i].object.get() == object)
            return i;
    m_nLastError = RQ_ERR_NOT_FOUND;
    return -1;
}

RQSocketPtr SockMap::Remove(int index)
{
    if (index < 0 || index >= kCapacity || !m_entries[index].object)
        return nullptr;
    Entry& e = m_entries[index];
    RQSocketPtr object = std::move(e.object);
    e.object.reset();
    e.handle = -1;
    e.tag = -1;
    --m_nCount;
    return object;
}

int SockTable::Add(const RQSocketPtr& object)
{
    if (!object)
        return -1;
    // Read before taking the lock, which keeps the call into the socket outside it. A socket
    // without a handle is not registered.
    int handle = object->GetOption(RQ_OPT_HANDLE);
    if (handle == -1)
        return -1;
    vnw::CriticalSectionLock lock(m_cs);
    int index = m_map.Add(handle, object, -1);
    if (index < 0)
        return -1;
    if (m_nHandles < SockMap::kCapacity)
        m_handles[m_nHandles++] = handle;
    return index;
}

RQSocketPtr SockTable::Remove(const RQComSoc* object)
{
    vnw::CriticalSectionLock lock(m_cs);
    int index = m_map.FindObject(object);
    if (index < 0)
        return nullptr;
    // Uses the handle stored by Add, because a socket that was closed meanwhile reports -1 itself.
    int handle = m_map.At(index).handle;
    for (int i = 0; i < m_nHandles; ++i) {
        if (m_handles[i] == handle) {
            // Closes the gap and keeps the order: removing 7 from 5, 7, 9 leaves 5, 9.
            for (int j = i + 1; j < m_nHandles; ++j)
                m_handles[j - 1] = m_handles[j];
            --m_nHandles;
            break;
        }
    }
    return m_map.Remove(index);
}

RQSocketPtr SockTable::FindHandle(int handle)
{
    vnw::CriticalSectionLock lock(m_cs);
    int index = m_map.FindHandle(handle);
    // The pointer is copied while the lock is still held, so the caller has its own reference even
    // if the entry is removed right after.
    return index < 0 ? nullptr : m_map.At(index).object;
}

int SockTable::GetCount()
{
    vnw::CriticalSectionLock lock(m_cs);
    return m_map.GetCount();
}
