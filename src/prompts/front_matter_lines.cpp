/*
 * Splits a prompt document into front matter and body, and reads single front-matter lines into
 * keys and values. The document is normalised first so that every line break is LF. That lets the
 * split look only for "---\n" and "\n---". The key check expects upper-case, underscore keys such
 * as normalizedFrontMatterKey returns.
 */
#include "prompts/front_matter_lines.h"

#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// "---" and LF: the opening line; the closing LF is searched from here on.
constexpr std::size_t kFrontMatterStart = 4;

// Tab is listed separately because ICU gives it a control category. LF and CR are control
// characters too, so they are never trimmed.
bool isSpaceCharacter(UChar32 c) { return c == U'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

} // namespace

std::string normalizedPromptDocumentText(std::string_view document) {
    if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
    std::string out;
    out.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        if (document[i] == '\r') {
            out.push_back('\n');
            // A CR directly followed by LF yields one LF, so "a\r\nb" becomes "a\nb", not
            // "a\n\nb".
            if (i + 1 < document.size() && document[i + 1] == '\n') ++i;
        } else {
            out.push_back(document[i]);
        }
    }
    return out;
}

PromptDocumentSections splitPromptDocument(std::string_view document) {
    std::string text = normalizedPromptDocumentText(document);
    if (!text.starts_with("---\n")) return {std::nullopt, std::move(text)};
    // The opening line is plain ASCII, so byte offset 4 is also character position 4.
    const auto close = text.find("\n---", kFrontMatterStart);
    if (close == std::string::npos) return {std::nullopt, std::move(text)};
    // Example: "---\na: 1\n---\nBody" finds close at 8, which gives front matter "a: 1" and body
    // "\nBody". The body starts right after the three dashes, so anything after them on the
    // closing line stays in the body.
    return {text.substr(kFrontMatterStart, close - kFrontMatterStart), text.substr(close + 4)};
}

std::optional<std::string> userPromptFrontMatter(std::string_view document) {
    return splitPromptDocument(document).frontMatter;
}

std::string trimmedSpaces(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // A malformed UTF-8 sequence gives a negative c and stops trimming there, so the result
        // never cuts into such bytes.
        if (c < 0 || !isSpaceCharacter(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isSpaceCharacter(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string strippingEnclosingQuotes(std::string_view text) {
    const auto isQuote = [](char c) { return c == '"' || c == '\''; };
    while (!text.empty() && isQuote(text.front())) text.remove_prefix(1);
    while (!text.empty() && isQuote(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::string> normalizedFrontMatterKey(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Example: " api-key : x" gives "API_KEY". Only the first colon splits, so a key never
    // contains a colon.
    return replaceAll(toUpperUnicode(trimmedSpaces(line.substr(0, colon))), "-", "_");
}

std::optional<std::string> promptFrontMatterValue(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return strippingEnclosingQuotes(trimmed(line.substr(colon + 1)));
}

bool isAPIKeyFrontMatterKey(std::string_view key) {
    if (key.ends_with("_API_KEY_ENV") || key == "API_KEY_ENV") return false;
    // Example: "OPENAI_API_KEY" and "SECRET_KEY" count, and "OPENAI_API_KEY_ENV" does not.
    // "QUILLORA_CUSTOM_HOTKEY" does not count either, because no underscore comes right before its
    // final "KEY".
    return key.find("API_KEY") != std::string_view::npos || key.ends_with("_KEY") || key == "KEY";
}

} // namespace quillora
