/*
 * Each push downmixes the buffer into held mono samples and emits every 24 kHz sample whose two
 * input neighbours are held, by linear interpolation. It then drops the held samples no later
 * output reads. Because the position is recomputed from whole numbers on every call, the carried
 * state decides the result, not where the buffers were cut.
 */
#include "ai/realtime/streaming_pcm_resampler.h"

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

int16_t clampSample(double value) {
    return static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
}

} // namespace

std::vector<int16_t> StreamingPCMResampler::push(const std::vector<int16_t>& samples, double sampleRate, int channels) {
    // Checked before rounding because converting a NaN or infinite rate to long is undefined.
    if (!std::isfinite(sampleRate)) return {};
    const double rounded = std::round(sampleRate);
    // Empty input or a bad rate or channel count returns nothing and leaves the carried state
    // untouched.
    if (channels <= 0 || samples.empty() || rounded <= 0 || rounded > 1e9) return {};
    const long rate = static_cast<long>(rounded);
    // A new rate or channel count drops the held samples, so old-stream input is never
    // interpolated against new-stream input.
    if (rate != sourceRate_ || channels != sourceChannels_) {
        sourceRate_ = rate;
        sourceChannels_ = channels;
        outputIndex_ = 0;
        consumedSamples_ = 0;
        monoSamples_.clear();
    }

    monoSamples_.reserve(monoSamples_.size() + samples.size() / static_cast<std::size_t>(channels) + 1);
    // A trailing partial frame averages only the samples it has: five stereo samples give frames
    // {0,1}, {2,3} and {4}.
    for (std::size_t start = 0; start < samples.size(); start += static_cast<std::size_t>(channels)) {
        const std::size_t end = std::min(samples.size(), start + static_cast<std::size_t>(channels));
        long long sum = 0;
        for (std::size_t i = start; i < end; ++i) sum += samples[i];
        // Integer division truncates toward zero: the frame (3, -4) averages to 0.
        monoSamples_.push_back(clampSample(static_cast<double>(sum / static_cast<long long>(end - start))));
    }

    std::vector<int16_t> output;
    const auto held = static_cast<long long>(monoSamples_.size());
    while (true) {
        // At 44100 Hz output sample 1 has scaled 44100, absolute index 1 and fraction 20100/24000
        // = 0.8375; at 48000 Hz sample 3 reads index 6 with fraction 0.
        const long long scaled = outputIndex_ * rate;
        const long long index = scaled / kOutputRate - consumedSamples_;
        // The sample needs its right neighbour.
        if (index + 2 > held) break;
        const double fraction = static_cast<double>(scaled % kOutputRate) / kOutputRate;
        const double a = monoSamples_[static_cast<std::size_t>(index)];
        const double b = monoSamples_[static_cast<std::size_t>(index) + 1];
        // Rounded before clamping, so the result is the nearest integer sample.
        output.push_back(clampSample(std::round(a + (b - a) * fraction)));
        ++outputIndex_;
    }
    // Drop what no later output reads; above 48 kHz the next position may lie beyond the held samples, and
    // the excess stays in the absolute position.
    const long long next = outputIndex_ * rate / kOutputRate - consumedSamples_;
    const long long drop = std::min(next, held);
    if (drop > 0) {
        monoSamples_.erase(monoSamples_.begin(), monoSamples_.begin() + static_cast<std::ptrdiff_t>(drop));
        consumedSamples_ += drop;
    }
    return output;
}

} // namespace quillora
