#pragma once

#include "conversion/replacement_stage.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace quillora {

// The name of a rule document held in memory (the vocabulary editor's draft) in error messages.
inline constexpr std::string_view kInMemoryReplacementDocumentName = "記憶體中的自訂詞彙草稿";

// Validates a replacement-rule document (global_replacements.json) and compiles its two stages.
// The document compiles whole or not at all: every fault throws QuilloraError with one message, and
// `sourceDescription` (the file's path, or kInMemoryReplacementDocumentName) names the document in it.
//
// Format: a root object in the stage form {"Transcription": stage, "FinalOutput": stage}, or the legacy form
// {"Literals": ..., "Regex": ...} that is the final-output stage alone. A stage holds "Literals" (replacement
// text -> non-empty array of source strings, each source once per stage) and "Regex" (an array of
// {"Pattern", "Replacement"} applied in order).
CompiledReplacementDocument compileReplacementDocument(std::string_view bytes, std::string_view sourceDescription);

// The steps, in the order compileReplacementDocument runs them. `value` is null when the key is absent.
std::shared_ptr<const ReplacementStage> compileReplacementStage(const nlohmann::json* value, std::string_view name);
std::vector<LiteralRule> compileLiteralRules(const nlohmann::json* value);
std::vector<RegexRule> compileRegexRules(const nlohmann::json* value);
// Refuses numbered back-references, look-around and named groups outside bracket expressions; `index`
// counts from 1.
void validateCommonRegexPattern(std::string_view pattern, int index);
// "$$" is a dollar sign, "$" with one or two digits a capture group up to `captureCount`.
std::vector<ReplacementPart> parseReplacementTemplate(std::string_view replacementTemplate, int captureCount,
                                                      int ruleIndex);

} // namespace quillora
