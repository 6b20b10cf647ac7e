// The handler of the game-message connection, on GameMsgReceiveThread, and the queue of
// received game messages that RecvTCPMessage and its kin read.
//
// Each MSG_GAME_POINT_MESSAGE goes to the game's registered delivery (a callback on the receive
// thread, or a posted block) or, without one, to the end of the queue. Readers match on the
// message's key (its first integer) and take the oldest match first. A reader that finds no
// match reads the socket itself when the connection lets it (ReadForWaitingGame), else sleeps on
// a condition variable that an enqueue wakes (once, and only when someone waits); the
// connection's end and the receive thread's exit wake either wait: once the handler is ended a
// reader that finds no match returns -1. The queue holds at most Settings::gameMessageQueueCap
// messages; while it is full, arriving messages are dropped (the connection stays up). Entries
// and their buffers are reused, so a warm queue allocates nothing per message.
//
// Threads: the receive thread dispatches, and so does a waiting game thread that reads the
// socket itself, queueing only (a registered delivery stays the receive thread's). m_mutex
// guards the queue and the ended flag and is never held while the game or the UI is called. The
// handler is held by shared ownership (the connection and every reader's snapshot), so a reader
// still waiting when the connection is destroyed wakes in a living object.
#pragma once

#include "protocol/ProcessMsg.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class CGameMsgConnection;

class CGameMsgHandler : public ProcessMsg {
public:
    CGameMsgHandler(std::shared_ptr<const FrmtCtrl> table, std::weak_ptr<CGameMsgConnection> connection);
    ~CGameMsgHandler() override;

    int32_t OnKeepAlive(const uint8_t* msg) override;
    int32_t OnGamePointMessage(const uint8_t* msg) override;

    // Appends one message (what OnGamePointMessage does without a registered delivery), taking
    // data's bytes and leaving it a spare buffer to fill next; false when the queue is full and
    // the message was dropped.
    bool Enqueue(int32_t key, std::vector<uint8_t>& data);

    // --- the reads (the game's thread) ---
    // Takes the oldest message with that key, waiting until one is there: the bytes copied
    // (min(size, its length); a longer message is removed whole), or -1 once the handler has
    // ended, the game-message connection is down or the library closes.
    int Take(void* buffer, int size, int32_t key);
    // The same copy without removing it; -2 when none is queued.
    int Peek(void* buffer, int size, int32_t key);
    // Waits until a message with that key is queued (it stays queued): 0, or -1 as Take.
    int WaitFor(int32_t key);
    // Whether anything is queued.
    bool Any();
    // Messages queued.
    int Count();

    // Frees every queued message.
    void ClearQueue();
    // No more messages will come: waiting readers return -1 from now on, unless a match is
    // already queued. Also wakes them.
    void MarkEnded();
    bool IsEnded();
    // Wakes waiting readers so they recheck the session's flags.
    void Wake();
    // While set, OnGamePointMessage queues whatever delivery is registered: a game thread that
    // reads the socket itself never runs a delivery, which is the receive thread's. Set and read
    // by the thread dispatching, under the connection's m_csReceive.
    void SetQueueOnly(bool queueOnly) { m_bQueueOnly = queueOnly; }

private:
    struct Entry {
        int32_t key = 0;
        std::vector<uint8_t> data;
    };
    using Queue = std::list<Entry>;

    // The first entry with key, or end; under m_mutex.
    Queue::iterator FindLocked(int32_t key);
    // Whether a waiting reader must give up; under m_mutex.
    bool GiveUpLocked() const;
    static int CopyOut(const Entry& entry, void* buffer, int size);
    // Takes the entry out of the queue and keeps its node and buffer for a later message.
    void RecycleLocked(Queue::iterator entry);
    // Waits for a change (or the recheck); under m_mutex, counted as a waiting reader.
    void WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds recheck);
    // Reads the socket on this thread when the connection lets it (without m_mutex meanwhile),
    // else WaitLocked.
    void WaitOrReadLocked(std::unique_lock<std::mutex>& lock);

    // Spare entries kept for reuse; a burst beyond this many frees the rest.
    static constexpr std::size_t kSpareLimit = 64;

    std::weak_ptr<CGameMsgConnection> m_pConnection;

    std::mutex m_mutex; // the queue lock: over the fields below
    std::condition_variable m_changed;
    Queue m_queue;
    Queue m_spare;
    int m_nWaiting = 0; // readers asleep on m_changed
    bool m_bEnded = false;

    // The block of the message being delivered or queued, on the thread dispatching.
    std::vector<uint8_t> m_scratch;
    bool m_bQueueOnly = false;
};
