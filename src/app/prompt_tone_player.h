#pragma once

#include "os/audio_output.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillora {

// The two short beeps of a recording: 880 Hz when it starts, 622 Hz when it ends, 75 ms each, a quarter of
// full scale with a 10 ms rise and a 15 ms fall.
std::vector<int16_t> buildTone(double frequency, double duration);

// Plays the start and stop tones on the default output. The start tone's completion runs once it has been
// heard, or at once when it cannot play; a new start tone drops the previous completion unrun. Completions
// go through `post` (the main thread). Thread-safe.
class PromptTonePlayer {
public:
    using Post = std::function<void(std::function<void()>)>;
    static constexpr uint32_t kSampleRate = 44100;

    PromptTonePlayer(std::shared_ptr<AudioOutput> output, Post post);
    // Stops what plays; no completion runs afterwards.
    ~PromptTonePlayer();

    void playStart(std::function<void()> completion);
    void playStop();

private:
    std::shared_ptr<AudioOutput> output_;
    Post post_;
    const std::vector<int16_t> startSamples_;
    const std::vector<int16_t> stopSamples_;
    std::mutex lock_;
    std::shared_ptr<std::function<void()>> startCompletion_; // identity tells a stale tone's end from the current
    std::unique_ptr<AudioTone> startTone_;
    std::unique_ptr<AudioTone> stopTone_;
};

} // namespace quillora
