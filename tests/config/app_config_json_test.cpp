/*
 * Tests decodeAppConfig and encodeAppConfig over nlohmann JSON. Decoding is shown to give defaults
 * for missing or null parts, to change only the keys present, and to fail with a
 * SettingsDecodeError naming the key path and kind. It also accepts integral numbers as integers,
 * normalises some values, honours a legacy key and resolves the update URL. Encoding is shown to
 * write a fixed set of keys and never an API key, and a round trip keeps everything else.
 */
#include "config/app_config_json.h"

#include "config/settings_decode_error.h"
#include "update/core/update_manifest_url.h"
#include "util/json_writer.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Json = nlohmann::json;

// Json::parse throws its own exception on bad JSON, so every document below is valid JSON and only
// decoding errors are under test.
AppConfig decode(std::string_view text) { return decodeAppConfig(Json::parse(text)); }

TEST(AppConfigDecoding, EmptyObjectAndNullSectionsGiveDefaults) {
    EXPECT_EQ(decode("{}"), AppConfig());
    // A null section or value is treated as if the key were missing.
    EXPECT_EQ(decode(R"({"Transcription": null, "Audio": null, "OutputPreviewDisplayMs": null})"), AppConfig());
    EXPECT_EQ(decode(R"({"Transcription": {}})"), AppConfig());
    // Keys are case-sensitive; unknown keys are ignored at every level.
    EXPECT_EQ(decode(R"({"openai": {"ApiBase": "x"}, "OpenAI": {"Unknown": 1, "ApiKey": "sk-plain"}})"), AppConfig());
}

TEST(AppConfigDecoding, PartialSectionChangesOnlyItsKeys) {
    AppConfig expected;
    expected.transcription.realtime.enabled = true;
    EXPECT_EQ(decode(R"({"Transcription": {"Realtime": {"Enabled": true}}})"), expected);

    // Setting only Input.Mode leaves the other Input keys at their defaults.
    const auto config = decode(R"({"Input": {"Mode": "Clipboard"}, "OutputPreviewDisplayMs": 0})");
    EXPECT_EQ(config.input.mode, InputMode::clipboard);
    EXPECT_EQ(config.input.recordingHotkey, RecordingHotkey::rightOption());
    EXPECT_EQ(config.input.longRecordingHotkey.rawValue, "Fn+RightOption");
    EXPECT_EQ(config.input.resultPasteHotkey, "");
    EXPECT_EQ(config.outputPreviewDisplayMs, 0);
}

TEST(AppConfigDecoding, WrongKindsFailNamingTheKeyPath) {
    struct Case {
        const char* document;
        const char* keyPath;
        SettingsDecodeError::Kind kind;
    };
    using K = SettingsDecodeError::Kind;
    // Cases: a string or fraction for an integer, 2^63 and 1e300 beyond int64, a number for a
    // bool, an array for an object, a string for an array, a bad array element (path ends in [1]),
    // unknown enum or hotkey text (dataCorrupted), and a top-level array with an empty path.
    const Case cases[] = {
        {R"({"OpenAI": {"RequestTimeoutSeconds": "30"}})", "OpenAI.RequestTimeoutSeconds", K::typeMismatch},
        {R"({"OpenAI": {"RequestTimeoutSeconds": 30.5}})", "OpenAI.RequestTimeoutSeconds", K::typeMismatch},
        {R"({"OpenAI": {"RequestTimeoutSeconds": 9223372036854775808}})", "OpenAI.RequestTimeoutSeconds",
         K::typeMismatch},
        {R"({"OpenAI": {"RequestTimeoutSeconds": 1e300}})", "OpenAI.RequestTimeoutSeconds", K::typeMismatch},
        {R"({"Rating": {"Disabled": 1}})", "Rating.Disabled", K::typeMismatch},
        {R"({"Audio": []})", "Audio", K::typeMismatch},
        {R"({"Transcription": {"Realtime": {"VadThreshold": "0.5"}}})", "Transcription.Realtime.VadThreshold",
         K::typeMismatch},
        {R"({"Transcription": {"Realtime": {"Keywords": ["a", 2]}}})", "Transcription.Realtime.Keywords[1]",
         K::typeMismatch},
        {R"({"Transcription": {"Realtime": {"Languages": "zh"}}})", "Transcription.Realtime.Languages",
         K::typeMismatch},
        {R"({"Transcription": {"Engine": "remote"}})", "Transcription.Engine", K::dataCorrupted},
        {R"({"OutputConversion": {"Chinese": "traditional"}})", "OutputConversion.Chinese", K::dataCorrupted},
        {R"({"Input": {"Mode": "DuvozOdida + Clipboard"}})", "Input.Mode", K::dataCorrupted},
        {R"({"Input": {"RecordingHotkey": ""}})", "Input.RecordingHotkey", K::dataCorrupted},
        {R"({"Input": {"LongRecordingHotkey": "Fn+Nothing"}})", "Input.LongRecordingHotkey", K::dataCorrupted},
        {R"({"PromptContext": {"IncludeActiveAppName": "yes"}})", "PromptContext.IncludeActiveAppName",
         K::typeMismatch},
        {R"([])", "", K::typeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        try {
            decode(c.document);
            ADD_FAILURE() << "decoded";
        } catch (const SettingsDecodeError& e) {
            EXPECT_EQ(e.keyPath(), c.keyPath);
            EXPECT_EQ(e.kind(), c.kind);
            // When the path is not empty, what() must begin with it.
            if (*c.keyPath != '\0') {
                EXPECT_EQ(std::string(e.what()).find(c.keyPath), 0u) << e.what();
            }
        }
    }
}

TEST(AppConfigDecoding, MessagesNameTheOffendingValue) {
    // The rethrow lets EXPECT_THROW confirm that an exception really happened, while the catch
    // checks its text; the value's own leading space is kept, giving two spaces after the colon.
    EXPECT_THROW(
        {
            try {
                decode(R"({"Input": {"RecordingHotkey": " nope"}})");
            } catch (const SettingsDecodeError& e) {
                EXPECT_STREQ(e.what(), "Input.RecordingHotkey: Unsupported RecordingHotkey value:  nope");
                throw;
            }
        },
        SettingsDecodeError);
    try {
        decode(R"({"Transcription": {"Engine": "remote"}})");
    } catch (const SettingsDecodeError& e) {
        EXPECT_STREQ(e.what(), R"(Transcription.Engine: invalid TranscriptionEngine value "remote")");
    }
}

TEST(AppConfigDecoding, IntegralNumbersAreIntegers) {
    // 30.0 and 1e2 are integral, so integer fields take them as 30 and 100; a negative like -5 is
    // kept as it is.
    const auto config = decode(R"({"OpenAI": {"RequestTimeoutSeconds": 30.0}, "Audio": {"LowVolumeInputPeakThreshold": 1e2},
                                  "PromptContext": {"ClipboardMaxChars": -5}})");
    EXPECT_EQ(config.openAi.requestTimeoutSeconds, 30);
    EXPECT_EQ(config.audio.lowVolumeInputPeakThreshold, 100);
    EXPECT_EQ(config.promptContext.clipboardMaxChars, -5);
    // Doubles take integers too.
    EXPECT_EQ(decode(R"({"AiPrompt": {"Temperature": 1}})").aiPrompt.temperature, 1.0);
}

TEST(AppConfigDecoding, NormalisesModelAndLocalAssist) {
    struct ModelCase {
        const char* json;
        const char* model;
    };
    // The padded upper-case DEEPSEEK-REASONER maps to another model name, while any other padded
    // name is only trimmed and keeps its case; null gives the default model.
    for (const auto& c : {ModelCase{R"(" DEEPSEEK-REASONER ")", "deepseek-flash"},
                          ModelCase{R"(" My-Model ")", "My-Model"}, ModelCase{"null", "gpt-4.1-mini"}}) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decode(std::string(R"({"AiPrompt": {"Model": )") + c.json + "}}").aiPrompt.model, c.model);
    }

    struct AssistCase {
        const char* json;
        double maxDuration;
        std::int64_t grace;
    };
    // A MaxDurationSeconds of 0 or below falls back to 3.0, and a negative CloudGraceMilliseconds
    // to 1500; 2.5 and a grace of 0 are kept.
    for (const auto& c : {AssistCase{R"({"MaxDurationSeconds": 0, "CloudGraceMilliseconds": -1})", 3.0, 1500},
                          AssistCase{R"({"MaxDurationSeconds": -2.5})", 3.0, 1500},
                          AssistCase{R"({"MaxDurationSeconds": 2.5, "CloudGraceMilliseconds": 0})", 2.5, 0}}) {
        SCOPED_TRACE(c.json);
        const auto assist = decode(std::string(R"({"Transcription": {"LocalAssist": )") + c.json + "}}")
                                .transcription.localAssist;
        EXPECT_EQ(assist.maxDurationSeconds, c.maxDuration);
        EXPECT_EQ(assist.cloudGraceMilliseconds, c.grace);
    }
}

TEST(AppConfigDecoding, LegacyWindowContextKey) {
    struct Case {
        const char* section;
        bool expected;
    };
    // IncludeWindowContext wins when present and not null, even over a wrong-kind
    // IncludeActiveAppName, which then raises no error; otherwise IncludeActiveAppName is used.
    // Encoding writes only IncludeWindowContext.
    for (const auto& c : {Case{R"({"IncludeActiveAppName": true})", true},
                          Case{R"({"IncludeWindowContext": false, "IncludeActiveAppName": true})", false},
                          Case{R"({"IncludeWindowContext": null, "IncludeActiveAppName": true})", true},
                          Case{R"({"IncludeWindowContext": true, "IncludeActiveAppName": "wrong kind"})", true}}) {
        SCOPED_TRACE(c.section);
        const auto config = decode(std::string(R"({"PromptContext": )") + c.section + "}");
        EXPECT_EQ(config.promptContext.includeWindowContext, c.expected);
        const auto written = encodeAppConfig(config)["PromptContext"];
        EXPECT_FALSE(written.contains("IncludeActiveAppName"));
        EXPECT_EQ(written["IncludeWindowContext"], c.expected);
    }
}

TEST(AppConfigDecoding, ManifestUrlResolvesToThisPlatformsDefault) {
    const std::string ownDefault = defaultUpdateManifestURL(currentUpdatePlatform());
    EXPECT_EQ(AppConfig().update.manifestURL, ownDefault);
    struct Case {
        std::string value;
        std::string expected;
    };
    // Empty or blank values and the other platforms' exact defaults resolve to this platform's
    // default; any other URL is only trimmed, so a default with a query appended is kept.
    const Case cases[] = {
        {"", ownDefault},
        {"   ", ownDefault},
        {defaultUpdateManifestURL("macos-apple-silicon"), ownDefault},
        {defaultUpdateManifestURL("macos-intel"), ownDefault},
        {" https://updates.example.test/m.json \n", "https://updates.example.test/m.json"},
        {defaultUpdateManifestURL("macos-intel") + "?x=1", defaultUpdateManifestURL("macos-intel") + "?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Json document = {{"Update", {{"ManifestUrl", c.value}}}};
        EXPECT_EQ(decodeAppConfig(document).update.manifestURL, c.expected);
    }
    // An empty Update section gives checkOnStartup true, autoDownloadAndInstall false and this
    // platform's URL.
    const auto missing = decode(R"({"Update": {}})").update;
    EXPECT_TRUE(missing.checkOnStartup);
    EXPECT_FALSE(missing.autoDownloadAndInstall);
    EXPECT_EQ(missing.manifestURL, ownDefault);
}

TEST(AppConfigDecoding, EnumerationsTakeExactRawValues) {
    // Raw values must match exactly: "DuvozOdida+Clipboard" decodes, while the spaced form above
    // is dataCorrupted.
    const auto config = decode(R"({"Input": {"Mode": "DuvozOdida+Clipboard"}, "OutputConversion": {"Chinese": "None"},
                                  "Transcription": {"Engine": "AppleSpeechAnalyzer"}})");
    EXPECT_EQ(config.input.mode, InputMode::duvozOdidaClipboard);
    EXPECT_EQ(config.outputConversion.chinese, ChineseOutputConversion::none);
    EXPECT_EQ(config.transcription.engine, TranscriptionEngine::appleSpeechAnalyzer);
}

TEST(AppConfigDecoding, SectionsDecodeOnTheirOwn) {
    // decodeSettingsSection decodes one section type from its own JSON, and a non-object such as
    // true throws.
    const auto realtime = decodeSettingsSection<RealtimeTranscriptionOptions>(
        Json::parse(R"({"Keywords": ["Quillora"], "VadThreshold": 0.25})"));
    EXPECT_EQ(realtime.keywords, std::vector<std::string>{"Quillora"});
    EXPECT_EQ(realtime.vadThreshold, 0.25);
    EXPECT_THROW(decodeSettingsSection<RatingOptions>(Json::parse("true")), SettingsDecodeError);
}

TEST(AppConfigEncoding, WritesEveryKeyAndNoApiKey) {
    AppConfig config;
    config.openAi.apiKey = "sk-secret";
    config.transcription.apiKey = "sk-secret";
    config.aiPrompt.apiKey = "sk-secret";
    const Json json = encodeAppConfig(config);
    // These counts pin the written key sets: adding or removing a key means updating them.
    EXPECT_EQ(json.size(), 12u);
    EXPECT_EQ(json["OpenAI"].size(), 3u);
    EXPECT_EQ(json["Transcription"].size(), 8u);
    EXPECT_EQ(json["Transcription"]["Realtime"].size(), 10u);
    EXPECT_EQ(json["Transcription"]["LocalAssist"].size(), 3u);
    EXPECT_EQ(json["AiPrompt"].size(), 9u);
    const std::string text = appConfigJsonText(config);
    // Neither the key name nor the secret value appears anywhere in the written text.
    EXPECT_EQ(text.find("ApiKey"), std::string::npos);
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(json["Input"]["LongRecordingHotkey"], "Fn+RightOption");
    EXPECT_EQ(json["Audio"]["LowVolumeInputRmsThreshold"], 0.006);
}

TEST(AppConfigEncoding, RoundTripKeepsEverythingButKeys) {
    AppConfig config;
    config.openAi = {"https://api.example.test/v1", "MY_KEY", "sk-secret", 45};
    config.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
    config.transcription.realtime.languages = {"zh", "en"};
    config.transcription.realtime.vadThreshold = 0.1;
    config.transcription.localAssist = {false, 1.5, 0};
    config.aiPrompt.temperature = 0.7;
    config.input.mode = InputMode::simulatedKeyboard;
    config.input.recordingHotkey = RecordingHotkey::f18();
    config.input.longRecordingHotkey = *parseLongRecordingHotkey("Cmd+Shift+K");
    config.outputConversion.chinese = ChineseOutputConversion::simplified;
    config.update.manifestURL = "https://updates.example.test/m.json";
    config.outputPreviewDisplayMs = 0;

    // Encoding drops the API key, so the expected side clears it before comparing; every other
    // field must survive the text round trip.
    AppConfig decoded = decodeAppConfig(Json::parse(appConfigJsonText(config)));
    config.openAi.apiKey.clear();
    EXPECT_EQ(decoded, config);
}

} // namespace
} // namespace quillora
