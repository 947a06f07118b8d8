#pragma once

#include "os/audio_player.h"

#include <optional>
#include <string>

namespace quillora {

// Players as PulseAudio playback streams of their own: corked to pause, flushed and refilled to seek.
class PulseAudioPlayback final : public AudioPlayback {
public:
    explicit PulseAudioPlayback(std::optional<std::string> server = std::nullopt) : server_(std::move(server)) {}
    std::unique_ptr<AudioPlayer> openPlayer(std::vector<int16_t> samples, uint32_t sampleRate, int channels,
                                            std::function<void()> onEnd) override;

private:
    std::optional<std::string> server_;
};

} // namespace quillora
