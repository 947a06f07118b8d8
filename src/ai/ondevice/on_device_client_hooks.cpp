#include "ai/ondevice/on_device_client_hooks.h"

#include "credentials/core/quillora_error.h"
#include "util/cancellation.h"

namespace quillora {

OnDeviceTranscriber onDeviceTranscriberFor(std::shared_ptr<const AppleSpeechAnalyzerTranscriber> transcriber) {
    return [transcriber = std::move(transcriber)](std::string_view wav, std::string_view fileName,
                                                  std::string_view language,
                                                  const std::optional<RecordingArchiveSession>& archive,
                                                  std::stop_token stop) {
        return transcriber->transcribe(wav, fileName, language, archive, stop);
    };
}

OnDevicePromptCorrection onDevicePromptCorrectionFor(const AppleFoundationRuntimeRegistry& registry) {
    return [&registry](const PromptCorrectionInput&, const EffectiveOpenAiSettings&, ToolHost&, QuilloraLogger&,
                       std::stop_token stop) -> PromptCorrectionResult {
        throwIfStopped(stop);
        const auto runtime = registry.currentRuntime();
        if (!runtime.isAvailable()) {
            const auto reason = runtime.unavailabilityReason();
            throw QuilloraError(reason ? *reason : "Apple Foundation 模型目前不可用。");
        }
        // The bridge that runs the correction and its tools on an available model is not built yet.
        throw QuilloraError("Apple Foundation 模型目前不可用。");
    };
}

} // namespace quillora
