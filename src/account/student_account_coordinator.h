#pragma once

#include "account/student_account_api.h"
#include "account/student_account_local_state.h"
#include "account/student_sync_records.h"
#include "account/student_sync_throttle.h"
#include "config/app_config.h"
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
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

class QTimer;

namespace quillora {

class HttpClient;

enum class StudentLoginCallbackOutcome { accepted, cancelled, noPendingLogin, mismatched };
const char* outcomeName(StudentLoginCallbackOutcome outcome);

// What a synchronisation request ends with: how the run ended and the status then, or why it failed or was
// refused.
struct StudentAccountSyncResult {
    enum class Outcome { completed, deferred };
    std::optional<Outcome> outcome; // none: failed or refused
    std::string status;
    std::optional<std::string> error;
};

// The optional student account: its state on this computer, the signed-in session, the browser sign-in and
// the periodic synchronisation. Lives on the GUI thread; each request to the service runs on a worker thread
// and posts its continuation back, where the generation and cancellation are checked before anything changes.
// One account operation runs at a time.
class StudentAccountCoordinator final : public QObject {
    Q_OBJECT
public:
    using Post = std::function<void(std::function<void()>)>;
    // Runs `callback` once after `delay` on the GUI thread.
    using Schedule = std::function<void(std::chrono::seconds delay, std::function<void()> callback)>;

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
        // Whether the user's own AI provider is configured; absent counts as configured.
        std::function<bool()> ownProviderConfigured;
        // Opens the sign-in page in the user's browser; false when that failed. Absent: always false.
        std::function<bool(const std::string& url)> openInBrowser;
        // Shows a folder in the file manager.
        std::function<void(const std::filesystem::path& folder)> openFolder;
        // Makes sure the browser hands the callback scheme back to this program; false when it cannot.
        std::function<bool(const std::string& scheme)> claimCallbackScheme;
        std::function<void(const std::string&)> onProviderWarning;
        // The user's local settings without the environment layer. Absent: read from `paths`.
        std::function<AppConfig()> loadLocalSettings;
        bool syncAfterLogin = true;
        std::chrono::seconds loginTimeout{600};
        std::shared_ptr<QuilloraLogger> logger;

        // Seams: the connection pool of the service (absent: the process's own), the clocks, the random
        // generator, the GUI-thread post and the one-shot timer (absent: Qt's queued call and single-shot timer).
        std::shared_ptr<const HttpClient> httpClient;
        std::function<ContinuousClock::time_point()> now;
        std::function<std::chrono::system_clock::time_point()> wallClock;
        std::function<std::string(std::size_t)> randomBytes;
        Post postToMainThread;
        Schedule scheduleAfter;
    };

    static constexpr const char* kInitialStatus =
        "登入後可開啟偏好設定與提示詞同步；尚未設定 AI 服務時自動使用學員 AI 服務。";
    static constexpr const char* kStudentCredentialName = "NORVALE_LEARN_API_KEY";
    static constexpr auto kSyncInterval = std::chrono::seconds(60);

    explicit StudentAccountCoordinator(Options options, QObject* parent = nullptr);
    // Cancels the running operation and waits for its worker.
    ~StudentAccountCoordinator() override;

    // Schedules the repeating synchronisation once and synchronises at once; later calls do nothing.
    void start();
    // Starts a browser sign-in; does nothing while an operation runs or a sign-in is pending.
    void login();
    void cancelLogin();
    // A synchronisation request; `completion` (may be empty) hears why it was refused.
    void synchronize(StudentSyncTrigger trigger, std::function<void(const StudentAccountSyncResult&)> completion);
    // None when the URL is not a sign-in callback; the shell then treats it as one of its own URLs.
    std::optional<StudentLoginCallbackOutcome> handleLoginCallback(const std::string& url);
    // Cancels the running operation (termination); its results are dropped.
    void cancelOperation();

    // Provider switching, from the account window; they report through the status.
    void useStudentProvider();
    void useBYOK();
    void setSyncEnabled(bool enabled);

    // Sign-out: the local half at once, then the token's revocation (queued while the service is unreachable).
    void logout();
    // The access tokens still to be revoked; never fails.
    std::vector<std::string> pendingRevocations() const;
    // The conflict copies now in "sync-conflicts"; never fails.
    std::vector<std::filesystem::path> conflictCopies() const;
    void deleteConflictCopies();
    // Shows the conflict copies' folder in the file manager, creating it first.
    void revealConflicts();

    // The sign-in callback scheme of this build.
    static std::string callbackScheme(const std::optional<std::string>& bundleIdentifier);
    // Whether a URL is a sign-in callback of this build: its scheme, ignoring case, is the callback scheme.
    static bool isLoginCallback(const std::string& url, const std::optional<std::string>& bundleIdentifier);
    // The secret-store service of the account's items for a build and an origin namespace.
    static std::string secretService(const std::optional<std::string>& bundleIdentifier,
                                     const std::string& serverNamespace);
    // "student-account-state.json", or "student-account-state-<namespace>.json".
    static std::string stateFileName(const std::string& serverNamespace);

    std::filesystem::path stateURL() const;
    // "account-sync/[<namespace>-]<sha256 of the account id>.json" in the configuration folder.
    std::filesystem::path baselineURL(const std::string& accountID) const;
    // Whether the local settings use the hosted AI service's credential.
    bool usesStudentProvider() const;

    // The window from which the current sign-in was started, if any.
    QWidget* presentationWindow() const { return presentationWindow_; }
    void setPresentationWindow(QWidget* window) { presentationWindow_ = window; }

    const std::string& status() const { return status_; }
    const std::string& serverNamespace() const { return serverNamespace_; }
    bool development() const { return options_.development; }
    const KeychainSecretStore& secrets() const { return secrets_; }
    const StudentAccountLocalState& state() const { return state_; }
    const std::optional<StudentAccountSession>& accountSession() const { return accountSession_; }
    const StudentSyncThrottle& throttle() const { return throttle_; }
    bool isLoginPending() const { return pendingLogin_.has_value(); }
    // The first-sync question while it is open, and the user's answer to it.
    const std::optional<StudentInitialSyncComparison>& initialSyncComparison() const { return initialSyncComparison_; }
    const std::optional<StudentInitialSyncChoice>& initialSyncChoice() const { return initialSyncChoice_; }
    void setInitialSyncChoice(std::optional<StudentInitialSyncChoice> choice) { initialSyncChoice_ = choice; }
    const Url& baseURL() const { return api_.baseURL(); }
    bool isOperationRunning() const { return operationRunning_; }
    bool isTimerScheduled() const { return timer_ != nullptr; }
    // Called after every change of what the account window shows.
    std::function<void()> onChange;

private:
    struct PendingLogin {
        std::string verifier;
        std::string state;
        std::string scheme;
    };
    // The answer of a worker: the body, or the failure.
    struct Answer {
        std::string body;
        std::exception_ptr error;
    };
    struct SyncRun;
    using RunDone = std::function<void(bool completed, std::exception_ptr error)>;
    using StepDone = std::function<void(std::exception_ptr error)>;

    void publish(const std::string& text);
    void clearPendingLogin();
    void newGeneration();
    void persistSession(const StudentAccountSession& session);
    void saveState();
    void exchange(const std::string& code, const std::string& verifier, const std::string& redirect);
    // The sync run; `done` hears whether it completed (true) or was deferred (false), or the failure.
    void performSync(StudentSyncTrigger trigger, RunDone done);
    void continueAfterBootstrap(std::shared_ptr<SyncRun> run, bool requested,
                                std::optional<std::string> keyUnavailableSummary);
    struct Exchange;
    void exchangeDocuments(std::shared_ptr<SyncRun> run);
    void fetchDocuments(std::shared_ptr<SyncRun> run, std::shared_ptr<Exchange> exchange);
    void mergeDocuments(std::shared_ptr<SyncRun> run, std::shared_ptr<Exchange> exchange);
    void applyDocuments(std::shared_ptr<SyncRun> run, std::shared_ptr<Exchange> exchange);
    std::chrono::system_clock::time_point wallNow() const;
    void finishRun(std::shared_ptr<SyncRun> run, bool afterExchange);
    std::vector<std::string> knownCredentials(const SyncRun& run) const;
    AppConfig loadLocalSettings() const;
    bool canApply() const;
    void clearInitialSync();

    // Provider switching.
    bool commitStudentProvider(const StudentAccountBootstrap& bootstrap, bool configure);
    void applyStudentProvider(const StudentAccountBootstrap& bootstrap);
    // The whole OpenAI, Transcription and AiPrompt sections of `settings`.
    void restoreProvider(const AppConfig& settings);
    // Only the provider values that never leave this computer by sync (the hosted provider's paths).
    void restoreLocalProviderValues(const AppConfig& settings);

    // Revocations.
    void saveRevocations(const std::vector<std::string>& tokens);
    void flushRevocations(StepDone done);
    void revokeFrom(std::vector<std::string> tokens, std::size_t index, StepDone done);
    void beginOperation();
    void recordSyncFailure(const std::exception_ptr& error, const std::string& version,
                           ContinuousClock::time_point started);
    void handle(const std::exception_ptr& error);
    void logFailure(const std::exception_ptr& error);
    void finishOperation();
    // Sends one request on the operation's worker thread; `then` runs on the GUI thread with its answer.
    void request(const std::string& path, const std::string& method, std::optional<std::string> token,
                 std::optional<std::string> body, std::function<void(Answer)> then);
    bool isCurrent(const std::string& version) const;
    ContinuousClock::time_point now() const;
    void post(std::function<void()> work);

    Options options_;
    StudentAccountAPI api_;
    std::string serverNamespace_;
    KeychainSecretStore secrets_;
    std::optional<std::string> lastLoggedFailure_;
    std::optional<PendingLogin> pendingLogin_;
    std::shared_ptr<bool> pendingTimeoutCancelled_;
    QTimer* timer_ = nullptr;
    bool operationRunning_ = false;
    std::stop_source operationStop_;
    std::jthread worker_;
    std::string generation_;
    StudentAccountLocalState state_;
    std::optional<StudentAccountSession> accountSession_;
    StudentSyncThrottle throttle_;
    std::optional<StudentInitialSyncComparison> initialSyncComparison_;
    std::optional<StudentInitialSyncChoice> initialSyncChoice_;
    std::string status_ = kInitialStatus;
    QPointer<QWidget> presentationWindow_;
    std::optional<std::string> lastLoggedNotice_;
    // Continuations posted by workers hold this weakly: one that arrives after destruction does nothing.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace quillora
