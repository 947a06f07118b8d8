#pragma once

#include "ai/clients/prompt_correction.h"
#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "ai/tools/tool_call_executor.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <mutex>
#include <stop_token>

namespace quillora {

// Thrown by a tool handler to end the model's answer after a tool that finishes the correction.
struct AppleFoundationEarlyStopSignal : std::exception {
    const char* what() const noexcept override { return "The on-device correction stopped after a tool."; }
};

// What the tool handlers of one on-device correction learn, for the correction to read when the model's answer
// ends. Every field is read and written under `lock`, which is never held across a tool action or a file write.
struct AppleFoundationToolLoopState {
    std::mutex lock;
    int iteration = 0; // tool calls started so far
    bool suppressForegroundInjection = false;
    bool stoppedEarly = false;
    std::exception_ptr capturedError; // the last error a handler threw
    nlohmann::json toolTrace = nlohmann::json::array();
};

namespace AppleFoundationModelBridge {

// Corrects a transcript on the on-device model, running the prompt's tools inside the model's answer: each call
// counts against the loop limit (single calls, at least 1), runs through the tool rules, is traced and archived;
// a terminal tool ends the answer and the correction returns empty text with its suppression flag. Throws the
// runtime's reason when the model cannot be used (nothing archived), the handler's own error when a tool failed
// the answer, or CancellationError.
PromptCorrectionResult correct(const PromptCorrectionInput& input, const EffectiveOpenAiSettings& settings,
                               ToolHost& toolHost, QuilloraLogger& logger, const AppleFoundationModelRuntime& runtime,
                               std::stop_token stop, const ToolCallExecutor& executeToolCall = {});

} // namespace AppleFoundationModelBridge

} // namespace quillora
