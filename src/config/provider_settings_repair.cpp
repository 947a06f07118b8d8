// Keeps the credential names of the three provider sections usable for their API bases.
#include "config/app_config.h"

#include "config/quillora_paths.h"
#include "config/secret_access.h"
#include "config/settings_document.h"
#include "config/settings_file_error.h"
#include "config/settings_file_lock.h"
#include "credentials/core/builtin_provider_credential.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "util/url.h"

#include <algorithm>

namespace quillora {

namespace {

using namespace provider_hosts;

// A section whose credential name is exactly this word keeps it: repairSection returns before any
// check, so it is never cleared or replaced.
constexpr std::string_view kEmptyCredentialSentinel = "EMPTY";

// Compares the trimmed, lowercased name, so " Norvale-X" counts as a maker model just as
// "norvale-x" does.
bool isMakerModel(std::string_view model) { return startsWith(toLowerUnicode(trimmed(model)), "norvale-"); }

// Case-insensitive membership, so "groq_api_key" matches the candidate "GROQ_API_KEY".
bool isIn(std::string_view name, const std::vector<std::string>& candidates) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const std::string& candidate) { return equalsIgnoringCase(name, candidate); });
}

// Only names BuiltinProviderCredential knows are tested against a base's candidates; a custom name
// is never treated as belonging to another provider.
bool isBuiltinName(std::string_view name) { return BuiltinProviderCredential::forName(name).has_value(); }

} // namespace

// Every path returns zero or one name, and the checks run in order, so the first endpoint test
// that matches decides the name.
std::vector<std::string> AppConfig::builtinCredentialCandidatesForEndpoint(std::string_view apiBase,
                                                                           std::string_view transcriptionModel,
                                                                           std::string_view aiPromptModel) {
    const std::string base = trimmed(apiBase);
    // A key goes only to its provider's own host. Maker models count only while no base is set (the repair
    // then sets the maker's base), never to attach the maker's key to somebody else's base.
    if (isNorvaleLearnEndpoint(base) ||
        (base.empty() && (isMakerModel(transcriptionModel) || isMakerModel(aiPromptModel)))) {
        return {"NORVALE_LEARN_API_KEY"};
    }
    if (isGroqEndpoint(base)) return {"GROQ_API_KEY"};
    if (isOpenRouterEndpoint(base)) return {"OPENROUTER_API_KEY"};
    if (isDeepSeekEndpoint(base)) return {"DEEPSEEK_API_KEY"};
    if (isCerebrasEndpoint(base)) return {"CEREBRAS_API_KEY"};
    if (isMetaAIEndpoint(base)) return {"MODEL_API_KEY"};
    // The last four providers are matched on the parsed host; a base that doesn't parse or has no
    // host gives no candidates, and the repair then leaves names alone.
    const auto url = Url::parse(base);
    const std::string host = url ? url->lowercasedHost() : std::string();
    if (host.empty()) return {};
    // The provider's API host or a host under it (a regional "eu.api.openai.com"), never a look-alike.
    const auto onHost = [&](std::string_view apiHost) {
        // The "." before the API host stops a host that merely ends in the same letters, without
        // being a subdomain, from matching.
        return host == apiHost || endsWith(host, "." + std::string(apiHost));
    };
    if (onHost(kOpenAIAPIHost)) return {"OPENAI_API_KEY"};
    if (onHost(kGeminiAPIHost)) return {"GEMINI_API_KEY"};
    if (onHost(kMistralAPIHost)) return {"MISTRAL_API_KEY"};
    if (onHost(kAnthropicAPIHost)) return {"ANTHROPIC_API_KEY"};
    return {};
}

void AppConfig::repairLocalProviderSettings(const QuilloraPaths& paths, const Environment& env,
                                            const SecretAccess& secrets) {
    std::lock_guard lock(settingsFileMutex());
    std::error_code error;
    // The file is written only when the in-memory repair changed something and the file already
    // exists; a failed existence check counts as absent, and no file is created here.
    if (repairProviderSettings(env, secrets.lookups) && std::filesystem::exists(paths.localSettings, error)) {
        // A read-only file keeps its content while the repaired values stay in memory; the warning
        // goes out only when a warn callback is set.
        if (isReadOnlyFile(paths.localSettings)) {
            if (secrets.warn)
                secrets.warn(
                    "Settings file is read-only; its repair is kept in memory and the file is left as it is: " +
                    paths.localSettings.string());
            return;
        }
        persistRepairedProviderSettings(paths.localSettings);
    }
}

// Returns true only when some field got a new value: store skips identical values, so writing back
// the same name does not count as a change.
bool AppConfig::repairProviderSettings(const Environment& env, const SecretLookups& lookups) {
    bool changed = false;
    // A name resolves when resolveAPIKeySecret finds a secret for it through the environment or
    // the lookups.
    const auto resolves = [&](std::string_view name) { return resolveAPIKeySecret(name, env, lookups).has_value(); };
    const auto firstResolving = [&](const std::vector<std::string>& candidates) -> const std::string* {
        const auto it = std::find_if(candidates.begin(), candidates.end(), resolves);
        return it == candidates.end() ? nullptr : &*it;
    };
    const auto store = [&](std::string& target, const std::string& value) {
        if (target == value) return;
        target = value;
        changed = true;
    };

    // The maker's base is filled in only when all three bases are blank, so a base the user set is
    // never replaced.
    if ((isMakerModel(transcription.model) || isMakerModel(aiPrompt.model)) && isBlank(openAi.apiBase) &&
        isBlank(transcription.apiBase) && isBlank(aiPrompt.apiBase)) {
        store(openAi.apiBase, std::string(kNorvaleAPIBase));
    }

    // The OpenAI section's name is judged against the first non-empty base in the order OpenAI,
    // Transcription, AiPrompt.
    const std::string sharedBase = firstNonEmpty({openAi.apiBase, transcription.apiBase, aiPrompt.apiBase});
    const auto sharedCandidates =
        builtinCredentialCandidatesForEndpoint(sharedBase, transcription.model, aiPrompt.model);
    if (!sharedCandidates.empty()) {
        const std::string name = trimmed(openAi.credentialName);
        // A resolving name is kept unless it is another provider's builtin key: "GROQ_API_KEY"
        // with an OpenAI base is replaced even when it resolves.
        const bool keep =
            !name.empty() && resolves(name) && !(isBuiltinName(name) && !isIn(name, sharedCandidates));
        if (!keep) {
            // A resolving candidate is preferred; when none resolves, a blank name still gets the
            // first candidate, and a non-blank name that doesn't resolve stays as it is.
            if (const std::string* candidate = firstResolving(sharedCandidates)) {
                store(openAi.credentialName, *candidate);
            } else if (name.empty()) {
                store(openAi.credentialName, sharedCandidates.front());
            }
        }
    }

    // Read after the OpenAI repair above, so the two sections are compared with the repaired
    // shared name.
    const std::string sharedName = trimmed(openAi.credentialName);
    const auto repairSection = [&](const std::string& apiBase, std::string& credentialName,
                                   const std::vector<std::string>& ownCandidates) {
        const std::string name = trimmed(credentialName);
        if (name.empty() || name == kEmptyCredentialSentinel) return;
        // With its own base, a section keeps a resolving name that is not a foreign builtin key;
        // otherwise it takes the first resolving candidate of its own base, and it stays unchanged
        // when none resolves.
        if (!isBlank(apiBase)) {
            const bool foreignBuiltin = isBuiltinName(name) && !ownCandidates.empty() && !isIn(name, ownCandidates);
            if (resolves(name) && !foreignBuiltin) return;
            if (const std::string* candidate = firstResolving(ownCandidates)) store(credentialName, *candidate);
            return;
        }
        // The section uses the shared base: its name must suit that base and add something to the shared one.
        const bool usable = resolves(name) && (!isBuiltinName(name) || sharedCandidates.empty() ||
                                               isIn(name, sharedCandidates));
        // A name equal to the shared one, ignoring case, adds nothing, so it is cleared just like
        // one that doesn't resolve or that belongs to another provider.
        if (!usable || (!sharedName.empty() && equalsIgnoringCase(name, sharedName))) store(credentialName, "");
    };
    // Each section's candidates come from its own base and only its own model, so the other
    // section's maker model has no effect here.
    repairSection(transcription.apiBase, transcription.credentialName,
                  builtinCredentialCandidatesForEndpoint(transcription.apiBase, transcription.model, ""));
    repairSection(aiPrompt.apiBase, aiPrompt.credentialName,
                  builtinCredentialCandidatesForEndpoint(aiPrompt.apiBase, "", aiPrompt.model));

    return changed;
}

// The file is re-read instead of written from memory, so only the provider sections change and the
// rest of the user's document stays as it is on disk.
void AppConfig::persistRepairedProviderSettings(const std::filesystem::path& file) const {
    std::lock_guard lock(settingsFileMutex());
    std::optional<nlohmann::json> document;
    try {
        document = readSettingsDocument(file);
    } catch (const std::filesystem::filesystem_error&) {
        return; // changed since the merge read it: leave it to the next load
    } catch (const SettingsFileError&) {
        return;
    }
    // A file that reads as nothing, or whose top level is not an object, is left unwritten.
    if (!document || !document->is_object()) return;
    putProviderSettings(*document);
    writeSettingsDocument(file, *document);
}

// Other keys inside each section are kept; a section that is missing or not an object becomes a
// new object holding only these two keys.
void AppConfig::putProviderSettings(nlohmann::json& document) const {
    const auto put = [&](const char* key, const std::string& apiBase, const std::string& credentialName) {
        auto it = document.find(key);
        nlohmann::json section = it != document.end() && it->is_object() ? *it : nlohmann::json::object();
        section["ApiBase"] = apiBase;
        section["CredentialName"] = credentialName;
        document[key] = std::move(section);
    };
    put("OpenAI", openAi.apiBase, openAi.credentialName);
    put("Transcription", transcription.apiBase, transcription.credentialName);
    put("AiPrompt", aiPrompt.apiBase, aiPrompt.credentialName);
}

} // namespace quillora
