#pragma once

#include "ai/tools/core/enabled_tools.h"
#include "ai/tools/tool_call.h"
#include "output/tool_host.h"

#include <functional>
#include <stop_token>

namespace quillora {

// Runs one tool call through the host after the prompt's switches and the offline rule allow it, and gives the
// text for the model; throws the reason when the call cannot run. The tool loops take it as a parameter, so a
// loop can be driven by any executor (the built-in tools in the application, scripted ones in tests).
using ToolCallExecutor = std::function<ToolCallResult(const EnabledTools& enabledTools, ToolHost& host,
                                                      const ToolCall& call, bool offlineMode, std::stop_token stop)>;

} // namespace quillora
