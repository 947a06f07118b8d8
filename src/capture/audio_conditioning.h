#pragma once

#include "capture/audio_capture.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quillora {

struct PCMStats {
    int16_t peak = 0;
    double rms = 0;
};

struct TrimmedSamples {
    std::vector<int16_t> samples;
    int64_t leading = 0;
    int64_t trailing = 0;
};

struct EnhancedSamples {
    std::vector<int16_t> samples;
    AudioEnhancementMetrics metrics;
};

// Averages each frame to mono (truncating toward zero), then picks the nearest earlier sample for 16 kHz.
std::vector<int16_t> resampleTo16kMono(const std::vector<int16_t>& samples, double sourceSampleRate,
                                       int sourceChannels);
// Raises quiet speech towards a 0.89 peak and a 0.08 RMS, by at most 4x; never attenuates.
EnhancedSamples enhanceForTranscription(std::vector<int16_t> samples);
PCMStats pcmStats(const std::vector<int16_t>& samples);
// Cuts everything before the first and after the last sample louder than `threshold`.
TrimmedSamples trimSilence(const std::vector<int16_t>& samples, int16_t threshold);
// 16 kHz samples of a duration, rounded up; 0 for a duration that is not finite and positive.
int64_t transcriptionSampleCount(double seconds);

// The conditioned 16 kHz mono recording, or the reason it is not worth transcribing.
AudioCaptureResult buildCaptureResult(const std::vector<int16_t>& captured, double sourceSampleRate,
                                      int sourceChannels, const AudioOptions& options);

enum class FloatConversion { truncate, round };
// Appends float samples as Int16 (clamped to ±1, scaled by 32767); returns the sum of the squared clamped values.
double appendFloatSamples(std::span<const float> block, FloatConversion conversion, std::vector<int16_t>& out);

// One captured block's input level for the waveform: 0.02 (−54 dBFS and below) to 1.0 (−12 dBFS and above).
double inputLevel(double sumOfSquares, int64_t sampleCount);

} // namespace quillora
