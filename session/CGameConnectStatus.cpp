/*
 * Holds the game-connect status in one atomic number and tells the game's notifier when Set
 * changes it to connected or lost. The counting methods for new players retry until their change
 * applies to the value they checked.
 */
#include "session/CGameConnectStatus.h"

#include "session/GameNotify.h"
#include "session/Notify.h"

#include <atomic>

CGameConnectStatus g_GameConnectStatus;

namespace {
std::atomic<IGameNotifier*> g_gameNotifier {nullptr};
}

void SetGameNotifier(IGameNotifier* notifier)
{
    g_gameNotifier.store(notifier);
}

// An installed notifier takes precedence over the registered one. Only a raw pointer is stored, so
// it must outlive its use here.
IGameNotifier* GetGameNotifier()
{
    IGameNotifier* installed = g_gameNotifier.load();
    return installed ? installed : &RegisteredGameNotifier();
}

int CGameConnectStatus::Set(int value)
{
    int old = m_nStatus.load();
    do {
        // A failed exchange reloads old, so this check runs again against the newest value. Going
        // from 3 to 1 is a change too and notifies with 1.
        if (old == value)
            return value;
    } while (!m_nStatus.compare_exchange_weak(old, value));
    if (value == GAMECONNECT_CONNECTED || value == GAMECONNECT_LOST)
        GetGameNotifier()->GameConnected(value == GAMECONNECT_CONNECTED ? 1 : 0);
    return value;
}

// From 1 it gives 2; from -1 or 0 it changes nothing and returns 0.
int CGameConnectStatus::IncrementWhileRunning()
{
    int old = m_nStatus.load();
    do {
        if (old < GAMECONNECT_CONNECTED)
            return 0;
    } while (!m_nStatus.compare_exchange_weak(old, old + 1));
    return old + 1;
}

// From 3 it gives 2; from 1 it returns 1 unchanged, so the running game itself is never counted
// away.
int CGameConnectStatus::DecrementWhileNewPlayers()
{
    int old = m_nStatus.load();
    do {
        if (old < 2)
            return old;
    } while (!m_nStatus.compare_exchange_weak(old, old - 1));
    return old - 1;
}
