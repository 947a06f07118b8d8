#pragma once

#include "ai/clients/prompt_correction_result.h"
#include "ai/clients/request_executor.h"
#include "ai/tools/core/enabled_tools.h"
#include "ai/tools/tool_call.h"
#include "ai/tools/tool_call_executor.h"
#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/recording_archive.h"
#include "conversion/output_conversion_pipeline.h"
#include "credentials/core/effective_open_ai_settings.h"
#include "credentials/core/request_target.h"
#include "credentials/endpoint_resolver.h"
#include "output/tool_host.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

// "prompt_correction_loop_NN_<suffix>", the archive name of one iteration's file.
std::string correctionLoopFileName(std::int64_t iteration, const char* suffix);

// What one cloud correction lends its tool iterations; everything is borrowed for the correction's length.
struct ToolLoopContext {
    const AppConfig& config;
    const EffectiveOpenAiSettings& settings;
    const RequestTarget& target;
    EndpointResolver::Operation operation; // chat or responses: the application fallback speaks the same
    const EnabledTools& enabledTools;
    bool allowToolFinalOutput;
    ToolHost& toolHost;
    const RecordingArchiveSession* archive; // none: nothing is archived
    const OutputConversionPipeline& pipeline;
    QuilloraLogger& logger;
    const RequestExecutor& requests;
    const ToolCallExecutor& executeToolCall;
    // Read afresh before every call, so switching offline mode takes effect mid-iteration.
    const std::function<bool()>& offlineMode;
};

// The end of one tool iteration: either the correction ends here (a terminal tool ran or the loop limit is
// reached) with `end`, or it goes on with `results` (one per call, in call order) sent back to the model.
struct ToolIterationOutcome {
    std::optional<PromptCorrectionResult> end;
    std::vector<ToolCallResult> results;
    bool suppressForegroundInjection = false; // this iteration's verdict
};

// Runs the calls of reply `iteration` one after another, extends `trace` with one entry per call and archives
// the calls, results and trace. A failing open_app call goes to the application resolution fallback first;
// any other failure ends the correction with its error after the trace is written.
ToolIterationOutcome runToolIteration(const ToolLoopContext& context, std::int64_t iteration, std::int64_t limit,
                                      bool suppressionSoFar, nlohmann::json& trace, const std::vector<ToolCall>& calls,
                                      std::stop_token stop);

} // namespace quillora
