/*
 * Lists the endpoint settings a dictation still lacks. EndpointResolver resolves the transcription
 * and AI correction endpoints, and each resolved endpoint is checked for a blank base, model and
 * key. Only the parts in use are checked, and transcription is always checked before correction.
 */
#include "health/missing_required_settings.h"

#include "credentials/core/model_rules.h"
#include "credentials/endpoint_resolver.h"
#include "util/text.h"

namespace quillora {

std::vector<std::string> missingRequiredSettings(const AppConfig& config) {
    const EndpointResolver resolver(config);
    std::vector<std::pair<std::string, EffectiveOpenAiSettings>> labelled;
    if (config.transcription.engine == TranscriptionEngine::remote) {
        auto settings = resolver.resolveTranscription();
        // A remote engine whose resolved provider kind is appleFoundation is not checked for base,
        // model or key.
        if (settings.providerKind != ProviderKind::appleFoundation)
            labelled.emplace_back("Transcription", std::move(settings));
    }
    if (config.aiPrompt.enabled)
        labelled.emplace_back("AI prompt correction", resolver.resolveAiPrompt());

    std::vector<std::string> missing;
    for (const auto& [label, settings] : labelled) {
        const bool baseEmpty = trimmed(settings.apiBase).empty();
        if (baseEmpty)
            missing.push_back(label + " API base");
        if (trimmed(settings.model).empty())
            missing.push_back(label + " model");
        // With a blank base the endpoint cannot be asked whether it needs a key, so a blank key
        // then counts as missing. For example, a blank base and a blank key yield both "… API
        // base" and "… API key".
        if (trimmed(settings.apiKey).empty() && (baseEmpty || isApiKeyRequired(settings)))
            missing.push_back(label + " API key");
    }
    return missing;
}

} // namespace quillora
