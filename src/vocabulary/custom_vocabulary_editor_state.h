#pragma once

#include "config/app_config.h"
#include "conversion/custom_vocabulary_document_draft.h"
#include "conversion/output_conversion_pipeline.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// One row of the vocabulary page's rule list.
struct DisplayedRule {
    std::string id;
    std::string title;
    std::string searchableText;
    bool operator==(const DisplayedRule&) const = default;
};

// What the vocabulary page decides without widgets: the draft of the replacement-rule file against what was
// loaded, the guarded save, the rule list and the preview. The file is read once, at construction.
class CustomVocabularyEditorState {
public:
    CustomVocabularyEditorState(std::filesystem::path file, OutputConversionOptions options);

    const std::filesystem::path& file() const { return file_; }
    // The reason the file could not be loaded; while set the page is read-only.
    const std::optional<std::string>& loadError() const { return loadError_; }
    const CustomVocabularyDocumentDraft& draft() const { return draft_; }
    // Every change of the draft goes through here, so the preview knows when to build its pipeline again.
    CustomVocabularyDocumentDraft& editDraft();

    bool hasUnsavedChanges() const { return draft_ != loadedDocument_; }
    // Throws QuilloraError: the load error, or the document model's refusal of the draft.
    void validateDraft() const;
    // Writes a dirty draft when the file still holds what was loaded or last saved; true when it wrote.
    bool saveDraftIfNeeded();

    // Writes an editor's texts into the rule of that id; an unknown id changes nothing.
    void commitLiteral(CustomVocabularyStage stage, std::string_view id, std::string_view replacement,
                       std::string_view sourcesText);
    void commitRegex(CustomVocabularyStage stage, std::string_view id, std::string_view pattern,
                     std::string_view replacement);

    // The rules of one list, filtered by a query (trimmed; case-insensitive containment).
    std::vector<DisplayedRule> displayedRules(CustomVocabularyStage stage, CustomVocabularyRuleKind kind,
                                              std::string_view query) const;

    struct Preview {
        enum class Kind { empty, result, error } kind = Kind::empty;
        std::string text;
        bool operator==(const Preview&) const = default;
    };
    // The input run through the selected stage of the whole draft, as dictation would run it. The pipeline is
    // built again only after the draft changed.
    Preview preview(std::string_view input, CustomVocabularyStage stage);

    // Source lines of the sources editor: one per line that is not blank, kept as typed.
    static std::vector<std::string> sourcesFromText(std::string_view text);

private:
    std::filesystem::path file_;
    OutputConversionOptions options_;
    std::optional<std::string> loadedFileData_;
    CustomVocabularyDocumentDraft loadedDocument_;
    CustomVocabularyDocumentDraft draft_;
    std::optional<std::string> loadError_;

    std::uint64_t revision_ = 0;
    std::optional<std::uint64_t> builtRevision_;
    std::shared_ptr<const OutputConversionPipeline> pipeline_;
    std::string pipelineError_;
};

} // namespace quillora
