#include "web/ImageCache.h"

#include "platform/Settings.h"
#include "web/AdList.h"
#include "web/BannerHelpers.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kDefaultDiskLimit = 1048576;
constexpr uint32_t kDefaultDayLimit = 30;
constexpr int64_t kSecondsPerDay = 86400;
constexpr size_t kRegTextMax = 259; // 260 characters with the final zero

// Uses recorded but not yet written, with the store they belong to.
class PendingUses {
public:
    void Record(const std::string& path, std::string text, int64_t tick)
    {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<vnw::IRegistryStore> store = vnw::GetRegistry();
        if (m_store != store) {
            FlushLocked(); // what was held back belongs to the store it was recorded for
            m_flushed = false;
        }
        m_store = std::move(store);
        m_uses[path] = std::move(text);
        if (!m_flushed || tick < m_lastFlushTick
            || tick - m_lastFlushTick >= vnw::GetSettings().imageUseFlushMs) {
            FlushLocked();
            m_flushed = true;
            m_lastFlushTick = tick;
        }
    }

    void Flush()
    {
        std::lock_guard lock(m_mutex);
        FlushLocked();
    }

private:
    void FlushLocked()
    {
        if (m_store) {
            const vnw::RegKey key = ImageUseKey();
            for (const auto& [path, text] : m_uses) {
                if (!m_store->SetValue(key, path, vnw::RegValue::String(text)))
                    break; // no write access: the banner works on without records
            }
        }
        m_uses.clear();
    }

    std::mutex m_mutex;
    std::shared_ptr<vnw::IRegistryStore> m_store; // under m_mutex
    std::map<std::string, std::string> m_uses; // path to time text, under m_mutex
    bool m_flushed = false;
    int64_t m_lastFlushTick = 0;
};

// Never destroyed: the banner stops, and writes what it holds, before the process's statics go.
PendingUses& Pending()
{
    static PendingUses& s_pending = *new PendingUses;
    return s_pending;
}

// Reads numbers the way the day and time are read back: each as a decimal conversion, one
// separator character skipped after it.
int NextNumber(const std::string& text, size_t& pos)
{
    size_t p = pos;
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    long long value = 0;
    size_t start = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        if (value <= INT_MAX)
            value = value * 10 + (text[p] - '0');
        ++p;
    }
    if (p != start)
        pos = p;
    if (pos < text.size())
        ++pos;
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN / 2, INT_MAX / 2));
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

uint32_t ReadDword(
    vnw::IRegistryStore& store, const vnw::RegKey& key, const char* name, uint32_t defaultValue)
{
    auto value = store.GetValue(key, name);
    return value && value->type == vnw::RegValue::Type::Dword ? value->dword : defaultValue;
}

// Whether path names one entry directly inside dir (dir ending in '/').
bool IsDirectlyInside(const std::string& path, const std::string& dir)
{
    if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0)
        return false;
    std::string_view name(path);
    name.remove_prefix(dir.size());
    return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

struct UseRecord {
    std::string name;
    std::time_t lastUse = 0;
};

} // namespace

vnw::RegKey AdBannerKey()
{
    return vnw::RegKey(vnw::RegRoot::LocalMachine, {adtext::kSoftware, adtext::kCompany, adtext::kAdBanner});
}

vnw::RegKey ImageUseKey()
{
    return AdBannerKey().Sub(adtext::kImages);
}

std::string FormatCacheTime(std::time_t time)
{
    std::tm local {};
    if (!localtime_r(&time, &local))
        return {};
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, "%m/%d/%Y %H:%M:%S", &local);
    return std::string(buffer, n);
}

std::time_t ParseCacheTime(const std::string& text)
{
    if (text.empty())
        return LocalTime(1970, 1, 1, 0, 0, 0);
    size_t pos = 0;
    int month = NextNumber(text, pos);
    int day = NextNumber(text, pos);
    int year = NextNumber(text, pos);
    int hour = NextNumber(text, pos);
    int minute = NextNumber(text, pos);
    int second = NextNumber(text, pos);
    return LocalTime(year, month, day, hour, minute, second);
}

void RecordImageUse(const std::string& path)
{
    try {
        IBannerClock& clock = GetBannerClock();
        Pending().Record(path, FormatCacheTime(clock.Now()), clock.TickMs());
    } catch (...) {
    }
}

void FlushImageUse()
{
    try {
        Pending().Flush();
    } catch (...) {
    }
}

void CleanImageCache(int maxBytes, BOOL force)
{
    CleanImageCache(maxBytes, force, AdCacheDir());
}

void CleanImageCache(int maxBytes, BOOL force, const std::string& cacheDir)
{
    try {
        FlushImageUse();
        std::shared_ptr<vnw::IRegistryStore> store = vnw::GetRegistry();
        const vnw::RegKey company(vnw::RegRoot::LocalMachine, {adtext::kSoftware, adtext::kCompany});
        const vnw::RegKey banner = AdBannerKey();
        const vnw::RegKey images = ImageUseKey();
        if (!store || !store->KeyExists(company) || !store->KeyExists(banner) || !store->KeyExists(images))
            return;

        const std::time_t now = GetBannerClock().Now();
        if (!force) {
            std::string last;
            if (auto value = store->GetValue(banner, adtext::kLastCleanUp);
                value && value->type == vnw::RegValue::Type::String)
                last = value->data.substr(0, kRegTextMax);
            // Only the day is read back: a clean-up runs once that day is over.
            std::time_t endOfDay;
            if (last.empty()) {
                endOfDay = LocalTime(1970, 1, 1, 23, 59, 59);
            } else {
                size_t pos = 0;
                int month = NextNumber(last, pos);
                int day = NextNumber(last, pos);
                int year = NextNumber(last, pos);
                endOfDay = LocalTime(year, month, day, 23, 59, 59);
            }
            if (!(now > endOfDay))
                return;
        }

        int64_t limit = maxBytes;
        if (maxBytes == -1)
            limit = ReadDword(*store, banner, adtext::kImageDiskLimit, kDefaultDiskLimit);

        std::vector<UseRecord> records;
        for (const std::string& name : store->EnumValues(images)) {
            auto value = store->GetValue(images, name);
            // A record that cannot be read, or has no name, is left as it is: deleting by an
            // empty name would take the key's unnamed value instead.
            if (name.empty() || !value || value->type != vnw::RegValue::Type::String
                || value->data.size() > kRegTextMax)
                continue;
            records.push_back({name, ParseCacheTime(value->data)});
        }
        std::stable_sort(records.begin(), records.end(),
            [](const UseRecord& a, const UseRecord& b) { return a.lastUse < b.lastUse; });

        const int64_t days = ReadDword(*store, banner, adtext::kImageDayLimit, kDefaultDayLimit);
        const int64_t cutoff = static_cast<int64_t>(now) - days * kSecondsPerDay;

        // The time of this clean-up goes first: a store that refuses it cannot be written,
        // and then nothing is deleted.
        if (!store->SetValue(banner, adtext::kLastCleanUp, vnw::RegValue::String(FormatCacheTime(now))))
            return;

        std::string dir = cacheDir;
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        int64_t total = 0;
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            struct stat st { };
            if (lstat(it->name.c_str(), &st) != 0) {
                store->DeleteValue(images, it->name);
                continue;
            }
            // The records are a settings file's content: only our own images are deleted.
            if (!IsDirectlyInside(it->name, dir) || !S_ISREG(st.st_mode)) {
                store->DeleteValue(images, it->name);
                continue;
            }
            const int64_t size = st.st_size;
            if (static_cast<int64_t>(it->lastUse) <= cutoff || total + size > limit) {
                if (unlink(it->name.c_str()) == 0)
                    store->DeleteValue(images, it->name);
            } else {
                total += size;
            }
        }
    } catch (...) {
        // The clean-up is housekeeping: the banner works on whatever happened here.
    }
}
