#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// White space is tab and the Unicode space separators (U+3000 included); newlines are U+000A to U+000D,
// U+0085, U+2028 and U+2029. Trimming removes both kinds from each end of a UTF-8 text.
bool isWhitespaceOrNewline(char32_t codePoint);
std::string trimmed(std::string_view text);
bool isBlank(std::string_view text);

// The first text that is not empty once trimmed, trimmed; empty when there is none.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);
std::string firstNonEmpty(const std::vector<std::string>& texts);

// nullopt for an empty text, the text otherwise.
std::optional<std::string> nilIfEmpty(std::string_view text);

std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
// Full Unicode case mapping (ICU, root locale).
std::string toLowerUnicode(std::string_view text);
// Equal once both are lower-cased by toLowerUnicode.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string toUpperUnicode(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
std::string replaceAll(std::string text, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view text, char separator);
std::string trimmingTrailingSlash(std::string_view text);

// UTF-8 coding. Decoding replaces nothing: invalid input is reported, never repaired silently.
bool isValidUtf8(std::string_view text);
std::optional<std::u32string> decodeUtf8(std::string_view text);
std::string encodeUtf8(char32_t codePoint);
std::string encodeUtf8(std::u32string_view text);
// Number of Unicode scalar values; invalid bytes count one each.
std::size_t codePointCount(std::string_view text);
// The first `count` user-perceived characters (grapheme clusters).
std::string prefixGraphemes(std::string_view text, std::size_t count);
std::size_t graphemeCount(std::string_view text);

} // namespace quillora
