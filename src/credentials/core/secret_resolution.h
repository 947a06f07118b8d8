#pragma once

#include "util/environment.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

enum class SecretSource { processEnvironment, keychain };
std::string_view rawValue(SecretSource source); // "process_environment", "keychain"

struct ResolvedSecret {
    std::string name;  // trimmed
    std::string value; // trimmed, never empty
    SecretSource source = SecretSource::processEnvironment;
    bool operator==(const ResolvedSecret&) const = default;
};

// What the credential store knows of a name: a managed credential with its secret, a managed credential
// whose secret item is gone, or a name that is no managed credential at all.
struct ManagedCredentialLookupResult {
    enum class Kind { found, missing, notManaged };
    Kind kind = Kind::notManaged;
    std::string secret; // with `found`
    static ManagedCredentialLookupResult found(std::string secret) { return {Kind::found, std::move(secret)}; }
    static ManagedCredentialLookupResult missing() { return {Kind::missing, {}}; }
    static ManagedCredentialLookupResult notManaged() { return {Kind::notManaged, {}}; }
};

using OptionalTextLookup = std::function<std::optional<std::string>(const std::string&)>;
using ManagedCredentialLookup = std::function<ManagedCredentialLookupResult(const std::string&)>;

// The lookups that key resolution consults. The runtime wires them to the credential store and the
// secret service; tests pass their own. An empty function counts as "nothing found".
struct SecretLookups {
    OptionalTextLookup currentProcessValue;  // the running process's variable, trimmed, none when blank
    ManagedCredentialLookup managedCredential;
    OptionalTextLookup keychainValue;        // legacy item whose account is the name
};

// Managed credential, then `env`, then the process environment, then the legacy item.
// A managed credential never falls back to a variable or item of the same name. Throws nothing of its own;
// a lookup's exception passes through (the store's managed lookup throws QuilloraError when the secret
// store cannot be reached, so a stored key that cannot be read is never mistaken for a missing one).
std::optional<ResolvedSecret> resolveAPIKeySecret(std::string_view name, const Environment& env,
                                                  const SecretLookups& lookups);

// Saves a named key (credential name, provider label, secret) into the credential store; throws on failure.
// Lower layers that must store a key (the legacy settings migration) receive one of these.
using SecretSaver = std::function<void(const std::string& name, const std::string& provider, const std::string& secret)>;

} // namespace quillora
