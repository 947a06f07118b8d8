#pragma once

#include "ai/tools/tool_call.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace quillora {

// The tool calls of a decoded reply, in reply order. `reply` counts as absent unless it is a JSON object (a
// reply whose top level is an array has no calls). Throws QuilloraError for a call without a usable name, and
// the argument errors of parseToolArguments; a parser that throws gives no calls at all.
std::vector<ToolCall> parseChatToolCalls(const nlohmann::json& reply);
std::vector<ToolCall> parseResponsesToolCalls(const nlohmann::json& reply);
std::vector<ToolCall> parseGeminiToolCalls(const nlohmann::json& reply);

// A call's arguments as a JSON object: a null (absent) value, blank text or a value of another kind gives {};
// text is read as JSON and must hold an object ("Tool call arguments must be a JSON object"), and text that is
// not JSON throws the reader's error.
nlohmann::json parseToolArguments(const nlohmann::json& value);

} // namespace quillora
