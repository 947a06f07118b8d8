#pragma once

#include "os/audio_system_error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora {

// An output's volume: one value per channel in the order of its channel map. 65536 is 100 %; more is
// valid (the server amplifies).
struct AudioSinkVolume {
    static constexpr uint32_t kNormal = 65536;
    std::vector<std::string> channelMap; // position names, "front-left", …
    std::vector<uint32_t> volumes;

    bool operator==(const AudioSinkVolume&) const = default;
};

// Playing a short sound; destroying it stops the sound and joins its thread.
class AudioTone {
public:
    virtual ~AudioTone() = default;
};

// The outputs of the sound server, identified by sink name. Every call throws AudioSystemError.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // The default sink's name; noSuchDevice when there is none.
    virtual std::string defaultSink() = 0;
    virtual bool sinkMute(const std::string& sink) = 0;
    virtual void setSinkMute(const std::string& sink, bool muted) = 0;
    virtual AudioSinkVolume sinkVolume(const std::string& sink) = 0;
    // One value per channel of the sink's map; a different count fails.
    virtual void setSinkVolume(const std::string& sink, const std::vector<uint32_t>& volumes) = 0;
    // Plays interleaved samples on the default sink; `onFinished` runs once, on the tone's own thread, with
    // true after the last sample was played and false when the sound could not be played or was stopped.
    virtual std::unique_ptr<AudioTone> playTone(std::vector<int16_t> samples, uint32_t sampleRate, int channels,
                                                std::function<void(bool played)> onFinished) = 0;
};

} // namespace quillora
