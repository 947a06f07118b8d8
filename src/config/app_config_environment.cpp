// The QUILLORA_* environment layer and the consistency repair that follows it.
#include "config/app_config.h"

#include "ai/ondevice/core/apple_foundation_endpoint.h"
#include "config/settings_environment.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/model_rules.h"
#include "util/text.h"

namespace quillora {

// Each override goes through envTrim; a variable for which it yields nothing leaves the field as
// loaded, so only set variables override the settings files.
void AppConfig::applyEnvironment(const Environment& env) {
    const auto text = [&](const char* name, std::string& target) {
        if (auto value = envTrim(name, env)) target = std::move(*value);
    };
    const auto flag = [&](const char* name, bool& target) {
        if (const auto value = envTrim(name, env)) target = parseBoolSetting(name, *value);
    };

    text("QUILLORA_OPENAI_API_BASE", openAi.apiBase);
    // Keys taken from the environment land only in the memory-only apiKey fields, so write() never
    // stores them.
    text("QUILLORA_OPENAI_API_KEY", openAi.apiKey);
    text("QUILLORA_TRANSCRIPTION_API_BASE", transcription.apiBase);
    text("QUILLORA_TRANSCRIPTION_API_KEY", transcription.apiKey);
    text("QUILLORA_TRANSCRIPTION_MODEL", transcription.model);
    text("QUILLORA_TRANSCRIPTION_LANGUAGE", transcription.language);
    text("QUILLORA_AIPROMPT_API_BASE", aiPrompt.apiBase);
    text("QUILLORA_AIPROMPT_API_KEY", aiPrompt.apiKey);
    // Passed through canonicalAiPromptModel as the decoder does, so the field stays canonical
    // whichever layer set it.
    if (const auto model = envTrim("QUILLORA_AIPROMPT_MODEL", env)) aiPrompt.model = canonicalAiPromptModel(*model);
    text("QUILLORA_AIPROMPT_MODEL_EFFORT", aiPrompt.modelEffort);
    // The current variable wins; the legacy QUILLORA_TOOL_CALL_LOOP_LIMIT is read only when the
    // current one yields nothing.
    if (auto limit = envTrim("QUILLORA_AIPROMPT_TOOL_CALL_LOOP_LIMIT", env)) {
        aiPrompt.toolCallLoopLimit = parseToolCallLoopLimit(*limit);
    } else if (auto legacyLimit = envTrim("QUILLORA_TOOL_CALL_LOOP_LIMIT", env)) {
        aiPrompt.toolCallLoopLimit = parseToolCallLoopLimit(*legacyLimit);
    }
    if (const auto preview = envTrim("QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", env)) {
        outputPreviewDisplayMs = parseOutputPreviewDisplayMs(*preview);
    }
    flag("QUILLORA_OUTPUT_CONVERSION_ENABLED", outputConversion.enabled);
    flag("QUILLORA_UPDATE_CHECK_ON_STARTUP", update.checkOnStartup);
    flag("QUILLORA_UPDATE_AUTO_DOWNLOAD_AND_INSTALL", update.autoDownloadAndInstall);
    text("QUILLORA_UPDATE_MANIFEST_URL", update.manifestURL);
}

void AppConfig::sanitizeAndRepair() {
    // An empty transcription base falls back to the shared OpenAI base; the engine check and the
    // provider lookup below both use this resolved base.
    const std::string transcriptionBase = firstNonEmpty({transcription.apiBase, openAi.apiBase});
    // Only ever switches to the Apple engine; any other base leaves the configured engine
    // untouched.
    if (isAppleFoundationEndpoint(transcriptionBase)) transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;

    if (transcription.engine == TranscriptionEngine::appleSpeechAnalyzer) {
        transcription.realtime.enabled = false;
    } else {
        const int providerIndex = promptEditorTranscriptionProviderIndex(transcriptionBase);
        const std::string model = trimmed(transcription.model);
        // Order decides: a model that requires realtime turns it on before any later rule can turn
        // it off. mai-transcribe-2 is kept out of the built-in non-realtime rule, so it falls
        // through to the provider check. When no branch matches, the configured switch stays.
        if (transcriptionModelRequiresRealtime(model)) {
            transcription.realtime.enabled = true;
        } else if (!model.empty() && toLowerUnicode(model) != "mai-transcribe-2" &&
                   isBuiltinNonRealtimeTranscriptionModel(model)) {
            transcription.realtime.enabled = false;
        } else if (providerIndex != 0 && !isRealtimeCapableTranscriptionProviderIndex(providerIndex)) {
            transcription.realtime.enabled = false;
        }
    }

    // Streaming output can stay on only while the AI prompt pass is disabled.
    if (aiPrompt.enabled) aiPrompt.enableStreamingOutput = false;
}

} // namespace quillora
