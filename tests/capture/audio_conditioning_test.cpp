#include "capture/audio_conditioning.h"

#include "capture/pcm_wave.h"
#include "util/process_heap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillora {
namespace {

std::vector<int16_t> ramp(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i % 30000);
    return samples;
}

TEST(AudioConditioning, ReducesTo16kMonoByPickingEarlierSamples) {
    const auto input = ramp(48000);
    const auto out48 = resampleTo16kMono(input, 48000, 1);
    ASSERT_EQ(out48.size(), 16000u);
    for (size_t i : {0u, 1u, 5000u, 15999u}) EXPECT_EQ(out48[i], input[3 * i]) << i;
    EXPECT_EQ(resampleTo16kMono(ramp(44100), 44100, 1).size(), 16000u);
    EXPECT_EQ(resampleTo16kMono(ramp(100), 16000.4, 1), ramp(100));
    EXPECT_EQ(resampleTo16kMono({100, -101, 50, 51}, 16000, 2), (std::vector<int16_t>{0, 50}));
    EXPECT_EQ(resampleTo16kMono({10, 20, 30}, 16000, 2), (std::vector<int16_t>{15, 30})); // incomplete last frame
    EXPECT_EQ(resampleTo16kMono({5}, 48000, 1), (std::vector<int16_t>{5}));               // at least one sample
    EXPECT_TRUE(resampleTo16kMono({}, 48000, 1).empty());
    EXPECT_TRUE(resampleTo16kMono({1, 2}, 0, 1).empty());
    EXPECT_TRUE(resampleTo16kMono({1, 2}, 48000, 0).empty());
}

// Samples of a given peak and RMS: one peak sample, the rest a constant level.
std::vector<int16_t> signal(int16_t peak, double rms, size_t count = 10000) {
    const double rest = std::sqrt((rms * rms * count - std::pow(peak / 32767.0, 2)) / (count - 1)) * 32767.0;
    std::vector<int16_t> samples(count, static_cast<int16_t>(std::lround(rest)));
    samples[0] = peak;
    return samples;
}

TEST(AudioConditioning, GainRaisesQuietSpeechWithinItsLimits) {
    struct Case {
        int16_t peak;
        double rms;
        double gain;
    };
    for (auto c : {Case{3277, 0.05, 1.6}, Case{3277, 0.01, 4.0}, Case{32767, 0.5, 1.0}}) {
        SCOPED_TRACE(c.rms);
        const auto input = signal(c.peak, c.rms);
        const auto enhanced = enhanceForTranscription(input);
        EXPECT_NEAR(enhanced.metrics.gain, c.gain, 0.01);
        EXPECT_EQ(enhanced.metrics.inputPeak, c.peak);
        EXPECT_NEAR(enhanced.metrics.inputRMS, c.rms, 0.0005);
        EXPECT_NEAR(enhanced.metrics.gainDB, 20 * std::log10(enhanced.metrics.gain), 1e-9);
        if (c.gain == 1.0) {
            EXPECT_EQ(enhanced.samples, input);
            EXPECT_EQ(enhanced.metrics.gainDB, 0.0);
        } else {
            EXPECT_EQ(enhanced.samples[0], static_cast<int16_t>(std::lround(c.peak * enhanced.metrics.gain)));
            EXPECT_EQ(enhanced.metrics.outputPeak, pcmStats(enhanced.samples).peak);
        }
    }
    const auto loudClip = enhanceForTranscription({-32768, 100});
    EXPECT_EQ(loudClip.metrics.inputPeak, 32767);
    EXPECT_EQ(loudClip.metrics.gain, 1.0);
    const auto silent = enhanceForTranscription({0, 0, 0});
    EXPECT_EQ(silent.metrics, (AudioEnhancementMetrics{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(enhanceForTranscription({}).metrics, (AudioEnhancementMetrics{0, 0, 1, 0, 0, 0}));
    // Rounding halves away from zero and clamping at full scale.
    const auto clamped = enhanceForTranscription({30000, -30000, 1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(clamped.samples[0], static_cast<int16_t>(std::lround(30000 * clamped.metrics.gain)));
}

TEST(AudioConditioning, TrimsSilenceAtBothEnds) {
    const auto trimmed = trimSilence({0, 0, 501, 0, -600, 0}, 500);
    EXPECT_EQ(trimmed.samples, (std::vector<int16_t>{501, 0, -600}));
    EXPECT_EQ(trimmed.leading, 2);
    EXPECT_EQ(trimmed.trailing, 1);
    const auto silent = trimSilence({500, -500, 0}, 500);
    EXPECT_TRUE(silent.samples.empty());
    EXPECT_EQ(silent.leading, 3);
    EXPECT_EQ(silent.trailing, 0);
    EXPECT_EQ(trimSilence({-32768}, 500).samples.size(), 1u);
}

TEST(AudioConditioning, SampleCountOfADuration) {
    for (auto [seconds, count] : {std::pair{0.5, int64_t{8000}}, {0.00001, 1}, {0.0, 0}, {-1.0, 0},
                                  {INFINITY, 0}, {NAN, 0}, {1e300, INT64_MAX}}) {
        EXPECT_EQ(transcriptionSampleCount(seconds), count) << seconds;
    }
}

TEST(AudioConditioning, TheVerdictOfARecording) {
    const AudioOptions options; // 0.15 s minimum, 0.5 s short, peak 800, RMS 0.006
    const auto silence = buildCaptureResult(std::vector<int16_t>(48000, 0), 48000, 1, options);
    EXPECT_EQ(silence.transcriptionIgnoreReason, "duration_below_absolute_minimum");
    EXPECT_TRUE(silence.isTooShort);
    EXPECT_TRUE(silence.wavBytes.empty());
    EXPECT_EQ(silence.resampledSampleCount, 16000);
    EXPECT_EQ(silence.trimmedLeadingSamples, 16000);

    // 0.3 s of faint clicks at peak 600 and RMS about 0.005, in a second of 16 kHz: quiet and short.
    std::vector<int16_t> faint(16000, 0);
    for (size_t i = 4000; i < 8800; i += 4) faint[i] = 600;
    const auto quiet = buildCaptureResult(faint, 16000, 1, options);
    EXPECT_EQ(quiet.transcriptionIgnoreReason, "short_low_volume");

    // Speech-like: a second of a 440 Hz tone at a tenth of full scale between silences, in 48 kHz stereo.
    std::vector<int16_t> speech;
    for (int frame = 0; frame < 48000 * 2; ++frame) {
        const bool voiced = frame >= 24000 && frame < 72000;
        const auto value = voiced ? static_cast<int16_t>(3000 * std::sin(frame * 2 * M_PI * 440 / 48000)) : int16_t{0};
        speech.push_back(value);
        speech.push_back(value);
    }
    const auto result = buildCaptureResult(speech, 48000, 2, options);
    ASSERT_FALSE(result.isTooShort);
    EXPECT_EQ(result.resampledSampleCount, 32000);
    EXPECT_NEAR(result.trimmedSampleCount, 16000, 40);
    EXPECT_EQ(result.trimmedSampleCount + result.trimmedLeadingSamples + result.trimmedTrailingSamples, 32000);
    const auto wave = decodePCM16Wave(result.wavBytes);
    EXPECT_EQ(wave.sampleRate, 16000.0);
    EXPECT_EQ(wave.channels, 1);
    EXPECT_EQ(static_cast<int64_t>(wave.samples.size()), result.trimmedSampleCount);
    EXPECT_GT(result.enhancement.gain, 1.0);
    EXPECT_EQ(result.fileName, "capture.wav");
    EXPECT_EQ(result.contentType, "audio/wav");
}

TEST(AudioConditioning, LevelOfABlock) {
    EXPECT_EQ(inputLevel(0, 100), 0.02);
    EXPECT_EQ(inputLevel(100, 100), 1.0); // full-scale square wave
    const double minus30 = std::pow(10.0, -30.0 / 20.0);
    EXPECT_NEAR(inputLevel(minus30 * minus30 * 10, 10), std::pow(24.0 / 42.0, 0.65), 1e-9);
}

// The levels come from a table of squares that the idle program takes out of memory with the heap's free pages,
// and that reads back from the program's file: a recording after that measures exactly as the division does.
TEST(AudioConditioning, MeasuresTheSameAfterTheIdleProgramGaveItsMemoryBack) {
    std::vector<int16_t> samples; // every magnitude, so every page of the table is read
    for (int i = 0; i <= 32767; ++i)
        samples.push_back(static_cast<int16_t>(i % 2 == 0 ? i : -i));
    double sum = 0;
    for (const auto sample : samples)
        sum += (sample / 32767.0) * (sample / 32767.0);
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    ASSERT_EQ(pcmStats(samples).rms, rms);

    releaseFreedHeap();
    EXPECT_EQ(pcmStats(samples).rms, rms);
}

} // namespace
} // namespace quillora
