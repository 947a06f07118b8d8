#pragma once

#include "os/audio_output.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillora {

// Mono 16-bit samples at 44.1 kHz of a quarter-scale sine with a 10 ms rise and a 15 ms fall.
std::vector<int16_t> buildToneSamples(double frequency, double duration);

// The start (880 Hz) and stop (622 Hz) beeps of a recording, played through the sound server's tone stream.
// The start tone's completion runs once the tone has ended (on the tone's thread), or at once when it cannot
// play, so whatever waits for it (the output mute) still happens.
class PromptTonePlayer {
public:
    static constexpr uint32_t kSampleRate = 44100;

    explicit PromptTonePlayer(AudioOutput& output);
    ~PromptTonePlayer();

    // Restarts the start tone; a completion still pending from an earlier start is dropped unrun.
    void playStart(std::function<void()> completion = {});
    void playStop();

private:
    struct Pending;
    AudioOutput& output_;
    std::mutex mutex_;
    std::vector<int16_t> startSamples_;
    std::vector<int16_t> stopSamples_;
    std::unique_ptr<AudioTone> startTone_;
    std::unique_ptr<AudioTone> stopTone_;
    std::shared_ptr<Pending> pending_;
};

} // namespace quillora
