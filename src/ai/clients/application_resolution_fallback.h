#pragma once

#include "ai/clients/request_executor.h"
#include "ai/tools/tool_call.h"
#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/recording_archive.h"
#include "credentials/core/effective_open_ai_settings.h"
#include "credentials/core/request_target.h"
#include "credentials/endpoint_resolver.h"
#include "output/tool_host.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <stop_token>
#include <string_view>
#include <vector>

namespace quillora {

// What an open_app call that failed became after the correction's model picked an installed application.
struct ApplicationResolutionOutcome {
    ToolCallResult result;
    // {"request": body sent, "responseBody": reply text, "matchedApp", "requestedApp"}
    nlohmann::json trace;
};

// Asks the correction's own endpoint which installed application a failed open_app call meant, and opens it.
// Rethrows `firstError` when the call names no application; otherwise every failure is the fallback's own.
// Archives its request and reply under "open_application_resolution_*" names.
ApplicationResolutionOutcome
executeOpenApplicationFallback(const RequestExecutor& requests, const AppConfig& config,
                               const EffectiveOpenAiSettings& settings, EndpointResolver::Operation operation,
                               const RequestTarget& target, ToolHost& host, const ToolCall& call,
                               std::exception_ptr firstError, std::int64_t iteration, std::int64_t callIndex,
                               const RecordingArchiveSession* archive, QuilloraLogger& logger, std::stop_token stop);

// The resolution request in the correction's style: responses for that operation, Gemini for a Gemini
// provider, chat completions otherwise. No tools, no structured output. Throws QuilloraError for the
// transcription operation and the Cerebras refusal.
nlohmann::json buildApplicationResolutionBody(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                              EndpointResolver::Operation operation, std::string_view requestedApp,
                                              const std::vector<nlohmann::ordered_json>& installedApps);

// The system text of the resolution request, the same in every style.
extern const char* const kApplicationResolutionSystemText;

} // namespace quillora
