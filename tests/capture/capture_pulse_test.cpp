// The capture service and the output mute against a private PulseAudio server started by each test.
#include "capture/audio_conditioning.h"
#include "capture/default_output_mute_controller.h"
#include "capture/microphone_capture_service.h"
#include "capture/pcm_wave.h"
#include "capture/pulse_output_audio_access.h"

#include "credentials/core/quillora_error.h"
#include "os/linux/pulse_audio.h"
#include "support/eventually.h"
#include "support/private_pulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// Counts the entries in /proc/self/task, one per thread of this process, so the last test can see
// whether a failed start left a thread behind.
size_t threadCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// SetUp starts the private server and connects audio_ to it; service() builds the capture service
// on that connection, so it may only be called after SetUp.
class CapturePulseTest : public testing::Test {
protected:
    void SetUp() override {
        pulse_.start();
        // audio_ is optional so that it is constructed only after pulse_ has started and its
        // server() can be connected to.
        audio_.emplace(pulse_.server());
    }
    // Each call emplaces a new service into service_, destroying the previous one, so a reference
    // from an earlier call must not be used afterwards. The second timing decides how long after a
    // start a device change still causes a restart rather than an interruption: 0ms puts every
    // change past it, while 10s keeps one inside it.
    MicrophoneCaptureService& service(MicrophoneCaptureTimings timings = {50ms, 1500ms}) {
        // configured_ is read through the lambda on each call, so a test sets the chosen
        // microphone before starting the capture.
        service_.emplace(*audio_, [this] { return configured_; }, nullptr, nullptr,
                         MicrophoneCaptureService::Clock{}, timings);
        service_->setRealtimeAudioChunkHandler(
            [this](const std::vector<int16_t>& samples, double, int) { delivered_ += samples.size(); });
        // Messages are appended under mutex_ and read through interruptions(), which copies them
        // under the same lock, so a check never sees a vector in the middle of an append.
        service_->onCaptureInterrupted = [this](const std::string& message) {
            std::lock_guard lock(mutex_);
            interruptions_.push_back(message);
        };
        return *service_;
    }
    std::vector<std::string> interruptions() {
        std::lock_guard lock(mutex_);
        return interruptions_;
    }

    test::PrivatePulse pulse_;
    std::optional<PulseAudio> audio_;
    std::string configured_;
    std::atomic<size_t> delivered_{0};
    std::mutex mutex_;
    std::vector<std::string> interruptions_;
    // Declared last, so it is destroyed first, while the connection, the server and the state its
    // callbacks write are all still alive.
    std::optional<MicrophoneCaptureService> service_;
};

TEST_F(CapturePulseTest, SpokenAudioFromThePipeSourceBecomesA16kMonoWave) {
    auto& capture = service();
    capture.startCapture();
    auto speech = pulse_.speech("Quillora writes down what you say.");
    // Whole fragments of silence after the speech, so the server hands over its last words before the stop.
    speech.insert(speech.end(), 2 * 4096 * 2, 0);
    pulse_.feed(speech);
    // Waits only for the speech itself, speech.size() minus the 16384 padding samples, so the test
    // does not depend on the whole padding having arrived.
    ASSERT_TRUE(test::eventually([&] { return delivered_ >= speech.size() - 2 * 4096 * 2; })) << delivered_;
    const auto result = capture.stopCapture({});
    ASSERT_FALSE(result.isTooShort) << result.transcriptionIgnoreReason.value_or("");

    // The same samples, conditioned offline as 48 kHz stereo, give the expected length; the live
    // count may differ by 3 %, for example 38800 to 41200 against an expected 40000.
    const auto expected = buildCaptureResult(speech, 48000, 2, {});
    EXPECT_NEAR(static_cast<double>(result.trimmedSampleCount), static_cast<double>(expected.trimmedSampleCount),
                expected.trimmedSampleCount * 0.03);
    // 16000 samples at 16 kHz is one second.
    EXPECT_GT(result.trimmedSampleCount, 16000) << "more than a second of speech";
    const auto wave = decodePCM16Wave(result.wavBytes);
    EXPECT_EQ(wave.sampleRate, 16000.0);
    EXPECT_EQ(wave.channels, 1);
    EXPECT_GT(pcmStats(wave.samples).rms, 0.02) << "the speech survived";
}

TEST_F(CapturePulseTest, RemovingTheChosenMicrophoneInterruptsOrRestartsTheRecording) {
    const auto module = pulse_.addPipeSource("usb_mic", "USB Microphone");
    configured_ = "usb_mic";
    // Past the start-up window: the change interrupts at once.
    auto& late = service({50ms, 0ms});
    late.startCapture();
    pulse_.unloadModule(module);
    ASSERT_TRUE(test::eventually([&] { return interruptions().size() == 1; }));
    EXPECT_EQ(interruptions()[0], "錄音已中斷：麥克風或音訊設定在錄音期間變更，請重新按住錄音熱鍵開始。");
    try {
        // After an interruption, the stop throws the interruption's message instead of returning a
        // result.
        late.stopCapture({});
        ADD_FAILURE() << "stopped a recording that was interrupted";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "錄音已中斷：麥克風或音訊設定在錄音期間變更，請重新按住錄音熱鍵開始。");
    }

    // Just after the start: restarted on the chosen microphone, which is gone, so the restart reports it.
    const auto again = pulse_.addPipeSource("usb_mic", "USB Microphone");
    {
        // Cleared under the lock because the late service still exists and its callback writes the
        // same vector.
        std::lock_guard lock(mutex_);
        interruptions_.clear();
    }
    // Inside the 10s window the removal leads to a restart on the configured microphone; that
    // microphone is gone, so the restart reports it as the single interruption.
    auto& early = service({50ms, 10s});
    early.startCapture();
    pulse_.unloadModule(again);
    ASSERT_TRUE(test::eventually([&] { return interruptions().size() == 1; }));
    EXPECT_EQ(interruptions()[0], "錄音已中斷：選取的麥克風目前不可用：不可用的麥克風（usb_mic）");
}

TEST_F(CapturePulseTest, TheDefaultOutputIsMutedDuringTheRecordingAndRestoredAboveFullVolume) {
    // The two channels are set above full scale, and the pactl text is kept so that it can be
    // compared byte for byte after the restore.
    pulse_.pactl({"set-sink-volume", test::PrivatePulse::kSinkName, "150%", "120%"});
    const auto before = pulse_.pactl({"get-sink-volume", test::PrivatePulse::kSinkName});
    // The output access wraps the same connection as the capture service; the controller holds it
    // by shared_ptr.
    auto access = std::make_shared<PulseOutputAudioAccess>(*audio_);
    DefaultOutputMuteController controller(access);

    auto& capture = service();
    capture.startCapture();
    auto session = controller.muteForRecording({true});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(pulse_.pactl({"get-sink-mute", test::PrivatePulse::kSinkName}), "Mute: yes\n");
    capture.stopCapture({});
    // The restore comes after stopCapture; it must unmute and leave the volume exactly as before,
    // 150 % included.
    session->restore();
    EXPECT_EQ(pulse_.pactl({"get-sink-mute", test::PrivatePulse::kSinkName}), "Mute: no\n");
    EXPECT_EQ(pulse_.pactl({"get-sink-volume", test::PrivatePulse::kSinkName}), before);
    // Confirms that the saved text really held 150 %, so the equality above is not between two
    // values already clipped to full scale.
    EXPECT_NE(before.find("150%"), std::string::npos) << before;
}

TEST_F(CapturePulseTest, ACaptureThatCannotStartLeavesNothingBehind) {
    const auto threadsBefore = threadCount();
    auto& capture = service();
    // Measured after constructing the service, since the service may own threads of its own; each
    // failed start must come back to this count, and only destroying the service returns to
    // threadsBefore.
    const auto threadsWithService = threadCount();

    // Unloading the only source module leaves the server with no input device.
    pulse_.unloadModule(pulse_.sourceModule());
    try {
        capture.startCapture();
        ADD_FAILURE() << "started without a microphone";
    } catch (const QuilloraError& error) {
        // rfind(prefix, 0) == 0 checks only that the message starts with this text; it may go on
        // with further detail.
        EXPECT_EQ(error.message().rfind("Quillora 找不到任何可用的音訊輸入裝置", 0), 0u) << error.message();
    }
    // A failed start must leave the default output unmuted.
    EXPECT_EQ(pulse_.pactl({"get-sink-mute", test::PrivatePulse::kSinkName}), "Mute: no\n");
    EXPECT_EQ(threadCount(), threadsWithService);

    // With the server stopped, the start fails with the no-server message instead.
    pulse_.stop();
    try {
        capture.startCapture();
        ADD_FAILURE() << "started without a server";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message().rfind("Quillora 無法連線到音訊伺服器（PulseAudio 或 PipeWire）", 0), 0u)
            << error.message();
    }
    EXPECT_EQ(threadCount(), threadsWithService);
    // Destroying the service must end the threads it added.
    service_.reset();
    EXPECT_EQ(threadCount(), threadsBefore);
}

} // namespace
} // namespace quillora
