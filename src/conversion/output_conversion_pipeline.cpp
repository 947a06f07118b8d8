/*
 * Assembles and runs the text conversion of one dictation: an optional shared Chinese script
 * converter, then a stage's literal rules, then its regex rules in order. The private constructor
 * records the options and fetches the converter. The public constructor, fromReplacementDocument
 * and loadForDictation then fill the transcription and final-output stages from a rule file or
 * from bytes in memory, each starting from the shared empty stage. The three public conversion
 * methods all go through run and differ only in the stage and in whether Chinese conversion runs
 * first.
 */
#include "conversion/output_conversion_pipeline.h"

#include "conversion/chinese/open_cc.h"
#include "conversion/replacement_rule_compiler.h"
#include "conversion/replacement_rule_file_location.h"
#include "util/atomic_file.h"
#include "util/canonical_equivalence.h"
#include "util/icu_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quillora {

namespace {

// Building a converter fills its tries from the whole dictionaries (tens of milliseconds, paid after the hotkey's
// release by every dictation); the dictionaries are built into the program, so each direction is built once for
// the process and shared with the other users of the same direction (a converter is immutable and safe on
// several threads).
chinese::Converter converterFor(ChineseOutputConversion conversion) {
    // traditional selects the ("cn", "tw") converter and every other value the reverse pair;
    // callers only get here when the choice is not none.
    return conversion == ChineseOutputConversion::traditional ? chinese::OpenCC::sharedConverter("cn", "tw")
                                                              : chinese::OpenCC::sharedConverter("tw", "cn");
}

// ICU counts match steps (about ten thousand engine operations each), so the limit does not depend on the
// machine: real rules over a long transcript take a few dozen steps; "(a+)+$" over 30 letters takes millions.
constexpr int32_t kRegexRuleStepLimit = 1000;

// Rebuilds the text in UTF-16: for each match it copies the unmatched span since the previous
// match, then the template's literal parts and captured groups, and after the loop it adds the
// tail. Example: pattern "(\d+)kg" with template "$1 kg" over "5kg" copies nothing, appends "5"
// and " kg", giving "5 kg".
std::string applyRegexRule(const std::string& text, const RegexRule& rule, std::size_t ruleIndex,
                           std::string_view stageName, QuilloraLogger* logger) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toUnicode(text);
    // If no matcher can be made, the text comes back unchanged and the remaining rules still run.
    const std::unique_ptr<icu::RegexMatcher> matcher(rule.regex->matcher(input, status));
    if (U_FAILURE(status))
        return text;
    // A rule that backtracks without end would hold every dictation; past the limit it is skipped for this text.
    matcher->setTimeLimit(kRegexRuleStepLimit, status);
    icu::UnicodeString output;
    int32_t copied = 0;
    bool matched = false;
    // find stops when there is no further match or on an error such as the time limit, which
    // leaves status failed; the failure is checked after the loop.
    while (matcher->find(status) && U_SUCCESS(status)) {
        matched = true;
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        // copied is the UTF-16 index up to which input has already been written to output.
        output.append(input, copied, start - copied);
        for (const ReplacementPart& part : rule.replacement) {
            if (const auto* literal = std::get_if<std::string>(&part.value)) {
                output.append(toUnicode(*literal));
                continue;
            }
            const int group = std::get<ReplacementPart::Capture>(part.value).group;
            const int32_t groupStart = matcher->start(group, status);
            // A group that took no part in the match contributes nothing.
            if (groupStart >= 0)
                output.append(input, groupStart, matcher->end(group, status) - groupStart);
        }
        copied = end;
    }
    // On timeout any partial output is dropped and the whole text returned, so a rule applies to
    // all its matches or to none.
    if (status == U_REGEX_TIME_OUT) {
        if (logger) {
            logger->warn(
                "Replacement rule skipped: it ran past its time limit on this text. stage=" + std::string(stageName) +
                ", rule=" + std::to_string(ruleIndex + 1) + ", pattern=" + fromUnicode(rule.regex->pattern()) +
                ", textLength=" + std::to_string(input.length()));
        }
        return text;
    }
    // Without a match the original bytes are returned, avoiding a conversion back from UTF-16.
    if (!matched || U_FAILURE(status))
        return text;
    output.append(input, copied, input.length() - copied);
    return fromUnicode(output);
}

// Turns filesystem and other read failures into QuilloraError naming the path, the only error type
// loadForDictation catches.
std::string readRuleFile(const std::filesystem::path& path) {
    try {
        return readFile(path);
    } catch (const std::filesystem::filesystem_error& error) {
        throw QuilloraError("無法讀取 deterministic replacement 設定檔：" + path.string() + "：" +
                            error.code().message());
    } catch (const std::exception& error) {
        throw QuilloraError("無法讀取 deterministic replacement 設定檔：" + path.string() + "：" + error.what());
    }
}

} // namespace

// Both stages start as the shared empty stage, so run can dereference them even when no rule file
// is read; openCC_ stays empty unless conversion is enabled and a script is chosen.
OutputConversionPipeline::OutputConversionPipeline(const OutputConversionOptions& options, bool buildConverter)
    : enabled_(options.enabled), conversion_(options.chinese), transcription_(ReplacementStage::empty()),
      finalOutput_(ReplacementStage::empty()) {
    if (enabled_ && buildConverter && conversion_ != ChineseOutputConversion::none) {
        openCC_ = converterFor(conversion_);
    }
}

// Delegation builds the converter before any rule file is read, so a converter failure surfaces
// first; disabled options skip the file.
OutputConversionPipeline::OutputConversionPipeline(const OutputConversionOptions& options,
                                                   const std::filesystem::path& configDirectory)
    : OutputConversionPipeline(options, true) {
    if (enabled_)
        loadRuleFile(options.deterministicReplacementFile, configDirectory);
}

// A blank setting, or a file that does not exist, leaves both stages empty; an existence check
// that itself fails counts as absent.
void OutputConversionPipeline::loadRuleFile(std::string_view fileSetting,
                                            const std::filesystem::path& configDirectory) {
    const auto location = replacementRuleFileLocation(fileSetting, configDirectory);
    std::error_code ignored;
    if (!location || !std::filesystem::exists(*location, ignored))
        return;
    // Reading and compiling both finish before any member changes, so a throw also leaves
    // replacementFileURL_ unset.
    const std::string bytes = readRuleFile(*location);
    CompiledReplacementDocument compiled = compileDocument(bytes, location->string());
    transcription_ = std::move(compiled.transcription);
    finalOutput_ = std::move(compiled.finalOutput);
    replacementFileURL_ = *location;
}

OutputConversionPipeline OutputConversionPipeline::fromReplacementDocument(const OutputConversionOptions& options,
                                                                           std::string_view replacementDocumentData) {
    OutputConversionPipeline pipeline(options, true);
    if (!pipeline.enabled_)
        return pipeline;
    CompiledReplacementDocument compiled = compileDocument(replacementDocumentData, kInMemoryReplacementDocumentName);
    pipeline.transcription_ = std::move(compiled.transcription);
    pipeline.finalOutput_ = std::move(compiled.finalOutput);
    return pipeline;
}

// The pipeline is built outside the try, so a converter error propagates, while a rule-file error
// is returned beside a pipeline whose stages stay empty.
OutputConversionPipelineLoad OutputConversionPipeline::loadForDictation(const OutputConversionOptions& options,
                                                                        const std::filesystem::path& configDirectory) {
    OutputConversionPipeline pipeline(options, true);
    if (!pipeline.enabled_)
        return {std::move(pipeline), std::nullopt, {}};
    try {
        // Assigns the stages only once the whole document compiled.
        pipeline.loadRuleFile(options.deterministicReplacementFile, configDirectory);
        return {std::move(pipeline), std::nullopt, {}};
    } catch (const QuilloraError& error) {
        // The location is recomputed because loadRuleFile does not return it; when there is none
        // an empty path is used.
        auto location = replacementRuleFileLocation(options.deterministicReplacementFile, configDirectory);
        return {std::move(pipeline), error, location.value_or(std::filesystem::path())};
    }
}

CompiledReplacementDocument OutputConversionPipeline::compileDocument(std::string_view data,
                                                                      std::string_view sourceDescription) {
    return compileReplacementDocument(data, sourceDescription);
}

ConversionResult OutputConversionPipeline::processTranscription(std::string_view text) const {
    return run(text, true, *transcription_, "Transcription");
}

ConversionResult OutputConversionPipeline::finalizeOutput(std::string_view text) const {
    return run(text, true, *finalOutput_, "FinalOutput");
}

ConversionResult OutputConversionPipeline::finalizeRealtimeOutput(std::string_view text) const {
    return run(text, false, *finalOutput_, "FinalOutput");
}

// Each step runs on the previous step's output: converter, literal rules, then each regex rule in
// file order. changed compares the result with the original input, not with the converted text,
// and canonically equivalent texts count as unchanged.
ConversionResult OutputConversionPipeline::run(std::string_view text, bool convertChinese,
                                               const ReplacementStage& stage, std::string_view stageName) const {
    if (!enabled_)
        return {std::string(text), false};
    std::string current = convertChinese && openCC_ ? openCC_->convert(text) : std::string(text);
    current = stage.literalRules.apply(current);
    for (std::size_t i = 0; i < stage.regexRules.size(); ++i)
        current = applyRegexRule(current, stage.regexRules[i], i, stageName, logger_);
    const bool changed = !canonicallyEquivalent(current, text);
    return {std::move(current), changed};
}

} // namespace quillora
