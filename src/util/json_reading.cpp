/*
 * Guards parsing with a pre-scan that counts open brackets outside strings. Only text whose
 * nesting stays within kMaxJsonNesting reaches nlohmann::json's parser, so an over-deep document
 * is never built.
 */
#include "util/json_reading.h"

#include <string>

namespace quillora {

namespace {

// The byte offset where the nesting passes `limit`, if it does.
std::optional<std::size_t> tooDeepAt(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next byte, so an escaped quote does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // Example with limit 2: in "[[[", the third '[' at offset 2 makes the depth 3, and
            // offset 2 is returned.
            if (++depth > limit)
                return i;
            break;
        case ']':
        case '}':
            // Extra closers never take the depth below zero; the parser rejects such text
            // afterwards.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

} // namespace

bool jsonNestsDeeperThan(std::string_view text, std::size_t limit) {
    return tooDeepAt(text, limit).has_value();
}

nlohmann::json parseJson(std::string_view text) {
    if (const auto offset = tooDeepAt(text, kMaxJsonNesting)) {
        // The offset is turned into a one-based byte position for the error.
        throw nlohmann::json::parse_error::create(
            101, *offset + 1, "JSON nested deeper than " + std::to_string(kMaxJsonNesting) + " levels", nullptr);
    }
    return nlohmann::json::parse(text);
}

std::optional<nlohmann::json> parseJsonIfValid(std::string_view text) {
    if (jsonNestsDeeperThan(text))
        return std::nullopt;
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace quillora
