/*
 * Adapts the sound server's sink calls to OutputAudioAccess. Every call runs inside withMessage,
 * which turns an AudioSystemError into a QuilloraError holding the user's message followed by the
 * server's reason. Volumes are converted between raw server units and fractions of
 * AudioSinkVolume::kNormal, with channels numbered from 1.
 */
#include "capture/pulse_output_audio_access.h"

#include "credentials/core/quillora_error.h"

#include <cmath>

namespace quillora {
namespace {

// The user's message first, the server's own reason after it for the log and support.
template <typename Call>
auto withMessage(const char* message, Call&& call) {
    try {
        return call();
    } catch (const AudioSystemError& error) {
        throw QuilloraError(std::string(message) + "PulseAudio: " + error.what());
    }
}

} // namespace

std::string PulseOutputAudioAccess::defaultOutputDeviceID() {
    return withMessage("無法取得目前預設輸出裝置。", [&] { return output_.defaultSink(); });
}

bool PulseOutputAudioAccess::outputMute(const std::string& device) {
    return withMessage("無法讀取預設輸出裝置靜音狀態。", [&] { return output_.sinkMute(device); });
}

std::vector<OutputVolumeLevel> PulseOutputAudioAccess::outputVolumeLevels(const std::string& device) {
    const auto volume = withMessage("無法讀取電腦音量。", [&] { return output_.sinkVolume(device); });
    std::vector<OutputVolumeLevel> levels;
    for (size_t channel = 0; channel < volume.volumes.size(); ++channel) {
        // A raw value equal to kNormal gives 1.0, and half of it gives 0.5.
        levels.push_back({static_cast<uint32_t>(channel + 1),
                          static_cast<float>(volume.volumes[channel]) / static_cast<float>(AudioSinkVolume::kNormal)});
    }
    return levels;
}

void PulseOutputAudioAccess::setVolumeLevels(const std::vector<OutputVolumeLevel>& levels, const std::string& device) {
    withMessage("無法恢復電腦音量。", [&] {
        // The server sets all channels in one call: start from what it has and write the levels over it in order.
        auto volumes = output_.sinkVolume(device).volumes;
        for (const auto& level : levels) {
            // NaN, infinity and negative levels are thrown as AudioSystemError, so withMessage
            // wraps them like server failures.
            if (!std::isfinite(level.value) || level.value < 0) {
                throw AudioSystemError(AudioSystemErrorKind::failed, "invalid volume");
            }
            // Rounded to the nearest raw unit, which is the inverse of the conversion in
            // outputVolumeLevels.
            const auto raw = static_cast<uint32_t>(std::lround(level.value * AudioSinkVolume::kNormal));
            // Channel 0 sets every channel. Because levels are applied in order, a later entry can
            // still override a single channel.
            if (level.channel == 0) {
                std::fill(volumes.begin(), volumes.end(), raw);
            } else if (level.channel <= volumes.size()) {
                volumes[level.channel - 1] = raw;
            } else {
                // An unknown channel aborts the whole call before setSinkVolume, so nothing is
                // written.
                throw AudioSystemError(AudioSystemErrorKind::failed, "no channel " + std::to_string(level.channel));
            }
        }
        output_.setSinkVolume(device, volumes);
        return 0;
    });
}

void PulseOutputAudioAccess::setOutputMute(bool muted, const std::string& device) {
    withMessage("無法設定預設輸出裝置靜音狀態。", [&] {
        output_.setSinkMute(device, muted);
        return 0;
    });
}

} // namespace quillora
