/*
 * Keeps the user's named API keys. Each secret lives in the secret store under an account chosen
 * once at creation, while credentials.json maps names and aliases to those accounts. Every
 * operation loads the file and finds an entry by its trimmed, lower-cased name or alias.
 * Operations that change anything edit a copy of the list and write it back whole through an
 * atomic write. A file that exists but cannot be read or decoded reads as empty, and the next
 * write moves it aside instead of overwriting it.
 */
#include "credentials/credential_store.h"

#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "credentials/core/builtin_provider_credential.h"
#include "credentials/core/quillora_error.h"
#include "credentials/credential_metadata_file.h"
#include "util/atomic_file.h"
#include "util/localized_compare.h"
#include "util/text.h"

#include <algorithm>
#include <system_error>

namespace quillora {
namespace {

constexpr std::string_view kMetadataFileName = "credentials.json";

// The comparison form of a name or alias: "  Work " and "work" give the same key.
std::string matchKey(std::string_view name) {
    return toLowerUnicode(trimmed(name));
}

bool matches(const CredentialMetadata& credential, const std::string& key) {
    if (matchKey(credential.name) == key)
        return true;
    return std::any_of(credential.aliases.begin(), credential.aliases.end(),
                       [&](const std::string& alias) { return matchKey(alias) == key; });
}

// A linear scan that returns the first matching index; `skipping` leaves one index out so a rename
// can ignore the credential being renamed.
std::optional<std::size_t> findMatch(const std::vector<CredentialMetadata>& credentials, const std::string& key,
                                     std::optional<std::size_t> skipping = std::nullopt) {
    for (std::size_t i = 0; i < credentials.size(); ++i) {
        if (skipping && *skipping == i)
            continue;
        if (matches(credentials[i], key))
            return i;
    }
    return std::nullopt;
}

// The label stored with the secret item; later lookups find the item by its account, not by this
// label.
std::string secretLabel(const std::string& name) {
    return "Quillora API Key (" + name + ")";
}

} // namespace

CredentialStore::CredentialStore(std::shared_ptr<SecretStore> backend, std::shared_ptr<QuilloraLogger> logger)
    : CredentialStore(KeychainSecretStore(std::move(backend)), std::nullopt, std::move(logger)) {}

// A null clock and an empty uuid source fall back to the system clock and makeUuid. metadataURL()
// runs only when no override is given.
CredentialStore::CredentialStore(KeychainSecretStore keychain, std::optional<std::filesystem::path> metadataURLOverride,
                                 std::shared_ptr<QuilloraLogger> logger, std::shared_ptr<const Clock> clock,
                                 UuidSource uuids)
    : keychain_(std::move(keychain)),
      metadataLocation_(metadataURLOverride ? std::move(*metadataURLOverride) : metadataURL()),
      logger_(std::move(logger)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      uuids_(uuids ? std::move(uuids) : UuidSource(makeUuid)) {}

std::filesystem::path CredentialStore::metadataURL() {
    return QuilloraPaths::forEnvironment(processPathsEnvironment()).localDir / kMetadataFileName;
}

std::string CredentialStore::validatedCredentialName(std::string_view name) {
    auto result = trimmed(name);
    if (result.empty())
        throw QuilloraError("金鑰名稱不可為空白。");
    // The explicit length of three keeps the NUL in the set; the literal alone would stop before
    // it.
    if (result.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw QuilloraError("金鑰名稱不可包含換行或控制字元。");
    }
    return result;
}

CredentialStore::LoadedFile CredentialStore::load() const {
    std::error_code error;
    // A missing file, or one whose existence cannot be checked, is an empty list that is not
    // flagged unusable, so nothing is set aside later.
    if (!std::filesystem::exists(metadataLocation_, error))
        return {};
    try {
        if (auto file = CredentialMetadataFile::decode(readFile(metadataLocation_, kMaxCredentialMetadataBytes))) {
            return {std::move(file->credentials), false};
        }
    } catch (const std::exception&) {
        // An unreadable file reads as an empty list, like an undecodable one.
    }
    // The file exists but could not be read or decoded: it loads as empty and is flagged so the
    // next save keeps the old bytes.
    return {{}, true};
}

void CredentialStore::setAsideUnusableFile() const {
    // The damaged file may hold the only record of which secret items belong to which names, so it is
    // kept under a stamped name instead of being overwritten.
    const auto stamp = formatUtcTime(clock_->now(), "%Y%m%d-%H%M%S");
    const auto folder = metadataLocation_.parent_path();
    const auto stem = metadataLocation_.filename().string();
    std::filesystem::path target;
    // Tries the stamped name, then the same name with "-1", "-2" and so on, until an unused one is
    // found.
    for (int sequence = 0;; ++sequence) {
        target = folder / (stem + ".unreadable-" + stamp + (sequence == 0 ? "" : "-" + std::to_string(sequence)));
        // Throws when the name cannot be checked, rather than trying names for ever.
        if (!std::filesystem::exists(target))
            break;
    }
    // A failed rename throws out of saveMetadata, so the new file is not written over the damaged
    // one.
    std::filesystem::rename(metadataLocation_, target);
    if (logger_) {
        logger_->warn("Credential metadata file could not be read or decoded; moved it aside and started a new one. "
                      "file=" +
                      metadataLocation_.string() + ", movedTo=" + target.string());
    }
}

void CredentialStore::saveMetadata(const LoadedFile& loaded, const std::vector<CredentialMetadata>& credentials) const {
    const auto bytes = CredentialMetadataFile::encode(credentials);
    createOwnerOnlyDirectories(metadataLocation_.parent_path());
    // A file is moved aside only when load flagged it unusable and it is still present; a readable
    // file is simply replaced.
    if (loaded.unusable) {
        std::error_code error;
        if (std::filesystem::exists(metadataLocation_, error))
            setAsideUnusableFile();
    }
    writeFileAtomically(metadataLocation_, bytes);
}

std::string CredentialStore::timestamp() const {
    return formatIso8601Utc(clock_->now());
}

void CredentialStore::saveSecret(std::string_view name, std::string_view provider, std::string_view secret) const {
    const auto validName = validatedCredentialName(name);
    const auto trimmedSecret = trimmed(secret);
    if (trimmedSecret.empty())
        throw QuilloraError("金鑰內容不可為空白。");

    auto loaded = load();
    auto credentials = loaded.credentials;
    const auto now = timestamp();
    // validName is already trimmed, so lower-casing it gives the same key as matchKey.
    const auto match = findMatch(credentials, toLowerUnicode(validName));
    std::string account;
    if (match) {
        auto& credential = credentials[*match];
        // An existing credential keeps its name, aliases, account and creation time; only its
        // provider and update time change, and its item is overwritten under the same account.
        credential.updatedAt = now;
        credential.provider = trimmed(provider);
        account = credential.account;
    } else {
        // The account is fixed here, and later saves and renames never change it.
        account = "credential-" + toLowerAscii(uuids_());
        credentials.push_back({validName, {}, trimmed(provider), account, now, now});
    }

    // The secret is written first; if this throws, the file is left untouched.
    keychain_.set(account, trimmedSecret, secretLabel(validName));
    try {
        saveMetadata(loaded, credentials);
    } catch (...) {
        // A new item that no entry names could never be found, listed or deleted again.
        if (!match) {
            try {
                keychain_.remove(account);
            } catch (const std::exception&) {
                // The metadata failure is what the caller must hear about.
            }
        }
        // Rethrows the original exception with its type.
        throw;
    }
}

std::vector<CredentialMetadata> CredentialStore::list() const {
    auto credentials = load().credentials;
    // Legacy direct-input names stay in the file and can still be found by getSecret and contains;
    // they are only hidden from this list.
    std::erase_if(credentials, [](const CredentialMetadata& credential) {
        return BuiltinProviderCredential::isDirectInputCredentialName(credential.name);
    });
    // The sort is stable, so names that compare equal keep their file order.
    std::stable_sort(credentials.begin(), credentials.end(),
                     [](const auto& a, const auto& b) { return localizedCaseInsensitiveCompare(a.name, b.name) < 0; });
    return credentials;
}

bool CredentialStore::contains(std::string_view name) const {
    return findMatch(load().credentials, matchKey(name)).has_value();
}

std::optional<std::string> CredentialStore::getSecret(std::string_view name) const {
    const auto credentials = load().credentials;
    const auto match = findMatch(credentials, matchKey(name));
    if (!match)
        return std::nullopt;
    // Also none when the entry exists but its item is gone.
    return keychain_.value(credentials[*match].account);
}

ManagedCredentialLookupResult CredentialStore::lookupManagedSecret(std::string_view name) const {
    const auto key = matchKey(name);
    // A blank name is answered without reading the file.
    if (key.empty())
        return ManagedCredentialLookupResult::notManaged();
    const auto credentials = load().credentials;
    const auto match = findMatch(credentials, key);
    if (!match)
        return ManagedCredentialLookupResult::notManaged();
    if (auto secret = keychain_.value(credentials[*match].account)) {
        return ManagedCredentialLookupResult::found(std::move(*secret));
    }
    // An entry without an item is missing, not notManaged, so key resolution stops instead of
    // trying a variable of that name.
    return ManagedCredentialLookupResult::missing();
}

namespace {

std::string validateRenameIn(const std::vector<CredentialMetadata>& credentials, std::size_t sourceIndex,
                             std::string_view newName) {
    auto validNew = CredentialStore::validatedCredentialName(newName);
    // Skipping the source lets a rename take one of the credential's own aliases or a new letter
    // case of its own name; only another credential's name or alias is a clash.
    if (findMatch(credentials, toLowerUnicode(validNew), sourceIndex)) {
        throw QuilloraError("金鑰名稱已存在：" + validNew);
    }
    return validNew;
}

std::size_t requireSource(const std::vector<CredentialMetadata>& credentials, std::string_view oldName) {
    const auto validOld = CredentialStore::validatedCredentialName(oldName);
    const auto source = findMatch(credentials, toLowerUnicode(validOld));
    if (!source)
        throw QuilloraError("找不到金鑰名稱：" + std::string(oldName));
    return *source;
}

} // namespace

std::string CredentialStore::validateRenameName(std::string_view oldName, std::string_view newName) const {
    validatedCredentialName(oldName);
    const auto credentials = load().credentials;
    // Reads the file once and makes the same checks renameSecret makes, without writing anything.
    return validateRenameIn(credentials, requireSource(credentials, oldName), newName);
}

void CredentialStore::renameSecret(std::string_view oldName, std::string_view newName) const {
    validatedCredentialName(oldName);
    const auto loaded = load();
    auto credentials = loaded.credentials;
    const auto source = requireSource(credentials, oldName);
    const auto validNew = validateRenameIn(credentials, source, newName);

    auto& credential = credentials[source];
    const auto newKey = toLowerUnicode(validNew);
    // For example, "work" renamed to "Work" only rewrites the spelling, and "Work" renamed to
    // "Work" writes nothing.
    if (toLowerUnicode(credential.name) == newKey) {
        // Only the letter case changes: the stored spelling follows, and no alias is needed since names
        // compare without case.
        if (credential.name == validNew)
            return;
        credential.name = validNew;
        credential.updatedAt = timestamp();
        saveMetadata(loaded, credentials);
        return;
    }

    // Taking back a former name drops it from the aliases: name "B" with alias "A", renamed to
    // "A", ends as name "A" with alias "B".
    std::erase_if(credential.aliases, [&](const std::string& alias) { return toLowerUnicode(alias) == newKey; });
    const auto storedKey = toLowerUnicode(credential.name);
    const bool alreadyAlias = std::any_of(credential.aliases.begin(), credential.aliases.end(),
                                          [&](const std::string& alias) { return toLowerUnicode(alias) == storedKey; });
    // The old name is added as an alias only once, so lookups by it still find the same account
    // and secret.
    if (!alreadyAlias)
        credential.aliases.push_back(credential.name);
    credential.name = validNew;
    credential.updatedAt = timestamp();
    saveMetadata(loaded, credentials);
}

void CredentialStore::deleteSecret(std::string_view name) const {
    const auto validName = validatedCredentialName(name);
    const auto loaded = load();
    auto credentials = loaded.credentials;
    const auto match = findMatch(credentials, toLowerUnicode(validName));
    if (!match)
        return;
    const auto account = credentials[*match].account;
    // The entry leaves only the in-memory copy here; if the item removal then throws, the file is
    // never written and the entry stays listed.
    credentials.erase(credentials.begin() + static_cast<std::ptrdiff_t>(*match));
    keychain_.remove(account);
    saveMetadata(loaded, credentials);
}

} // namespace quillora
