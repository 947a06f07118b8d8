/*
 * Recovers the final text from a reply to a structured-output request: parseStructuredOutputText
 * strips thought blocks and trims, asks extractJSONObjectText for the first balanced object, and
 * takes that object's "text" field, cleaned the same way, when it parses as an object; otherwise
 * the whole cleaned reply stands as the answer.
 */
#include "ai/tools/structured_output_text.h"

#include "credentials/core/quillora_error.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

namespace quillora {

namespace {

constexpr const char* kMissingTextField =
    "Structured prompt output did not contain JSON with required string field: text";

// Both sides are lowered and the index found in the lowered copy is used on the original text, so
// the lowering must keep every byte at its position; an empty needle matches at the start
// position.
std::size_t findIgnoringCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty())
        return from;
    const std::string lowered = toLowerAscii(text);
    const std::string loweredNeedle = toLowerAscii(needle);
    return lowered.find(loweredNeedle, from);
}

} // namespace

std::string stripThoughtBlocks(std::string_view text) {
    constexpr std::string_view kOpen = "<thought>";
    constexpr std::string_view kClose = "</thought>";
    std::string output;
    std::size_t position = 0;
    // Example: "a<THOUGHT>x</thought>b" appends "a", jumps to just past the close tag, then finds
    // no further open tag and appends "b", giving "ab".
    while (position <= text.size()) {
        const std::size_t open = findIgnoringCase(text, kOpen, position);
        if (open == std::string::npos) {
            output.append(text.substr(position));
            break;
        }
        output.append(text.substr(position, open - position));
        const std::size_t close = findIgnoringCase(text, kClose, open + kOpen.size());
        if (close == std::string::npos)
            break;
        position = close + kClose.size();
    }
    return output;
}

std::optional<std::string> extractJSONObjectText(std::string_view text) {
    const std::size_t start = text.find('{');
    if (start == std::string_view::npos)
        return std::nullopt;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Depth becomes 1 on the first character; for `ok {"text": "a}b"} end` the brace inside the
    // string is skipped and the result is `{"text": "a}b"}`.
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1)
                return std::string(text.substr(start, i - start + 1));
            --depth;
        }
    }
    return std::nullopt;
}

std::string parseStructuredOutputText(std::string_view text) {
    const std::string plain = trimmed(stripThoughtBlocks(text));
    if (const auto objectText = extractJSONObjectText(plain)) {
        // Text that fails to parse, or parses to something other than an object, falls through to
        // the plain reply, braces and all.
        const auto object = parseJsonIfValid(*objectText);
        if (object && object->is_object()) {
            const auto field = object->find("text");
            if (field == object->end() || !field->is_string())
                throw QuilloraError(kMissingTextField);
            return trimmed(stripThoughtBlocks(field->get_ref<const std::string&>()));
        }
    }
    if (plain.empty())
        throw QuilloraError(kMissingTextField);
    return plain;
}

} // namespace quillora
