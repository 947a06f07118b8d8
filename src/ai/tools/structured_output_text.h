#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The final text of a reply to a request that asked for the structured output {"text": ...}: thought blocks
// removed and trimmed; when the reply holds a JSON object, its string "text" (thought blocks removed, trimmed);
// otherwise the plain reply. Throws QuilloraError "Structured prompt output did not contain JSON with required
// string field: text" when an object lacks a string "text" or nothing is left.
std::string parseStructuredOutputText(std::string_view text);

// Removes every "<thought>" ... "</thought>" block (tags in any letter case); an unclosed block runs to the end.
std::string stripThoughtBlocks(std::string_view text);

// The first balanced JSON object in the text, from its "{" through the matching "}"; braces inside strings do
// not count. None when there is no "{" or the object is not closed.
std::optional<std::string> extractJSONObjectText(std::string_view text);

} // namespace quillora
