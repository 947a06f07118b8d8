/*
 * Decides, from one prompt's overrides and the global config, which transcription engine runs,
 * whether transcription streams in real time, and which credential names supply API keys. An
 * on-device endpoint turns the key lookups off for its operation. The literal EMPTY credential
 * name marks an operation that needs no stored key. The effective key-env methods build on the
 * engine checks and pairedAPIKeyCredentialName, and the credential-name and ignored-override
 * methods build on those.
 */
#include "config/prompt_override_resolution.h"

#include "ai/ondevice/core/apple_foundation_endpoint.h"
#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"
#include "util/environment.h"
#include "util/text.h"

namespace quillora {

namespace {

using namespace provider_hosts;

// A credential name kept even without an API base, which apiKeyCredentialName then turns into no
// key at all.
constexpr std::string_view kEmptyCredentialSentinel = "EMPTY";
constexpr std::string_view kMAIModel = "mai-transcribe-2";

std::string_view valueOr(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

bool isNonBlank(const std::optional<std::string>& text) { return text && !isBlank(*text); }

bool namesOnDeviceModel(std::string_view apiBase) { return isAppleFoundationEndpoint(apiBase); }

std::string lowerTrimmed(std::string_view text) { return toLowerUnicode(trimmed(text)); }

} // namespace

// --- Free rules ---

std::string inferredRemoteTranscriptionApiBase(std::string_view model, std::string_view fallbackBase) {
    // Rules run in order on the lowered, trimmed model, so "Whisper-Large-V3-Turbo" gets the Groq
    // base; only the gemini rule matches anywhere in the name.
    const std::string name = lowerTrimmed(model);
    if (startsWith(name, "norvale-")) return std::string(kNorvaleAPIBase);
    if (contains(name, "gemini")) return std::string(kGeminiAPIBase);
    if (startsWith(name, "muse-voice")) return std::string(kMetaAIAPIBase);
    if (startsWith(name, "openai/")) return std::string(kOpenRouterAPIBase);
    if (startsWith(name, "whisper-large-v3")) return std::string(kGroqAPIBase);
    if (startsWith(name, "voxtral-")) return std::string(kMistralAPIBase);
    std::string fallback = trimmed(fallbackBase);
    // A blank or on-device fallback is replaced by the OpenAI base.
    if (!fallback.empty() && !namesOnDeviceModel(fallback)) return fallback;
    return std::string(kOpenAIAPIBase);
}

std::optional<std::string> pairedAPIKeyCredentialName(const std::optional<std::string>& name,
                                                      std::initializer_list<std::optional<std::string>> apiBases) {
    // A name counts only together with an overriding API base, unless it is the EMPTY sentinel; a
    // kept name comes back untrimmed.
    if (!name) return std::nullopt;
    for (const auto& base : apiBases) {
        if (isNonBlank(base)) return name;
    }
    if (trimmed(*name) == kEmptyCredentialSentinel) return name;
    return std::nullopt;
}

std::string fallbackAiPromptModel(std::string_view apiBase, std::string_view currentModel) {
    std::string model = trimmed(currentModel);
    // An explicit model is kept unless it is apple-foundation in any case; that value, like an
    // empty model, is replaced by the endpoint's default below.
    if (!model.empty() && toLowerUnicode(model) != "apple-foundation") return model;
    const std::string base = toLowerUnicode(apiBase);
    // The on-device check comes first, so an on-device base keeps apple-foundation; the host
    // checks after it are substring matches on the lowered base.
    if (namesOnDeviceModel(apiBase)) return "apple-foundation";
    if (isGroqEndpoint(apiBase)) return "openai/gpt-oss-120b";
    if (isNorvaleLearnEndpoint(apiBase)) return "norvale-revise-1-mini";
    if (isMetaAIEndpoint(apiBase)) return "muse-spark-1.3";
    if (isCerebrasEndpoint(apiBase)) return "qwen-3.8-27b";
    if (isDeepSeekEndpoint(apiBase)) return "deepseek-flash";
    if (isOpenRouterEndpoint(apiBase)) return "openai/gpt-5.4-mini";
    if (contains(base, kAnthropicAPIHost)) return "claude-sonnet-4-6";
    if (contains(base, kGeminiAPIHost)) return "gemini-3.5-flash-lite";
    if (contains(base, kMistralAPIHost)) return "mistral-small-latest";
    return "gpt-4.1-mini";
}

std::optional<std::string> normalizedAPIKeyCredentialName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    // Trims the name; a name that is empty after trimming gives no name.
    return nilIfEmpty(trimmed(*name));
}

void logIgnoredAPIKeyCredentialOverrides(const UserPromptOverrides& overrides, QuilloraLogger& logger) {
    for (const auto& [operation, name] : overrides.ignoredAPIKeyCredentialOverrides()) {
        logger.warn("Prompt credential override ignored because the prompt does not override the API base; "
                    "using the global credential instead. operation=" +
                    operation + ", credentialName=" + name);
    }
}

std::optional<std::string> currentProcessEnvironmentValue(const std::string& name) {
    // An unset variable and one holding only whitespace both read as absent; any other value comes
    // back trimmed.
    const auto value = processEnvironmentValue(name);
    if (!value) return std::nullopt;
    return nilIfEmpty(trimmed(*value));
}

std::string resolveAPIKeyCredentialOverride(std::string_view name, const APIKeyLookup& lookup) {
    const std::string credentialName = trimmed(name);
    // The sentinel is returned as the key itself, without consulting the lookup.
    if (credentialName == kEmptyCredentialSentinel) return credentialName;
    if (credentialName.empty()) throw QuilloraError("API key credential name is empty");
    if (lookup) {
        // A missing lookup, no secret or a blank secret all end in the not-found error below; a
        // found secret is trimmed.
        if (const auto secret = lookup(credentialName); secret && !isBlank(*secret)) return trimmed(*secret);
    }
    throw QuilloraError("API key credential is not found: " + credentialName);
}

// --- Rules of one record ---

bool UserPromptOverrides::hasExplicitRemoteTranscriptionOverride() const {
    // An explicit engine decides outright; otherwise a remote base, a key env or a model in the
    // override counts as asking for the cloud.
    if (transcriptionEngine) return *transcriptionEngine == TranscriptionEngine::remote;
    const auto remoteBase = [](const std::optional<std::string>& base) {
        const std::string text = trimmed(valueOr(base));
        return !text.empty() && !namesOnDeviceModel(text);
    };
    return remoteBase(transcriptionApiBase) || remoteBase(openaiApiBase) || isNonBlank(transcriptionApiKeyEnv) ||
           isNonBlank(transcriptionModel);
}

TranscriptionEngine UserPromptOverrides::resolvesTranscriptionEngine(const AppConfig& baseConfig) const {
    // Priority order: explicit engine, on-device transcription base, remote overrides, on-device
    // correction base, then the global config. A prompt setting only an on-device aiPromptApiBase
    // resolves to appleSpeechAnalyzer at the fourth step.
    if (transcriptionEngine) return *transcriptionEngine;
    if (namesOnDeviceModel(firstNonEmpty({valueOr(transcriptionApiBase), valueOr(openaiApiBase)}))) {
        return TranscriptionEngine::appleSpeechAnalyzer;
    }
    if (hasExplicitRemoteTranscriptionOverride()) return TranscriptionEngine::remote;
    // A prompt that corrects on the device also transcribes there unless it asks for a cloud service.
    if (namesOnDeviceModel(firstNonEmpty({valueOr(aiPromptApiBase), valueOr(openaiApiBase)}))) {
        return TranscriptionEngine::appleSpeechAnalyzer;
    }
    if (namesOnDeviceModel(firstNonEmpty({baseConfig.transcription.apiBase, baseConfig.openAi.apiBase})) ||
        baseConfig.transcription.engine == TranscriptionEngine::appleSpeechAnalyzer) {
        return TranscriptionEngine::appleSpeechAnalyzer;
    }
    return TranscriptionEngine::remote;
}

bool UserPromptOverrides::resolvesRealtimeTranscriptionEnabled(const AppConfig& baseConfig) const {
    if (resolvesTranscriptionEngine(baseConfig) == TranscriptionEngine::appleSpeechAnalyzer) return false;

    std::string baseURL = firstNonEmpty({valueOr(transcriptionApiBase), valueOr(openaiApiBase),
                                         baseConfig.transcription.apiBase, baseConfig.openAi.apiBase});
    // An on-device base with a remote engine is replaced by one inferred from the model, so a
    // voxtral- model yields the Mistral base and the provider index comes from a remote base.
    if (namesOnDeviceModel(baseURL)) {
        baseURL = inferredRemoteTranscriptionApiBase(transcriptionModel ? *transcriptionModel
                                                                        : baseConfig.transcription.model,
                                                     valueOr(aiPromptApiBase));
    }
    const int providerIndex = promptEditorTranscriptionProviderIndex(baseURL);
    const bool requested = enableRealtimeTranscription.value_or(false);

    // An overridden model decides alone. A model that needs realtime forces it on, and MAI follows
    // the request. Any other model needs both the request and provider support, with index 0
    // checked as index 1.
    if (isNonBlank(transcriptionModel)) {
        const std::string model = trimmed(*transcriptionModel);
        if (transcriptionModelRequiresRealtime(model)) return true;
        if (toLowerUnicode(model) == kMAIModel) return requested;
        return requested && promptEditorSupportsRealtimeTranscription(providerIndex == 0 ? 1 : providerIndex, model);
    }
    // Without a model override, a known provider that cannot stream ends the check here, whatever
    // the flag says.
    if (providerIndex != 0 && !isRealtimeCapableTranscriptionProviderIndex(providerIndex)) return false;

    const std::string baseModel = trimmed(baseConfig.transcription.model);
    const bool baseModelIsMAI = toLowerUnicode(baseModel) == kMAIModel;
    // An explicit true holds for an empty, MAI or non-builtin global model; a builtin non-realtime
    // model streams only if the prompt also overrides the transcription base.
    if (enableRealtimeTranscription) {
        if (!*enableRealtimeTranscription) return false;
        if (baseModel.empty() || baseModelIsMAI || !isBuiltinNonRealtimeTranscriptionModel(baseModel)) return true;
        return isNonBlank(transcriptionApiBase);
    }
    // A prompt that moves transcription elsewhere does not inherit the global realtime switch.
    if (isNonBlank(transcriptionApiBase) || isNonBlank(openaiApiBase)) return false;
    if (transcriptionModelRequiresRealtime(baseConfig.transcription.model)) return true;
    if (baseConfig.transcription.engine == TranscriptionEngine::appleSpeechAnalyzer) return false;
    if (!baseModel.empty() && !baseModelIsMAI && isBuiltinNonRealtimeTranscriptionModel(baseModel)) return false;
    // Only when nothing in the prompt decides does the global realtime switch apply.
    return baseConfig.transcription.realtime.enabled;
}

std::optional<std::string> UserPromptOverrides::effectiveTranscriptionApiKeyEnv() const {
    if (transcriptionEngine == TranscriptionEngine::appleSpeechAnalyzer ||
        namesOnDeviceModel(firstNonEmpty({valueOr(transcriptionApiBase), valueOr(openaiApiBase)}))) {
        return std::nullopt;
    }
    // With no explicit engine and no remote override, an on-device correction base gives no key
    // name, as in the fourth step of resolvesTranscriptionEngine.
    if (transcriptionEngine || !namesOnDeviceModel(firstNonEmpty({valueOr(aiPromptApiBase), valueOr(openaiApiBase)})) ||
        hasExplicitRemoteTranscriptionOverride()) {
        return pairedAPIKeyCredentialName(transcriptionApiKeyEnv, {transcriptionApiBase, openaiApiBase});
    }
    return std::nullopt;
}

std::optional<std::string> UserPromptOverrides::effectiveAiPromptApiKeyEnv() const {
    // An unset enableAiCorrection counts as enabled; only an explicit false turns the key off.
    if (enableAiCorrection == false ||
        namesOnDeviceModel(firstNonEmpty({valueOr(aiPromptApiBase), valueOr(openaiApiBase)}))) {
        return std::nullopt;
    }
    return pairedAPIKeyCredentialName(aiPromptApiKeyEnv, {aiPromptApiBase, openaiApiBase});
}

std::vector<std::pair<std::string, std::string>> UserPromptOverrides::ignoredAPIKeyCredentialOverrides() const {
    std::vector<std::pair<std::string, std::string>> ignored;
    // An override is reported as ignored when it is set but the effective method dropped it,
    // either for a local operation or for a missing API base.
    if (transcriptionApiKeyEnv && !effectiveTranscriptionApiKeyEnv()) {
        ignored.emplace_back(rawValue(PromptAPIKeyOperation::transcription), trimmed(*transcriptionApiKeyEnv));
    }
    if (aiPromptApiKeyEnv && !effectiveAiPromptApiKeyEnv()) {
        ignored.emplace_back(rawValue(PromptAPIKeyOperation::aiPrompt), trimmed(*aiPromptApiKeyEnv));
    }
    return ignored;
}

std::optional<std::string> UserPromptOverrides::apiKeyCredentialName(PromptAPIKeyOperation operation) const {
    const bool aiOnDevice = namesOnDeviceModel(firstNonEmpty({valueOr(aiPromptApiBase), valueOr(openaiApiBase)}));
    std::optional<std::string> candidate;
    if (operation == PromptAPIKeyOperation::aiPrompt) {
        if (enableAiCorrection == false || aiOnDevice) return std::nullopt;
        candidate = effectiveAiPromptApiKeyEnv();
    } else {
        // These early returns repeat the local cases of effectiveTranscriptionApiKeyEnv, so a
        // local transcription never reaches the openaiApiKeyEnv fallback below.
        if (transcriptionEngine == TranscriptionEngine::appleSpeechAnalyzer ||
            namesOnDeviceModel(firstNonEmpty({valueOr(transcriptionApiBase), valueOr(openaiApiBase)})) ||
            (!transcriptionEngine && aiOnDevice && !hasExplicitRemoteTranscriptionOverride())) {
            return std::nullopt;
        }
        candidate = effectiveTranscriptionApiKeyEnv();
    }
    auto name = normalizedAPIKeyCredentialName(candidate);
    // A dropped or blank operation-specific name falls back to the prompt's general
    // openaiApiKeyEnv, which needs no paired base.
    if (!name) name = normalizedAPIKeyCredentialName(openaiApiKeyEnv);
    if (name == kEmptyCredentialSentinel) return std::nullopt; // the prompt needs no stored key
    return name;
}

std::vector<std::string> UserPromptOverrides::apiKeyCredentialNames() const {
    std::vector<std::string> names;
    for (auto operation : kPromptAPIKeyOperations) {
        auto name = apiKeyCredentialName(operation);
        // Comparing with the front alone suffices for two operations: if both resolve to A, the
        // result is just A.
        if (name && (names.empty() || names.front() != *name)) names.push_back(std::move(*name));
    }
    return names;
}

} // namespace quillora
