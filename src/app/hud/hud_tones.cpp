/*
 * Synthesises both beeps once at construction and plays them through AudioOutput, holding each
 * AudioTone until the next play or destruction. The start beep's completion sits in a shared
 * Pending whose take() hands it out at most once, whether to the tone's finish callback, the
 * failure path or a later playStart. mutex_ guards the tone handles and pending_; earlier tones
 * are destroyed only after that lock is released.
 */
#include "app/hud/hud_tones.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quillora {

std::vector<int16_t> buildToneSamples(double frequency, double duration) {
    // At 44100 Hz, 0.075 s gives 3307 samples (3307.5 truncated). A negative duration gives a
    // negative count, an empty vector and no loop.
    const auto count = static_cast<long>(duration * PromptTonePlayer::kSampleRate);
    std::vector<int16_t> samples(static_cast<size_t>(std::max(0L, count)));
    for (long k = 0; k < count; ++k) {
        // 441 samples is the 10 ms rise, and 661.5 below is the 15 ms fall at 44.1 kHz.
        const double attack = std::min(double(k) / 441.0, 1.0);
        const double release = std::min(double(count - k) / 661.5, 1.0);
        const double value = std::sin((double(k) / PromptTonePlayer::kSampleRate) * (frequency * 2 * std::numbers::pi)) *
                             0.25 * attack * release * 32767;
        samples[size_t(k)] = static_cast<int16_t>(value);
    }
    return samples;
}

// The completion of one start-tone play; taken once, by whoever comes first.
struct PromptTonePlayer::Pending {
    std::mutex mutex;
    std::function<void()> completion;
    std::function<void()> take() {
        std::lock_guard lock(mutex);
        return std::exchange(completion, {});
    }
};

PromptTonePlayer::PromptTonePlayer(AudioOutput& output)
    : output_(output), startSamples_(buildToneSamples(880, 0.075)), stopSamples_(buildToneSamples(622, 0.075)) {}

// Taking the completion means a pending start completion never runs after destruction. The tones
// are moved into locals so they stop only after the lock is released.
PromptTonePlayer::~PromptTonePlayer() {
    std::unique_ptr<AudioTone> start, stop;
    {
        std::lock_guard lock(mutex_);
        if (pending_) pending_->take();
        start = std::move(startTone_);
        stop = std::move(stopTone_);
    }
}

void PromptTonePlayer::playStart(std::function<void()> completion) {
    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);
    std::unique_ptr<AudioTone> previous;
    {
        std::lock_guard lock(mutex_);
        if (pending_) pending_->take(); // the earlier completion is dropped
        pending_ = pending;
        previous = std::move(startTone_);
    }
    // Stopping the earlier play joins its thread, whose finish callback must not find our lock held.
    previous.reset();
    std::unique_ptr<AudioTone> tone;
    try {
        // The callback holds its own shared Pending, so it remains valid after a later playStart
        // replaces pending_.
        tone = output_.playTone(startSamples_, kSampleRate, 1, [pending](bool) {
            if (auto done = pending->take()) done();
        });
    } catch (const std::exception&) {
        tone.reset();
    }
    // When the tone cannot play, the completion runs at once.
    if (!tone) {
        if (auto done = pending->take()) done();
        return;
    }
    std::lock_guard lock(mutex_);
    // A newer playStart may have replaced pending_ meanwhile; then this tone is not kept. tone was
    // declared before the lock, so it is destroyed after the lock is released.
    if (pending_ == pending) startTone_ = std::move(tone);
}

void PromptTonePlayer::playStop() {
    std::unique_ptr<AudioTone> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(stopTone_);
    }
    previous.reset();
    std::unique_ptr<AudioTone> tone;
    try {
        // The stop beep has no completion; when it cannot play it is simply skipped.
        tone = output_.playTone(stopSamples_, kSampleRate, 1, [](bool) {});
    } catch (const std::exception&) {
        return;
    }
    std::lock_guard lock(mutex_);
    stopTone_ = std::move(tone);
}

} // namespace quillora
