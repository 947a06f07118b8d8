/*
 * Builds the local settings the onboarding assistant saves for a provider choice. It copies the
 * local configuration and points the shared, transcription and prompt sections at one API base and
 * one credential. It sets the transcription engine to match the preset and copies the resolved key
 * into all three sections in memory. It throws unless the missing-settings check returns nothing.
 */
#include "onboarding/onboarding_provider_settings.h"

#include "credentials/core/quillora_error.h"
#include "health/missing_required_settings.h"
#include "util/text.h"

namespace quillora {

AppConfig composeOnboardingProviderSettings(
    const AppConfig& local, const OnboardingProviderChoice& choice,
    const std::function<std::optional<std::string>(const std::string& credentialName)>& resolveKey) {
    // The on-device preset ignores the page's fields: its base and prompt model come from the
    // preset, and it has neither a transcription model nor a credential.
    const bool onDevice = choice.preset == SetupProviderPreset::appleFoundation;
    const std::string apiBase = onDevice ? std::string(choice.preset.apiBase()) : trimmed(choice.apiBase);
    const std::string transcriptionModel = onDevice ? std::string() : trimmed(choice.transcriptionModel);
    const std::string aiModel = onDevice ? std::string(choice.preset.aiPromptModel()) : trimmed(choice.aiModel);
    const std::string credential = onDevice ? std::string() : trimmed(choice.credentialName);
    // The checks run in this order, so when several fields are blank the API base error is the one
    // thrown.
    if (apiBase.empty())
        throw QuilloraError("API Base 不可空白。");
    if (!onDevice && transcriptionModel.empty())
        throw QuilloraError("轉錄模型不可空白。");
    if (aiModel.empty())
        throw QuilloraError("整理模型不可空白。");

    AppConfig next = local;
    next.openAi.apiBase = apiBase;
    next.openAi.credentialName = credential;
    next.transcription.credentialName = credential;
    next.aiPrompt.credentialName = credential;
    // Clearing the per-section bases leaves the shared openAi base as the only base set in the
    // result.
    next.transcription.apiBase.clear();
    next.aiPrompt.apiBase.clear();
    next.transcription.model = transcriptionModel;
    next.aiPrompt.model = aiModel;
    if (onDevice) {
        next.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
        // A blank or whitespace-only language gets a default; a language already set is kept.
        if (trimmed(next.transcription.language).empty())
            next.transcription.language = "zh_TW";
        next.transcription.realtime.enabled = false;
        next.aiPrompt.modelEffort.clear();
    } else {
        // A cloud provider transcribes remotely: settings left on the on-device engine would pass the check below
        // (it skips on-device transcription) and then fail every dictation.
        next.transcription.engine = TranscriptionEngine::remote;
    }
    // The resolver is asked only for a cloud preset with a named credential; a name it cannot
    // resolve leaves the key empty rather than failing here.
    const std::string key = onDevice || credential.empty() ? std::string() : resolveKey(credential).value_or("");
    next.openAi.apiKey = key;
    next.transcription.apiKey = key;
    next.aiPrompt.apiKey = key;
    const auto missing = missingRequiredSettings(next);
    if (!missing.empty()) {
        // Joins the missing names with ", ": {"a", "b"} gives "a, b".
        std::string names;
        for (const auto& name : missing)
            names += (names.empty() ? "" : ", ") + name;
        throw QuilloraError("必要設定仍未完成：" + names);
    }
    return next;
}

} // namespace quillora
