#pragma once

#include "config/app_config.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The first messages of each realtime protocol style and the rules that turn the realtime options into
// their turn-detection, noise-reduction and language values. Pure.

// "manual" for models without turn detection; else the configured mode (trimmed), or "server_vad".
std::string effectiveRealtimeTurnDetection(std::string_view model, std::string_view configured);
nlohmann::json realtimeTurnDetectionPayload(std::string_view model, const RealtimeTranscriptionOptions& options);
nlohmann::json realtimeNoiseReductionPayload(const RealtimeTranscriptionOptions& options);
// zh_tw -> zh-TW, EN-us -> en-US; the first usable of the language and then `languages` ("auto" skipped).
std::optional<std::string> azureVoiceLiveLanguage(std::string_view language, const std::vector<std::string>& languages);
// zh-TW -> zh.
std::optional<std::string> azureMAIRealtimeLanguage(std::string_view language, const std::vector<std::string>& languages);

nlohmann::json realtimeSessionUpdatePayload(std::string_view model, const RealtimeTranscriptionOptions& options);
nlohmann::json openAICompatibleRealtimeSessionUpdatePayload(std::string_view model, std::string_view language,
                                                            const RealtimeTranscriptionOptions& options);
nlohmann::json azureMAIRealtimeSessionUpdatePayload(std::string_view model, std::string_view language,
                                                    const RealtimeTranscriptionOptions& options);
nlohmann::json azureVoiceLiveSessionUpdatePayload(std::string_view model, std::string_view language,
                                                  const RealtimeTranscriptionOptions& options);
nlohmann::json geminiLiveSessionSetupPayload(std::string_view model, const RealtimeTranscriptionOptions& options);
nlohmann::json metaRealtimeHandshakePayload(std::string_view apiKey, std::string_view model, std::string_view language,
                                            const RealtimeTranscriptionOptions& options);

} // namespace quillora
