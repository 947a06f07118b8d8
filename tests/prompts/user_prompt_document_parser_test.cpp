/*
 * Checks that parseUserPromptDocument splits a prompt document into an optional front matter
 * between '---' lines and a body, and maps each recognised key or alias to a field of
 * UserPromptOverrides. It also checks that bad values are refused and that final rules make the
 * fields agree with one another. The helpers wrap lines in front matter and turn a thrown
 * QuilloraError or DecodingError into a plain string, so passing and failing cases compare the
 * same way in one table. Each table loop uses SCOPED_TRACE, so a failure names its input. Realtime
 * transcription gets most cases: when its values are strict, when they are dropped, and which
 * model names force it on or off.
 */
#include "prompts/user_prompt_document_parser.h"

#include "config/decoding_error.h"
#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillora {
namespace {

// Encloses the lines in delimiters and appends the body. With the default body, "A: b" becomes
// "---\nA: b\n---\nBody", so each case has a closed front matter and a non-empty body.
std::string frontMatter(std::string_view lines, std::string_view body = "Body") {
    return "---\n" + std::string(lines) + "\n---\n" + std::string(body);
}

// Reduces the outcome of one parse to a single string: the QuilloraError message, the fixed text
// "decoding error" for any DecodingError, or "no error" when parsing returns. Any other exception
// type escapes and fails the test.
std::string parseError(std::string_view document) {
    try {
        // The result is thrown away; only whether parsing throws, and what it throws, matters
        // here.
        parseUserPromptDocument(document);
    } catch (const QuilloraError& error) {
        return error.message();
    } catch (const DecodingError&) {
        return "decoding error";
    }
    return "no error";
}

// Gives the overrides of a document whose front matter holds the given lines. It throws just as
// the parser does, so a case that should pass fails loudly on error.
UserPromptOverrides overridesOf(std::string_view lines) {
    return parseUserPromptDocument(frontMatter(lines)).overrides;
}

// A front matter only counts when a delimiter line both opens and closes it. Otherwise the whole
// text, trimmed, becomes the body and no override is set.
TEST(UserPromptDocumentParser, TextWithoutAClosedFrontMatterIsAllBody) {
    struct Case {
        std::string document;
        // nullopt expects no body at all, which the whitespace-only case needs.
        std::optional<std::string> body;
    };
    // Traced: an unclosed block, a lone "---" and a closing line right after the opening one all
    // stay body text. A blank line between the delimiters is a front matter with no settings,
    // which leaves "Text". In the "----x" case the closing line is matched on its first three
    // dashes, and "-x" starts the body.
    const Case cases[] = {
        {"  Just a prompt.\n\n", "Just a prompt."},
        {"---\nQUILLORA_ENABLE_AUTO_ENTER: true\nno closing", "---\nQUILLORA_ENABLE_AUTO_ENTER: true\nno closing"},
        {"---", "---"},
        {"---\n---\nText", "---\n---\nText"},
        {"---\n\n---\nText", "Text"},
        {"---\nA: b\n----x\nrest", "-x\nrest"},
        {" \n\t", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const auto loaded = parseUserPromptDocument(c.document);
        EXPECT_EQ(loaded.body, c.body);
        // Unknown keys such as "A" leave the overrides at their defaults instead of failing.
        EXPECT_EQ(loaded.overrides, UserPromptOverrides{});
    }
}

// LF, CRLF, lone CR and a leading UTF-8 byte order mark must all give the same overrides and body
// as the plain LF text.
TEST(UserPromptDocumentParser, LineEndsAndByteOrderMarkDoNotMatter) {
    const auto expected = parseUserPromptDocument("---\nQUILLORA_CUSTOM_HOTKEY: K\nX: y\n---\nLine 1\nLine 2");
    // The hotkey value is lowercased, and the unknown key X is skipped.
    EXPECT_EQ(expected.overrides.customHotkey, "k");
    EXPECT_EQ(expected.body, "Line 1\nLine 2");
    EXPECT_EQ(parseUserPromptDocument("---\r\nQUILLORA_CUSTOM_HOTKEY: K\r\nX: y\r\n---\r\nLine 1\r\nLine 2\r\n"),
              expected);
    EXPECT_EQ(parseUserPromptDocument("---\rQUILLORA_CUSTOM_HOTKEY: K\rX: y\r---\rLine 1\rLine 2"), expected);
    EXPECT_EQ(parseUserPromptDocument("\xEF\xBB\xBF---\nQUILLORA_CUSTOM_HOTKEY: K\nX: y\n---\nLine 1\nLine 2"),
              expected);
}

// Each case puts one line in a front matter and checks the field it should set. As the cases show,
// keys match regardless of case, of '-', '.' or '_' separators or none, and of the QUILLORA_
// prefix.
TEST(UserPromptDocumentParser, KeysAndAliasesReachTheirSettings) {
    using Check = std::function<bool(const UserPromptOverrides&)>;
    struct Case {
        std::string line;
        Check check;
    };
    // Values are normalised on the way in: "cloud" gives the remote engine, "cn" gives simplified
    // conversion, "Manual" becomes "manual", "-0" becomes 0.0 and "+700" becomes 700. The boolean
    // words cover yes, no, on, 1 and TRUE, and an empty boolean reads as false. An empty model
    // leaves the field unset, while an empty realtime prompt sets an empty string. The last three
    // lines (a similar but unknown key, a '#' line, a line with no colon) change nothing.
    const Case cases[] = {
        {"api-base: \"https://example.test:8443/v1\"",
         [](auto& o) { return o.openaiApiBase == "https://example.test:8443/v1"; }},
        {"Open-AI-Api-Key-Env: MY_KEY", [](auto& o) { return o.openaiApiKeyEnv == "MY_KEY"; }},
        {"API_REQUEST_TIMEOUT_SECONDS: 45", [](auto& o) { return o.apiRequestTimeoutSeconds == 45; }},
        {"transcription-engine: cloud", [](auto& o) { return o.transcriptionEngine == TranscriptionEngine::remote; }},
        {"TRANSCRIPTION_LANGUAGE: zh", [](auto& o) { return o.transcriptionLanguage == "zh"; }},
        {"ai-prompt-model: deepseek-chat", [](auto& o) { return o.aiPromptModel == "deepseek-flash"; }},
        {"AIPROMPT_MODEL_EFFORT: anything", [](auto& o) { return o.aiPromptModelEffort == "anything"; }},
        {"AIPROMPT_TOOL_CALL_LOOP_LIMIT: 3", [](auto& o) { return o.toolCallLoopLimit == 3; }},
        {"output-chinese-conversion: cn",
         [](auto& o) { return o.outputChineseConversion == ChineseOutputConversion::simplified; }},
        {"input.mode: Clipboard", [](auto& o) { return o.inputMode == InputMode::clipboard; }},
        {"IncludeClipboard: no", [](auto& o) { return o.includeClipboard == false; }},
        {"quillora_include_clipboard: yes", [](auto& o) { return o.includeClipboard == true; }},
        {"OUTPUT_PREVIEW_DISPLAY_MS: 0", [](auto& o) { return o.outputPreviewDisplayMs == 0; }},
        {"DISABLE_RECORDING_TONE: on", [](auto& o) { return o.disableRecordingTone; }},
        {"ENABLE_STRUCTURED_OUTPUT: false", [](auto& o) { return o.enableStructuredOutput == false; }},
        {"ENABLE_TOOL_FINAL_OUTPUT:", [](auto& o) { return o.enableToolFinalOutput == false; }},
        {"enable-open-app: TRUE", [](auto& o) { return o.enabledTools.openApplication && o.enabledTools.any(); }},
        {"QUILLORA_ENABLE_SMART_PASTE: 1", [](auto& o) { return o.enabledTools.duvozOdida; }},
        {"QUILLORA_ENABLE_READ: yes", [](auto& o) { return o.enabledTools.readFile; }},
        {"QUILLORA_REALTIME_TRANSCRIPTION_PROMPT:", [](auto& o) { return o.realtimeTranscriptionPrompt == ""; }},
        {"QUILLORA_REALTIME_TURN_DETECTION: Manual", [](auto& o) { return o.realtimeTurnDetection == "manual"; }},
        {"QUILLORA_REALTIME_VAD_THRESHOLD: -0", [](auto& o) { return o.realtimeVADThreshold == 0.0; }},
        {"QUILLORA_REALTIME_VAD_SILENCE_DURATION_MS: +700",
         [](auto& o) { return o.realtimeVADSilenceDurationMs == 700; }},
        {"QUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES: [\"zh\",\"en\"]",
         [](auto& o) {
             return o.realtimeTranscriptionLanguages == std::vector<std::string>{"zh", "en"};
         }},
        {"QUILLORA_TRANSCRIPTION_MODEL:", [](auto& o) { return !o.transcriptionModel; }},
        {"API_BASES: x", [](auto& o) { return o == UserPromptOverrides{}; }},
        {"# QUILLORA_ENABLE_AUTO_ENTER: true", [](auto& o) { return o == UserPromptOverrides{}; }},
        {"a line without colon", [](auto& o) { return o == UserPromptOverrides{}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // An exception from overridesOf fails the whole test instead of only this case.
        EXPECT_TRUE(c.check(overridesOf(c.line)));
    }
}

// A raw key value is refused even on a commented line or under an unknown key. The exact match on
// the message proves it does not contain the value.
TEST(UserPromptDocumentParser, RawAPIKeysAreRefusedWithoutEchoingThem) {
    const std::string message =
        "User prompt front matter must reference logical API key credential names, not raw API keys";
    // The four lines differ in their key, official, commented, unknown and bare, but share one
    // value, and each must be refused.
    for (const char* line : {"OPENAI_API_KEY: sk-secret-123", "# QUILLORA_API_KEY: sk-secret-123",
                             "quillora-secret-key: sk-secret-123", "KEY: sk-secret-123"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(parseError(frontMatter(line)), message);
    }
    // A '#' line whose value is not a key is skipped without error, even though it holds a colon.
    EXPECT_EQ(parseError(frontMatter("# a comment: with colon")), "no error");
}

// Whatever alias the line used, the boolean message names the key in upper case with underscores
// and without the QUILLORA_ prefix. The hotkey and realtime messages keep the prefix.
TEST(UserPromptDocumentParser, InvalidValuesEndTheParse) {
    struct Case {
        std::string lines;
        std::string error;
    };
    // Realtime values are strict here because realtime is not switched off. The languages value
    // needs a double-quoted array, so single quotes or an empty value surface as DecodingError. An
    // empty hotkey fails, while the other keys above accept an empty value.
    const Case cases[] = {
        {"enable-auto-enter: maybe", "User prompt front matter boolean value is invalid for ENABLE_AUTO_ENTER"},
        {"ENABLE_GOOGLE_SEARCH: 2", "User prompt front matter boolean value is invalid for ENABLE_GOOGLE_SEARCH"},
        {"QUILLORA_CUSTOM_HOTKEY:", "QUILLORA_CUSTOM_HOTKEY must be a single ASCII letter or digit"},
        {"QUILLORA_REALTIME_TRANSCRIPTION_DELAY: ultra", "QUILLORA_REALTIME_TRANSCRIPTION_DELAY 的值無效：ultra"},
        {"QUILLORA_REALTIME_VAD_THRESHOLD: 1.5", "QUILLORA_REALTIME_VAD_THRESHOLD 必須介於 0 與 1。"},
        {"QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS: -1", "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS 必須是非負整數。"},
        {"QUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES: ['zh']", "decoding error"},
        {"QUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES:", "decoding error"},
        // A later invalid line fails the parse even after a valid one.
        {"ENABLE_AI_CORRECTION: yes\nENABLE_AI_CORRECTION: perhaps",
         "User prompt front matter boolean value is invalid for ENABLE_AI_CORRECTION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(parseError(frontMatter(c.lines)), c.error);
    }
    // A loop limit of 11 is refused; only the failure is checked, not its message.
    EXPECT_NE(parseError(frontMatter("QUILLORA_TOOL_CALL_LOOP_LIMIT: 11")), "no error");
    // When the prefixed and bare forms of a key both appear, the later line wins: 2 then 4 gives
    // 4.
    EXPECT_EQ(overridesOf("QUILLORA_TOOL_CALL_LOOP_LIMIT: 2\nTOOL_CALL_LOOP_LIMIT: 4").toolCallLoopLimit, 4);
}

// Once realtime cannot apply, invalid realtime lines no longer throw. Some realtime values are
// cleared, while a valid earlier threshold is kept.
TEST(UserPromptDocumentParser, RealtimeOffMakesRealtimeValuesLenient) {
    // An unrecognised switch word counts as off and, like "false", relaxes every realtime value, even above it.
    for (const char* off : {"false", "sometimes"}) {
        SCOPED_TRACE(off);
        // Traced: delay "low" then "ultra" ends unset, threshold 0.3 then 7 keeps 0.3, and the
        // empty languages line leaves them unset. None of the invalid lines throws, although the
        // switch is read only after them.
        const auto o = overridesOf(std::string("QUILLORA_REALTIME_TRANSCRIPTION_DELAY: low\n"
                                               "QUILLORA_REALTIME_TRANSCRIPTION_DELAY: ultra\n"
                                               "QUILLORA_REALTIME_VAD_THRESHOLD: 0.3\n"
                                               "QUILLORA_REALTIME_VAD_THRESHOLD: 7\n"
                                               "QUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES:\n"
                                               "ENABLE_REALTIME_TRANSCRIPTION: ") +
                                   off);
        EXPECT_EQ(o.enableRealtimeTranscription, false);
        EXPECT_FALSE(o.realtimeTranscriptionDelay); // cleared, also the earlier valid value
        EXPECT_EQ(o.realtimeVADThreshold, 0.3);     // a rejected threshold has no effect
        EXPECT_FALSE(o.realtimeTranscriptionLanguages);
    }
    // So do an on-device engine and a provider that cannot stream.
    EXPECT_NO_THROW(overridesOf("QUILLORA_TRANSCRIPTION_ENGINE: local\nQUILLORA_REALTIME_NOISE_REDUCTION: loud"));
    // On a base that the parser treats as unable to stream, an explicit true switch is turned off,
    // and the invalid turn detection is then dropped instead of refused.
    const auto groq = overridesOf("TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\n"
                                  "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"
                                  "QUILLORA_REALTIME_TURN_DETECTION: sometimes");
    EXPECT_EQ(groq.enableRealtimeTranscription, false);
    EXPECT_FALSE(groq.realtimeTurnDetection);
}

// After all lines are read, the parser adjusts the overrides so they agree; each group of
// expectations pins one such rule.
TEST(UserPromptDocumentParser, FinalRulesKeepTheOverridesConsistent) {
    // On-device engine: realtime is forced off and the remote model, base and key name are
    // cleared, while the language is kept.
    const auto onDevice = overridesOf("QUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\n"
                                      "QUILLORA_TRANSCRIPTION_MODEL: gpt-4o-transcribe\n"
                                      "QUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                                      "QUILLORA_TRANSCRIPTION_API_KEY_ENV: OPENAI_API_KEY_NAME\n"
                                      "QUILLORA_TRANSCRIPTION_LANGUAGE: zh\n"
                                      "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true");
    EXPECT_EQ(onDevice.enableRealtimeTranscription, false);
    EXPECT_FALSE(onDevice.transcriptionModel || onDevice.transcriptionApiBase || onDevice.transcriptionApiKeyEnv);
    EXPECT_EQ(onDevice.transcriptionLanguage, "zh");

    // A model name that the tests treat as realtime-only forces realtime on, even against an
    // explicit "off".
    EXPECT_EQ(overridesOf("QUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nENABLE_REALTIME_TRANSCRIPTION: off")
                  .enableRealtimeTranscription,
              true);
    // A realtime-only model turns realtime on without a switch line, also where the provider cannot stream.
    EXPECT_EQ(overridesOf("TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\n"
                          "QUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe")
                  .enableRealtimeTranscription,
              true);
    // A batch model turns an explicit "on" switch off.
    EXPECT_EQ(overridesOf("QUILLORA_TRANSCRIPTION_MODEL: whisper-1\nENABLE_REALTIME_TRANSCRIPTION: on")
                  .enableRealtimeTranscription,
              false);

    // Streaming output survives only when AI correction is off: "true" alone reads back as false,
    // and with ENABLE_AI_CORRECTION: false it stays true.
    EXPECT_EQ(overridesOf("ENABLE_STREAMING_OUTPUT: true").enableStreamingOutput, false);
    EXPECT_EQ(overridesOf("ENABLE_STREAMING_OUTPUT: true\nENABLE_AI_CORRECTION: false").enableStreamingOutput, true);

    // Enabling auto enter also sets disableRating, although no rating line is given.
    const auto autoEnter = overridesOf("enable-auto-enter: Yes");
    EXPECT_TRUE(autoEnter.enableAutoEnter);
    EXPECT_TRUE(autoEnter.disableRating);
}

// "mai-transcribe-2" streams only where its provider offers it, so the document's realtime switch stands for it on
// any base (a batch-only model would have it turned off), and with realtime on its realtime values stay strict.
// Its streaming deployment is realtime-only: realtime is on whatever the switch says.
TEST(UserPromptDocumentParser, TheMaiModelsKeepRealtimeAsTheyNeedIt) {
    // One row per base, model and switch word. An empty base writes no base line, and upper or
    // lower case in the model name does not matter.
    struct Case {
        std::string base;
        std::string model;
        std::string realtime;
        bool want;
    };
    const std::string azure = "https://res.cognitiveservices.azure.com";
    // Traced: the plain model follows the switch with no base and on the two listed bases. The
    // streaming deployment is on even with "false", and even on a base that turns realtime off for
    // other models.
    const Case cases[] = {
        {"", "MAI-Transcribe-2", "true", true},
        {"https://api.openai.com/v1", "mai-transcribe-2", "true", true},
        {azure, "mai-transcribe-2", "true", true},
        {"https://api.openai.com/v1", "mai-transcribe-2", "false", false},
        {azure, "MAI-Transcribe-2-Streaming", "true", true},
        {azure, "MAI-Transcribe-2-Streaming", "false", true},
        {"https://api.groq.com/openai/v1", "mai-transcribe-2-streaming", "true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " " + c.model + " " + c.realtime);
        // The base line, when present, is placed before the model and switch lines.
        std::string lines =
            "QUILLORA_TRANSCRIPTION_MODEL: " + c.model + "\nENABLE_REALTIME_TRANSCRIPTION: " + c.realtime;
        if (!c.base.empty())
            lines = "TRANSCRIPTION_API_BASE: " + c.base + "\n" + lines;
        EXPECT_EQ(overridesOf(lines).enableRealtimeTranscription, c.want);
    }
    // With realtime on for this model, the invalid turn detection makes parsing fail instead of
    // being dropped.
    EXPECT_NE(parseError(frontMatter("QUILLORA_TRANSCRIPTION_MODEL: mai-transcribe-2\n"
                                     "ENABLE_REALTIME_TRANSCRIPTION: true\n"
                                     "QUILLORA_REALTIME_TURN_DETECTION: sometimes")),
              "no error");
}

} // namespace
} // namespace quillora
