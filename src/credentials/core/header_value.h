#pragma once

#include <string_view>

namespace quillora {

// A carriage return, line feed or NUL in a header value would end the header early and let the rest of
// the value become a header or body of its own; such values are refused before a request is built.
bool isSafeHeaderValue(std::string_view value);

// Throws QuilloraError "<what> contains a line break or NUL character; the request was not sent." when the
// value is unsafe. The value itself never appears in the message.
void requireSafeHeaderValue(std::string_view value, std::string_view what);

} // namespace quillora
