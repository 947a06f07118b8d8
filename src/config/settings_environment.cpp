/*
 * Turns settings text into integers and booleans and throws QuilloraError with the user-facing
 * message when the text does not fit. parseIntegerText is the strict base shared by the integer
 * parsers, which then apply the ranges from settings_validation.
 */
#include "config/settings_environment.h"

#include "config/settings_validation.h"
#include "credentials/core/quillora_error.h"
#include "util/environment.h"
#include "util/text.h"

#include <charconv>

namespace quillora {

std::optional<std::string> envTrim(const std::string& name, const Environment& env) {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return nilIfEmpty(trimmed(it->second));
}

// Examples: " -7 " gives -7 and "+42" gives 42. "+", "", "1e3" and "99999999999999999999" give
// nothing, the last because from_chars reports it out of range.
std::optional<std::int64_t> parseIntegerText(std::string_view text) {
    const std::string value = trimmed(text);
    std::size_t digitsStart = 0;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) digitsStart = 1;
    // Also keeps an empty value from reaching the value[0] read below.
    if (digitsStart == value.size()) return std::nullopt;
    for (std::size_t i = digitsStart; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') return std::nullopt;
    }
    // from_chars takes a "-" but not a "+".
    const char* first = value.data() + (value[0] == '+' ? 1 : 0);
    const char* last = value.data() + value.size();
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) return std::nullopt;
    return number;
}

bool parseBoolSetting(std::string_view variableName, std::string_view text) {
    // Compared after lowercasing and trimming, so " YES " is true. Anything else, empty text
    // included, throws.
    const std::string value = toLowerUnicode(trimmed(text));
    if (value == "true" || value == "1" || value == "yes" || value == "on" || value == "enabled") return true;
    if (value == "false" || value == "0" || value == "no" || value == "off" || value == "disabled") return false;
    throw QuilloraError("Boolean setting " + std::string(variableName) + " must be true or false");
}

std::int64_t parseToolCallLoopLimit(std::string_view text) {
    const auto limit = parseIntegerText(text);
    if (!limit) throw QuilloraError("Tool call loop limit must be an integer: " + trimmed(text));
    validateToolCallLoopLimit(*limit);
    return *limit;
}

std::int64_t parseOutputPreviewDisplayMs(std::string_view text) {
    const auto milliseconds = parseIntegerText(text);
    if (!milliseconds) throw QuilloraError("輸出預覽顯示毫秒數必須是整數：" + trimmed(text));
    // Only negatives are rejected, so there is no upper bound.
    if (*milliseconds < 0) throw QuilloraError("輸出預覽顯示毫秒數不能小於 0：" + std::to_string(*milliseconds));
    return *milliseconds;
}

std::int64_t parseAPIRequestTimeoutSeconds(std::string_view text) {
    const auto seconds = parseIntegerText(text);
    if (!seconds) throw QuilloraError("LLM API timeout must be an integer: " + trimmed(text));
    validateAPIRequestTimeoutSeconds(*seconds);
    return *seconds;
}

bool parseQuilloraOffline(std::string_view text) {
    const std::string value = toLowerUnicode(trimmed(text));
    // Stricter than parseBoolSetting: "yes" or "on" leaves offline mode off instead of throwing.
    return value == "true" || value == "1";
}

// A missing variable reads as empty text, which means off.
bool processOfflineMode() { return parseQuilloraOffline(processEnvironmentValue("QUILLORA_OFFLINE").value_or("")); }

} // namespace quillora
