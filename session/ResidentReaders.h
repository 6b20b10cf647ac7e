// Game threads that read a connection's socket themselves, and the receive thread that keeps off
// the socket meanwhile and for a linger after, so a game that takes message after message is
// never handed one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

class ResidentReaders {
public:
    using Clock = std::chrono::steady_clock;
    // How long the receive thread stays off after a game thread's read: a game that takes
    // messages one after another comes back well within it.
    static constexpr std::chrono::milliseconds kLinger {2};
    // How often the receive thread, kept off by a game thread that stays in its wait, looks
    // whether it should end.
    static constexpr std::chrono::milliseconds kRecheck {50};

    // The receive thread's own state between its parks.
    struct Park {
        std::chrono::milliseconds wait = kLinger;
        unsigned entries = 0;
    };

    // The calls that end in Locked want the owner's mutex held, which also guards what the owner
    // keeps beside these.
    void EnterLocked()
    {
        ++m_nResident;
        ++m_nEntries;
    }
    // True when the receive thread is to be notified (call Notify once the mutex is let go).
    bool LeaveLocked()
    {
        --m_nResident;
        m_lastLeft = Clock::now();
        return m_bParkedLong && m_nResident == 0;
    }
    bool NearLocked() const { return m_nResident > 0 || Clock::now() - m_lastLeft < kLinger; }

    // While game threads come and go the receive thread looks again every kLinger and no leave
    // notifies it, so a game taking message after message pays no wake-up of that thread. One
    // that stays lets the looks grow apart up to kRecheck, and its leave notifies.
    void ParkLocked(std::unique_lock<std::mutex>& lock, Park& park)
    {
        if (m_nResident > 0) {
            park.wait = m_nEntries == park.entries ? std::min(park.wait * 2, kRecheck) : kLinger;
            park.entries = m_nEntries;
            m_bParkedLong = park.wait > kLinger;
            m_cvPark.wait_for(lock, park.wait);
            m_bParkedLong = false;
        } else {
            m_cvPark.wait_until(lock, m_lastLeft + kLinger);
        }
    }

    // Wakes a parked receive thread (the owner's mutex let go, after a change made under it).
    void Notify() { m_cvPark.notify_all(); }

private:
    std::condition_variable m_cvPark;
    int m_nResident = 0;
    unsigned m_nEntries = 0; // game threads' entries so far
    bool m_bParkedLong = false; // the receive thread waits out a long stay: a leave notifies it
    Clock::time_point m_lastLeft {};
};
