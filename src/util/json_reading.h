#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillora {

// Far beyond any real settings file, rule file or model reply. Copying, writing and destroying a JSON value
// recurse once per level, so a deeper document from a hostile file or server could overflow the stack.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Whether the arrays and objects of `text` nest deeper than `limit`; strings are skipped, so brackets inside
// them do not count. Text that is not JSON gives an answer the parse then overrules.
bool jsonNestsDeeperThan(std::string_view text, std::size_t limit = kMaxJsonNesting);

// nlohmann::json::parse with the nesting limit: throws nlohmann::json::parse_error for text that is not JSON
// and for text nested deeper than kMaxJsonNesting, before any value is built.
nlohmann::json parseJson(std::string_view text);

// The same without exceptions: nothing for text that is not JSON or is nested too deep.
std::optional<nlohmann::json> parseJsonIfValid(std::string_view text);

} // namespace quillora
