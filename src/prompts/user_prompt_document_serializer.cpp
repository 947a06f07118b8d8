/*
 * Writes an editor draft back as prompt document text in a fixed key order. Each field goes
 * through a small append helper that trims it, skips it when blank, and checks or normalises it.
 * The first bad value throws QuilloraError, and then no text is returned. The realtime switch,
 * structured output, AI correction, streaming, auto enter and rating lines are written so that the
 * parser's final rules leave them unchanged when the text is read back. The assembled text is then
 * run through parseUserPromptDocument, whose failure also reaches the caller.
 */
#include "prompts/user_prompt_document_serializer.h"

#include "config/settings_environment.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/quillora_error.h"
#include "prompts/front_matter_keys.h"
#include "prompts/front_matter_lines.h"
#include "prompts/front_matter_value_parsers.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/double_text.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

namespace quillora {

namespace {

using Lines = std::vector<std::string>;

// Writes the key and value unchecked; callers validate first.
void appendLine(Lines& lines, std::string_view key, std::string_view value) {
    lines.push_back(std::string(key) + ": " + std::string(value));
}

void appendFrontMatterLine(Lines& lines, std::string_view key, std::string_view value) {
    const auto text = trimmed(value);
    if (text.empty()) return;
    // The value is already trimmed, so only a line break inside it is found here; such a break
    // would split the value into a second front-matter line.
    if (text.find_first_of("\r\n") != std::string::npos) {
        throw QuilloraError("User prompt front matter value for " + std::string(key) + " must be a single line");
    }
    appendLine(lines, key, text);
}

void appendValidatedEnumLine(Lines& lines, std::string_view key, std::string_view value,
                             const std::set<std::string>& allowed) {
    // Matching ignores case, and the lowercased word is what gets written.
    const auto word = toLowerUnicode(trimmed(value));
    if (word.empty()) return;
    if (!allowed.contains(word)) throw QuilloraError(std::string(key) + " 的值無效：" + word);
    appendLine(lines, key, word);
}

// The JSON text of a value, with "\/" escapes; its bytes must still be UTF-8 text.
std::string jsonLineValue(std::string_view key, std::string json) {
    // The check runs on the JSON text rather than on the input, so invalid UTF-8 in any element
    // fails the save.
    if (!isValidUtf8(json)) throw QuilloraError("無法序列化 " + std::string(key) + "。");
    return json;
}

void appendJSONStringArrayLine(Lines& lines, std::string_view key, const std::vector<std::string>& values,
                               bool validateKeyword) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& value : values) {
        auto element = trimmed(value);
        // Blank elements are dropped, and a list that holds only blank elements writes no line at
        // all.
        if (element.empty()) continue;
        // Only keywords are checked for angle brackets and line breaks; languages are not.
        if (validateKeyword && element.find_first_of("<>\r\n") != std::string::npos) {
            throw QuilloraError(std::string(key) + " 關鍵字不可包含 <、>、CR 或 LF。");
        }
        array.push_back(std::move(element));
    }
    if (array.empty()) return;
    // The array is written as one compact JSON line, which the parser decodes from the raw value.
    appendLine(lines, key, jsonLineValue(key, toJsonText(array, kCompactEscapedJson)));
}

void appendJSONStringLine(Lines& lines, std::string_view key, std::string_view value) {
    const auto text = trimmed(value);
    if (text.empty()) return;
    // The prompt is written as a JSON string, which the parser decodes from its raw value with the
    // quotes kept.
    appendLine(lines, key, jsonLineValue(key, jsonQuoted(text, kCompactEscapedJson)));
}

void appendValidatedRealtimeThresholdLine(Lines& lines, std::string_view key, std::string_view value) {
    const auto text = trimmed(value);
    if (text.empty()) return;
    const auto threshold = realtimeThresholdValue(text);
    if (!threshold) throw QuilloraError(realtimeThresholdErrorMessage(key));
    // The parsed number is written through shortestDoubleText, not as the text was typed.
    appendLine(lines, key, shortestDoubleText(*threshold));
}

void appendValidatedNonNegativeIntegerLine(Lines& lines, std::string_view key, std::string_view value) {
    const auto text = trimmed(value);
    if (text.empty()) return;
    // The parsed integer is written, not the typed text.
    appendLine(lines, key, std::to_string(parseRealtimeNonNegativeInteger(key, text)));
}

void appendToolFrontMatterLines(Lines& lines, const EnabledTools& tools) {
    for (const auto& tool : kToolFrontMatterKeys) {
        // Only tools that are switched on are written, each as true, in the order of
        // kToolFrontMatterKeys.
        if (tools.*(tool.toolSwitch)) appendLine(lines, tool.key, "true");
    }
}

// A realtime wish the provider or model cannot honour is written as false when it was stated, else dropped.
void appendRealtimeEnableLine(Lines& lines, const UserPromptDocumentDraft& draft) {
    // The provider is chosen as in the parser: the transcription base first, then the general
    // base.
    const int providerIndex =
        promptEditorTranscriptionProviderIndex(firstNonEmpty({draft.transcriptionApiBase, draft.openaiApiBase}));
    const auto model = trimmed(draft.transcriptionModel);
    const bool requiresRealtime = transcriptionModelRequiresRealtime(model);
    const bool maiModel = toLowerUnicode(model) == "mai-transcribe-2";
    // An empty model or the mai model always counts as supported; provider index 0 is checked as
    // index 1.
    const bool supported = model.empty() || maiModel ||
                           promptEditorSupportsRealtimeTranscription(providerIndex == 0 ? 1 : providerIndex, model);
    // The document parse keeps the stated switch of this model on any provider; writing it otherwise would
    // change the prompt on every save.
    const bool allowed =
        supported && (maiModel || providerIndex == 0 || isRealtimeCapableTranscriptionProviderIndex(providerIndex));
    constexpr std::string_view key = "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION";
    // True is written only when realtime is allowed and either the model needs realtime or the
    // draft asks for it. Otherwise a stated switch becomes false and an unstated one writes
    // nothing. For example, a model that needs realtime, on a provider index that cannot stream
    // and with the switch stated, is written as false.
    if (allowed && (requiresRealtime || draft.enableRealtimeTranscription)) {
        appendLine(lines, key, "true");
    } else if (draft.enableRealtimeTranscriptionExplicit) {
        appendLine(lines, key, "false");
    }
}

// Validates typed text with `parse` and writes it as typed (trimmed).
template <typename Parse>
void appendParsedTextLine(Lines& lines, std::string_view key, std::string_view value, Parse parse) {
    const auto text = trimmed(value);
    if (text.empty()) return;
    // parse only validates: its result is dropped, and any exception it throws ends the save.
    parse(text);
    // The trimmed typed text is written, not the parsed value.
    appendLine(lines, key, text);
}

} // namespace

std::string serializeUserPromptDocumentDraft(const UserPromptDocumentDraft& draft) {
    Lines lines;
    appendFrontMatterLine(lines, "QUILLORA_OPENAI_API_BASE", draft.openaiApiBase);
    appendFrontMatterLine(lines, "QUILLORA_OPENAI_API_KEY_ENV", draft.openaiApiKeyEnv);
    appendParsedTextLine(lines, "QUILLORA_API_REQUEST_TIMEOUT_SECONDS", draft.apiRequestTimeoutSeconds,
                         [](const std::string& text) { parseAPIRequestTimeoutSeconds(text); });

    bool onDevice = false;
    if (const auto engineText = trimmed(draft.transcriptionEngine); !engineText.empty()) {
        // An unknown engine word throws here; a known one is written in its canonical raw form.
        const auto engine = parseTranscriptionEngineFrontMatter(engineText);
        onDevice = engine == TranscriptionEngine::appleSpeechAnalyzer;
        appendLine(lines, "QUILLORA_TRANSCRIPTION_ENGINE", rawValue(engine));
    }
    // With the on-device engine only the language is written, because the parser's final rules
    // clear the remote transcription settings and realtime anyway; the draft's realtime values are
    // dropped.
    if (onDevice) {
        appendFrontMatterLine(lines, "QUILLORA_TRANSCRIPTION_LANGUAGE", draft.transcriptionLanguage);
    } else {
        appendFrontMatterLine(lines, "QUILLORA_TRANSCRIPTION_API_BASE", draft.transcriptionApiBase);
        appendFrontMatterLine(lines, "QUILLORA_TRANSCRIPTION_API_KEY_ENV", draft.transcriptionApiKeyEnv);
        appendFrontMatterLine(lines, "QUILLORA_TRANSCRIPTION_MODEL", draft.transcriptionModel);
        appendFrontMatterLine(lines, "QUILLORA_TRANSCRIPTION_LANGUAGE", draft.transcriptionLanguage);
        appendRealtimeEnableLine(lines, draft);
        appendValidatedEnumLine(lines, "QUILLORA_REALTIME_TRANSCRIPTION_DELAY", draft.realtimeTranscriptionDelay,
                                kRealtimeDelayValues);
        appendJSONStringArrayLine(lines, "QUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES",
                                  draft.realtimeTranscriptionLanguages, false);
        appendJSONStringLine(lines, "QUILLORA_REALTIME_TRANSCRIPTION_PROMPT", draft.realtimeTranscriptionPrompt);
        appendJSONStringArrayLine(lines, "QUILLORA_REALTIME_TRANSCRIPTION_KEYWORDS", draft.realtimeTranscriptionKeywords,
                                  true);
        appendValidatedEnumLine(lines, "QUILLORA_REALTIME_TURN_DETECTION", draft.realtimeTurnDetection,
                                kRealtimeTurnDetectionValues);
        appendValidatedRealtimeThresholdLine(lines, "QUILLORA_REALTIME_VAD_THRESHOLD", draft.realtimeVADThreshold);
        appendValidatedNonNegativeIntegerLine(lines, "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS",
                                              draft.realtimeVADPrefixPaddingMs);
        appendValidatedNonNegativeIntegerLine(lines, "QUILLORA_REALTIME_VAD_SILENCE_DURATION_MS",
                                              draft.realtimeVADSilenceDurationMs);
        appendValidatedEnumLine(lines, "QUILLORA_REALTIME_NOISE_REDUCTION", draft.realtimeNoiseReduction,
                                kRealtimeNoiseReductionValues);
    }

    appendFrontMatterLine(lines, "QUILLORA_AIPROMPT_API_BASE", draft.aiPromptApiBase);
    appendFrontMatterLine(lines, "QUILLORA_AIPROMPT_API_KEY_ENV", draft.aiPromptApiKeyEnv);
    // The model is canonicalised before it is written, matching what the parser stores.
    appendFrontMatterLine(lines, "QUILLORA_AIPROMPT_MODEL", canonicalAiPromptModel(draft.aiPromptModel));
    appendFrontMatterLine(lines, "QUILLORA_AIPROMPT_MODEL_EFFORT", draft.aiPromptModelEffort);
    // A true switch is always written; false is written only when it was stated.
    if (draft.enableStructuredOutput || draft.enableStructuredOutputExplicit) {
        appendLine(lines, "QUILLORA_ENABLE_STRUCTURED_OUTPUT", draft.enableStructuredOutput ? "true" : "false");
    }
    // AI correction is written only when it is off, and streaming only alongside it, because the
    // parser turns streaming off while correction is on or unset.
    if (!draft.enableAiCorrection) {
        appendLine(lines, "QUILLORA_ENABLE_AI_CORRECTION", "false");
        if (draft.enableStreamingOutput) appendLine(lines, "QUILLORA_ENABLE_STREAMING_OUTPUT", "true");
    }
    appendParsedTextLine(lines, "QUILLORA_TOOL_CALL_LOOP_LIMIT", draft.toolCallLoopLimit,
                         [](const std::string& text) { parseToolCallLoopLimit(text); });
    if (const auto conversion = trimmed(draft.outputChineseConversion); !conversion.empty()) {
        appendLine(lines, "QUILLORA_OUTPUT_CHINESE_CONVERSION",
                   rawValue(parseOutputChineseConversionFrontMatter(conversion)));
    }
    // An unset value writes nothing; a set value is written whether true or false, under the key
    // IncludeClipboard.
    if (draft.includeClipboard) appendLine(lines, "IncludeClipboard", *draft.includeClipboard ? "true" : "false");
    appendParsedTextLine(lines, "QUILLORA_INPUT_MODE", draft.inputMode,
                         [](const std::string& text) { parseInputModeFrontMatter(text); });
    appendParsedTextLine(lines, "QUILLORA_CUSTOM_HOTKEY", draft.customHotkey,
                         [](const std::string& text) { parseCustomPromptHotkey(text); });
    if (draft.enableAutoEnter) appendLine(lines, "QUILLORA_ENABLE_AUTO_ENTER", "true");
    // Auto enter also writes the rating line, matching the parser's rule that auto enter turns
    // rating off.
    if (draft.disableRating || draft.enableAutoEnter) appendLine(lines, "QUILLORA_DISABLE_RATING", "true");
    if (draft.disableRecordingTone) appendLine(lines, "QUILLORA_DISABLE_RECORDING_TONE", "true");
    appendParsedTextLine(lines, "QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", draft.outputPreviewDisplayMs,
                         [](const std::string& text) { parseOutputPreviewDisplayMs(text); });
    // Written only when stated, as true or false.
    if (draft.enableToolFinalOutputExplicit) {
        appendLine(lines, "QUILLORA_ENABLE_TOOL_FINAL_OUTPUT", draft.enableToolFinalOutput ? "true" : "false");
    }
    appendToolFrontMatterLines(lines, draft.enabledTools);
    // Unknown lines follow every known key, trimmed, with blank ones dropped; they are not checked
    // here but by the final parse.
    for (const auto& line : draft.unknownFrontMatterLines) {
        if (auto text = trimmed(line); !text.empty()) lines.push_back(std::move(text));
    }

    const auto body = trimmed(draft.body);
    std::string document;
    // For example, one line and the body "hi" give a delimiter line, that key line, a closing
    // delimiter, one empty line and then hi.
    if (!lines.empty()) {
        document = "---\n";
        for (const auto& line : lines) document += line + "\n";
        document += "---\n\n" + body;
    } else if (splitPromptDocument(body).frontMatter) {
        // A body that itself opens with a front matter would be read back as settings and lose that part;
        // an empty front matter ahead of it keeps the whole body as body.
        document = "---\n\n---\n\n" + body;
    } else {
        // With no settings and an ordinary body, the document is the trimmed body alone, which may
        // be empty.
        document = body;
    }
    // The result is discarded; the call only proves that the text reads back, and its error is
    // thrown to the caller.
    parseUserPromptDocument(document);
    return document;
}

} // namespace quillora
