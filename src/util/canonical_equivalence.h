#pragma once

#include <string_view>

namespace quillora {

// Whether two UTF-8 texts are the same Unicode text: equal after canonical (NFC) normalisation, so a
// precomposed "é" equals "e" followed by a combining acute accent.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

} // namespace quillora
