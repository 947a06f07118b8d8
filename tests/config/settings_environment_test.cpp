/*
 * Checks how AppConfig takes overrides from environment variables, how the text parsers read
 * integers, booleans and the offline switch, how the range validators reject values, and how
 * sanitizeAndRepair adjusts transcription and prompt settings. failureOf runs a callable and
 * returns the message it threw, or "(no failure)" when nothing was thrown, so each expectation
 * compares plain strings.
 */
#include "config/settings_environment.h"
#include "support/failure_of.h"

#include "config/app_config.h"
#include "config/settings_validation.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quillora {
namespace {

using test::failureOf;

TEST(EnvironmentOverrides, SetTrimmedValuesAndLeaveBlankOnesAlone) {
    AppConfig config;
    config.transcription.model = "whisper-1";
    // Values are trimmed of spaces, tabs and newlines before use. A value that is only whitespace
    // leaves the existing setting alone.
    config.applyEnvironment({
        {"QUILLORA_TRANSCRIPTION_MODEL", "   "},
        {"QUILLORA_TRANSCRIPTION_LANGUAGE", " ja "},
        {"QUILLORA_OPENAI_API_BASE", " https://env.example.test/v1\n"},
        {"QUILLORA_OPENAI_API_KEY", " sk-env "},
        {"QUILLORA_TRANSCRIPTION_API_BASE", " https://stt.example.test/v1 "},
        {"QUILLORA_TRANSCRIPTION_API_KEY", " sk-stt "},
        {"QUILLORA_AIPROMPT_API_BASE", "\thttps://llm.example.test/v1"},
        {"QUILLORA_AIPROMPT_API_KEY", "sk-llm\n"},
        {"QUILLORA_AIPROMPT_MODEL_EFFORT", " high "},
        {"QUILLORA_OUTPUT_CONVERSION_ENABLED", " no "},
        {"QUILLORA_AIPROMPT_MODEL", " deepseek-chat "},
        {"QUILLORA_AIPROMPT_TOOL_CALL_LOOP_LIMIT", "3"},
        {"QUILLORA_TOOL_CALL_LOOP_LIMIT", "x"},
        {"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "0"},
        {"QUILLORA_UPDATE_CHECK_ON_STARTUP", " Off "},
        {"QUILLORA_UPDATE_AUTO_DOWNLOAD_AND_INSTALL", "ENABLED"},
        {"QUILLORA_UPDATE_MANIFEST_URL", " https://updates.example.test/m.json "},
    });
    // The blank override kept the preset model.
    EXPECT_EQ(config.transcription.model, "whisper-1");
    EXPECT_EQ(config.transcription.language, "ja");
    EXPECT_EQ(config.openAi.apiBase, "https://env.example.test/v1");
    EXPECT_EQ(config.openAi.apiKey, "sk-env");
    EXPECT_EQ(config.transcription.apiBase, "https://stt.example.test/v1");
    EXPECT_EQ(config.transcription.apiKey, "sk-stt");
    EXPECT_EQ(config.aiPrompt.apiBase, "https://llm.example.test/v1");
    EXPECT_EQ(config.aiPrompt.apiKey, "sk-llm");
    EXPECT_EQ(config.aiPrompt.modelEffort, "high");
    // Boolean overrides take words as well as digits, in any case: "no", " Off " and "ENABLED".
    EXPECT_FALSE(config.outputConversion.enabled);
    // This override is not kept as given. The model name is mapped to a different one, so
    // applyEnvironment does more than trim for this variable.
    EXPECT_EQ(config.aiPrompt.model, "deepseek-flash");
    // The prompt-specific limit wins. The invalid value of the general variable is not even parsed
    // when the specific one is present, even though on its own that variable fails.
    EXPECT_EQ(config.aiPrompt.toolCallLoopLimit, 3);
    // Zero is accepted for the preview time, since the check only rejects values below 0.
    EXPECT_EQ(config.outputPreviewDisplayMs, 0);
    EXPECT_FALSE(config.update.checkOnStartup);
    EXPECT_TRUE(config.update.autoDownloadAndInstall);
    EXPECT_EQ(config.update.manifestURL, "https://updates.example.test/m.json");
}

TEST(EnvironmentOverrides, BadValuesFailWithTheirMessages) {
    struct Case {
        const char* variable;
        const char* value;
        const char* message;
    };
    // Messages quote the trimmed value, so " 2.5 " shows as "2.5". A number one past the int64
    // range gets the integer-format message, not the range one. "2" is rejected even though "1"
    // counts as true.
    const Case cases[] = {
        {"QUILLORA_TOOL_CALL_LOOP_LIMIT", "11", "Tool call loop limit must be between 1 and 10: 11"},
        {"QUILLORA_TOOL_CALL_LOOP_LIMIT", " 2.5 ", "Tool call loop limit must be an integer: 2.5"},
        {"QUILLORA_AIPROMPT_TOOL_CALL_LOOP_LIMIT", "+", "Tool call loop limit must be an integer: +"},
        {"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "-1", "輸出預覽顯示毫秒數不能小於 0：-1"},
        {"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "abc", "輸出預覽顯示毫秒數必須是整數：abc"},
        {"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "9223372036854775808",
         "輸出預覽顯示毫秒數必須是整數：9223372036854775808"},
        {"QUILLORA_UPDATE_CHECK_ON_STARTUP", "maybe",
         "Boolean setting QUILLORA_UPDATE_CHECK_ON_STARTUP must be true or false"},
        {"QUILLORA_OUTPUT_CONVERSION_ENABLED", "2",
         "Boolean setting QUILLORA_OUTPUT_CONVERSION_ENABLED must be true or false"},
    };
    // Each variable is tried alone on a fresh config, so one failing case cannot mask another.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        AppConfig config;
        EXPECT_EQ(failureOf([&] { config.applyEnvironment({{c.variable, c.value}}); }), c.message);
    }
}

TEST(SettingParsers, IntegerTexts) {
    // A leading plus sign is accepted, and the int64 minimum parses even with spaces around it.
    EXPECT_EQ(parseToolCallLoopLimit("+4"), 4);
    EXPECT_EQ(parseIntegerText(" -9223372036854775808 "), std::numeric_limits<std::int64_t>::min());
    // Rejected forms: empty text, a lone sign, two signs, an inner space, digit separators, hex,
    // and a full-width digit.
    for (const char* text : {"", "-", "+-1", "1 0", "1_000", "0x10", "１"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseIntegerText(text).has_value());
    }
    // The timeout parser trims its input and accepts whole seconds from 5 to 300 inclusive.
    EXPECT_EQ(parseAPIRequestTimeoutSeconds(" 300 "), 300);
    EXPECT_EQ(failureOf([] { parseAPIRequestTimeoutSeconds("5s"); }), "LLM API timeout must be an integer: 5s");
    EXPECT_EQ(failureOf([] { parseAPIRequestTimeoutSeconds("301"); }),
              "LLM API timeout must be between 5 and 300 seconds: 301");
}

TEST(SettingParsers, BooleanWordsInAnyCase) {
    struct Case {
        const char* text;
        bool want;
    };
    // Accepted words are true, yes, on, enabled and 1, and false, no, off, disabled and 0, trimmed
    // and in any case. Anything else throws QuilloraError.
    for (const auto& c :
         {Case{"true", true}, Case{" YES ", true}, Case{"On", true}, Case{"enabled", true}, Case{"1", true},
          Case{"false", false}, Case{"0", false}, Case{"No", false}, Case{" OFF", false}, Case{"Disabled", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseBoolSetting("QUILLORA_X", c.text), c.want);
    }
    EXPECT_THROW(parseBoolSetting("QUILLORA_X", "maybe"), QuilloraError);
}

TEST(SettingParsers, OfflineSwitch) {
    // The offline switch is narrower than parseBoolSetting. Only "true" in any case or "1" turns
    // it on. "yes" and empty text read as off, and neither throws.
    EXPECT_TRUE(parseQuilloraOffline(" TRUE "));
    EXPECT_TRUE(parseQuilloraOffline("1"));
    EXPECT_FALSE(parseQuilloraOffline("yes"));
    EXPECT_FALSE(parseQuilloraOffline(""));
}

TEST(SettingValidation, Boundaries) {
    // Both ends of each range are allowed: 5 and 300 seconds, and a loop limit of 1.
    EXPECT_NO_THROW(validateAPIRequestTimeoutSeconds(5));
    EXPECT_NO_THROW(validateAPIRequestTimeoutSeconds(300));
    EXPECT_EQ(failureOf([] { validateAPIRequestTimeoutSeconds(4); }),
              "LLM API timeout must be between 5 and 300 seconds: 4");
    EXPECT_NO_THROW(validateToolCallLoopLimit(1));
    EXPECT_EQ(failureOf([] { validateToolCallLoopLimit(0); }), "Tool call loop limit must be between 1 and 10: 0");

    struct AudioCase {
        std::function<void(AudioOptions&)> change;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // -0.0 passes because it compares equal to 0. NaN fails because every comparison with it is
    // false. Infinity is rejected for the RMS threshold even though the message only mentions the
    // lower bound. The peak threshold allows 0 to 32767 inclusive.
    const AudioCase audioCases[] = {
        {[](AudioOptions& a) { a.minimumTranscriptionDurationSeconds = -0.0; }, "(no failure)"},
        {[](AudioOptions& a) { a.lowVolumeInputPeakThreshold = 32767; }, "(no failure)"},
        {[](AudioOptions& a) { a.minimumTranscriptionDurationSeconds = -0.01; },
         "Audio.MinimumTranscriptionDurationSeconds must be greater than or equal to 0"},
        {[&](AudioOptions& a) { a.shortLowVolumeDurationSeconds = nan; },
         "Audio.ShortLowVolumeDurationSeconds must be greater than or equal to 0"},
        {[](AudioOptions& a) { a.lowVolumeInputPeakThreshold = 32768; },
         "Audio.LowVolumeInputPeakThreshold must be between 0 and 32767"},
        {[](AudioOptions& a) { a.lowVolumeInputPeakThreshold = -1; },
         "Audio.LowVolumeInputPeakThreshold must be between 0 and 32767"},
        {[](AudioOptions& a) { a.lowVolumeInputRMSThreshold = INFINITY; },
         "Audio.LowVolumeInputRmsThreshold must be greater than or equal to 0"},
    };
    for (std::size_t i = 0; i < std::size(audioCases); ++i) {
        SCOPED_TRACE(i);
        AudioOptions audio;
        audioCases[i].change(audio);
        EXPECT_EQ(failureOf([&] { validateAudioOptions(audio); }), audioCases[i].message);
    }

    struct RealtimeCase {
        std::function<void(RealtimeTranscriptionOptions&)> change;
        const char* message;
    };
    // Delay is trimmed before it is checked but must match in lower case, so " low\n" passes and
    // "Low" fails. TurnDetection is not trimmed, and its message keeps the spaces. VadThreshold
    // allows exactly 1.0. A keyword holding a line break, a carriage return or '<' is rejected,
    // while '&' is allowed.
    const RealtimeCase realtimeCases[] = {
        {[](auto& r) { r.delay = " low\n"; }, "(no failure)"},
        {[](auto& r) {
             r.keywords = {"R&D", "Quillora"};
         },
         "(no failure)"},
        {[](auto& r) { r.vadThreshold = 1.0; }, "(no failure)"},
        {[](auto& r) { r.delay = "Low"; }, "Transcription.Realtime.Delay is invalid: Low"},
        {[](auto& r) { r.turnDetection = " auto "; }, "Transcription.Realtime.TurnDetection is invalid:  auto "},
        {[](auto& r) { r.vadThreshold = 1.01; }, "Transcription.Realtime.VadThreshold must be between 0 and 1"},
        {[](auto& r) { r.noiseReduction = "near"; }, "Transcription.Realtime.NoiseReduction is invalid: near"},
        {[](auto& r) { r.keywords = {"a\nb"}; }, "Transcription.Realtime.Keywords contains an invalid keyword"},
        {[](auto& r) {
             r.keywords = {"ok", "a\rb"};
         },
         "Transcription.Realtime.Keywords contains an invalid keyword"},
        {[](auto& r) { r.keywords = {"<b>"}; }, "Transcription.Realtime.Keywords contains an invalid keyword"},
    };
    for (std::size_t i = 0; i < std::size(realtimeCases); ++i) {
        SCOPED_TRACE(i);
        RealtimeTranscriptionOptions realtime;
        realtimeCases[i].change(realtime);
        EXPECT_EQ(failureOf([&] { validateRealtimeTranscriptionOptions(realtime); }), realtimeCases[i].message);
    }
}

TEST(SettingSanitizing, RealtimeFollowsEngineProviderAndModel) {
    using namespace provider_hosts;
    // Each case gives a transcription base and model, the realtime flag before repair, and the
    // flag and engine expected afterwards.
    struct Case {
        std::string base;
        std::string model;
        bool realtimeBefore;
        bool realtimeAfter;
        TranscriptionEngine engineAfter = TranscriptionEngine::remote;
    };
    // A base matching a known provider constant exactly turns realtime off. A base that only
    // starts like one counts as custom and keeps it. An empty base with a model ending in
    // "-transcribe-live" turns realtime on. On the speech host, the model check is case-sensitive.
    // The on-device base switches the engine to appleSpeechAnalyzer and turns realtime off.
    const Case cases[] = {
        {std::string(kGroqAPIBase), "custom-model", true, false},
        {"", "custom-model", true, true},
        {"https://api.groq.com/openai/v1/extra", "custom-model", true, true}, // only resembles Groq: custom
        {"", "my-transcribe-live", false, true},
        {"https://speech.cognitiveservices.azure.com", "mai-transcribe-2", true, true},
        {"https://speech.cognitiveservices.azure.com", "MAI-Transcribe-2", false, false},
        {std::string(kOpenAIAPIBase), "gpt-4o-mini-transcribe", true, false},
        {std::string(kMistralAPIBase), "gpt-4o-mini-transcribe", true, false},
        {"apple-foundation://on-device", "my-transcribe-live", true, false, TranscriptionEngine::appleSpeechAnalyzer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " " + c.model);
        AppConfig config;
        config.transcription.apiBase = c.base;
        config.transcription.model = c.model;
        config.transcription.realtime.enabled = c.realtimeBefore;
        config.sanitizeAndRepair();
        EXPECT_EQ(config.transcription.realtime.enabled, c.realtimeAfter);
        EXPECT_EQ(config.transcription.engine, c.engineAfter);
    }

    AppConfig config;
    // With the default prompt settings, repair turns streaming output off. Once aiPrompt.enabled
    // is false, the flag survives repair.
    config.aiPrompt.enableStreamingOutput = true;
    config.sanitizeAndRepair();
    EXPECT_FALSE(config.aiPrompt.enableStreamingOutput);
    config.aiPrompt.enabled = false;
    config.aiPrompt.enableStreamingOutput = true;
    config.sanitizeAndRepair();
    EXPECT_TRUE(config.aiPrompt.enableStreamingOutput);
}

} // namespace
} // namespace quillora
