#include "credentials/provider_credential_memory.h"

#include "config/quillora_paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillora {
namespace {

class ProviderCredentialMemoryTest : public ::testing::Test {
protected:
    test::TempDir dir;
    QuilloraPaths paths = [this] {
        QuilloraPaths p;
        p.localDir = dir.path();
        return p;
    }();
    std::filesystem::path file = dir / "provider-credential-memory.json";
};

TEST_F(ProviderCredentialMemoryTest, EmptySlugTouchesNothing) {
    rememberProviderCredential(paths, "", "Key");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ProviderCredentialMemoryTest, RemembersTrimmedNamesPerSlugSorted) {
    rememberProviderCredential(paths, "openai", "  Work Key \n");
    rememberProviderCredential(paths, "groq", "   ");
    rememberProviderCredential(paths, "openai", "Home");
    EXPECT_EQ(dir.read("provider-credential-memory.json"),
              "{\n  \"providers\": {\n    \"groq\": \"\",\n    \"openai\": \"Home\"\n  }\n}");
    EXPECT_EQ(ProviderCredentialMemory::load(paths).providers,
              (std::map<std::string, std::string>{{"groq", ""}, {"openai", "Home"}}));
}

TEST_F(ProviderCredentialMemoryTest, DamagedFilesStartFromEmpty) {
    for (const char* text : {"{broken", R"({"other": {"openai": "x"}})", R"({"providers": {"openai": 3}})", "[]"}) {
        SCOPED_TRACE(text);
        dir.write("provider-credential-memory.json", text);
        EXPECT_TRUE(ProviderCredentialMemory::load(paths).providers.empty());
        rememberProviderCredential(paths, "meta", "K");
        EXPECT_EQ(nlohmann::json::parse(dir.read("provider-credential-memory.json")),
                  nlohmann::json::parse(R"({"providers": {"meta": "K"}})"));
    }
    dir.write("provider-credential-memory.json", R"({"providers": {"openai": "A"}, "extra": 1})");
    rememberProviderCredential(paths, "groq", "B");
    EXPECT_EQ(nlohmann::json::parse(dir.read("provider-credential-memory.json")),
              nlohmann::json::parse(R"({"providers": {"groq": "B", "openai": "A"}})"));
}

TEST_F(ProviderCredentialMemoryTest, WriteFailureReachesTheCaller) {
    paths.localDir = dir / "missing-folder";
    EXPECT_THROW(rememberProviderCredential(paths, "openai", "K"), std::filesystem::filesystem_error);
}

TEST(PromptEditorProviderSlugs, PositionsOfBothLists) {
    EXPECT_EQ(promptEditorTranscriptionProviderSlug(1), "openai");
    EXPECT_EQ(promptEditorTranscriptionProviderSlug(6), "azure-speech");
    EXPECT_EQ(promptEditorTranscriptionProviderSlug(9), "custom");
    EXPECT_FALSE(promptEditorTranscriptionProviderSlug(10));
    EXPECT_FALSE(promptEditorTranscriptionProviderSlug(0));
    EXPECT_FALSE(promptEditorTranscriptionProviderSlug(-1));

    EXPECT_EQ(promptEditorAiPromptProviderSlug(2), "groq");
    EXPECT_EQ(promptEditorAiPromptProviderSlug(10), "cerebras");
    EXPECT_FALSE(promptEditorAiPromptProviderSlug(11));
    EXPECT_EQ(promptEditorAiPromptProviderSlug(12), "custom");
    EXPECT_FALSE(promptEditorAiPromptProviderSlug(13));
}

} // namespace
} // namespace quillora
