#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The text with every URL in it passed through logSafeEndpoint: no user, password or key-like query value
// (a realtime URL's "?key=") survives into a log line, an archive file or the screen.
std::string redactingURLs(std::string_view text);
// A caught failure's description, URLs redacted.
std::string redactedErrorDescription(const std::exception_ptr& error);

// The text with every key of `keys` in its masked form (maskAPIKey): a service may echo the key it refused in
// its reply, which the failure's text carries. Keys are compared trimmed; values under four bytes are left alone.
std::string maskingAPIKeys(std::string text, const std::vector<std::string>& keys);
// A failure's text as a log line or a window may show it: URLs redacted, then the keys masked.
std::string redactingSecrets(std::string_view text, const std::vector<std::string>& keys);

} // namespace quillora
