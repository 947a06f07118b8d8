#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Name rules for listing and picking transcription models (the realtime-only test itself lives in
// core/realtime_model_rules.h). Names are compared trimmed and lower-cased.

bool isGeminiLiveModel(std::string_view model);
// The prompt editor's custom provider (index 9) with a model whose name holds "streaming".
bool customTranscriptionModelIsStreaming(int providerIndex, std::string_view model);
// A pasted realtime WebSocket endpoint: scheme ws or wss, or a path ending in "/realtime".
bool transcriptionApiBaseRequestsRealtime(std::string_view apiBase);
// The models list of an OpenAI-compatible base over http or https; none otherwise.
std::optional<std::string> openAICompatibleModelsListURL(std::string_view apiBase);
// The ids of a models-list reply, trimmed, without blanks and case-insensitive repeats; empty for any
// reply that is not such a list.
std::vector<std::string> openAICompatibleModelIDs(std::string_view modelsListResponse);
// With `preferRealtime`, the first id naming "stream", "realtime" or "live"; else (or without one) the first.
std::optional<std::string> preferredTranscriptionModel(const std::vector<std::string>& ids, bool preferRealtime);

} // namespace quillora
