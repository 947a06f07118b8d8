#pragma once

#include <array>
#include <string>
#include <string_view>

// How the on-device model sees a correction: the rendered system prompt becomes a built-in proofreader text (plus
// the user's own rules and the clipboard when asked for), the transcript is wrapped in a task text, and the reply
// loses labels, one pair of quotes and final full stops. The program's internal requests pass unchanged.
namespace quillora::AppleFoundationModelBridge {

extern const std::array<std::string_view, 28> explicitClipboardTriggers;
extern const std::array<std::string_view, 11> unsupportedLocaleTerms;
extern const std::array<std::string_view, 6> onDeviceOutputLabelPrefixes;
// The built-in Traditional Chinese proofreader instructions.
extern const std::string_view onDeviceProofreaderInstructions;
// The rules that follow the guardrail's first sentence, through the guardrail's closing tag.
extern const std::string_view onDeviceGuardrailRules;

// The prompt editor's optimisation request or the open-application resolution request.
bool isMetaOrInternalPrompt(std::string_view prompt);
// The trimmed text under "### User-Requested Transformation" up to the next known section; empty when absent.
std::string extractUserTransformationSection(std::string_view instructions);
bool explicitlyRequestsClipboardOperation(std::string_view prompt, std::string_view instructions);
// Drops every line that asks for a dialect the on-device model does not support.
std::string sanitizeUnsupportedLocaleTriggers(std::string_view text);
// The trimmed text between the first <CLIPBOARD> and the next </CLIPBOARD>; empty when either is missing.
std::string extractClipboardSection(std::string_view instructions);

std::string prepareOnDeviceInstructions(std::string_view instructions, std::string_view prompt, bool hasTools);
std::string prepareOnDevicePrompt(std::string_view prompt, bool hasTools);
std::string cleanOnDeviceOutput(std::string_view text);

} // namespace quillora::AppleFoundationModelBridge
