// One shared object that several threads read and a few replace: the session's connection
// pointers, the message table, the Winsock manager.
//
// Readers take a snapshot (Get) and use it without a lock; whoever replaces or takes the object
// cannot free it under a reader's feet, because the last snapshot frees it. The old object is
// released outside the slot's mutex, so its destructor may take other locks.
//
// Threads: any.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template<class T> class SharedSlot {
public:
    std::shared_ptr<T> Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_pObject;
    }

    void Set(std::shared_ptr<T> object)
    {
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(m_mutex);
            old = std::exchange(m_pObject, std::move(object));
        }
    }

    std::shared_ptr<T> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_pObject, nullptr);
    }

    explicit operator bool() const
    {
        std::lock_guard lock(m_mutex);
        return m_pObject != nullptr;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_pObject;
};
