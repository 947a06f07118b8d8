/*
 * Applies one prompt's front-matter overrides to a copy of the loaded settings, section by
 * section: the shared connection, then transcription and its realtime options, then the AI prompt
 * and the remaining switches. Later blocks read values that earlier ones just wrote, such as the
 * shared base, so the order of the blocks matters. The engine and realtime switches are resolved
 * against a snapshot of the incoming configuration. The second apply only adapts secret resolution
 * over the environment and stores to the lookup callback the first one takes.
 */
#include "config/user_prompt_overrides.h"

#include "ai/ondevice/core/apple_foundation_endpoint.h"
#include "config/app_config.h"
#include "config/prompt_override_resolution.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/model_rules.h"
#include "util/text.h"

namespace quillora {

namespace {

// An absent value becomes an empty view, so it can sit in the firstNonEmpty lists.
std::string_view valueOr(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

bool isNonBlank(const std::optional<std::string>& text) { return text && !isBlank(*text); }

template <typename T>
void copyIfSet(const std::optional<T>& value, T& target) {
    if (value) target = *value;
}

void clearKey(std::string& credentialName, std::string& apiKey) {
    credentialName.clear();
    apiKey.clear();
}

} // namespace

void UserPromptOverrides::apply(AppConfig& config, const APIKeyLookup& apiKeyLookup) const {
    // The engine and realtime rules always look at the configuration as it was passed in.
    const AppConfig base = config;
    // Key sources are decided once, before any field changes. They decide below whether naming the
    // shared key clears a section's key.
    const auto transcriptionKeySource = effectiveTranscriptionApiKeyEnv();
    const auto aiPromptKeySource = effectiveAiPromptApiKeyEnv();
    auto& transcription = config.transcription;
    auto& aiPrompt = config.aiPrompt;

    // Copied first so that the on-device check and the later section bases see the prompt's shared
    // base.
    copyIfSet(openaiApiBase, config.openAi.apiBase);
    if (openaiApiKeyEnv) {
        // An on-device base takes no key, so a named shared key is dropped instead of resolved.
        if (isAppleFoundationEndpoint(config.openAi.apiBase)) {
            clearKey(config.openAi.credentialName, config.openAi.apiKey);
        } else {
            config.openAi.credentialName = trimmed(*openaiApiKeyEnv);
            config.openAi.apiKey = resolveAPIKeyCredentialOverride(*openaiApiKeyEnv, apiKeyLookup);
        }
        // A prompt that names the shared key stops the sections from using the global section keys.
        if (!transcriptionKeySource) clearKey(transcription.credentialName, transcription.apiKey);
        if (!aiPromptKeySource) clearKey(aiPrompt.credentialName, aiPrompt.apiKey);
    }
    copyIfSet(apiRequestTimeoutSeconds, config.openAi.requestTimeoutSeconds);

    copyIfSet(transcriptionApiBase, transcription.apiBase);
    if (transcriptionKeySource) {
        transcription.credentialName = trimmed(*transcriptionKeySource);
        transcription.apiKey = resolveAPIKeyCredentialOverride(*transcriptionKeySource, apiKeyLookup);
    }
    copyIfSet(transcriptionModel, transcription.model);
    const TranscriptionEngine engine = resolvesTranscriptionEngine(base);
    transcription.engine = engine;
    const bool promptAiBaseOnDevice =
        isAppleFoundationEndpoint(firstNonEmpty({valueOr(aiPromptApiBase), valueOr(openaiApiBase)}));
    // An empty transcription base falls back to the shared base, which may already have been
    // overridden above.
    std::string transcriptionBase = firstNonEmpty({transcription.apiBase, config.openAi.apiBase});
    const bool transcriptionBaseOnDevice = isAppleFoundationEndpoint(transcriptionBase);
    // A remote engine cannot use the on-device base, so a remote base is inferred from the model
    // and the prompt's AI base, and written back.
    if (engine == TranscriptionEngine::remote && transcriptionBaseOnDevice) {
        transcriptionBase = inferredRemoteTranscriptionApiBase(transcription.model, valueOr(aiPromptApiBase));
        transcription.apiBase = transcriptionBase;
    }
    // The on-device analyzer drops the transcription key when the transcription base or the
    // prompt's AI base is on device, or when the prompt itself chose that engine.
    if (engine == TranscriptionEngine::appleSpeechAnalyzer &&
        (transcriptionBaseOnDevice || promptAiBaseOnDevice ||
         transcriptionEngine == TranscriptionEngine::appleSpeechAnalyzer)) {
        clearKey(transcription.credentialName, transcription.apiKey);
    }
    if (transcriptionLanguage) {
        transcription.language = *transcriptionLanguage;
    } else if (engine == TranscriptionEngine::remote &&
               base.transcription.engine == TranscriptionEngine::appleSpeechAnalyzer) {
        transcription.language.clear();
    }
    transcription.realtime.enabled = resolvesRealtimeTranscriptionEnabled(base);
    // The model is replaced only when the prompt left it unset. A blank model, or a realtime-only
    // model while realtime is off, gets a batch fallback for the resolved base.
    if (engine == TranscriptionEngine::remote && !transcriptionModel &&
        (isBlank(transcription.model) ||
         (!transcription.realtime.enabled && transcriptionModelRequiresRealtime(transcription.model)))) {
        transcription.model = fallbackBatchTranscriptionModel(transcriptionBase, transcription.model);
    }

    auto& realtime = transcription.realtime;
    copyIfSet(realtimeTranscriptionDelay, realtime.delay);
    copyIfSet(realtimeTranscriptionLanguages, realtime.languages);
    copyIfSet(realtimeTranscriptionPrompt, realtime.prompt);
    copyIfSet(realtimeTranscriptionKeywords, realtime.keywords);
    copyIfSet(realtimeTurnDetection, realtime.turnDetection);
    copyIfSet(realtimeVADThreshold, realtime.vadThreshold);
    copyIfSet(realtimeVADPrefixPaddingMs, realtime.vadPrefixPaddingMs);
    copyIfSet(realtimeVADSilenceDurationMs, realtime.vadSilenceDurationMs);
    copyIfSet(realtimeNoiseReduction, realtime.noiseReduction);
    // Only when the prompt is silent, MAI transcribe models that are not realtime ones get server
    // VAD, overwriting the loaded turn detection.
    if (!realtimeTurnDetection) {
        const std::string model = toLowerUnicode(trimmed(transcription.model));
        if (startsWith(model, "mai-transcribe-") && !isAzureMAIRealtimeModel(model)) {
            realtime.turnDetection = "server_vad";
        }
    }

    copyIfSet(aiPromptApiBase, aiPrompt.apiBase);
    if (aiPromptKeySource) {
        aiPrompt.credentialName = trimmed(*aiPromptKeySource);
        aiPrompt.apiKey = resolveAPIKeyCredentialOverride(*aiPromptKeySource, apiKeyLookup);
    }
    copyIfSet(aiPromptModel, aiPrompt.model);
    if (aiPromptModelEffort) {
        aiPrompt.modelEffort = *aiPromptModelEffort;
    } else if (isNonBlank(aiPromptModel) || isNonBlank(aiPromptApiBase)) {
        aiPrompt.modelEffort.clear();
    }
    const std::string aiBase = firstNonEmpty({aiPrompt.apiBase, config.openAi.apiBase});
    // An on-device AI base forces the on-device model unless the prompt named one, and carries no
    // key or effort.
    if (isAppleFoundationEndpoint(aiBase)) {
        if (!isNonBlank(aiPromptModel)) aiPrompt.model = "apple-foundation";
        clearKey(aiPrompt.credentialName, aiPrompt.apiKey);
        aiPrompt.modelEffort.clear();
    } else if (!aiPromptModel &&
               (isBlank(aiPrompt.model) || toLowerUnicode(trimmed(aiPrompt.model)) == "apple-foundation")) {
        aiPrompt.model = fallbackAiPromptModel(aiBase, aiPrompt.model);
    }
    copyIfSet(enableStructuredOutput, aiPrompt.enableStructuredOutput);
    copyIfSet(enableAiCorrection, aiPrompt.enabled);
    copyIfSet(enableStreamingOutput, aiPrompt.enableStreamingOutput);
    // Set after both copies, so AI correction turns streaming off even when the prompt asked for
    // streaming.
    if (aiPrompt.enabled) aiPrompt.enableStreamingOutput = false;
    copyIfSet(toolCallLoopLimit, aiPrompt.toolCallLoopLimit);

    copyIfSet(outputChineseConversion, config.outputConversion.chinese);
    copyIfSet(includeClipboard, config.promptContext.includeClipboard);
    copyIfSet(inputMode, config.input.mode);
    // These only ever set true; auto enter also turns rating off.
    if (disableRating || enableAutoEnter) config.rating.disabled = true;
    if (disableRecordingTone) config.recordingTone.disabled = true;
    copyIfSet(outputPreviewDisplayMs, config.outputPreviewDisplayMs);
}

void UserPromptOverrides::apply(AppConfig& config, const Environment& env, const SecretLookups& lookups) const {
    // A secret that fails to resolve becomes no value; otherwise only its value is passed on.
    apply(config, [&](const std::string& name) -> std::optional<std::string> {
        const auto secret = resolveAPIKeySecret(name, env, lookups);
        if (!secret) return std::nullopt;
        return secret->value;
    });
}

} // namespace quillora
