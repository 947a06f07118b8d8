#pragma once

#include <string>
#include <string_view>

namespace quillora {

// Whether two UTF-8 texts are the same Unicode text: equal after canonical (NFC) normalisation, so a
// precomposed "é" equals "e" followed by a combining acute accent.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// The NFC form of a UTF-8 text, a key under which canonically equivalent texts meet; ASCII and text already
// in NFC come back unchanged, and so do invalid bytes.
std::string canonicalForm(std::string_view text);

} // namespace quillora
