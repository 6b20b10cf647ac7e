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
#include <thread>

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
    std::vector<uint8_t> data = GetBlockField(*codec, 0);
    // A registered delivery takes the message; the queue is only for a game that reads.
    if (!NotifyGameMessage(key, data.data(), static_cast<int>(data.size())))
        Enqueue(key, std::move(data));
    return 1;
}

void CGameMsgHandler::SpinForChange(std::unique_lock<std::mutex>& lock)
{
    // A game waiting for its next message usually gets it within a round trip; a short spin
    // saves it the wake-up of a sleeping thread. Bounded, then the condition variable takes over.
    const uint64_t seen = m_nChanges.load(std::memory_order_acquire);
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (m_nChanges.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.lock();
}

void CGameMsgHandler::Enqueue(int32_t key, std::vector<uint8_t> data)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Entry {key, std::move(data)});
        m_nChanges.fetch_add(1, std::memory_order_release);
    }
    m_changed.notify_all();
}

std::deque<CGameMsgHandler::Entry>::iterator CGameMsgHandler::FindLocked(int32_t key)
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

int CGameMsgHandler::Take(void* buffer, int size, int32_t key)
{
    // The closing flag is set without a notice to this handler: the bounded wait rechecks it.
    const auto recheck = std::chrono::milliseconds(vnw::GetSettings().receiveSliceMs);
    std::unique_lock lock(m_mutex);
    bool spun = false;
    for (;;) {
        auto match = FindLocked(key);
        if (match != m_queue.end()) {
            int copied = CopyOut(*match, buffer, size);
            m_queue.erase(match);
            return copied;
        }
        if (GiveUpLocked())
            return -1;
        if (!spun) {
            spun = true;
            SpinForChange(lock);
            continue;
        }
        m_changed.wait_for(lock, recheck);
    }
}

int CGameMsgHandler::Peek(void* buffer, int size, int32_t key)
{
    std::lock_guard lock(m_mutex);
    auto match = FindLocked(key);
    return match == m_queue.end() ? -2 : CopyOut(*match, buffer, size);
}

int CGameMsgHandler::WaitFor(int32_t key)
{
    const auto recheck = std::chrono::milliseconds(vnw::GetSettings().receiveSliceMs);
    std::unique_lock lock(m_mutex);
    bool spun = false;
    for (;;) {
        if (FindLocked(key) != m_queue.end())
            return 0;
        if (GiveUpLocked())
            return -1;
        if (!spun) {
            spun = true;
            SpinForChange(lock);
            continue;
        }
        m_changed.wait_for(lock, recheck);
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
    std::deque<Entry> dropped;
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
        m_nChanges.fetch_add(1, std::memory_order_release);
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
        std::lock_guard lock(m_mutex);
    }
    m_changed.notify_all();
}
