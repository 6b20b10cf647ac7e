// What the exports share: the life-cycle flags of the game's interface, the "logged on" test
// and the guard that keeps every exception inside the library.
//
// Threads: the exports run on the game's thread, and CloseDLL also on any other (the lobby
// window's exit, a callback). The flags are atomic; nothing here takes a lock.
#pragma once

#include "session/CLobbyApp.h"

#include <atomic>
#include <exception>
#include <memory>

class CLobbyConnection;

// 1 from the start of a log-on until CloseDLL clears it.
extern std::atomic<int> g_bInitialized;

// The lobby connection, or null while not logged on.
inline std::shared_ptr<CLobbyConnection> LobbyConnection()
{
    return theApp.m_pLobbyConnection.Get();
}

inline bool LoggedOn()
{
    return static_cast<bool>(theApp.m_pLobbyConnection.Get());
}

// Runs body and returns its result; an exception that escapes it (out of memory, above all)
// becomes failure, since none may cross into the game's C code.
template<class Result, class Body> Result Guarded(Result failure, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template<class Body> void GuardedVoid(Body&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}
