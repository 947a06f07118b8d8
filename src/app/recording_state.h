#pragma once

#include <string_view>

namespace quillora {

// The dictation state as the shell mirrors it from the recording coordinator.
enum class RecordingState { idle, recording, transcribing, error };

inline std::string_view recordingStateName(RecordingState state) {
    switch (state) {
    case RecordingState::idle: return "idle";
    case RecordingState::recording: return "recording";
    case RecordingState::transcribing: return "transcribing";
    case RecordingState::error: return "error";
    }
    return "idle";
}

} // namespace quillora
