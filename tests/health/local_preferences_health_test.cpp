/*
 * Runs the local-preferences health check against a private configuration folder using the
 * application's own loader. Each case writes the local settings file and validates it. The single
 * error text is then split back into findings at the full-width semicolon. The table fixes which
 * raw-file findings appear and in what order: unknown top-level keys, deprecated fields, invalid
 * values and missing keys, with the load failure always last. Other tests show that in-range or
 * differently typed values add no raw finding, and cover a missing or unreadable file.
 */
#include "health/local_preferences_health.h"

#include "config/fake_secrets.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "support/build_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillora {
namespace {

using ::testing::StartsWith;

// A private configuration folder with the shipped resources, loaded as the application loads it; the
// credential store knows one managed credential.
class LocalPreferencesHealth : public ::testing::Test {
protected:
    // The temporary folder is the configuration base and the test resources are the shipped
    // bundle. One managed credential named my-openai is registered, so a settings file naming it
    // counts as having a key.
    LocalPreferencesHealth() {
        PathsEnvironment environment;
        environment.configBase = folder_.path();
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        paths_ = QuilloraPaths::discover(environment);
        secrets_.managed["my-openai"] = "sk-managed-0123456789";
    }

    HealthCheckOutcome validate() {
        // The load is passed as a callback, so validation can run it after its raw checks and
        // report its failure as a separate, final finding.
        return validateLocalPreferencesHealth(
            paths_, [this] { return AppConfig::loadLocalSettings(paths_, Environment{}, secrets_.access()); });
    }
    // The findings one by one.
    std::vector<std::string> findings(std::string_view settings) {
        // Every case rewrites the file, so each starts from its own text only.
        writeFileAtomically(paths_.localSettings, settings);
        const auto outcome = validate();
        // Every outcome must keep these rules: ok exactly when there is no error, never an empty
        // error, and no trailing separator, which would yield an empty last finding.
        EXPECT_EQ(outcome.ok, !outcome.error.has_value());
        if (!outcome.error)
            return {};
        EXPECT_FALSE(outcome.error->empty());
        EXPECT_FALSE(endsWith(*outcome.error, "；"));
        return splitFindings(*outcome.error);
    }
    // The separator is several bytes in UTF-8, so the next start skips its whole byte length. For
    // example, "a；b" gives "a" and "b", and text without a separator gives one part.
    static std::vector<std::string> splitFindings(const std::string& text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            const auto at = text.find("；", start);
            parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos)
                return parts;
            start = at + std::string("；").size();
        }
    }

    test::TempDir folder_;
    QuilloraPaths paths_;
    test::FakeSecrets secrets_;
};

TEST_F(LocalPreferencesHealth, FindingsOfTheRawFileAndTheLoadInTheirOrder) {
    const std::string keyed = R"("OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "my-openai"})";
    struct Case {
        std::string name;
        std::string settings;
        std::vector<std::string> want; // exact findings; a last entry ending in "…" is a prefix
    };
    const Case cases[] = {
        {"an empty object", "{}", {}},
        {"a key for every service", "{" + keyed + "}", {}},
        {"unknown keys come first, sorted; a known top-level value is not one",
         R"({"openai": {"x": 1}, "Extra": 1, "OutputPreviewDisplayMs": 3000, )" + keyed + "}",
         {"發現未知或廢棄的全域 JSON 欄位：Extra", "發現未知或廢棄的全域 JSON 欄位：openai"}},
        {"deprecated fields, an empty ApiKey included; empty sections are not examined",
         R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "my-openai", "ApiKey": ""},
             "Transcription": {}, "PromptContext": {"IncludeActiveAppName": false}})",
         {"OpenAI 區項包含廢棄的 ApiKey 欄位，應改用 CredentialName",
          "PromptContext 包含廢棄的 IncludeActiveAppName 欄位，請使用 IncludeWindowContext"}},
        {"values out of range, the load failure last",
         "{" + keyed + R"(, "AiPrompt": {"ToolCallLoopLimit": 0},
             "Transcription": {"Realtime": {"VadThreshold": 2, "Delay": "HIGH", "TurnDetection": "auto"}}})",
         {"Transcription.Realtime.TurnDetection (auto) 值無效",
          "Transcription.Realtime.VadThreshold (2.0) 必須介於 0.0 與 1.0",
          "AiPrompt.ToolCallLoopLimit (0) 必須大於等於 1", "設定檔載入或驗證失敗：…"}},
        {"timeouts and thresholds at and past their bounds",
         "{" + std::string(R"("OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "my-openai",
                                         "RequestTimeoutSeconds": 4},
             "Transcription": {"Realtime": {"VadThreshold": -0.5, "NoiseReduction": "loud", "Delay": ""}}})"),
         {"OpenAI.RequestTimeoutSeconds (4) 必須介於 5 與 300 秒",
          "Transcription.Realtime.VadThreshold (-0.5) 必須介於 0.0 與 1.0",
          "Transcription.Realtime.NoiseReduction (loud) 值無效", "設定檔載入或驗證失敗：…"}},
        {"enums are exact",
         "{" + keyed + R"(, "Input": {"Mode": "smartpaste"}, "OutputConversion": {"Chinese": "traditional"}})",
         {"OutputConversion.Chinese (traditional) 值無效", "Input.Mode (smartpaste) 值無效",
          "設定檔載入或驗證失敗：…"}},
        {"a cloud base without a key: each service that needs one, whatever the switches; the load names the "
         "OpenAI credential after its base",
         R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": ""},
             "AiPrompt": {"Enabled": false}})",
         {"OpenAI 服務未設定有效的 API 金鑰或 Credential (OPENAI_API_KEY)",
          "轉錄服務未設定有效的 API 金鑰或 Credential ()", "AI 校正服務未設定有效的 API 金鑰或 Credential ()"}},
        {"the on-device engine needs no transcription key",
         R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "gone"},
             "Transcription": {"Engine": "AppleSpeechAnalyzer"}})",
         {"OpenAI 服務未設定有效的 API 金鑰或 Credential (gone)", "AI 校正服務未設定有效的 API 金鑰或 Credential ()"}},
        {"a server on this machine needs no key", R"({"OpenAI": {"ApiBase": "http://127.0.0.1:8080/v1"}})", {}},
        {"an array", "[]", {"appsettings.Local.json JSON 格式非法或解析失敗"}},
        {"a cut file", R"({"OpenAI": {"ApiBase": )", {"appsettings.Local.json JSON 格式非法或解析失敗"}},
        {"a bare number", "3", {"appsettings.Local.json JSON 格式非法或解析失敗"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = findings(c.settings);
        // Sizes are compared first with the whole list printed, so a missing or extra finding
        // shows everything instead of failing at one index.
        ASSERT_EQ(got.size(), c.want.size()) << ::testing::PrintToString(got);
        for (std::size_t i = 0; i < got.size(); ++i) {
            // An entry ending in the ellipsis is matched as a prefix, since the loader's own
            // message follows the fixed text.
            if (endsWith(c.want[i], "…")) {
                EXPECT_THAT(got[i], StartsWith(c.want[i].substr(0, c.want[i].size() - std::string("…").size())));
            } else {
                EXPECT_EQ(got[i], c.want[i]);
            }
        }
    }
}

// These values sit at an upper bound (300 seconds, threshold 1) or have a type the raw checks do
// not judge. Examples are a string or fraction where a number goes, or enum spellings such as
// "Server_VAD" and "SimulatedKeyboard". At most one finding is allowed, and it must be the load
// failure.
TEST_F(LocalPreferencesHealth, ValuesOfOtherTypesAndInRangeAreNotReported) {
    // Each passes the raw checks; whatever the load makes of them comes last and alone.
    for (const std::string settings : {
             R"({"OpenAI": {"RequestTimeoutSeconds": 300}})",
             R"({"OpenAI": {"RequestTimeoutSeconds": "30"}})",
             R"({"OpenAI": {"RequestTimeoutSeconds": 30.5}})",
             R"({"Transcription": {"Realtime": {"VadThreshold": 1, "Delay": "HIGH", "TurnDetection": "Server_VAD"}}})",
             R"({"Transcription": {"Realtime": {"VadThreshold": "2"}}})",
             R"({"Input": {"Mode": "SimulatedKeyboard"}, "OutputConversion": {"Chinese": "None"}})",
         }) {
        SCOPED_TRACE(settings);
        const auto got = findings(settings);
        for (const auto& finding : got)
            EXPECT_THAT(finding, StartsWith("設定檔載入或驗證失敗："));
        EXPECT_LE(got.size(), 1u);
    }
}

TEST_F(LocalPreferencesHealth, AMissingFileIsMadeFromTheShippedDefaultAndPasses) {
    ASSERT_FALSE(std::filesystem::exists(paths_.localSettings));
    // A missing local file is created as a copy of the shipped default, and the outcome equals the
    // default outcome, which passes.
    EXPECT_EQ(validate(), HealthCheckOutcome{});
    EXPECT_EQ(readFile(paths_.localSettings), readFile(paths_.bundleSettings));

    // Without a shipped default, the check still passes and creates no file.
    std::filesystem::remove(paths_.localSettings);
    paths_.bundleSettings = folder_ / "no-resources" / "appsettings.json";
    EXPECT_EQ(validate(), HealthCheckOutcome{});
    EXPECT_FALSE(std::filesystem::exists(paths_.localSettings));

    // A folder where the file should be cannot be read.
    std::filesystem::create_directories(paths_.localSettings);
    // Reading a directory fails, so the outcome reports the read failure instead of any settings
    // finding.
    const auto outcome = validate();
    EXPECT_FALSE(outcome.ok);
    EXPECT_THAT(outcome.error.value_or(""), StartsWith("無法讀取 appsettings.Local.json："));
}

} // namespace
} // namespace quillora
