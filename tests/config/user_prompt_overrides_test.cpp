/*
 * Tests UserPromptOverrides, the per-prompt settings resolved against a base AppConfig: which
 * transcription engine applies, whether realtime streaming is on, and which credential names are
 * honoured. It also tests applying them to a config, with keys found through an APIKeyLookup or
 * through an Environment plus SecretLookups. Free helpers are covered as well: inferred
 * transcription bases, fallback AiPrompt models, named-key resolution, and the warning log for
 * ignored credential names. FakeLookup records every name it is asked for, so tests can prove that
 * no lookup happened.
 */
#include "config/user_prompt_overrides.h"
#include "support/failure_of.h"

#include "config/app_config.h"
#include "config/prompt_override_resolution.h"
#include "config/quillora_logger.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace quillora {
namespace {

using test::failureOf;

using namespace provider_hosts;
// The rules treat this base as on-device rather than remote. No key is looked up for it, and it is
// never inferred as a remote transcription base.
constexpr const char* kOnDevice = "apple-foundation://on-device";

// A key lookup over a map that remembers which names it was asked for.
struct FakeLookup {
    std::map<std::string, std::string> keys;
    std::vector<std::string> asked;
    // The returned lambda captures this, so it is usable only while the FakeLookup lives.
    // FakeLookup().function() passed straight into a call works because the temporary lasts until
    // that full expression ends.
    APIKeyLookup function() {
        return [this](const std::string& name) -> std::optional<std::string> {
            // The name is recorded before the search, so names that are not found also appear in
            // asked.
            asked.push_back(name);
            const auto it = keys.find(name);
            if (it == keys.end()) return std::nullopt;
            return it->second;
        };
    }
};

// The language is set to zh so that tests can see whether a cloud override clears it.
AppConfig onDeviceTranscription() {
    AppConfig config;
    config.openAi.apiBase = kOnDevice;
    config.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
    config.transcription.language = "zh";
    return config;
}

// A cloud model name over an on-device base switches to remote. An on-device correction base alone
// switches a default config to appleSpeechAnalyzer, an explicit engine beats that inference, and
// with no overrides the base engine stays.
TEST(PromptOverrideRules, Engine) {
    UserPromptOverrides cloudModel;
    cloudModel.transcriptionModel = "whisper-1";
    EXPECT_EQ(cloudModel.resolvesTranscriptionEngine(onDeviceTranscription()), TranscriptionEngine::remote);

    UserPromptOverrides onDeviceCorrection;
    onDeviceCorrection.aiPromptApiBase = "apple-foundation";
    EXPECT_EQ(onDeviceCorrection.resolvesTranscriptionEngine(AppConfig()), TranscriptionEngine::appleSpeechAnalyzer);

    UserPromptOverrides explicitRemote = onDeviceCorrection;
    explicitRemote.transcriptionEngine = TranscriptionEngine::remote;
    EXPECT_EQ(explicitRemote.resolvesTranscriptionEngine(AppConfig()), TranscriptionEngine::remote);
    EXPECT_EQ(UserPromptOverrides().resolvesTranscriptionEngine(onDeviceTranscription()),
              TranscriptionEngine::appleSpeechAnalyzer);
}

TEST(PromptOverrideRules, Realtime) {
    struct Case {
        const char* name;
        std::function<void(UserPromptOverrides&)> prompt;
        std::function<void(AppConfig&)> base;
        bool expected;
    };
    // A global config that streams through its own switch, with a model name that no rule below
    // singles out.
    const auto globalRealtimeOn = [](AppConfig& c) {
        c.transcription.model = "custom-stream";
        c.transcription.realtime.enabled = true;
    };
    const Case cases[] = {
        {"a realtime-only model wins over the prompt's switch",
         [](auto& o) {
             o.transcriptionModel = "acme-transcribe-live";
             o.enableRealtimeTranscription = false;
         },
         [](AppConfig&) {}, true},
        {"a prompt with its own base does not inherit the global switch",
         [](auto& o) { o.transcriptionApiBase = "https://stt.example.test/v1"; }, globalRealtimeOn, false},
        {"the global switch holds otherwise", [](auto&) {}, globalRealtimeOn, true},
        {"requested over a batch-only global model stays off", [](auto& o) { o.enableRealtimeTranscription = true; },
         [](AppConfig& c) { c.transcription.model = "whisper-1"; }, false},
        {"unless the prompt sets its own base",
         [](auto& o) {
             o.enableRealtimeTranscription = true;
             o.transcriptionApiBase = "https://stt.example.test/v1";
         },
         [](AppConfig& c) { c.transcription.model = "whisper-1"; }, true},
        {"requested over Groq stays off",
         [](auto& o) {
             o.enableRealtimeTranscription = true;
             o.transcriptionApiBase = std::string(kGroqAPIBase);
             o.transcriptionModel = "custom-stream";
         },
         [](AppConfig&) {}, false},
        {"the MAI model follows the request even over Groq",
         [](auto& o) {
             o.enableRealtimeTranscription = true;
             o.transcriptionApiBase = std::string(kGroqAPIBase);
             o.transcriptionModel = "MAI-Transcribe-2";
         },
         [](AppConfig&) {}, true},
        {"over no base a named model is judged as for OpenAI",
         [](auto& o) {
             o.enableRealtimeTranscription = true;
             o.transcriptionModel = "custom-stream";
         },
         [](AppConfig&) {}, true},
        {"on-device transcription never streams", [](auto& o) { o.enableRealtimeTranscription = true; },
         [](AppConfig& c) { c = onDeviceTranscription(); }, false},
    };
    // Every case starts from default overrides and a default AppConfig, and only the two lambdas
    // change them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserPromptOverrides overrides;
        c.prompt(overrides);
        AppConfig base;
        c.base(base);
        EXPECT_EQ(overrides.resolvesRealtimeTranscriptionEnabled(base), c.expected);
    }
}

TEST(PromptOverrideRules, KeySourcesNeedAnEndpointOfTheirOwn) {
    UserPromptOverrides overrides;
    overrides.transcriptionApiKeyEnv = " STT_KEY ";
    overrides.aiPromptApiKeyEnv = "LLM_KEY";
    overrides.enableAiCorrection = false;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A section credential name without a section base is reported as ignored, trimmed and paired
    // with its operation. Turning AI correction off does not remove the aiPrompt entry.
    EXPECT_EQ(overrides.ignoredAPIKeyCredentialOverrides(), (Pairs{{"transcription", "STT_KEY"}, {"aiPrompt", "LLM_KEY"}}));

    test::TempDir dir;
    QuilloraPaths paths;
    paths.logFile = dir / "logs/quillora.log";
    QuilloraLogger logger(paths, std::string("1.0.6"));
    logIgnoredAPIKeyCredentialOverrides(overrides, logger);
    const std::string log = dir.read("logs/quillora.log");
    EXPECT_NE(log.find("[WARN] Prompt credential override ignored because the prompt does not override the API base; "
                       "using the global credential instead. operation=transcription, credentialName=STT_KEY\n"),
              std::string::npos);
    EXPECT_NE(log.find("operation=aiPrompt, credentialName=LLM_KEY\n"), std::string::npos);

    overrides.transcriptionApiKeyEnv = " EMPTY ";
    // The accessor returns the stored text untrimmed.
    EXPECT_EQ(overrides.effectiveTranscriptionApiKeyEnv(), " EMPTY ");
    EXPECT_EQ(overrides.apiKeyCredentialName(PromptAPIKeyOperation::transcription), std::nullopt);

    overrides.transcriptionApiKeyEnv = "STT_KEY";
    overrides.openaiApiBase = "https://llm.example.test/v1";
    overrides.openaiApiKeyEnv = "SHARED";
    overrides.enableAiCorrection = true;
    EXPECT_EQ(overrides.effectiveTranscriptionApiKeyEnv(), "STT_KEY");
    // After the shared base is set, both section names count, transcription first. The shared
    // openaiApiKeyEnv is not part of this list.
    EXPECT_EQ(overrides.apiKeyCredentialNames(), (std::vector<std::string>{"STT_KEY", "LLM_KEY"}));
}

TEST(PromptOverrideRules, InferredBasesAndDefaultModels) {
    // Model matching ignores case and surrounding spaces. A custom model with an explicit base
    // returns that base trimmed, and over the on-device base it falls back to kOpenAIAPIBase.
    EXPECT_EQ(inferredRemoteTranscriptionApiBase(" WHISPER-LARGE-V3-TURBO ", ""), kGroqAPIBase);
    EXPECT_EQ(inferredRemoteTranscriptionApiBase("my-gemini-model", ""), kGeminiAPIBase);
    EXPECT_EQ(inferredRemoteTranscriptionApiBase("norvale-transcribe", ""), kNorvaleAPIBase);
    EXPECT_EQ(inferredRemoteTranscriptionApiBase("custom", " https://stt.example.test "), "https://stt.example.test");
    EXPECT_EQ(inferredRemoteTranscriptionApiBase("custom", kOnDevice), kOpenAIAPIBase);

    // A non-blank model comes back trimmed, but the on-device model name over a remote base is
    // replaced by that base's default, and an empty base gives gpt-4.1-mini.
    EXPECT_EQ(fallbackAiPromptModel(kGroqAPIBase, " my-model "), "my-model");
    EXPECT_EQ(fallbackAiPromptModel(kGroqAPIBase, "Apple-Foundation"), "openai/gpt-oss-120b");
    EXPECT_EQ(fallbackAiPromptModel("https://api.anthropic.com/v1", ""), "claude-sonnet-4-6");
    EXPECT_EQ(fallbackAiPromptModel(kOnDevice, ""), "apple-foundation");
    EXPECT_EQ(fallbackAiPromptModel("", ""), "gpt-4.1-mini");
}

TEST(PromptOverrideRules, NamedKeys) {
    FakeLookup lookup;
    lookup.keys = {{"MY_KEY", " sk-mine "}, {"BLANK", "  "}};
    // Both the name, newline included, and the stored value are trimmed. The name EMPTY returns
    // itself without any lookup, which is why asked holds only MY_KEY.
    EXPECT_EQ(resolveAPIKeyCredentialOverride(" MY_KEY\n", lookup.function()), "sk-mine");
    EXPECT_EQ(resolveAPIKeyCredentialOverride(" EMPTY ", lookup.function()), "EMPTY");
    EXPECT_EQ(lookup.asked, std::vector<std::string>{"MY_KEY"});
    // A blank name fails, lowercase "empty" is just another missing name, and a blank stored value
    // counts as not found.
    EXPECT_EQ(failureOf([&] { resolveAPIKeyCredentialOverride(" ", lookup.function()); }),
              "API key credential name is empty");
    EXPECT_EQ(failureOf([&] { resolveAPIKeyCredentialOverride("empty", lookup.function()); }),
              "API key credential is not found: empty");
    EXPECT_EQ(failureOf([&] { resolveAPIKeyCredentialOverride("BLANK", lookup.function()); }),
              "API key credential is not found: BLANK");
}

TEST(ApplyingOverrides, WithoutOverridesOnlyDerivedRulesRun) {
    AppConfig config;
    config.transcription.model = " ";
    config.aiPrompt.model = "Apple-Foundation";
    config.aiPrompt.enableStreamingOutput = true;
    config.aiPrompt.modelEffort = "high";
    FakeLookup lookup;
    // Even with no overrides, apply normalises the config: a blank transcription model gets a
    // non-blank fallback, whose value the test copies rather than asserts. The on-device model
    // over the default base becomes gpt-4.1-mini and streaming output turns off, while effort
    // stays and no key is looked up.
    UserPromptOverrides().apply(config, lookup.function());

    AppConfig expected;
    expected.transcription.model = config.transcription.model; // the batch fallback for the OpenAI API
    expected.aiPrompt.model = "gpt-4.1-mini";
    expected.aiPrompt.modelEffort = "high";
    EXPECT_FALSE(isBlank(config.transcription.model));
    EXPECT_EQ(config, expected);
    EXPECT_TRUE(lookup.asked.empty());
}

TEST(ApplyingOverrides, SharedKeySource) {
    AppConfig loaded;
    loaded.openAi.apiKey = "sk-working";
    loaded.transcription.credentialName = "GLOBAL_STT";
    loaded.transcription.apiKey = "sk-global-stt";
    loaded.aiPrompt.credentialName = "GLOBAL_LLM";
    loaded.aiPrompt.apiKey = "sk-global-llm";

    FakeLookup lookup;
    UserPromptOverrides missing;
    missing.openaiApiKeyEnv = " NOT_STORED ";
    AppConfig config = loaded;
    // A shared name that the lookup cannot find makes apply fail with the trimmed name in the
    // message.
    EXPECT_EQ(failureOf([&] { missing.apply(config, lookup.function()); }),
              "API key credential is not found: NOT_STORED");

    lookup.keys["SHARED"] = "sk-shared";
    UserPromptOverrides shared;
    shared.openaiApiKeyEnv = "SHARED ";
    shared.transcriptionApiKeyEnv = "STT_WITHOUT_BASE"; // not honoured: the prompt names no base
    config = loaded;
    shared.apply(config, lookup.function());
    // The trimmed shared name and its key replace the loaded ones. Both sections lose their own
    // keys, and the section name is ignored because the prompt sets no base.
    EXPECT_EQ(config.openAi.credentialName, "SHARED");
    EXPECT_EQ(config.openAi.apiKey, "sk-shared");
    EXPECT_EQ(config.transcription.credentialName, "");
    EXPECT_EQ(config.transcription.apiKey, "");
    EXPECT_EQ(config.aiPrompt.apiKey, "");

    UserPromptOverrides onDevice = shared;
    onDevice.openaiApiBase = kOnDevice;
    lookup.asked.clear();
    config = loaded;
    // Over the on-device base no key is looked up and the shared credential is cleared. The
    // correction model and the transcription engine both switch to on-device.
    onDevice.apply(config, lookup.function());
    EXPECT_EQ(config.openAi.credentialName, "");
    EXPECT_EQ(config.openAi.apiKey, "");
    EXPECT_TRUE(lookup.asked.empty());
    EXPECT_EQ(config.aiPrompt.model, "apple-foundation");
    EXPECT_EQ(config.transcription.engine, TranscriptionEngine::appleSpeechAnalyzer);

    UserPromptOverrides sectionOnly;
    sectionOnly.transcriptionApiKeyEnv = "STT_WITHOUT_BASE";
    config = loaded;
    sectionOnly.apply(config, lookup.function());
    // An ignored section name leaves the loaded global key in place.
    EXPECT_EQ(config.transcription.apiKey, "sk-global-stt");
}

TEST(ApplyingOverrides, CloudModelOverOnDeviceTranscription) {
    UserPromptOverrides overrides;
    overrides.transcriptionModel = "whisper-large-v3";
    AppConfig config = onDeviceTranscription();
    // The cloud model over on-device transcription turns the engine remote, infers kGroqAPIBase,
    // clears the on-device language zh, and leaves realtime off.
    overrides.apply(config, FakeLookup().function());
    EXPECT_EQ(config.transcription.engine, TranscriptionEngine::remote);
    EXPECT_EQ(config.transcription.apiBase, kGroqAPIBase);
    EXPECT_EQ(config.transcription.language, "");
    EXPECT_FALSE(config.transcription.realtime.enabled);

    overrides.transcriptionLanguage = "ja";
    config = onDeviceTranscription();
    overrides.apply(config, FakeLookup().function());
    // A language set by the prompt survives the switch to remote.
    EXPECT_EQ(config.transcription.language, "ja");
}

TEST(ApplyingOverrides, SectionKeysModelsAndSwitches) {
    FakeLookup lookup;
    lookup.keys = {{"LLM_KEY", "sk-llm"}};
    UserPromptOverrides overrides;
    overrides.aiPromptApiBase = kOnDevice;
    overrides.aiPromptModel = "my-local-model";
    overrides.aiPromptApiKeyEnv = "LLM_KEY"; // on-device correction needs no key
    overrides.enableStreamingOutput = true;
    overrides.enableAutoEnter = true;
    overrides.disableRecordingTone = true;
    overrides.inputMode = InputMode::simulatedKeyboard;
    overrides.outputPreviewDisplayMs = 0;
    overrides.realtimeTurnDetection = "manual";
    AppConfig config;
    config.aiPrompt.credentialName = "GLOBAL_LLM";
    // With an on-device correction base the model is kept, and the global credential name is
    // cleared without looking up LLM_KEY. Streaming output stays off despite the override, and an
    // override of 0 ms is applied rather than treated as absent.
    overrides.apply(config, lookup.function());
    EXPECT_EQ(config.aiPrompt.model, "my-local-model");
    EXPECT_EQ(config.aiPrompt.credentialName, "");
    EXPECT_FALSE(config.aiPrompt.enableStreamingOutput);
    EXPECT_TRUE(config.rating.disabled);
    EXPECT_TRUE(config.recordingTone.disabled);
    EXPECT_EQ(config.input.mode, InputMode::simulatedKeyboard);
    EXPECT_EQ(config.outputPreviewDisplayMs, 0);
    EXPECT_EQ(config.transcription.realtime.turnDetection, "manual");
    EXPECT_TRUE(lookup.asked.empty());

    UserPromptOverrides cloud;
    cloud.aiPromptApiBase = " https://llm.example.test/v1 ";
    cloud.aiPromptApiKeyEnv = " LLM_KEY ";
    config = AppConfig();
    config.aiPrompt.modelEffort = "high";
    // A remote section base makes the trimmed name get resolved and stored. The inherited effort
    // high is cleared.
    cloud.apply(config, lookup.function());
    EXPECT_EQ(config.aiPrompt.credentialName, "LLM_KEY");
    EXPECT_EQ(config.aiPrompt.apiKey, "sk-llm");
    EXPECT_EQ(config.aiPrompt.modelEffort, ""); // a new base does not inherit the effort
}

TEST(ApplyingOverrides, EnvironmentFormUsesResolution) {
    UserPromptOverrides overrides;
    overrides.openaiApiKeyEnv = "FROM_ENV";
    SecretLookups lookups;
    lookups.managedCredential = [](const std::string& name) {
        return name == "STORED" ? ManagedCredentialLookupResult::found("sk-stored")
                                : ManagedCredentialLookupResult::notManaged();
    };
    AppConfig config;
    // The value found in the environment is trimmed before it is used.
    overrides.apply(config, Environment{{"FROM_ENV", " sk-env "}}, lookups);
    EXPECT_EQ(config.openAi.apiKey, "sk-env");
    overrides.openaiApiKeyEnv = "STORED";
    // The same config is reused; with an empty environment the name is found by managedCredential,
    // and that key replaces the previous one.
    overrides.apply(config, Environment{}, lookups);
    EXPECT_EQ(config.openAi.apiKey, "sk-stored");
}

TEST(UserPromptOverridesRecord, ComparesEveryField) {
    UserPromptOverrides a;
    UserPromptOverrides b;
    EXPECT_EQ(a, b);
    // Equality also looks inside the nested enabledTools.
    b.enabledTools.readFile = true;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace quillora
