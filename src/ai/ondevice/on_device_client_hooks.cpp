#include "ai/ondevice/on_device_client_hooks.h"

namespace quillora {

OnDeviceTranscriber onDeviceTranscriberFor(std::shared_ptr<const AppleSpeechAnalyzerTranscriber> transcriber) {
    return [transcriber = std::move(transcriber)](std::string_view wav, std::string_view fileName,
                                                  std::string_view language,
                                                  const std::optional<RecordingArchiveSession>& archive,
                                                  std::stop_token stop) {
        return transcriber->transcribe(wav, fileName, language, archive, stop);
    };
}

} // namespace quillora
