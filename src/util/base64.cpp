/*
 * Encodes bytes as Base64 text. Each whole 3-byte group is read as a 24-bit value and split into
 * two 12-bit halves, and each half becomes two output characters through one lookup in a table
 * built at compile time. A final one or two bytes are encoded separately, with padding. The
 * URL-safe form is made afterwards from the standard text.
 */
#include "util/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace quillora {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: one lookup per half of a 3-byte group.
constexpr std::array<char, 2 * 4096> makePairs() {
    std::array<char, 2 * 4096> pairs{};
    // Entry v holds the characters for its top and bottom six bits, so 0x4D6 gives "TW".
    for (std::size_t value = 0; value < 4096; ++value) {
        pairs[2 * value] = kAlphabet[value >> 6];
        pairs[2 * value + 1] = kAlphabet[value & 63];
    }
    return pairs;
}
constexpr auto kPairs = makePairs();

} // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    // Encoded through a small buffer on the stack and appended, so the output is written once, never
    // zero-filled first.
    constexpr std::size_t kGroupsPerChunk = 4096;
    char encoded[4 * kGroupsPerChunk];
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t wholeGroups = bytes.size() / 3;
    for (std::size_t group = 0; group < wholeGroups;) {
        const std::size_t count = std::min(kGroupsPerChunk, wholeGroups - group);
        char* to = encoded;
        for (std::size_t i = 0; i < count; ++i, ++group, to += 4) {
            const unsigned char* from = in + 3 * group;
            // For "Man" the value is 0x4D616E, whose halves 0x4D6 and 0x16E give "TW" and "Fu".
            const std::uint32_t value = (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
            std::memcpy(to, &kPairs[2 * (value >> 12)], 2);
            std::memcpy(to + 2, &kPairs[2 * (value & 0xFFF)], 2);
        }
        out.append(encoded, static_cast<std::size_t>(to - encoded));
    }
    const std::size_t rest = bytes.size() - 3 * wholeGroups;
    if (rest > 0) {
        const unsigned char* from = in + 3 * wholeGroups;
        // One leftover byte yields two characters and "=="; two leftover bytes yield three
        // characters and "=".
        const std::uint32_t value = (std::uint32_t{from[0]} << 16) | (rest == 2 ? std::uint32_t{from[1]} << 8 : 0u);
        const char tail[4] = {kAlphabet[value >> 18], kAlphabet[(value >> 12) & 63],
                              rest == 2 ? kAlphabet[(value >> 6) & 63] : '=', '='};
        out.append(tail, 4);
    }
}

std::string base64Encoded(std::string_view bytes) {
    std::string encoded;
    encoded.reserve(base64EncodedSize(bytes.size()));
    appendBase64(encoded, bytes);
    return encoded;
}

std::string base64URLEncoded(std::string_view bytes) {
    std::string text = base64Encoded(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    // On empty input find_last_not_of returns npos, and npos + 1 wraps to zero, so nothing is
    // erased.
    text.erase(text.find_last_not_of('=') + 1);
    return text;
}

} // namespace quillora
