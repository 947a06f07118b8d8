#pragma once

#include <string_view>

namespace quillora {

// Whether a text holds something that looks like a secret: an "sk-" style API key, a Groq or Google key, or a
// bearer credential. Case-insensitive, anywhere in the text.
bool containsCredential(std::string_view text);

} // namespace quillora
