#pragma once

#include "config/app_config.h"
#include "conversion/output_conversion_pipeline.h"
#include "output/text_input_service.h"
#include "prompts/loaded_user_prompt.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillora {

// A recording that streams to a realtime session, with its live texts. The four mutable fields are read and
// written only under the coordinator's lock; `typingLock` orders the streaming edits of this run.
struct ActiveRealtimeRun {
    ActiveRealtimeRun(OutputConversionPipeline pipeline, AppConfig runConfig, LoadedUserPrompt userPrompt,
                      std::string promptDescription, std::shared_ptr<SystemToolService> input, bool streamingOutput)
        : pipeline(std::move(pipeline)), runConfig(std::move(runConfig)), userPrompt(std::move(userPrompt)),
          promptDescription(std::move(promptDescription)), input(std::move(input)), streamingOutput(streamingOutput) {}

    const OutputConversionPipeline pipeline;
    const AppConfig runConfig; // with the prompt's overrides applied
    const LoadedUserPrompt userPrompt;
    const std::string promptDescription;
    const std::shared_ptr<SystemToolService> input;
    const bool streamingOutput;

    std::string rawTranscription;
    std::string processedTranscription;
    std::string outputText; // in streaming output: the text already typed
    std::optional<std::string> injectionError;

    // Held from computing a streaming edit until it is typed, so edits reach the application in the order they
    // were computed. Taken before the coordinator's lock, never while holding it.
    std::mutex typingLock;
};

} // namespace quillora
