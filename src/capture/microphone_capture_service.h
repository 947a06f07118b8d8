#pragma once

#include "capture/audio_capture.h"
#include "capture/audio_input_devices.h"
#include "config/quillora_logger.h"
#include "os/audio_input.h"
#include "util/cancellation.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillora {

// How long a device gets to settle, and how young a capture is still restarted after a change.
struct MicrophoneCaptureTimings {
    std::chrono::milliseconds settleDelay{450};
    std::chrono::milliseconds startupWindow{1500};
};

// Records the microphone through the sound server: every block is appended at the source's own rate, passed to
// the realtime chunk handler and measured for the level; at stop the recording is conditioned to 16 kHz mono.
// A stream that fails or is suspended at start is retried while the device settles; a stream that is moved, or
// whose source goes away or stops being the default, is restarted just after the start and otherwise abandoned
// with `onCaptureInterrupted`.
//
// Threads: the stream's reader thread appends; configuration changes and delayed restarts run on the
// service's own event thread. One lock guards the state; startCapture holds it through the start and its
// retries, and block delivery never blocks the server's main loop, only the reader thread, which gives up
// when its stream is being closed.
class MicrophoneCaptureService final : public AudioCaptureService {
public:
    using DeviceIDProvider = std::function<std::string()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    using Timings = MicrophoneCaptureTimings;

    // `sleeper` waits between start attempts; `clock` measures the age of a capture. Both default to real ones.
    MicrophoneCaptureService(AudioInput& audio, DeviceIDProvider inputDeviceIDProvider, QuilloraLogger* logger,
                             Sleeper* sleeper = nullptr, Clock clock = {}, Timings timings = {});
    ~MicrophoneCaptureService() override;

    void startCapture() override;
    // After an interruption, throws CaptureInterruptedError with the audio captured until then.
    AudioCaptureResult stopCapture(const AudioOptions& audioOptions) override;
    void cancelCapture() override;
    void setRealtimeAudioChunkHandler(RealtimeAudioChunkHandler handler) override;

    // Set once before any recording. The level runs on the reader thread, the interruption on the event thread.
    std::function<void(double level)> onLevelUpdate;
    std::function<void(const std::string& message)> onCaptureInterrupted;

private:
    using Lock = std::unique_lock<std::timed_mutex>;
    enum class Action { ignoreStale, cleanupIdle, restartStartup, interruptRecording };

    std::unique_ptr<AudioInputStream> detachLocked(bool removeSamples);
    void ensureSoundServerAnswers();
    void startSelectedDeviceLocked(Lock& lock, const std::string& deviceID, const std::vector<AudioInputDevice>& devices);
    void startStreamLocked(Lock& lock, bool removeSamples, const std::optional<std::string>& selectedDeviceID, int attempt);
    AudioInputCallbacks callbacksFor(uint64_t generation, bool rounding);
    void append(std::span<const float> block, AudioStreamFormat format, const std::stop_token& stop,
                uint64_t generation, bool rounding);
    void handleConfigurationChange(uint64_t generation);
    void restartAfterStartupChange(uint64_t generation, int attempt);
    void schedule(std::chrono::milliseconds delay, std::function<void()> task);
    void runEvents(std::stop_token stop);
    void log(const std::string& message);
    std::string deviceDiagnostics();

    AudioInput& audio_;
    DeviceIDProvider inputDeviceIDProvider_;
    QuilloraLogger* logger_;
    RealSleeper realSleeper_;
    Sleeper& sleeper_;
    Clock clock_;
    Timings timings_;

    std::timed_mutex mutex_;
    std::unique_ptr<AudioInputStream> stream_;
    uint64_t generation_ = 0; // identifies the current stream in its callbacks and log lines
    std::vector<int16_t> captured_;
    double sourceSampleRate_ = 44100.0;
    uint32_t sourceChannels_ = 1;
    bool isCapturing_ = false;
    // The stream was given up under a recording: captured_ holds its audio until stopCapture hands it over
    // (or cancelCapture or the next start drops it).
    std::optional<std::string> interruption_;
    std::optional<std::chrono::steady_clock::time_point> captureStartedAt_;
    int startupConfigurationRestartCount_ = 0;
    bool pendingStartupConfigurationRestart_ = false;
    RealtimeAudioChunkHandler realtimeAudioChunkHandler_;

    std::mutex handlerCallsMutex_;
    std::condition_variable handlerCallsDone_;
    int handlerCalls_ = 0;

    std::mutex eventsMutex_;
    std::condition_variable_any eventsChanged_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> events_;
    std::jthread eventThread_; // last: stopped before the state it works on goes away
};

} // namespace quillora
