/*
 * Saves, finds and clears one password per member, in the desktop's secret service through
 * libsecret, in memory, or not at all. GetSecretStore hands out the process's store, choosing by
 * the settings when none is installed. In the service store each operation first passes
 * IsAvailable, which probes once and remembers the answer, and then makes a blocking call under
 * m_mutex. A Deadline beside each call cancels it when the service does not answer in time.
 * Failures reach the caller as false or an empty optional, never as a libsecret error.
 */
#include "platform/SecretStore.h"

#include "platform/Settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <libsecret/secret.h>

namespace vnw {

namespace {

// The schema name and the attribute names identify saved items. Store, Lookup and Clear must pass
// the same ones, and changing them would leave existing passwords unfound.
const SecretSchema* PasswordSchema()
{
    static const SecretSchema schema = {
        "net.varnholt.VarnholtNW.Password",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"member", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// libsecret would otherwise try to autolaunch a bus, which can block or spawn daemons.
bool SessionBusReachable()
{
    // A non-empty address is taken as reachable without connecting. Otherwise the usual socket
    // named bus in the runtime folder must exist, and a plain file of that name does not count.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st { };
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Attribute values must be UTF-8; member names are Windows-1252 bytes, so each byte outside
// ASCII is written as %XX.
std::string AttributeText(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // '%' is escaped too, so two different names cannot give the same text: byte 0xE4 becomes
        // %E4, and a literal %E4 becomes %25E4.
        if (c >= 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Cancels a call into the service that takes longer than the limit (an unanswered prompt).
class Deadline {
public:
    // Starts the clock at once. The timer thread sleeps until the destructor sets m_done or the
    // time runs out, and cancels just in the second case.
    explicit Deadline(int timeoutMs)
        : m_cancellable(g_cancellable_new())
        , m_timer([this, timeoutMs] {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
        })
    {
    }
    ~Deadline()
    {
        {
            // m_done is set under the mutex so that the timer cannot miss it between its test and
            // its wait. The join must come before the unref, as the thread may still be using
            // m_cancellable.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_timer.join();
        g_object_unref(m_cancellable);
    }
    GCancellable* Cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    // Must stay the last member: the thread starts during construction and uses the members above,
    // which are initialised in order of declaration.
    std::thread m_timer;
};

class SecretServiceStore final : public ISecretStore {
public:
    explicit SecretServiceStore(std::string application)
        : m_application(std::move(application))
        , m_timeoutMs(GetSettings().secretServiceTimeoutMs)
    {
    }

    bool IsAvailable() override
    {
        std::lock_guard lock(m_mutex);
        // The first answer holds for the life of this object, so a service that starts later is
        // not noticed, and a failed probe costs its waiting time once.
        if (m_probed)
            return m_available;
        m_probed = true;
        if (!SessionBusReachable())
            return m_available = false;
        // Saving goes to the default collection. Without one the service would ask the user to
        // create it, which on a machine without a desktop waits forever: then nothing is saved.
        Deadline deadline(m_timeoutMs);
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, deadline.Cancellable(), &error);
        SecretCollection* collection = nullptr;
        // The collection is asked for just when the first call succeeded, so error is still null
        // when it is passed again. Both calls share one time limit.
        if (service) {
            collection = secret_collection_for_alias_sync(
                service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.Cancellable(), &error);
        }
        m_available = collection != nullptr;
        if (collection)
            g_object_unref(collection);
        if (service)
            g_object_unref(service);
        if (error)
            g_error_free(error);
        return m_available;
    }

    bool Store(const std::string& member, const std::string& secret) override
    {
        // An empty secret means forget the old one; the result is false because nothing was saved.
        // Clear and IsAvailable lock m_mutex themselves and it is not recursive, so both are
        // called before the lock below.
        if (secret.empty()) {
            Clear(member);
            return false;
        }
        if (!IsAvailable())
            return false;
        std::lock_guard lock(m_mutex);
        std::string name = AttributeText(member);
        std::string label = "QOR.NET password of " + name;
        // Stored as bytes with an explicit length, so the password need not be UTF-8.
        SecretValue* value
            = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
        GError* error = nullptr;
        Deadline deadline(m_timeoutMs);
        gboolean ok = secret_password_store_binary_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT,
            label.c_str(), value, deadline.Cancellable(), &error, "application", m_application.c_str(),
            "member", name.c_str(), nullptr);
        secret_value_unref(value);
        if (error)
            g_error_free(error);
        return ok && !error;
    }

    std::optional<std::string> Lookup(const std::string& member) override
    {
        if (!IsAvailable())
            return std::nullopt;
        std::lock_guard lock(m_mutex);
        GError* error = nullptr;
        Deadline deadline(m_timeoutMs);
        SecretValue* value = secret_password_lookup_binary_sync(PasswordSchema(), deadline.Cancellable(),
            &error, "application", m_application.c_str(), "member", AttributeText(member).c_str(), nullptr);
        if (error)
            g_error_free(error);
        // A member without a password and a failed or cancelled call look the same to the caller.
        if (!value)
            return std::nullopt;
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        // Copied before the unref, since data belongs to value.
        std::string secret(data ? data : "", data ? length : 0);
        secret_value_unref(value);
        return secret;
    }

    bool Clear(const std::string& member) override
    {
        if (!IsAvailable())
            return true; // nothing can have been saved
        std::lock_guard lock(m_mutex);
        GError* error = nullptr;
        Deadline deadline(m_timeoutMs);
        secret_password_clear_sync(PasswordSchema(), deadline.Cancellable(), &error, "application",
            m_application.c_str(), "member", AttributeText(member).c_str(), nullptr);
        // Judged by the error and not by the call's own result, which is also false when no item
        // matched: clearing a member without a saved password is a success.
        bool ok = error == nullptr;
        if (error)
            g_error_free(error);
        return ok;
    }

private:
    std::mutex m_mutex;
    std::string m_application;
    int m_timeoutMs;
    bool m_probed = false;
    bool m_available = false;
};

// Keeps the contract of the service store without a service, including the empty secret that
// erases and returns false. Names are compared byte for byte.
class MemorySecretStore final : public ISecretStore {
public:
    bool IsAvailable() override { return true; }
    bool Store(const std::string& member, const std::string& secret) override
    {
        std::lock_guard lock(m_mutex);
        if (secret.empty()) {
            m_secrets.erase(member);
            return false;
        }
        m_secrets[member] = secret;
        return true;
    }
    std::optional<std::string> Lookup(const std::string& member) override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_secrets.find(member);
        return it == m_secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool Clear(const std::string& member) override
    {
        std::lock_guard lock(m_mutex);
        m_secrets.erase(member);
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_secrets;
};

// Refuses to save and finds nothing; Clear succeeds because there is nothing to remove.
class UnavailableSecretStore final : public ISecretStore {
public:
    bool IsAvailable() override { return false; }
    bool Store(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> Lookup(const std::string&) override { return std::nullopt; }
    bool Clear(const std::string&) override { return true; }
};

std::mutex g_storeMutex;
std::shared_ptr<ISecretStore> g_store;

} // namespace

std::shared_ptr<ISecretStore> MakeSecretServiceStore(const std::string& application)
{
    return std::make_shared<SecretServiceStore>(application);
}

std::shared_ptr<ISecretStore> MakeMemorySecretStore()
{
    return std::make_shared<MemorySecretStore>();
}

std::shared_ptr<ISecretStore> MakeUnavailableSecretStore()
{
    return std::make_shared<UnavailableSecretStore>();
}

std::shared_ptr<ISecretStore> GetSecretStore()
{
    std::lock_guard lock(g_storeMutex);
    // The setting is read when the store is made, so a later change takes effect after
    // SetSecretStore(nullptr) and the next call here.
    if (!g_store)
        g_store = GetSettings().useSecretService ? MakeSecretServiceStore() : MakeUnavailableSecretStore();
    return g_store;
}

void SetSecretStore(std::shared_ptr<ISecretStore> store)
{
    std::lock_guard lock(g_storeMutex);
    g_store = std::move(store);
}

} // namespace vnw
