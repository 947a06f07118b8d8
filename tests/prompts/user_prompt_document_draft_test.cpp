/*
 * Tests parsing a prompt document into an editor draft. Optional front matter between --- lines
 * becomes normalised text fields and flags, unrecognised lines are kept verbatim, and the rest
 * becomes the trimmed body. The tests cover defaults without front matter, value normalisation, an
 * engine that clears unrelated fields, errors shared with the strict parse, and the known-key
 * list. They also check paste detection, which yields a draft only for whole documents that name a
 * known key and throws on a known but unclosed or invalid one.
 */
#include "prompts/user_prompt_document_draft.h"

#include "credentials/core/quillora_error.h"
#include "prompts/front_matter_keys.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(UserPromptDocumentDraft, DocumentWithoutFrontMatterGivesTheDefaultsAndItsBody) {
    UserPromptDocumentDraft expected;
    expected.body = "Correct my dictation.";
    // With no --- opener, the whole text is the body, with its leading newline and surrounding
    // spaces trimmed, and every field keeps its default.
    EXPECT_EQ(parseUserPromptDocumentDraft("\n Correct my dictation. \n"), expected);
    EXPECT_EQ(expected.realtimeTurnDetection, "server_vad");
    EXPECT_EQ(expected.realtimeVADPrefixPaddingMs, "300");
    EXPECT_EQ(expected.realtimeVADSilenceDurationMs, "500");
    EXPECT_TRUE(expected.enableAiCorrection);
    EXPECT_FALSE(expected.includeClipboard);
}

TEST(UserPromptDocumentDraft, ValuesBecomeTheTextsOfTheForm) {
    // Among these lines, the hyphenated lowercase api-base key is still recognised. Comment lines
    // and lines without a colon are dropped silently, while unrecognised key lines are kept.
    const auto draft = parseUserPromptDocumentDraft("---\n"
                                                    "engine: cloud\n"
                                                    "QUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\n"
                                                    "QUILLORA_REALTIME_VAD_THRESHOLD: 1\n"
                                                    "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS: +0020\n"
                                                    "QUILLORA_API_REQUEST_TIMEOUT_SECONDS: 060\n"
                                                    "QUILLORA_AIPROMPT_MODEL: deepseek-reasoner\n"
                                                    "QUILLORA_CUSTOM_HOTKEY: M\n"
                                                    "QUILLORA_ENABLE_STRUCTURED_OUTPUT: off\n"
                                                    "ENABLE_STREAMING_OUTPUT: true\n"
                                                    "QUILLORA_OUTPUT_CHINESE_CONVERSION: tw\n"
                                                    "INPUT_MODE: SimulatedKeyboard\n"
                                                    "api-base: https://example.test/v1\n"
                                                    "  Team-Note: keep me  \n"
                                                    "# a comment: dropped\n"
                                                    "no colon\n"
                                                    "---\n"
                                                    "Body");
    // The model in this document forces realtime transcription on and turn detection to manual, as
    // the inline notes say, and the engine stays empty.
    EXPECT_EQ(draft.transcriptionEngine, "");
    EXPECT_TRUE(draft.enableRealtimeTranscription);
    EXPECT_TRUE(draft.enableRealtimeTranscriptionExplicit); // required by the model
    EXPECT_EQ(draft.realtimeTurnDetection, "manual");       // the model takes no turn detection
    // Numbers are canonicalised: 1 gains a decimal part, while the plus sign and leading zeros in
    // +0020 and 060 are removed. The hotkey is lowercased, off becomes false with the explicit
    // flag set, tw maps to Traditional, and the prompt model name is rewritten to another name.
    EXPECT_EQ(draft.realtimeVADThreshold, "1.0");
    EXPECT_EQ(draft.realtimeVADPrefixPaddingMs, "20");
    EXPECT_EQ(draft.realtimeVADSilenceDurationMs, "500");
    EXPECT_EQ(draft.apiRequestTimeoutSeconds, "60");
    EXPECT_EQ(draft.aiPromptModel, "deepseek-flash");
    EXPECT_EQ(draft.customHotkey, "m");
    EXPECT_FALSE(draft.enableStructuredOutput);
    EXPECT_TRUE(draft.enableStructuredOutputExplicit);
    EXPECT_FALSE(draft.enableStreamingOutput);
    EXPECT_EQ(draft.outputChineseConversion, "Traditional");
    EXPECT_EQ(draft.inputMode, "SimulatedKeyboard");
    EXPECT_EQ(draft.openaiApiBase, "https://example.test/v1");
    // Unknown lines keep their original order, indentation and trailing spaces.
    EXPECT_EQ(draft.unknownFrontMatterLines, (std::vector<std::string>{"engine: cloud", "  Team-Note: keep me  "}));
    EXPECT_EQ(draft.body, "Body");
}

TEST(UserPromptDocumentDraft, OnDeviceEngineClearsEndpointAndRealtimeFields) {
    const auto draft = parseUserPromptDocumentDraft("---\n"
                                                    "QUILLORA_TRANSCRIPTION_ENGINE: on-device\n"
                                                    "QUILLORA_TRANSCRIPTION_MODEL: gpt-4o-transcribe\n"
                                                    "QUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                                                    "QUILLORA_TRANSCRIPTION_LANGUAGE: ja\n"
                                                    "QUILLORA_REALTIME_TRANSCRIPTION_DELAY: low\n"
                                                    "ENABLE_REALTIME_TRANSCRIPTION: true\n"
                                                    "---\n");
    // The on-device engine drops the model, API base, realtime delay and realtime flag, and it
    // blanks the turn-detection and VAD defaults. Only the language survives, and the engine
    // itself is stored under another name.
    UserPromptDocumentDraft expected;
    expected.transcriptionEngine = "AppleSpeechAnalyzer";
    expected.transcriptionLanguage = "ja";
    expected.realtimeTurnDetection = "";
    expected.realtimeVADPrefixPaddingMs = "";
    expected.realtimeVADSilenceDurationMs = "";
    EXPECT_EQ(draft, expected);
}

TEST(UserPromptDocumentDraft, FailsExactlyWhereTheStrictParseFails) {
    // An invalid hotkey value and an API key in the front matter both throw, instead of the draft
    // tolerating them.
    EXPECT_THROW(parseUserPromptDocumentDraft("---\nQUILLORA_CUSTOM_HOTKEY: 0\n---\n"), QuilloraError);
    EXPECT_THROW(parseUserPromptDocumentDraft("---\nOPENAI_API_KEY: sk-x\n---\n"), QuilloraError);
}

TEST(UserPromptDocumentDraft, KnownKeysAreExactlyTheParsedOnes) {
    int known = 0;
    // All ten candidates, including unprefixed, dotted and alias spellings, must count as known.
    const char* candidates[] = {
        "QUILLORA_OPENAI_API_BASE", "OPENAI_API_BASE", "OPEN_AI_API_BASE", "API_BASE", "INCLUDECLIPBOARD",
        "QUILLORA_INCLUDE_CLIPBOARD", "INPUT.MODE", "ENABLE_READ", "QUILLORA_ENABLE_READ", "AIPROMPT_TOOL_CALL_LOOP_LIMIT",
    };
    for (const char* key : candidates) known += isPromptEditorKnownFrontMatterKey(key) ? 1 : 0;
    EXPECT_EQ(known, 10);
    // Near misses stay unknown: a plural, a different spelling of the clipboard key, a lowercase
    // alias and the empty string.
    for (const char* key : {"API_BASES", "INCLUDE_CLIPBOARD", "QUILLORA_ENABLE_OPEN_APPLICATION", "api_base", ""}) {
        EXPECT_FALSE(isPromptEditorKnownFrontMatterKey(key)) << key;
    }
}

TEST(PastedUserPromptDocument, RecognisesOnlyWholeDocumentsWithKnownKeys) {
    const std::string document = "---\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\n\nPasted body";
    const auto draft = parsePastedUserPromptDocument(document);
    ASSERT_TRUE(draft);
    EXPECT_TRUE(draft->enableAutoEnter);
    EXPECT_EQ(draft->body, "Pasted body");
    // CRLF line endings, a leading UTF-8 byte order mark and trailing spaces after the closing
    // delimiter all yield the same draft.
    EXPECT_EQ(parsePastedUserPromptDocument("---\r\nQUILLORA_ENABLE_AUTO_ENTER: true\r\n---\r\n\r\nPasted body"), draft);
    EXPECT_EQ(parsePastedUserPromptDocument("\xEF\xBB\xBF" + document), draft);
    EXPECT_EQ(parsePastedUserPromptDocument("---\nQUILLORA_ENABLE_AUTO_ENTER: true\n---   \nPasted body"), draft);

    // Each of these returns an empty optional: an indented opener, front matter with only unknown
    // keys or nothing at all, an unclosed block that starts with a colonless line, plain text, and
    // a commented-out key.
    for (const char* ordinary : {" ---\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\nx", "---\nTeam-Note: x\n---\nx",
                                 "---\n\n---\nx", "---\nno colon here\nQUILLORA_ENABLE_AUTO_ENTER: true", "plain text",
                                 "---\n# QUILLORA_ENABLE_AUTO_ENTER: true\n---\nx"}) {
        SCOPED_TRACE(ordinary);
        EXPECT_FALSE(parsePastedUserPromptDocument(ordinary));
    }
}

TEST(PastedUserPromptDocument, UnclosedFrontMatterOfKnownKeysIsAnError) {
    try {
        // This unclosed block has only blank, comment and known-key lines, so it throws instead of
        // being treated as ordinary text like the colonless case above.
        parsePastedUserPromptDocument("---\n\n# note\n  api-base: https://example.test\nbody text");
        FAIL() << "expected an error";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "貼上的 USER.md 前置設定缺少結束分隔線 ---");
    }
    // A closed document with an invalid value throws instead of returning no draft.
    EXPECT_THROW(parsePastedUserPromptDocument("---\nQUILLORA_CUSTOM_HOTKEY: 0\n---\nx"), QuilloraError);
}

} // namespace
} // namespace quillora
