#pragma once

#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "conversion/chinese/converter.h"
#include "conversion/replacement_stage.h"
#include "credentials/core/quillora_error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// A converted text and whether it differs from the input as Unicode text (canonically equivalent texts are
// the same).
struct ConversionResult {
    std::string text;
    bool changed = false;
    bool operator==(const ConversionResult&) const = default;
};

struct OutputConversionPipelineLoad;

// The deterministic text conversion of one dictation: the Chinese script conversion chosen in the settings
// and the two stages of the replacement-rule file. An immutable value, cheap to copy (the rules and the
// converter are shared); build one per use, so an edited rule file takes effect with the next dictation.
// Safe to read from several threads.
class OutputConversionPipeline {
public:
    // Reads the rule file that the options name (relative names below `configDirectory`). A blank file name
    // or a missing file gives no rules; disabled options read nothing and convert nothing.
    // Throws QuilloraError for a rule file that cannot be read or does not compile (the message names the
    // file), chinese::OpenCCError when the converter cannot be built.
    OutputConversionPipeline(const OutputConversionOptions& options, const std::filesystem::path& configDirectory);

    // The same over the bytes of a rule document held in memory (the vocabulary editor's draft).
    static OutputConversionPipeline fromReplacementDocument(const OutputConversionOptions& options,
                                                            std::string_view replacementDocumentData);

    // For a dictation, which must not be lost to a faulty rule file: a rule file that cannot be read or does
    // not compile contributes no rules (nothing of a faulty document is used), the Chinese conversion still
    // runs, and the error is handed back for the caller to show. Throws only chinese::OpenCCError.
    static OutputConversionPipelineLoad loadForDictation(const OutputConversionOptions& options,
                                                         const std::filesystem::path& configDirectory);

    // Validates and compiles a rule document; throws QuilloraError naming `sourceDescription`.
    static CompiledReplacementDocument compileDocument(std::string_view data, std::string_view sourceDescription);

    // Chinese conversion, then the transcription stage's rules. For the transcript before AI correction.
    ConversionResult processTranscription(std::string_view text) const;
    // Chinese conversion, then the final-output stage's rules. For the final text.
    ConversionResult finalizeOutput(std::string_view text) const;
    // The final-output stage's rules alone, for realtime text that processTranscription already converted.
    ConversionResult finalizeRealtimeOutput(std::string_view text) const;

    // Where a regex rule that runs past its time limit is reported (WARN, naming the rule); the rule is
    // skipped for that text and the conversion goes on. Without a logger the skip is silent.
    void setLogger(QuilloraLogger* logger) { logger_ = logger; }

    bool enabled() const { return enabled_; }
    ChineseOutputConversion conversion() const { return conversion_; }
    // The rule file that was read; none when no file was read.
    const std::optional<std::filesystem::path>& replacementFileURL() const { return replacementFileURL_; }
    const ReplacementStage& transcription() const { return *transcription_; }
    const ReplacementStage& finalOutput() const { return *finalOutput_; }

private:
    OutputConversionPipeline(const OutputConversionOptions& options, bool buildConverter);
    void loadRuleFile(std::string_view fileSetting, const std::filesystem::path& configDirectory);
    ConversionResult run(std::string_view text, bool convertChinese, const ReplacementStage& stage,
                         std::string_view stageName) const;

    bool enabled_ = true;
    ChineseOutputConversion conversion_ = ChineseOutputConversion::none;
    std::optional<std::filesystem::path> replacementFileURL_;
    std::optional<chinese::Converter> openCC_;
    std::shared_ptr<const ReplacementStage> transcription_;
    std::shared_ptr<const ReplacementStage> finalOutput_;
    QuilloraLogger* logger_ = nullptr;
};

struct OutputConversionPipelineLoad {
    OutputConversionPipeline pipeline;
    // Why the rule file contributed no rules; none when it was used, missing or not configured.
    std::optional<QuilloraError> ruleFileError;
    // The file that error is about, for messages that do not name it themselves.
    std::filesystem::path faultyRuleFile;
};

} // namespace quillora
