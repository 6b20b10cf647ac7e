/*
 * Turns received game messages into key-matched reads for the game. A dispatched point message is
 * decoded into a scratch buffer and either delivered at once or appended to the queue under the
 * mutex. A blocking read loops: look for its key, check whether the session is over, then read the
 * socket itself or sleep, and look again. Because the look comes before the check, messages
 * already queued can still be taken after the end.
 */
#include "session/CGameMsgHandler.h"

#include "platform/Settings.h"
#include "protocol/MsgCodec.h"
#include "session/CGameMsgConnection.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/Notify.h"

#include <algorithm>
#include <chrono>
#include <cstring>

CGameMsgHandler::CGameMsgHandler(
    std::shared_ptr<const FrmtCtrl> table, std::weak_ptr<CGameMsgConnection> connection)
    : ProcessMsg(std::move(table))
    , m_pConnection(std::move(connection))
{
}

CGameMsgHandler::~CGameMsgHandler()
{
    ClearQueue();
}

int32_t CGameMsgHandler::OnKeepAlive(const uint8_t*)
{
    if (auto connection = m_pConnection.lock())
        connection->SendKeepAliveReply();
    return 1;
}

int32_t CGameMsgHandler::OnGamePointMessage(const uint8_t*)
{
    const MsgCodec* codec = GetCodec();
    int32_t key = 0;
    codec->GetFieldI(0, key);
    int32_t length = 0;
    // A missing or negative length becomes an empty message, which is still delivered or queued,
    // so a reader waiting on its key wakes and gets 0 bytes.
    if (!codec->GetFieldBLength(0, length) || length < 0)
        length = 0;
    // The buffer is reused from message to message: only growth allocates.
    m_scratch.resize(static_cast<size_t>(length));
    if (length > 0)
        codec->GetFieldB(0, m_scratch.data(), length);
    // A registered delivery takes the message; the queue is only for a game that reads.
    if (m_bQueueOnly || !NotifyGameMessage(key, m_scratch.data(), length))
        Enqueue(key, m_scratch);
    return 1;
}

bool CGameMsgHandler::Enqueue(int32_t key, std::vector<uint8_t>& data)
{
    // A setting of 0 or below still leaves room for one message.
    const auto cap = static_cast<size_t>(std::max(vnw::GetSettings().gameMessageQueueCap, 1));
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= cap)
            return false;
        if (m_spare.empty())
            m_spare.emplace_back();
        // Splicing moves the list node without allocating, so only an empty spare list costs an
        // allocation under the lock.
        m_queue.splice(m_queue.end(), m_spare, m_spare.begin());
        Entry& entry = m_queue.back();
        entry.key = key;
        // The caller gets back the recycled entry's old buffer, whose capacity the next message
        // reuses. When the queue is full this is not reached and data stays unchanged.
        entry.data.swap(data);
        // Read under the lock, so a reader is either counted here or will find the new entry when
        // it next searches. All are woken because they may wait for different keys.
        wake = m_nWaiting > 0;
    }
    // One wake-up, and none at all while the game is not waiting.
    if (wake)
        m_changed.notify_all();
    return true;
}

CGameMsgHandler::Queue::iterator CGameMsgHandler::FindLocked(int32_t key)
{
    return std::find_if(
        m_queue.begin(), m_queue.end(), [key](const Entry& entry) { return entry.key == key; });
}

bool CGameMsgHandler::GiveUpLocked() const
{
    return m_bEnded || !theApp.m_bGameMsgConnected || g_bClosing || m_pConnection.expired();
}

int CGameMsgHandler::CopyOut(const Entry& entry, void* buffer, int size)
{
    if (!buffer || size <= 0 || entry.data.empty())
        return 0;
    size_t count = std::min(static_cast<size_t>(size), entry.data.size());
    std::memcpy(buffer, entry.data.data(), count);
    return static_cast<int>(count);
}

void CGameMsgHandler::RecycleLocked(Queue::iterator entry)
{
    if (m_spare.size() < kSpareLimit)
        m_spare.splice(m_spare.end(), m_queue, entry);
    else
        m_queue.erase(entry);
}

void CGameMsgHandler::WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds recheck)
{
    // The closing flag is set without a notice to this handler: the bounded wait rechecks it.
    ++m_nWaiting;
    m_changed.wait_for(lock, recheck);
    --m_nWaiting;
}

void CGameMsgHandler::WaitOrReadLocked(std::unique_lock<std::mutex>& lock)
{
    const auto slice = std::chrono::milliseconds(vnw::GetSettings().receiveSliceMs);
    auto read = CGameMsgConnection::GameRead::No;
    if (auto connection = m_pConnection.lock()) {
        // Must be released: the read can dispatch a message on this thread, and Enqueue locks the
        // same mutex. The queue may change meanwhile, so callers search again from the start.
        lock.unlock();
        read = connection->ReadForWaitingGame(*this, static_cast<int>(slice.count()));
        lock.lock();
    }
    // The end may have come while the lock was let go, and its notice with it.
    if (read == CGameMsgConnection::GameRead::Read || GiveUpLocked())
        return;
    if (read == CGameMsgConnection::GameRead::Busy) {
        // Woken by the receive thread's enqueue, or back at the socket once it is out.
        WaitLocked(lock, std::min(slice, std::chrono::milliseconds(1)));
        return;
    }
    WaitLocked(lock, slice);
}

int CGameMsgHandler::Take(void* buffer, int size, int32_t key)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto match = FindLocked(key);
        if (match != m_queue.end()) {
            int copied = CopyOut(*match, buffer, size);
            // Only after the copy, since this invalidates the entry for the reader. With size 4
            // and a 10-byte message, 4 is returned and the other 6 bytes are lost; a null buffer
            // returns 0 and still removes the message.
            RecycleLocked(match);
            return copied;
        }
        if (GiveUpLocked())
            return -1;
        WaitOrReadLocked(lock);
    }
}

int CGameMsgHandler::Peek(void* buffer, int size, int32_t key)
{
    std::lock_guard lock(m_mutex);
    auto match = FindLocked(key);
    // The separate -2 keeps "none queued" apart from an empty message, which gives 0.
    return match == m_queue.end() ? -2 : CopyOut(*match, buffer, size);
}

int CGameMsgHandler::WaitFor(int32_t key)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (FindLocked(key) != m_queue.end())
            return 0;
        if (GiveUpLocked())
            return -1;
        WaitOrReadLocked(lock);
    }
}

bool CGameMsgHandler::Any()
{
    std::lock_guard lock(m_mutex);
    return !m_queue.empty();
}

int CGameMsgHandler::Count()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_queue.size());
}

void CGameMsgHandler::ClearQueue()
{
    // Declared outside the locked block so that the entries are freed after the mutex is released.
    Queue dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_queue);
    }
}

void CGameMsgHandler::MarkEnded()
{
    {
        std::lock_guard lock(m_mutex);
        m_bEnded = true;
    }
    m_changed.notify_all();
}

bool CGameMsgHandler::IsEnded()
{
    std::lock_guard lock(m_mutex);
    return m_bEnded;
}

void CGameMsgHandler::Wake()
{
    {
        // Empty on purpose: passing through the lock means a reader that has just checked the
        // flags is already asleep when the notice goes out, so it cannot miss it.
        std::lock_guard lock(m_mutex);
    }
    m_changed.notify_all();
    if (auto connection = m_pConnection.lock())
        connection->WakeGameReader();
}
