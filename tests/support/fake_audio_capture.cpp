/*
 * Implements the scripted audio capture and output-mute fakes. FakeAudioCapture guards its
 * counters, queued errors, result and chunk handler with one mutex. Each queued error fires on the
 * next matching call only, after that call has been counted. FakeOutputMute hands out sessions
 * that share its restore counter through a shared pointer, so a restore is still counted even if
 * the session outlives the fake.
 */
#include "support/fake_audio_capture.h"

#include <utility>

namespace quillora::test {

namespace {

// Each session copies the restore error and held future current at its creation, so later
// failRestore or holdRestores calls affect only sessions made afterwards.
class FakeMuteSession final : public DefaultOutputMuteSession {
public:
    FakeMuteSession(std::shared_ptr<std::atomic<int>> restores, std::exception_ptr error,
                    std::shared_future<void> held)
        : restores_(std::move(restores)), error_(error), held_(std::move(held)) {}
    // Waits first, then counts, then throws: a held restore is counted only once released, and a
    // failing restore is still counted.
    void restore() override {
        if (held_.valid())
            held_.wait();
        restores_->fetch_add(1);
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::shared_ptr<std::atomic<int>> restores_;
    std::exception_ptr error_;
    std::shared_future<void> held_;
};

} // namespace

void FakeAudioCapture::startCapture() {
    std::lock_guard lock(mutex_);
    ++starts_;
    // std::exchange clears the queued error, so only the next start fails; that start has already
    // been counted.
    if (auto error = std::exchange(startError_, nullptr))
        std::rethrow_exception(error);
}

AudioCaptureResult FakeAudioCapture::stopCapture(const AudioOptions& audioOptions) {
    std::lock_guard lock(mutex_);
    ++stops_;
    // Options are recorded before a scripted failure, so a test can inspect what a failing stop
    // was asked for.
    lastStopOptions_ = audioOptions;
    if (auto error = std::exchange(stopError_, nullptr))
        std::rethrow_exception(error);
    // Returns a copy of the same scripted result on every stop until setResult replaces it.
    return result_;
}

void FakeAudioCapture::cancelCapture() {
    std::lock_guard lock(mutex_);
    ++cancels_;
    if (auto error = std::exchange(cancelError_, nullptr))
        std::rethrow_exception(error);
}

void FakeAudioCapture::setRealtimeAudioChunkHandler(RealtimeAudioChunkHandler handler) {
    // Calls run under the lock, so clearing waits for a delivery already begun, as the real capture does.
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeAudioCapture::deliverChunk(const std::vector<int16_t>& samples, double sampleRate, int channels) {
    std::lock_guard lock(mutex_);
    // The handler runs with mutex_ held, so it must not call any other method of this fake, which
    // would lock the same non-recursive mutex.
    if (handler_)
        handler_(samples, sampleRate, channels);
}

void FakeAudioCapture::failStart(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    startError_ = error;
}
void FakeAudioCapture::failStop(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    stopError_ = error;
}
void FakeAudioCapture::failCancel(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    cancelError_ = error;
}
void FakeAudioCapture::setResult(AudioCaptureResult result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
}
int FakeAudioCapture::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}
int FakeAudioCapture::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}
int FakeAudioCapture::cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}
bool FakeAudioCapture::hasChunkHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}
std::optional<AudioOptions> FakeAudioCapture::lastStopOptions() const {
    std::lock_guard lock(mutex_);
    return lastStopOptions_;
}

AudioCaptureResult FakeAudioCapture::usableCapture(double seconds) {
    AudioCaptureResult result;
    // At 16 kHz the default 1.5 s gives 24000 samples, so wavBytes is "RIFF" plus 48040 bytes (two
    // per sample plus 40), and the resampled count adds the 400 leading and 400 trailing trimmed
    // samples, giving 24800.
    const auto samples = static_cast<int64_t>(seconds * 16000);
    result.wavBytes = std::string("RIFF") + std::string(static_cast<size_t>(samples * 2 + 40), '\x01');
    result.resampledSampleCount = samples + 800;
    result.trimmedSampleCount = samples;
    result.trimmedLeadingSamples = 400;
    result.trimmedTrailingSamples = 400;
    result.enhancement = AudioEnhancementMetrics{4000, 0.05, 2.0, 6.0206, 8000, 0.1};
    return result;
}

AudioCaptureResult FakeAudioCapture::tooShortCapture() {
    AudioCaptureResult result;
    result.resampledSampleCount = 1200;
    result.trimmedSampleCount = 1000;
    result.transcriptionIgnoreReason = "duration_below_absolute_minimum";
    result.isTooShort = true;
    return result;
}

// The attempt is counted before the scripted failure. Unlike the capture's errors, muteError_ is
// never cleared, so every later mute fails too.
std::unique_ptr<DefaultOutputMuteSession> FakeOutputMute::muteForRecording(const BackgroundAudioOptions&) {
    mutes_.fetch_add(1);
    if (muteError_)
        std::rethrow_exception(muteError_);
    return std::make_unique<FakeMuteSession>(restores_, restoreError_, heldRestores_);
}

} // namespace quillora::test
