/*
 * Checks parsed settings values against fixed inclusive ranges and accepted word lists. It throws
 * QuilloraError naming the settings key at the first value that fails. The text parsers in
 * settings_environment call the timeout and loop-limit checks after parsing.
 */
#include "config/settings_validation.h"

#include "config/app_config.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include <cmath>
#include <initializer_list>
#include <string>

namespace quillora {

namespace {

constexpr std::int64_t kMinimumRequestTimeoutSeconds = 5;
constexpr std::int64_t kMaximumRequestTimeoutSeconds = 300;
constexpr std::int64_t kMaximumToolCallLoopLimit = 10;
constexpr std::int64_t kMaximumPeakThreshold = 32767;

// std::isfinite rejects infinity, which would pass the >= 0 test, and NaN.
bool isFiniteNonNegative(double value) { return std::isfinite(value) && value >= 0; }

// The value is trimmed but compared case-sensitively, so " low " passes and "Low" fails. The error
// message shows the untrimmed value.
bool isOneOf(const std::string& value, std::initializer_list<std::string_view> accepted) {
    const std::string text = trimmed(value);
    for (std::string_view candidate : accepted) {
        if (text == candidate) return true;
    }
    return false;
}

} // namespace

void validateAPIRequestTimeoutSeconds(std::int64_t seconds) {
    // Inclusive, so 5 and 300 pass while 4 and 301 throw.
    if (seconds >= kMinimumRequestTimeoutSeconds && seconds <= kMaximumRequestTimeoutSeconds) return;
    throw QuilloraError("LLM API timeout must be between " + std::to_string(kMinimumRequestTimeoutSeconds) + " and " +
                        std::to_string(kMaximumRequestTimeoutSeconds) + " seconds: " + std::to_string(seconds));
}

void validateToolCallLoopLimit(std::int64_t limit) {
    // 0 throws, so the loop must be allowed at least one round.
    if (limit >= 1 && limit <= kMaximumToolCallLoopLimit) return;
    throw QuilloraError("Tool call loop limit must be between 1 and " + std::to_string(kMaximumToolCallLoopLimit) +
                        ": " + std::to_string(limit));
}

// Fields are checked in this order, and only the first failing one is reported.
void validateAudioOptions(const AudioOptions& audio) {
    if (!isFiniteNonNegative(audio.minimumTranscriptionDurationSeconds)) {
        throw QuilloraError("Audio.MinimumTranscriptionDurationSeconds must be greater than or equal to 0");
    }
    if (!isFiniteNonNegative(audio.shortLowVolumeDurationSeconds)) {
        throw QuilloraError("Audio.ShortLowVolumeDurationSeconds must be greater than or equal to 0");
    }
    if (audio.lowVolumeInputPeakThreshold < 0 || audio.lowVolumeInputPeakThreshold > kMaximumPeakThreshold) {
        throw QuilloraError("Audio.LowVolumeInputPeakThreshold must be between 0 and " +
                            std::to_string(kMaximumPeakThreshold));
    }
    if (!isFiniteNonNegative(audio.lowVolumeInputRMSThreshold)) {
        throw QuilloraError("Audio.LowVolumeInputRmsThreshold must be greater than or equal to 0");
    }
}

void validateRealtimeTranscriptionOptions(const RealtimeTranscriptionOptions& realtime) {
    if (!isOneOf(realtime.delay, {"minimal", "low", "medium", "high", "xhigh"})) {
        throw QuilloraError("Transcription.Realtime.Delay is invalid: " + realtime.delay);
    }
    if (!isOneOf(realtime.turnDetection, {"manual", "server_vad"})) {
        throw QuilloraError("Transcription.Realtime.TurnDetection is invalid: " + realtime.turnDetection);
    }
    // The isfinite test is needed because NaN fails both comparisons and would otherwise pass.
    if (!std::isfinite(realtime.vadThreshold) || realtime.vadThreshold < 0 || realtime.vadThreshold > 1) {
        throw QuilloraError("Transcription.Realtime.VadThreshold must be between 0 and 1");
    }
    if (!isOneOf(realtime.noiseReduction, {"none", "near_field", "far_field"})) {
        throw QuilloraError("Transcription.Realtime.NoiseReduction is invalid: " + realtime.noiseReduction);
    }
    // An empty list passes, and so does an empty keyword. Only angle brackets and line breaks are
    // refused.
    for (const auto& keyword : realtime.keywords) {
        if (keyword.find_first_of("<>\r\n") != std::string::npos) {
            throw QuilloraError("Transcription.Realtime.Keywords contains an invalid keyword");
        }
    }
}

} // namespace quillora
