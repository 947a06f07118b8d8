#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace quillora {

// Reads a model reply or a tool's JSON text, whose top level must be an object or an array.
// Throws nlohmann::json::parse_error for text that is not JSON (invalid UTF-8 included) and QuilloraError
// for a bare string, number, boolean or null at the top.
nlohmann::json readJsonObjectOrArray(std::string_view text);

} // namespace quillora
