#pragma once

#include "ai/clients/open_ai_clients.h"
#include "ai/ondevice/apple_speech_analyzer_transcriber.h"

#include <memory>

namespace quillora {

// The cloud client's on-device transcription entry, served by the given transcriber.
OnDeviceTranscriber onDeviceTranscriberFor(std::shared_ptr<const AppleSpeechAnalyzerTranscriber> transcriber);

} // namespace quillora
