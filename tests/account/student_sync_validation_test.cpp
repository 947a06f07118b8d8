#include "account/student_sync_documents.h"

#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

namespace sync = StudentSyncDocuments;
using namespace std::chrono_literals;

std::string errorOf(const StudentDocumentSet& set) {
    try {
        sync::validate(set);
        return "";
    } catch (const QuilloraError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

const std::string kRules = R"({"Transcription": {"Literals": {"password": ["pass word"]}, "Regex": []}})";

TEST(SyncValidation, DocumentCountAndSizeLimits) {
    StudentDocumentSet set;
    for (int i = 0; i < 200; ++i)
        set.emplace("USER-" + std::to_string(i) + ".md", "x");
    EXPECT_EQ(errorOf(set), "");
    set.emplace("USER-200.md", "x");
    EXPECT_EQ(errorOf(set), "同步資料超過容量限制。");

    EXPECT_EQ(errorOf({{"USER.md", std::string(524288, 'x')}}), "");
    EXPECT_EQ(errorOf({{"USER.md", std::string(524289, 'x')}}), "同步檔案名稱或大小無效：USER.md");
    // Multi-byte text counts in UTF-8 bytes.
    std::string cjk;
    for (int i = 0; i < 174763; ++i)
        cjk += "中"; // 524,289 bytes in 174,763 characters
    EXPECT_EQ(errorOf({{"USER.md", cjk}}), "同步檔案名稱或大小無效：USER.md");

    StudentDocumentSet heavy;
    for (int i = 0; i < 9; ++i)
        heavy.emplace("USER-" + std::to_string(i) + ".md", std::string(500000, 'x'));
    EXPECT_EQ(errorOf(heavy), "同步資料超過容量限制。");
}

TEST(SyncValidation, AllowedNames) {
    const std::string stem120(120, 's');
    struct Case {
        std::string name;
        bool allowed;
    };
    const Case cases[] = {
        {"appsettings.json", true},
        {"SYSTEM.md", true},
        {"USER.md", true},
        {"global_replacements.json", true},
        {"USER-工作.md", true},
        {"USER-COM10.md", true},
        {"USER-" + stem120 + ".md", true},
        {"conflicts/雲端版本 2025-05-01 1432 0badc0de-USER.md", true},
        {"conflicts/x.json", true},
        {"USER-.md", false},
        {"USER-a:b.md", false},
        {"USER-.hidden.md", false},
        {"USER-name..md", false},
        {"USER-CON.md", false},
        {"USER-lpt1.md", false},
        {"USER-con.md", false},
        {"USER-name .md", false},
        {"USER-a\tb.md", false},
        {"USER-a|b.md", false},
        {"USER-" + stem120 + "s.md", false},
        {"conflicts/x.txt", false},
        {"conflicts/sub/x.md", false},
        {"conflicts/.md", false},
        {"../USER.md", false},
        // Two dots are refused on their own: these pass every other rule.
        {"USER-a..b.md", false},
        {"conflicts/a..b.md", false},
        {"notes.md", false},
        {"USER.md\\x", false},
        {std::string("USER-a\0b.md", 11), false},
        {"Appsettings.json", false},
        {"conflicts/" + std::string(171, 'x') + ".md", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(sync::isAllowedName(test.name), test.allowed);
    }
    // Every copy the merge makes of an allowed document is allowed, CJK and a long stem included.
    for (const std::string& name :
         std::vector<std::string>{"appsettings.json", "USER-工作.md", "USER-" + stem120 + ".md"})
        EXPECT_TRUE(sync::isAllowedName(sync::conflictName(name, "x", "雲端版本", {}))) << name;
}

TEST(SyncValidation, ReservedDeviceNames) {
    for (const char* reserved : {"con.md", "Com3", "PRN", "aux.txt", "NUL", "LPT9"})
        EXPECT_TRUE(sync::isWindowsReservedDeviceName(reserved)) << reserved;
    for (const char* plain : {"COM0", "COM10", "CONSOLE", ".con", "LPTx", "COM"})
        EXPECT_FALSE(sync::isWindowsReservedDeviceName(plain)) << plain;
}

TEST(SyncValidation, SecretFieldNames) {
    for (const char* secret : {"ApiKey", "API_KEY", "api-key", "client_secret", "dbPassword", "Token", "Authorization",
                               "refresh_token", "sharedSecret", "userpassword"})
        EXPECT_TRUE(sync::isSecretFieldName(secret)) << secret;
    for (const char* plain : {"MaxTokens", "CredentialName", "TokenCount", "Model", "密碼"})
        EXPECT_FALSE(sync::isSecretFieldName(plain)) << plain;

    for (const char* member : {"ApiKey", "client_secret", "dbPassword", "Token"}) {
        SCOPED_TRACE(member);
        const std::string settings = std::string(R"({"AiPrompt": {"Nested": {")") + member + R"(": "v"}}})";
        EXPECT_EQ(errorOf({{"appsettings.json", settings}}), "同步檔案包含機密欄位：appsettings.json");
    }
    EXPECT_EQ(errorOf({{"appsettings.json", R"({"AiPrompt": {"MaxTokens": 5}})"}}), "");
}

TEST(SyncValidation, CredentialPatternEachFamilyInMixedCase) {
    struct Case {
        std::string text;
        bool credential;
    };
    const Case cases[] = {
        {"key sK-aBcDeFgHiJkLmNoPqR", true},
        {"SK-PROJ-abcdefghijklmnop", true},
        {"sk-svcacct-ABCDEFGHIJKLMNOP", true},
        {"sk-Ant-abcdefghijklmnop", true},
        {"GSK_abcdefghijklmnopqrstuvwx", true},
        {"aizA" + std::string(30, 'Q'), true},
        {"bearer\t abcdefghijklmnopqrs.t", true},
        {"BEARER abcdefghij_klmnopqrs~-", true},
        {"sk-short", false},
        {"gsk_" + std::string(23, 'a'), false},
        {"AIza" + std::string(29, 'x'), false},
        {"Bearer short", false},
        {"the word password", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(sync::matchesCredentialPattern(test.text), test.credential);
    }
}

TEST(SyncValidation, VocabularyDocuments) {
    EXPECT_EQ(errorOf({{"global_replacements.json", kRules}}), "");
    const std::string bearer =
        R"({"Transcription": {"Literals": {"Bearer abcdefghijklmnopqrstu": ["x"]}, "Regex": []}})";
    EXPECT_EQ(errorOf({{"global_replacements.json", bearer}}), "同步詞彙檔案包含明文金鑰或登入憑證。");
    // A conflict copy of the rule file is compiled like the file itself.
    const std::string copy = "conflicts/雲端版本 2025-05-01 1432 0badc0de-global_replacements.json";
    EXPECT_EQ(errorOf({{copy, kRules}}), "");
    EXPECT_NE(errorOf({{copy, R"({"Nope": 1})"}}), "");
    EXPECT_NE(errorOf({{"global_replacements.json", R"({"Nope": 1})"}}), "");
    // A copy of the settings is checked for secret fields, never decoded as settings.
    const std::string settingsCopy = "conflicts/雲端版本 2025-05-01 1432 0badc0de-appsettings.json";
    EXPECT_EQ(errorOf({{settingsCopy, R"({"AiPrompt": {"Temperature": "not a number"}})"}}), "");
    EXPECT_NE(errorOf({{"appsettings.json", R"({"AiPrompt": {"Temperature": "not a number"}})"}}), "");
    EXPECT_EQ(errorOf({{settingsCopy, R"({"password": 1})"}}), "同步檔案包含機密欄位：" + settingsCopy);
    EXPECT_NE(errorOf({{"appsettings.json", "{not json"}}), "");
}

TEST(SyncValidation, PromptFrontMatter) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string invalidName = "提示詞金鑰名稱無效，不會同步。";
    const Case cases[] = {
        {"---\npassword: x\n---\nbody\n", "提示詞前置設定包含機密欄位，不會同步。"},
        {"\xEF\xBB\xBF---\r\n\"Api-Key\": x\r\n---\r\nbody\r\n", "提示詞前置設定包含機密欄位，不會同步。"},
        {"---\nQUILLORA_CUSTOM_HOTKEY: F18\n---\npassword: x\n", ""},
        {"---\nQUILLORA_AIPROMPT_API_KEY_ENV: " + std::string(181, 'K') + "\n---\n", invalidName},
        {"---\nQUILLORA_AIPROMPT_API_KEY_ENV: " + std::string(180, 'K') + "\n---\n", ""},
        {"---\nQUILLORA_AIPROMPT_API_KEY_ENV: GROQ\tKEY\n---\n", invalidName},
        {"---\nquillora_openai_api_key_env: A\xE2\x80\x8B"
         "B\n---\n",
         invalidName},
        {"---\nQUILLORA_AIPROMPT_API_KEY_ENV:\n---\n", ""},
        {"plain prompt password: x\n", ""},
        {"text Bearer abcdefghijklmnopqrstuvwxyz\n", "提示詞包含明文金鑰或登入憑證，不會同步。"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text.substr(0, 60));
        std::string error;
        try {
            sync::validatePromptSecrets(test.text);
        } catch (const QuilloraError& e) {
            error = e.message();
        }
        EXPECT_EQ(error, test.error);
    }
    // The prompt parser's refusal is thrown unchanged through the set's validation.
    EXPECT_NE(errorOf({{"USER.md", "---\nQUILLORA_CUSTOM_HOTKEY: 0\n---\n"}}), "");
}

TEST(SyncValidation, RejectKnownCredentials) {
    const std::string key = "nv-live-7Q2x9";
    const auto refused = [](const StudentDocumentSet& set, const std::vector<std::string>& keys) {
        try {
            sync::rejectKnownCredentials(set, keys);
            return false;
        } catch (const QuilloraError& e) {
            EXPECT_EQ(e.message(), "同步文件包含目前學員 API 金鑰，不會同步。");
            return true;
        }
    };
    EXPECT_TRUE(refused({{"USER.md", "uses " + key}}, {"", key}));
    EXPECT_TRUE(refused({{"USER-" + key + ".md", "x"}}, {key}));
    // Hidden by JSON escapes in the raw text, found in the parsed strings and member names.
    EXPECT_TRUE(refused({{"global_replacements.json", R"({"a": "nv\u002dlive-7Q2x9"})"}}, {key}));
    EXPECT_TRUE(refused({{"appsettings.json", R"({"nv-live\u002d7Q2x9": 1})"}}, {key}));
    EXPECT_FALSE(refused({{"USER.md", "uses " + key}}, {}));
    EXPECT_FALSE(refused({{"USER.md", "uses " + key}}, {"", ""}));
    EXPECT_FALSE(refused({{"global_replacements.json", "{broken"}}, {key}));
}

} // namespace
} // namespace quillora
