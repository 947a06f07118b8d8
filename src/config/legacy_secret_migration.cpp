// Moves API keys that older settings files held in plain text into the credential store.
#include "config/legacy_secret_migration.h"

#include "config/app_config.h"
#include "config/app_config_json.h"
#include "config/quillora_paths.h"
#include "config/settings_decode_error.h"
#include "config/settings_document.h"
#include "config/settings_file_error.h"
#include "config/settings_file_lock.h"
#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <algorithm>
#include <iterator>

namespace quillora {

namespace {

bool holdsPlainKey(const nlohmann::json& document, const char* sectionKey) {
    const auto section = document.find(sectionKey);
    if (section == document.end() || !section->is_object()) return false;
    const auto key = section->find("ApiKey");
    return key != section->end() && key->is_string() && !isBlank(key->get_ref<const std::string&>());
}

struct LegacyCredential {
    const char* section;
    const char* credentialName;
    const char* providerLabel;
};

constexpr LegacyCredential kLegacyCredentials[] = {
    {"OpenAI", "DEFAULT_OPENAI_API_KEY", "OpenAI"},
    {"Transcription", "DEFAULT_TRANSCRIPTION_API_KEY", "Transcription"},
    {"AiPrompt", "DEFAULT_AIPROMPT_API_KEY", "AiPrompt"},
};

} // namespace

LegacySecretMigration LegacySecretMigration::plan(const nlohmann::json& document, const std::filesystem::path& file,
                                                  const SecretAccess& secrets) {
    LegacySecretMigration migration{document, {}};
    if (!document.is_object())
        return migration;
    const bool needed =
        std::any_of(std::begin(kLegacyCredentials), std::end(kLegacyCredentials),
                    [&](const LegacyCredential& legacy) { return holdsPlainKey(document, legacy.section); });
    if (!needed)
        return migration;
    // A file the load will refuse anyway is left exactly as it is, keys included, until the user mends it.
    try {
        decodeAppConfig(document);
    } catch (const SettingsDecodeError& e) {
        throw SettingsFileError(file, e.what());
    }
    for (const auto& legacy : kLegacyCredentials) {
        if (!holdsPlainKey(migration.document, legacy.section))
            continue;
        auto section = migration.document.find(legacy.section);
        const auto key = section->find("ApiKey");
        // Without a store the load fails and the file stays as is: a plain key is never dropped.
        if (!secrets.saveSecret) {
            throw QuilloraError("Cannot move the API key of " + std::string(legacy.section) +
                                " into the credential store: no credential store is available");
        }
        migration.secrets.push_back({legacy.credentialName, legacy.providerLabel, key->get<std::string>()});
        (*section)["CredentialName"] = legacy.credentialName;
        section->erase("ApiKey");
    }
    return migration;
}

SecretLookups LegacySecretMigration::lookupsBefore(const SecretLookups& lookups) const {
    if (secrets.empty())
        return lookups;
    SecretLookups overlaid = lookups;
    overlaid.managedCredential = [pending = secrets, inner = lookups.managedCredential](const std::string& name) {
        for (const auto& secret : pending) {
            if (secret.name == trimmed(name))
                return ManagedCredentialLookupResult::found(trimmed(secret.value));
        }
        return inner ? inner(name) : ManagedCredentialLookupResult::notManaged();
    };
    return overlaid;
}

void LegacySecretMigration::saveSecrets(const SecretAccess& secrets) const {
    for (const auto& secret : this->secrets)
        secrets.saveSecret(secret.name, secret.provider, secret.value);
}

void AppConfig::migrateLegacySecretsIfNeeded(const QuilloraPaths& paths, const SecretAccess& secrets) {
    std::lock_guard lock(settingsFileMutex());
    const auto document = readSettingsDocument(paths.localSettings);
    if (!document || !document->is_object())
        return;
    const auto migration = LegacySecretMigration::plan(*document, paths.localSettings, secrets);
    if (!migration.needed())
        return;
    // A read-only file keeps its keys; they are used from it as they are.
    if (isReadOnlyFile(paths.localSettings)) {
        if (secrets.warn)
            secrets.warn("Settings file is read-only; its plain keys stay in it: " + paths.localSettings.string());
        return;
    }
    // The keys are saved before the file loses them.
    migration.saveSecrets(secrets);
    // Atomic, so a crash mid-write cannot leave a truncated settings file behind.
    writeSettingsDocument(paths.localSettings, migration.document);
}

} // namespace quillora
