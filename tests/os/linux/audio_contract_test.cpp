/*
 * Runs one audio contract against two backends, an in-process fake and a private Pulse server,
 * chosen by the bool test parameter. AudioBackend gives both the same AudioInput and AudioOutput
 * interfaces and adds the actions the user and system would take: feeding samples, adding and
 * removing sources, switching the default and making the server go away. Recorder and WatchLog
 * collect callback results behind a mutex so the test thread can read them while callbacks append,
 * and the tests poll them with eventually. SetUp builds a fresh backend for every test, so no
 * state carries over between tests.
 */
#include "os/linux/pulse_audio.h"
#include "support/eventually.h"
#include "support/fake_audio_system.h"
#include "support/private_pulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace quillora::test {
namespace {

// What the contract needs of a backend beyond the two interfaces: acting as the user and the system do.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual AudioInput& input() = 0;
    virtual AudioOutput& output() = 0;
    virtual std::string defaultSourceId() const = 0;
    virtual std::string defaultSinkId() const = 0;
    // Interleaved s16 samples into the default source (48 kHz stereo).
    virtual void feed(const std::vector<int16_t>& samples) = 0;
    virtual void addSource(const std::string& id, const std::string& name) = 0;
    virtual void removeSource(const std::string& id) = 0;
    virtual void setDefaultSource(const std::string& id) = 0;
    // Makes the whole audio system unavailable: the fake marks itself unavailable, Pulse stops its
    // server.
    virtual void goAway() = 0;
};

class FakeBackend final : public AudioBackend {
public:
    // Swaps the fake's own "fake_mic" for a source under the Pulse source name and description, so
    // both backends start with the same single default source and one expected list fits both.
    FakeBackend() {
        fake_.removeSource("fake_mic");
        fake_.addSource(PrivatePulse::kSourceName, PrivatePulse::kSourceDescription);
        fake_.setDefaultSource(PrivatePulse::kSourceName);
    }
    AudioInput& input() override { return fake_; }
    AudioOutput& output() override { return fake_; }
    std::string defaultSourceId() const override { return PrivatePulse::kSourceName; }
    std::string defaultSinkId() const override { return "fake_sink"; }
    void feed(const std::vector<int16_t>& samples) override {
        std::vector<float> floats;
        // Dividing by 32768 maps -32768 to -1.0 and 8000 to about 0.244; the recording test
        // multiplies by 32768 and rounds, which recovers the exact int16.
        for (auto sample : samples) floats.push_back(static_cast<float>(sample) / 32768.0f);
        // Pushes at most 8192 floats per block; 6 * 4096 stereo frames give 49152 floats, which is
        // six full blocks, and min() trims a shorter tail.
        for (size_t offset = 0; offset < floats.size(); offset += 8192) {
            fake_.push({floats.begin() + offset, floats.begin() + std::min(floats.size(), offset + 8192)},
                       PrivatePulse::kSourceName);
        }
    }
    void addSource(const std::string& id, const std::string& name) override { fake_.addSource(id, name); }
    void removeSource(const std::string& id) override { fake_.removeSource(id); }
    void setDefaultSource(const std::string& id) override { fake_.setDefaultSource(id); }
    void goAway() override { fake_.setAvailable(false); }

private:
    FakeAudioSystem fake_;
};

class PulseBackend final : public AudioBackend {
public:
    PulseBackend() {
        // The server must be running before PulseAudio connects to its address, which is why
        // audio_ is an optional that is filled only afterwards.
        pulse_.start();
        audio_.emplace(pulse_.server());
    }
    AudioInput& input() override { return *audio_; }
    AudioOutput& output() override { return *audio_; }
    std::string defaultSourceId() const override { return PrivatePulse::kSourceName; }
    std::string defaultSinkId() const override { return PrivatePulse::kSinkName; }
    void feed(const std::vector<int16_t>& samples) override { pulse_.feed(samples); }
    // Remembers the module index for each added id so removeSource can unload it; adding the same
    // id again overwrites the stored index.
    void addSource(const std::string& id, const std::string& name) override { modules_[id] = pulse_.addPipeSource(id, name); }
    void removeSource(const std::string& id) override {
        // The built-in source was never added here, so its module comes from sourceModule(); any
        // other id that was never added makes at() throw std::out_of_range.
        pulse_.unloadModule(id == PrivatePulse::kSourceName ? pulse_.sourceModule() : modules_.at(id));
    }
    void setDefaultSource(const std::string& id) override { pulse_.pactl({"set-default-source", id}); }
    void goAway() override { pulse_.stop(); }

private:
    PrivatePulse pulse_;
    std::optional<PulseAudio> audio_;
    std::map<std::string, uint32_t> modules_;
};

// Appends every block's samples, keeps the format of the latest block and records each stream
// event.
struct Recorder {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<AudioStreamEventKind> events;
    AudioStreamFormat format;

    // Both lambdas capture this, so the Recorder must outlive any stream using them; each test
    // declares the recorder before the stream, so the stream is destroyed first.
    AudioInputCallbacks callbacks() {
        return {[this](std::span<const float> block, AudioStreamFormat blockFormat, std::stop_token) {
                    std::lock_guard lock(mutex);
                    samples.insert(samples.end(), block.begin(), block.end());
                    format = blockFormat;
                },
                [this](AudioStreamEventKind event) {
                    std::lock_guard lock(mutex);
                    events.push_back(event);
                }};
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    bool saw(AudioStreamEventKind kind) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), kind) != events.end();
    }
};

// Events are appended by the test's own watch lambda under the same mutex that saw() takes.
struct WatchLog {
    std::mutex mutex;
    std::vector<std::pair<AudioSourceEventKind, std::string>> events;
    bool saw(AudioSourceEventKind kind, const std::string& id) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), std::pair{kind, id}) != events.end();
    }
};

class AudioContract : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // true selects Pulse and false the fake, matching the "Pulse" and "Fake" instance names.
        if (GetParam()) {
            backend_ = std::make_unique<PulseBackend>();
        } else {
            backend_ = std::make_unique<FakeBackend>();
        }
    }
    AudioBackend& backend() { return *backend_; }

private:
    std::unique_ptr<AudioBackend> backend_;
};

// Each frame is a left sample of 8000 * sin(frame * 0.05) and its negation on the right, staying
// within plus or minus 8000 so nothing overflows int16; frame 10 gives 8000 * 0.479, truncated to
// 3835, and -3835.
std::vector<int16_t> sweep(size_t frames) {
    std::vector<int16_t> samples;
    for (size_t frame = 0; frame < frames; ++frame) {
        const auto value = static_cast<int16_t>(8000.0 * std::sin(frame * 0.05));
        samples.push_back(value);
        samples.push_back(static_cast<int16_t>(-value));
    }
    return samples;
}

TEST_P(AudioContract, ListsMicrophonesWithoutMonitorsAndReportsDeviceChanges) {
    auto& input = backend().input();
    EXPECT_EQ(input.availability().available, true);
    EXPECT_EQ(input.sources(),
              (std::vector<AudioSource>{{PrivatePulse::kSourceName, PrivatePulse::kSourceDescription, true}}));

    WatchLog log;
    // The callback captures log by reference and runs only while the returned watch handle lives.
    auto watch = input.watchSources([&](const AudioSourceEvent& event) {
        std::lock_guard lock(log.mutex);
        log.events.emplace_back(event.kind, event.sourceId);
    });
    backend().addSource("usb_mic", "USB Microphone");
    ASSERT_TRUE(eventually([&] { return log.saw(AudioSourceEventKind::added, "usb_mic"); }));
    backend().setDefaultSource("usb_mic");
    ASSERT_TRUE(eventually([&] { return log.saw(AudioSourceEventKind::defaultChanged, "usb_mic"); }));
    const auto listed = input.sources();
    ASSERT_EQ(listed.size(), 2u);
    // After the default change exactly one source, usb_mic, may carry the default flag.
    for (const auto& source : listed) EXPECT_EQ(source.isDefault, source.id == "usb_mic") << source.id;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), AudioSource{"usb_mic", "USB Microphone", true}), 1);

    backend().removeSource("usb_mic");
    ASSERT_TRUE(eventually([&] { return log.saw(AudioSourceEventKind::removed, "usb_mic"); }));
    EXPECT_EQ(input.sources().size(), 1u);
}

TEST_P(AudioContract, RecordsTheDefaultSourceAtItsOwnFormatOnTheReaderThread) {
    Recorder recorder;
    // An empty id opens whatever source is the default.
    auto stream = backend().input().openInput("", recorder.callbacks());
    EXPECT_EQ(stream->format(), (AudioStreamFormat{48000, 2}));
    EXPECT_TRUE(stream->isRunning());

    const auto fed = sweep(6 * 4096); // whole fragments of stereo, about half a second
    backend().feed(fed);
    // Waits for at least as many samples as were fed; the exact size check below then rules out
    // extra ones.
    ASSERT_TRUE(eventually([&] { return recorder.count() >= fed.size(); })) << recorder.count();
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.samples.size(), fed.size());
    EXPECT_EQ(recorder.format, (AudioStreamFormat{48000, 2}));
    // 997 is odd, so the sampled indices alternate between the left and right channels.
    for (size_t i = 0; i < fed.size(); i += 997) {
        EXPECT_EQ(std::lround(recorder.samples[i] * 32768.0f), fed[i]) << i;
    }
}

TEST_P(AudioContract, ANamedSourceThatGoesAwayEndsOrMovesItsStream) {
    Recorder recorder;
    // The inner catch checks the error kind and rethrows, so EXPECT_THROW still verifies the
    // exception type.
    EXPECT_THROW(
        {
            try {
                backend().input().openInput("no_such_mic", recorder.callbacks());
            } catch (const AudioSystemError& error) {
                EXPECT_EQ(error.kind(), AudioSystemErrorKind::noSuchDevice) << error.what();
                throw;
            }
        },
        AudioSystemError);

    backend().addSource("usb_mic", "USB Microphone");
    auto stream = backend().input().openInput("usb_mic", recorder.callbacks());
    EXPECT_TRUE(stream->isRunning());
    backend().removeSource("usb_mic");
    // Pulse moves the streams of a removed source to the default one; other servers drop them. Either way the
    // stream says so.
    EXPECT_TRUE(eventually([&] {
        return recorder.saw(AudioStreamEventKind::sourceRemoved) || recorder.saw(AudioStreamEventKind::moved);
    }));
}

TEST_P(AudioContract, AStreamOnTheDefaultHearsTheDefaultChange) {
    Recorder recorder;
    auto stream = backend().input().openInput("", recorder.callbacks());
    backend().addSource("usb_mic", "USB Microphone");
    backend().setDefaultSource("usb_mic");
    EXPECT_TRUE(eventually([&] { return recorder.saw(AudioStreamEventKind::defaultChanged); }));
}

TEST_P(AudioContract, MutesTheDefaultOutputAndKeepsVolumesAboveFullScale) {
    auto& output = backend().output();
    const auto sink = output.defaultSink();
    EXPECT_EQ(sink, backend().defaultSinkId());

    output.setSinkMute(sink, true);
    EXPECT_TRUE(output.sinkMute(sink));
    output.setSinkMute(sink, false);
    EXPECT_FALSE(output.sinkMute(sink));

    const auto before = output.sinkVolume(sink);
    EXPECT_EQ(before.channelMap, (std::vector<std::string>{"front-left", "front-right"}));
    // 1.5 times and 0.25 times the normal level per channel; the read-back must match exactly, so
    // a level above full scale is not clipped.
    const std::vector<uint32_t> loud{AudioSinkVolume::kNormal * 3 / 2, AudioSinkVolume::kNormal / 4};
    output.setSinkVolume(sink, loud);
    EXPECT_EQ(output.sinkVolume(sink).volumes, loud);
    // One value for a two-channel sink must be rejected.
    EXPECT_THROW(output.setSinkVolume(sink, {AudioSinkVolume::kNormal}), AudioSystemError);
    EXPECT_THROW(output.sinkMute("no_such_sink"), AudioSystemError);
}

TEST_P(AudioContract, PlaysAToneAndReportsItsEnd) {
    std::vector<int16_t> beep;
    // 44100 / 20 = 2205 mono samples, 50 ms at 44.1 kHz, as a square wave that flips every 50
    // samples.
    for (int i = 0; i < 44100 / 20; ++i) beep.push_back(static_cast<int16_t>(i % 100 < 50 ? 6000 : -6000));
    // -1 means the callback has not run yet; 1 means played and 0 means not played.
    std::atomic<int> finished{-1};
    auto tone = backend().output().playTone(beep, 44100, 1, [&](bool played) { finished = played ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return finished != -1; }));
    EXPECT_EQ(finished, 1);
}

TEST_P(AudioContract, AServerThatWentAwayIsReportedPlainlyAndReleasesItsStreams) {
    Recorder recorder;
    auto stream = backend().input().openInput("", recorder.callbacks());
    auto watch = backend().input().watchSources([](const AudioSourceEvent&) {});
    backend().goAway();
    ASSERT_TRUE(eventually([&] { return !stream->isRunning(); }));
    // The first check avoids a wait when the event has already arrived; otherwise it polls.
    EXPECT_TRUE(recorder.saw(AudioStreamEventKind::sourceRemoved) ||
                eventually([&] { return recorder.saw(AudioStreamEventKind::sourceRemoved); }));

    const auto availability = backend().input().availability();
    EXPECT_FALSE(availability.available);
    EXPECT_NE(availability.reason.find("No PulseAudio server"), std::string::npos) << availability.reason;
    try {
        backend().input().sources();
        ADD_FAILURE() << "listing without a server succeeded";
    } catch (const AudioSystemError& error) {
        EXPECT_EQ(error.kind(), AudioSystemErrorKind::noServer) << error.what();
    }
    std::atomic<int> finished{-1};
    // With no server, the tone callback must still run and report that nothing was played.
    auto tone = backend().output().playTone({1, 2, 3}, 44100, 1, [&](bool played) { finished = played ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return finished != -1; }));
    EXPECT_EQ(finished, 0);
    stream.reset(); // closing after the server left must neither hang nor crash
    watch.reset();
}

// Names the instances Fake and Pulse for the bool parameter.
INSTANTIATE_TEST_SUITE_P(FakeAndPulse, AudioContract, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Pulse" : "Fake"; });

} // namespace
} // namespace quillora::test
