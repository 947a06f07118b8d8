#pragma once

#include "ai/tools/tool_call.h"

#include <string_view>
#include <vector>

namespace quillora {

// Whether the tool loop must end after an iteration: a "smart_paste" result, or a "send_keys" result whose call
// is not a send_keys call with an agent-open shortcut. Calls and results are paired by position as far as the
// shorter list goes.
bool toolResultsStopToolLoop(const std::vector<ToolCall>& toolCalls, const std::vector<ToolCallResult>& results);

// Whether the correction's text must not be typed into the foreground application after these results:
// "send_keys" and "smart_paste" always suppress; with `allowToolFinalOutput` false every tool but "read" does.
bool toolResultsSuppressForegroundInjection(const std::vector<ToolCallResult>& results, bool allowToolFinalOutput);

// True exactly for the chords ctrl+shift+period and ctrl+shift+z (any case, blanks around "+"), which open an
// agent and leave the loop running.
bool isAgentOpenShortcut(std::string_view keys);

} // namespace quillora
