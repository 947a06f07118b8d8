#pragma once

#include <array>
#include <string_view>

namespace quillora {

// Transcription models that only stream (realtime WebSocket services); trimmed, lower-cased and without
// one leading "models/" before the test.
bool isHardcodedRealtimeTranscriptionModel(std::string_view model);

// The built-in batch-only transcription models, lower case.
inline constexpr std::array<std::string_view, 21> kBuiltinNonRealtimeTranscriptionModels{
    "gpt-transcribe",
    "gpt-4o-transcribe",
    "gpt-4o-mini-transcribe",
    "whisper-1",
    "gemini-4-argon",
    "gemini-3.8-flash",
    "gemini-3.6-flash",
    "gemini-3.5-transcribe",
    "gemini-3.5-flash-lite",
    "gemini-3.1-flash-lite",
    "whisper-large-v3-turbo",
    "whisper-large-v3",
    "openai/whisper-1",
    "openai/whisper-large-v3",
    "openai/whisper-large-v3-turbo",
    "openai/gpt-4o-mini-transcribe",
    "norvale-transcribe",
    "mai-transcribe-2",
    "mai-transcribe-1.5",
    "fast-transcription",
    "voxtral-mini-latest",
};

// Whether a realtime model accepts turn-detection settings; true for the empty name.
bool realtimeModelSupportsTurnDetection(std::string_view model);

} // namespace quillora
