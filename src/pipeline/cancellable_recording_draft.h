#pragma once

#include "capture/audio_capture.h"
#include "config/input_mode.h"
#include "config/recording_archive.h"

#include <optional>
#include <string>

namespace quillora {

// The stopped recording of the run in processing, kept so that a cancelled or failed run can still be saved to
// history for re-transcription.
struct CancellableRecordingDraft {
    std::string id; // the run's processing identifier
    AudioCaptureResult capture;
    InputMode inputMode = InputMode::duvozOdida;
    std::optional<RecordingArchiveSession> session; // the run's archive folder once it exists
};

} // namespace quillora
