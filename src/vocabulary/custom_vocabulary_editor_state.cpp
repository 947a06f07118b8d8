/*
 * Holds the vocabulary editor's draft next to the document and the raw bytes as they were loaded.
 * From these it can tell unsaved changes and notice outside edits before writing. The constructor
 * reads the file once. editDraft and the commit methods bump a revision counter, which preview
 * compares with the revision its cached pipeline was built from. saveDraftIfNeeded re-reads the
 * file, compares it with the stored bytes, writes atomically, and then makes the draft the new
 * baseline.
 */
#include "vocabulary/custom_vocabulary_editor_state.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

namespace {

// Prefers a QuilloraError's own message over what().
std::string descriptionOf(const std::exception& error) {
    if (const auto* quillora = dynamic_cast<const QuilloraError*>(&error))
        return quillora->message();
    return error.what();
}

// An error while checking counts as absent, so such a file is treated as missing.
bool fileExists(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error);
}

// LF, CR, VT, FF, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR each end a line. A CRLF therefore
// yields an empty line in between, which is then dropped as blank.
bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

CustomVocabularyEditorState::CustomVocabularyEditorState(fs::path file, OutputConversionOptions options)
    : file_(std::move(file)), options_(std::move(options)) {
    try {
        // A missing file leaves the bytes absent, which the save later compares against. If
        // another program creates the file meanwhile, the save is refused.
        std::optional<std::string> bytes;
        if (fileExists(file_))
            bytes = readFile(file_);
        // loadedFileData_ is set only after load succeeds, so a failed parse leaves it absent.
        draft_ = loadedDocument_ = CustomVocabularyDocumentDraft::load(bytes);
        loadedFileData_ = std::move(bytes);
    } catch (const std::exception& error) {
        // Any exception from reading or loading leaves an empty draft and a load error;
        // validateDraft and saveDraftIfNeeded then throw with this reason.
        loadError_ = descriptionOf(error);
        loadedFileData_.reset();
        draft_ = loadedDocument_ = CustomVocabularyDocumentDraft::empty();
    }
}

CustomVocabularyDocumentDraft& CustomVocabularyEditorState::editDraft() {
    // The revision rises on every call, even when the caller changes nothing; the cost is one
    // extra pipeline build.
    ++revision_;
    return draft_;
}

void CustomVocabularyEditorState::validateDraft() const {
    if (loadError_)
        throw QuilloraError("無法驗證自訂詞彙：" + *loadError_);
    // Serialising is the validation: the result is discarded and only a throw matters.
    draft_.serializedData();
}

bool CustomVocabularyEditorState::saveDraftIfNeeded() {
    if (loadError_)
        throw QuilloraError("無法儲存自訂詞彙：" + *loadError_);
    // A clean draft returns before the file is touched.
    if (!hasUnsavedChanges())
        return false;
    std::optional<std::string> current;
    if (fileExists(file_))
        current = readFile(file_);
    // Compares whole contents. Absent against absent passes, so the first save of a missing file
    // goes ahead.
    if (current != loadedFileData_)
        throw QuilloraError("自訂詞彙檔案已被其他程式修改，為避免覆寫外部變更，本次未儲存。\n\n"
                            "請關閉偏好設定後重新開啟，再合併變更：" +
                            file_.string());
    // The draft is serialised before anything is written, so a refused draft throws with the disk
    // unchanged.
    const std::string bytes = draft_.serializedData();
    createOwnerOnlyDirectories(file_.parent_path());
    writeFileAtomically(file_, bytes);
    // The new baselines make the draft clean and make the next save expect exactly these bytes.
    loadedFileData_ = bytes;
    loadedDocument_ = draft_;
    return true;
}

void CustomVocabularyEditorState::commitLiteral(CustomVocabularyStage stage, std::string_view id,
                                                std::string_view replacement, std::string_view sourcesText) {
    for (auto& rule : draft_.stage(stage).literals) {
        if (rule.id != id)
            continue;
        // The text is parsed before comparing, so a change only in blank lines or line-break style
        // counts as no change and keeps the revision.
        auto sources = sourcesFromText(sourcesText);
        if (rule.replacement == replacement && rule.sources == sources)
            return;
        ++revision_;
        rule.replacement = std::string(replacement);
        rule.sources = std::move(sources);
        return;
    }
}

void CustomVocabularyEditorState::commitRegex(CustomVocabularyStage stage, std::string_view id,
                                              std::string_view pattern, std::string_view replacement) {
    for (auto& rule : draft_.stage(stage).regex) {
        if (rule.id != id)
            continue;
        if (rule.pattern == pattern && rule.replacement == replacement)
            return;
        ++revision_;
        rule.pattern = std::string(pattern);
        rule.replacement = std::string(replacement);
        return;
    }
}

std::vector<DisplayedRule> CustomVocabularyEditorState::displayedRules(CustomVocabularyStage stage,
                                                                       CustomVocabularyRuleKind kind,
                                                                       std::string_view query) const {
    std::vector<DisplayedRule> rules;
    const auto& list = draft_.stage(stage);
    if (kind == CustomVocabularyRuleKind::literal) {
        for (const auto& rule : list.literals) {
            std::string searchable = rule.replacement;
            for (const auto& source : rule.sources)
                searchable += "\n" + source;
            // An empty replacement gets a fixed placeholder title. The searchable text keeps the
            // real, empty replacement, so a query never matches the placeholder.
            rules.push_back({rule.id, rule.replacement.empty() ? "刪除內容" : rule.replacement, std::move(searchable)});
        }
    } else {
        for (std::size_t i = 0; i < list.regex.size(); ++i) {
            const auto& rule = list.regex[i];
            // Regex titles number the rules from 1 by position, as in "2. \d+"; an empty pattern
            // gets a placeholder.
            rules.push_back({rule.id,
                             std::to_string(i + 1) + ". " + (rule.pattern.empty() ? "未設定 Pattern" : rule.pattern),
                             rule.pattern + "\n" + rule.replacement});
        }
    }
    // A query of only whitespace shows every rule.
    const std::string needle = toLowerUnicode(trimmed(query));
    if (needle.empty())
        return rules;
    std::erase_if(rules,
                  [&](const DisplayedRule& rule) { return !contains(toLowerUnicode(rule.searchableText), needle); });
    return rules;
}

CustomVocabularyEditorState::Preview CustomVocabularyEditorState::preview(std::string_view input,
                                                                          CustomVocabularyStage stage) {
    // Empty input returns without building a pipeline.
    if (input.empty())
        return {Preview::Kind::empty, "輸入文字後顯示結果"};
    // builtRevision_ starts empty, so the first preview always builds. A build failure is kept and
    // reported until the revision changes again.
    if (builtRevision_ != revision_) {
        builtRevision_ = revision_;
        pipeline_.reset();
        pipelineError_.clear();
        try {
            // Built from the whole serialised draft, both stages included, the same bytes a save
            // would write.
            pipeline_ = std::make_shared<const OutputConversionPipeline>(
                OutputConversionPipeline::fromReplacementDocument(options_, draft_.serializedData()));
        } catch (const std::exception& error) {
            pipelineError_ = descriptionOf(error);
        }
    }
    if (!pipeline_)
        return {Preview::Kind::error, pipelineError_};
    try {
        // The transcription stage runs processTranscription; any other stage runs finalizeOutput.
        const auto result = stage == CustomVocabularyStage::transcription ? pipeline_->processTranscription(input)
                                                                          : pipeline_->finalizeOutput(input);
        return {Preview::Kind::result, result.text};
    } catch (const std::exception& error) {
        return {Preview::Kind::error, descriptionOf(error)};
    }
}

std::vector<std::string> CustomVocabularyEditorState::sourcesFromText(std::string_view text) {
    std::vector<std::string> out;
    const auto scalars = decodeUtf8(text);
    // Text that is not valid UTF-8 becomes a single source without splitting.
    if (!scalars)
        return {std::string(text)};
    std::u32string line;
    const auto flush = [&] {
        // Pieces are kept untrimmed; only lines that trim to nothing are dropped.
        std::string piece = encodeUtf8(line);
        if (!trimmed(piece).empty())
            out.push_back(std::move(piece));
        line.clear();
    };
    for (const char32_t c : *scalars) {
        if (isLineBreak(c))
            flush();
        else
            line.push_back(c);
    }
    flush();
    return out;
}

} // namespace quillora
