/*
 * Decoded images are kept in a map by path, each entry tied to the file's size and modification
 * time. Ask looks an image up and, when no entry for the current file is large enough, queues a
 * request and starts or wakes the worker. Run decodes outside the lock, then stores the result
 * only if its entry still waits for that same file. Both sides share one Inner under its mutex,
 * and Stop swaps in a fresh one, so a later request begins with an empty store.
 */
#include "web/AdImageStore.h"

#include "platform/Settings.h"
#include "web/BannerHelpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace {

// The file as it is now: a download replaces it under the same name.
struct Stamp {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
};

// A directory or other non-regular file counts as missing, just like a failed stat.
bool StampOf(const std::string& path, Stamp& out)
{
    struct stat st { };
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out.size = st.st_size;
    // Seconds and nanoseconds join into one number: 2 s and 5 ns give 2,000,000,005.
    out.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

} // namespace

struct CAdImageStore::Inner {
    struct Entry {
        Stamp stamp;
        State state = State::Pending;
        std::shared_ptr<const CImage> image;
        int width = 0; // the area the image was cut for
        int height = 0;
        // Counted in Inner::bytes as well, so any change or erase must adjust both; 0 for a failed
        // or not yet decoded image.
        int64_t bytes = 0;
        uint64_t lastUse = 0;
    };
    struct Request {
        std::string path;
        Stamp stamp;
        int width = 0;
        int height = 0;
    };

    // Drops the least recently used images, never `keep`, until the kept bytes fit the limit.
    void Evict(const std::string& keep)
    {
        // With a limit of 100 and images of 60, 30 and 40 bytes, oldest first, the 60 goes and 70
        // remain. A single kept image above the limit stays.
        const int64_t limit = std::max<int64_t>(0, vnw::GetSettings().adImageKeepBytes);
        while (bytes > limit) {
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                // Entries without bytes are passed over, since dropping them frees nothing and
                // would forget a failure or a waiting request.
                if (it->second.bytes > 0 && it->first != keep
                    && (oldest == entries.end() || it->second.lastUse < oldest->second.lastUse))
                    oldest = it;
            }
            if (oldest == entries.end())
                return;
            bytes -= oldest->second.bytes;
            entries.erase(oldest);
        }
    }

    void Erase(const std::string& path)
    {
        auto it = entries.find(path);
        if (it == entries.end())
            return;
        bytes -= it->second.bytes;
        entries.erase(it);
    }

    uint32_t Run(std::stop_token token)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // The condition is tested before sleeping, so a request queued before the worker got
            // here is not missed.
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping)
                return 0;
            Request request = std::move(queue.front());
            queue.pop_front();
            // The decode runs unlocked, so lookups do not wait for it; the entry may change or
            // vanish meanwhile.
            lock.unlock();
            std::unique_ptr<CImage> image;
            try {
                image = LoadAdImage(request.path);
                // Only the part the area shows is kept: a huge picture costs its whole size
                // while it is decoded, and then no more.
                if (image)
                    image->KeepTopLeft(request.width, request.height);
            } catch (...) {
                // An exception ends as a Failed entry instead of ending the worker.
                image.reset();
            }
            lock.lock();
            ++decodes;
            // A stopped decode says nothing about the file.
            if (stopping || token.stop_requested())
                return 0;
            auto it = entries.find(request.path);
            // The entry may have been evicted, forgotten, renewed for a replaced file, or already
            // filled by another request; this result is then dropped.
            if (it == entries.end() || it->second.stamp != request.stamp
                || it->second.state != State::Pending)
                continue;
            Entry& entry = it->second;
            // An earlier, smaller cut may still be counted here; taking it off first avoids
            // counting both.
            bytes -= entry.bytes;
            entry.bytes
                = image && image->GetImpl() ? static_cast<int64_t>(image->GetImpl()->GetDIB().size()) : 0;
            bytes += entry.bytes;
            entry.state = image ? State::Ready : State::Failed;
            entry.image = std::move(image);
            entry.width = request.width;
            entry.height = request.height;
            entry.lastUse = ++useClock;
            Evict(request.path);
        }
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> queue;
    std::map<std::string, Entry> entries;
    int64_t bytes = 0;
    uint64_t useClock = 0;
    int decodes = 0;
    bool stopping = false;
};

CAdImageStore::CAdImageStore()
    : m_inner(std::make_shared<Inner>())
{
}

CAdImageStore::~CAdImageStore()
{
    Stop(std::max(0, vnw::GetSettings().bannerStopWaitMs));
}

CAdImageStore::Lookup CAdImageStore::Ask(const std::string& path, int width, int height, bool first)
{
    Stamp stamp;
    if (!StampOf(path, stamp)) {
        std::lock_guard lock(m_inner->mutex);
        m_inner->Erase(path);
        return {};
    }
    width = std::max(1, width);
    height = std::max(1, height);
    bool ask = false;
    Lookup found;
    {
        std::lock_guard lock(m_inner->mutex);
        auto it = m_inner->entries.find(path);
        if (it != m_inner->entries.end() && it->second.stamp == stamp) {
            Inner::Entry& entry = it->second;
            found = {entry.state, entry.image};
            if (entry.state == State::Ready) {
                // A cut is enough when the area is no larger, or the picture was smaller anyway.
                const bool wide = width <= entry.width || entry.image->GetWidth() < entry.width;
                const bool tall = height <= entry.height || entry.image->GetHeight() < entry.height;
                if (wide && tall) {
                    entry.lastUse = ++m_inner->useClock;
                    return found;
                }
                // The old image stays in the entry and in the answer, so the caller has something
                // to show until the larger cut arrives.
                entry.state = found.state = State::Pending;
                // Neither side shrinks: a 100 x 50 cut asked for at 200 x 20 is decoded again at
                // 200 x 50.
                width = std::max(width, entry.width);
                height = std::max(height, entry.height);
                ask = true;
            }
        } else {
            m_inner->Erase(path);
            m_inner->entries[path].stamp = stamp;
            found = {State::Pending, nullptr};
            ask = true;
        }
        if (ask) {
            Inner::Request request {path, stamp, width, height};
            // The newest Get goes ahead of everything queued; a path already pending is not queued
            // again and keeps its place.
            if (first)
                m_inner->queue.push_front(std::move(request));
            else
                m_inner->queue.push_back(std::move(request));
        }
    }
    if (ask) {
        if (!m_worker.HasThread()) {
            // The worker holds Inner by shared ownership and not the store, so it can outlive a
            // Stop that gave up waiting.
            std::shared_ptr<Inner> inner = m_inner;
            m_worker.Start([inner](std::stop_token token) { return inner->Run(token); });
        }
        m_inner->wake.notify_one();
    }
    return found;
}

CAdImageStore::Lookup CAdImageStore::Get(const std::string& path, int width, int height)
{
    return Ask(path, width, height, true);
}

void CAdImageStore::Prefetch(const std::string& path, int width, int height)
{
    Ask(path, width, height, false);
}

bool CAdImageStore::IsPending(const std::string& path) const
{
    std::lock_guard lock(m_inner->mutex);
    auto it = m_inner->entries.find(path);
    return it != m_inner->entries.end() && it->second.state == State::Pending;
}

void CAdImageStore::Forget(const std::string& path)
{
    std::lock_guard lock(m_inner->mutex);
    m_inner->Erase(path);
}

void CAdImageStore::Stop(int waitMs)
{
    {
        std::lock_guard lock(m_inner->mutex);
        // Set under the mutex, so the worker cannot test the flag and then fall asleep after the
        // wake-up has passed.
        m_inner->stopping = true;
    }
    m_inner->wake.notify_all();
    if (m_worker.HasThread())
        m_worker.Stop(waitMs);
    // A worker given up on keeps the old state to itself.
    m_inner = std::make_shared<Inner>();
}

int64_t CAdImageStore::KeptBytes() const
{
    std::lock_guard lock(m_inner->mutex);
    return m_inner->bytes;
}

int CAdImageStore::Decodes() const
{
    std::lock_guard lock(m_inner->mutex);
    // Failed decodes count too.
    return m_inner->decodes;
}
