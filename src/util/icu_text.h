#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace quillora {

// UTF-8 to ICU's UTF-16 text and back; invalid bytes become U+FFFD.
icu::UnicodeString toUnicode(std::string_view text);
std::string fromUnicode(const icu::UnicodeString& text);

} // namespace quillora
