#pragma once

#include "credentials/core/credential_metadata.h"
#include "credentials/core/secret_resolution.h"
#include "credentials/keychain_secret_store.h"
#include "util/time_format.h"
#include "util/uuid.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

class QuilloraLogger;

// Far above any real credentials.json (a few hundred bytes a credential); a larger file is unusable.
inline constexpr std::size_t kMaxCredentialMetadataBytes = 1024 * 1024;

// The user's named API keys: the secrets in the secret store, one item per credential under an account
// fixed at creation, and everything else in credentials.json in the configuration folder. Names (and the
// aliases earlier renames left) are unique ignoring letter case. Nothing is cached: every operation reads
// the file afresh. A value type; callers must not run two writing operations at the same time.
class CredentialStore {
public:
    // The default metadata location and the API-key service. Throws QuilloraError when the configuration
    // folder cannot be located.
    explicit CredentialStore(std::shared_ptr<SecretStore> backend, std::shared_ptr<QuilloraLogger> logger = nullptr);
    // `clock` and `uuids` default to the system clock and random UUIDs.
    CredentialStore(KeychainSecretStore keychain, std::optional<std::filesystem::path> metadataURLOverride,
                    std::shared_ptr<QuilloraLogger> logger = nullptr, std::shared_ptr<const Clock> clock = nullptr,
                    UuidSource uuids = {});

    // Creates the credential or updates the one the name finds (same account, name and aliases; new
    // provider and time stamp). The secret item is written first. Throws QuilloraError for a bad name, a
    // blank secret or a secret-store failure, std::filesystem::filesystem_error when the file cannot be
    // written (a credential created by this call then leaves no item behind).
    void saveSecret(std::string_view name, std::string_view provider, std::string_view secret) const;

    // The credentials without the legacy direct-input names, sorted by name for display. Never throws.
    std::vector<CredentialMetadata> list() const;
    bool contains(std::string_view name) const;
    // The secret of the credential the name finds, or none. Throws QuilloraError only when the secret
    // store cannot be reached.
    std::optional<std::string> getSecret(std::string_view name) const;

    // Checks a rename without doing it; returns the trimmed new name. Throws QuilloraError.
    std::string validateRenameName(std::string_view oldName, std::string_view newName) const;
    // Renames the credential and keeps the old name as an alias; only the metadata changes. A change of
    // letter case alone only changes the stored spelling.
    void renameSecret(std::string_view oldName, std::string_view newName) const;
    // Removes the credential and its item; nothing to do when no credential matches.
    void deleteSecret(std::string_view name) const;

    // What the store knows of a name, for key resolution. Throws QuilloraError only when the secret store
    // cannot be reached.
    ManagedCredentialLookupResult lookupManagedSecret(std::string_view name) const;

    // credentials.json in the configuration folder of the running process.
    static std::filesystem::path metadataURL();
    const std::filesystem::path& metadataLocation() const { return metadataLocation_; }
    const KeychainSecretStore& keychain() const { return keychain_; }

    // The trimmed name; throws QuilloraError for a blank name or one with a line break or NUL.
    static std::string validatedCredentialName(std::string_view name);

private:
    struct LoadedFile {
        std::vector<CredentialMetadata> credentials;
        bool unusable = false; // present but unreadable or undecodable
    };

    LoadedFile load() const;
    void saveMetadata(const LoadedFile& loaded, const std::vector<CredentialMetadata>& credentials) const;
    void setAsideUnusableFile() const;
    std::string timestamp() const;

    KeychainSecretStore keychain_;
    std::filesystem::path metadataLocation_;
    std::shared_ptr<QuilloraLogger> logger_;
    std::shared_ptr<const Clock> clock_;
    UuidSource uuids_;
};

} // namespace quillora
