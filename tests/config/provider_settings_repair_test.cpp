/*
 * Exercises how AppConfig repairs provider settings in the local settings file. It moves plain API
 * keys into a secret store, picks credential names that match each section's API base, and writes
 * back only the base and name keys. A fixture points QuilloraPaths at a temporary folder and gives
 * AppConfig a fake secret store. The store's saved list records each save, and its managed map
 * decides which names resolve. Later tests check the host-matching rules that choose provider
 * indexes and built-in credential names, and the model-name predicates used for realtime
 * transcription.
 */
#include "config/app_config.h"

#include "ai/realtime/core/realtime_model_rules.h"
#include "config/quillora_paths.h"
#include "config/settings_file_error.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"

#include "config/fake_secrets.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillora {
namespace {

using namespace provider_hosts;
using Json = nlohmann::json;

class ProviderRepair : public ::testing::Test {
protected:
    // The bundled settings file lives apart from the local one, so a test can supply a default
    // base without writing it into the local file.
    ProviderRepair() {
        paths.localDir = dir / "config";
        paths.localSettings = paths.localDir / "appsettings.Local.json";
        paths.bundleSettings = dir / "resources/appsettings.json";
    }

    // Tests write the raw text themselves, so broken or odd JSON reaches AppConfig exactly as
    // given.
    void writeLocal(std::string_view json) { dir.write("config/appsettings.Local.json", json); }
    Json local() const { return Json::parse(dir.read("config/appsettings.Local.json")); }
    // Takes the config by value and returns the repaired copy; any write-back goes to
    // paths.localSettings, not to the caller's object.
    AppConfig repaired(AppConfig config) {
        config.repairLocalProviderSettings(paths, env, secrets.access());
        return config;
    }

    test::TempDir dir;
    QuilloraPaths paths;
    test::FakeSecrets secrets;
    Environment env;
};

TEST_F(ProviderRepair, MigratesPlainKeysIntoTheStore) {
    writeLocal(R"({"OpenAI": {"ApiKey": "sk-legacy ", "CredentialName": "OTHER"},
                   "AiPrompt": {"ApiKey": "   "}, "Transcription": {"ApiKey": 42}, "Input": {"Mode": "Clipboard"}})");
    // Only the OpenAI key is a non-blank string. The whitespace-only key and the numeric key stay
    // in the file as they were and never reach the store.
    const auto config = AppConfig::load(paths, env, secrets.access());

    // Exactly one save proves the blank and non-string keys were skipped rather than stored.
    ASSERT_EQ(secrets.saved.size(), 1u);
    // The key goes to the store byte for byte, trailing space included. It is saved under the
    // default name with the section name as label, and the old CredentialName OTHER is
    // overwritten.
    EXPECT_EQ(secrets.saved[0], std::make_tuple("DEFAULT_OPENAI_API_KEY", "OpenAI", "sk-legacy "));
    const Json file = local();
    // After migration the section holds only the new name; the plain key is gone from disk.
    EXPECT_EQ(file["OpenAI"], Json({{"CredentialName", "DEFAULT_OPENAI_API_KEY"}}));
    EXPECT_EQ(file["AiPrompt"]["ApiKey"], "   ");
    EXPECT_EQ(file["Transcription"]["ApiKey"], 42);
    EXPECT_EQ(file["Input"]["Mode"], "Clipboard");
    // The loaded value is trimmed, so the stored copy and the in-memory key differ by the trailing
    // space.
    EXPECT_EQ(config.openAi.apiKey, "sk-legacy");

    AppConfig::load(paths, env, secrets.access()); // nothing left to move
    EXPECT_EQ(secrets.saved.size(), 1u);
}

TEST_F(ProviderRepair, EachSectionsKeyMovesUnderItsOwnNameAndLabel) {
    writeLocal(
        R"({"OpenAI": {"ApiKey": "sk-o"}, "Transcription": {"ApiKey": "sk-t"}, "AiPrompt": {"ApiKey": "sk-a"}})");
    AppConfig::load(paths, env, secrets.access());
    // Saves run in the order OpenAI, Transcription, AiPrompt, whatever order the file lists them
    // in. Each is named DEFAULT_<SECTION>_API_KEY in upper case and labelled with its section
    // name.
    EXPECT_EQ(secrets.saved, (std::vector<std::tuple<std::string, std::string, std::string>>{
                                 {"DEFAULT_OPENAI_API_KEY", "OpenAI", "sk-o"},
                                 {"DEFAULT_TRANSCRIPTION_API_KEY", "Transcription", "sk-t"},
                                 {"DEFAULT_AIPROMPT_API_KEY", "AiPrompt", "sk-a"}}));
}

TEST_F(ProviderRepair, FailedSaveLeavesTheFileAsItWas) {
    // Kept as a pointer so the file can be compared after each failure with the exact text that
    // was written.
    const char* document = R"({"Transcription": {"ApiKey": "sk-legacy"}})";
    writeLocal(document);
    secrets.failSaving = true;
    // A failing save makes the load throw before any rewrite, so the plain key is still on disk
    // afterwards.
    EXPECT_THROW(AppConfig::load(paths, env, secrets.access()), QuilloraError);
    EXPECT_EQ(dir.read("config/appsettings.Local.json"), document);

    SecretAccess noStore = secrets.access();
    noStore.saveSecret = nullptr;
    // With no save function, the migration throws and leaves the file untouched, just as a failing
    // save does.
    EXPECT_THROW(AppConfig::migrateLegacySecretsIfNeeded(paths, noStore), QuilloraError);
    EXPECT_EQ(dir.read("config/appsettings.Local.json"), document);
}

TEST_F(ProviderRepair, CredentialNamesFollowTheirBases) {
    // setup edits a default AppConfig. resolvable lists the names the fake store can resolve.
    // check inspects the repaired copy.
    struct Case {
        const char* name;
        std::function<void(AppConfig&)> setup;
        std::vector<std::string> resolvable;
        std::function<void(const AppConfig&)> check;
    };
    const Case cases[] = {
        {"maker models get the maker's base and key name",
         [](AppConfig& c) { c.transcription.model = "norvale-transcribe"; },
         {},
         [](const AppConfig& c) {
             // A maker model with no base brings in the maker's base and key name, even though the
             // store resolves nothing in this case.
             EXPECT_EQ(c.openAi.apiBase, kNorvaleAPIBase);
             EXPECT_EQ(c.openAi.credentialName, "NORVALE_LEARN_API_KEY");
         }},
        {"another provider's built-in name is replaced when the own one resolves",
         [](AppConfig& c) {
             // A Groq base paired with OpenAI's built-in name. The name becomes GROQ_API_KEY only
             // when the store holds that key, as the next case shows.
             c.openAi.apiBase = std::string(kGroqAPIBase);
             c.openAi.credentialName = "OPENAI_API_KEY";
         },
         {"OPENAI_API_KEY", "GROQ_API_KEY"},
         [](const AppConfig& c) { EXPECT_EQ(c.openAi.credentialName, "GROQ_API_KEY"); }},
        {"and kept when it does not",
         [](AppConfig& c) {
             c.openAi.apiBase = std::string(kGroqAPIBase);
             c.openAi.credentialName = "OPENAI_API_KEY";
         },
         {"OPENAI_API_KEY"},
         [](const AppConfig& c) { EXPECT_EQ(c.openAi.credentialName, "OPENAI_API_KEY"); }},
        {"an unknown base keeps any name",
         [](AppConfig& c) {
             // An unknown host has no built-in candidates, so even a name the store cannot resolve
             // survives.
             c.openAi.apiBase = "https://llm.example.test/v1";
             c.openAi.credentialName = "NOT_STORED";
         },
         {},
         [](const AppConfig& c) { EXPECT_EQ(c.openAi.credentialName, "NOT_STORED"); }},
        {"a section repeating the shared name is cleared",
         [](AppConfig& c) {
             c.openAi.apiBase = std::string(kOpenAIAPIBase);
             c.openAi.credentialName = "MY_KEY";
             // This name differs from the shared one only in case, and it is still cleared, so the
             // comparison ignores case.
             c.aiPrompt.credentialName = "my_key";
         },
         {"MY_KEY", "my_key"},
         [](const AppConfig& c) { EXPECT_EQ(c.aiPrompt.credentialName, ""); }},
        {"a section name that does not resolve is cleared, EMPTY never",
         [](AppConfig& c) {
             c.openAi.apiBase = std::string(kOpenAIAPIBase);
             c.aiPrompt.credentialName = "GONE";
             // Nothing resolves EMPTY, and it is kept with its surrounding spaces, while the
             // unresolved GONE is cleared.
             c.transcription.credentialName = " EMPTY ";
         },
         {},
         [](const AppConfig& c) {
             EXPECT_EQ(c.aiPrompt.credentialName, "");
             EXPECT_EQ(c.transcription.credentialName, " EMPTY ");
         }},
        {"an OpenAI name that does not resolve gives way to the built-in one that does",
         [](AppConfig& c) {
             c.openAi.apiBase = std::string(kOpenAIAPIBase);
             // An unresolved custom name on the OpenAI base gives way to OPENAI_API_KEY, because
             // the store can resolve that one.
             c.openAi.credentialName = "MY_OLD_KEY";
         },
         {"OPENAI_API_KEY"},
         [](const AppConfig& c) { EXPECT_EQ(c.openAi.credentialName, "OPENAI_API_KEY"); }},
        {"another provider's built-in name is not kept on a section without a base",
         [](AppConfig& c) {
             c.openAi.apiBase = std::string(kGroqAPIBase);
             c.openAi.credentialName = "GROQ_API_KEY";
             // The transcription section has no base of its own, so it is judged against the
             // shared Groq base. OpenAI's built-in name is cleared there even though it resolves,
             // while the resolvable custom prompt name stays.
             c.transcription.credentialName = "OPENAI_API_KEY";
             c.aiPrompt.credentialName = "MY_PROMPT_KEY";
         },
         {"GROQ_API_KEY", "OPENAI_API_KEY", "MY_PROMPT_KEY"},
         [](const AppConfig& c) {
             EXPECT_EQ(c.transcription.credentialName, "");
             EXPECT_EQ(c.aiPrompt.credentialName, "MY_PROMPT_KEY");
         }},
        {"a section with its own base gets its own provider's key",
         [](AppConfig& c) {
             // With its own base, the transcription section is matched against Groq and gets
             // Groq's key in place of another provider's name.
             c.transcription.apiBase = std::string(kGroqAPIBase);
             c.transcription.credentialName = "GEMINI_API_KEY";
         },
         {"GEMINI_API_KEY", "GROQ_API_KEY"},
         [](const AppConfig& c) { EXPECT_EQ(c.transcription.credentialName, "GROQ_API_KEY"); }},
        {"and keeps its name when none of its own provider's names resolves",
         [](AppConfig& c) {
             c.transcription.apiBase = std::string(kGroqAPIBase);
             c.transcription.credentialName = "GEMINI_API_KEY";
         },
         {"GEMINI_API_KEY"},
         [](const AppConfig& c) { EXPECT_EQ(c.transcription.credentialName, "GEMINI_API_KEY"); }},
        // A provider's host named only in the path, or a maker model on another base, attaches no key.
        {"no key for a host that merely mentions a provider",
         [](AppConfig& c) { c.openAi.apiBase = "https://x.example.test/api.openai.com/v1"; },
         {"OPENAI_API_KEY"},
         [](const AppConfig& c) { EXPECT_EQ(c.openAi.credentialName, ""); }},
        {"no maker key for a maker model on another base",
         [](AppConfig& c) {
             c.openAi.apiBase = "https://llm.example.test/v1";
             c.aiPrompt.model = "norvale-revise-1-mini";
         },
         {"NORVALE_LEARN_API_KEY"},
         [](const AppConfig& c) {
             EXPECT_EQ(c.openAi.credentialName, "");
             // A base that is already set is not replaced by the maker's base.
             EXPECT_EQ(c.openAi.apiBase, "https://llm.example.test/v1");
         }},
        {"a look-alike host gets nothing",
         [](AppConfig& c) { c.openAi.apiBase = "https://api.openai.com.example.test/v1"; },
         {"OPENAI_API_KEY"},
         [](const AppConfig& c) { EXPECT_EQ(c.openAi.credentialName, ""); }},
    };
    // No case writes a local file, so every repair here happens only in memory.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is reset for each case, so names that resolve in one case do not carry into
        // the next.
        secrets.managed.clear();
        for (const auto& name : c.resolvable)
            secrets.managed[name] = "sk-" + name;
        AppConfig config;
        c.setup(config);
        c.check(repaired(config));
    }
    EXPECT_FALSE(std::filesystem::exists(paths.localSettings)); // no file: the repair stays in memory
}

TEST_F(ProviderRepair, AWriteBackOverAFileThatNoLongerParsesLeavesItQuietly) {
    writeLocal("{ \"OpenAI\": "); // broken by hand after the load read it
    secrets.managed["GROQ_API_KEY"] = "sk-groq";
    AppConfig config;
    config.openAi.apiBase = std::string(kGroqAPIBase);
    // The repaired name still lands in memory. The unparsable file is neither rewritten nor
    // treated as an error.
    EXPECT_NO_THROW(config.repairLocalProviderSettings(paths, env, secrets.access()));
    EXPECT_EQ(config.openAi.credentialName, "GROQ_API_KEY");
    EXPECT_EQ(dir.read("config/appsettings.Local.json"), "{ \"OpenAI\": ");
}

TEST_F(ProviderRepair, WritesBackTheSixKeysOnly) {
    // The bundled file supplies the Groq base. The repair copies it into the local file along with
    // the name it chose.
    dir.write("resources/appsettings.json", R"({"OpenAI": {"ApiBase": "https://api.groq.com/openai/v1"}})");
    writeLocal(R"({"OpenAI": {"RequestTimeoutSeconds": 60}, "Input": {"Mode": "Clipboard"}, "Extra": [1, 2]})");
    secrets.managed["GROQ_API_KEY"] = "sk-groq";
    const auto config = AppConfig::load(paths, env, secrets.access());
    EXPECT_EQ(config.openAi.apiKey, "sk-groq");

    const Json file = local();
    // RequestTimeoutSeconds survives next to the two written keys; in each section only ApiBase
    // and CredentialName are touched.
    EXPECT_EQ(file["OpenAI"],
              Json({{"ApiBase", kGroqAPIBase}, {"CredentialName", "GROQ_API_KEY"}, {"RequestTimeoutSeconds", 60}}));
    // Sections missing from the file are still written, with empty strings for both keys, which
    // makes six keys in all.
    EXPECT_EQ(file["Transcription"], Json({{"ApiBase", ""}, {"CredentialName", ""}}));
    EXPECT_EQ(file["AiPrompt"], Json({{"ApiBase", ""}, {"CredentialName", ""}}));
    EXPECT_EQ(file["Input"], Json({{"Mode", "Clipboard"}}));
    // Unknown top-level keys, here an array, are kept unchanged.
    EXPECT_EQ(file["Extra"], Json({1, 2}));
}

// Both write-backs replace the file through a temporary one: a hard link to the old file keeps the old bytes,
// which an in-place rewrite (truncate, then write) would have destroyed.
TEST_F(ProviderRepair, WriteBacksReplaceTheFileAtomically) {
    struct Case {
        const char* name;
        const char* document;
    };
    const Case cases[] = {
        {"migration", R"({"AiPrompt": {"ApiKey": "sk-legacy"}})"},
        {"repair", R"({"OpenAI": {"ApiBase": "https://api.groq.com/openai/v1"}})"},
    };
    // Set before the loop, so the repair case finds GROQ_API_KEY and has a new name to write back.
    secrets.managed["GROQ_API_KEY"] = "sk-groq";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeLocal(c.document);
        const auto link = paths.localDir / "old-inode.json";
        // The link from the previous case is removed first, because create_hard_link fails when
        // its target already exists.
        std::filesystem::remove(link);
        std::filesystem::create_hard_link(paths.localSettings, link);

        AppConfig::load(paths, env, secrets.access());
        // The live path now names a new file, yet the link still reads the old bytes, so the old
        // inode was never rewritten.
        EXPECT_NE(dir.read("config/appsettings.Local.json"), c.document);
        EXPECT_EQ(dir.read("config/old-inode.json"), c.document);
        // The replacement file is created readable and writable by its owner only.
        EXPECT_EQ(std::filesystem::status(paths.localSettings).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

TEST_F(ProviderRepair, UnreachableStoreFailsTheLoadWithoutRewriting) {
    // MINE is a custom name on a known base, so the repair has to ask the store whether it
    // resolves.
    const char* document = R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "MINE"}})";
    writeLocal(document);
    SecretAccess access = secrets.access();
    // A lookup that throws stands for a store that cannot be reached. The load passes the error on
    // and leaves the file as it was.
    access.lookups.managedCredential = [](const std::string&) -> ManagedCredentialLookupResult {
        throw QuilloraError("secret service unavailable");
    };
    EXPECT_THROW(AppConfig::load(paths, env, access), QuilloraError);
    EXPECT_EQ(dir.read("config/appsettings.Local.json"), document);
}

TEST(ProviderKnowledge, TranscriptionProviderIndex) {
    struct Case {
        std::string base;
        int index;
    };
    // Bases are trimmed, and case and trailing slashes are ignored, so the shouted OpenAI URL
    // still maps to 1. An extra path on the OpenAI base falls to 9, like a local server. Norvale
    // and Azure match on host alone, with any path.
    const Case cases[] = {
        {"", 0},
        {" \n", 0},
        {" HTTPS://API.OPENAI.COM/V1// ", 1},
        {std::string(kOpenAIAPIBase) + "/audio", 9},
        {std::string(kGeminiAPIBase), 2},
        {std::string(kGroqAPIBase), 3},
        {std::string(kOpenRouterAPIBase), 4},
        {std::string(kNorvaleAPIBase), 5},
        {"https://eu.norvalelearn.com/other", 5},
        {"https://res.services.ai.azure.com/any/path?x=1", 6},
        {"https://eastus.api.cognitive.microsoft.com", 6},
        {std::string(kMistralAPIBase), 7},
        {std::string(kMetaAIAPIBase), 8},
        {"http://localhost:8080/v1", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // Indexes run from 0 for an empty base to 9 for any base no provider claims.
        EXPECT_EQ(promptEditorTranscriptionProviderIndex(c.base), c.index);
    }
}

TEST(ProviderKnowledge, CredentialCandidates) {
    struct Case {
        std::string base;
        const char* transcriptionModel;
        std::vector<std::string> expected;
    };
    // Most providers match their exact host or a subdomain of it, so eu.api.openai.com still gets
    // OPENAI_API_KEY. Cerebras accepts only its exact API host. A provider host that appears only
    // in the query, or as the start of a longer host, gives nothing.
    const Case cases[] = {
        {"https://api.openai.com/v1", "", {"OPENAI_API_KEY"}},
        {"https://API.OPENAI.COM", "", {"OPENAI_API_KEY"}},
        {"https://eu.api.openai.com/v1", "", {"OPENAI_API_KEY"}},
        {"https://generativelanguage.googleapis.com/v1beta", "", {"GEMINI_API_KEY"}},
        {"https://api.anthropic.com/v1", "", {"ANTHROPIC_API_KEY"}},
        {"https://api.mistral.ai/v1", "", {"MISTRAL_API_KEY"}},
        {"https://api.llama.com/v1", "", {"MODEL_API_KEY"}},
        {"https://openrouter.ai/api/v1", "", {"OPENROUTER_API_KEY"}},
        {"https://eu.openrouter.ai/api/v1", "", {"OPENROUTER_API_KEY"}},
        {"https://api.deepseek.com/v1", "", {"DEEPSEEK_API_KEY"}},
        {"https://cn.deepseek.com", "", {"DEEPSEEK_API_KEY"}},
        {"https://api.cerebras.ai/v1", "", {"CEREBRAS_API_KEY"}},
        {"https://eu.api.cerebras.ai/v1", "", {}}, // Cerebras: its API host only
        {"https://x.groq.com", "", {"GROQ_API_KEY"}},
        {"https://api.norvalelearn.com/v1", "", {"NORVALE_LEARN_API_KEY"}},
        {"", "norvale-transcribe", {"NORVALE_LEARN_API_KEY"}},
        {"https://evil.example.test/?h=api.openai.com", "", {}},
        {"https://api.openai.com.evil.example.test", "", {}},
        {"https://llm.example.test/v1", "norvale-transcribe", {}},
        {"api.openai.com", "", {}}, // no scheme, no host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // An empty base plus a maker transcription model gives the maker's key. A custom base with
        // the same model gives none, and a base without a scheme has no host to match.
        EXPECT_EQ(AppConfig::builtinCredentialCandidatesForEndpoint(c.base, c.transcriptionModel, ""), c.expected);
    }
}

TEST(ProviderKnowledge, TranscriptionModelPredicates) {
    // Model names are trimmed and compared without regard to case, as the mixed-case live model
    // shows.
    EXPECT_TRUE(transcriptionModelRequiresRealtime("  GPT-LIVE-TRANSCRIBE-mini "));
    EXPECT_TRUE(transcriptionModelRequiresRealtime("mai-transcribe-2-streaming"));
    EXPECT_TRUE(transcriptionModelRequiresRealtime("acme-transcribe-live-v2"));
    EXPECT_FALSE(transcriptionModelRequiresRealtime("whisper-1"));
    EXPECT_FALSE(transcriptionModelRequiresRealtime(""));

    // A models/ prefix is ignored, and a dated variant of a built-in model still counts as
    // built-in.
    EXPECT_TRUE(isBuiltinNonRealtimeTranscriptionModel("models/Whisper-1"));
    EXPECT_TRUE(isBuiltinNonRealtimeTranscriptionModel("gpt-4o-mini-transcribe-2025-12"));
    EXPECT_FALSE(isBuiltinNonRealtimeTranscriptionModel(""));
    EXPECT_FALSE(isBuiltinNonRealtimeTranscriptionModel("gemini-3.5-transcribe-live"));
    EXPECT_FALSE(isBuiltinNonRealtimeTranscriptionModel("custom-model"));

    EXPECT_TRUE(isHardcodedRealtimeTranscriptionModel(" models/Gemini-3.5-Transcribe-Live-x"));
    EXPECT_TRUE(isHardcodedRealtimeTranscriptionModel("muse-voice-transcribe-1.0"));
    // The muse-voice match is tied to version 1.0; 1.1 is not recognised.
    EXPECT_FALSE(isHardcodedRealtimeTranscriptionModel("muse-voice-transcribe-1.1"));

    // An empty model counts as supporting turn detection; the streaming and live transcription
    // models here do not.
    EXPECT_TRUE(realtimeModelSupportsTurnDetection(""));
    EXPECT_TRUE(realtimeModelSupportsTurnDetection("gpt-realtime"));
    EXPECT_FALSE(realtimeModelSupportsTurnDetection("mai-transcribe-2-streaming"));
    EXPECT_FALSE(realtimeModelSupportsTurnDetection("acme-transcribe-live"));
    EXPECT_FALSE(realtimeModelSupportsTurnDetection("Gemini-Flash"));

    // With 1, the OpenAI index above, only a realtime model name passes. With 9, the index for
    // unknown bases, any name passes. With 0 and 3, the custom name is rejected.
    EXPECT_FALSE(promptEditorSupportsRealtimeTranscription(3, "custom"));
    EXPECT_FALSE(promptEditorSupportsRealtimeTranscription(0, "custom"));
    EXPECT_FALSE(promptEditorSupportsRealtimeTranscription(1, " "));
    EXPECT_FALSE(promptEditorSupportsRealtimeTranscription(1, "whisper-1"));
    EXPECT_TRUE(promptEditorSupportsRealtimeTranscription(1, "gpt-live-transcribe"));
    EXPECT_TRUE(promptEditorSupportsRealtimeTranscription(9, "custom"));
}

} // namespace
} // namespace quillora
