#pragma once

#include "account/student_account_local_state.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "os/secret_store.h"
#include "util/url.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace quillora {

enum class StudentLoginCallbackOutcome { accepted, cancelled, noPendingLogin, mismatched };
const char* outcomeName(StudentLoginCallbackOutcome outcome);

enum class StudentSyncTrigger { background, explicitRequest };

// What a synchronisation request ends with: the status at the end of a run, or the reason it was refused.
struct StudentAccountSyncResult {
    std::optional<std::string> completedStatus;
    std::optional<std::string> error;
};

// The optional student account: its state on this computer, the signed-in session and the periodic
// synchronisation. Main thread only; its callbacks are invoked on the main thread.
class StudentAccountCoordinator final : public QObject {
    Q_OBJECT
public:
    struct Options {
        QuilloraPaths paths;
        Url baseURL;
        // The build's identifier: names the secret-store service and the sign-in callback scheme.
        std::optional<std::string> bundleIdentifier;
        // The secret store backend; the coordinator keeps its session under a service of its own in it.
        std::shared_ptr<SecretStore> secretStore;
        std::optional<CredentialStore> credentialStore;
        bool development = false;
        std::function<bool()> canApply;
        std::function<void()> onSettingsChanged;
        std::function<void()> onStudentProviderConfigured;
        std::function<bool()> studentProviderRequested;
        std::function<void(const std::string&)> onProviderWarning;
        bool syncAfterLogin = true;
        std::chrono::seconds loginTimeout{600};
        std::shared_ptr<QuilloraLogger> logger;
    };

    static constexpr const char* kInitialStatus =
        "登入後可開啟偏好設定與提示詞同步；尚未設定 AI 服務時自動使用學員 AI 服務。";
    static constexpr auto kSyncInterval = std::chrono::seconds(60);

    explicit StudentAccountCoordinator(Options options, QObject* parent = nullptr);
    ~StudentAccountCoordinator() override;

    // Schedules the repeating synchronisation once and synchronises at once; later calls do nothing.
    void start();
    // A synchronisation request; `completion` (may be empty) hears why it was refused.
    void synchronize(StudentSyncTrigger trigger, std::function<void(const StudentAccountSyncResult&)> completion);
    // None when the URL is not a sign-in callback; the shell then treats it as one of its own URLs.
    std::optional<StudentLoginCallbackOutcome> handleLoginCallback(const std::string& url);
    // The window from which the current sign-in was started, if any.
    QWidget* presentationWindow() const { return presentationWindow_; }

    // The sign-in callback scheme of this build.
    static std::string callbackScheme(const std::optional<std::string>& bundleIdentifier);
    // Whether a URL is a sign-in callback of this build: its scheme, ignoring case, is the callback scheme.
    static bool isLoginCallback(const std::string& url, const std::optional<std::string>& bundleIdentifier);
    // The secret-store service of the account's items for a build and an origin namespace.
    static std::string secretService(const std::optional<std::string>& bundleIdentifier,
                                     const std::string& serverNamespace);
    // "student-account-state.json", or "student-account-state-<namespace>.json".
    static std::string stateFileName(const std::string& serverNamespace);

    const std::string& status() const { return status_; }
    const std::string& serverNamespace() const { return serverNamespace_; }
    bool development() const { return options_.development; }
    const KeychainSecretStore& secrets() const { return secrets_; }
    const StudentAccountLocalState& state() const { return state_; }
    const std::optional<StudentAccountSession>& accountSession() const { return accountSession_; }
    bool isTimerScheduled() const { return timer_ != nullptr; }
    // Called after every change of what the account window shows.
    std::function<void()> onChange;

private:
    void publish(const std::string& text);

    Options options_;
    std::string serverNamespace_;
    KeychainSecretStore secrets_;
    StudentAccountLocalState state_;
    std::optional<StudentAccountSession> accountSession_;
    std::string status_ = kInitialStatus;
    QTimer* timer_ = nullptr;
    QPointer<QWidget> presentationWindow_;
    std::optional<std::string> lastLoggedNotice_;
};

} // namespace quillora
