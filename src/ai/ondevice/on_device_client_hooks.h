#pragma once

#include "ai/clients/open_ai_clients.h"
#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "ai/ondevice/apple_speech_analyzer_transcriber.h"
#include "ai/tools/tool_call_executor.h"

#include <memory>

namespace quillora {

// The cloud client's on-device transcription entry, served by the given transcriber.
OnDeviceTranscriber onDeviceTranscriberFor(std::shared_ptr<const AppleSpeechAnalyzerTranscriber> transcriber);

// The cloud client's on-device correction entry: the correction on the registry's runtime in effect at each
// call, its tools run by `executeToolCall` (empty: the built-in tools).
OnDevicePromptCorrection onDevicePromptCorrectionFor(const AppleFoundationRuntimeRegistry& registry =
                                                         AppleFoundationRuntimeRegistry::shared(),
                                                     ToolCallExecutor executeToolCall = {});

} // namespace quillora
