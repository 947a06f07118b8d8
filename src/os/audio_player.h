#pragma once

#include "os/audio_system_error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quillora {

// Plays one decoded recording on the default output. It starts paused at the beginning. Destroying it stops the
// sound at once.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Moves to `position` (clamped to the recording); playing goes on from there, a paused player stays paused.
    virtual void seek(std::chrono::milliseconds position) = 0;
    // Where playback stands now: what has been heard, not what has been handed to the server.
    virtual std::chrono::milliseconds position() const = 0;
    virtual std::chrono::milliseconds duration() const = 0;
    virtual bool isPlaying() const = 0;
};

// Opens players on the sound server. `onEnd` runs on the server's thread when the last sample has been heard,
// after the player has stopped and moved back to the start; it must not call into the player. Throws
// AudioSystemError when the server cannot be reached or refuses the stream.
class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;
    virtual std::unique_ptr<AudioPlayer> openPlayer(std::vector<int16_t> samples, uint32_t sampleRate, int channels,
                                                    std::function<void()> onEnd) = 0;
};

} // namespace quillora
