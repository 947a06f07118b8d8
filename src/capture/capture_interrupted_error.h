#pragma once

#include "capture/audio_capture.h"
#include "credentials/core/quillora_error.h"

#include <string>
#include <utility>

namespace quillora {

// The capture gave up under a recording (its device or the sound server went away). Carries what was recorded
// until then, conditioned like any stopped recording, so the run can still be kept.
class CaptureInterruptedError : public QuilloraError {
public:
    CaptureInterruptedError(std::string message, AudioCaptureResult capture)
        : QuilloraError(std::move(message)), capture_(std::move(capture)) {}
    const AudioCaptureResult& capture() const noexcept { return capture_; }

private:
    AudioCaptureResult capture_;
};

} // namespace quillora
