#pragma once

#include "ai/clients/open_ai_clients.h"
#include "app/alert_presenter.h"
#include "config/quillora_logger.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "prompts/prompt_store.h"
#include "support/eventually.h"
#include "support/in_memory_secret_store.h"
#include "ui/prompt-editor/prompt_editor_window_controller.h"

#include <QApplication>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillora::test {

// Answers every alert with its first button at once, as a user who always agrees.
class FirstButtonAlerts final : public AlertPresenter {
public:
    int ask(const AlertSpec&) override { return kFirstButtonResponse; }
    void show(const AlertSpec&, std::function<void(int)> onResponse) override {
        if (onResponse)
            onResponse(kFirstButtonResponse);
    }
};

// Runs the GUI thread's events until `done` holds; false after the time-out that only ends a hang.
inline bool pumpUntil(const std::function<bool()>& done) {
    return eventually(
        [&] {
            QApplication::processEvents();
            return done();
        },
        std::chrono::seconds(30));
}

// A configuration folder in `folder` with the shipped default prompts.
inline QuilloraPaths editorTestPaths(const std::filesystem::path& folder) {
    PathsEnvironment environment;
    environment.configBase = folder;
    environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
    const auto paths = QuilloraPaths::discover(environment);
    PromptStore(paths).ensureDefaults();
    return paths;
}

// The editor's services over `paths`: a key store in memory holding `key` as "OPENAI_API_KEY", alerts that agree,
// the editor's log, and the test's `clients` (which outlive the editor) for its requests.
inline PromptEditorWindowServices cloudEditorServices(const QuilloraPaths& paths, const std::string& key,
                                                      const OpenAiClients& clients) {
    auto store = std::make_shared<CredentialStore>(KeychainSecretStore(std::make_shared<InMemorySecretStore>()),
                                                   paths.localDir / "credentials.json");
    store->saveSecret("OPENAI_API_KEY", "OpenAI", key);
    PromptEditorWindowServices services;
    services.paths = paths;
    services.credentialStore = store;
    services.secrets.lookups.managedCredential = [store](const std::string& name) {
        return store->lookupManagedSecret(name);
    };
    services.alerts = std::make_shared<FirstButtonAlerts>();
    services.logger = std::make_shared<QuilloraLogger>(paths, std::string("test"));
    services.onDeviceLanguageModelAvailable = [] { return false; };
    services.clients = std::shared_ptr<const OpenAiClients>(&clients, [](const OpenAiClients*) {});
    return services;
}

} // namespace quillora::test
