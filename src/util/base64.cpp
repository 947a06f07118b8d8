#include "util/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace quillora {

std::string base64Encoded(std::string_view bytes) {
    std::string encoded;
    encoded.resize(4 * ((bytes.size() + 2) / 3));
    // EVP_EncodeBlock takes an int length; encode in chunks that are a multiple of 3 bytes.
    constexpr std::size_t kChunk = 3 * (1 << 20);
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
        const auto length = std::min(kChunk, bytes.size() - offset);
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data() + written),
                            reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(length)));
    }
    encoded.resize(written);
    return encoded;
}

} // namespace quillora
