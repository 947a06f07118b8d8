#pragma once

#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "ai/tools/tool_call.h"
#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/recording_archive.h"
#include "output/tool_host.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <stop_token>

namespace quillora::AppleFoundationModelBridge {

extern const std::string_view openApplicationResolutionInstructions;

struct OpenApplicationFallbackOutcome {
    ToolCallResult result;
    // "request", "responseBody", "matchedApp", "requestedApp".
    nlohmann::json trace;
};

// After the on-device model's open_app call failed: asks the model once more, without tools, which installed
// application the spoken name means, and opens that one. Throws `firstError` when the call named no application,
// the host's or the model's own error, a QuilloraError when nothing fitting is installed, or CancellationError.
OpenApplicationFallbackOutcome executeAppleFoundationOpenApplicationFallback(
    const AppConfig& config, ToolHost& toolHost, const ToolCall& call, const std::exception_ptr& firstError,
    int iteration, int callIndex, const std::optional<RecordingArchiveSession>& archive, QuilloraLogger& logger,
    const AppleFoundationModelRuntime& runtime, std::stop_token stop);

} // namespace quillora::AppleFoundationModelBridge
