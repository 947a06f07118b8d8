/*
 * Thin wrappers over ICU's own UTF-8 conversions, one for each direction.
 */
#include "util/icu_text.h"

namespace quillora {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromUnicode(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace quillora
