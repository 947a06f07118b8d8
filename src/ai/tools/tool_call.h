#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillora {

// One tool call a model asked for. `arguments` is always a JSON object; `raw` is the reply element the call came
// from (a chat "tool_calls" element, a responses "function_call" item or a Gemini content part), unchanged, so it
// can be echoed back to the model as it was sent.
struct ToolCall {
    std::optional<std::string> id;
    std::string name;
    nlohmann::json arguments = nlohmann::json::object();
    std::optional<nlohmann::json> raw;

    bool operator==(const ToolCall&) const = default;
};

// The outcome of one executed call: the tool's name and the text given back to the model.
struct ToolCallResult {
    std::string name;
    std::string output;

    bool operator==(const ToolCallResult&) const = default;
};

} // namespace quillora
