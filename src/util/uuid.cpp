/*
 * Draws bytes from the OpenSSL generator and formats sixteen of them as an upper-case version 4
 * UUID.
 */
#include "util/uuid.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace quillora {

std::string secureRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // A zero count skips the generator and returns the empty string.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("secure random bytes unavailable");
    }
    return bytes;
}

std::string makeUuid() {
    auto b = secureRandomBytes(16);
    // Forces the version nibble to 4: 0xA7 becomes 0x47.
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    // Sets the top two bits to 10, the RFC 4122 variant: 0xF3 becomes 0xB3.
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(static_cast<unsigned char>(b[i])));
        out += hex;
    }
    return out;
}

} // namespace quillora
