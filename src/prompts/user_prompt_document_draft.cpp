/*
 * Turns a prompt document into UserPromptDocumentDraft, the editor's form model, with every
 * setting as display text. parseUserPromptDocumentDraft parses with the shared document parser and
 * copies each override, filling defaults for unset realtime fields. It also keeps the front-matter
 * lines whose keys the editor does not know. parsePastedUserPromptDocument decides whether pasted
 * text is a whole document and, if so, goes through the same path.
 */
#include "prompts/user_prompt_document_draft.h"

#include "ai/realtime/core/realtime_model_rules.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/quillora_error.h"
#include "prompts/front_matter_keys.h"
#include "prompts/front_matter_lines.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/double_text.h"
#include "util/text.h"

namespace quillora {

namespace {

// An unset number becomes an empty string, so the field shows blank rather than 0; 45 gives "45".
std::string decimalText(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

// Whether a front-matter line is a "key: value" line whose key the editor knows; blank, comment and
// colon-less lines are not.
bool isKnownKeyLine(std::string_view line) {
    const auto text = trimmedSpaces(line);
    if (text.empty() || text.starts_with('#')) return false;
    const auto key = normalizedFrontMatterKey(text);
    return key && isPromptEditorKnownFrontMatterKey(*key);
}

// The untrimmed line is stored, so indentation survives; blank lines, comments and lines without a
// recognisable key are dropped, and a document without front matter gives none.
std::vector<std::string> unknownFrontMatterLines(std::string_view document) {
    std::vector<std::string> lines;
    const auto frontMatter = userPromptFrontMatter(document);
    if (!frontMatter) return lines;
    for (auto& line : split(*frontMatter, '\n')) {
        const auto text = trimmedSpaces(line);
        if (text.empty() || text.starts_with('#')) continue;
        const auto key = normalizedFrontMatterKey(text);
        if (key && !isPromptEditorKnownFrontMatterKey(*key)) lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

UserPromptDocumentDraft parseUserPromptDocumentDraft(std::string_view document) {
    const auto loaded = parseUserPromptDocument(document);
    const auto& o = loaded.overrides;
    UserPromptDocumentDraft draft;
    draft.body = loaded.body.value_or("");
    draft.openaiApiBase = o.openaiApiBase.value_or("");
    draft.openaiApiKeyEnv = o.openaiApiKeyEnv.value_or("");
    draft.transcriptionLanguage = o.transcriptionLanguage.value_or("");
    draft.aiPromptApiBase = o.aiPromptApiBase.value_or("");
    draft.aiPromptApiKeyEnv = o.aiPromptApiKeyEnv.value_or("");
    draft.aiPromptModel = o.aiPromptModel.value_or("");
    draft.aiPromptModelEffort = o.aiPromptModelEffort.value_or("");
    draft.customHotkey = o.customHotkey.value_or("");
    draft.apiRequestTimeoutSeconds = decimalText(o.apiRequestTimeoutSeconds);
    draft.toolCallLoopLimit = decimalText(o.toolCallLoopLimit);
    draft.outputPreviewDisplayMs = decimalText(o.outputPreviewDisplayMs);
    if (o.transcriptionEngine) draft.transcriptionEngine = std::string(rawValue(*o.transcriptionEngine));

    // Endpoint and model fields keep their draft defaults here; the three realtime fields are
    // cleared explicitly, whatever the draft type starts them at.
    if (o.transcriptionEngine == TranscriptionEngine::appleSpeechAnalyzer) {
        // On-device transcription has no endpoint and no realtime settings.
        draft.realtimeTurnDetection.clear();
        draft.realtimeVADPrefixPaddingMs.clear();
        draft.realtimeVADSilenceDurationMs.clear();
    } else {
        draft.transcriptionApiBase = o.transcriptionApiBase.value_or("");
        draft.transcriptionApiKeyEnv = o.transcriptionApiKeyEnv.value_or("");
        draft.transcriptionModel = o.transcriptionModel.value_or("");
        draft.realtimeTranscriptionDelay = o.realtimeTranscriptionDelay.value_or("");
        draft.realtimeTranscriptionPrompt = o.realtimeTranscriptionPrompt.value_or("");
        draft.realtimeNoiseReduction = o.realtimeNoiseReduction.value_or("");
        draft.realtimeTranscriptionLanguages = o.realtimeTranscriptionLanguages.value_or(std::vector<std::string>{});
        draft.realtimeTranscriptionKeywords = o.realtimeTranscriptionKeywords.value_or(std::vector<std::string>{});
        // A model that needs realtime forces the switch on and marks it explicit, even when the
        // document sets it false; otherwise the switch is on only for an explicit true.
        const bool modelRequiresRealtime = transcriptionModelRequiresRealtime(draft.transcriptionModel);
        draft.enableRealtimeTranscription = modelRequiresRealtime || o.enableRealtimeTranscription == true;
        draft.enableRealtimeTranscriptionExplicit = modelRequiresRealtime || o.enableRealtimeTranscription.has_value();
        // Unset turn detection follows the model: server_vad when it supports turn detection,
        // manual otherwise.
        draft.realtimeTurnDetection = o.realtimeTurnDetection.value_or(
            realtimeModelSupportsTurnDetection(draft.transcriptionModel) ? "server_vad" : "manual");
        // Unlike padding and silence, which default to 300 and 500 ms, an unset threshold stays
        // blank.
        draft.realtimeVADThreshold = o.realtimeVADThreshold ? shortestDoubleText(*o.realtimeVADThreshold) : "";
        draft.realtimeVADPrefixPaddingMs =
            o.realtimeVADPrefixPaddingMs ? std::to_string(*o.realtimeVADPrefixPaddingMs) : "300";
        draft.realtimeVADSilenceDurationMs =
            o.realtimeVADSilenceDurationMs ? std::to_string(*o.realtimeVADSilenceDurationMs) : "500";
    }

    draft.enableStructuredOutput = o.enableStructuredOutput == true;
    draft.enableStructuredOutputExplicit = o.enableStructuredOutput.has_value();
    // AI correction is on unless the document sets it false; streaming shows on only when
    // correction is off and the document sets it true, so streaming true with correction unset
    // gives off.
    draft.enableAiCorrection = o.enableAiCorrection != false;
    draft.enableStreamingOutput = draft.enableAiCorrection ? false : o.enableStreamingOutput == true;
    draft.enableToolFinalOutput = o.enableToolFinalOutput == true;
    draft.enableToolFinalOutputExplicit = o.enableToolFinalOutput.has_value();
    draft.includeClipboard = o.includeClipboard;
    draft.enableAutoEnter = o.enableAutoEnter;
    draft.disableRating = o.disableRating;
    draft.disableRecordingTone = o.disableRecordingTone;
    draft.enabledTools = o.enabledTools;
    if (o.outputChineseConversion) draft.outputChineseConversion = std::string(rawValue(*o.outputChineseConversion));
    if (o.inputMode) draft.inputMode = std::string(rawValue(*o.inputMode));
    // Scanned from the original text, not the parsed result, so unknown lines keep their wording.
    draft.unknownFrontMatterLines = unknownFrontMatterLines(document);
    return draft;
}

std::optional<UserPromptDocumentDraft> parsePastedUserPromptDocument(std::string_view pastedText) {
    // The front matter is found exactly as the document parser finds it, so a paste is taken as a document
    // precisely when saving it as one would read back its settings.
    const auto text = normalizedPromptDocumentText(pastedText);
    // Pasted text that does not open with a front-matter delimiter is never taken as a document.
    if (!text.starts_with("---\n")) return std::nullopt;
    if (const auto frontMatter = userPromptFrontMatter(text)) {
        for (const auto& line : split(*frontMatter, '\n')) {
            // One known-key line is enough; front matter holding only unknown keys or comments is
            // taken as plain text.
            if (isKnownKeyLine(line)) return parseUserPromptDocumentDraft(text);
        }
        return std::nullopt;
    }
    // When userPromptFrontMatter finds none despite the opening delimiter, the first non-blank,
    // non-comment line decides: a known key throws the missing-delimiter error, anything else,
    // such as "---\nHello", is plain text.
    const auto lines = split(text, '\n');
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto content = trimmed(lines[i]);
        if (content.empty() || content.starts_with('#')) continue;
        if (isKnownKeyLine(lines[i])) throw QuilloraError("貼上的 USER.md 前置設定缺少結束分隔線 ---");
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace quillora
