/*
 * Turns the text of a user prompt document into its overrides and body. parseUserPromptDocument
 * splits the document and runs frontMatterRealtimeExplicitlyDisabled over the whole front matter,
 * which decides whether realtime values are checked leniently. It then feeds each non-empty line
 * to one FrontMatterApplier, which writes into the result's overrides. applyFinalRules runs once
 * after every line, so its consistency rules win over whatever the lines stated. The pre-scan has
 * to come before any line is applied, because a realtime value may stand above the line that turns
 * realtime off.
 */
#include "prompts/user_prompt_document_parser.h"

#include "config/settings_environment.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/quillora_error.h"
#include "prompts/front_matter_keys.h"
#include "prompts/front_matter_lines.h"
#include "prompts/front_matter_value_parsers.h"
#include "util/text.h"

#include <exception>

namespace quillora {

namespace {

// Thrown for any key isAPIKeyFrontMatterKey accepts, before the value is looked at, so even an
// empty value under such a key fails the parse.
constexpr const char* kRawAPIKeyMessage =
    "User prompt front matter must reference logical API key credential names, not raw API keys";

// Compared with the lowercased model text, so any casing of this name matches; the model support
// checks never turn its realtime switch off.
constexpr std::string_view kMaiTranscriptionModel = "mai-transcribe-2";

// Support checks treat provider index 0 as index 1: 0 gives 1, and 3 stays 3.
int realtimeProviderIndexOrOpenAI(int providerIndex) { return providerIndex == 0 ? 1 : providerIndex; }

// Index 0 never counts as lacking realtime; any other index does when the provider rules say it
// cannot stream.
bool providerLacksRealtime(int providerIndex) {
    return providerIndex != 0 && !isRealtimeCapableTranscriptionProviderIndex(providerIndex);
}

// Applies the lines of one front matter to the record, strictly or, for realtime values under a front matter
// that turns realtime off, leniently.
class FrontMatterApplier {
public:
    // realtimeLenient comes from the pre-scan of the same front matter. The overrides are held by
    // reference and must outlive the applier.
    FrontMatterApplier(UserPromptOverrides& overrides, bool realtimeLenient)
        : overrides_(overrides), realtimeLenient_(realtimeLenient) {}

    // key_, rawValue_ and value_ are overwritten for each line and read by apply, so apply is only
    // meaningful when called from here.
    void applyLine(std::string_view line) {
        const auto text = trimmedSpaces(line);
        const auto colon = text.find(':');
        // A line without a colon is ignored rather than rejected.
        if (colon == std::string::npos) return;
        key_ = *normalizedFrontMatterKey(text);
        // rawValue_ keeps its quotes for the JSON-valued realtime fields; value_ has enclosing
        // quotes stripped and is what all other fields read.
        rawValue_ = trimmed(std::string_view(text).substr(colon + 1));
        value_ = strippingEnclosingQuotes(rawValue_);

        if (isAPIKeyFrontMatterKey(key_)) throw QuilloraError(kRawAPIKeyMessage);
        // A tool key is consumed here and never reaches the field table.
        if (parseToolFrontMatter(overrides_.enabledTools, key_, value_)) return;
        const auto field = frontMatterFieldForKey(key_);
        // Keys with no field are skipped silently.
        if (!field) return;
        // An empty value leaves the field unset unless the field accepts an empty value.
        if (value_.empty() && !acceptsEmptyFrontMatterValue(*field)) return;
        apply(*field);
    }

private:
    // A realtime value: strict errors pass on; lenient ones clear the field.
    template <typename T, typename Parse>
    void applyRealtime(std::optional<T>& target, Parse parse) {
        // In lenient mode a failure resets the target, which also discards a valid value an
        // earlier line for the same key had set. In strict mode the original exception is
        // rethrown, whatever its type.
        try {
            target = parse();
        } catch (const std::exception&) {
            if (!realtimeLenient_) throw;
            target.reset();
        }
    }

    void apply(FrontMatterField field) {
        auto& o = overrides_;
        // The strict boolean parse used by most switches; the realtime switch below uses the
        // tolerant one instead.
        const auto flag = [&] { return parseFrontMatterBool(key_, value_); };
        switch (field) {
        case FrontMatterField::enableRealtimeTranscription:
            // Tolerant parse: a value it cannot read becomes false instead of an error.
            o.enableRealtimeTranscription = tolerantFrontMatterBool(value_).value_or(false);
            break;
        case FrontMatterField::realtimeTranscriptionLanguages:
            // The realtime lists and the prompt are decoded from rawValue_, the text with its
            // quotes still in place.
            applyRealtime(o.realtimeTranscriptionLanguages,
                          [&] { return parseRealtimeStringArray(key_, rawValue_, false); });
            break;
        case FrontMatterField::realtimeTranscriptionKeywords:
            applyRealtime(o.realtimeTranscriptionKeywords,
                          [&] { return parseRealtimeStringArray(key_, rawValue_, true); });
            break;
        case FrontMatterField::realtimeTranscriptionPrompt:
            applyRealtime(o.realtimeTranscriptionPrompt, [&] { return parseRealtimePrompt(rawValue_); });
            break;
        case FrontMatterField::enableAutoEnter: o.enableAutoEnter = flag(); break;
        case FrontMatterField::disableRating: o.disableRating = flag(); break;
        case FrontMatterField::disableRecordingTone: o.disableRecordingTone = flag(); break;
        case FrontMatterField::includeClipboard: o.includeClipboard = flag(); break;
        case FrontMatterField::enableToolFinalOutput: o.enableToolFinalOutput = flag(); break;
        case FrontMatterField::enableStructuredOutput: o.enableStructuredOutput = flag(); break;
        case FrontMatterField::enableAiCorrection: o.enableAiCorrection = flag(); break;
        case FrontMatterField::enableStreamingOutput: o.enableStreamingOutput = flag(); break;
        case FrontMatterField::customHotkey: o.customHotkey = parseCustomPromptHotkey(value_); break;
        case FrontMatterField::openaiApiBase: o.openaiApiBase = value_; break;
        case FrontMatterField::openaiApiKeyEnv: o.openaiApiKeyEnv = value_; break;
        case FrontMatterField::apiRequestTimeoutSeconds:
            o.apiRequestTimeoutSeconds = parseAPIRequestTimeoutSeconds(value_);
            break;
        case FrontMatterField::transcriptionEngine:
            o.transcriptionEngine = parseTranscriptionEngineFrontMatter(value_);
            break;
        case FrontMatterField::transcriptionApiBase: o.transcriptionApiBase = value_; break;
        case FrontMatterField::transcriptionApiKeyEnv: o.transcriptionApiKeyEnv = value_; break;
        case FrontMatterField::transcriptionModel: o.transcriptionModel = value_; break;
        case FrontMatterField::transcriptionLanguage: o.transcriptionLanguage = value_; break;
        case FrontMatterField::realtimeTranscriptionDelay:
            applyRealtime(o.realtimeTranscriptionDelay,
                          [&] { return parseRealtimeEnum(key_, value_, kRealtimeDelayValues); });
            break;
        case FrontMatterField::realtimeTurnDetection:
            applyRealtime(o.realtimeTurnDetection,
                          [&] { return parseRealtimeEnum(key_, value_, kRealtimeTurnDetectionValues); });
            break;
        case FrontMatterField::realtimeVADThreshold:
            // A rejected threshold under the lenient rule leaves the line without effect.
            if (const auto threshold = realtimeThresholdValue(value_)) {
                o.realtimeVADThreshold = *threshold;
            } else if (!realtimeLenient_) {
                throw QuilloraError(realtimeThresholdErrorMessage(key_));
            }
            break;
        case FrontMatterField::realtimeVADPrefixPaddingMs:
            applyRealtime(o.realtimeVADPrefixPaddingMs, [&] { return parseRealtimeNonNegativeInteger(key_, value_); });
            break;
        case FrontMatterField::realtimeVADSilenceDurationMs:
            applyRealtime(o.realtimeVADSilenceDurationMs,
                          [&] { return parseRealtimeNonNegativeInteger(key_, value_); });
            break;
        case FrontMatterField::realtimeNoiseReduction:
            applyRealtime(o.realtimeNoiseReduction,
                          [&] { return parseRealtimeEnum(key_, value_, kRealtimeNoiseReductionValues); });
            break;
        case FrontMatterField::aiPromptApiBase: o.aiPromptApiBase = value_; break;
        case FrontMatterField::aiPromptApiKeyEnv: o.aiPromptApiKeyEnv = value_; break;
        // Stored in canonical form, the same canonicalAiPromptModel the serializer writes, so
        // saving again does not change it.
        case FrontMatterField::aiPromptModel: o.aiPromptModel = canonicalAiPromptModel(value_); break;
        case FrontMatterField::aiPromptModelEffort: o.aiPromptModelEffort = value_; break;
        case FrontMatterField::toolCallLoopLimit: o.toolCallLoopLimit = parseToolCallLoopLimit(value_); break;
        case FrontMatterField::outputChineseConversion:
            o.outputChineseConversion = parseOutputChineseConversionFrontMatter(value_);
            break;
        case FrontMatterField::inputMode: o.inputMode = parseInputModeFrontMatter(value_); break;
        case FrontMatterField::outputPreviewDisplayMs:
            o.outputPreviewDisplayMs = parseOutputPreviewDisplayMs(value_);
            break;
        }
    }

    UserPromptOverrides& overrides_;
    bool realtimeLenient_;
    std::string key_;
    std::string rawValue_;
    std::string value_;
};

// The consistency rules that hold whatever the lines said.
void applyFinalRules(UserPromptOverrides& o) {
    // An on-device engine forces realtime off and drops the remote transcription base, key and
    // model, whatever the lines said.
    if (o.transcriptionEngine == TranscriptionEngine::appleSpeechAnalyzer) {
        o.enableRealtimeTranscription = false;
        o.transcriptionApiBase.reset();
        o.transcriptionApiKeyEnv.reset();
        o.transcriptionModel.reset();
    } else {
        // The transcription base wins over the general base, and the general base is used only
        // when the transcription base is empty.
        const int providerIndex = promptEditorTranscriptionProviderIndex(
            firstNonEmpty({o.transcriptionApiBase.value_or(""), o.openaiApiBase.value_or("")}));
        const auto model = trimmed(o.transcriptionModel.value_or(""));
        if (!model.empty()) {
            // A model that needs realtime turns it on even when the document said false.
            if (transcriptionModelRequiresRealtime(model)) {
                o.enableRealtimeTranscription = true;
            } else if (toLowerUnicode(model) == kMaiTranscriptionModel) {
                // Left as the document says: this model streams only where the provider offers it.
            } else if (!promptEditorSupportsRealtimeTranscription(realtimeProviderIndexOrOpenAI(providerIndex), model) &&
                       o.enableRealtimeTranscription == true) {
                o.enableRealtimeTranscription = false;
            }
        } else if (providerLacksRealtime(providerIndex) && o.enableRealtimeTranscription == true) {
            o.enableRealtimeTranscription = false;
        }
    }
    // Streaming output survives only when AI correction is explicitly false; an unset correction
    // counts as on.
    if (o.enableAiCorrection.value_or(true) && o.enableStreamingOutput == true) o.enableStreamingOutput = false;
    // Auto enter always implies that rating is disabled.
    if (o.enableAutoEnter) o.disableRating = true;
}

} // namespace

// Assigns through the member pointer that toolSwitchForKey returns, using the same strict boolean
// parser as the other switches.
bool parseToolFrontMatter(EnabledTools& tools, std::string_view normalizedKey, std::string_view value) {
    const auto toolSwitch = toolSwitchForKey(normalizedKey);
    if (!toolSwitch) return false;
    tools.*(*toolSwitch) = parseFrontMatterBool(normalizedKey, value);
    return true;
}

bool frontMatterRealtimeExplicitlyDisabled(std::string_view frontMatter) {
    std::optional<bool> enabled;
    bool onDeviceEngine = false; // a rejected engine word counts as unknown, like remote
    std::string model;
    std::string transcriptionApiBase;
    std::string openaiApiBase;
    // Reads each line itself and stops for nothing: blank lines, '#' lines, unknown keys and
    // unreadable values never end the scan.
    for (const auto& line : split(frontMatter, '\n')) {
        const auto text = trimmed(line);
        if (text.empty() || text.starts_with('#')) continue;
        const auto key = normalizedFrontMatterKey(text);
        if (!key) continue;
        const auto field = frontMatterFieldForKey(*key);
        if (!field) continue;
        // The value is taken from the untrimmed line by promptFrontMatterValue; a line without a
        // value counts as empty.
        const auto value = promptFrontMatterValue(line).value_or("");
        const auto keepNonBlank = [&](std::string& target) {
            // A blank value never overwrites an earlier non-blank one, while a later non-blank
            // value replaces it.
            if (auto kept = trimmed(value); !kept.empty()) target = std::move(kept);
        };
        switch (*field) {
        case FrontMatterField::enableRealtimeTranscription:
            // Only a readable true keeps realtime on; false or an unreadable word sets enabled to
            // false. A later line for this key replaces an earlier one.
            enabled = tolerantFrontMatterBool(value) == true;
            break;
        case FrontMatterField::transcriptionEngine:
            try {
                onDeviceEngine = parseTranscriptionEngineFrontMatter(value) == TranscriptionEngine::appleSpeechAnalyzer;
            } catch (const QuilloraError&) {
                onDeviceEngine = false;
            }
            break;
        case FrontMatterField::transcriptionModel: keepNonBlank(model); break;
        case FrontMatterField::transcriptionApiBase: keepNonBlank(transcriptionApiBase); break;
        case FrontMatterField::openaiApiBase: keepNonBlank(openaiApiBase); break;
        default: break;
        }
    }
    // The checks run in this order: a stated off, then the on-device engine, then a provider that
    // cannot stream, and only then the model. For example, a provider that cannot stream gives
    // true even with a model that requires realtime.
    if (enabled == false) return true;
    if (onDeviceEngine) return true;
    const int providerIndex = promptEditorTranscriptionProviderIndex(firstNonEmpty({transcriptionApiBase, openaiApiBase}));
    if (providerLacksRealtime(providerIndex)) return true;
    if (model.empty()) return false;
    // This model is never judged by model support, so it never disables realtime here.
    if (toLowerUnicode(model) == kMaiTranscriptionModel) return false;
    return !promptEditorSupportsRealtimeTranscription(realtimeProviderIndexOrOpenAI(providerIndex), model);
}

LoadedUserPrompt parseUserPromptDocument(std::string_view document) {
    auto sections = splitPromptDocument(document);
    LoadedUserPrompt result;
    if (sections.frontMatter) {
        FrontMatterApplier applier(result.overrides, frontMatterRealtimeExplicitlyDisabled(*sections.frontMatter));
        for (const auto& line : split(*sections.frontMatter, '\n')) {
            // Only fully empty lines are skipped; a line of spaces reaches applyLine and drops out
            // at its colon check.
            if (!line.empty()) applier.applyLine(line);
        }
    }
    // Runs whether or not the document had a front matter.
    applyFinalRules(result.overrides);
    // The body is trimmed and becomes nothing when it is empty.
    result.body = nilIfEmpty(trimmed(sections.body));
    return result;
}

} // namespace quillora
