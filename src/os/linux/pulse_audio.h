#pragma once

#include "os/audio_input.h"
#include "os/audio_output.h"

#include <optional>
#include <string>

namespace quillora {

// The microphones and outputs of a Pulse server (PipeWire's included). Each call and each stream, watch and
// tone has a connection of its own, so nothing is shared between threads and a server that went away only
// fails the calls made meanwhile. `server` is a libpulse server address; none uses the session's default.
class PulseAudio final : public AudioInput, public AudioOutput {
public:
    explicit PulseAudio(std::optional<std::string> server = std::nullopt) : server_(std::move(server)) {}

    AudioAvailability availability() override;
    std::vector<AudioSource> sources() override;
    std::unique_ptr<AudioInputStream> openInput(const std::string& id, AudioInputCallbacks callbacks) override;
    std::unique_ptr<AudioWatch> watchSources(std::function<void(const AudioSourceEvent&)> onEvent) override;

    std::string defaultSink() override;
    bool sinkMute(const std::string& sink) override;
    void setSinkMute(const std::string& sink, bool muted) override;
    AudioSinkVolume sinkVolume(const std::string& sink) override;
    void setSinkVolume(const std::string& sink, const std::vector<uint32_t>& volumes) override;
    std::unique_ptr<AudioTone> playTone(std::vector<int16_t> samples, uint32_t sampleRate, int channels,
                                        std::function<void(bool played)> onFinished) override;

private:
    std::optional<std::string> server_;
};

} // namespace quillora
