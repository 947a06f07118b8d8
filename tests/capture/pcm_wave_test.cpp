/*
 * Builds WAV bytes by hand, little-endian, to check buildPCMWave's exact header and to feed
 * decodePCM16Wave crafted files. le32 and le16 write integers low byte first, fmtChunk makes a
 * format chunk of a chosen size, and riff wraps chunks in the outer header with its length. The
 * tests check the empty file, rejected formats, a round trip, skipped chunks with padding, and the
 * message for each kind of bad file.
 */
#include "capture/pcm_wave.h"

#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

std::string le32(uint32_t value) {
    std::string out;
    // Low byte first: 36 becomes the bytes 0x24, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}
std::string le16(uint16_t value) { return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; }

std::string fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t size = 16) {
    // The body is tag, channels, rate, byte rate (rate * channels * bits / 8), block align and
    // bits; for 16000 Hz mono 16-bit that is a byte rate of 32000 and an align of 2.
    std::string body = le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                       le16(static_cast<uint16_t>(channels * bits / 8)) + le16(bits);
    // Resizing to the declared size truncates the body (14 drops the bits field) or pads it with
    // zeros, so the size field always matches the body.
    body.resize(size, '\0');
    return "fmt " + le32(size) + body;
}

// The RIFF length counts the four bytes of "WAVE" plus the chunks, but not the eight-byte RIFF
// header itself.
std::string riff(const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }

std::string messageOf(const std::string& bytes) {
    try {
        decodePCM16Wave(bytes);
    } catch (const QuilloraError& error) {
        return error.message();
    }
    return "no error";
}

TEST(PCMWave, EmptyPCMIsExactlyTheHeader) {
    const auto wav = buildPCMWave("", 16000, 1, 16);
    // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header make 44, and the RIFF
    // length is 44 - 8 = 36.
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(wav, "RIFF" + le32(36) + "WAVE" + fmtChunk(1, 1, 16000, 16) + "data" + le32(0));
}

TEST(PCMWave, RejectsFormatsItCannotDescribe) {
    // A zero rate, zero channels, zero bits and 12 bits are each refused with the same message.
    for (auto [rate, channels, bits] : {std::tuple{0u, 1, 16}, {16000u, 0, 16}, {16000u, 1, 0}, {16000u, 1, 12}}) {
        try {
            buildPCMWave("ab", rate, static_cast<uint16_t>(channels), static_cast<uint16_t>(bits));
            ADD_FAILURE() << rate << " " << channels << " " << bits;
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), "Unsupported PCM format");
        }
    }
}

TEST(PCMWave, ReadsBackWhatItWritesAndSkipsOtherChunks) {
    const std::vector<int16_t> samples{0, 1, -1, 32767, -32768, 1234};
    const auto wav = buildPCMWave(pcm16Bytes(samples), 44100, 2, 16);
    const auto decoded = decodePCM16Wave(wav);
    EXPECT_EQ(decoded.samples, samples);
    EXPECT_EQ(decoded.sampleRate, 44100.0);
    EXPECT_EQ(decoded.channels, 2);

    // A LIST chunk of odd size (with its pad byte) before the format, and a trailing odd data byte ignored.
    const auto withList = riff("LIST" + le32(3) + "abc" + std::string(1, '\0') + fmtChunk(1, 1, 8000, 16) + "data" +
                               le32(5) + pcm16Bytes({7, -7}) + "x");
    const auto listed = decodePCM16Wave(withList);
    EXPECT_EQ(listed.samples, (std::vector<int16_t>{7, -7}));
    EXPECT_EQ(listed.sampleRate, 8000.0);
}

TEST(PCMWave, NamesWhatIsWrongWithABadFile) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    // Cases: a file shorter than its header, a non-WAVE form, a data chunk declaring 100 bytes
    // with 2 present, a 14-byte fmt, 8-bit and float formats, no data chunk, and a single data
    // byte that makes no sample.
    const std::vector<Case> cases{
        {"too short", "RIFF", "歷史錄音不是有效的 WAV 檔案"},
        {"not wave", "RIFF" + le32(4) + "AVI ", "歷史錄音不是有效的 WAV 檔案"},
        {"data longer than the file", riff(fmtChunk(1, 1, 16000, 16) + "data" + le32(100) + "ab"), "WAV chunk 長度無效"},
        {"short fmt", riff(fmtChunk(1, 1, 16000, 16, 14) + "data" + le32(2) + "ab"), "WAV fmt chunk 不完整"},
        {"8-bit", riff(fmtChunk(1, 1, 16000, 8) + "data" + le32(2) + "ab"), "歷史錄音必須是 PCM16 WAV"},
        {"float", riff(fmtChunk(3, 1, 16000, 32) + "data" + le32(4) + "abcd"), "歷史錄音必須是 PCM16 WAV"},
        {"no data", riff(fmtChunk(1, 1, 16000, 16)), "歷史錄音必須是 PCM16 WAV"},
        {"one data byte", riff(fmtChunk(1, 1, 16000, 16) + "data" + le32(1) + "a" + std::string(1, '\0')),
         "歷史錄音沒有可轉錄的音訊"},
    };
    for (const auto& c : cases) EXPECT_EQ(messageOf(c.bytes), c.message) << c.name;
}

} // namespace
} // namespace quillora
