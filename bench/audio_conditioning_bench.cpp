// A dictation's audio is conditioned while the user waits for the text: a minute of 48 kHz stereo must take
// well under 20 ms.
#include "capture/audio_conditioning.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

std::vector<float> minuteOfStereo() {
    std::vector<float> samples;
    samples.reserve(48000 * 60 * 2);
    for (int frame = 0; frame < 48000 * 60; ++frame) {
        // Speech-like: a tone that comes and goes each second, over a little noise.
        const bool voiced = (frame / 24000) % 2 == 0;
        const float noise = static_cast<float>((static_cast<int64_t>(frame) * 7919) % 200 - 100) / 100000.0f;
        const float value = (voiced ? 0.05f * static_cast<float>(std::sin(frame * 0.0577)) : 0.0f) + noise;
        samples.push_back(value);
        samples.push_back(value * 0.9f);
    }
    return samples;
}

void BM_ConditionAMinuteOf48kStereoFloat(benchmark::State& state) {
    const auto input = minuteOfStereo();
    const quillora::AudioOptions options;
    for (auto _ : state) {
        std::vector<int16_t> captured;
        // Blocks of 4096 frames, as the capture receives them.
        for (size_t offset = 0; offset < input.size(); offset += 4096 * 2) {
            const size_t length = std::min<size_t>(4096 * 2, input.size() - offset);
            quillora::appendFloatSamples({input.data() + offset, length}, quillora::FloatConversion::truncate,
                                         captured);
        }
        auto result = quillora::buildCaptureResult(captured, 48000, 2, options);
        benchmark::DoNotOptimize(result.wavBytes.data());
    }
}
BENCHMARK(BM_ConditionAMinuteOf48kStereoFloat)->Unit(benchmark::kMillisecond);

} // namespace
