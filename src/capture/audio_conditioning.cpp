#include "capture/audio_conditioning.h"

#include "capture/pcm_wave.h"

#include <algorithm>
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

Measure measure(const std::vector<int16_t>& samples) {
    Measure result;
    if (samples.empty()) return result;
    double sum = 0;
    for (const auto sample : samples) {
        result.largest = std::max(result.largest, magnitude(sample));
        const double scaled = sample / 32767.0;
        sum += scaled * scaled;
    }
    result.rms = std::sqrt(sum / static_cast<double>(samples.size()));
    return result;
}

int16_t cappedPeak(int32_t largest) { return static_cast<int16_t>(std::min(largest, 32767)); }

} // namespace

std::vector<int16_t> resampleTo16kMono(const std::vector<int16_t>& samples, double sourceSampleRate,
                                       int sourceChannels) {
    if (samples.empty() || sourceChannels <= 0 || !(sourceSampleRate > 0)) return {};
    const auto channels = static_cast<size_t>(sourceChannels);
    // One frame's channels averaged (a last, partial frame over the channels it has).
    const auto frame = [&](size_t index) {
        const size_t start = index * channels;
        const size_t end = std::min(samples.size(), start + channels);
        int64_t sum = 0;
        for (size_t i = start; i < end; ++i) sum += samples[i];
        return static_cast<int16_t>(sum / static_cast<int64_t>(end - start));
    };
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
    for (auto& sample : samples) {
        const double scaled = std::round(sample * gain);
        sample = static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
    }
    const auto output = pcmStats(samples);
    return {std::move(samples), {inputPeak, measured.rms, gain, 20.0 * std::log10(gain), output.peak, output.rms}};
}

TrimmedSamples trimSilence(const std::vector<int16_t>& samples, int16_t threshold) {
    const auto isSound = [threshold](int16_t sample) { return magnitude(sample) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), isSound);
    if (first == samples.end()) return {{}, static_cast<int64_t>(samples.size()), 0};
    const auto last = std::find_if(samples.rbegin(), samples.rend(), isSound).base();
    return {std::vector<int16_t>(first, last), first - samples.begin(), samples.end() - last};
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
    auto trimmed = trimSilence(enhanced.samples, kTrimThreshold);
    const auto active = std::count_if(trimmed.samples.begin(), trimmed.samples.end(),
                                      [](int16_t sample) { return magnitude(sample) > kTrimThreshold; });
    const auto count = static_cast<int64_t>(trimmed.samples.size());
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
    if (!reason) result.wavBytes = buildPCMWave(pcm16Bytes(trimmed.samples), 16000, 1, 16);
    result.resampledSampleCount = resampledCount;
    result.trimmedSampleCount = count;
    result.trimmedLeadingSamples = trimmed.leading;
    result.trimmedTrailingSamples = trimmed.trailing;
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
