/*
 * Maps the three numeric front-matter keys to a display title and a check that runs the settings
 * parser. A thrown parse error is turned into the alert text shown for the field.
 */
#include "prompt-editor/form/numeric_field_rules.h"

#include "config/settings_environment.h"
#include "util/text.h"

#include <exception>

namespace quillora {

const std::map<std::string, NumericFieldValidationRule, std::less<>>& numericFieldValidationRules() {
    // Built once on first use; the std::less<> comparator lets find take a string_view key without
    // building a std::string.
    static const std::map<std::string, NumericFieldValidationRule, std::less<>> rules{
        {"QUILLORA_API_REQUEST_TIMEOUT_SECONDS",
         {"API 請求逾時（秒）", [](std::string_view text) { parseAPIRequestTimeoutSeconds(text); }}},
        {"QUILLORA_TOOL_CALL_LOOP_LIMIT",
         {"工具迴圈上限", [](std::string_view text) { parseToolCallLoopLimit(text); }}},
        {"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS",
         {"輸出預覽顯示時間(ms)", [](std::string_view text) { parseOutputPreviewDisplayMs(text); }}},
    };
    return rules;
}

std::optional<NumericFieldProblem> numericFieldProblem(std::string_view key, std::string_view text) {
    const auto& rules = numericFieldValidationRules();
    const auto rule = rules.find(key);
    if (rule == rules.end())
        return std::nullopt;
    // The text is trimmed before checking, so a value of only spaces counts as blank and is never
    // refused.
    const std::string value = trimmed(text);
    if (value.empty())
        return std::nullopt;
    try {
        rule->second.validate(value);
        return std::nullopt;
    } catch (const std::exception& error) {
        // For the loop-limit key the message is "工具迴圈上限 格式錯誤"; the informative text is the
        // parser's own exception message.
        return NumericFieldProblem{rule->second.title + " 格式錯誤", error.what()};
    }
}

} // namespace quillora
