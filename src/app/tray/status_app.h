#pragma once

#include "app/alert_presenter.h"
#include "app/app_windows.h"
#include "app/audio_device_source.h"
#include "capture/audio_input_device_selection_store.h"
#include "app/hotkeys/key_observation.h"
#include "app/tray/permission_guidance.h"
#include "app/prompt_editor_window.h"
#include "app/recording_coordinator_port.h"
#include "app/hud/recording_hud.h"
#include "app/tray/status_menu_model.h"
#include "app/tray/status_presentation.h"
#include "account/student_account_coordinator.h"
#include "account/window/student_account_window.h"
#include "app/core/build_identity.h"
#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "os/desktop_notifier.h"
#include "os/login_item.h"
#include "os/secret_store.h"
#include "os/single_instance.h"
#include "prompts/prompt_store.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QMenu;
class QSettings;
class QSystemTrayIcon;
class QTimer;

namespace quillora {

// Everything the application object owns or calls, built by the runtime construction (tests pass fakes).
struct StatusAppServices {
    QuilloraPaths paths;
    std::shared_ptr<QuilloraLogger> logger;
    std::shared_ptr<PromptStore> prompts;
    std::shared_ptr<RecordingCoordinatorPort> coordinator;
    std::shared_ptr<AudioInputDeviceSelectionStore> audioInputSelection;
    std::shared_ptr<AudioInputDeviceSource> audioDevices;
    std::shared_ptr<RecordingHud> hud;
    std::shared_ptr<KeyObservation> keyObservation;
    std::shared_ptr<SessionPermissions> permissions; // none: the session cannot be asked
    // Opens the guidance panel for a permission (the microphone's with the sound settings); false when it cannot,
    // and none, leave the tray's guidance items with the plain alert.
    std::function<bool(PermissionGuidanceKind)> showPermissionPanel;
    std::shared_ptr<AppWindows> windows;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<DesktopNotifier> notifier;
    std::shared_ptr<InstanceMessageChannel> instanceChannel; // none: no second launch can reach us
    // The settings as a dictation sees them (with the environment); throws on a bad file.
    std::function<AppConfig()> loadConfig;
    // The settings files without the environment layer; throws on a bad file.
    std::function<AppConfig()> loadLocalSettings;
    // True when a credential name resolves to a key now.
    std::function<bool(const std::string& name)> credentialResolves;
    // What a dictation still lacks before its first request can go out ("Transcription API base", …); empty when
    // nothing. Unset: never checked.
    std::function<std::vector<std::string>()> missingSetup;
    // Shows a folder in the file manager and returns once the opener has ended, however long it takes, or once
    // `stop` is requested; throws with the reason when the opener failed. The shell calls it off the GUI thread.
    std::function<void(const std::filesystem::path&, std::stop_token stop)> openFolder;
    // Starts a new instance that waits for this one to end; throws with the reason when it cannot start.
    std::function<void()> startReplacementInstance;
    // Work of the start that the tray icon does not wait for (the sound server's device warning, the hotkeys' first
    // microphone check); run once, right after the icon is up. The rest of the start asks the sound server again,
    // so it follows `proceed`, which this calls on the main thread once the server has answered (at once or later),
    // leaving the main thread free for the hotkeys meanwhile. None: the rest follows at once.
    std::function<void(std::function<void()> proceed)> afterStatusItem;
    // The update check: manual from the menu, automatic as the start's last step; none leaves updates out.
    std::function<void(bool manual)> startUpdateCheck;
    // Cancels a running update check and download (termination cleanup).
    std::function<void()> cancelUpdateTasks;
    // Completes a pending clipboard restore before the process ends; none until text delivery exists.
    std::function<void()> flushPendingClipboardRestore;
    // Whether a clipboard that could not be restored is kept for recovery, and its recovery (throws).
    std::function<bool()> hasRecoverableClipboard;
    std::function<void()> recoverClipboard;
    // A run's error that names a missing or rejected key opens that key's setup; true when it did.
    std::function<bool(const std::string& message)> handleCredentialIssue;
    // Plays the stop tone; none until the tone player exists.
    std::function<void()> playStopTone;
    // Creates the prompt editor; none: no editor opens (tests of other windows).
    PromptEditorFactory makePromptEditor;
    // Opens an address in the user's browser; false when it could not (the student sign-in page).
    std::function<bool(const std::string& url)> openInBrowser;
    // Makes the desktop hand URLs of a scheme to this program; false when it cannot (the sign-in callback).
    std::function<bool(const std::string& scheme)> claimURLScheme;
    // The secret store the student account keeps its session in; none: an unavailable store.
    std::shared_ptr<SecretStore> secretStore;
    std::optional<std::string> bundleIdentifier = std::string(kBundleIdentifier);
    // The folder holding tray-*.svg.
    std::filesystem::path iconFolder;
    std::string appTitle;
};

// The application object: owns the runtime for the life of the process, mirrors the coordinator's state
// into the tray icon and its menu, opens windows, and runs the ordered cleanup when the process ends.
// Main thread only; services report to it through queued calls that die with it.
class StatusApp final : public QObject {
    Q_OBJECT
public:
    explicit StatusApp(StatusAppServices services, QObject* parent = nullptr);
    ~StatusApp() override;

    void startRuntime();
    void apply(RecordingState state, const std::optional<std::string>& message);
    // URLs the desktop or a second launch handed over.
    void openURLs(const std::vector<std::string>& urls);

    void noteTerminationReason(const std::string& reason);
    void performTerminationCleanup();

    void rebuildMenu();
    void updateStatusPresentation();
    // The first-run assistant's callbacks: a permission it watched was granted (or it closed), it finished, and
    // the relaunch it asked for after input monitoring.
    void onboardingPermissionsReady();
    void onboardingCompleted();
    void relaunchForOnboarding();
    std::vector<MenuItemModel> statusMenuModel() const;
    void runMenuCommand(MenuCommand command, const std::filesystem::path& promptPath = {});

    void showPermissionGuidance(PermissionGuidanceKind kind, const std::string& message);
    void startPermissionWatch();
    void stopPermissionWatch();
    void refreshAudioInputSelection(const std::string& source);
    // True when every credential the selected prompt names resolves; otherwise the key setup opens, and
    // abandoning it returns to `rollbackTo`.
    bool openPromptCredentialAssistantIfNeeded(const std::optional<PromptOption>& rollbackTo = std::nullopt);
    void presentMissingPromptKeySetup(const std::string& missingName, std::optional<PromptAPIKeyOperation> operation,
                                      const std::optional<PromptOption>& rollbackTo);
    // The editor of the selected prompt, created on first use; none when no editor could be shown.
    PromptEditorWindow* openSelectedPromptEditorFocused(bool focusAiCorrection, bool showOpeningAlert);
    // Shows a recording error in the selected prompt's editor; false when no editor could be shown.
    bool showErrorInPromptEditor(const std::string& message, bool focusAiCorrection);
    void handlePromptEditorCredentialSaved();
    void handlePromptEditorClosed();
    // Makes the option (or the main prompt) the selected one again.
    void restorePromptSelection(const std::optional<PromptOption>& option, const std::string& source);
    std::optional<PromptOption> selectedPromptOption() const;
    const std::optional<PromptOption>& pendingRollbackPromptOption() const { return pendingRollbackPromptOption_; }
    PromptEditorWindow* promptEditor() const { return promptEditor_.get(); }

    // The student account, created on first use and kept for the life of the process.
    StudentAccountCoordinator& studentAccount();
    // Its callbacks: may synchronised changes be applied now; the settings file changed; the hosted AI service
    // was configured; does the first-run assistant want that service; a warning about it.
    bool studentAccountCanApply() const;
    void studentAccountSettingsChanged();
    void studentProviderConfigured();
    bool studentProviderRequested() const;
    void showStudentProviderWarningNotification(const std::string& text);
    void restoreLastPasteableCorrectionTextFromHistory();
    void postPromptSelectionNotification(const std::string& name, const std::string& hotkeyLabel);

    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* statusMenu() const { return statusMenu_.get(); }
    const std::optional<std::string>& permissionIssueMessage() const { return permissionIssueMessage_; }
    const std::optional<std::string>& operationIssueMessage() const { return operationIssueMessage_; }
    const std::optional<std::string>& lastPasteableCorrectionText() const { return lastPasteableCorrectionText_; }
    const std::string& terminationReason() const { return terminationReason_; }
    RecordingState currentState() const { return currentState_; }
    bool isPermissionWatchRunning() const;
    // The part of the start that follows the tray icon has run.
    bool runtimeInitializationCompleted() const { return runtimeInitializationCompleted_; }
    const StatusAppServices& services() const { return services_; }

    // The account window, from the menu or from an entry button of another window.
    void openStudentAccountWindow();

signals:
    // The tray icon was handed to the tray host.
    void trayIconShown();

private:
    struct EffectiveSettings {
        std::optional<AppConfig> plain;     // the settings files; none when they cannot be loaded
        std::optional<AppConfig> effective; // with the selected prompt's overrides; the plain ones when it fails
        std::optional<UserPromptOverrides> prompt;
    };
    EffectiveSettings loadEffectiveSettings() const;
    void completeRuntimeInitialization();
    void finishRuntimeInitialization();
    void installRuntimeStatusItem();
    void installEventTapIfPermitted(bool showGuidance);
    void installAudioDeviceObservers();
    void clearAudioInputDeviceIssueMessageIfNeeded();
    void populateStatusMenu(QMenu* menu);
    void toggleLoginItem();
    void openConfigFolder();
    // Opens the folder on the opening thread (a newer opening ends the watch of an older one); `onFailure` hears
    // the reason on the GUI thread.
    void openFolderInBackground(const std::filesystem::path& folder,
                                std::function<void(const std::string& reason)> onFailure);
    void noteMissingSetup();
    void relaunch(const std::string& reason);
    void quit();
    void selectPrompt(const std::filesystem::path& path);
    void pollPermissions();
    void handleInstanceMessage(const std::string& message);
    void openAction(int action);
    // Whether every credential of the selected prompt resolves; none when the prompt cannot be read.
    std::optional<bool> selectedPromptCredentialsResolve() const;
    QIcon icon(StatusIconKind kind);

    StatusAppServices services_;
    std::unique_ptr<StudentAccountCoordinator> studentAccount_;
    std::unique_ptr<QSettings> studentAccountFrames_; // outlives the window that saves into it
    std::unique_ptr<StudentAccountWindowController> studentAccountWindow_;
    std::unique_ptr<PromptEditorWindow> promptEditor_;
    std::optional<PromptOption> pendingRollbackPromptOption_;
    QPointer<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<QMenu> statusMenu_;
    std::map<StatusIconKind, QIcon> icons_;
    QTimer* permissionWatchTimer_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> permissionWatchStartedAt_;

    RecordingState previousState_ = RecordingState::idle;
    RecordingState currentState_ = RecordingState::idle;
    bool activeRecordingUsesRealtimeStreaming_ = false;
    std::optional<std::string> pendingEmptyTranscriptionNotice_;
    std::optional<std::string> permissionIssueMessage_;
    std::optional<std::string> operationIssueMessage_;
    std::optional<std::string> lastPasteableCorrectionText_;
    std::optional<std::string> setupNotice_; // in the tooltip until a dictation goes through
    bool audioDeviceObserversInstalled_ = false;
    bool didStartRuntime_ = false;
    bool runtimeInitializationStarted_ = false;
    bool runtimeInitializationCompleted_ = false;
    bool cleanupDone_ = false;
    // A quit that no menu, restart or signal asked for: the desktop session ending, or a cause unknown.
    std::string terminationReason_ = "external (session ending or unknown)";
    // Last, so it is joined before anything its result would reach goes.
    std::jthread folderOpening_;
};

} // namespace quillora
