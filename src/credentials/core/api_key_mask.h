#pragma once

#include <string>
#include <string_view>

namespace quillora {

// An API key as messages and logs may show it. "(empty)" for a blank key; a key of fewer than 16
// characters is masked whole (one "*" per character); a longer one shows its first and last four
// characters around "...". Characters are user-perceived characters.
std::string maskAPIKey(std::string_view key);

} // namespace quillora
