#pragma once

#include "capture/audio_capture.h"

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

// A microphone that records nothing: each operation is counted and answers from the test's script.
class FakeAudioCapture final : public AudioCaptureService {
public:
    void startCapture() override;
    AudioCaptureResult stopCapture(const AudioOptions& audioOptions) override;
    void cancelCapture() override;
    void setRealtimeAudioChunkHandler(RealtimeAudioChunkHandler handler) override;

    // Feeds one block to the handler in place, as the audio thread would.
    void deliverChunk(const std::vector<int16_t>& samples, double sampleRate = 16000, int channels = 1);

    // The next calls fail with these.
    void failStart(std::exception_ptr error);
    void failStop(std::exception_ptr error);
    void failCancel(std::exception_ptr error);
    void setResult(AudioCaptureResult result);

    int starts() const;
    int stops() const;
    int cancels() const;
    bool hasChunkHandler() const;
    std::optional<AudioOptions> lastStopOptions() const;

    // A usable capture of `seconds` of audio with WAV bytes of that length.
    static AudioCaptureResult usableCapture(double seconds = 1.5);
    // A capture judged too short.
    static AudioCaptureResult tooShortCapture();

private:
    mutable std::mutex mutex_;
    std::exception_ptr startError_, stopError_, cancelError_;
    AudioCaptureResult result_ = usableCapture();
    RealtimeAudioChunkHandler handler_;
    int starts_ = 0, stops_ = 0, cancels_ = 0;
    std::optional<AudioOptions> lastStopOptions_;
};

// A default-output mute that only counts: every session it hands out counts its restores here.
class FakeOutputMute final : public DefaultOutputMuteControlling {
public:
    std::unique_ptr<DefaultOutputMuteSession> muteForRecording(const BackgroundAudioOptions& options) override;

    void failMute(std::exception_ptr error) { muteError_ = error; }
    void failRestore(std::exception_ptr error) { restoreError_ = error; }
    // Later sessions' restores wait for `until` (an output device that is slow to answer).
    void holdRestores(std::shared_future<void> until) { heldRestores_ = std::move(until); }

    int mutes() const { return mutes_.load(); }
    int restores() const { return restores_->load(); }

private:
    std::atomic<int> mutes_{0};
    std::shared_ptr<std::atomic<int>> restores_ = std::make_shared<std::atomic<int>>(0);
    std::exception_ptr muteError_, restoreError_;
    std::shared_future<void> heldRestores_;
};

} // namespace quillora::test
