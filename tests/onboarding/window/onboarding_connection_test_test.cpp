#include "config/secret_access.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "health/health_test_support.h"
#include "onboarding/onboarding_connection_test.h"
#include "onboarding/onboarding_due_step.h"
#include "onboarding/window/onboarding_provider_controls.h"
#include "onboarding/window/onboarding_window.h"
#include "permissions/fixed_permission_provider.h"
#include "permissions/permission_flow_localizer.h"
#include "prompts/prompt_store.h"
#include "support/in_memory_secret_store.h"
#include "support/qt_until.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace quillora {
namespace {

// From the provider page to the trial: the page saves Groq with a stored key, and the assistant's test reaches
// a TLS peer on 127.0.0.1 standing in for Groq's host, with the shipped recording and the saved key.
class OnboardingConnectionTestTest : public ::testing::Test {
protected:
    OnboardingConnectionTestTest() : app_(test::QtXApp::instance()) {
        PermissionFlowLocalizer::setResourceFolders({QUILLORA_TEST_RESOURCES});
        for (auto pane :
             {PermissionFlowPane::microphone, PermissionFlowPane::accessibility, PermissionFlowPane::inputMonitoring})
            test::registerPermissionStatus(pane, {PermissionAuthorizationState::granted, PermissionReason::x11Ready});
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        paths_ = QuilloraPaths::forEnvironment(environment);
        std::filesystem::create_directories(paths_.localDir);
        prompts_ = std::make_shared<PromptStore>(paths_);
        keys_->saveSecret("GROQ_API_KEY", "Groq", "gsk-made-up-onboarding");
        secrets_.lookups.managedCredential = [keys = keys_](const std::string& name) {
            return keys->lookupManagedSecret(name);
        };
    }

    std::unique_ptr<OnboardingWindow> window() {
        OnboardingWindow::Services services;
        services.flow.paths = paths_;
        services.flow.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.6");
        services.flow.loadConfig = [this] { return AppConfig::load(paths_, {}, secrets_); };
        services.flow.loadLocalSettings = [this] { return AppConfig::loadLocalSettings(paths_, {}, secrets_); };
        services.flow.permissions = currentOnboardingPermissions;
        services.iconFolder = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "icons";
        services.credentials = keys_;
        services.resolveKey = [this](const std::string& name) -> std::optional<std::string> {
            const auto resolved = resolveAPIKeySecret(name, {}, secrets_.lookups);
            return resolved ? std::optional<std::string>(resolved->value) : std::nullopt;
        };
        services.runConnectionTest = makeOnboardingConnectionTest(cloud_.clients(), cloud_.realtimeSessions({}),
                                                                  prompts_, paths_, services.flow.loadConfig);
        auto result = std::make_unique<OnboardingWindow>(services, OnboardingStep::providerSettings);
        result->show();
        return result;
    }
    static std::string message(OnboardingWindow& w) {
        return w.findChild<QLabel*>("onboardingMessage")->text().toStdString();
    }
    static void press(OnboardingWindow& w) { w.findChild<QPushButton*>("onboardingPrimary")->click(); }

    test::QtXApp& app_;
    test::CloudFakes cloud_{{"api.groq.com"}};
    test::TempDir dir_;
    QuilloraPaths paths_;
    std::shared_ptr<PromptStore> prompts_;
    std::shared_ptr<CredentialStore> keys_ = std::make_shared<CredentialStore>(
        KeychainSecretStore(std::make_shared<test::InMemorySecretStore>(), "org.quillora.test.onboarding.connection"),
        dir_ / "credentials.json");
    SecretAccess secrets_;
};

TEST_F(OnboardingConnectionTestTest, SavedProviderIsTestedAgainstItsHost) {
    auto w = window();
    ASSERT_EQ(w->providerControls()->selectedCredentialName(), "GROQ_API_KEY");
    press(*w);
    ASSERT_EQ(w->flow().currentStep(), OnboardingStep::connectionTest) << message(*w);

    // The correction half fails first, then the transcription half: each says its own half and keeps `notRun`.
    struct Case {
        const char* name;
        std::vector<test::FakeReply> replies;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"correction",
              {{200, R"({"text":"你好"})"}, {404, R"({"error":{"message":"no model"}})"}},
              "AI 整理測試失敗，請確認整理模型與 API 金鑰。"},
             {"transcription",
              {{401, R"({"error":{"message":"bad key"}})"}},
              "轉錄測試失敗，請確認供應商、模型與 API 金鑰。"},
         }) {
        SCOPED_TRACE(c.name);
        for (const auto& reply : c.replies)
            cloud_.peer.replyOnce(reply);
        press(*w);
        ASSERT_TRUE(test::qtUntil([&] { return !w->flow().isTestingConnection(); }, std::chrono::seconds(60)));
        EXPECT_EQ(message(*w), c.message);
        EXPECT_EQ(w->flow().progress().connectionTestStatus, OnboardingConnectionTestStatus::notRun);
        EXPECT_EQ(w->flow().currentStep(), OnboardingStep::connectionTest);
    }

    cloud_.peer.replyOnce(200, R"({"text":"這是一段測試"})").thenReply(200, test::chatReply("這是一段測試。"));
    press(*w);
    ASSERT_TRUE(test::qtUntil([&] { return !w->flow().isTestingConnection(); }, std::chrono::seconds(60)));
    EXPECT_EQ(message(*w), "連線測試成功。轉錄：這是一段測試；整理：這是一段測試。");
    EXPECT_EQ(w->flow().currentStep(), OnboardingStep::tryRecording);
    EXPECT_EQ(loadOnboardingProgress(paths_)->connectionTestStatus, OnboardingConnectionTestStatus::succeeded);
    const auto requests = cloud_.peer.requests();
    ASSERT_GE(requests.size(), 2u);
    const auto& transcription = requests[requests.size() - 2];
    EXPECT_EQ(transcription.path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(transcription.headers.value("Authorization"), "Bearer gsk-made-up-onboarding");
    EXPECT_NE(transcription.body.find(test::testWavBytes()), std::string::npos);
    EXPECT_EQ(requests.back().path, "/openai/v1/chat/completions");
    w->close();
}

} // namespace
} // namespace quillora
