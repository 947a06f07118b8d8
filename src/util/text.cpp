/*
 * UTF-8 text helpers for trimming, case mapping, splitting, coding and counting. Two private
 * decoders check each sequence while walking the bytes, one forward and one backward. Trimming,
 * validation, decoding and counting all go through these decoders. Case mapping and grapheme work
 * convert to ICU's UTF-16 string with toUnicode and come back through fromUnicode. Grapheme
 * boundaries come from a root-locale character break iterator opened on each call.
 */
#include "util/text.h"

#include "util/icu_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace quillora {

namespace {

// Decodes one scalar value at `pos`; returns the length consumed, 0 when the bytes there are not valid UTF-8.
std::size_t decodeAt(std::string_view s, std::size_t pos, char32_t& out) {
    // The caller must give pos < s.size(); a byte below 0x80 is a whole ASCII character.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        // A continuation byte (10xxxxxx), or 0xF8 and up, cannot start a sequence.
        return 0;
    }
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects longer encodings of small values, as well as values past U+10FFFF and UTF-16
    // surrogates. For example, C0 80 decodes to 0 in two bytes and is refused.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Length of the UTF-8 sequence that ends at `end` (exclusive), 0 when invalid.
std::size_t decodeBefore(std::string_view s, std::size_t end, char32_t& out) {
    std::size_t start = end;
    // Steps back over at most three continuation bytes to the lead byte. For "é" (C3 A9) with end
    // 2, A9 is skipped and the walk stops at C3 at offset 0.
    for (int i = 0; i < 4 && start > 0; ++i) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    const std::size_t len = decodeAt(s, start, out);
    // The sequence found must end exactly at end, so a lead byte whose length falls short of end
    // or runs past it counts as invalid.
    return (len != 0 && start + len == end) ? len : 0;
}

} // namespace

bool isWhitespaceOrNewline(char32_t c) {
    // Tab, LF through CR, NEL and the line and paragraph separators are tested directly. Any other
    // character counts as white space only if ICU puts it in the space-separator category.
    if (c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const std::size_t len = decodeAt(text, begin, cp);
        // An invalid sequence stops trimming, so invalid bytes at either end are kept rather than
        // removed.
        if (len == 0 || !isWhitespaceOrNewline(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        char32_t cp = 0;
        const std::size_t len = decodeBefore(text, end, cp);
        if (len == 0 || !isWhitespaceOrNewline(cp)) break;
        end -= len;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
    for (auto text : texts) {
        auto value = trimmed(text);
        if (!value.empty()) return value;
    }
    return {};
}

std::string firstNonEmpty(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
        auto value = trimmed(text);
        if (!value.empty()) return value;
    }
    return {};
}

std::optional<std::string> nilIfEmpty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        // Only the bytes A to Z change, so the lead and continuation bytes of multi-byte UTF-8
        // pass through untouched.
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return out;
}

std::string toLowerUnicode(std::string_view text) { return fromUnicode(toUnicode(text).toLower(icu::Locale::getRoot())); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return toLowerUnicode(a) == toLowerUnicode(b); }

std::string toUpperUnicode(std::string_view text) { return fromUnicode(toUnicode(text).toUpper(icu::Locale::getRoot())); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern would match at every position and never advance, so the text is returned
    // unchanged.
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Searching resumes after the inserted text, so a replacement that contains the pattern,
        // such as "a" to "aa", is not scanned again.
        pos += to.size();
    }
    return text;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            // Every separator yields a part. So "a,,b" gives three parts, a trailing separator
            // gives an empty last part, and an empty text gives one empty part.
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string trimmingTrailingSlash(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

bool isValidUtf8(std::string_view text) { return decodeUtf8(text).has_value(); }

std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeAt(text, pos, cp);
        if (len == 0) return std::nullopt;
        out.push_back(cp);
        pos += len;
    }
    return out;
}

std::string encodeUtf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // For U+00E9, 0xC0 | (0xE9 >> 6) gives C3, and 0x80 | (0xE9 & 0x3F) gives A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) out += encodeUtf8(cp);
    return out;
}

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        char32_t cp = 0;
        const std::size_t len = decodeAt(text, pos, cp);
        // An invalid byte is stepped over alone, so "\xFF" counts as one.
        pos += len == 0 ? 1 : len;
    }
    return count;
}

namespace {

// UTF-16 offsets of the first `limit` grapheme boundaries after the start.
std::vector<int32_t> graphemeEnds(const icu::UnicodeString& u, std::size_t limit) {
    std::vector<int32_t> ends;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // When the iterator cannot be made, the list is empty: prefixGraphemes then returns the whole
    // text and graphemeCount returns 0.
    if (U_FAILURE(status)) return ends;
    it->setText(u);
    it->first();
    // next() returns the offset after each cluster in turn; the loop stops at the end of the text
    // or after limit offsets.
    for (int32_t next = it->next(); next != icu::BreakIterator::DONE && ends.size() < limit; next = it->next()) {
        ends.push_back(next);
    }
    return ends;
}

} // namespace

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    const icu::UnicodeString u = toUnicode(text);
    const auto ends = graphemeEnds(u, count);
    // Fewer clusters than asked for means the text is already short enough, so it is returned
    // whole.
    if (ends.size() < count) return std::string(text);
    return fromUnicode(u.tempSubString(0, ends.back()));
}

std::size_t graphemeCount(std::string_view text) { return graphemeEnds(toUnicode(text), static_cast<std::size_t>(-1)).size(); }

} // namespace quillora
