#pragma once

#include <string>
#include <string_view>

namespace quillora {

// Standard Base64 (RFC 4648) with "=" padding and without line breaks.
std::string base64Encoded(std::string_view bytes);

} // namespace quillora
