/*
 * Assembles a SecretAccess whose callbacks each capture the shared secret-store backend and the
 * optional logger. Environment lookups trim the process value, managed-credential lookups and
 * saves go through a CredentialStore built anew on every call, and legacy lookups go through a
 * KeychainSecretStore. Nothing is cached between calls.
 */
#include "credentials/default_secret_access.h"

#include "config/quillora_logger.h"
#include "credentials/core/quillora_error.h"
#include "credentials/credential_store.h"
#include "util/environment.h"
#include "util/text.h"

namespace quillora {

SecretAccess makeDefaultSecretAccess(std::shared_ptr<SecretStore> store, std::shared_ptr<QuilloraLogger> logger) {
    SecretAccess access;
    access.lookups.currentProcessValue = [](const std::string& name) -> std::optional<std::string> {
        const auto value = processEnvironmentValue(name);
        // A variable holding only whitespace reads as unset, the same as one that is missing.
        return value ? nilIfEmpty(trimmed(*value)) : std::nullopt;
    };
    access.lookups.managedCredential = [store, logger](const std::string& name) {
        return CredentialStore(store, logger).lookupManagedSecret(name);
    };
    access.lookups.keychainValue = [store](const std::string& name) -> std::optional<std::string> {
        try {
            return KeychainSecretStore(store).valueForName(name);
        } catch (const QuilloraError&) {
            return std::nullopt;
        }
    };
    access.saveSecret = [store, logger](const std::string& name, const std::string& provider,
                                        const std::string& secret) {
        CredentialStore(store, logger).saveSecret(name, provider, secret);
    };
    access.warn = [logger](const std::string& message) {
        // The logger may be null (the header's default), and warnings are then dropped.
        if (logger)
            logger->warn(message);
    };
    return access;
}

} // namespace quillora
