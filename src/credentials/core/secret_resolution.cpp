/*
 * Resolves a named API key by trying, in turn, the managed credential store, the given environment
 * map, the running process and the legacy item. It returns the first non-blank trimmed value along
 * with where it came from. A lookup that is an empty function is skipped.
 */
#include "credentials/core/secret_resolution.h"

#include "util/text.h"

namespace quillora {

std::string_view rawValue(SecretSource source) {
    // Every value other than keychain reads as the process environment.
    return source == SecretSource::keychain ? "keychain" : "process_environment";
}

std::optional<ResolvedSecret> resolveAPIKeySecret(std::string_view name, const Environment& env,
                                                  const SecretLookups& lookups) {
    const std::string key = trimmed(name);
    // A blank name finds nothing, and no lookup is called.
    if (key.empty()) return std::nullopt;

    if (lookups.managedCredential) {
        const auto managed = lookups.managedCredential(key);
        if (managed.kind == ManagedCredentialLookupResult::Kind::found) {
            auto secret = trimmed(managed.secret);
            // A found managed credential ends the search even when its secret is blank, and so
            // does a missing one; only notManaged goes on to the variables and the legacy item.
            if (secret.empty()) return std::nullopt;
            return ResolvedSecret{key, std::move(secret), SecretSource::keychain};
        }
        if (managed.kind == ManagedCredentialLookupResult::Kind::missing) return std::nullopt;
    }

    if (const auto it = env.find(key); it != env.end()) {
        if (auto value = trimmed(it->second); !value.empty()) {
            return ResolvedSecret{key, std::move(value), SecretSource::processEnvironment};
        }
    }
    if (lookups.currentProcessValue) {
        if (const auto value = lookups.currentProcessValue(key)) {
            if (auto text = trimmed(*value); !text.empty()) {
                return ResolvedSecret{key, std::move(text), SecretSource::processEnvironment};
            }
        }
    }
    if (lookups.keychainValue) {
        if (const auto value = lookups.keychainValue(key)) {
            if (auto text = trimmed(*value); !text.empty()) {
                return ResolvedSecret{key, std::move(text), SecretSource::keychain};
            }
        }
    }
    return std::nullopt;
}

} // namespace quillora
