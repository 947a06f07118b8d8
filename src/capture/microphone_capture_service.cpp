/*
 * Records microphone audio from AudioInput streams into an Int16 buffer and, on stop, conditions
 * it through buildCaptureResult. A start takes one of two paths: a configured device that is
 * present is opened once with rounding conversion, and the system default is opened with retries
 * when the route is still settling. Each stream gets a new generation number, so data callbacks
 * and scheduled tasks from a replaced stream drop out when they check it. One mutex guards the
 * buffer, the stream and the state, and a background thread runs scheduled tasks such as
 * configuration-change handling and delayed startup restarts. An interruption is stored and then
 * reported by the next stopCapture or cancelled by the next cancelCapture.
 */
#include "capture/microphone_capture_service.h"

#include "capture/audio_conditioning.h"
#include "capture/capture_interrupted_error.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace quillora {
namespace {

// Attempts are numbered from 0, so a settling failure is retried up to attempt 5, which gives at
// most six openings.
constexpr int kMaximumStartAttempt = 5;

const char* const kInterruptedMessage = "錄音已中斷：麥克風或音訊設定在錄音期間變更，請重新按住錄音熱鍵開始。";
const char* const kNotStartedMessage = "Audio capture has not been started";
// On Linux the microphone is usable exactly when the sound server accepts us: what is missing is the server, so
// the message names it rather than a permission.
const char* const kNoSoundServerMessage =
    "Quillora 無法連線到音訊伺服器（PulseAudio 或 PipeWire），因此無法開始錄音。\n\n請確認音訊服務正在執行：\n"
    "1. 啟動音訊服務（PulseAudio，或 PipeWire 的 pipewire-pulse），例如執行 systemctl --user start pipewire-pulse。\n"
    "2. 在系統的「聲音設定 > 輸入」選取一個麥克風，並確認它沒有被靜音。";
const char* const kRouteSettlingMessage =
    "無法啟動錄音：音訊伺服器無法從麥克風開始錄音，音訊裝置的格式或路由可能正在變更。\n\n"
    "這通常是因為麥克風（例如 USB 麥克風或藍牙耳麥）剛拔插、剛連線或系統預設輸入切換中，導致音訊引擎格式正在轉變或不一致。\n\n"
    "請嘗試以下方法排除：\n"
    "1. 等待數秒鐘讓系統音訊設定定位後，重新按下錄音鍵。\n"
    "2. 若持續出現此錯誤，請嘗試拔掉 USB 麥克風重新接上，或至「聲音設定 > 輸入」確認選取的麥克風已正常啟用。\n"
    "3. 您可以在 Quillora 選單中明確選取特定的麥克風（例如「內建麥克風」或特定的 USB 麥克風），避免跟隨系統預設格式，以提升連線穩定度。";

// Sound server failures other than a settling route, in the user's words; the server's own reason goes to the log.
const char* const kNoMicrophoneMessage = "找不到可用的麥克風，請接上或啟用麥克風後再試一次。";
const char* const kSoundServerRefusedMessage = "音訊伺服器拒絕了錄音要求，請稍後再試一次。";
const char* const kUnexpectedFailureMessage = "音訊系統發生未預期的錯誤，請稍後再試一次。";

// The caller casts an Action to int, so this table must list names in the order the enum declares
// its values.
const char* actionName(int action) {
    static const char* const names[] = {"ignoreStale", "cleanupIdle", "restartStartup", "interruptRecording"};
    return names[action];
}

// streamFailed and suspended are the only kinds treated as passing. startCapture retries only
// these, and throwWrapped gives them the route-settling message.
bool isAudioRouteSettlingError(const std::exception& error) {
    const auto* audio = dynamic_cast<const AudioSystemError*>(&error);
    return audio && (audio->kind() == AudioSystemErrorKind::streamFailed ||
                     audio->kind() == AudioSystemErrorKind::suspended);
}

std::string audioErrorDescription(const std::exception& error) {
    if (const auto* audio = dynamic_cast<const AudioSystemError*>(&error)) {
        // The index is the enum's underlying value, so this table's order has to follow
        // AudioSystemErrorKind's declaration order.
        static const char* const kinds[] = {"noServer", "noSuchDevice", "streamFailed", "suspended", "failed"};
        return std::string("domain=PulseAudio, code=") + kinds[static_cast<int>(audio->kind())] +
               ", localized=" + audio->what();
    }
    return std::string("domain=Quillora, code=0, localized=") + error.what();
}

// What the user reads of a failure that ends or stops a recording, short enough to follow "錄音已中斷：".
std::string userMessage(const std::exception& error) {
    if (const auto* quillora = dynamic_cast<const QuilloraError*>(&error))
        return quillora->what();
    // Exceptions that are neither QuilloraError nor AudioSystemError get the generic message. The
    // failed kind breaks out of the switch to the refused message.
    const auto* audio = dynamic_cast<const AudioSystemError*>(&error);
    if (!audio)
        return kUnexpectedFailureMessage;
    switch (audio->kind()) {
    case AudioSystemErrorKind::noServer:
        return "無法連線到音訊伺服器（PulseAudio 或 PipeWire）。";
    case AudioSystemErrorKind::noSuchDevice:
        return kNoMicrophoneMessage;
    case AudioSystemErrorKind::streamFailed:
    case AudioSystemErrorKind::suspended:
        return "音訊伺服器無法從麥克風錄音，音訊裝置的格式或路由可能正在變更。";
    case AudioSystemErrorKind::failed:
        break;
    }
    return kSoundServerRefusedMessage;
}

// Every start failure leaves as a QuilloraError. Settling kinds are checked first, so a settling
// AudioSystemError never reaches the generic branch. A QuilloraError is rethrown as a
// QuilloraError copy, noServer gets the server message, and anything else gets the start prefix
// plus userMessage.
[[noreturn]] void throwWrapped(const std::exception& error) {
    if (isAudioRouteSettlingError(error)) throw QuilloraError(kRouteSettlingMessage);
    if (const auto* quillora = dynamic_cast<const QuilloraError*>(&error)) throw *quillora;
    const auto* audio = dynamic_cast<const AudioSystemError*>(&error);
    if (audio && audio->kind() == AudioSystemErrorKind::noServer)
        throw QuilloraError(kNoSoundServerMessage);
    throw QuilloraError("無法啟動錄音：" + userMessage(error));
}

std::string formatDescription(AudioStreamFormat format) {
    std::ostringstream text;
    text << format.channels << "ch@" << format.sampleRate << "Hz Float32";
    return text.str();
}

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    auto result = text.str();
    // Whole values print as "2.0" rather than "2" in the logs; exponent forms are left as they
    // are.
    if (result.find('.') == std::string::npos && result.find('e') == std::string::npos) result += ".0";
    return result;
}

} // namespace

// When no sleeper or clock is given, the owned realSleeper_ and steady_clock are used. The event
// thread starts during construction and runs runEvents until the destructor requests a stop.
MicrophoneCaptureService::MicrophoneCaptureService(AudioInput& audio, DeviceIDProvider inputDeviceIDProvider,
                                                   QuilloraLogger* logger, Sleeper* sleeper, Clock clock,
                                                   Timings timings)
    : audio_(audio), inputDeviceIDProvider_(std::move(inputDeviceIDProvider)), logger_(logger),
      sleeper_(sleeper ? *sleeper : realSleeper_),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })), timings_(timings),
      eventThread_([this](std::stop_token stop) { runEvents(stop); }) {}

// The event thread is joined first, so no scheduled handler can run while the service is being
// torn down. The stream is then detached under the lock and destroyed after the lock is released.
MicrophoneCaptureService::~MicrophoneCaptureService() {
    eventThread_.request_stop();
    eventThread_.join();
    std::unique_ptr<AudioInputStream> teardown;
    {
        Lock lock(mutex_);
        teardown = detachLocked(true);
    }
    // As in every method here, the stream is destroyed with mutex_ released, because append on the
    // stream's thread polls for that lock.
    teardown.reset();
}

void MicrophoneCaptureService::log(const std::string& message) {
    if (logger_) logger_->info("Audio capture diagnostic: " + message);
}

// Queries the server again on each call, so this line can differ from a device list fetched
// moments earlier.
std::string MicrophoneCaptureService::deviceDiagnostics() {
    const auto devices = availableAudioInputDevices(audio_);
    const auto found = std::find_if(devices.begin(), devices.end(), [](const auto& device) { return device.isDefault; });
    std::string text = "default=" + (found == devices.end() ? std::string("<none>") : found->name) + "[" +
                       (found == devices.end() ? std::string() : logSafeAudioDeviceID(found->id)) + "], available=[";
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) text += ", ";
        text += (devices[i].isDefault ? "*" : "") + devices[i].name + "[" + logSafeAudioDeviceID(devices[i].id) + "]";
    }
    return text + "]";
}

// The caller must hold mutex_. The stream is returned rather than destroyed so the caller can
// destroy it after unlocking. Passing false keeps captured_ so stopCapture or an interruption can
// still hand it out.
std::unique_ptr<AudioInputStream> MicrophoneCaptureService::detachLocked(bool removeSamples) {
    pendingStartupConfigurationRestart_ = false;
    auto stream = std::move(stream_);
    isCapturing_ = false;
    captureStartedAt_.reset();
    if (removeSamples) captured_.clear();
    return stream;
}

void MicrophoneCaptureService::ensureSoundServerAnswers() {
    const auto availability = audio_.availability();
    if (!availability.available) {
        log("Sound server unavailable: " + availability.reason);
        throw QuilloraError(kNoSoundServerMessage);
    }
}

void MicrophoneCaptureService::startCapture() {
    Lock lock(mutex_);
    // An interruption that stopCapture or cancelCapture has not yet collected is dropped by a new
    // start.
    interruption_.reset();
    // A start during a recording cancels that recording and drops its samples. The lock is
    // released only while the old stream is destroyed.
    if (isCapturing_) {
        log("startCapture requested while capturing. Cancelling active recording session.");
        auto teardown = detachLocked(true);
        lock.unlock();
        teardown.reset();
        lock.lock();
    }
    // The server is checked before the device list, so an unreachable server gets the server
    // message rather than the no-device error from resolvedAudioInputDeviceIDForCapture.
    ensureSoundServerAnswers();
    // Each recording starts with a budget of two startup restarts; see handleConfigurationChange.
    startupConfigurationRestartCount_ = 0;
    const auto configured = inputDeviceIDProvider_ ? inputDeviceIDProvider_() : std::string();
    const auto devices = availableAudioInputDevices(audio_);
    const auto resolved = resolvedAudioInputDeviceIDForCapture(configured, devices);
    log("startCapture requested. configuredDeviceID=" + logSafeAudioDeviceID(configured) +
        ", resolvedDeviceID=" + logSafeAudioDeviceID(resolved) +
        ", resolvedDevice=" + audioInputDeviceDisplayName(resolved, devices) + ", devices=" + deviceDiagnostics());
    // A configured device that is present takes the selected-device path with no retry. An empty
    // result, meaning nothing configured or the device missing, takes the system-default retry
    // loop.
    if (!trimmed(resolved).empty()) {
        startSelectedDeviceLocked(lock, resolved, devices);
        return;
    }
    for (int attempt = 0;; ++attempt) {
        try {
            startStreamLocked(lock, true, resolved, attempt);
            return;
        } catch (const std::exception& error) {
            log("startCapture attempt failed. attempt=" + std::to_string(attempt) +
                ", error=" + audioErrorDescription(error));
            // Other errors, and settling errors on the last attempt, leave through throwWrapped.
            // For example, streamFailed on attempts 0 to 4 waits and retries, and on attempt 5
            // throws the route-settling message.
            if (!isAudioRouteSettlingError(error) || attempt == kMaximumStartAttempt) throwWrapped(error);
            detachLocked(true).reset();
            log("Waiting for audio route to settle before retrying startCapture. nextAttempt=" +
                std::to_string(attempt + 1) + ", delaySeconds=" + secondsText(timings_.settleDelay.count() / 1000.0));
            // The token can never be stopped, so the wait always lasts the full settleDelay;
            // mutex_ is still held during it.
            std::stop_source never;
            sleeper_.sleep(timings_.settleDelay, never.get_token());
        }
    }
}

// Opens the chosen device once. noSuchDevice becomes the unavailable-microphone message, and any
// other AudioSystemError becomes the cannot-start message, with the server's reason going only to
// the log.
void MicrophoneCaptureService::startSelectedDeviceLocked(Lock&, const std::string& deviceID,
                                                         const std::vector<AudioInputDevice>& devices) {
    captured_.clear();
    const auto name = audioInputDeviceDisplayName(deviceID, devices);
    const auto id = logSafeAudioDeviceID(deviceID);
    // The generation is taken before opening, so callbacks from any earlier stream are ignored
    // from now on.
    const auto generation = ++generation_;
    try {
        log("Starting selected-device capture session. selectedDeviceID=" + id + ", selectedDevice=" + name);
        std::unique_ptr<AudioInputStream> stream;
        try {
            stream = audio_.openInput(deviceID, callbacksFor(generation, true));
        } catch (const AudioSystemError& error) {
            if (error.kind() == AudioSystemErrorKind::noSuchDevice) {
                throw QuilloraError("選取的麥克風目前不可用：" + name);
            }
            log("Selected-device stream refused. error=" + audioErrorDescription(error));
            throw QuilloraError("選取的麥克風無法開始錄音：" + name);
        }
        const auto format = stream->format();
        sourceSampleRate_ = format.sampleRate;
        // Channels are at least 1, so the frame count in append never divides by zero.
        sourceChannels_ = static_cast<uint32_t>(std::max(1, format.channels));
        stream_ = std::move(stream);
        isCapturing_ = true;
        captureStartedAt_ = clock_();
        log("Selected-device capture session started. selectedDeviceID=" + id + ", selectedDevice=" + name +
            ", isRunning=" + (stream_->isRunning() ? "true" : "false"));
    } catch (const std::exception& error) {
        // Any failure, including the QuilloraErrors thrown just above, clears state and samples
        // and then goes through throwWrapped, which keeps a QuilloraError's message.
        detachLocked(true).reset();
        log("Selected-device capture session failed. selectedDeviceID=" + id + ", selectedDevice=" + name +
            ", error=" + audioErrorDescription(error) + ", devices=" + deviceDiagnostics());
        throwWrapped(error);
    }
}

void MicrophoneCaptureService::startStreamLocked(Lock&, bool removeSamples,
                                                 const std::optional<std::string>& selectedDeviceID, int attempt) {
    if (removeSamples) captured_.clear();
    const auto devices = availableAudioInputDevices(audio_);
    // The default-source path refuses to start when the server lists no default source, even when
    // a specific identifier was passed in.
    if (std::none_of(devices.begin(), devices.end(), [](const auto& device) { return device.isDefault; })) {
        log("No default audio input device. devices=" + deviceDiagnostics());
        throw QuilloraError(kNoMicrophoneMessage);
    }
    const auto generation = ++generation_;
    const auto engineID = std::to_string(generation);
    try {
        const auto deviceID =
            trimmed(selectedDeviceID ? *selectedDeviceID : (inputDeviceIDProvider_ ? inputDeviceIDProvider_() : ""));
        if (!deviceID.empty() && std::none_of(devices.begin(), devices.end(),
                                              [&](const auto& device) { return device.id == deviceID; })) {
            throw QuilloraError("選取的麥克風目前不可用：" + audioInputDeviceDisplayName(deviceID, devices));
        }
        log("Preparing audio stream. attempt=" + std::to_string(attempt) + ", engineID=" + engineID +
            ", selectedDeviceID=" + logSafeAudioDeviceID(deviceID) + ", inputFormat=auto");
        auto stream = audio_.openInput(deviceID, callbacksFor(generation, false));
        const auto format = stream->format();
        sourceSampleRate_ = format.sampleRate;
        sourceChannels_ = static_cast<uint32_t>(std::max(1, format.channels));
        stream_ = std::move(stream);
        isCapturing_ = true;
        captureStartedAt_ = clock_();
        log("Audio engine started. attempt=" + std::to_string(attempt) + ", engineID=" + engineID +
            ", format=" + formatDescription(format) + ", isRunning=" + (stream_->isRunning() ? "true" : "false"));
    } catch (const std::exception& error) {
        detachLocked(true).reset();
        log("Audio engine start failed. attempt=" + std::to_string(attempt) + ", engineID=" + engineID +
            ", error=" + audioErrorDescription(error) + ", devices=" + deviceDiagnostics());
        // Rethrown unchanged, so startCapture can test for settling errors and
        // restartAfterStartupChange can word the failure.
        throw;
    }
}

// Both callbacks carry the generation. The configuration callback only schedules
// handleConfigurationChange at zero delay on the event thread, so the stream's thread never takes
// mutex_ for it.
AudioInputCallbacks MicrophoneCaptureService::callbacksFor(uint64_t generation, bool rounding) {
    return {[this, generation, rounding](std::span<const float> block, AudioStreamFormat format,
                                         std::stop_token stop) { append(block, format, stop, generation, rounding); },
            [this, generation](AudioStreamEventKind) {
                schedule(std::chrono::milliseconds(0), [this, generation] { handleConfigurationChange(generation); });
            }};
}

void MicrophoneCaptureService::append(std::span<const float> block, AudioStreamFormat format,
                                      const std::stop_token& stop, uint64_t generation, bool rounding) {
    const int channels = std::max(1, format.channels);
    std::vector<int16_t> converted;
    // The default-source path truncates and the chosen-device path rounds, as each capture path always did.
    const double sumOfSquares =
        appendFloatSamples(block, rounding ? FloatConversion::round : FloatConversion::truncate, converted);
    if (!converted.empty()) {
        Lock lock(mutex_, std::defer_lock);
        // Never wait on the lock for good: whoever holds it may be closing this very stream.
        while (!lock.try_lock_for(std::chrono::milliseconds(2))) {
            if (stop.stop_requested()) return;
        }
        // A block from a stopped or replaced stream is dropped here. For example, a generation 3
        // callback that arrives after a restart raised generation_ to 4 is ignored.
        if (!isCapturing_ || generation != generation_) return;
        if (captured_.empty()) {
            // The format of the first delivered block replaces the one reported at open, because
            // it describes the samples actually stored.
            sourceSampleRate_ = format.sampleRate;
            sourceChannels_ = static_cast<uint32_t>(channels);
            log("First audio buffer received. format=" + formatDescription(format) +
                ", frames=" + std::to_string(converted.size() / static_cast<size_t>(channels)));
        }
        captured_.insert(captured_.end(), converted.begin(), converted.end());
        // The handler is copied and called with mutex_ released. handlerCalls_ counts calls in
        // progress so that clearing the handler can wait for them.
        if (realtimeAudioChunkHandler_) {
            auto handler = realtimeAudioChunkHandler_;
            {
                std::lock_guard calls(handlerCallsMutex_);
                ++handlerCalls_;
            }
            lock.unlock();
            try {
                handler(converted, format.sampleRate, channels);
            } catch (...) {
                // The handler belongs to the realtime session; its failure must not end the recording.
            }
            {
                std::lock_guard calls(handlerCallsMutex_);
                --handlerCalls_;
            }
            handlerCallsDone_.notify_all();
        }
    }
    // Reached only when the block was stored or converted to nothing; the early returns above skip
    // the level update. The count covers every channel's samples.
    if (!block.empty() && onLevelUpdate) onLevelUpdate(inputLevel(sumOfSquares, static_cast<int64_t>(block.size())));
}

AudioCaptureResult MicrophoneCaptureService::stopCapture(const AudioOptions& audioOptions) {
    Lock lock(mutex_);
    // A stored interruption lets stop succeed even after the stream was detached; the samples then
    // leave inside CaptureInterruptedError.
    std::optional<std::string> interruption = std::exchange(interruption_, std::nullopt);
    if (!interruption && (!isCapturing_ || !stream_))
        throw QuilloraError(kNotStartedMessage);
    // A stream that stopped running without any configuration event is also reported as
    // interrupted.
    if (!interruption && !stream_->isRunning())
        interruption = kInterruptedMessage;
    auto teardown = detachLocked(false);
    // Taken, not copied: a minute of 48 kHz stereo is 11 MB, and the next start clears the buffer anyway.
    const auto captured = std::exchange(captured_, {});
    const double rate = sourceSampleRate_;
    const auto channels = static_cast<int>(sourceChannels_);
    lock.unlock();
    teardown.reset();
    // Conditioning runs with the lock released and on the taken copy, so new starts are not
    // blocked by it.
    auto result = buildCaptureResult(captured, rate, channels, audioOptions);
    if (interruption)
        throw CaptureInterruptedError(*interruption, std::move(result));
    return result;
}

void MicrophoneCaptureService::cancelCapture() {
    Lock lock(mutex_);
    // Cancelling a pending interruption drops the samples it kept; its stream was already
    // detached.
    if (std::exchange(interruption_, std::nullopt)) {
        captured_.clear();
        return;
    }
    // Throws only when there is neither a capture flag nor a stream.
    if (!isCapturing_ && !stream_) throw QuilloraError(kNotStartedMessage);
    auto teardown = detachLocked(true);
    lock.unlock();
    teardown.reset();
}

void MicrophoneCaptureService::setRealtimeAudioChunkHandler(RealtimeAudioChunkHandler handler) {
    // Installing a handler returns at once. Clearing waits until calls that already copied the old
    // handler have finished, so clearing from inside the handler would wait on itself.
    const bool clearing = !handler;
    {
        Lock lock(mutex_);
        realtimeAudioChunkHandler_ = std::move(handler);
    }
    if (!clearing) return;
    std::unique_lock calls(handlerCallsMutex_);
    handlerCallsDone_.wait(calls, [this] { return handlerCalls_ == 0; });
}

void MicrophoneCaptureService::handleConfigurationChange(uint64_t generation) {
    Lock lock(mutex_);
    const bool changedCurrent = stream_ && generation == generation_;
    std::optional<double> age;
    if (captureStartedAt_) age = std::chrono::duration<double>(clock_() - *captureStartedAt_).count();
    const double window = timings_.startupWindow.count() / 1000.0;
    // A change from an older generation is ignored, and one that reaches an idle stream is cleaned
    // up. While capturing, a restart is chosen only within startupWindow and while fewer than two
    // restarts were used; otherwise the recording is interrupted. With a 2000 ms window, a change
    // at 1.5 s and count 0 restarts, and one at 3 s interrupts.
    Action action = Action::interruptRecording;
    if (!changedCurrent) {
        action = Action::ignoreStale;
    } else if (!isCapturing_) {
        action = Action::cleanupIdle;
    } else if (age && *age <= window && startupConfigurationRestartCount_ < 2) {
        action = Action::restartStartup;
    }
    log(std::string("Audio configuration change received. changedCurrentEngine=") + (changedCurrent ? "true" : "false") +
        ", isCapturing=" + (isCapturing_ ? "true" : "false") + ", captureAge=" + secondsText(age.value_or(-1.0)) +
        ", restartCount=" + std::to_string(startupConfigurationRestartCount_) +
        ", action=" + actionName(static_cast<int>(action)));
    std::unique_ptr<AudioInputStream> teardown;
    std::optional<std::string> message;
    switch (action) {
    case Action::ignoreStale:
        log("Ignored stale audio configuration change from released engine.");
        break;
    case Action::cleanupIdle:
        log("Cleaning up idle audio engine after configuration change.");
        teardown = detachLocked(false);
        break;
    case Action::restartStartup:
        // While a restart is pending, further changes during the settle delay are absorbed and not
        // counted.
        if (pendingStartupConfigurationRestart_ || !stream_) break;
        ++startupConfigurationRestartCount_;
        pendingStartupConfigurationRestart_ = true;
        log("Scheduling startup audio restart after configuration change. attempt=" +
            std::to_string(startupConfigurationRestartCount_) + ", engineID=" + std::to_string(generation_) +
            ", delaySeconds=" + secondsText(timings_.settleDelay.count() / 1000.0));
        // The task records the current generation, so it does nothing if a newer stream replaced
        // this one before the delay ends.
        schedule(timings_.settleDelay, [this, generation = generation_, attempt = startupConfigurationRestartCount_] {
            restartAfterStartupChange(generation, attempt);
        });
        break;
    case Action::interruptRecording:
        log("Interrupting recording after audio configuration change.");
        teardown = detachLocked(false); // what was recorded stays for the run to keep
        message = kInterruptedMessage;
        // Kept for the next stopCapture. The callback receives the same message after the lock is
        // released, so it may call stopCapture.
        interruption_ = message;
        break;
    }
    lock.unlock();
    teardown.reset();
    if (message && onCaptureInterrupted) onCaptureInterrupted(*message);
}

void MicrophoneCaptureService::restartAfterStartupChange(uint64_t generation, int attempt) {
    Lock lock(mutex_);
    if (!pendingStartupConfigurationRestart_ || !isCapturing_ || generation != generation_) return;
    pendingStartupConfigurationRestart_ = false;
    // A stream that kept running and already delivered samples has settled on its own, so no
    // restart is made.
    if (stream_ && stream_->isRunning() && !captured_.empty()) {
        log("Startup configuration change settled without restart. attempt=" + std::to_string(attempt) +
            ", engineID=" + std::to_string(generation) + ", capturedSamples=" + std::to_string(captured_.size()) +
            ", isRunning=true");
        return;
    }
    log("Restarting audio capture after startup route settle delay. attempt=" + std::to_string(attempt) +
        ", engineID=" + std::to_string(generation) + ", devices=" + deviceDiagnostics());
    // A restart records afresh; should it fail, the recording keeps what it had before the change.
    auto before = std::exchange(captured_, {});
    const double beforeRate = sourceSampleRate_;
    const auto beforeChannels = sourceChannels_;
    detachLocked(true).reset();
    std::optional<std::string> message;
    try {
        // startStreamLocked takes a new generation, so callbacks from the detached stream are
        // ignored afterwards.
        startStreamLocked(lock, true, std::nullopt, attempt);
    } catch (const std::exception& error) {
        detachLocked(true).reset();
        log("Startup audio restart failed. attempt=" + std::to_string(attempt) + ", error=" + audioErrorDescription(error));
        message = "錄音已中斷：" + userMessage(error);
        // On failure the samples and format from before the change are put back, and the recording
        // is reported as interrupted.
        captured_ = std::move(before);
        sourceSampleRate_ = beforeRate;
        sourceChannels_ = beforeChannels;
        interruption_ = message;
    }
    lock.unlock();
    if (message && onCaptureInterrupted) onCaptureInterrupted(*message);
}

void MicrophoneCaptureService::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(eventsMutex_);
        // Each task is stored under its due time; runEvents always takes the entry at begin() as
        // the next one due.
        events_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    eventsChanged_.notify_all();
}

// Runs one task at a time with eventsMutex_ released, so a task may call schedule. The stop token
// also wakes both waits.
void MicrophoneCaptureService::runEvents(std::stop_token stop) {
    std::unique_lock lock(eventsMutex_);
    while (!stop.stop_requested()) {
        if (events_.empty()) {
            eventsChanged_.wait(lock, stop, [this] { return !events_.empty(); });
            continue;
        }
        const auto due = events_.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            // Wakes early only for a stop or when a task due before the current first one arrives;
            // otherwise it waits until that task is due.
            eventsChanged_.wait_until(lock, stop, due, [this, due] { return !events_.empty() && events_.begin()->first < due; });
            continue;
        }
        auto task = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace quillora
