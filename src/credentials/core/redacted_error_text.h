#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quillora {

// The text with every URL in it passed through logSafeEndpoint: no user, password or key-like query value
// (a realtime URL's "?key=") survives into a log line, an archive file or the screen.
std::string redactingURLs(std::string_view text);
// A caught failure's description, URLs redacted.
std::string redactedErrorDescription(const std::exception_ptr& error);

} // namespace quillora
