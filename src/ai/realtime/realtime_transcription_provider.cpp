/*
 * Maps the six realtime protocol styles to and from their names, and picks the style a session
 * speaks from provider kind, model and API base. Both name directions read the single kNames
 * table, so every name and its enum value stay paired.
 */
#include "ai/realtime/realtime_transcription_provider.h"

#include "credentials/core/model_rules.h"
#include "util/text.h"
#include "util/url.h"

#include <array>

namespace quillora {

namespace {

constexpr std::array<std::pair<RealtimeTranscriptionProvider, std::string_view>, 6> kNames{{
    {RealtimeTranscriptionProvider::openAI, "openAI"},
    {RealtimeTranscriptionProvider::gemini, "gemini"},
    {RealtimeTranscriptionProvider::metaAI, "metaAI"},
    {RealtimeTranscriptionProvider::azureVoiceLive, "azureVoiceLive"},
    {RealtimeTranscriptionProvider::azureMAIRealtime, "azureMAIRealtime"},
    {RealtimeTranscriptionProvider::openAICompatible, "openAICompatible"},
}};

} // namespace

std::string_view toString(RealtimeTranscriptionProvider provider) {
    for (const auto& [value, name] : kNames) {
        if (value == provider) return name;
    }
    // Every listed value is in kNames; any other value gets "openAI".
    return "openAI";
}

std::optional<RealtimeTranscriptionProvider> parseRealtimeTranscriptionProvider(std::string_view text) {
    for (const auto& [value, name] : kNames) {
        if (name == text) return value;
    }
    return std::nullopt;
}

bool isOpenAICompatibleRealtimeEndpoint(std::string_view apiBase) {
    const auto base = trimmed(apiBase);
    if (base.empty()) return false;
    const auto url = Url::parse(base);
    // Needs a parsable URL with a host as well as isCustomProvider, so an unparsable or empty base
    // is false.
    return url && !url->lowercasedHost().empty() && isCustomProvider(base);
}

RealtimeTranscriptionProvider realtimeTranscriptionProvider(ProviderKind providerKind, std::string_view model,
                                                            std::string_view apiBase) {
    switch (providerKind) {
    case ProviderKind::metaAI: return RealtimeTranscriptionProvider::metaAI;
    case ProviderKind::azureSpeechToText:
        return isAzureMAIRealtimeModel(model) ? RealtimeTranscriptionProvider::azureMAIRealtime
                                              : RealtimeTranscriptionProvider::azureVoiceLive;
    case ProviderKind::googleGemini: return RealtimeTranscriptionProvider::gemini;
    default: break;
    }
    // For other kinds, a model name containing "gemini" in any case selects Gemini before the
    // compatible-endpoint check. This holds even on an OpenAI-compatible base.
    if (contains(toLowerUnicode(trimmed(model)), "gemini")) return RealtimeTranscriptionProvider::gemini;
    if (providerKind == ProviderKind::openAiCompatible && isOpenAICompatibleRealtimeEndpoint(apiBase)) {
        return RealtimeTranscriptionProvider::openAICompatible;
    }
    // Everything else speaks the OpenAI style, including an OpenAI-compatible kind whose base is
    // empty, unparsable or a known cloud host.
    return RealtimeTranscriptionProvider::openAI;
}

} // namespace quillora
