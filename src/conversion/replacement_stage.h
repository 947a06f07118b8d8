#pragma once

#include "conversion/literal_rule_matcher.h"

#include <unicode/regex.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quillora {

// One piece of a regex rule's replacement template: literal text, or the text of a capture group (0 to 99).
struct ReplacementPart {
    struct Capture {
        int group = 0;
        bool operator==(const Capture&) const = default;
    };
    std::variant<std::string, Capture> value;

    static ReplacementPart literal(std::string text) { return ReplacementPart{std::move(text)}; }
    static ReplacementPart capture(int group) { return ReplacementPart{Capture{group}}; }
    bool operator==(const ReplacementPart&) const = default;
};

// A compiled regular-expression rule: case-sensitive, "." not matching line breaks, anchors only at the ends
// of the whole text. The pattern is shared; every use makes its own matcher.
struct RegexRule {
    std::shared_ptr<const icu::RegexPattern> regex;
    std::vector<ReplacementPart> replacement;
};

// The compiled rules of one stage: literal rules in matching order (longest source first), regex rules in
// file order.
struct ReplacementStage {
    LiteralRuleMatcher literalRules;
    std::vector<RegexRule> regexRules;

    // The one shared stage without rules.
    static const std::shared_ptr<const ReplacementStage>& empty();
};

// Both stages of one rule document.
struct CompiledReplacementDocument {
    std::shared_ptr<const ReplacementStage> transcription;
    std::shared_ptr<const ReplacementStage> finalOutput;
};

} // namespace quillora
