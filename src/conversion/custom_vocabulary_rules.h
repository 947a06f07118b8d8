#pragma once

#include <array>
#include <string>
#include <vector>

namespace quillora {

// The two stages of the rule file as the vocabulary editor names them.
enum class CustomVocabularyStage { transcription = 0, finalOutput = 1 };
inline constexpr std::array kCustomVocabularyStages{CustomVocabularyStage::transcription,
                                                    CustomVocabularyStage::finalOutput};

enum class CustomVocabularyRuleKind { literal = 0, regex = 1 };
inline constexpr std::array kCustomVocabularyRuleKinds{CustomVocabularyRuleKind::literal,
                                                       CustomVocabularyRuleKind::regex};

// The ids are made when a rule is created or loaded and never written to the file; they let the editor keep
// its selection across edits. Equality includes the id.
struct CustomVocabularyLiteralRule {
    std::string id;
    std::string replacement;
    std::vector<std::string> sources;
    bool operator==(const CustomVocabularyLiteralRule&) const = default;
};

struct CustomVocabularyRegexRule {
    std::string id;
    std::string pattern;
    std::string replacement;
    bool operator==(const CustomVocabularyRegexRule&) const = default;
};

struct CustomVocabularyStageDraft {
    std::vector<CustomVocabularyLiteralRule> literals;
    std::vector<CustomVocabularyRegexRule> regex;
    bool operator==(const CustomVocabularyStageDraft&) const = default;
};

} // namespace quillora
