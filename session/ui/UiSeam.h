// How the session finds the user interface: each concern is one small interface, and the user
// interface installs one object per interface at start-up (tests install recording fakes).
//
// The pointer is held atomically, so any thread may look it up while another installs it.
// An installed object must outlive every call made through it: the lobby installs its objects
// for the life of the process, and tests remove theirs only after the session has stopped.
#pragma once

#include <atomic>

namespace ui {

template<class Interface> class Seam {
public:
    static Interface* Get() { return s_installed.load(std::memory_order_acquire); }
    static void Install(Interface* object) { s_installed.store(object, std::memory_order_release); }

private:
    static inline std::atomic<Interface*> s_installed {nullptr};
};

// Looks the interface up; null when nothing is installed, and then the caller does nothing.
template<class Interface> Interface* Find()
{
    return Seam<Interface>::Get();
}

template<class Interface> void Install(Interface* object)
{
    Seam<Interface>::Install(object);
}

} // namespace ui
