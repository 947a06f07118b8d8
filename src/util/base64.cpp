#include "util/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace quillora {

void appendBase64(std::string& out, std::string_view bytes) {
    // Encoded through a small buffer on the stack and appended, so the output is written once, not zeroed
    // first. The chunk is a multiple of 3 bytes, so only the last one is padded.
    constexpr std::size_t kChunk = 3 * 4096;
    unsigned char encoded[base64EncodedSize(kChunk) + 1];
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
        const auto length = std::min(kChunk, bytes.size() - offset);
        const int written = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                                            static_cast<int>(length));
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
    }
}

std::string base64Encoded(std::string_view bytes) {
    std::string encoded;
    encoded.reserve(base64EncodedSize(bytes.size()));
    appendBase64(encoded, bytes);
    return encoded;
}

} // namespace quillora
