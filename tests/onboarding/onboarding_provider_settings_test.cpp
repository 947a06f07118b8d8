#include "credentials/core/quillora_error.h"
#include "onboarding/onboarding_flow.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include "onboarding/onboarding_test_paths.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Preset = SetupProviderPreset;

OnboardingProviderChoice presetChoice(Preset preset, std::string credential) {
    return {preset, std::string(preset.apiBase()), std::move(credential), std::string(preset.transcriptionModel()),
            std::string(preset.aiPromptModel())};
}

const auto kNoKeys = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
const auto kGroqKey = [](const std::string& name) -> std::optional<std::string> {
    return name == "GROQ_API_KEY" ? std::optional<std::string>("gsk-secret-123") : std::nullopt;
};

TEST(OnboardingProviderSettings, ChecksInOrder) {
    const AppConfig local;
    struct Case {
        const char* name;
        OnboardingProviderChoice choice;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"no base", {Preset::custom, "  ", "K", "", ""}, "API Base 不可空白。"},
             {"no transcription model", {Preset::custom, "https://x.example/v1", "K", " ", ""}, "轉錄模型不可空白。"},
             {"no AI model", {Preset::custom, "https://x.example/v1", "K", "m", ""}, "整理模型不可空白。"},
             {"no key anywhere", presetChoice(Preset::groq, ""),
              "必要設定仍未完成：Transcription API key, AI prompt correction API key"},
         }) {
        SCOPED_TRACE(c.name);
        try {
            composeOnboardingProviderSettings(local, c.choice, kNoKeys);
            ADD_FAILURE() << "accepted";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // The key the environment or the store supplies satisfies the check.
    EXPECT_NO_THROW(composeOnboardingProviderSettings(local, presetChoice(Preset::groq, "GROQ_API_KEY"), kGroqKey));
}

TEST(OnboardingProviderSettings, OnDeviceIgnoresTheFieldsAndACloudPresetTurnsTheEngineBackToRemote) {
    AppConfig local;
    local.transcription.language = "  ";
    local.transcription.realtime.enabled = true;
    local.aiPrompt.modelEffort = "high";
    OnboardingProviderChoice onDevice{Preset::appleFoundation, "ignored", "IGNORED_KEY", "ignored", "ignored"};
    const auto written = composeOnboardingProviderSettings(local, onDevice, kGroqKey);
    EXPECT_EQ(written.transcription.engine, TranscriptionEngine::appleSpeechAnalyzer);
    EXPECT_EQ(written.transcription.language, "zh_TW");
    EXPECT_FALSE(written.transcription.realtime.enabled);
    EXPECT_EQ(written.aiPrompt.modelEffort, "");
    EXPECT_EQ(written.openAi.apiBase, "apple-foundation://on-device");
    EXPECT_EQ(written.aiPrompt.model, "apple-foundation");
    EXPECT_EQ(written.transcription.model, "");
    EXPECT_EQ(written.openAi.credentialName, "");

    // From the on-device engine to a cloud preset: the engine is remote again, or every dictation would fail.
    const auto cloud = composeOnboardingProviderSettings(written, presetChoice(Preset::groq, "GROQ_API_KEY"), kGroqKey);
    EXPECT_EQ(cloud.transcription.engine, TranscriptionEngine::remote);
    EXPECT_EQ(cloud.transcription.credentialName, "GROQ_API_KEY");
    EXPECT_EQ(cloud.aiPrompt.credentialName, "GROQ_API_KEY");
    EXPECT_EQ(cloud.transcription.apiBase, "");
}

class OnboardingProviderSave : public ::testing::Test {
protected:
    OnboardingProviderSave() { paths_ = test::onboardingTestPaths(dir_.path()); }
    OnboardingFlow flow() {
        OnboardingFlowServices services;
        services.paths = paths_;
        services.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.6");
        services.loadLocalSettings = [this] { return test::readLocalSettings(paths_); };
        services.loadConfig = services.loadLocalSettings;
        services.onSave = [this] { ++saves_; };
        return OnboardingFlow(services, OnboardingStep::providerSettings);
    }
    test::TempDir dir_;
    QuilloraPaths paths_;
    int saves_ = 0;
};

TEST_F(OnboardingProviderSave, FailuresLeaveTheFileAndASaveNeverWritesTheKey) {
    writeFileAtomically(paths_.localSettings, R"({"Transcription": {"Engine": "AppleSpeechAnalyzer"}})");
    const auto before = readFile(paths_.localSettings);
    auto walk = flow();
    EXPECT_FALSE(walk.saveProviderSettings(presetChoice(Preset::groq, ""), kNoKeys));
    EXPECT_EQ(walk.inlineMessage()->rfind("儲存設定失敗：必要設定仍未完成：", 0), 0u) << *walk.inlineMessage();
    EXPECT_EQ(readFile(paths_.localSettings), before);
    EXPECT_EQ(walk.currentStep(), OnboardingStep::providerSettings);

    ASSERT_TRUE(walk.saveProviderSettings(presetChoice(Preset::groq, "GROQ_API_KEY"), kGroqKey));
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(walk.currentStep(), OnboardingStep::connectionTest);
    EXPECT_EQ(loadOnboardingProgress(paths_)->lastStep, "connectionTest");
    const auto written = readFile(paths_.localSettings);
    EXPECT_EQ(written.find("gsk-secret-123"), std::string::npos) << "the key stays in memory";
    AppConfig reread;
    reread.mergeJSONFile(paths_.localSettings);
    EXPECT_EQ(reread.transcription.engine, TranscriptionEngine::remote);
    EXPECT_EQ(reread.openAi.credentialName, "GROQ_API_KEY");

    writeFileAtomically(paths_.localSettings, "{ broken");
    auto again = flow();
    EXPECT_FALSE(again.saveProviderSettings(presetChoice(Preset::groq, "GROQ_API_KEY"), kGroqKey));
    EXPECT_EQ(readFile(paths_.localSettings), "{ broken");
}

} // namespace
} // namespace quillora
