/*
 * Decides, after each round of tool calls, whether the tool loop ends and whether the final text
 * may still be typed into the foreground application. isAgentOpenShortcut serves the stop rule, so
 * a send_keys chord that opens an agent keeps the loop going.
 */
#include "ai/tools/tool_loop_rules.h"

#include "util/text.h"

#include <algorithm>

namespace quillora {

bool toolResultsStopToolLoop(const std::vector<ToolCall>& toolCalls, const std::vector<ToolCallResult>& results) {
    const std::size_t pairs = std::min(toolCalls.size(), results.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto& name = results[i].name;
        // The first pair that stops the loop decides; later pairs are not looked at.
        if (name == "smart_paste")
            return true;
        if (name != "send_keys")
            continue;
        const auto& call = toolCalls[i];
        const auto keys = call.arguments.find("keys");
        // The chord is read from the call at the same index, so a send_keys result paired with a
        // call of another name stops the loop.
        const bool agentOpen = call.name == "send_keys" && keys != call.arguments.end() && keys->is_string() &&
                               isAgentOpenShortcut(keys->get_ref<const std::string&>());
        if (!agentOpen)
            return true;
    }
    return false;
}

bool toolResultsSuppressForegroundInjection(const std::vector<ToolCallResult>& results, bool allowToolFinalOutput) {
    return std::any_of(results.begin(), results.end(), [&](const ToolCallResult& result) {
        if (result.name == "read")
            return false;
        // An empty result list never suppresses.
        return result.name == "send_keys" || result.name == "smart_paste" || !allowToolFinalOutput;
    });
}

bool isAgentOpenShortcut(std::string_view keys) {
    std::vector<std::string> pieces;
    for (const auto& piece : split(keys, '+')) {
        // Pieces are trimmed, lowercased, empty ones dropped: "Ctrl + Shift + Period" and
        // "ctrl++shift+z" match, but order counts, so "shift+ctrl+z" does not.
        auto normalized = toLowerUnicode(trimmed(piece));
        if (!normalized.empty())
            pieces.push_back(std::move(normalized));
    }
    const std::vector<std::string> period{"ctrl", "shift", "period"};
    const std::vector<std::string> z{"ctrl", "shift", "z"};
    return pieces == period || pieces == z;
}

} // namespace quillora
