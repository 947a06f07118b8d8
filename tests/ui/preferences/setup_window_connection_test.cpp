/*
 * Runs the setup window's connection test end to end against CloudFakes, whose peer records each
 * request and answers from a scripted queue. Prompts with their shipped defaults, an in-memory
 * credential store holding a made-up key, and the preferences connection test built over the fake
 * clients are passed to SetupWindowController as services. The button is clicked twice, once when
 * both replies succeed and once when the second gets 503. A run counts as ended when the button is
 * enabled again; then the status text and colour are checked.
 */
#include "ui/preferences/setup_window_controller.h"

#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "health/health_test_support.h"
#include "prompts/prompt_store.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"
#include "ui/preferences/model_settings_controls.h"
#include "ui/preferences/preferences_connection_test.h"
#include "ui/preferences/preferences_test_support.h"
#include "ui/preferences/real_vocabulary_page.h"
#include "ui/shared/dark_action_button.h"
#include "ui/shared/status_symbols.h"

#include <gtest/gtest.h>

#include <QComboBox>

namespace quillora {
namespace {

using test::QtXApp;
using test::untilTrue;

// The test button against the cloud as the clients reach it: a TLS peer on 127.0.0.1 standing in for the
// OpenAI host, the shipped test recording, the health check's combined test.
TEST(SetupWindowConnectionTest, TheTestReachesTheServicesWithTheShippedRecording) {
    // The application instance must exist before any widget is built.
    QtXApp::instance();
    test::CloudFakes cloud;
    test::TempDir dir;
    PathsEnvironment environment;
    environment.configBase = dir.path();
    // The resource folder supplies the shipped prompts and test recording.
    environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
    const auto paths = QuilloraPaths::forEnvironment(environment);
    auto prompts = std::make_shared<PromptStore>(paths);
    // Writes the default prompt files into the temporary config so that the correction step has a
    // prompt to send.
    prompts->ensureDefaults();

    // The keychain wrapper sits over an in-memory store, so the secret never reaches a real
    // keychain.
    auto keys = std::make_shared<CredentialStore>(
        KeychainSecretStore(std::make_shared<test::InMemorySecretStore>(), "org.quillora.test.connection"),
        dir / "credentials.json");
    keys->saveSecret("OPENAI_API_KEY", "OpenAI", "sk-made-up-test");
    SetupWindowServices services;
    services.credentials = keys;
    // An unknown name resolves to an empty string, not to an error.
    services.resolveSecret = [keys](const std::string& name) { return keys->getSecret(name).value_or(""); };
    services.connectionTest =
        makePreferencesConnectionTest(cloud.clients(), cloud.realtimeSessions({}), prompts, paths);
    services.describeConnectionTestFailure = describePreferencesConnectionTestFailure;
    AppConfig config;
    config.openAi.apiBase = "https://api.openai.com/v1";
    config.openAi.credentialName = "OPENAI_API_KEY";
    services.vocabularyPage =
        test::realVocabularyPage(paths, config, std::make_shared<test::ScriptedAlerts>());
    SetupWindowController window(
        paths, config, [] {}, services);
    window.show();

    // The transcription request gets the first reply and the chat request gets the second; each
    // reply is used once.
    cloud.peer.replyOnce(200, R"({"text":"這是一段測試"})").thenReply(200, test::chatReply("這是一段測試。"));
    window.testConnectionButton()->click();
    // The button stays disabled while a run is in progress; the 60-second limit only ends a hang.
    ASSERT_TRUE(untilTrue([&] { return window.testConnectionButton()->isEnabled(); }, 60000));
    // The elapsed time sits before this suffix and varies, so only the end of the text is
    // compared.
    EXPECT_TRUE(window.statusText().endsWith(" 秒）。轉錄：這是一段測試；校正：這是一段測試。"))
        << window.statusText().toStdString();
    EXPECT_EQ(window.statusColor(), systemGreen());
    const auto requests = cloud.peer.requests();
    // At least two requests are expected: transcription first, then chat.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
    // The multipart body must carry the recording's bytes unchanged.
    EXPECT_NE(requests[0].body.find(test::testWavBytes()), std::string::npos);
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer sk-made-up-test");

    // Every request after the first answer gets 503, so transcription succeeds and the chat step
    // fails.
    cloud.peer.replyOnce(200, R"({"text":"這是一段測試"})").otherwise(test::FakeReply(503, R"({"error":"busy"})"));
    window.testConnectionButton()->click();
    ASSERT_TRUE(untilTrue([&] { return window.testConnectionButton()->isEnabled(); }, 60000));
    EXPECT_TRUE(window.statusText().startsWith("AI 提示測試失敗（耗時 ")) << window.statusText().toStdString();
    EXPECT_TRUE(window.statusText().endsWith(" 秒）：HTTP 503；詳細錯誤請查看 Log 檔案。"))
        << window.statusText().toStdString();
    EXPECT_EQ(window.statusColor(), systemRed());
}

} // namespace
} // namespace quillora
