// The game-connect status: -1 connection lost, 0 no game, 1 the own game runs, 1 + n with n
// newly joined players the game has not activated yet.
//
// Threads: any. The value is atomic. Set changes it by compare-exchange, so of several threads
// racing to the same new value exactly one makes the change, and only that one tells the game
// (a change to 1 or -1, through the game-connected registration, after the change and outside
// every lock). Two different changes racing are each told once; their notices may reach the
// game in either order, while Get always gives the value that won. Increment and Decrement
// lose no update and tell nothing.
#pragma once

#include <atomic>

enum : int {
    GAMECONNECT_LOST = -1,
    GAMECONNECT_NONE = 0,
    GAMECONNECT_CONNECTED = 1,
};

class CGameConnectStatus {
public:
    int Get() const { return m_nStatus.load(); }
    // Returns the value afterwards.
    int Set(int value);
    void Increment() { m_nStatus.fetch_add(1); }
    void Decrement() { m_nStatus.fetch_sub(1); }

    // Increment only while the own game runs (1 or more), so a lost connection (-1) that comes
    // in between is never turned into 0. The value afterwards, or 0 when nothing changed.
    int IncrementWhileRunning();
    // Decrement only while players wait for activation (2 or more). The value afterwards, or
    // the unchanged value when below 2.
    int DecrementWhileNewPlayers();

private:
    std::atomic<int> m_nStatus {0};
};

extern CGameConnectStatus g_GameConnectStatus;
