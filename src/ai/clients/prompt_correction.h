#pragma once

#include "ai/clients/prompt_correction_result.h"
#include "ai/clients/request_executor.h"
#include "ai/tools/core/enabled_tools.h"
#include "ai/tools/tool_call_executor.h"
#include "config/app_config.h"
#include "config/prompt_context_snapshot.h"
#include "config/quillora_logger.h"
#include "config/recording_archive.h"
#include "conversion/output_conversion_pipeline.h"
#include "credentials/core/effective_open_ai_settings.h"
#include "output/tool_host.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// Everything one correction gets from its caller.
struct PromptCorrectionInput {
    AppConfig config;
    std::string transcription;
    std::string systemPrompt; // already rendered
    std::optional<ContextImage> image;
    EnabledTools enabledTools;
    // Whether the final text may still be delivered after tools other than read, send_keys and smart_paste.
    bool allowToolFinalOutput = false;
    std::optional<RecordingArchiveSession> archive;
    // Applied to tool arguments; none builds one from the configuration.
    std::optional<OutputConversionPipeline> outputConversionPipeline;
};

// The pipeline applied to tool arguments: the caller's, or one built from the configuration.
OutputConversionPipeline toolArgumentPipelineFor(const PromptCorrectionInput& input);

// The correction on the device, for the on-device provider kind: gets the input without its image and the
// resolved settings, and answers for the whole correction.
using OnDevicePromptCorrection =
    std::function<PromptCorrectionResult(const PromptCorrectionInput& input, const EffectiveOpenAiSettings& settings,
                                         ToolHost& toolHost, QuilloraLogger& logger, std::stop_token stop)>;

// The on-device model is not offered on this system: every on-device correction fails with its message.
PromptCorrectionResult onDevicePromptCorrectionUnavailable(const PromptCorrectionInput& input,
                                                           const EffectiveOpenAiSettings& settings, ToolHost& toolHost,
                                                           QuilloraLogger& logger, std::stop_token stop);

// Rewrites a transcript with the AI-prompt model under the user's system prompt, in the request style of its
// endpoint (chat completions, responses or Gemini generateContent), running the tools the model asks for in a
// bounded loop. Requests and replies are archived into the run's folder; every failure is thrown, and a reply
// without any text when no tool ran is a failure too, so the caller can deliver the transcript instead.
class PromptCorrectionService {
public:
    struct Options {
        // QUILLORA_OFFLINE, read when the target is built and before every tool call; empty reads the process
        // environment.
        std::function<bool()> offlineMode;
        // The on-device correction; empty reports the on-device model unavailable.
        OnDevicePromptCorrection onDevice;
    };

    // An empty `executeToolCall` runs the built-in tools (executeToolCall); tests may script them instead.
    PromptCorrectionService(const RequestExecutor& requests, QuilloraLogger& logger, ToolCallExecutor executeToolCall,
                            Options options);

    PromptCorrectionResult correct(const PromptCorrectionInput& input, ToolHost& toolHost, std::stop_token stop) const;

private:
    const RequestExecutor& requests_;
    QuilloraLogger& logger_;
    ToolCallExecutor executeToolCall_;
    std::function<bool()> offlineMode_;
    OnDevicePromptCorrection onDevice_;
};

} // namespace quillora
