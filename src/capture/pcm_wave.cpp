/*
 * Writes and reads PCM WAV files in little-endian RIFF form. waveHeader checks the format and size
 * limits and builds the 44-byte header, reserving room for the data. buildPCMWave appends raw
 * bytes to that header, while buildPCM16Wave writes each sample straight into the reserved tail.
 * decodePCM16Wave walks the chunks through the bounds-checked Reader, keeps the last fmt and data
 * chunks it sees, and accepts only 16-bit PCM with a non-zero rate and channel count.
 */
#include "capture/pcm_wave.h"

#include "credentials/core/quillora_error.h"

#include <optional>

namespace quillora {
namespace {

// Low byte first, so 0x12345678 is written as the bytes 78 56 34 12.
void putUInt32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void putUInt16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

// Every read past the end throws, so a truncated file reports an incomplete WAV instead of reading
// outside the buffer.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    uint8_t byte(size_t offset) const {
        if (offset >= bytes_.size()) throw QuilloraError("WAV 檔案不完整");
        return static_cast<uint8_t>(bytes_[offset]);
    }
    std::string_view text(size_t offset, size_t length) const {
        // Offset is checked first and length is compared with the remaining size, so offset +
        // length is never computed and cannot overflow size_t.
        if (offset > bytes_.size() || length > bytes_.size() - offset) throw QuilloraError("WAV 檔案不完整");
        return bytes_.substr(offset, length);
    }
    uint16_t uint16(size_t offset) const { return static_cast<uint16_t>(byte(offset) | (byte(offset + 1) << 8)); }
    uint32_t uint32(size_t offset) const {
        return static_cast<uint32_t>(uint16(offset)) | (static_cast<uint32_t>(uint16(offset + 2)) << 16);
    }
    size_t size() const { return bytes_.size(); }

private:
    std::string_view bytes_;
};

} // namespace

namespace {

// The 44-byte header of a PCM WAV holding `pcmSize` bytes, in a string with room for them.
std::string waveHeader(size_t pcmSize, uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample) {
    // Bits must be whole bytes because the block alignment is channels times bytes per sample.
    if (sampleRate == 0 || channels == 0 || bitsPerSample == 0 || bitsPerSample % 8 != 0) {
        throw QuilloraError("Unsupported PCM format");
    }
    // The RIFF size field holds 36 + pcmSize, and this is the largest pcmSize for which that sum
    // still fits in 32 bits.
    if (pcmSize > 4294967259ull) throw QuilloraError("WAV length overflow");
    const uint32_t blockAlign32 = static_cast<uint32_t>(channels) * (bitsPerSample / 8);
    const uint64_t byteRate64 = static_cast<uint64_t>(sampleRate) * blockAlign32;
    // No caller comes near these limits; a header that cannot state them would describe another format.
    if (blockAlign32 > 0xffff || byteRate64 > 0xffffffffull) throw QuilloraError("Unsupported PCM format");
    std::string wav;
    // With 44 + pcmSize reserved, the data appended afterwards does not reallocate the string.
    wav.reserve(44 + pcmSize);
    wav += "RIFF";
    putUInt32(wav, static_cast<uint32_t>(36 + pcmSize));
    wav += "WAVE";
    wav += "fmt ";
    putUInt32(wav, 16);
    // Format tag 1 is plain PCM, the only tag decodePCM16Wave accepts.
    putUInt16(wav, 1);
    putUInt16(wav, channels);
    putUInt32(wav, sampleRate);
    putUInt32(wav, static_cast<uint32_t>(byteRate64));
    putUInt16(wav, static_cast<uint16_t>(blockAlign32));
    putUInt16(wav, bitsPerSample);
    wav += "data";
    putUInt32(wav, static_cast<uint32_t>(pcmSize));
    return wav;
}

} // namespace

std::string buildPCMWave(std::string_view pcm, uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample) {
    auto wav = waveHeader(pcm.size(), sampleRate, channels, bitsPerSample);
    wav.append(pcm);
    return wav;
}

std::string buildPCM16Wave(std::span<const int16_t> samples, uint32_t sampleRate, uint16_t channels) {
    // Each sample takes two bytes, so 16000 samples give a 32000-byte data chunk.
    auto wav = waveHeader(samples.size() * 2, sampleRate, channels, 16);
    const size_t header = wav.size();
    wav.resize(header + samples.size() * 2);
    char* out = wav.data() + header;
    for (const auto sample : samples) {
        // The cast keeps the two's-complement bits, so -1 is written as FF FF.
        const auto value = static_cast<uint16_t>(sample);
        *out++ = static_cast<char>(value & 0xff);
        *out++ = static_cast<char>(value >> 8);
    }
    return wav;
}

std::string pcm16Bytes(const std::vector<int16_t>& samples) {
    std::string bytes(samples.size() * 2, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(value & 0xff);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

PCM16WaveData decodePCM16Wave(std::string_view bytes) {
    const Reader reader(bytes);
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        throw QuilloraError("歷史錄音不是有效的 WAV 檔案");
    }
    struct Format {
        uint16_t tag;
        uint16_t channels;
        uint32_t sampleRate;
        uint16_t bits;
    };
    std::optional<Format> format;
    std::optional<std::pair<size_t, size_t>> data;
    size_t offset = 12;
    // Each chunk needs an 8-byte header (id and size); when fewer bytes remain, the walk ends.
    while (bytes.size() - offset >= 8) {
        const auto id = reader.text(offset, 4);
        const uint32_t size = reader.uint32(offset + 4);
        const size_t body = offset + 8;
        // A chunk claiming more bytes than remain is rejected rather than truncated.
        if (size > bytes.size() - body) throw QuilloraError("WAV chunk 長度無效");
        if (id == "fmt ") {
            if (size < 16) throw QuilloraError("WAV fmt chunk 不完整");
            // Bits per sample sits at body + 14, after the byte rate and block align. A later fmt
            // chunk replaces an earlier one.
            format = Format{reader.uint16(body), reader.uint16(body + 2), reader.uint32(body + 4),
                            reader.uint16(body + 14)};
        } else if (id == "data") {
            data = std::pair{body, static_cast<size_t>(size)};
        }
        // Chunks are padded to an even length, so an odd size skips one pad byte. If the final pad
        // byte is missing, the walk stops instead of failing.
        const size_t next = body + size + (size % 2);
        if (next > bytes.size()) break;
        offset = next;
    }
    if (!format || format->tag != 1 || format->bits != 16 || format->sampleRate == 0 || format->channels == 0 || !data) {
        throw QuilloraError("歷史錄音必須是 PCM16 WAV");
    }
    PCM16WaveData wave;
    wave.sampleRate = format->sampleRate;
    wave.channels = format->channels;
    // An odd trailing byte in the data chunk is ignored because the count rounds down.
    const size_t count = data->second / 2;
    wave.samples.resize(count);
    for (size_t i = 0; i < count; ++i) wave.samples[i] = static_cast<int16_t>(reader.uint16(data->first + 2 * i));
    // An empty data chunk passes the format check but is rejected here.
    if (wave.samples.empty()) throw QuilloraError("歷史錄音沒有可轉錄的音訊");
    return wave;
}

} // namespace quillora
