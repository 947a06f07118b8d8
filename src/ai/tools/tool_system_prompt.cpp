/*
 * Appends a section to the system prompt that tells the model how to treat enabled tools and final
 * foreground text. appendToolSystemPrompt decides whether any section is needed and joins its
 * lines. sectionLines picks one of four line sets by whether tools are on and by the tri-state
 * final-output setting.
 */
#include "ai/tools/tool_system_prompt.h"

#include "util/text.h"

#include <vector>

namespace quillora {

namespace {

constexpr const char* kToolsHeading = "### Enabled External Tools";
constexpr const char* kDecisionLine =
    "First decide whether the transcribed user intent is an action command or ordinary dictated text. If it is an "
    "action command that matches an enabled tool, call the most specific matching tool instead of rewriting the "
    "command as text.";
constexpr const char* kOnlyProvidedToolsContinue =
    "Only call the tools provided with this request. If no enabled tool clearly matches the intent, continue "
    "returning only the transformed text.";

std::vector<std::string> sectionLines(bool toolsEnabled, std::optional<bool> allowToolFinalOutput) {
    // Unset setting: successful tool calls return no text for insertion.
    if (!allowToolFinalOutput.has_value()) {
        return {kToolsHeading, kDecisionLine,
                "If you call one or more tools successfully, return no acknowledgement text for insertion into the "
                "foreground app.",
                kOnlyProvidedToolsContinue};
    }
    // Setting true: the model may keep looping over useful results and then return text that still
    // needs inserting.
    if (*allowToolFinalOutput) {
        return {kToolsHeading, kDecisionLine,
                "If a prompt-enabled tool returns useful results, you may continue the tool loop, reason over those "
                "results, and then return only the final text when that text still needs to be inserted. For tools "
                "that already completed the user's request directly, do not add acknowledgement text.",
                kOnlyProvidedToolsContinue};
    }
    // Setting false with tools on: no acknowledgement, and an empty response when no tool fits.
    if (toolsEnabled) {
        return {kToolsHeading, kDecisionLine,
                "This prompt disables final foreground text output entirely, so successful tool calls must return no "
                "acknowledgement text for insertion into the foreground app.",
                "Only call the tools provided with this request. If no enabled tool clearly matches the intent, "
                "return an empty response instead of transformed text."};
    }
    // Setting false with no tool on: only the output policy, with no tool lines.
    return {"### Final Output Policy",
            "This prompt disables final foreground text output. Return an empty response instead of transformed text "
            "or acknowledgements."};
}

} // namespace

std::string appendToolSystemPrompt(const std::string& prompt, const EnabledTools& enabledTools,
                                   std::optional<bool> allowToolFinalOutput) {
    const bool toolsEnabled = enabledTools.any();
    // With no tool on and the setting unset or true, nothing is added and the prompt comes back
    // untrimmed, so the unset and true line sets are only reached with tools on.
    if (!toolsEnabled && allowToolFinalOutput.value_or(true))
        return prompt;
    std::string result = trimmed(prompt);
    result += "\n";
    // The trimmed prompt, a blank line, then each line on its own: "P\n\n### Enabled External
    // Tools\n…".
    for (const auto& line : sectionLines(toolsEnabled, allowToolFinalOutput)) {
        result += "\n";
        result += line;
    }
    return result;
}

} // namespace quillora
