#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The samples of a PCM16 WAV file, interleaved as stored.
struct PCM16WaveData {
    std::vector<int16_t> samples;
    double sampleRate = 0;
    int channels = 0;
};

// A 44-byte RIFF header followed by `pcm` unchanged. Throws QuilloraError "Unsupported PCM format" or
// "WAV length overflow".
std::string buildPCMWave(std::string_view pcm, uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample);
// The little-endian bytes of samples, as a WAV's data chunk holds them.
std::string pcm16Bytes(const std::vector<int16_t>& samples);
// buildPCMWave(pcm16Bytes(samples), sampleRate, channels, 16) in one buffer, without the intermediate bytes.
std::string buildPCM16Wave(std::span<const int16_t> samples, uint32_t sampleRate, uint16_t channels);
// Reads a saved recording; throws QuilloraError with a message for the user when it is not a usable PCM16 WAV.
PCM16WaveData decodePCM16Wave(std::string_view bytes);

} // namespace quillora
