/*
 * Classifies a configured API base into the editors' provider number, and decides from that number
 * and a model name whether realtime transcription is offered, required or ruled out. Bases are
 * normalized once and compared in a fixed order, so the first match wins.
 */
#include "config/transcription_provider_rules.h"

#include "ai/realtime/core/realtime_model_rules.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "util/text.h"

#include <algorithm>
#include <string>

namespace quillora {

namespace {

using namespace provider_hosts;

// Trims, lowercases and drops one trailing slash, so the same base typed with other case, outer
// spaces or a final slash compares equal.
std::string normalizedBase(std::string_view base) { return trimmingTrailingSlash(toLowerUnicode(trimmed(base))); }

// Known bases are compared whole, so the same host with another path counts as a custom endpoint.
bool isBase(const std::string& normalized, std::string_view knownBase) {
    return normalized == normalizedBase(knownBase);
}

} // namespace

int promptEditorTranscriptionProviderIndex(std::string_view apiBase) {
    const std::string base = normalizedBase(apiBase);
    if (base.empty()) return 0;
    if (isBase(base, kOpenAIAPIBase)) return 1;
    if (isBase(base, kGeminiAPIBase)) return 2;
    if (isBase(base, kGroqAPIBase)) return 3;
    if (isBase(base, kOpenRouterAPIBase)) return 4;
    // The learn-endpoint check is given the input as passed, not the normalized base.
    if (isBase(base, kNorvaleAPIBase) || isNorvaleLearnEndpoint(apiBase)) return 5;
    // Any base containing a dot followed by one of these domains counts as an Azure resource. This
    // is tried before the Mistral and Meta AI bases.
    for (std::string_view domain : {kAzureCognitiveServicesDomain, kLegacyCognitiveServicesDomain,
                                    kAzureAIServicesDomain}) {
        std::string suffix = ".";
        suffix += domain;
        if (contains(base, suffix)) return 6;
    }
    if (isBase(base, kMistralAPIBase)) return 7;
    if (isBase(base, kMetaAIAPIBase)) return 8;
    return 9;
}

bool isRealtimeCapableTranscriptionProviderIndex(int providerIndex) {
    return std::find(kRealtimeCapableTranscriptionProviderIndices.begin(),
                     kRealtimeCapableTranscriptionProviderIndices.end(),
                     providerIndex) != kRealtimeCapableTranscriptionProviderIndices.end();
}

bool promptEditorSupportsRealtimeTranscription(int providerIndex, std::string_view model) {
    if (!isRealtimeCapableTranscriptionProviderIndex(providerIndex)) return false;
    const std::string name = trimmed(model);
    // A blank model is never offered realtime.
    if (name.empty()) return false;
    // A known realtime model wins even over the batch list. Any other model not on that list is
    // offered on a capable provider.
    if (isHardcodedRealtimeTranscriptionModel(name)) return true;
    return !isBuiltinNonRealtimeTranscriptionModel(name);
}

bool transcriptionModelRequiresRealtime(std::string_view model) {
    const std::string name = toLowerUnicode(trimmed(model));
    return isAzureMAIRealtimeModel(name) || startsWith(name, "gpt-live-transcribe") ||
           contains(name, "transcribe-live");
}

bool isBuiltinNonRealtimeTranscriptionModel(std::string_view model) {
    std::string name = toLowerUnicode(trimmed(model));
    // Drops a leading "models/" (seven bytes), so "models/x" and "x" are judged alike. A name that
    // was only the prefix is then empty and gives false.
    if (startsWith(name, "models/")) name.erase(0, 7);
    if (name.empty() || isHardcodedRealtimeTranscriptionModel(name)) return false;
    const bool listed = std::find(kBuiltinNonRealtimeTranscriptionModels.begin(),
                                  kBuiltinNonRealtimeTranscriptionModels.end(),
                                  name) != kBuiltinNonRealtimeTranscriptionModels.end();
    // The prefix also catches longer names built on that model name, which the list need not spell
    // out.
    return listed || startsWith(name, "gpt-4o-mini-transcribe-");
}

} // namespace quillora
