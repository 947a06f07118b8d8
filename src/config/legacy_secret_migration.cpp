// Moves API keys that older settings files held in plain text into the credential store.
#include "config/app_config.h"

#include "config/app_config_json.h"
#include "config/quillora_paths.h"
#include "config/secret_access.h"
#include "config/settings_decode_error.h"
#include "config/settings_document.h"
#include "config/settings_file_error.h"
#include "config/settings_file_lock.h"
#include "credentials/core/quillora_error.h"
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

void AppConfig::migrateLegacySecretsIfNeeded(const QuilloraPaths& paths, const SecretAccess& secrets) {
    std::lock_guard lock(settingsFileMutex());
    auto document = readSettingsDocument(paths.localSettings);
    if (!document || !document->is_object()) return;

    const bool needed = std::any_of(std::begin(kLegacyCredentials), std::end(kLegacyCredentials),
                                    [&](const LegacyCredential& legacy) { return holdsPlainKey(*document, legacy.section); });
    if (!needed) return;
    // A file the load will refuse anyway is left exactly as it is, keys included, until the user mends it.
    try {
        decodeAppConfig(*document);
    } catch (const SettingsDecodeError& e) {
        throw SettingsFileError(paths.localSettings, e.what());
    }

    for (const auto& legacy : kLegacyCredentials) {
        if (!holdsPlainKey(*document, legacy.section)) continue;
        auto section = document->find(legacy.section);
        const auto key = section->find("ApiKey");
        // The key is saved before the file loses it; without a store the load fails and the file stays as is.
        if (!secrets.saveSecret) {
            throw QuilloraError("Cannot move the API key of " + std::string(legacy.section) +
                                " into the credential store: no credential store is available");
        }
        secrets.saveSecret(legacy.credentialName, legacy.providerLabel, key->get<std::string>());
        (*section)["CredentialName"] = legacy.credentialName;
        section->erase("ApiKey");
    }
    // Atomic, so a crash mid-write cannot leave a truncated settings file behind.
    writeSettingsDocument(paths.localSettings, *document);
}

} // namespace quillora
