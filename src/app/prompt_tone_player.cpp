/*
 * Plays short start and stop tones through an AudioOutput; the samples are built once in the
 * constructor. Each new tone replaces the previous tone of its kind. Only the latest start tone's
 * completion runs, posted through post_ when the tone ends or fails to start. A lock guards the
 * current tones and the pending completion, and tones are destroyed outside it.
 */
#include "app/prompt_tone_player.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillora {

std::vector<int16_t> buildTone(double frequency, double duration) {
    // The sample count is duration times kSampleRate, truncated toward zero.
    const auto count = static_cast<std::size_t>(duration * PromptTonePlayer::kSampleRate);
    std::vector<int16_t> samples(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double attack = std::min(static_cast<double>(k) / 441.0, 1.0);
        // Linear ramps cover the first 441 and the last 661.5 samples. count - k is at least 1
        // inside the loop, so the final sample is scaled by 1/661.5 rather than zeroed, while the
        // first sample, with attack 0, is 0.
        const double release = std::min(static_cast<double>(count - k) / 661.5, 1.0);
        const double value = std::sin(static_cast<double>(k) / PromptTonePlayer::kSampleRate *
                                      (frequency * 2 * std::numbers::pi)) *
                             0.25 * attack * release * 32767;
        samples[k] = static_cast<int16_t>(value);
    }
    return samples;
}

PromptTonePlayer::PromptTonePlayer(std::shared_ptr<AudioOutput> output, Post post)
    : output_(std::move(output)), post_(std::move(post)), startSamples_(buildTone(880, 0.075)),
      stopSamples_(buildTone(622, 0.075)) {}

PromptTonePlayer::~PromptTonePlayer() {
    std::unique_ptr<AudioTone> start;
    std::unique_ptr<AudioTone> stop;
    {
        std::lock_guard guard(lock_);
        startCompletion_.reset();
        start = std::move(startTone_);
        stop = std::move(stopTone_);
    }
    // Destroying a tone joins its thread, whose end may wait for the lock: outside it.
    start.reset();
    stop.reset();
}

void PromptTonePlayer::playStart(std::function<void()> completion) {
    auto pending = std::make_shared<std::function<void()>>(std::move(completion));
    std::unique_ptr<AudioTone> previous;
    {
        std::lock_guard guard(lock_);
        // Storing the new completion first means an earlier tone's finished callback sees a
        // different pointer and drops its completion.
        startCompletion_ = pending;
        previous = std::move(startTone_);
    }
    previous.reset();
    const auto finished = [this, pending](bool) {
        std::function<void()> run;
        {
            std::lock_guard guard(lock_);
            if (startCompletion_ != pending) return; // replaced or the player is ending
            startCompletion_.reset();
            run = std::move(*pending);
        }
        // The completion is handed to post_ rather than run inside the tone's callback.
        if (run) post_(std::move(run));
    };
    std::unique_ptr<AudioTone> tone;
    try {
        tone = output_->playTone(startSamples_, kSampleRate, 1, finished);
    } catch (const std::exception&) {
        // No tone: whatever waits for it still happens.
        finished(false);
        return;
    }
    // A short tone may already have finished by now; its object is still stored until the next
    // start tone or the destructor releases it.
    std::lock_guard guard(lock_);
    // A tone let go here ends after the lock is released (`previous` outlives `guard`).
    if (startCompletion_ == pending) {
        previous = std::move(startTone_);
        startTone_ = std::move(tone);
    } else {
        previous = std::move(tone); // a newer start tone took over meanwhile
    }
}

void PromptTonePlayer::playStop() {
    std::unique_ptr<AudioTone> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::move(stopTone_);
    }
    previous.reset();
    std::unique_ptr<AudioTone> tone;
    try {
        // The stop tone has no completion, and a failure to start it is ignored.
        tone = output_->playTone(stopSamples_, kSampleRate, 1, [](bool) {});
    } catch (const std::exception&) {
        return;
    }
    std::lock_guard guard(lock_);
    previous = std::move(stopTone_);
    stopTone_ = std::move(tone);
}

} // namespace quillora
