#pragma once

#include "util/environment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Text parsers shared by the QUILLORA_* environment layer, the prompt documents and the editors. Each throws
// QuilloraError with the message the user sees.

// The variable's value trimmed, or nothing when it is missing or blank.
std::optional<std::string> envTrim(const std::string& name, const Environment& env);

// "true", "1", "yes", "on", "enabled" / "false", "0", "no", "off", "disabled", any letter case.
bool parseBoolSetting(std::string_view variableName, std::string_view text);
// An integer from 1 to 10.
std::int64_t parseToolCallLoopLimit(std::string_view text);
// A non-negative integer of milliseconds.
std::int64_t parseOutputPreviewDisplayMs(std::string_view text);
// An integer from 5 to 300 seconds.
std::int64_t parseAPIRequestTimeoutSeconds(std::string_view text);
// QUILLORA_OFFLINE: on exactly for "true" or "1" (trimmed, any case). Never throws.
bool parseQuilloraOffline(std::string_view text);
// QUILLORA_OFFLINE of the running process, read anew on each call. Never throws.
bool processOfflineMode();

// A decimal integer after trimming: optional sign, ASCII digits, within 64 bits; nothing else.
std::optional<std::int64_t> parseIntegerText(std::string_view text);

} // namespace quillora
