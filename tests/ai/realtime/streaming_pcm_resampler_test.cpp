/*
 * Tests StreamingPCMResampler, which turns interleaved int16 PCM at any rate and channel count
 * into mono 24 kHz samples across successive push calls. An output sample is emitted only once the
 * input sample after its position has arrived, so each push may hold back its tail for the next
 * call. The tests fix how channels are mixed and rounded, linear interpolation when rates go up
 * and down, rounding of halves, independence from how the input is split, and what bad input and a
 * rate change do to the held state.
 */
#include "ai/realtime/streaming_pcm_resampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillora {
namespace {

// Builds a sawtooth in [-15000, 14999] that wraps every 30000/scale samples. With scale 37 it
// wraps about every 811 samples, so splits fall on rising stretches and on jumps alike.
std::vector<int16_t> ramp(int count, int scale) {
    std::vector<int16_t> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(static_cast<int16_t>((i * scale) % 30000 - 15000));
    return samples;
}

// Mixing averages the channels and truncates toward zero: {3, 4} averages 3.5 and gives 3, while
// {-3, -4} gives -3 rather than -4.
TEST(StreamingPCMResampler, MixesDownTowardsZero) {
    const std::vector<std::pair<std::vector<int16_t>, int16_t>> frames{{{1000, -1000}, 0}, {{3, 4}, 3}, {{-3, -4}, -3}};
    for (const auto& [frame, expected] : frames) {
        StreamingPCMResampler resampler;
        // 24 kHz input passes through one to one once the next frame arrives.
        auto input = frame;
        // The frame is duplicated so that a following frame exists and the first one can be
        // emitted.
        input.insert(input.end(), frame.begin(), frame.end());
        const auto out = resampler.push(input, 24000, 2);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], expected);
    }
}

// At 48 kHz the step is 2 input samples, so positions 0, 2 and 4 are emitted. Position 6 is the
// last sample held and waits for a successor.
TEST(StreamingPCMResampler, InterpolatesAt48And16kHz) {
    StreamingPCMResampler down;
    EXPECT_EQ(down.push({0, 10, 20, 30, 40, 50, 60}, 48000, 1), (std::vector<int16_t>{0, 20, 40}));

    StreamingPCMResampler up;
    // Positions 0, 2/3, 4/3, 2, 8/3: 0, 20, 40, 60, 80 on a ramp of 30 per sample.
    EXPECT_EQ(up.push({0, 30, 60, 90}, 16000, 1), (std::vector<int16_t>{0, 20, 40, 60, 80}));

    StreamingPCMResampler single;
    // A lone sample yields nothing until the next push supplies the sample that follows it.
    EXPECT_TRUE(single.push({100}, 24000, 1).empty());
    EXPECT_EQ(single.push({200}, 24000, 1), (std::vector<int16_t>{100}));
}

// At a step of 0.5 over {0, 1, 2, 3, 0, -3}, position 3.5 lies between 3 and 0. That gives 1.5,
// which rounds to 2. Position 4.5 gives -1.5, which rounds to -2. Position 5 is held back.
TEST(StreamingPCMResampler, HalvesRoundAwayFromZeroAndAShortLastFrameIsAveragedOverWhatItHolds) {
    // 12 kHz doubles to 24 kHz: every other output lies half way between two inputs.
    StreamingPCMResampler halves;
    EXPECT_EQ(halves.push({0, 1, 2, 3, 0, -3}, 12000, 1), (std::vector<int16_t>{0, 1, 1, 2, 2, 3, 3, 2, 0, -2}));

    // Three samples of a stereo stream: the last frame holds only 30, which is its mix.
    StreamingPCMResampler shortFrame;
    // {10, 20} mixes to 15. The lone 30 is kept as its own frame and is not completed by the next
    // push's samples, so it mixes to 30.
    EXPECT_EQ(shortFrame.push({10, 20, 30}, 24000, 2), (std::vector<int16_t>{15}));
    EXPECT_EQ(shortFrame.push({50, 50}, 24000, 2), (std::vector<int16_t>{30}));
}

// Each piece is a multiple of the channel count, so no frame is split across pushes. The output
// must match the single-push result exactly at rates with non-integer ratios such as 22050 and
// 44100.
TEST(StreamingPCMResampler, AnySplitOfTheInputGivesTheSameOutput) {
    for (const double rate : {8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
        for (const int channels : {1, 2}) {
            const auto input = ramp(4800 * channels, 37);
            StreamingPCMResampler whole;
            const auto expected = whole.push(input, rate, channels);
            for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(256), std::size_t(1023)}) {
                StreamingPCMResampler split;
                std::vector<int16_t> got;
                for (std::size_t start = 0; start < input.size(); start += piece * channels) {
                    const auto end = std::min(input.size(), start + piece * channels);
                    const auto out =
                        split.push(std::vector<int16_t>(input.begin() + start, input.begin() + end), rate, channels);
                    got.insert(got.end(), out.begin(), out.end());
                }
                EXPECT_EQ(got, expected) << rate << " Hz, " << channels << " ch, pieces of " << piece;
            }
        }
    }
}

// Empty input, a zero rate, zero channels and a NaN rate each return nothing. They leave no state
// behind, so the next valid push starts fresh and emits 0, holding 20.
TEST(StreamingPCMResampler, ANewRateRestartsTheStreamAndBadInputChangesNothing) {
    StreamingPCMResampler resampler;
    EXPECT_TRUE(resampler.push({}, 48000, 1).empty());
    EXPECT_TRUE(resampler.push({1, 2}, 0, 1).empty());
    EXPECT_TRUE(resampler.push({1, 2}, 48000, 0).empty());
    EXPECT_TRUE(resampler.push({1, 2}, std::nan(""), 1).empty());
    EXPECT_EQ(resampler.push({0, 10, 20}, 48000, 1), (std::vector<int16_t>{0}));
    // 44.1 kHz drops the unread 20 and starts at position 0 of the new samples.
    EXPECT_EQ(resampler.push({500, 600}, 44100, 1), (std::vector<int16_t>{500}));
}

} // namespace
} // namespace quillora
