#pragma once

#include "ai/clients/open_ai_clients.h"
#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "ai/ondevice/apple_speech_analyzer_transcriber.h"

#include <memory>

namespace quillora {

// The cloud client's on-device transcription entry, served by the given transcriber.
OnDeviceTranscriber onDeviceTranscriberFor(std::shared_ptr<const AppleSpeechAnalyzerTranscriber> transcriber);

// The cloud client's on-device correction entry over the registry's runtime. It stops on cancellation and,
// when the model cannot be used, fails with the runtime's reason before anything is archived.
OnDevicePromptCorrection onDevicePromptCorrectionFor(const AppleFoundationRuntimeRegistry& registry =
                                                         AppleFoundationRuntimeRegistry::shared());

} // namespace quillora
