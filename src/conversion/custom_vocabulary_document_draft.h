#pragma once

#include "conversion/custom_vocabulary_rules.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The editable form of the replacement-rule file. It may hold what the file format forbids (blank sources,
// an invalid pattern); serialisation refuses such a draft, so only a document that will load is written.
struct CustomVocabularyDocumentDraft {
    CustomVocabularyStageDraft transcription;
    CustomVocabularyStageDraft finalOutput;

    static CustomVocabularyDocumentDraft empty() { return {}; }

    CustomVocabularyStageDraft& stage(CustomVocabularyStage which);
    const CustomVocabularyStageDraft& stage(CustomVocabularyStage which) const;

    // Appends a blank rule (a literal rule has one empty source) and returns its id.
    std::string addRule(CustomVocabularyStage stage, CustomVocabularyRuleKind kind);
    // Removes every rule with the id from that list; an unknown id changes nothing.
    void removeRule(std::string_view id, CustomVocabularyStage stage, CustomVocabularyRuleKind kind);
    // Swaps the regex rule with the one `offset` places away when that position exists.
    void moveRegex(std::string_view id, CustomVocabularyStage stage, int offset);

    // The rule file's bytes: the stage form with both stages and both keys, pretty-printed with sorted keys and
    // a final line feed, proven to compile. Throws QuilloraError.
    std::string serializedData() const;
    // No data (no file) gives the empty document. Only a document that compiles loads; literal rules come in
    // the order of their replacement texts, regex rules in file order. Throws QuilloraError.
    static CustomVocabularyDocumentDraft load(std::optional<std::string_view> data);

    bool operator==(const CustomVocabularyDocumentDraft&) const = default;
};

} // namespace quillora
