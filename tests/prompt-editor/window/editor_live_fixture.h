#pragma once

#include "prompt-editor/window/prompt_editor_window_controller.h"

#include "config/quillora_logger.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "health/health_test_support.h"
#include "prompts/prompt_store.h"
#include "support/eventually.h"
#include "support/in_memory_secret_store.h"
#include "support/qt_x_app.h"
#include "util/atomic_file.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillora::test {

// Answers every alert with its first button and keeps what it was asked.
class RecordingAlerts final : public AlertPresenter {
public:
    int ask(const AlertSpec& alert) override {
        record(alert);
        return kFirstButtonResponse;
    }
    void show(const AlertSpec& alert, std::function<void(int)> onResponse) override {
        record(alert);
        if (onResponse)
            onResponse(kFirstButtonResponse);
    }
    std::vector<AlertSpec> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    void record(const AlertSpec& alert) {
        std::lock_guard lock(mutex_);
        shown_.push_back(alert);
    }
    mutable std::mutex mutex_;
    std::vector<AlertSpec> shown_;
};

inline constexpr const char* kEditorKey = "sk-test-0123456789abcdef";

// A prompt whose correction and transcription both use OpenAI's host with the stored key.
inline constexpr const char* kOpenAiPrompt = "---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
                                             "QUILLORA_AIPROMPT_API_KEY_ENV: OPENAI_API_KEY\n"
                                             "QUILLORA_AIPROMPT_MODEL: gpt-4.1-mini\n"
                                             "QUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                                             "QUILLORA_TRANSCRIPTION_API_KEY_ENV: OPENAI_API_KEY\n"
                                             "QUILLORA_TRANSCRIPTION_MODEL: whisper-1\n"
                                             "---\n請保留專有名詞 Quillora。\n";

// The editor's live work against the providers' real URLs, answered by a TLS peer on 127.0.0.1, in a
// configuration folder of its own, on the test's X display.
class EditorLiveFixture : public ::testing::Test {
protected:
    EditorLiveFixture() {
        QtXApp::instance();
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        paths_ = QuilloraPaths::discover(environment);
        PromptStore(paths_).ensureDefaults();
        store_ = std::make_shared<CredentialStore>(KeychainSecretStore(std::make_shared<InMemorySecretStore>()),
                                                   paths_.localDir / "credentials.json");
        store_->saveSecret("OPENAI_API_KEY", "OpenAI", kEditorKey);
    }
    ~EditorLiveFixture() override { editor_.reset(); }

    // The services of an editor; a test changes what it needs before open().
    PromptEditorWindowServices services() {
        PromptEditorWindowServices services;
        services.paths = paths_;
        services.credentialStore = store_;
        services.secrets.lookups.managedCredential = [store = store_](const std::string& name) {
            return store->lookupManagedSecret(name);
        };
        services.alerts = alerts_;
        services.logger = std::make_shared<QuilloraLogger>(paths_, std::string("test"));
        services.onDeviceLanguageModelAvailable = [] { return false; };
        services.clients = std::shared_ptr<const OpenAiClients>(&cloud_.clients(), [](const OpenAiClients*) {});
        // Long enough that no answer on a loaded machine runs into the timeout; the timeout's own case shortens it.
        services.countdownTick = std::chrono::seconds(5);
        return services;
    }

    // Shows the editor on `document`, written to USER-lab.md.
    void open(const std::string& document, PromptEditorWindowServices services) {
        editor_.reset();
        const auto file = paths_.localDir / "USER-lab.md";
        writeFileAtomically(file, document);
        PromptOption option;
        option.displayName = "lab";
        option.path = file;
        editor_ =
            std::make_unique<PromptEditorWindowController>(std::move(services), option, true, PromptEditorCallbacks{});
        editor_->QWidget::show();
    }

    // The next chat request is answered with `content` only once the returned gate opens.
    std::shared_ptr<Gate> holdNextChatReply(const std::string& content) {
        auto gate = std::make_shared<Gate>();
        FakeReply held(200, chatReply(content));
        held.gate = gate;
        cloud_.peer.replyOnce(held);
        return gate;
    }

    template <typename T> T* child(const char* name) {
        auto* found = editor_->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Runs the window's events until `done` holds.
    static bool until(const std::function<bool()>& done) {
        return eventually(
            [&] {
                QApplication::processEvents();
                return done();
            },
            std::chrono::seconds(30));
    }
    static bool startsWith(QTextEdit* view, const char* prefix) {
        return until([&] { return view->toPlainText().startsWith(QString::fromUtf8(prefix)); });
    }

    TempDir dir_;
    QuilloraPaths paths_;
    std::shared_ptr<CredentialStore> store_;
    std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
    CloudFakes cloud_;
    std::unique_ptr<PromptEditorWindowController> editor_;
};

} // namespace quillora::test
