/*
 * Checks that serializeUserPromptDocumentDraft turns an editable UserPromptDocumentDraft into
 * document text: canonical front matter lines in a fixed order, a blank line, then the trimmed
 * body. Values are normalised or refused with a QuilloraError, and settings that cannot apply are
 * left out. The round-trip test ties the writer to parseUserPromptDocumentDraft: reading the
 * written text must give back the draft, and writing it again must give the same text. emptyDraft
 * clears the realtime defaults, so each case's output holds only what its edit adds.
 */
#include "prompts/user_prompt_document_serializer.h"

#include "credentials/core/quillora_error.h"
#include "prompts/user_prompt_document_parser.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillora {
namespace {

// Returns the QuilloraError message, or "no error" when writing succeeds. Other exceptions escape
// and fail the test.
std::string serializeError(const UserPromptDocumentDraft& draft) {
    try {
        serializeUserPromptDocumentDraft(draft);
    } catch (const QuilloraError& error) {
        return error.message();
    }
    return "no error";
}

// The draft with the three realtime defaults cleared: writes no front matter at all.
UserPromptDocumentDraft emptyDraft() {
    // A default draft carries turn detection, prefix padding and silence duration values, as
    // DefaultDraftExample shows. Clearing them leaves nothing to write.
    UserPromptDocumentDraft draft;
    draft.realtimeTurnDetection.clear();
    draft.realtimeVADPrefixPaddingMs.clear();
    draft.realtimeVADSilenceDurationMs.clear();
    return draft;
}

// Even with nothing else set, the default realtime values produce a front matter. The body loses
// its surrounding spaces and follows one blank line after the closing delimiter.
TEST(UserPromptDocumentSerializer, DefaultDraftExample) {
    UserPromptDocumentDraft draft;
    draft.body = "  Hello  ";
    EXPECT_EQ(serializeUserPromptDocumentDraft(draft), "---\n"
                                                       "QUILLORA_REALTIME_TURN_DETECTION: server_vad\n"
                                                       "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS: 300\n"
                                                       "QUILLORA_REALTIME_VAD_SILENCE_DURATION_MS: 500\n"
                                                       "---\n"
                                                       "\n"
                                                       "Hello");
}

// Shows the fixed line order and normalisation: Manual becomes manual, 0.50 becomes 0.5, the
// prompt is written as a quoted string, and auto enter adds a DISABLE_RATING line. The streaming
// line appears because correction is off, and unknown lines come last, trimmed.
TEST(UserPromptDocumentSerializer, FullDraftExample) {
    UserPromptDocumentDraft draft;
    draft.transcriptionEngine = "Remote";
    draft.enableRealtimeTranscription = true;
    // Entries are trimmed and blank ones dropped, so these three are written as ["zh","en"].
    draft.realtimeTranscriptionLanguages = {"zh", " en ", ""};
    draft.realtimeTranscriptionPrompt = "提示詞";
    draft.realtimeTurnDetection = "Manual";
    draft.realtimeVADThreshold = "0.50";
    draft.enableAiCorrection = false;
    draft.enableStreamingOutput = true;
    draft.enableAutoEnter = true;
    draft.enabledTools.openURL = true;
    draft.enabledTools.readFile = true;
    draft.unknownFrontMatterLines = {"  Team-Note: x  "};
    draft.body = "Body\n";
    EXPECT_EQ(serializeUserPromptDocumentDraft(draft), "---\n"
                                                       "QUILLORA_TRANSCRIPTION_ENGINE: Remote\n"
                                                       "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"
                                                       "QUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES: [\"zh\",\"en\"]\n"
                                                       "QUILLORA_REALTIME_TRANSCRIPTION_PROMPT: \"提示詞\"\n"
                                                       "QUILLORA_REALTIME_TURN_DETECTION: manual\n"
                                                       "QUILLORA_REALTIME_VAD_THRESHOLD: 0.5\n"
                                                       "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS: 300\n"
                                                       "QUILLORA_REALTIME_VAD_SILENCE_DURATION_MS: 500\n"
                                                       "QUILLORA_ENABLE_AI_CORRECTION: false\n"
                                                       "QUILLORA_ENABLE_STREAMING_OUTPUT: true\n"
                                                       "QUILLORA_ENABLE_AUTO_ENTER: true\n"
                                                       "QUILLORA_DISABLE_RATING: true\n"
                                                       "QUILLORA_ENABLE_OPEN_URL: true\n"
                                                       "QUILLORA_ENABLE_READ: true\n"
                                                       "Team-Note: x\n"
                                                       "---\n"
                                                       "\n"
                                                       "Body");
}

// With nothing set the text is empty, and a body alone is written trimmed with no delimiters.
TEST(UserPromptDocumentSerializer, DraftWithoutSettingsIsTheBodyAlone) {
    auto draft = emptyDraft();
    EXPECT_EQ(serializeUserPromptDocumentDraft(draft), "");
    draft.body = "\n  Only text\n\n";
    EXPECT_EQ(serializeUserPromptDocumentDraft(draft), "Only text");
    // A body that opens like a front matter keeps all its text when read back.
    draft.body = "---\nIntro\n---\nRest";
    const auto text = serializeUserPromptDocumentDraft(draft);
    EXPECT_EQ(parseUserPromptDocument(text).body, "---\nIntro\n---\nRest");
}

// Each case edits an empty draft and looks for one canonical line in the output, or expects no
// output at all.
TEST(UserPromptDocumentSerializer, WritesCanonicalLines) {
    using Edit = std::function<void(UserPromptDocumentDraft&)>;
    struct Case {
        Edit edit;
        std::string line; // expected somewhere in the front matter; empty: the front matter is absent
    };
    const Case cases[] = {
        {[](auto& d) { d.transcriptionEngine = " apple "; }, "QUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\n"},
        {[](auto& d) { d.realtimeTurnDetection = "Server_VAD"; }, "QUILLORA_REALTIME_TURN_DETECTION: server_vad\n"},
        {[](auto& d) { d.realtimeVADThreshold = "1"; }, "QUILLORA_REALTIME_VAD_THRESHOLD: 1.0\n"},
        {[](auto& d) { d.realtimeVADThreshold = "-0"; }, "QUILLORA_REALTIME_VAD_THRESHOLD: -0.0\n"},
        {[](auto& d) { d.realtimeVADThreshold = "0.00001"; }, "QUILLORA_REALTIME_VAD_THRESHOLD: 1e-05\n"},
        {[](auto& d) { d.realtimeVADPrefixPaddingMs = "+020"; }, "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS: 20\n"},
        {[](auto& d) { d.realtimeTranscriptionPrompt = " a/b\nc\t\"d\" "; },
         "QUILLORA_REALTIME_TRANSCRIPTION_PROMPT: \"a\\/b\\nc\\t\\\"d\\\"\"\n"},
        {[](auto& d) { d.realtimeTranscriptionKeywords = {"x\f/y"}; }, "QUILLORA_REALTIME_TRANSCRIPTION_KEYWORDS: [\"x\\u000c\\/y\"]\n"},
        {[](auto& d) { d.realtimeTranscriptionLanguages = {" ", ""}; }, ""},
        {[](auto& d) { d.apiRequestTimeoutSeconds = " 060 "; }, "QUILLORA_API_REQUEST_TIMEOUT_SECONDS: 060\n"},
        {[](auto& d) { d.customHotkey = "K"; }, "QUILLORA_CUSTOM_HOTKEY: K\n"},
        {[](auto& d) { d.outputChineseConversion = "zh_cn"; }, "QUILLORA_OUTPUT_CHINESE_CONVERSION: Simplified\n"},
        {[](auto& d) { d.aiPromptModel = " gemini-3.1-flash-lite-preview "; }, "QUILLORA_AIPROMPT_MODEL: gemini-3.1-flash-lite\n"},
        {[](auto& d) { d.includeClipboard = false; }, "IncludeClipboard: false\n"},
        {[](auto& d) { d.enableStructuredOutputExplicit = true; }, "QUILLORA_ENABLE_STRUCTURED_OUTPUT: false\n"},
        {[](auto& d) { d.enableStructuredOutput = false; }, ""},
        {[](auto& d) { d.enableToolFinalOutput = true; }, ""},
        {[](auto& d) { d.enableStreamingOutput = true; }, ""},
        {[](auto& d) { d.enableAutoEnter = true; }, "QUILLORA_ENABLE_AUTO_ENTER: true\nQUILLORA_DISABLE_RATING: true\n"},
        {[](auto& d) { d.enableRealtimeTranscription = true; }, "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"},
        {[](auto& d) {
             // On this base, an explicit true realtime switch is written as false.
             d.openaiApiBase = "https://api.groq.com/openai/v1";
             d.enableRealtimeTranscription = true;
             d.enableRealtimeTranscriptionExplicit = true;
         },
         "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: false\n"},
        {[](auto& d) {
             // The model keeps realtime on despite the base, so the true line is written.
             d.openaiApiBase = "https://api.groq.com/openai/v1";
             d.transcriptionModel = "MAI-Transcribe-2";
             d.enableRealtimeTranscription = true;
         },
         "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"},
        {[](auto& d) {
             // The base line is directly followed by the closing delimiter, which shows that no
             // realtime line is written with this base.
             d.transcriptionApiBase = "https://api.mistral.ai/v1";
             d.enableRealtimeTranscription = true;
         },
         "QUILLORA_TRANSCRIPTION_API_BASE: https://api.mistral.ai/v1\n---"},
    };
    for (const auto& c : cases) {
        auto draft = emptyDraft();
        c.edit(draft);
        const auto text = serializeUserPromptDocumentDraft(draft);
        SCOPED_TRACE(text);
        // An empty expectation means the whole output, body included, is empty.
        if (c.line.empty()) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.line), std::string::npos);
        }
    }
}

// With the on-device engine only the engine and language are written. The model, the invalid delay
// and the out-of-range threshold are skipped instead of refused. The empty body still leaves the
// blank line after the closing delimiter.
TEST(UserPromptDocumentSerializer, OnDeviceEngineSkipsEndpointAndRealtimeValues) {
    auto draft = emptyDraft();
    draft.transcriptionEngine = "AppleSpeechAnalyzer";
    draft.transcriptionLanguage = "zh-TW";
    draft.transcriptionModel = "gpt-4o-transcribe";
    draft.realtimeTranscriptionDelay = "not a delay";
    draft.realtimeVADThreshold = "9";
    EXPECT_EQ(serializeUserPromptDocumentDraft(draft), "---\n"
                                                       "QUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\n"
                                                       "QUILLORA_TRANSCRIPTION_LANGUAGE: zh-TW\n"
                                                       "---\n\n");
}

TEST(UserPromptDocumentSerializer, InvalidValuesFailWithTheirMessage) {
    using Edit = std::function<void(UserPromptDocumentDraft&)>;
    struct Case {
        Edit edit;
        std::string error;
    };
    // The delay message shows the value lowercased ("Ultra" reports as ultra). A prompt holding a
    // byte that is not valid UTF-8 cannot be encoded. Hotkey "0" is refused although it is a
    // digit, and unknown lines are also checked for raw keys.
    const Case cases[] = {
        {[](auto& d) { d.openaiApiBase = "a\nb"; }, "User prompt front matter value for QUILLORA_OPENAI_API_BASE must be a single line"},
        {[](auto& d) { d.realtimeTranscriptionDelay = "Ultra"; }, "QUILLORA_REALTIME_TRANSCRIPTION_DELAY 的值無效：ultra"},
        {[](auto& d) { d.realtimeTranscriptionKeywords = {"<b>"}; },
         "QUILLORA_REALTIME_TRANSCRIPTION_KEYWORDS 關鍵字不可包含 <、>、CR 或 LF。"},
        {[](auto& d) { d.realtimeVADThreshold = "1.5"; }, "QUILLORA_REALTIME_VAD_THRESHOLD 必須介於 0 與 1。"},
        {[](auto& d) { d.realtimeVADSilenceDurationMs = "-5"; }, "QUILLORA_REALTIME_VAD_SILENCE_DURATION_MS 必須是非負整數。"},
        {[](auto& d) { d.realtimeTranscriptionPrompt = "bad \xFF byte"; }, "無法序列化 QUILLORA_REALTIME_TRANSCRIPTION_PROMPT。"},
        {[](auto& d) { d.customHotkey = "0"; }, "QUILLORA_CUSTOM_HOTKEY cannot be 0 because 0 is reserved for the main prompt"},
        {[](auto& d) { d.transcriptionEngine = "satellite"; },
         "User prompt front matter QUILLORA_TRANSCRIPTION_ENGINE value is invalid: satellite. Expected Remote or AppleSpeechAnalyzer"},
        {[](auto& d) { d.unknownFrontMatterLines = {" OPENAI_API_KEY: sk-abc "}; },
         "User prompt front matter must reference logical API key credential names, not raw API keys"},
    };
    for (const auto& c : cases) {
        auto draft = emptyDraft();
        c.edit(draft);
        EXPECT_EQ(serializeError(draft), c.error);
    }
    // Each of these values throws, while the round trip accepts "45", "3", "1500" and
    // "DuvozOdida+Clipboard"; only the exception type is checked.
    for (const Edit& edit : {Edit([](auto& d) { d.apiRequestTimeoutSeconds = "4"; }),
                            Edit([](auto& d) { d.toolCallLoopLimit = "11"; }),
                            Edit([](auto& d) { d.outputPreviewDisplayMs = "soon"; }),
                            Edit([](auto& d) { d.inputMode = "clipboard"; })}) {
        auto draft = emptyDraft();
        edit(draft);
        EXPECT_THROW(serializeUserPromptDocumentDraft(draft), QuilloraError);
    }
}

// Each setting, in the form a parsed document gives it, survives writing and reading back.
TEST(UserPromptDocumentSerializer, ParsedDraftsSurviveTheRoundTrip) {
    using Edit = std::function<void(UserPromptDocumentDraft&)>;
    // Each edit starts from a default draft, not emptyDraft, so the realtime defaults are present
    // too. The on-device case clears them because the writer skips realtime values for that
    // engine. The enabledTools line sets every listed flag in declaration order.
    const Edit edits[] = {
        [](auto& d) { d.openaiApiBase = "https://example.test/v1"; },
        [](auto& d) { d.openaiApiKeyEnv = "SHARED_KEY"; },
        [](auto& d) { d.apiRequestTimeoutSeconds = "45"; },
        [](auto& d) { d.transcriptionEngine = "Remote"; },
        [](auto& d) {
            d.transcriptionEngine = "AppleSpeechAnalyzer";
            d.realtimeTurnDetection = d.realtimeVADPrefixPaddingMs = d.realtimeVADSilenceDurationMs = "";
        },
        [](auto& d) { d.transcriptionApiBase = "https://api.openai.com/v1"; },
        [](auto& d) { d.transcriptionApiKeyEnv = "EMPTY"; },
        [](auto& d) { d.transcriptionModel = "gpt-4o-transcribe"; },
        [](auto& d) { d.transcriptionLanguage = "zh"; },
        [](auto& d) { d.enableRealtimeTranscription = d.enableRealtimeTranscriptionExplicit = true; },
        [](auto& d) { d.enableRealtimeTranscriptionExplicit = true; },
        [](auto& d) { d.realtimeTranscriptionDelay = "xhigh"; },
        [](auto& d) { d.realtimeTranscriptionLanguages = {"zh", "en/us"}; },
        [](auto& d) { d.realtimeTranscriptionPrompt = "Names: \"Quillora\"\nand / slashes"; },
        [](auto& d) { d.realtimeTranscriptionKeywords = {"Quillora", "Norvale"}; },
        [](auto& d) { d.realtimeTurnDetection = "manual"; },
        [](auto& d) { d.realtimeVADThreshold = "0.35"; },
        [](auto& d) { d.realtimeVADPrefixPaddingMs = "0"; },
        [](auto& d) { d.realtimeVADSilenceDurationMs = "1200"; },
        [](auto& d) { d.realtimeNoiseReduction = "far_field"; },
        [](auto& d) { d.aiPromptApiBase = "apple-foundation://on-device"; },
        [](auto& d) { d.aiPromptApiKeyEnv = "AI_KEY_NAME"; },
        [](auto& d) { d.aiPromptModel = "gpt-4.1-mini"; },
        [](auto& d) { d.aiPromptModelEffort = "low"; },
        [](auto& d) { d.enableStructuredOutput = d.enableStructuredOutputExplicit = true; },
        [](auto& d) { d.enableStructuredOutputExplicit = true; },
        [](auto& d) { d.enableAiCorrection = false; },
        [](auto& d) { d.enableAiCorrection = false, d.enableStreamingOutput = true; },
        [](auto& d) { d.toolCallLoopLimit = "3"; },
        [](auto& d) { d.outputChineseConversion = "None"; },
        [](auto& d) { d.includeClipboard = true; },
        [](auto& d) { d.includeClipboard = false; },
        [](auto& d) { d.inputMode = "DuvozOdida+Clipboard"; },
        [](auto& d) { d.customHotkey = "q"; },
        [](auto& d) { d.enableAutoEnter = d.disableRating = true; },
        [](auto& d) { d.disableRating = true; },
        [](auto& d) { d.disableRecordingTone = true; },
        [](auto& d) { d.outputPreviewDisplayMs = "1500"; },
        [](auto& d) { d.enableToolFinalOutputExplicit = true; },
        [](auto& d) { d.enableToolFinalOutput = d.enableToolFinalOutputExplicit = true; },
        [](auto& d) { d.enabledTools = {true, true, true, true, true, true, true, true, true, true}; },
        [](auto& d) { d.unknownFrontMatterLines = {"Team-Note: x", "X-Other: \"quoted: value\""}; },
        [](auto& d) { d.body = "Line one\n\n## Heading"; },
    };
    // The loop runs over indexes so that SCOPED_TRACE names the failing edit by its position.
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        SCOPED_TRACE(i);
        UserPromptDocumentDraft draft;
        edits[i](draft);
        const auto text = serializeUserPromptDocumentDraft(draft);
        // Reading back must reproduce the draft exactly, and writing that result again must give
        // identical text, so the written form is stable.
        EXPECT_EQ(parseUserPromptDocumentDraft(text), draft) << text;
        EXPECT_EQ(serializeUserPromptDocumentDraft(parseUserPromptDocumentDraft(text)), text);
    }
}

} // namespace
} // namespace quillora
