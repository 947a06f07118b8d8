/*
 * Tests MicrophoneCaptureService against FakeAudioSystem, FakeSleeper and a clock the test moves
 * through now_. Blocks pushed into the fake reach the chunk handler, which counts samples in
 * delivered_; deliver waits on that count, so a later stop is sure to include the block. The tests
 * cover the start, stop and cancel rules, retrying and mapping failed opens, choosing a configured
 * microphone, and restart or interruption on device changes inside and after the start-up window.
 * They also cover the hand-over of an interrupted capture, level reports, and closing every stream
 * on destruction.
 */
#include "capture/microphone_capture_service.h"

#include "capture/capture_interrupted_error.h"
#include "capture/pcm_wave.h"
#include "credentials/core/quillora_error.h"
#include "support/eventually.h"
#include "support/fake_audio_system.h"
#include "support/fake_sleeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// The message given for a change after the start-up window, used by several tests below.
const std::string kInterrupted = "錄音已中斷：麥克風或音訊設定在錄音期間變更，請重新按住錄音熱鍵開始。";

// A second of a 440 Hz tone at a tenth of full scale between quarter seconds of silence, 48 kHz stereo.
std::vector<float> spokenBlock() {
    std::vector<float> samples;
    // 48000 * 3 / 2 is 72000 frames, 1.5 s at 48 kHz; each frame pushes the same value twice, so
    // the block holds 144000 interleaved stereo samples.
    for (int frame = 0; frame < 48000 * 3 / 2; ++frame) {
        // Frames 12000 to 59999 are voiced: 48000 frames, one second, with 12000 frames (a quarter
        // second) of silence on each side.
        const bool voiced = frame >= 12000 && frame < 60000;
        const float value = voiced ? 0.1f * static_cast<float>(std::sin(frame * 2 * M_PI * 440 / 48000)) : 0.0f;
        samples.push_back(value);
        samples.push_back(value);
    }
    return samples;
}

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const QuilloraError& error) {
        return error.message();
    }
    return "no error";
}

class CaptureServiceTest : public testing::Test {
protected:
    // The first timing, 10ms, is the delay FakeSleeper records between retried opens; the second,
    // 1500ms, is the start-up window. The clock lambda returns now_, so time moves only when a
    // test advances it.
    CaptureServiceTest()
        : service_(fake_, [this] { return configured_; }, nullptr, &sleeper_, [this] { return now_.load(); },
                   {10ms, 1500ms}) {
        service_.setRealtimeAudioChunkHandler([this](const std::vector<int16_t>& samples, double, int) {
            delivered_ += samples.size();
        });
        service_.onCaptureInterrupted = [this](const std::string& message) {
            std::lock_guard lock(mutex_);
            interruptions_.push_back(message);
        };
    }
    // Pushes a block and waits until the service has taken it.
    void deliver(const std::vector<float>& block, const std::string& source = {}) {
        // delivered_ is taken before the push, and the wait is for it to grow by the block's
        // sample count, so blocks delivered earlier do not satisfy it.
        const auto before = delivered_.load();
        fake_.push(block, source);
        ASSERT_TRUE(test::eventually([&] { return delivered_ >= before + block.size(); }));
    }
    std::vector<std::string> interruptions() {
        std::lock_guard lock(mutex_);
        return interruptions_;
    }

    test::FakeAudioSystem fake_;
    test::FakeSleeper sleeper_;
    std::string configured_;
    // Starts at one hour after the clock's epoch, so adding seconds never runs into the zero time
    // point.
    std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point(1h)};
    std::atomic<size_t> delivered_{0};
    std::mutex mutex_;
    std::vector<std::string> interruptions_;
    // Constructed last, after the fake, sleeper and state it uses, and destroyed first.
    MicrophoneCaptureService service_;
};

TEST_F(CaptureServiceTest, RecordsAndConditionsToA16kMonoWave) {
    service_.startCapture();
    deliver(spokenBlock());
    const auto result = service_.stopCapture({});
    ASSERT_FALSE(result.isTooShort) << result.transcriptionIgnoreReason.value_or("");
    // 1.5 s at 16 kHz is 24000 resampled samples; trimming keeps the one voiced second, about
    // 16000, within 40 samples.
    EXPECT_EQ(result.resampledSampleCount, 24000);
    EXPECT_NEAR(result.trimmedSampleCount, 16000, 40);
    const auto wave = decodePCM16Wave(result.wavBytes);
    EXPECT_EQ(wave.sampleRate, 16000.0);
    EXPECT_EQ(wave.channels, 1);
    // A stop ends the recording, so a second stop fails, and the stream is closed.
    EXPECT_EQ(messageOf([&] { service_.stopCapture({}); }), "Audio capture has not been started");
    EXPECT_EQ(fake_.openStreams(), 0);
}

TEST_F(CaptureServiceTest, StopAndCancelWithoutARecordingFail) {
    EXPECT_EQ(messageOf([&] { service_.stopCapture({}); }), "Audio capture has not been started");
    EXPECT_EQ(messageOf([&] { service_.cancelCapture(); }), "Audio capture has not been started");
    service_.startCapture();
    service_.cancelCapture();
    EXPECT_EQ(fake_.openStreams(), 0);
    // A cancel also ends the recording, so a second cancel fails just like a stop without a start.
    EXPECT_EQ(messageOf([&] { service_.cancelCapture(); }), "Audio capture has not been started");
}

TEST_F(CaptureServiceTest, AStartDiscardsTheRunningRecording) {
    service_.startCapture();
    deliver(spokenBlock());
    // A second start discards the first recording's samples and leaves one stream open; the stop
    // then has no samples, so it reports duration_below_absolute_minimum and a count of 0.
    service_.startCapture();
    EXPECT_EQ(fake_.openStreams(), 1);
    const auto result = service_.stopCapture({});
    EXPECT_EQ(result.transcriptionIgnoreReason, "duration_below_absolute_minimum");
    EXPECT_EQ(result.resampledSampleCount, 0);
}

TEST_F(CaptureServiceTest, RetriesAStreamThatFailsWhileTheDeviceSettles) {
    const AudioSystemError settling(AudioSystemErrorKind::streamFailed, "stream failed");
    // Five streamFailed errors and then a success give six opens with a 10ms sleep before each of
    // the five retries.
    fake_.failNextOpens(std::vector<AudioSystemError>(5, settling));
    service_.startCapture();
    EXPECT_EQ(fake_.openCount(), 6);
    EXPECT_EQ(sleeper_.sleeps(), std::vector<std::chrono::milliseconds>(5, 10ms));
    service_.cancelCapture();

    // Six suspended errors use up every attempt: six more opens (12 in all), five more sleeps (10
    // in all), and no stream left open.
    fake_.failNextOpens(std::vector<AudioSystemError>(6, AudioSystemError(AudioSystemErrorKind::suspended, "s")));
    const auto message = messageOf([&] { service_.startCapture(); });
    // No error number of another system: the sound server's own reason is in the log.
    EXPECT_EQ(message.rfind("無法啟動錄音：音訊伺服器無法從麥克風開始錄音，音訊裝置的格式或路由可能正在變更。\n\n", 0),
              0u)
        << message;
    // The message carries none of the server's own error codes; the checked substring must not
    // appear.
    EXPECT_EQ(message.find("錯誤碼"), std::string::npos) << message;
    EXPECT_EQ(fake_.openCount(), 12);
    EXPECT_EQ(fake_.openStreams(), 0);

    // A plain failed error is not retried: one open and no new sleep.
    fake_.failNextOpens({AudioSystemError(AudioSystemErrorKind::failed, "Access denied")});
    EXPECT_EQ(messageOf([&] { service_.startCapture(); }), "無法啟動錄音：音訊伺服器拒絕了錄音要求，請稍後再試一次。");
    EXPECT_EQ(fake_.openCount(), 13) << "any other error fails at once";
    EXPECT_EQ(sleeper_.sleeps().size(), 10u);
}

// The sound server's English reasons stay in the log; the user reads what failed in Chinese.
TEST_F(CaptureServiceTest, AStartThatTheServerRefusesIsToldInChinese) {
    struct Case {
        AudioSystemErrorKind kind;
        std::string message;
    };
    // Each error kind gets its own prefix; the English text from the server, here "Access denied",
    // must never reach the message.
    const Case cases[] = {
        {AudioSystemErrorKind::noServer, "Quillora 無法連線到音訊伺服器（PulseAudio 或 PipeWire），因此無法開始錄音。"},
        {AudioSystemErrorKind::noSuchDevice, "無法啟動錄音：找不到可用的麥克風，請接上或啟用麥克風後再試一次。"},
        {AudioSystemErrorKind::failed, "無法啟動錄音：音訊伺服器拒絕了錄音要求，請稍後再試一次。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fake_.failNextOpens({AudioSystemError(c.kind, "Cannot record from fake_mic: Access denied")});
        const auto message = messageOf([&] { service_.startCapture(); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_EQ(message.find("Access denied"), std::string::npos) << message;
    }
    EXPECT_EQ(fake_.openStreams(), 0);
}

TEST_F(CaptureServiceTest, WithoutAServerOrMicrophoneNothingStarts) {
    // With no server, the refusal names the server, suggests the systemctl command and the sound
    // input settings path, and contains neither the checked permission word nor a settings path
    // ending in "> Quillora".
    fake_.setAvailable(false);
    const auto refusal = messageOf([&] { service_.startCapture(); });
    // The sound server is what is missing; no permission can be granted for it.
    EXPECT_EQ(refusal.rfind("Quillora 無法連線到音訊伺服器（PulseAudio 或 PipeWire）", 0), 0u) << refusal;
    EXPECT_EQ(refusal.find("權限"), std::string::npos) << refusal;
    // It names what the user can really do, not a settings page that does not exist.
    EXPECT_NE(refusal.find("systemctl --user start pipewire-pulse"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("「聲音設定 > 輸入」"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("> Quillora"), std::string::npos) << refusal;
    fake_.setAvailable(true);
    // With the only source removed, the start fails before any open, so openCount stays 0 and
    // there is nothing to stop.
    fake_.removeSource("fake_mic");
    EXPECT_EQ(messageOf([&] { service_.startCapture(); }).rfind("Quillora 找不到任何可用的音訊輸入裝置", 0), 0u);
    EXPECT_EQ(fake_.openCount(), 0);
    EXPECT_EQ(messageOf([&] { service_.stopCapture({}); }), "Audio capture has not been started");
}

TEST_F(CaptureServiceTest, RecordsTheChosenMicrophoneAndFallsBackWhenItIsMissing) {
    // The usb source is 16 kHz mono, and the padded configured name still selects it; 1600 samples
    // in give 1600 out, unconverted.
    fake_.addSource("usb", "USB Mic", {16000, 1});
    configured_ = " usb ";
    service_.startCapture();
    deliver(std::vector<float>(1600, 0.5f), "usb");
    EXPECT_EQ(service_.stopCapture({}).resampledSampleCount, 1600) << "16 kHz mono passes through";

    // An unknown configured name falls back to fake_mic at 48 kHz stereo: 9600 samples are 4800
    // frames, 0.1 s, giving 1600 at 16 kHz.
    configured_ = "gone";
    service_.startCapture();
    deliver(std::vector<float>(9600, 0.0f), "fake_mic");
    EXPECT_EQ(service_.stopCapture({}).resampledSampleCount, 1600) << "the default at 48 kHz stereo";

    configured_ = "usb";
    // When the configured microphone itself fails, the message names it by its description;
    // noSuchDevice and streamFailed give different messages, and neither is retried.
    fake_.failNextOpens({AudioSystemError(AudioSystemErrorKind::noSuchDevice, "gone")});
    EXPECT_EQ(messageOf([&] { service_.startCapture(); }), "選取的麥克風目前不可用：USB Mic");
    fake_.failNextOpens({AudioSystemError(AudioSystemErrorKind::streamFailed, "refused")});
    EXPECT_EQ(messageOf([&] { service_.startCapture(); }), "選取的麥克風無法開始錄音：USB Mic");
    EXPECT_EQ(sleeper_.sleeps().size(), 0u) << "no retries for a chosen microphone";
}

TEST_F(CaptureServiceTest, ClearingTheChunkHandlerWaitsForTheCallInProgress) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    // The first call blocks until released, so the clearing thread below has to wait for a call in
    // progress; the default source reports 48 kHz and 2 channels.
    service_.setRealtimeAudioChunkHandler([&](const std::vector<int16_t>&, double rate, int channels) {
        EXPECT_EQ(rate, 48000.0);
        EXPECT_EQ(channels, 2);
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    });
    service_.startCapture();
    fake_.push(std::vector<float>(960, 0.1f));
    entered.get_future().wait();
    std::atomic<bool> cleared{false};
    std::thread clearing([&] {
        service_.setRealtimeAudioChunkHandler(nullptr);
        cleared = true;
    });
    // For 50ms the clear must not finish while the handler is still blocked; only after release
    // can it return and the thread be joined.
    EXPECT_FALSE(test::eventually([&] { return cleared.load(); }, 50ms));
    release.set_value();
    clearing.join();
    EXPECT_TRUE(cleared);
    service_.cancelCapture();
}

TEST_F(CaptureServiceTest, AChangeJustAfterTheStartRestartsTheStream) {
    service_.startCapture();
    // One second is inside the 1500ms window, so moving the streams reopens the stream (two opens)
    // without an interruption, and the recording still works.
    now_ = now_.load() + 1s;
    fake_.moveStreams();
    ASSERT_TRUE(test::eventually([&] { return fake_.openCount() == 2; }));
    EXPECT_TRUE(interruptions().empty());
    deliver(spokenBlock());
    EXPECT_FALSE(service_.stopCapture({}).isTooShort);
}

TEST_F(CaptureServiceTest, AChangeThatSettlesKeepsTheSamplesAlreadyTaken) {
    service_.startCapture();
    deliver(std::vector<float>(960, 0.1f));
    // The clock is not advanced, and the stream has already delivered, so after the settle delay
    // the service keeps it and no reopen happens within 100ms.
    fake_.moveStreams();
    // The restart checks after the settle delay: a running stream that delivered stays.
    EXPECT_FALSE(test::eventually([&] { return fake_.openCount() > 1; }, 100ms));
    // 960 samples are 480 stereo frames, 10 ms at 48 kHz, which gives 160 samples at 16 kHz.
    EXPECT_EQ(service_.stopCapture({}).resampledSampleCount, 160);
}

TEST_F(CaptureServiceTest, ALaterChangeOrARemovedMicrophoneInterruptsTheRecording) {
    service_.startCapture();
    // Two seconds puts any change past the window; setting the default to the source it already is
    // changes nothing, while switching to usb interrupts.
    now_ = now_.load() + 2s;
    fake_.setDefaultSource("fake_mic"); // no change
    fake_.addSource("usb", "USB Mic");
    fake_.setDefaultSource("usb");
    ASSERT_TRUE(test::eventually([&] { return !interruptions().empty(); }));
    EXPECT_EQ(interruptions().front(), kInterrupted);
    // The first stop after an interruption throws its message and ends the recording; the second
    // finds nothing started.
    EXPECT_EQ(messageOf([&] { service_.stopCapture({}); }), kInterrupted);
    EXPECT_EQ(messageOf([&] { service_.stopCapture({}); }), "Audio capture has not been started");

    configured_ = "usb";
    service_.startCapture();
    // A configured microphone removed after the window also interrupts, a second time, and closes
    // its stream.
    now_ = now_.load() + 2s;
    fake_.removeSource("usb");
    ASSERT_TRUE(test::eventually([&] { return interruptions().size() == 2; }));
    EXPECT_EQ(fake_.openStreams(), 0);
}

// The sound server goes away under a recording, just after its start (the restart finds no microphone) or later:
// the recording is interrupted, and what it took until then is handed over once, for the run to keep.
TEST_F(CaptureServiceTest, AnInterruptedRecordingHandsOverWhatItTook) {
    struct Case {
        const char* name;
        std::chrono::seconds age;
        std::string message;
    };
    const Case cases[] = {
        {"just after the start", 0s, "錄音已中斷：找不到可用的麥克風，請接上或啟用麥克風後再試一次。"},
        {"later", 2s, kInterrupted},
    };
    // At age 0 the change falls inside the window and the restart finds no microphone; at 2s it is
    // a plain late interruption. Either way the stop throws CaptureInterruptedError carrying the
    // full 24000-sample capture, once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            interruptions_.clear();
        }
        fake_.setAvailable(true);
        service_.startCapture();
        deliver(spokenBlock());
        now_ = now_.load() + c.age;
        fake_.setAvailable(false);
        ASSERT_TRUE(test::eventually([&] { return !interruptions().empty(); }));
        EXPECT_EQ(interruptions().front(), c.message);
        try {
            service_.stopCapture({});
            ADD_FAILURE() << "an interrupted recording stopped as if nothing happened";
        } catch (const CaptureInterruptedError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_FALSE(error.capture().isTooShort) << error.capture().transcriptionIgnoreReason.value_or("");
            EXPECT_EQ(error.capture().resampledSampleCount, 24000);
            EXPECT_EQ(decodePCM16Wave(error.capture().wavBytes).sampleRate, 16000.0);
        }
        EXPECT_EQ(messageOf([&] { service_.stopCapture({}); }), "Audio capture has not been started");
    }
    // A cancel drops what an interruption left, and the next recording starts empty.
    fake_.setAvailable(true);
    service_.startCapture();
    deliver(spokenBlock());
    now_ = now_.load() + 2s;
    fake_.setAvailable(false);
    // One interruption is left from the last case, since the loop clears only before each case, so
    // this new one makes two.
    ASSERT_TRUE(test::eventually([&] { return interruptions().size() == 2; }));
    // The cancel drops the capture the interruption left, so no later stop can hand it over.
    service_.cancelCapture();
    EXPECT_EQ(messageOf([&] { service_.stopCapture({}); }), "Audio capture has not been started");
}

TEST_F(CaptureServiceTest, ARestartThatTheServerRefusesIsToldInChinese) {
    service_.startCapture();
    // The reopen after the move is refused, so the refusal reaches the user as an interruption
    // message instead of a start error.
    fake_.failNextOpens({AudioSystemError(AudioSystemErrorKind::failed, "Cannot record from fake_mic: Access denied")});
    fake_.moveStreams();
    ASSERT_TRUE(test::eventually([&] { return !interruptions().empty(); }));
    EXPECT_EQ(interruptions().front(), "錄音已中斷：音訊伺服器拒絕了錄音要求，請稍後再試一次。");
    service_.cancelCapture();
    EXPECT_EQ(fake_.openStreams(), 0);
}

TEST_F(CaptureServiceTest, AtMostTwoRestartsPerStart) {
    service_.startCapture();
    // Without advancing the clock every move is a change inside the window: the first two reopen
    // (opens 2 and 3), and the third interrupts without opening again.
    for (int opens = 2; opens <= 3; ++opens) {
        fake_.moveStreams();
        ASSERT_TRUE(test::eventually([&] { return fake_.openCount() == opens; }));
    }
    fake_.moveStreams();
    ASSERT_TRUE(test::eventually([&] { return !interruptions().empty(); }));
    EXPECT_EQ(fake_.openCount(), 3);
}

TEST_F(CaptureServiceTest, ReportsALevelPerBlock) {
    std::mutex levelsMutex;
    std::vector<double> levels;
    service_.onLevelUpdate = [&](double level) {
        std::lock_guard lock(levelsMutex);
        levels.push_back(level);
    };
    service_.startCapture();
    deliver(std::vector<float>(960, 0.0f));
    deliver(std::vector<float>(960, 1.0f));
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(levelsMutex);
        return levels.size() == 2;
    }));
    // One level per block: silence reports 0.02, not 0, and a full-scale block reports 1.0.
    EXPECT_EQ(levels, (std::vector<double>{0.02, 1.0}));
    service_.cancelCapture();
}

TEST(CaptureServiceLifetime, DestroyingARecordingServiceStopsEverything) {
    test::FakeAudioSystem fake;
    {
        // Built with the default clock, sleeper and timings; leaving the scope while recording
        // must close every stream.
        MicrophoneCaptureService service(fake, [] { return std::string(); }, nullptr);
        service.startCapture();
        fake.push(std::vector<float>(960, 0.1f));
    }
    EXPECT_EQ(fake.openStreams(), 0);
}

} // namespace
} // namespace quillora
