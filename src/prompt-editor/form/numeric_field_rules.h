#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The three whole-number fields of the prompt editor, by front-matter key. A rule's check throws the
// settings parser's error, whose message explains the problem.
struct NumericFieldValidationRule {
    std::string title;
    std::function<void(std::string_view)> validate;
};
const std::map<std::string, NumericFieldValidationRule, std::less<>>& numericFieldValidationRules();

// Why a field's text is refused: the alert's message ("<title> 格式錯誤") and informative text.
struct NumericFieldProblem {
    std::string message;
    std::string informativeText;
    bool operator==(const NumericFieldProblem&) const = default;
};
// None for a valid text, a blank one, or a key without a rule.
std::optional<NumericFieldProblem> numericFieldProblem(std::string_view key, std::string_view text);

} // namespace quillora
