/*
 * Adapts the on-device speech transcriber and the on-device language-model correction to the
 * function types the cloud client takes. Each adapter only forwards its arguments to the shown
 * call.
 */
#include "ai/ondevice/on_device_client_hooks.h"

#include "ai/ondevice/apple_foundation_model_bridge.h"

namespace quillora {

OnDeviceTranscriber onDeviceTranscriberFor(std::shared_ptr<const AppleSpeechAnalyzerTranscriber> transcriber) {
    // The shared pointer is moved into the lambda, which keeps the transcriber alive as long as
    // the function object lives.
    return [transcriber = std::move(transcriber)](std::string_view wav, std::string_view fileName,
                                                  std::string_view language,
                                                  const std::optional<RecordingArchiveSession>& archive,
                                                  std::stop_token stop) {
        return transcriber->transcribe(wav, fileName, language, archive, stop);
    };
}

OnDevicePromptCorrection onDevicePromptCorrectionFor(const AppleFoundationRuntimeRegistry& registry,
                                                     ToolCallExecutor executeToolCall) {
    // The registry is captured by reference, so it must outlive the returned function.
    // currentRuntime is read at each call, so a runtime change applies to later corrections.
    return [&registry, executeToolCall = std::move(executeToolCall)](
               const PromptCorrectionInput& input, const EffectiveOpenAiSettings& settings, ToolHost& toolHost,
               QuilloraLogger& logger, std::stop_token stop) {
        return AppleFoundationModelBridge::correct(input, settings, toolHost, logger, registry.currentRuntime(),
                                                   std::move(stop), executeToolCall);
    };
}

} // namespace quillora
