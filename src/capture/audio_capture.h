#pragma once

#include "config/app_config.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The gain stage's measurements of one recording.
struct AudioEnhancementMetrics {
    int16_t inputPeak = 0;   // largest magnitude before gain, capped at 32767
    double inputRMS = 0.0;   // before gain, 32767 = 1.0
    double gain = 1.0;       // 1.0 to 4.0
    double gainDB = 0.0;     // 20·log10(gain); 0 when the gain is 1.0
    int16_t outputPeak = 0;
    double outputRMS = 0.0;

    bool operator==(const AudioEnhancementMetrics&) const = default;
};

// What a stopped recording yields: a 16 kHz mono PCM16 WAV, or the reason it must not be transcribed.
struct AudioCaptureResult {
    std::string wavBytes; // empty when transcriptionIgnoreReason is set
    std::string fileName = "capture.wav";
    std::string contentType = "audio/wav";
    uint32_t sampleRate = 16000;
    uint16_t channels = 1;
    uint16_t bitsPerSample = 16;
    int64_t resampledSampleCount = 0;
    int64_t trimmedSampleCount = 0;
    int64_t trimmedLeadingSamples = 0;
    int64_t trimmedTrailingSamples = 0;
    AudioEnhancementMetrics enhancement;
    // "duration_below_absolute_minimum" or "short_low_volume"; none for a usable recording.
    std::optional<std::string> transcriptionIgnoreReason;
    bool isTooShort = false; // exactly when transcriptionIgnoreReason is set
};

// Receives every captured block while set: interleaved samples, the source's rate and its channel count.
using RealtimeAudioChunkHandler =
    std::function<void(const std::vector<int16_t>& samples, double sampleRate, int channels)>;

// One microphone recording at a time. All operations may be called from any thread.
class AudioCaptureService {
public:
    virtual ~AudioCaptureService() = default;

    // Returns once audio is flowing; throws QuilloraError with a message for the user. Discards a running one.
    virtual void startCapture() = 0;
    // Ends the recording. Too short or too quiet is a normal result (isTooShort), not an error.
    virtual AudioCaptureResult stopCapture(const AudioOptions& audioOptions) = 0;
    // Ends the recording and discards it.
    virtual void cancelCapture() = 0;
    // Sets or clears (nullptr) the chunk handler; clearing returns after every call already begun has returned.
    virtual void setRealtimeAudioChunkHandler(RealtimeAudioChunkHandler handler) = 0;
};

// One channel's volume of an output device: channel 0 is the main volume.
struct OutputVolumeLevel {
    uint32_t channel = 0;
    float value = 0.0f;

    bool operator==(const OutputVolumeLevel&) const = default;
};

// The sound-output device access behind the mute; each operation throws QuilloraError for the user.
// Devices are identified as the audio server names them.
class OutputAudioAccess {
public:
    virtual ~OutputAudioAccess() = default;

    virtual std::string defaultOutputDeviceID() = 0;
    virtual bool outputMute(const std::string& device) = 0;
    virtual std::vector<OutputVolumeLevel> outputVolumeLevels(const std::string& device) = 0;
    // Writes each level in order, stopping at the first failure.
    virtual void setVolumeLevels(const std::vector<OutputVolumeLevel>& levels, const std::string& device) = 0;
    virtual void setOutputMute(bool muted, const std::string& device) = 0;
};

// A muted default output, to be put back once.
class DefaultOutputMuteSession {
public:
    // A session that was never restored restores itself here, ignoring any failure.
    virtual ~DefaultOutputMuteSession() = default;
    // At most once; throws QuilloraError when it refuses or a device call fails.
    virtual void restore() = 0;
};

class DefaultOutputMuteControlling {
public:
    virtual ~DefaultOutputMuteControlling() = default;
    // None when the option is off; throws QuilloraError when the device cannot be read or muted.
    virtual std::unique_ptr<DefaultOutputMuteSession> muteForRecording(const BackgroundAudioOptions& options) = 0;
};

} // namespace quillora
