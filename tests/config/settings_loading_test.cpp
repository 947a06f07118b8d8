/*
 * Tests how AppConfig is assembled from a bundled settings file and a user's local settings file,
 * with environment variables and stored credentials layered on top. A fixture points QuilloraPaths
 * into a temporary directory, so each test writes the two JSON files and then calls mergeJSONFile
 * in bundle-then-local order, AppConfig::load, or AppConfig::loadLocalSettings. The tests pin down
 * several behaviours: the key-by-key merge rules, how credential names are resolved, and which
 * file an error names. They also check that a failed load leaves the user's file and the fake
 * secret store untouched, and that a write produces owner-only sorted JSON without keys, even
 * while provider write-backs run on another thread.
 */
#include "config/app_config.h"

#include "config/app_config_json.h"
#include "config/quillora_paths.h"
#include "config/settings_file_error.h"
#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"

#include "config/fake_secrets.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quillora {
namespace {

class SettingsLoading : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so dir exists before this body runs, and every
    // path lands inside it. The local file has its own config folder so tests can check whether
    // loading creates that folder.
    SettingsLoading() {
        paths.localDir = dir / "config";
        paths.localSettings = paths.localDir / "appsettings.Local.json";
        paths.bundleSettings = dir / "resources/appsettings.json";
    }

    // These relative paths must match the ones set in the constructor, because the code under test
    // reads through paths while the tests read and write through dir.
    void writeBundle(std::string_view json) { dir.write("resources/appsettings.json", json); }
    void writeLocal(std::string_view json) { dir.write("config/appsettings.Local.json", json); }
    std::string local() const { return dir.read("config/appsettings.Local.json"); }

    // Only the two files are merged, bundle first so that local values win. No environment or
    // secret store is involved, which is what MergesKeyByKey compares against.
    AppConfig merged() const {
        AppConfig config;
        config.mergeJSONFile(paths.bundleSettings);
        config.mergeJSONFile(paths.localSettings);
        return config;
    }
    // With the default empty Environment, no QUILLORA_* variable applies. secrets.access() hands
    // the fake store to the loader, and tests later inspect secrets.saved to see whether anything
    // was written to it.
    AppConfig load(const Environment& env = {}) { return AppConfig::load(paths, env, secrets.access()); }

    test::TempDir dir;
    QuilloraPaths paths;
    // Tests seed managed with credential names and values. saved records what the loader stores,
    // and stays empty when nothing is written.
    test::FakeSecrets secrets;
};

// With neither file present, both entry points return the built-in defaults, and loading must not
// create the local folder.
TEST_F(SettingsLoading, WithoutFilesGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load(), AppConfig());
    EXPECT_EQ(AppConfig::loadLocalSettings(paths, {}, secrets.access()), AppConfig());
    EXPECT_FALSE(std::filesystem::exists(paths.localDir));
}

// The shipped appsettings.json must decode to exactly a default-constructed AppConfig, so changing
// a default in only one of the two places fails here.
TEST_F(SettingsLoading, ShippedDefaultsDecodeToTheBuiltInDefaults) {
    AppConfig config;
    config.mergeJSONFile(std::filesystem::path(QUILLORA_TEST_RESOURCES) / "appsettings.json");
    EXPECT_EQ(config, AppConfig());
}

TEST_F(SettingsLoading, MergesKeyByKey) {
    writeBundle(R"({"OpenAI": {"ApiBase": "https://bundle.example.test/v1"},
                    "Transcription": {"Model": "whisper-1", "Engine": "AppleSpeechAnalyzer", "ResponseFormat": "text",
                                      "Language": "zh"},
                    "AiPrompt": {"Model": "bundle-model", "Temperature": 0.7, "ToolCallLoopLimit": 3, "Enabled": true,
                                 "EnableStreamingOutput": true,
                                 "ModelEffort": "high"},
                    "Audio": {"LowVolumeInputPeakThreshold": 100}, "OutputPreviewDisplayMs": 1200})");
    struct Case {
        const char* local;
        // Each lambda edits a copy of the bundle-only config into the result expected once the
        // local file is merged on top.
        std::function<void(AppConfig&)> expect; // changes from the bundle-only result
    };
    const Case cases[] = {
        // A local AiPrompt object without Temperature or ToolCallLoopLimit resets both to their defaults.
        {R"({"AiPrompt": {"Enabled": false}})",
         [](AppConfig& c) {
             // Traced from the bundle: enabled true, temperature 0.7, limit 3, model bundle-model
             // and format text become false, 0.0, 10, gpt-4.1-mini and json. The bundle's
             // Transcription Model, Engine and Language are kept.
             c.aiPrompt.enabled = false;
             c.aiPrompt.temperature = 0.0;
             c.aiPrompt.toolCallLoopLimit = 10;
             c.aiPrompt.model = "gpt-4.1-mini";
             c.transcription.responseFormat = "json";
         }},
        // Without the section, non-blank string defaults also replace the bundle's values; Model and Engine
        // of Transcription are taken only when the file has them.
        {R"({})",
         [](AppConfig& c) {
             c.aiPrompt.temperature = 0.0;
             c.aiPrompt.toolCallLoopLimit = 10;
             c.aiPrompt.model = "gpt-4.1-mini";
             c.transcription.responseFormat = "json";
         }},
        {R"({"OpenAI": {"ApiBase": "   "}, "Transcription": {"Model": "", "ResponseFormat": "text"},
             "AiPrompt": {"Model": "bundle-model", "Temperature": 0.7, "ToolCallLoopLimit": 3}})",
         [](AppConfig&) {}},
        {R"({"OpenAI": {"ApiBase": " https://local.example.test/v1 "}, "Transcription": {"Model": " whisper-1",
             "Engine": "Remote", "Language": ""}, "AiPrompt": {"Model": " deepseek-chat ", "Temperature": 0.7,
             "ToolCallLoopLimit": 3, "ModelEffort": " "}})",
         [](AppConfig& c) {
             // Non-blank strings are kept as written, surrounding spaces included. The empty
             // Language and the blank ModelEffort leave the bundle's zh and high, and the AiPrompt
             // model is the one value not taken verbatim.
             c.openAi.apiBase = " https://local.example.test/v1 ";
             c.transcription.model = " whisper-1";
             c.transcription.engine = TranscriptionEngine::remote;
             c.transcription.responseFormat = "json";
             c.aiPrompt.model = "deepseek-flash";
         }},
        // Whole sections by presence: null resets them to their decoding defaults.
        {R"({"Audio": null, "OutputPreviewDisplayMs": null, "AiPrompt": {"Temperature": 0.7, "ToolCallLoopLimit": 3,
             "Model": "bundle-model"}})",
         [](AppConfig& c) {
             // A null section drops the bundle's threshold of 100 and its 1200 ms instead of
             // keeping them. AiPrompt repeats the bundle's values so that only ResponseFormat
             // falls back to json.
             c.audio = AudioOptions();
             c.outputPreviewDisplayMs = 3000;
             c.transcription.responseFormat = "json";
         }},
        {R"({"Transcription": {"Realtime": {"Delay": "high"}, "LocalAssist": {"Enabled": false,
             "MaxDurationSeconds": 5}}, "AiPrompt": {"Temperature": 0.7, "ToolCallLoopLimit": 3, "Model": "bundle-model"}})",
         [](AppConfig& c) {
             // Nested Realtime and LocalAssist objects change only the fields they name; the rest
             // of the transcription section keeps the bundle's values.
             c.transcription.responseFormat = "json";
             c.transcription.realtime.delay = "high";
             c.transcription.localAssist.enabled = false;
             c.transcription.localAssist.maxDurationSeconds = 5;
         }},
    };
    // The baseline merges the bundle alone. The temperature check proves the bundle's 0.7 was
    // decoded, so the resets the cases expect really come from the local file.
    AppConfig bundleOnly;
    bundleOnly.mergeJSONFile(paths.bundleSettings);
    EXPECT_EQ(bundleOnly.aiPrompt.temperature, 0.7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        writeLocal(c.local);
        // writeLocal replaces the previous case's file and expected starts from a fresh copy, so
        // no case leaks into the next.
        AppConfig expected = bundleOnly;
        c.expect(expected);
        EXPECT_EQ(merged(), expected);
    }
}

TEST_F(SettingsLoading, ResolvesKeysByCredentialName) {
    secrets.managed["MY_SHARED_KEY"] = " sk-shared ";
    writeLocal(R"({"OpenAI": {"CredentialName": " MY_SHARED_KEY "}, "AiPrompt": {"CredentialName": "ENV_KEY",
                   "ApiBase": "https://llm.example.test/v1"}, "Transcription": {"CredentialName": "MISSING",
                   "ApiBase": "https://stt.example.test/v1"}})");
    const Environment env{{"ENV_KEY", "sk-env"}};
    // Both entry points resolve names alike. The name and the stored value are trimmed, ENV_KEY is
    // found in the environment even by loadLocalSettings, and a name found nowhere yields an empty
    // key rather than an error.
    for (const auto& config : {load(env), AppConfig::loadLocalSettings(paths, env, secrets.access())}) {
        EXPECT_EQ(config.openAi.apiKey, "sk-shared");
        EXPECT_EQ(config.aiPrompt.apiKey, "sk-env");
        EXPECT_EQ(config.transcription.apiKey, "");
    }
}

// A key variable replaces the key its own section resolved from a stored credential, and no other section's.
TEST_F(SettingsLoading, KeyVariablesBeatStoredCredentialsOfTheirOwnSectionOnly) {
    secrets.managed["SHARED_KEY"] = "sk-shared-stored";
    secrets.managed["STT_KEY"] = "sk-stt-stored";
    secrets.managed["LLM_KEY"] = "sk-llm-stored";
    writeLocal(R"({"OpenAI": {"CredentialName": "SHARED_KEY"},
                   "Transcription": {"CredentialName": "STT_KEY", "ApiBase": "https://stt.example.test/v1"},
                   "AiPrompt": {"CredentialName": "LLM_KEY", "ApiBase": "https://llm.example.test/v1"}})");
    const std::pair<const char*, std::function<std::string&(AppConfig&)>> cases[] = {
        {"QUILLORA_OPENAI_API_KEY", [](AppConfig& c) -> std::string& { return c.openAi.apiKey; }},
        {"QUILLORA_TRANSCRIPTION_API_KEY", [](AppConfig& c) -> std::string& { return c.transcription.apiKey; }},
        {"QUILLORA_AIPROMPT_API_KEY", [](AppConfig& c) -> std::string& { return c.aiPrompt.apiKey; }},
    };
    for (const auto& [variable, key] : cases) {
        SCOPED_TRACE(variable);
        // The padded value comes back trimmed. Expected copies the loaded config and then resets
        // all three keys to their stored values except the one the variable names, so a variable
        // leaking into another section fails the comparison.
        AppConfig config = load({{variable, " sk-from-env "}});
        AppConfig expected = config;
        expected.openAi.apiKey = "sk-shared-stored";
        expected.transcription.apiKey = "sk-stt-stored";
        expected.aiPrompt.apiKey = "sk-llm-stored";
        key(expected) = "sk-from-env";
        EXPECT_EQ(config, expected);
    }
}

TEST_F(SettingsLoading, OnlyLoadAppliesTheEnvironment) {
    const Environment env{{"QUILLORA_OPENAI_API_BASE", " https://env.example.test/v1 "}};
    // The variable's value is trimmed and applied only by load. loadLocalSettings leaves apiBase
    // at its empty default.
    EXPECT_EQ(load(env).openAi.apiBase, "https://env.example.test/v1");
    EXPECT_EQ(AppConfig::loadLocalSettings(paths, env, secrets.access()).openAi.apiBase, "");
}

TEST_F(SettingsLoading, BadFilesFailNamingThePathAndStayUntouched) {
    // Each document must be rejected: empty text, a non-object top level, truncated JSON, a raw
    // byte inside a string, a number given as a string, an unknown hotkey name, and a number
    // beyond double range. Some documents also carry a plain ApiKey.
    const char* documents[] = {
        "",
        "[]",
        R"("text")",
        R"({"OpenAI": {)",
        "{\"OpenAI\": {\"ApiBase\": \"\xff\"}}",
        R"({"OpenAI": {"RequestTimeoutSeconds": "30", "ApiKey": "sk-plain"}})",
        R"({"Input": {"RecordingHotkey": "NoSuchKey"}, "AiPrompt": {"ApiKey": "sk-plain"}})",
        R"({"Audio": {"LowVolumeInputPeakThreshold": 1e400}})",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        writeLocal(document);
        // Only SettingsFileError is caught, so any other exception type escapes and fails the
        // test. The error must carry the local path both in file() and in its message.
        try {
            load();
            ADD_FAILURE() << "loaded";
        } catch (const SettingsFileError& e) {
            EXPECT_EQ(e.file(), paths.localSettings);
            EXPECT_NE(std::string(e.what()).find(paths.localSettings.string()), std::string::npos);
        }
        // The file keeps its exact bytes and nothing reaches the store, even for documents whose
        // plain ApiKey a successful load would migrate.
        EXPECT_EQ(local(), document);
        EXPECT_TRUE(secrets.saved.empty());
    }
}

// A bad QUILLORA_* value fails the load before the migration or the repair may rewrite the user's file.
TEST_F(SettingsLoading, BadEnvironmentFailsBeforeAnyWriteBack) {
    const char* document = R"({"OpenAI": {"ApiBase": "https://api.groq.com/openai/v1", "ApiKey": "sk-plain"}})";
    writeLocal(document);
    secrets.managed["GROQ_API_KEY"] = "sk-groq";
    try {
        // 11 is outside the 1 to 10 range. The failure is a QuilloraError rather than a
        // SettingsFileError, and it comes before the plain key can be migrated or the file
        // rewritten.
        load({{"QUILLORA_TOOL_CALL_LOOP_LIMIT", "11"}});
        ADD_FAILURE() << "loaded";
    } catch (const QuilloraError& e) {
        EXPECT_EQ(e.message(), "Tool call loop limit must be between 1 and 10: 11");
    }
    EXPECT_EQ(local(), document);
    EXPECT_TRUE(secrets.saved.empty());
    // Without the environment layer the same files load, and the key moves into the store.
    const auto config =
        AppConfig::loadLocalSettings(paths, {{"QUILLORA_TOOL_CALL_LOOP_LIMIT", "11"}}, secrets.access());
    EXPECT_EQ(config.openAi.credentialName, "DEFAULT_OPENAI_API_KEY");
    EXPECT_EQ(config.openAi.apiKey, "sk-plain");
}

TEST_F(SettingsLoading, ValidationFailuresKeepTheFile) {
    struct Case {
        const char* local;
        const char* message;
    };
    // reason() holds the bare validation message without the path, while file() says which file
    // the value came from.
    const Case cases[] = {
        {R"({"OpenAI": {"RequestTimeoutSeconds": 4}})", "LLM API timeout must be between 5 and 300 seconds: 4"},
        {R"({"Audio": {"LowVolumeInputPeakThreshold": 32768}})",
         "Audio.LowVolumeInputPeakThreshold must be between 0 and 32767"},
        {R"({"Transcription": {"Realtime": {"Delay": "Low"}}})", "Transcription.Realtime.Delay is invalid: Low"},
        {R"({"AiPrompt": {"ToolCallLoopLimit": 0}})", "Tool call loop limit must be between 1 and 10: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        writeLocal(c.local);
        try {
            load();
            ADD_FAILURE() << "loaded";
        } catch (const SettingsFileError& e) {
            EXPECT_EQ(e.file(), paths.localSettings);
            EXPECT_EQ(e.reason(), c.message);
        }
        EXPECT_EQ(local(), c.local);
    }
    // A bad value of the application's file names that file; the user's file overriding it loads.
    writeBundle(R"({"OpenAI": {"RequestTimeoutSeconds": 400}})");
    writeLocal("{}");
    try {
        load();
        ADD_FAILURE() << "loaded";
    } catch (const SettingsFileError& e) {
        EXPECT_EQ(e.file(), paths.bundleSettings);
        EXPECT_EQ(e.reason(), "LLM API timeout must be between 5 and 300 seconds: 400");
    }
    writeLocal(R"({"OpenAI": {"RequestTimeoutSeconds": 30}})");
    EXPECT_EQ(load().openAi.requestTimeoutSeconds, 30);
}

TEST_F(SettingsLoading, WriteCreatesFolderSortedOwnerOnlyWithoutKeys) {
    AppConfig config;
    config.openAi.apiKey = "sk-secret";
    config.input.mode = InputMode::clipboard;
    // The config folder does not exist yet, so write must create it.
    config.write(paths.localSettings);

    const std::string text = local();
    // The text must equal the serializer's output and omit the key. Sections appear in sorted
    // order, for example AiPrompt before Audio before BackgroundAudio.
    EXPECT_EQ(text, appConfigJsonText(config));
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_LT(text.find("\"AiPrompt\""), text.find("\"Audio\""));
    EXPECT_LT(text.find("\"Audio\""), text.find("\"BackgroundAudio\""));
    struct stat st {};
    ASSERT_EQ(::stat(paths.localSettings.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    config.openAi.apiKey.clear();
    // Reloading gives back everything but the key, which was never written to the file.
    EXPECT_EQ(load(), config);
}

// A save racing with provider write-backs must never be undone by a write-back that read the file before it.
TEST_F(SettingsLoading, ConcurrentWriteBacksNeverUndoASave) {
    // The background thread keeps calling persistRepairedProviderSettings while the main thread
    // saves 15 different hotkeys and rereads each at once. A write-back that read the file before
    // a save and wrote it afterwards would bring back the older hotkey and fail the assertion.
    AppConfig config;
    config.write(paths.localSettings);
    std::atomic<bool> done = false;
    std::thread writeBacks([&] {
        while (!done) {
            config.persistRepairedProviderSettings(paths.localSettings);
            std::this_thread::yield(); // let the saving thread take the lock between write-backs
        }
    });
    for (int i = 0; i < 15; ++i) {
        AppConfig saved = config;
        saved.input.resultPasteHotkey = "Cmd+" + std::to_string(i);
        saved.write(paths.localSettings);
        AppConfig reread;
        reread.mergeJSONFile(paths.localSettings);
        ASSERT_EQ(reread.input.resultPasteHotkey, saved.input.resultPasteHotkey) << "save " << i << " was undone";
    }
    // The flag stops the loop, and join runs before the fixture's temporary directory is
    // destroyed.
    done = true;
    writeBacks.join();
}

} // namespace
} // namespace quillora
