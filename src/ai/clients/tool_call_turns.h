#pragma once

#include "ai/tools/tool_call.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace quillora {

// How a model's tool calls and their results go back into the next request of each style. Positions are
// 1-based; calls and results pair up from the start of both lists.

// The call's trimmed id, or "call_" + position when it has none.
std::string toolCallID(const ToolCall& call, std::size_t fallbackIndex);

// One chat "tool_calls" element: the call's raw element (with an id filled in when it lacks one), or one
// built from the name and the arguments.
nlohmann::json chatToolCallPayload(const ToolCall& call, std::size_t fallbackIndex);
// One responses "function_call" input item, the same with "call_id".
nlohmann::json responsesFunctionCallPayload(const ToolCall& call, std::size_t fallbackIndex);

// Appends the assistant turn listing every call, then one "tool" turn per paired result, to "messages".
void appendChatToolResults(nlohmann::json& body, const std::vector<ToolCall>& toolCalls,
                           const std::vector<ToolCallResult>& results);
// Appends a function_call item and its function_call_output per paired call, to "input".
void appendResponsesToolResults(nlohmann::json& body, const std::vector<ToolCall>& toolCalls,
                                const std::vector<ToolCallResult>& results);
// Appends a model turn echoing the calls' raw parts (when any has one), then one user turn with a
// functionResponse per paired result, to "contents".
void appendGeminiToolResults(nlohmann::json& body, const std::vector<ToolCall>& toolCalls,
                             const std::vector<ToolCallResult>& results);

// A call as the archive and the tool trace show it: {"id" (or null), "name", "arguments"}, plus "raw" when set.
nlohmann::json toolCallJSON(const ToolCall& call);

} // namespace quillora
