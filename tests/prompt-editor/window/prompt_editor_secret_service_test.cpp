/*
 * Drives the prompt editor against a real libsecret keyring that runs on a private session bus, so
 * typed keys are saved through the real secret backend rather than an in-memory one. The test
 * types two direct keys and applies. It then checks that both keys reach the credential store, and
 * that the written prompt names the key variable but holds none of the typed text. Next it stops
 * the keyring and checks that the following save fails as a whole: an alert is shown, the file
 * keeps its bytes, and the new key stays pending in the form.
 */
#include "prompt-editor/window/prompt_editor_window_controller.h"

#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "os/linux/libsecret_secret_store.h"
#include "prompts/prompt_store.h"
#include "support/private_secret_service.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Records each alert and answers it with the first button, so any question the editor asks takes
// its default path. show() calls the callback before returning, whenever one is given.
class RecordingAlerts final : public AlertPresenter {
public:
    std::vector<AlertSpec> shown;
    int ask(const AlertSpec& alert) override {
        shown.push_back(alert);
        return kFirstButtonResponse;
    }
    void show(const AlertSpec& alert, std::function<void(int)> onResponse) override {
        shown.push_back(alert);
        if (onResponse)
            onResponse(kFirstButtonResponse);
    }
};

// Typed keys against the desktop's real keyring service, in a private session bus of the test's own.
TEST(PromptEditorSecretService, SaveStoresKeysFirstAndFailsWholeWithoutTheService) {
    test::QtXApp::instance();
    test::PrivateSecretService service;
    auto backend = std::make_shared<linux::LibsecretSecretStore>();
    // The readiness check looks up a probe entry until the backend stops reporting unavailable, so
    // the test only begins once the keyring answers.
    service.start([&] {
        return backend->find("org.quillora.test.readiness", "probe").result.status != SecretStoreStatus::unavailable;
    });
    test::TempDir dir;
    PathsEnvironment environment;
    environment.configBase = dir.path();
    environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
    const auto paths = QuilloraPaths::discover(environment);
    PromptStore(paths).ensureDefaults();
    const auto file = paths.localDir / "USER-keys.md";
    const std::string document = "---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
                                 "QUILLORA_TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\n"
                                 "QUILLORA_TRANSCRIPTION_MODEL: whisper-large-v3\n---\nBody\n";
    writeFileAtomically(file, document);
    auto store = std::make_shared<CredentialStore>(KeychainSecretStore(backend), paths.localDir / "credentials.json");
    auto alerts = std::make_shared<RecordingAlerts>();
    PromptEditorWindowServices services;
    services.paths = paths;
    services.credentialStore = store;
    services.alerts = alerts;
    services.onDeviceLanguageModelAvailable = [] { return false; };
    // The one-hour delay keeps the window from closing itself after the first apply, so the second
    // save can still run on the same editor.
    services.closeDelayAfterSave = std::chrono::hours(1);
    PromptOption option;
    option.displayName = "keys";
    option.path = file;

    PromptEditorWindowController editor(services, option, false, {});
    editor.form().userEditedDirectKey(PromptEditorProviderList::aiPrompt, "sk-openai-typed");
    editor.form().userEditedDirectKey(PromptEditorProviderList::transcription, "gsk-groq-typed");
    // If apply refuses, the last alert's informative text, which carries the reason, is printed.
    ASSERT_TRUE(editor.apply()) << (alerts->shown.empty() ? "" : alerts->shown.back().informativeText);
    EXPECT_EQ(store->getSecret("OPENAI_API_KEY"), std::optional<std::string>("sk-openai-typed"));
    EXPECT_EQ(store->getSecret("GROQ_API_KEY"), std::optional<std::string>("gsk-groq-typed"));
    const std::string written = readFile(file);
    EXPECT_NE(written.find("QUILLORA_AIPROMPT_API_KEY_ENV: OPENAI_API_KEY"), std::string::npos) << written;
    // No part of either typed key may appear in the file; only the variable name is written.
    EXPECT_EQ(written.find("typed"), std::string::npos);

    // The service goes away: the next save fails as a whole and keeps the typed key.
    service.stopKeyring();
    editor.form().userEditedDirectKey(PromptEditorProviderList::aiPrompt, "sk-openai-second");
    editor.form().userEditedBody("Changed body");
    EXPECT_FALSE(editor.save());
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_EQ(alerts->shown.back().messageText, "編輯選取提示詞");
    EXPECT_EQ(alerts->shown.back().informativeText.find("sk-openai-second"), std::string::npos);
    // Equal to the bytes of the first save, so neither the changed body nor the new key reference
    // was written.
    EXPECT_EQ(readFile(file), written);
    // The failed save leaves the new key pending, so the user can retry once the service is back.
    EXPECT_EQ(editor.form().pendingSecrets().at("OPENAI_API_KEY"), "sk-openai-second");
    editor.cancel();
}

} // namespace
} // namespace quillora
