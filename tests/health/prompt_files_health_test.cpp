/*
 * Tests the user prompt-file scan and the warnings raised when prompt overrides move an endpoint
 * but keep the global key. The first tests write prompt documents into a private folder and scan
 * them through the application's prompt store. They compare each row's position, display name,
 * status, error, warning and whether a parsed draft exists, then the summaries joined across
 * documents. The last test applies overrides to a copy of a base configuration using a fake key
 * resolver. It checks which endpoint moves produce warnings, and in what order.
 */
#include "health/prompt_endpoint_warnings.h"
#include "health/prompt_files_health.h"

#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quillora {
namespace {

std::optional<std::string> none() {
    return std::nullopt;
}

// Prompt documents in a private configuration folder, read through the application's prompt store.
class PromptFilesHealthTest : public ::testing::Test {
protected:
    PromptFilesHealthTest() {
        PathsEnvironment environment;
        environment.configBase = folder_.path();
        // Only the configuration base is set; the documents go into the local directory the
        // discovered paths point at.
        paths_ = QuilloraPaths::discover(environment);
    }
    void write(const std::string& fileName, const std::string& bytes) {
        writeFileAtomically(paths_.localDir / fileName, bytes);
        // Each write is recorded with its bytes, so the test can prove the scan left every file
        // unchanged.
        written_[fileName] = bytes;
    }

    test::TempDir folder_;
    QuilloraPaths paths_;
    std::map<std::string, std::string> written_;
};

TEST_F(PromptFilesHealthTest, EachDocumentGetsItsRowAndTheSummariesNameTheFailingOnes) {
    write("USER.md", "---\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n---\n\nFix the text.\n");
    // The byte-order mark and CRLF line endings still read as front matter, so this document only
    // warns about its unknown field.
    write("USER-a-bom.md", "\xEF\xBB\xBF---\r\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\r\nFoo: 1\r\n---\r\nBody\r\n");
    write("USER-b-comments.md", "---\n# API_KEY: x\n\n\tQUILLORA_AIPROMPT_API_KEY_ENV: MY_KEY\n---\nBody\n");
    // Raw key names give errors, unknown fields give warnings, and one row can carry both, with
    // its status failed.
    write("USER-c-rawkey.md", "---\nAPI_KEY: sk-1\nBar: 2\nopenai-key: x\nBaz:\n---\nBody\n");
    // Front matter that never closes yields a pending row with a draft and no findings, even
    // though it contains a raw key line.
    write("USER-d-unclosed.md", "---\nAPI_KEY: sk-1\nBody without a closing line\n");
    write("USER-e-unparsable.md", "---\nQUILLORA_ENABLE_AI_CORRECTION: maybe\nno colon here\n---\nBody\n");
    write("USER-f-unreadable.md", "---\n\xFF\xFE\n---\n");
    // An opening line followed at once by the closing line is empty front matter, and the row
    // passes.
    write("USER-g-closed-at-once.md", "---\n---\nBody\n");

    // The expected order puts the main prompt, USER.md, first, then the other documents by the
    // names that follow "USER-".
    const auto result = validateUserPromptFilesHealth(PromptStore(paths_));

    struct Row {
        std::string name;
        HealthCheckStatus status;
        std::optional<std::string> error;
        std::optional<std::string> warning;
        bool draft;
    };
    // A document that parses stays pending and keeps a draft, including one that only warns; a
    // failed document has no draft.
    const Row want[] = {
        {"主提示詞", HealthCheckStatus::pending, none(), none(), true},
        {"a-bom", HealthCheckStatus::warning, none(), "未知或廢棄的 YAML 欄位：Foo", true},
        // The scan passes the commented key over; the parser still refuses it.
        {"b-comments", HealthCheckStatus::failed, "提示詞 YAML 解析失敗", none(), false},
        {"c-rawkey", HealthCheckStatus::failed,
         "不能在 front matter 定義原始 API 金鑰：API_KEY；不能在 front matter 定義原始 API 金鑰：openai-key",
         "未知或廢棄的 YAML 欄位：Bar；未知或廢棄的 YAML 欄位：Baz", false},
        {"d-unclosed", HealthCheckStatus::pending, none(), none(), true},
        {"e-unparsable", HealthCheckStatus::failed, "提示詞 YAML 解析失敗", none(), false},
        {"f-unreadable", HealthCheckStatus::failed, "…", none(), false},
        {"g-closed-at-once", HealthCheckStatus::pending, none(), none(), true},
    };
    ASSERT_EQ(result.diagnostics.size(), std::size(want));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const auto& diagnostic = result.diagnostics[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(diagnostic.index, i);
        EXPECT_EQ(diagnostic.option.displayName, want[i].name);
        EXPECT_EQ(diagnostic.item.name, want[i].name);
        EXPECT_EQ(diagnostic.item.status, want[i].status);
        // The read-failure text carries the underlying message after a fixed start, so only that
        // start is compared.
        if (want[i].error == "…") {
            EXPECT_THAT(diagnostic.item.error.value_or(""), ::testing::StartsWith("提示詞檔案讀取失敗："));
        } else {
            EXPECT_EQ(diagnostic.item.error, want[i].error);
        }
        EXPECT_EQ(diagnostic.item.warning, want[i].warning);
        EXPECT_EQ(diagnostic.draft.has_value(), want[i].draft);
        ids.insert(diagnostic.item.id);
    }
    // Ids must be distinct across all rows of one run.
    EXPECT_EQ(ids.size(), std::size(want));
    // The draft body drops the front matter, the blank line after it and the trailing newline.
    EXPECT_EQ(result.diagnostics[0].draft->body, "Fix the text.");

    EXPECT_FALSE(result.ok);
    // Failing documents are listed one per line in row order. Parse and read failures shrink to
    // short phrases, while raw-key errors are repeated in full.
    EXPECT_EQ(result.error, "b-comments: 解析失敗\nc-rawkey: 不能在 front matter 定義原始 API 金鑰：API_KEY；不能在 "
                            "front matter 定義原始 API 金鑰："
                            "openai-key\ne-unparsable: 解析失敗\nf-unreadable: 讀取失敗");
    EXPECT_EQ(result.warning,
              "a-bom: 未知或廢棄的 YAML 欄位：Foo\nc-rawkey: 未知或廢棄的 YAML 欄位：Bar；未知或廢棄的 YAML 欄位：Baz");

    // Every row is fresh on the next run, and nothing was written.
    const auto again = validateUserPromptFilesHealth(PromptStore(paths_));
    // Ids change on every run, so a row from an earlier run is never taken for one of this run's.
    EXPECT_NE(again.diagnostics[0].item.id, result.diagnostics[0].item.id);
    for (const auto& [name, bytes] : written_)
        EXPECT_EQ(readFile(paths_.localDir / name), bytes) << name;
}

TEST_F(PromptFilesHealthTest, CleanDocumentsPassWithoutSummaries) {
    // A document without front matter is one pending row, and the result has absent summaries, not
    // empty ones.
    write("USER.md", "Just a prompt without front matter.\n");
    const auto result = validateUserPromptFilesHealth(PromptStore(paths_));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.warning, std::nullopt);
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics[0].item.status, HealthCheckStatus::pending);
}

TEST(PromptEndpointCredentialWarnings, WarnWhenAnOverrideSendsTheGlobalKeyToAnotherHost) {
    AppConfig base;
    base.openAi.apiBase = "https://api.openai.com/v1";
    base.openAi.apiKey = "sk-global";
    base.openAi.credentialName = "OPENAI_API_KEY";
    base.transcription.engine = TranscriptionEngine::remote;
    base.transcription.apiBase = "";
    base.aiPrompt.apiBase = "";
    base.aiPrompt.enabled = true;
    const std::string groqWarning =
        "已將轉錄端點改為 api.groq.com，但未設定 QUILLORA_TRANSCRIPTION_API_KEY_ENV，因此沿用全域憑證「OPENAI_API_KEY」"
        "（原本用於 api.openai.com）；該供應商很可能拒絕這把金鑰。";
    struct Case {
        std::string name;
        std::function<void(UserPromptOverrides&, AppConfig& base)> setUp;
        std::function<void(AppConfig& run)> adjustRun; // after the overrides are applied
        std::vector<std::string> want;
    };
    const auto noChange = [](AppConfig&) {};
    // A warning needs all of these: an override moves a service in use to a host other than the
    // global base's, no key variable is named for that service or the shared one, and a key is
    // still in effect. Hosts compare case-insensitively, ignoring scheme, port, path and outer
    // spaces. A base without a scheme has no host, so no warning. The quoted name is dropped when
    // the credential name is blank or the base has no global key. Transcription's warning comes
    // before AI correction's.
    const Case cases[] = {
        {"transcription moved",
         [](UserPromptOverrides& o, AppConfig&) { o.transcriptionApiBase = "https://api.groq.com/openai/v1"; },
         noChange,
         {groqWarning}},
        {"its key variable named",
         [](UserPromptOverrides& o, AppConfig&) {
             o.transcriptionApiBase = "https://api.groq.com/openai/v1";
             o.transcriptionApiKeyEnv = "GROQ_API_KEY";
         },
         noChange,
         {}},
        {"the shared key variable named",
         [](UserPromptOverrides& o, AppConfig&) {
             o.transcriptionApiBase = "https://api.groq.com/openai/v1";
             o.openaiApiKeyEnv = "OTHER_KEY";
         },
         noChange,
         {}},
        {"same host in other case, port, scheme and path",
         [](UserPromptOverrides& o, AppConfig&) {
             o.transcriptionApiBase = "http://API.OpenAI.com:8443/v2";
             o.aiPromptApiBase = " https://api.openai.com ";
         },
         noChange,
         {}},
        {"an override without a scheme has no host",
         [](UserPromptOverrides& o, AppConfig&) { o.transcriptionApiBase = "api.groq.com/v1"; },
         noChange,
         {}},
        {"no key in effect",
         [](UserPromptOverrides& o, AppConfig&) { o.transcriptionApiBase = "https://api.groq.com/v1"; },
         [](AppConfig& run) {
             run.openAi.apiKey = "";
             run.transcription.apiKey = "";
         },
         {}},
        {"no global key: the label without a name",
         [](UserPromptOverrides& o, AppConfig& b) {
             o.aiPromptApiBase = "https://generativelanguage.googleapis.com/v1beta";
             b.openAi.apiKey = "";
         },
         [](AppConfig& run) { run.aiPrompt.apiKey = "sk-prompt"; },
         {"已將AI 校正端點改為 generativelanguage.googleapis.com，但未設定 "
          "QUILLORA_AIPROMPT_API_KEY_ENV，因此沿用全域憑證"
          "（原本用於 api.openai.com）；該供應商很可能拒絕這把金鑰。"}},
        {"a blank credential name",
         [](UserPromptOverrides& o, AppConfig& b) {
             o.transcriptionApiBase = "https://api.groq.com/v1";
             b.openAi.credentialName = " ";
         },
         noChange,
         {"已將轉錄端點改為 api.groq.com，但未設定 QUILLORA_TRANSCRIPTION_API_KEY_ENV，因此沿用全域憑證"
          "（原本用於 api.openai.com）；該供應商很可能拒絕這把金鑰。"}},
        {"both moved: transcription first",
         [](UserPromptOverrides& o, AppConfig& b) {
             o.transcriptionApiBase = "https://api.groq.com/openai/v1";
             o.aiPromptApiBase = "https://api.deepseek.com";
             b.aiPrompt.credentialName = "AI_CRED";
             b.aiPrompt.apiKey = "sk-ai";
         },
         noChange,
         {groqWarning,
          "已將AI 校正端點改為 api.deepseek.com，但未設定 QUILLORA_AIPROMPT_API_KEY_ENV，因此沿用全域憑證「AI_CRED」"
          "（原本用於 api.openai.com）；該供應商很可能拒絕這把金鑰。"}},
        {"on-device speech and correction off",
         [](UserPromptOverrides& o, AppConfig&) {
             o.transcriptionApiBase = "https://api.groq.com/openai/v1";
             o.aiPromptApiBase = "https://api.deepseek.com";
         },
         [](AppConfig& run) {
             run.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
             run.aiPrompt.enabled = false;
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserPromptOverrides overrides;
        AppConfig baseConfig = base;
        c.setUp(overrides, baseConfig);
        AppConfig runConfig = baseConfig;
        // The resolver turns any variable name into a key, so naming a key variable always leaves
        // a key in effect.
        overrides.apply(runConfig, [](const std::string& name) { return std::optional<std::string>("sk-" + name); });
        c.adjustRun(runConfig);
        // The check sees the base and the run configuration separately, so it can compare the
        // original hosts and credential with the effective ones.
        EXPECT_EQ(promptEndpointCredentialWarnings(overrides, baseConfig, runConfig), c.want);
    }
}

} // namespace
} // namespace quillora
