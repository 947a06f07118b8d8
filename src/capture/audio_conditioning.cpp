#include "capture/audio_conditioning.h"

#include "capture/pcm_wave.h"
#include "util/process_heap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quillora {
namespace {

constexpr int16_t kTrimThreshold = 500;

int32_t magnitude(int16_t sample) { return sample < 0 ? -static_cast<int32_t>(sample) : sample; }

struct Measure {
    int32_t largest = 0;
    double rms = 0;
};

// (sample / 32767.0)² for every magnitude: a pass adds table entries instead of dividing once per sample. The
// entries are the very values the division gives (it is sign-symmetric), so every sum stays the same. Built by the
// compiler, the table's 256 kB are read in place from the program's file, and what a recording touched of them
// need not stay resident while the program idles.
constexpr std::array<double, 32769> makeScaledSquares() {
    std::array<double, 32769> squares{};
    for (size_t i = 0; i < squares.size(); ++i) {
        const double scaled = static_cast<double>(i) / 32767.0;
        squares[i] = scaled * scaled;
    }
    return squares;
}

const std::array<double, 32769>& scaledSquares() {
    static constexpr std::array<double, 32769> table = makeScaledSquares();
    static const bool released = [] {
        releaseReadOnlyPagesWithHeap(table.data(), sizeof table);
        return true;
    }();
    (void)released;
    return table;
}

Measure measure(const std::vector<int16_t>& samples) {
    Measure result;
    if (samples.empty()) return result;
    const auto& squares = scaledSquares();
    double sum = 0;
    for (const auto sample : samples) {
        const auto size = magnitude(sample);
        result.largest = std::max(result.largest, size);
        sum += squares[static_cast<size_t>(size)];
    }
    result.rms = std::sqrt(sum / static_cast<double>(samples.size()));
    return result;
}

int16_t cappedPeak(int32_t largest) { return static_cast<int16_t>(std::min(largest, 32767)); }

// std::round (halves away from zero) of sample × gain, clamped to Int16, without a library call per sample;
// exact, as |sample × gain| stays far below 2^52.
int16_t amplified(int16_t sample, double gain) {
    const double value = sample * gain;
    auto whole = static_cast<int64_t>(value);
    const double fraction = value - static_cast<double>(whole);
    if (fraction >= 0.5) ++whole;
    else if (fraction <= -0.5) --whole;
    return static_cast<int16_t>(std::clamp<int64_t>(whole, -32768, 32767));
}

// The sounding part: from the first to the last sample louder than the threshold (an empty range when none is).
struct SoundRange {
    size_t first = 0;
    size_t end = 0;
};

SoundRange soundRange(const std::vector<int16_t>& samples, int16_t threshold) {
    const auto isSound = [threshold](int16_t sample) { return magnitude(sample) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), isSound);
    if (first == samples.end()) return {samples.size(), samples.size()};
    const auto last = std::find_if(samples.rbegin(), samples.rend(), isSound).base();
    return {static_cast<size_t>(first - samples.begin()), static_cast<size_t>(last - samples.begin())};
}

// One frame's channels averaged (a last, partial frame over the channels it has). `Channels` is the channel count
// when the caller knows it at compile time (0: use `channels`), so the common layouts divide by a constant.
template <size_t Channels>
int16_t frameAverage(const std::vector<int16_t>& samples, size_t channels, size_t index) {
    const size_t count = Channels != 0 ? Channels : channels;
    const size_t start = index * count;
    if (start + count <= samples.size()) {
        int64_t sum = 0;
        for (size_t i = 0; i < count; ++i) sum += samples[start + i];
        return static_cast<int16_t>(sum / static_cast<int64_t>(count));
    }
    const size_t end = samples.size();
    int64_t sum = 0;
    for (size_t i = start; i < end; ++i) sum += samples[i];
    return static_cast<int16_t>(sum / static_cast<int64_t>(end - start));
}

template <size_t Channels>
std::vector<int16_t> resampleFrames(const std::vector<int16_t>& samples, double sourceSampleRate, size_t channels) {
    const auto frame = [&](size_t index) { return frameAverage<Channels>(samples, channels, index); };
    const size_t frames = (samples.size() + channels - 1) / channels;
    const double rate = std::round(sourceSampleRate);
    if (rate == 16000.0) {
        if (channels == 1) return samples;
        std::vector<int16_t> mono(frames);
        for (size_t i = 0; i < frames; ++i) mono[i] = frame(i);
        return mono;
    }
    // Only the frames the decimation picks are mixed down: at 48 kHz that is one in three.
    const auto outputCount =
        std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(frames) * 16000.0 / sourceSampleRate));
    std::vector<int16_t> output(static_cast<size_t>(outputCount));
    const auto last = static_cast<int64_t>(frames) - 1;
    const double step = sourceSampleRate / 16000.0;
    for (int64_t i = 0; i < outputCount; ++i) {
        const auto index = std::min(last, static_cast<int64_t>(static_cast<double>(i) * step));
        output[static_cast<size_t>(i)] = frame(static_cast<size_t>(index));
    }
    return output;
}

} // namespace

std::vector<int16_t> resampleTo16kMono(const std::vector<int16_t>& samples, double sourceSampleRate,
                                       int sourceChannels) {
    if (samples.empty() || sourceChannels <= 0 || !(sourceSampleRate > 0)) return {};
    const auto channels = static_cast<size_t>(sourceChannels);
    if (channels == 1) return resampleFrames<1>(samples, sourceSampleRate, 1);
    if (channels == 2) return resampleFrames<2>(samples, sourceSampleRate, 2);
    return resampleFrames<0>(samples, sourceSampleRate, channels);
}

PCMStats pcmStats(const std::vector<int16_t>& samples) {
    const auto measured = measure(samples);
    return {cappedPeak(measured.largest), measured.rms};
}

EnhancedSamples enhanceForTranscription(std::vector<int16_t> samples) {
    if (samples.empty()) return {std::move(samples), {0, 0, 1, 0, 0, 0}};
    const auto measured = measure(samples);
    if (measured.largest == 0) return {std::move(samples), {0, measured.rms, 1, 0, 0, measured.rms}};
    const int16_t inputPeak = cappedPeak(measured.largest);
    const double peakGain = 0.89 / (inputPeak / 32767.0);
    double gain = measured.rms > 0 ? std::min(peakGain, 0.08 / measured.rms) : peakGain;
    gain = std::min(gain, 4.0);
    if (!(gain > 1.0)) return {std::move(samples), {inputPeak, measured.rms, 1, 0, inputPeak, measured.rms}};
    // The output is measured in the same pass, in the order pcmStats adds.
    const auto& squares = scaledSquares();
    int32_t largest = 0;
    double sum = 0;
    for (auto& sample : samples) {
        sample = amplified(sample, gain);
        const auto size = magnitude(sample);
        largest = std::max(largest, size);
        sum += squares[static_cast<size_t>(size)];
    }
    const double outputRMS = std::sqrt(sum / static_cast<double>(samples.size()));
    return {std::move(samples),
            {inputPeak, measured.rms, gain, 20.0 * std::log10(gain), cappedPeak(largest), outputRMS}};
}

TrimmedSamples trimSilence(const std::vector<int16_t>& samples, int16_t threshold) {
    const auto range = soundRange(samples, threshold);
    if (range.first == range.end) return {{}, static_cast<int64_t>(samples.size()), 0};
    const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(range.first);
    return {std::vector<int16_t>(begin, samples.begin() + static_cast<std::ptrdiff_t>(range.end)),
            static_cast<int64_t>(range.first), static_cast<int64_t>(samples.size() - range.end)};
}

int64_t transcriptionSampleCount(double seconds) {
    if (!std::isfinite(seconds) || !(seconds > 0)) return 0;
    const double count = std::ceil(seconds * 16000.0);
    // Beyond what a signed 64-bit count holds: no recording can reach it, so it is the largest count.
    if (count >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(count);
}

AudioCaptureResult buildCaptureResult(const std::vector<int16_t>& captured, double sourceSampleRate,
                                      int sourceChannels, const AudioOptions& options) {
    auto mono = resampleTo16kMono(captured, sourceSampleRate, sourceChannels);
    const auto resampledCount = static_cast<int64_t>(mono.size());
    auto enhanced = enhanceForTranscription(std::move(mono));
    // The sounding part is read in place: no copy of it is made before the WAV bytes.
    const auto range = soundRange(enhanced.samples, kTrimThreshold);
    const std::span<const int16_t> trimmed(enhanced.samples.data() + range.first, range.end - range.first);
    const auto active = std::count_if(trimmed.begin(), trimmed.end(),
                                      [](int16_t sample) { return magnitude(sample) > kTrimThreshold; });
    const auto count = static_cast<int64_t>(trimmed.size());
    const auto minimumSamples = transcriptionSampleCount(options.minimumTranscriptionDurationSeconds);
    std::optional<std::string> reason;
    if (count < minimumSamples) {
        reason = "duration_below_absolute_minimum";
    } else {
        const auto shortSamples = transcriptionSampleCount(options.shortLowVolumeDurationSeconds);
        const bool quiet = enhanced.metrics.inputRMS <= options.lowVolumeInputRMSThreshold;
        const bool shortAndLow = count < shortSamples && enhanced.metrics.inputPeak <= options.lowVolumeInputPeakThreshold;
        if (quiet && (shortAndLow || active < minimumSamples)) reason = "short_low_volume";
    }
    AudioCaptureResult result;
    if (!reason) result.wavBytes = buildPCM16Wave(trimmed, 16000, 1);
    result.resampledSampleCount = resampledCount;
    result.trimmedSampleCount = count;
    result.trimmedLeadingSamples = range.first == range.end ? resampledCount : static_cast<int64_t>(range.first);
    result.trimmedTrailingSamples = range.first == range.end ? 0 : resampledCount - static_cast<int64_t>(range.end);
    result.enhancement = enhanced.metrics;
    result.transcriptionIgnoreReason = reason;
    result.isTooShort = reason.has_value();
    return result;
}

double appendFloatSamples(std::span<const float> block, FloatConversion conversion, std::vector<int16_t>& out) {
    double sumOfSquares = 0;
    const size_t first = out.size();
    out.resize(first + block.size());
    int16_t* target = out.data() + first;
    // The conversion is chosen once per block, not per sample.
    if (conversion == FloatConversion::round) {
        for (const float value : block) {
            const float clamped = std::clamp(value, -1.0f, 1.0f);
            *target++ = static_cast<int16_t>(std::lround(clamped * 32767.0f));
            sumOfSquares += static_cast<double>(clamped * clamped);
        }
    } else {
        for (const float value : block) {
            const float clamped = std::clamp(value, -1.0f, 1.0f);
            *target++ = static_cast<int16_t>(static_cast<long>(clamped * 32767.0f));
            sumOfSquares += static_cast<double>(clamped * clamped);
        }
    }
    return sumOfSquares;
}

double inputLevel(double sumOfSquares, int64_t sampleCount) {
    if (sampleCount <= 0) return 0.02;
    const double rms = std::sqrt(sumOfSquares / static_cast<double>(sampleCount));
    const double normalized = std::clamp((20.0 * std::log10(std::max(rms, 0.00001)) + 54.0) / 42.0, 0.0, 1.0);
    return std::max(0.02, std::pow(normalized, 0.65));
}

} // namespace quillora
