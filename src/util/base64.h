#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillora {

// Standard Base64 (RFC 4648) with "=" padding and without line breaks.
std::string base64Encoded(std::string_view bytes);

// The URL-safe alphabet of RFC 4648 ("-" and "_" for "+" and "/") without padding.
std::string base64URLEncoded(std::string_view bytes);

// The length of the Base64 text of `byteCount` bytes.
constexpr std::size_t base64EncodedSize(std::size_t byteCount) {
    return 4 * ((byteCount + 2) / 3);
}

// Appends the Base64 text of `bytes` to `out`, writing each byte of it once (no zero-filled buffer first).
// Reserve base64EncodedSize() up front to grow `out` only once.
void appendBase64(std::string& out, std::string_view bytes);

} // namespace quillora
