// The saved log-in password, kept by the desktop's secret service (libsecret) and nowhere else.
//
// Secrets are keyed by member name. Where no secret service can be reached (no session bus, no
// keyring, or Settings::useSecretService off) IsAvailable is false and nothing is ever saved:
// the caller then offers no Save Password. The password is never written to any file of the
// library's own.
//
// Threads: every member may be called from any thread; calls into libsecret are serialised.
// They block while the service answers, so the session calls them outside its own locks.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vnw {

class ISecretStore {
public:
    virtual ~ISecretStore() = default;
    virtual bool IsAvailable() = 0;
    // Saves the secret (bytes; an empty one deletes it instead); false when not saved.
    virtual bool Store(const std::string& member, const std::string& secret) = 0;
    virtual std::optional<std::string> Lookup(const std::string& member) = 0;
    // True when no secret of that member is left.
    virtual bool Clear(const std::string& member) = 0;
};

// The Secret Service store; application tells this library's secrets from others' (it is an
// attribute of every item, so tests can keep their secrets apart).
std::shared_ptr<ISecretStore> MakeSecretServiceStore(const std::string& application = "VarnholtNW");
// A store that keeps secrets in memory only, for tests of the callers.
std::shared_ptr<ISecretStore> MakeMemorySecretStore();
// A store that is never available.
std::shared_ptr<ISecretStore> MakeUnavailableSecretStore();

// The process's store: the one installed, else the Secret Service store (or the unavailable one
// when Settings::useSecretService is off).
std::shared_ptr<ISecretStore> GetSecretStore();
void SetSecretStore(std::shared_ptr<ISecretStore> store);

} // namespace vnw
