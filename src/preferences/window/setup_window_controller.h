#pragma once

#include "ai/ondevice/apple_speech_analyzer_runtime.h"
#include "capture/audio_input_devices.h"
#include "config/app_config.h"
#include "config/quillora_paths.h"
#include "preferences/window/background_runs.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

class QCheckBox;
class QSettings;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;

namespace quillora {

class AlertPresenter;
class CredentialManagerOpener;
class CredentialStore;
class DarkActionButton;
class DarkSegmentedControl;
class HotkeyCaptureSession;
class MicrophoneSelectionWindowController;
class ModelSettingsControls;
class StatusLineLabel;
struct PreferencesFormValues;

// The page of the preferences that edits the custom vocabulary, as the window sees it.
class PreferencesVocabularyPage {
public:
    virtual ~PreferencesVocabularyPage() = default;
    virtual QWidget* widget() = 0;
    virtual bool hasUnsavedChanges() = 0;
    // Throws QuilloraError with the reason the draft cannot be written.
    virtual void validateDraft() = 0;
    // True when it wrote the vocabulary file.
    virtual bool saveDraftIfNeeded() = 0;
};

// The three permissions as this desktop has them: the microphone is the sound server answering with an input,
// "輔助使用" is posting keys (XTest), "輸入監控" is watching keys (XInput2).
enum class MicrophonePermission { authorized, denied, unknown };
struct PermissionStates {
    MicrophonePermission microphone = MicrophonePermission::unknown;
    bool accessibility = false;
    bool inputMonitoring = false;
};
enum class PermissionKind { accessibility, inputMonitoring };

// What the preferences window needs from the program around it.
struct SetupWindowServices {
    std::shared_ptr<const CredentialStore> credentials;
    std::shared_ptr<AlertPresenter> alerts;
    AppleSpeechAnalyzerRuntime speechRuntime = AppleSpeechAnalyzerRuntime::system();
    std::function<bool()> onDeviceLanguageModelAvailable;         // empty: the registry decides
    std::function<std::vector<AudioInputDevice>()> audioDevices;  // empty: none listed
    std::function<AppConfig()> loadLocalSettings;                 // throws the loader's error
    std::function<std::string(const std::string&)> resolveSecret; // a credential name's key, empty if none
    std::function<void()> openStudentAccount;
    std::function<void(const std::filesystem::path&)> revealFile;
    // Makes the vocabulary page of the last tab (the custom vocabulary editor); the shell always gives one.
    std::function<std::unique_ptr<PreferencesVocabularyPage>(std::function<void(bool dirty)>)> vocabularyPage;
    std::chrono::milliseconds closeDelayAfterSave{800};
    // Runs the connection test of a draft on a worker thread: the transcription and correction texts, or throws
    // (a ConnectionTestError names the half that failed). Empty: the test button is hidden.
    std::function<std::pair<std::string, std::string>(const AppConfig& draft, std::stop_token stop)> connectionTest;
    // A failed test as the status line shows it: the text before the elapsed time and the failure's message.
    std::function<std::pair<std::string, std::string>(std::exception_ptr)> describeConnectionTestFailure;
    // The macOS key code of a key event's native scan code (the X keycode); none for an unknown key.
    std::function<std::optional<std::int64_t>(std::uint32_t)> macKeyCodeForScanCode;
    // Told when a key recording starts (true) and ends (false), so the running hotkeys give way meanwhile.
    std::function<void(int field, bool capturing)> onHotkeyCaptureChanged;
    std::function<PermissionStates()> probePermissions;         // empty: all unknown
    std::function<void(PermissionKind)> showPermissionGuidance; // the shell's guidance for the kind
    std::function<void()> revealApplication;                    // the program in the file manager
    std::function<std::chrono::steady_clock::time_point()> now; // empty: the steady clock
    // Window frames kept across runs; none keeps nothing.
    std::shared_ptr<QSettings> frameSettings;
};

// The preferences window: five pages (model, permissions, hotkeys, advanced, vocabulary) over the user's local
// settings file, and a bottom row to cancel, apply or save. Saving writes the whole file and tells the shell.
class SetupWindowController : public QWidget {
    Q_OBJECT
public:
    SetupWindowController(QuilloraPaths paths, AppConfig initialConfig, std::function<void()> onSave,
                          SetupWindowServices services, QWidget* parent = nullptr);
    ~SetupWindowController() override;

    void populate(const AppConfig& config);
    AppConfig draftConfig() const;
    void populateDefaultUserPromptPopup(const std::string& selectedPrompt);
    std::string selectedDefaultUserPrompt() const;
    void refreshAudioInputStatus();
    void openMicrophoneSelector();
    void refreshPermissionStatus();
    // Key recording of the three hotkey fields (0 recording, 1 long recording, 2 result paste).
    void startHotkeyCapture(int field);
    void stopHotkeyCaptures(bool restoreOriginal);
    bool isCapturingHotkey() const { return captureField_ >= 0; }
    DarkActionButton* captureButton(int field) const { return captureButtons_[field]; }
    // The two guidance buttons: the kind's guidance, then the watch that re-reads the permissions.
    void openPermissionSettingsFromPreferences(PermissionKind kind);
    void permissionWatchTick();
    bool permissionWatchRunning() const;
    QLabel* permissionStatusLabel(int row) const;
    MicrophoneSelectionWindowController* microphoneSelectionWindowController() const;

    void testDraftConnection();
    // The account entry: closes the preferences only when the form is unchanged since it opened or was last
    // saved, then asks for the account window either way.
    void prepareForStudentAccountSetup();
    // The draft as sorted JSON, the baseline of that comparison; throws what the draft throws.
    std::string studentAccountDraftConfiguration() const;
    void saveSettings();
    void applySettings();
    void cancelSettings();
    void showPage(int index);

    // --- For tests and the shell ---
    ModelSettingsControls* modelControls() const { return modelControls_; }
    CredentialManagerOpener* credentialManagerOpener() const { return credentialOpener_; }
    QString statusText() const;
    QColor statusColor() const;
    int selectedPage() const;
    QWidget* page(int index) const;
    DarkActionButton* testConnectionButton() const { return testConnectionButton_; }
    QLineEdit* apiTimeoutField() const { return apiTimeoutField_; }
    QLineEdit* recordingHotkeyField() const { return recordingHotkeyField_; }
    QLineEdit* longRecordingHotkeyField() const { return longRecordingHotkeyField_; }
    QLineEdit* resultPasteHotkeyField() const { return resultPasteHotkeyField_; }
    QCheckBox* autoHideHUDButton() const { return autoHideHUDButton_; }
    QComboBox* defaultUserPromptPopup() const { return defaultUserPromptPopup_; }
    QLabel* audioInputStatusLabel() const { return audioInputStatusLabel_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildInterface();
    QWidget* buildModelPage();
    QWidget* buildPermissionsPage();
    QWidget* buildHotkeyPage();
    QWidget* buildAdvancedPage();
    QWidget* buildVocabularyPage();
    PreferencesFormValues formValues() const;
    void save(bool closeAfterwards);
    bool confirmSavingUntestedSettingsIfNeeded(const std::string& signature);
    void setStatus(const QString& text, const QColor& color);
    void showError(const std::string& message);
    void saveFrame();

    QuilloraPaths paths_;
    AppConfig initialConfig_;
    std::function<void()> onSave_;
    SetupWindowServices services_;

    DarkSegmentedControl* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ModelSettingsControls* modelControls_ = nullptr;
    CredentialManagerOpener* credentialOpener_ = nullptr;
    QLineEdit* apiTimeoutField_ = nullptr;
    QLineEdit* recordingHotkeyField_ = nullptr;
    QLineEdit* longRecordingHotkeyField_ = nullptr;
    QLineEdit* resultPasteHotkeyField_ = nullptr;
    // Under the two chords: said when the chord typed there needs Fn, which this keyboard does not report.
    QLabel* longRecordingFnNotice_ = nullptr;
    QLabel* resultPasteFnNotice_ = nullptr;
    QLabel* audioInputStatusLabel_ = nullptr;
    QCheckBox* muteDefaultOutputButton_ = nullptr;
    QCheckBox* disableRecordingToneButton_ = nullptr;
    QCheckBox* disableRatingButton_ = nullptr;
    QCheckBox* autoHideHUDButton_ = nullptr;
    QComboBox* defaultUserPromptPopup_ = nullptr;
    StatusLineLabel* statusLabel_ = nullptr;
    QColor statusColor_;
    DarkActionButton* testConnectionButton_ = nullptr;
    std::unique_ptr<PreferencesVocabularyPage> vocabularyPage_;
    std::unique_ptr<MicrophoneSelectionWindowController> microphoneSelection_;
    std::optional<std::string> lastSuccessfulConnectionTestSignature_;
    bool frameReady_ = false;
    bool isTestingConnection_ = false;
    QLabel* microphoneStatusLabel_ = nullptr;
    DarkActionButton* captureButtons_[3] = {nullptr, nullptr, nullptr};
    int captureField_ = -1;
    QString captureOriginalText_;
    std::unique_ptr<HotkeyCaptureSession> captureSession_;
    QLabel* accessibilityStatusLabel_ = nullptr;
    QLabel* inputMonitoringStatusLabel_ = nullptr;
    QTimer* permissionSettingsRefocusTimer_ = nullptr;
    std::chrono::steady_clock::time_point permissionWatchStart_;
    std::optional<std::string> initialDraftConfiguration_;
    // Last: destroyed first, so a running test is stopped and joined before the state it reports to goes.
    BackgroundRuns connectionTestRuns_;
};

} // namespace quillora
