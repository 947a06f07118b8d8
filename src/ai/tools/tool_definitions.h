#pragma once

#include "ai/tools/core/enabled_tools.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace quillora {

// The enabled tools as offered in each request style, in catalogue order; empty when no tool is on, in which
// case callers send no "tools" key at all.

// {"type": "function", "function": {"name", "description", "parameters"}}
std::vector<nlohmann::json> chatToolDefinitions(const EnabledTools& enabledTools);
// {"type": "function", "name", "description", "parameters"}
std::vector<nlohmann::json> responsesToolDefinitions(const EnabledTools& enabledTools);
// {"name", "description", "parameters"} without "additionalProperties", which Gemini refuses.
std::vector<nlohmann::json> geminiFunctionDeclarations(const EnabledTools& enabledTools);

} // namespace quillora
