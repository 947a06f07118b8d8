#include "config/app_config.h"

#include "config/app_config_json.h"
#include "config/legacy_secret_migration.h"
#include "config/quillora_paths.h"
#include "config/secret_access.h"
#include "config/settings_decode_error.h"
#include "config/settings_document.h"
#include "config/settings_file_error.h"
#include "config/settings_file_lock.h"
#include "config/settings_validation.h"
#include "credentials/core/model_rules.h"
#include "update/core/update_manifest_url.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <functional>
#include <new>
#include <optional>

namespace quillora {

namespace {

using Json = nlohmann::json;

bool hasKey(const Json& object, std::string_view key) { return object.is_object() && object.contains(key); }

// The section's object in the raw document, or an empty object when it is missing or not an object.
const Json& sectionOf(const Json& document, std::string_view key) {
    static const Json kEmpty = Json::object();
    if (!document.is_object()) return kEmpty;
    const auto it = document.find(key);
    return it != document.end() && it->is_object() ? *it : kEmpty;
}

void takeIfNotBlank(std::string& target, const std::string& decoded) {
    if (!isBlank(decoded)) target = decoded;
}

void resolveKey(std::string& apiKey, const std::string& credentialName, const Environment& env,
                const SecretLookups& lookups) {
    const auto secret = resolveAPIKeySecret(credentialName, env, lookups);
    apiKey = secret ? secret->value : std::string();
}

// Runs one file's step so that a failed allocation (a huge file on a small machine) is reported like any
// other problem of that file.
template <typename Step> auto namingTheFile(const std::filesystem::path& file, Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw SettingsFileError(file, "not enough memory to load this file");
    }
}

void validate(const AppConfig& config) {
    validateAPIRequestTimeoutSeconds(config.openAi.requestTimeoutSeconds);
    validateAudioOptions(config.audio);
    validateRealtimeTranscriptionOptions(config.transcription.realtime);
    validateToolCallLoopLimit(config.aiPrompt.toolCallLoopLimit);
}

// The same validation failure when only this layer is merged onto the defaults: the layer holds the value.
bool failsAlone(const std::function<void(AppConfig&)>& merge, const std::string& message) {
    try {
        AppConfig alone;
        merge(alone);
        validate(alone);
    } catch (const QuilloraError& e) {
        return e.message() == message;
    } catch (const std::exception&) {
    }
    return false;
}

void warnReadOnly(const SecretAccess& secrets, const std::filesystem::path& file) {
    if (secrets.warn)
        secrets.warn("Settings file is read-only; its repair is kept in memory and the file is left as it is: " +
                     file.string());
}

AppConfig loadSettings(const QuilloraPaths& paths, const Environment* env, const Environment& keyEnv,
                       const SecretAccess& secrets) {
    // The environment's parse errors depend on its text alone, so they are found before any file is read.
    if (env != nullptr) AppConfig().applyEnvironment(*env);

    // One lock from the first read to the write-back, so a save made meanwhile is never undone. The whole
    // load is decided on the document read here; the key migration and the write-back happen only at the
    // end, once the load has succeeded, so a load that fails leaves the user's file and store untouched.
    std::lock_guard lock(settingsFileMutex());
    const auto& localFile = paths.localSettings;
    const auto localDocument = namingTheFile(localFile, [&] { return readSettingsDocument(localFile); });
    std::optional<LegacySecretMigration> migration;
    if (localDocument && localDocument->is_object()) {
        migration = LegacySecretMigration::plan(*localDocument, localFile, secrets);
    }
    // A file its owner made read-only keeps their choice: the migration and the repair live in memory only, its
    // plain keys stay in it and reach no store.
    const bool readOnly = localDocument && isReadOnlyFile(localFile);
    const SecretLookups lookups = migration ? migration->lookupsBefore(secrets.lookups) : secrets.lookups;

    AppConfig config;
    config.mergeJSONFile(paths.bundleSettings);
    if (localDocument)
        config.mergeJSONDocument(migration ? migration->document : *localDocument, localFile);
    const bool repaired = config.repairProviderSettings(keyEnv, lookups);

    resolveKey(config.openAi.apiKey, config.openAi.credentialName, keyEnv, lookups);
    resolveKey(config.transcription.apiKey, config.transcription.credentialName, keyEnv, lookups);
    resolveKey(config.aiPrompt.apiKey, config.aiPrompt.credentialName, keyEnv, lookups);
    if (env != nullptr) config.applyEnvironment(*env);
    config.sanitizeAndRepair();
    try {
        validate(config);
    } catch (const QuilloraError& e) {
        if (localDocument &&
            failsAlone([&](AppConfig& c) { c.mergeJSONDocument(*localDocument, localFile); }, e.message())) {
            throw SettingsFileError(localFile, e.message());
        }
        if (failsAlone([&](AppConfig& c) { c.mergeJSONFile(paths.bundleSettings); }, e.message())) {
            throw SettingsFileError(paths.bundleSettings, e.message());
        }
        throw;
    }

    const bool migrated = migration && migration->needed();
    if (readOnly) {
        if (migrated || repaired)
            warnReadOnly(secrets, localFile);
        return config;
    }
    if (migrated)
        migration->saveSecrets(secrets); // the keys are stored before the file loses them
    if (localDocument && localDocument->is_object() && (migrated || repaired)) {
        auto document = migrated ? migration->document : *localDocument;
        if (repaired)
            config.putProviderSettings(document);
        writeSettingsDocument(localFile, document);
    }
    return config;
}

} // namespace

AppConfig::AppConfig() { update.manifestURL = defaultUpdateManifestURL(currentUpdatePlatform()); }

AppConfig AppConfig::load(const QuilloraPaths& paths, const Environment& env, const SecretAccess& secrets) {
    return loadSettings(paths, &env, env, secrets);
}

AppConfig AppConfig::loadLocalSettings(const QuilloraPaths& paths, const Environment& env,
                                       const SecretAccess& secrets) {
    return loadSettings(paths, nullptr, env, secrets);
}

void AppConfig::mergeJSONFile(const std::filesystem::path& file) {
    const auto raw = namingTheFile(file, [&] { return readSettingsDocument(file); });
    if (raw)
        mergeJSONDocument(*raw, file);
}

void AppConfig::mergeJSONDocument(const nlohmann::json& rawDocument, const std::filesystem::path& file) {
    const Json* raw = &rawDocument;
    AppConfig decoded;
    try {
        decoded = namingTheFile(file, [&] { return decodeAppConfig(*raw); });
    } catch (const SettingsDecodeError& e) {
        throw SettingsFileError(file, e.what());
    }

    const Json& openAiObject = sectionOf(*raw, "OpenAI");
    const Json& transcriptionObject = sectionOf(*raw, "Transcription");
    const Json& aiPromptObject = sectionOf(*raw, "AiPrompt");

    // A string is taken whenever its decoded value is not blank, so a default that is not blank also
    // replaces an earlier value when the file leaves the key out.
    takeIfNotBlank(openAi.apiBase, decoded.openAi.apiBase);
    takeIfNotBlank(openAi.credentialName, decoded.openAi.credentialName);
    if (hasKey(openAiObject, "RequestTimeoutSeconds")) {
        openAi.requestTimeoutSeconds = decoded.openAi.requestTimeoutSeconds;
    }

    if (hasKey(transcriptionObject, "Engine")) transcription.engine = decoded.transcription.engine;
    takeIfNotBlank(transcription.apiBase, decoded.transcription.apiBase);
    takeIfNotBlank(transcription.credentialName, decoded.transcription.credentialName);
    if (hasKey(transcriptionObject, "Model")) takeIfNotBlank(transcription.model, decoded.transcription.model);
    takeIfNotBlank(transcription.responseFormat, decoded.transcription.responseFormat);
    takeIfNotBlank(transcription.language, decoded.transcription.language);
    if (hasKey(transcriptionObject, "Realtime")) transcription.realtime = decoded.transcription.realtime;
    // Taken whole when present, like Realtime: the user's local-assist settings must not be ignored.
    if (hasKey(transcriptionObject, "LocalAssist")) transcription.localAssist = decoded.transcription.localAssist;

    takeIfNotBlank(aiPrompt.apiBase, decoded.aiPrompt.apiBase);
    takeIfNotBlank(aiPrompt.credentialName, decoded.aiPrompt.credentialName);
    if (!isBlank(decoded.aiPrompt.model)) aiPrompt.model = canonicalAiPromptModel(decoded.aiPrompt.model);
    takeIfNotBlank(aiPrompt.modelEffort, decoded.aiPrompt.modelEffort);
    aiPrompt.temperature = decoded.aiPrompt.temperature;
    aiPrompt.toolCallLoopLimit = decoded.aiPrompt.toolCallLoopLimit;
    if (hasKey(aiPromptObject, "EnableStructuredOutput")) {
        aiPrompt.enableStructuredOutput = decoded.aiPrompt.enableStructuredOutput;
    }
    if (hasKey(aiPromptObject, "Enabled")) aiPrompt.enabled = decoded.aiPrompt.enabled;
    if (hasKey(aiPromptObject, "EnableStreamingOutput")) {
        aiPrompt.enableStreamingOutput = decoded.aiPrompt.enableStreamingOutput;
    }

    if (hasKey(*raw, "PromptContext")) promptContext = decoded.promptContext;
    if (hasKey(*raw, "OutputConversion")) outputConversion = decoded.outputConversion;
    if (hasKey(*raw, "Audio")) audio = decoded.audio;
    if (hasKey(*raw, "BackgroundAudio")) backgroundAudio = decoded.backgroundAudio;
    if (hasKey(*raw, "Update")) update = decoded.update;
    if (hasKey(*raw, "Input")) input = decoded.input;
    if (hasKey(*raw, "Rating")) rating = decoded.rating;
    if (hasKey(*raw, "RecordingTone")) recordingTone = decoded.recordingTone;
    if (hasKey(*raw, "OutputPreviewDisplayMs")) outputPreviewDisplayMs = decoded.outputPreviewDisplayMs;
}

void AppConfig::write(const std::filesystem::path& file) const {
    std::lock_guard lock(settingsFileMutex());
    writeSettingsDocument(file, encodeAppConfig(*this));
}

} // namespace quillora
