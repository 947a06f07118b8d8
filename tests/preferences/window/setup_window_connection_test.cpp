/*
 * Tests the preferences window's connection-test button end to end, and the log line built when
 * that test fails. The first test builds a real window over a temporary config directory and an
 * in-memory secret store holding a made-up key. It scripts the fake cloud peer before each click,
 * then waits for the button to be enabled again before checking the status text, its colour, the
 * captured requests and the log file. The second test passes wrapped and bare errors straight to
 * the log-line builder, checking each prefix and that the URL key is hidden.
 */
#include "preferences/window/setup_window_controller.h"

#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "health/connection_test_error.h"
#include "health/health_test_support.h"
#include "preferences/window/model_settings_controls.h"
#include "preferences/window/preferences_connection_test.h"
#include "preferences/window/preferences_test_support.h"
#include "preferences/window/real_vocabulary_page.h"
#include "prompts/prompt_store.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"
#include "ui/dark_action_button.h"
#include "ui/status_symbols.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QComboBox>

namespace quillora {
namespace {

using test::QtXApp;
using test::untilTrue;

// The test button against the cloud as the clients reach it: a TLS peer on 127.0.0.1 standing in for the
// OpenAI host, the shipped test recording, the health check's combined test.
TEST(SetupWindowConnectionTest, TheTestReachesTheServicesWithTheShippedRecording) {
    // The application object is made before any widget, as Qt requires.
    QtXApp::instance();
    test::CloudFakes cloud;
    test::TempDir dir;
    PathsEnvironment environment;
    environment.configBase = dir.path();
    // Resources come from the build's test resource directory; the first request body below must
    // contain the test recording's bytes.
    environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
    const auto paths = QuilloraPaths::forEnvironment(environment);
    auto prompts = std::make_shared<PromptStore>(paths);
    prompts->ensureDefaults();

    // The key goes into an in-memory store behind the keychain wrapper, with the credentials file
    // in the temp directory, so no real keychain is touched.
    auto keys = std::make_shared<CredentialStore>(
        KeychainSecretStore(std::make_shared<test::InMemorySecretStore>(), "org.quillora.test.connection"),
        dir / "credentials.json");
    keys->saveSecret("OPENAI_API_KEY", "OpenAI", "sk-made-up-test");
    SetupWindowServices services;
    services.credentials = keys;
    // A missing secret resolves to an empty string rather than failing.
    services.resolveSecret = [keys](const std::string& name) { return keys->getSecret(name).value_or(""); };
    services.connectionTest =
        makePreferencesConnectionTest(cloud.clients(), cloud.realtimeSessions({}), prompts, paths);
    services.describeConnectionTestFailure = describePreferencesConnectionTestFailure;
    AppConfig config;
    config.openAi.apiBase = "https://api.openai.com/v1";
    config.openAi.credentialName = "OPENAI_API_KEY";
    services.vocabularyPage = test::realVocabularyPage(paths, config, std::make_shared<test::ScriptedAlerts>());
    SetupWindowController window(
        paths, config, [] {}, services);
    window.show();

    // First run: the transcription reply, then the chat reply, both succeed, so the status ends
    // with both texts after the elapsed seconds and turns green.
    cloud.peer.replyOnce(200, R"({"text":"這是一段測試"})").thenReply(200, test::chatReply("這是一段測試。"));
    window.testConnectionButton()->click();
    // The button is enabled again when a run ends; 60 s bounds the wait so a stuck run fails
    // instead of hanging.
    ASSERT_TRUE(untilTrue([&] { return window.testConnectionButton()->isEnabled(); }, 60000));
    EXPECT_TRUE(window.statusText().endsWith(" 秒）。轉錄：這是一段測試；校正：這是一段測試。"))
        << window.statusText().toStdString();
    EXPECT_EQ(window.statusColor(), systemGreen());
    const auto requests = cloud.peer.requests();
    // The first request is the transcription call; it must carry the recording and the key as a
    // bearer token.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
    EXPECT_NE(requests[0].body.find(test::testWavBytes()), std::string::npos);
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer sk-made-up-test");

    // Second run: transcription succeeds but every later request gets 503, so the failure is
    // reported as the AI prompt half.
    cloud.peer.replyOnce(200, R"({"text":"這是一段測試"})").otherwise(test::FakeReply(503, R"({"error":"busy"})"));
    window.testConnectionButton()->click();
    ASSERT_TRUE(untilTrue([&] { return window.testConnectionButton()->isEnabled(); }, 60000));
    EXPECT_TRUE(window.statusText().startsWith("AI 提示測試失敗（耗時 ")) << window.statusText().toStdString();
    EXPECT_TRUE(window.statusText().endsWith(" 秒）：HTTP 503；詳細錯誤請查看 Log 檔案。"))
        << window.statusText().toStdString();
    EXPECT_EQ(window.statusColor(), systemRed());

    // Each failure is logged by the half that failed.
    cloud.peer.replyOnce(401, R"({"error":{"message":"Incorrect API key provided: sk-made-up-test"}})");
    // Third run: the 401 makes the transcription half fail, and its error message echoes the key.
    window.testConnectionButton()->click();
    ASSERT_TRUE(untilTrue([&] { return window.testConnectionButton()->isEnabled(); }, 60000));
    EXPECT_TRUE(window.statusText().startsWith("轉錄測試失敗（耗時 ")) << window.statusText().toStdString();
    // The service echoed the key it refused: neither the status line nor the log shows it.
    EXPECT_TRUE(window.statusText().contains("Incorrect API key provided: ***************"))
        << window.statusText().toStdString();
    EXPECT_FALSE(window.statusText().contains("sk-made-up-test"));
    QtXApp::instance().screenshot(window, "preferences-connection-test-key-masked");
    std::vector<std::string> failures;
    // The text after the " [ERROR] " marker is kept; 9 is that marker's length.
    for (const auto& line : split(readFile(paths.logFile), '\n'))
        if (line.find(" [ERROR] ") != std::string::npos)
            failures.push_back(line.substr(line.find(" [ERROR] ") + 9));
    // Two error lines: the successful first run logs none, and the second and third runs log one
    // each, in order.
    ASSERT_EQ(failures.size(), 2u) << readFile(paths.logFile);
    EXPECT_TRUE(failures[0].starts_with("AI prompt connection test failed: ")) << failures[0];
    EXPECT_NE(failures[0].find("503"), std::string::npos) << failures[0];
    EXPECT_TRUE(failures[1].starts_with("Transcription connection test failed: ")) << failures[1];
    // The whole log is searched, not just the error lines, so the key must be absent everywhere.
    const std::string log = readFile(paths.logFile);
    EXPECT_NE(log.find("Incorrect API key provided: ***************"), std::string::npos) << log;
    EXPECT_EQ(log.find("sk-made-up-test"), std::string::npos) << log;
}

// The log line names the half that failed and carries the wrapped error, with a key in a URL redacted.
TEST(SetupWindowConnectionTest, TheFailureLogLineNamesTheHalfAndHidesKeysInURLs) {
    // The key sits in the URL's query string, where it must be hidden while the host stays
    // readable.
    const std::string failure =
        "Could not connect to https://generativelanguage.googleapis.com/v1beta/models?key=AIza-made-up-key";
    const auto wrapped = [&](ConnectionTestError::Stage stage) {
        return std::make_exception_ptr(
            ConnectionTestError(stage, std::make_exception_ptr(std::runtime_error(failure))));
    };
    struct Case {
        std::exception_ptr error;
        std::string prefix;
    };
    // The two wrapped stages get their own prefixes, and a bare error that was never wrapped falls
    // back to the generic prefix.
    const Case cases[] = {
        {wrapped(ConnectionTestError::Stage::correctionFailed),
         "AI prompt connection test failed: Could not connect to "},
        {wrapped(ConnectionTestError::Stage::transcriptionFailed),
         "Transcription connection test failed: Could not connect to "},
        {std::make_exception_ptr(std::runtime_error(failure)), "Connection test failed: Could not connect to "},
    };
    for (const auto& c : cases) {
        const std::string line = preferencesConnectionTestFailureLogLine(c.error);
        // The built line is attached to any failing expectation so the faulty case shows.
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.starts_with(c.prefix));
        EXPECT_NE(line.find("generativelanguage.googleapis.com"), std::string::npos);
        EXPECT_EQ(line.find("AIza-made-up-key"), std::string::npos);
    }
}

} // namespace
} // namespace quillora
