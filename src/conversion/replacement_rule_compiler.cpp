/*
 * Turns a replacement-rule JSON document into compiled stages, rejecting any fault with one
 * QuilloraError. compileReplacementDocument checks the root and picks the stage form or the legacy
 * form. compileReplacementStage builds each stage from compileLiteralRules and compileRegexRules.
 * The regex path runs validateCommonRegexPattern, ICU compilation and parseReplacementTemplate for
 * each rule. Stage errors are rethrown with the stage name in front, so a message reads from the
 * outer context inward.
 */
#include "conversion/replacement_rule_compiler.h"

#include "credentials/core/quillora_error.h"
#include "util/icu_text.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <unicode/parseerr.h>
#include <unicode/utypes.h>

#include <map>
#include <string>

namespace quillora {

namespace {

using nlohmann::json;

// Prefix of every regex error message, carrying the rule's 1-based position.
std::string ruleNumber(int index) {
    return "第 " + std::to_string(index) + " 條 Regex ";
}

// Keys of `object` outside `allowed`, sorted and joined with ", "; empty when there are none.
std::string unknownKeys(const json& object, std::initializer_list<std::string_view> allowed) {
    // Keys come in the object's iteration order, which nlohmann::json's default map keeps sorted,
    // so the joined list is sorted too.
    std::string joined;
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (std::string_view name : allowed)
            known = known || key == name;
        if (known)
            continue;
        if (!joined.empty())
            joined += ", ";
        joined += key;
    }
    return joined;
}

// Returns a pointer into object, or null when the key is absent, which the compile functions read
// as no rules.
const json* member(const json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string icuErrorDescription(UErrorCode status, const UParseError& where) {
    std::string description = u_errorName(status);
    // The offset is appended only when ICU reports a non-negative position.
    if (where.offset >= 0)
        description += " (offset " + std::to_string(where.offset) + ")";
    return description;
}

// ASCII digits only, so full-width digits never start a capture reference.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

CompiledReplacementDocument compileReplacementDocument(std::string_view bytes, std::string_view sourceDescription) {
    const std::string source(sourceDescription);
    json root;
    try {
        root = parseJson(bytes);
    } catch (const json::exception& error) {
        throw QuilloraError("deterministic replacement 設定檔不是有效 JSON：" + source + "：" + error.what());
    }
    // A scalar root is reported as invalid JSON, while an array root fails the next check as the
    // wrong root type.
    if (!root.is_object() && !root.is_array()) {
        throw QuilloraError("deterministic replacement 設定檔不是有效 JSON：" + source +
                            "：the top level must be an object or an array");
    }
    if (!root.is_object())
        throw QuilloraError("deterministic replacement 設定檔根節點必須是 JSON object：" + source);
    if (const std::string unknown = unknownKeys(root, {"Transcription", "FinalOutput", "Literals", "Regex"});
        !unknown.empty()) {
        throw QuilloraError("deterministic replacement 設定檔包含未知欄位：" + unknown);
    }
    // Either stage key selects the stage form; otherwise the root itself is the final-output stage
    // and transcription stays empty, so {} yields two stages without rules.
    const bool stageForm = root.contains("Transcription") || root.contains("FinalOutput");
    if (!stageForm)
        return {ReplacementStage::empty(), compileReplacementStage(&root, "FinalOutput")};
    if (root.contains("Literals") || root.contains("Regex")) {
        throw QuilloraError(
            "deterministic replacement 設定檔不可混用 Transcription/FinalOutput 與舊版 Literals/Regex 格式");
    }
    // An absent stage key gives the shared empty stage, so one of the two keys is enough.
    auto transcription = compileReplacementStage(member(root, "Transcription"), "Transcription");
    auto finalOutput = compileReplacementStage(member(root, "FinalOutput"), "FinalOutput");
    return {std::move(transcription), std::move(finalOutput)};
}

std::shared_ptr<const ReplacementStage> compileReplacementStage(const json* value, std::string_view name) {
    if (value == nullptr)
        return ReplacementStage::empty();
    const std::string stageName(name);
    if (!value->is_object())
        throw QuilloraError(stageName + " 必須是 JSON object");
    if (const std::string unknown = unknownKeys(*value, {"Literals", "Regex"}); !unknown.empty()) {
        throw QuilloraError(stageName + " 包含未知欄位：" + unknown);
    }
    auto stage = std::make_shared<ReplacementStage>();
    try {
        // Any error from the nested compilers is rewrapped with the stage name in front, and
        // nothing of the stage is returned.
        stage->literalRules = LiteralRuleMatcher(compileLiteralRules(member(*value, "Literals")));
        stage->regexRules = compileRegexRules(member(*value, "Regex"));
    } catch (const QuilloraError& error) {
        throw QuilloraError(stageName + " replacement 設定無效：" + error.message());
    }
    return stage;
}

std::vector<LiteralRule> compileLiteralRules(const json* value) {
    if (value == nullptr)
        return {};
    if (!value->is_object())
        throw QuilloraError("Literals 必須是 replacement 對應 source 字串陣列的 JSON object");
    // Keyed by source, so a source listed twice in the stage is caught whether under one
    // replacement or two; iteration is in sorted source order.
    std::map<std::string, std::string> replacementBySource;
    // The JSON object maps each replacement to its sources, so one replacement may have many
    // sources while each source has exactly one replacement.
    for (const auto& [replacement, sources] : value->items()) {
        if (!sources.is_array()) {
            throw QuilloraError("replacement「" + replacement + "」的 literal sources 必須是字串陣列");
        }
        if (sources.empty())
            throw QuilloraError("replacement「" + replacement + "」的 literal source 陣列不可為空");
        for (const json& element : sources) {
            if (!element.is_string()) {
                throw QuilloraError("replacement「" + replacement + "」的 literal source 必須是字串");
            }
            const auto& source = element.get_ref<const std::string&>();
            if (isBlank(source))
                throw QuilloraError("literal source 不可為空白字串");
            // Example: {"A": ["x"], "B": ["x"]} fails as a conflict naming A and B, while {"A":
            // ["x", "x"]} fails as a duplicate.
            const auto [existing, inserted] = replacementBySource.emplace(source, replacement);
            if (inserted)
                continue;
            if (existing->second == replacement)
                throw QuilloraError("literal source 重複：" + source);
            throw QuilloraError("literal source 對應衝突：" + source + " 同時對應「" + existing->second + "」與「" +
                                replacement + "」");
        }
    }
    // Rules leave in sorted source order; LiteralRuleMatcher then re-sorts them longest source
    // first.
    std::vector<LiteralRule> rules;
    rules.reserve(replacementBySource.size());
    for (auto& [source, replacement] : replacementBySource)
        rules.push_back(LiteralRule{source, replacement});
    return rules;
}

std::vector<RegexRule> compileRegexRules(const json* value) {
    if (value == nullptr)
        return {};
    if (!value->is_array())
        throw QuilloraError("Regex 必須是規則陣列");
    std::vector<RegexRule> rules;
    int index = 0;
    // index is incremented before any check, so every message names the rule's position in the
    // array, counting from 1.
    for (const json& element : *value) {
        ++index;
        const std::string rule = ruleNumber(index);
        if (!element.is_object())
            throw QuilloraError(rule + "規則必須是 JSON object");
        if (const std::string unknown = unknownKeys(element, {"Pattern", "Replacement"}); !unknown.empty()) {
            throw QuilloraError(rule + "規則包含未知欄位：" + unknown);
        }
        const json* pattern = member(element, "Pattern");
        if (pattern == nullptr || !pattern->is_string())
            throw QuilloraError(rule + "規則缺少字串 Pattern");
        const json* replacement = member(element, "Replacement");
        if (replacement == nullptr || !replacement->is_string()) {
            throw QuilloraError(rule + "規則缺少字串 Replacement");
        }
        const auto& patternText = pattern->get_ref<const std::string&>();
        if (isBlank(patternText))
            throw QuilloraError(rule + "pattern 不可為空白字串");
        // The textual checks run before ICU compilation, so the refused features get their own
        // messages instead of being accepted by ICU.
        validateCommonRegexPattern(patternText, index);

        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        const auto unicodePattern = toUnicode(patternText);
        // Flags 0 keep ICU's default matching behaviour, which is what RegexRule describes.
        std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(unicodePattern, 0, where, status));
        if (U_FAILURE(status) || compiled == nullptr) {
            throw QuilloraError(rule + "pattern 無法編譯：" + icuErrorDescription(status, where));
        }
        // The matcher over an empty string only serves to ask groupCount; if it fails,
        // captureCount is 0 and any $1 or higher in the template is refused.
        const icu::UnicodeString nothing;
        const std::unique_ptr<icu::RegexMatcher> probe(compiled->matcher(nothing, status));
        const int captureCount = U_SUCCESS(status) && probe ? probe->groupCount() : 0;
        auto parts = parseReplacementTemplate(replacement->get_ref<const std::string&>(), captureCount, index);
        rules.push_back(RegexRule{std::move(compiled), std::move(parts)});
    }
    return rules;
}

// Scans the pattern bytes once, tracking whether it is inside a bracket expression; a backslash
// skips the next byte, so escaped brackets or parentheses never change the state. Example: "[\1]"
// passes, while "(a)\1" is refused.
void validateCommonRegexPattern(std::string_view pattern, int index) {
    const std::string rule = ruleNumber(index);
    bool inBrackets = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (!inBrackets && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
                throw QuilloraError(rule + "pattern 不支援 pattern backreference");
            }
            ++i;
        } else if (c == '[') {
            inBrackets = true;
        } else if (c == ']') {
            inBrackets = false;
        } else if (c == '(' && !inBrackets && i + 1 < pattern.size() && pattern[i + 1] == '?') {
            const std::string_view here = pattern.substr(i);
            // Look-around is checked first because "(?<=" and "(?<!" also start with "(?<" and
            // would otherwise be reported as named groups.
            if (startsWith(here, "(?=") || startsWith(here, "(?!") || startsWith(here, "(?<=") ||
                startsWith(here, "(?<!")) {
                throw QuilloraError(rule + "pattern 不支援 look-around");
            }
            if (startsWith(here, "(?P<") || startsWith(here, "(?'") || startsWith(here, "(?<")) {
                throw QuilloraError(rule + "pattern 不支援命名擷取群組");
            }
            // Other "(?" groups, such as "(?:" or inline flags, pass.
            ++i;
        }
    }
}

// Splits the template into literal runs and capture references, flushing the pending literal at
// every dollar sign. Example: "$1-$$5" with captureCount 1 gives capture 1, literal "-" and
// literal "$5".
std::vector<ReplacementPart> parseReplacementTemplate(std::string_view replacementTemplate, int captureCount,
                                                      int ruleIndex) {
    const std::string rule = ruleNumber(ruleIndex);
    std::vector<ReplacementPart> parts;
    std::string literal;
    const auto flushLiteral = [&] {
        if (literal.empty())
            return;
        // A moved-from string's content is unspecified, so clear makes literal a usable empty
        // string again.
        parts.push_back(ReplacementPart::literal(std::move(literal)));
        literal.clear();
    };
    const std::string_view t = replacementTemplate;
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] != '$') {
            literal.push_back(t[i]);
            ++i;
            continue;
        }
        flushLiteral();
        if (i + 1 >= t.size())
            throw QuilloraError(rule + "replacement template 不能以單獨的 $ 結尾");
        if (t[i + 1] == '$') {
            literal.push_back('$');
            i += 2;
            continue;
        }
        if (!isDigit(t[i + 1]))
            throw QuilloraError(rule + "replacement template 的 $ 後只能接 $ 或 0 至 99");
        // At most two digits are read, and a third digit is an error rather than literal text:
        // "$100" is refused while "$10a" is group 10 followed by "a".
        std::size_t end = i + 2;
        if (end < t.size() && isDigit(t[end]))
            ++end;
        if (end < t.size() && isDigit(t[end])) {
            throw QuilloraError(rule + "replacement template 的擷取群組編號僅支援 $0 至 $99");
        }
        const std::string_view digits = t.substr(i + 1, end - i - 1);
        // digits holds one or two ASCII digits, so stoi cannot fail and the group is 0 to 99; $0,
        // the whole match, is always allowed.
        const int group = std::stoi(std::string(digits));
        if (group > captureCount) {
            throw QuilloraError(rule + "replacement template 參照不存在的擷取群組 $" + std::string(digits));
        }
        parts.push_back(ReplacementPart::capture(group));
        i = end;
    }
    flushLiteral();
    return parts;
}

} // namespace quillora
