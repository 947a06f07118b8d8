#include "os/linux/pulse_audio_player.h"

#include "support/eventually.h"
#include "support/private_pulse.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using test::PrivatePulse;

constexpr uint32_t kRate = 44100; // the null sink's own format, so nothing is resampled on the way
constexpr int kChannels = 2;

// Stereo samples that are never zero, so the recording stands out from the silence around it.
std::vector<int16_t> pattern(std::size_t frames) {
    std::vector<int16_t> samples(frames * kChannels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(1 + (i * 37) % 20000);
    return samples;
}

// The private server's null sink, its monitor recorded as raw samples by parec.
class PlayerTest : public ::testing::Test {
protected:
    PlayerTest() {
        PrivatePulse::Options options;
        options.sinkRewinds = false;
        pulse_.start(options);
        pulse_.pactl({"set-sink-volume", PrivatePulse::kSinkName, "100%"});
        recorder_ = std::make_unique<test::SpawnedProcess>(
            std::vector<std::string>{"parec", "--raw", std::string("--device=") + PrivatePulse::kSinkName + ".monitor",
                                     "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20"},
            std::vector<std::string>{"PULSE_SERVER=" + pulse_.server()}, dir_ / "monitor.raw");
        EXPECT_TRUE(test::eventually([&] { return !pulse_.pactl({"list", "short", "source-outputs"}).empty(); }, 10s));
    }

    // What the sink played so far, with its silences left out: the sink's own silence around the playback, and the
    // pause a starved player hears when its stream runs dry on a busy machine (the stream then waits for data,
    // it never skips any). The pattern holds no zero, so a lost, repeated or changed sample still shows.
    std::vector<int16_t> recorded() const {
        std::ifstream in(dir_ / "monitor.raw", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        std::erase(samples, 0);
        return samples;
    }
    // Whether the recording holds `run` in one piece. The player's end comes when the sink has taken the last
    // samples; the recorder gets them a little later, so it is given the time to.
    bool heard(const std::vector<int16_t>& run) const {
        return test::eventually(
            [&] {
                const auto samples = recorded();
                return std::search(samples.begin(), samples.end(), run.begin(), run.end()) != samples.end();
            },
            10s);
    }
    // The samples from `start` to the end. The recorder may join late, so the first tenth of a second after a
    // start or a seek is not compared.
    static std::vector<int16_t> from(const std::vector<int16_t>& samples, std::chrono::milliseconds start) {
        return {samples.begin() + start.count() * kRate / 1000 * kChannels, samples.end()};
    }
    bool streamOpen() { return !pulse_.pactl({"list", "short", "sink-inputs"}).empty(); }

    test::TempDir dir_;
    PrivatePulse pulse_;
    std::unique_ptr<test::SpawnedProcess> recorder_;
};

TEST_F(PlayerTest, PlaysEverySampleAndStandsAtTheStartAfterTheEnd) {
    const auto samples = pattern(kRate / 2);
    std::atomic<int> ends{0};
    auto player = PulseAudioPlayback(pulse_.server()).openPlayer(samples, kRate, kChannels, [&] { ++ends; });
    EXPECT_EQ(player->duration(), 500ms);
    EXPECT_FALSE(player->isPlaying());
    player->play();
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(test::eventually([&] { return ends == 1; }, 20s));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->position(), 0ms);
    EXPECT_TRUE(heard(from(samples, 100ms))) << "the monitor heard the recording unchanged";
}

TEST_F(PlayerTest, PausedPlayerHoldsItsPlaceAndSeeksWithoutPlaying) {
    const auto samples = pattern(kRate * 2);
    std::atomic<int> ends{0};
    auto player = PulseAudioPlayback(pulse_.server()).openPlayer(samples, kRate, kChannels, [&] { ++ends; });
    player->play();
    ASSERT_TRUE(test::eventually([&] { return player->position() > 100ms; }, 20s));
    player->pause();
    const auto held = player->position();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_LT(held, 2000ms);
    player->seek(1500ms);
    EXPECT_EQ(player->position(), 1500ms);
    EXPECT_FALSE(player->isPlaying());
    player->play();
    ASSERT_TRUE(test::eventually([&] { return ends == 1; }, 20s));
    EXPECT_EQ(player->position(), 0ms);
    // The rest of the recording after the seek was heard in one piece.
    EXPECT_TRUE(heard(from(samples, 1600ms)));
}

TEST_F(PlayerTest, DestroyingThePlayerStopsTheSound) {
    auto player = PulseAudioPlayback(pulse_.server()).openPlayer(pattern(kRate * 30), kRate, kChannels, {});
    player->play();
    ASSERT_TRUE(test::eventually([&] { return player->position() > 50ms; }, 20s));
    EXPECT_TRUE(streamOpen());
    player.reset();
    EXPECT_TRUE(test::eventually([&] { return !streamOpen(); }, 10s));
}

TEST(PulseAudioPlayerWithoutServer, OpeningFailsPlainly) {
    test::TempDir dir;
    EXPECT_THROW(PulseAudioPlayback("unix:" + (dir.path() / "none").string()).openPlayer({1, 2}, kRate, 1, {}),
                 AudioSystemError);
}

} // namespace
} // namespace quillora
