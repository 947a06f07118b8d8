/*
 * Opens the preferences window and the standalone credential manager. Each time no window is
 * visible, show reloads the local settings and copies the host's services into the window's
 * services. It supplies a vocabulary page factory only when both a file revealer and a desktop
 * launcher are present. The window-frames settings are opened once in the constructor and shared
 * with every window built later. A visible window or credential manager is brought forward instead
 * of rebuilt.
 */
#include "app/preferences_window_host.h"

#include "os/desktop_launcher.h"
#include "os/file_revealer.h"
#include "preferences/window/credential_manager_window_controller.h"
#include "ui/frame_settings_file.h"
#include "ui/window_frames.h"
#include "vocabulary/window/custom_vocabulary_editor_view.h"
#include "vocabulary/window/workbook_file_dialogs.h"

#include <QSettings>

namespace quillora {

namespace {

// The vocabulary editor as the preferences window hosts it, with the desktop services it works with.
class VocabularyPage final : public PreferencesVocabularyPage {
public:
    // Members initialize in declaration order, so alerts_, revealer_, launcher_ and dialogs_ exist
    // before view_ is built with references to them. Declaring view_ above them would hand it
    // empty pointers and an unbuilt dialogs object.
    VocabularyPage(const QuilloraPaths& paths, const AppConfig& config, std::function<void(bool)> onDirty,
                   std::shared_ptr<AlertPresenter> alerts, std::shared_ptr<FileRevealer> revealer,
                   std::shared_ptr<DesktopLauncher> launcher)
        : alerts_(std::move(alerts)), revealer_(std::move(revealer)), launcher_(std::move(launcher)),
          view_(new CustomVocabularyEditorView(paths, config, std::move(onDirty),
                                               {*alerts_, dialogs_, *revealer_, *launcher_})) {}
    QWidget* widget() override { return view_; }
    bool hasUnsavedChanges() override { return view_->hasUnsavedChanges(); }
    void validateDraft() override { view_->validateDraft(); }
    bool saveDraftIfNeeded() override { return view_->saveDraftIfNeeded(); }

private:
    std::shared_ptr<AlertPresenter> alerts_;
    std::shared_ptr<FileRevealer> revealer_;
    std::shared_ptr<DesktopLauncher> launcher_;
    QtWorkbookFileDialogs dialogs_;
    CustomVocabularyEditorView* view_; // owned by the window once placed
};

} // namespace

PreferencesWindowHost::PreferencesWindowHost(Services services)
    : services_(std::move(services)),
      // The start logs why the frames file cannot be used (the prompt editor opens it then).
      frames_(openFrameSettings(services_.paths.localDir / "windows.ini")) {}

PreferencesWindowHost::~PreferencesWindowHost() = default;

bool PreferencesWindowHost::isVisible() const {
    return window_ && window_->isVisible();
}

bool PreferencesWindowHost::show() {
    if (isVisible()) {
        presentWindowInForeground(window_.get(), true);
        return true;
    }
    AppConfig config;
    try {
        // A load failure is shown in an alert and no window opens; the previous window object
        // stays as it was.
        config = services_.loadLocalSettings();
    } catch (const std::exception& error) {
        services_.alerts->ask({"Quillora 偏好設定", error.what(), {"OK"}});
        return false;
    }
    SetupWindowServices window;
    window.credentials = services_.credentials;
    window.alerts = services_.alerts;
    window.audioDevices = services_.audioDevices;
    window.loadLocalSettings = services_.loadLocalSettings;
    window.resolveSecret = services_.resolveSecret;
    window.openStudentAccount = services_.openStudentAccount;
    // Wraps the revealer so that, when none is set, revealing a file does nothing.
    window.revealFile = [revealer = services_.revealer](const std::filesystem::path& file) {
        if (revealer)
            revealer->reveal(file);
    };
    window.frameSettings = frames_;
    window.connectionTest = services_.connectionTest;
    window.describeConnectionTestFailure = services_.describeConnectionTestFailure;
    window.probePermissions = services_.probePermissions;
    window.showPermissionGuidance = services_.showPermissionGuidance;
    window.revealApplication = services_.revealApplication;
    window.macKeyCodeForScanCode = services_.macKeyCodeForScanCode;
    window.onHotkeyCaptureChanged = services_.onHotkeyCaptureChanged;
    if (services_.revealer && services_.launcher) {
        // Captures copies of the paths and the settings just loaded, so every page the window
        // creates uses this opening's settings rather than reloading them.
        window.vocabularyPage = [paths = services_.paths, config, alerts = services_.alerts,
                                 revealer = services_.revealer,
                                 launcher = services_.launcher](std::function<void(bool)> onDirty) {
            return std::make_unique<VocabularyPage>(paths, config, std::move(onDirty), alerts, revealer, launcher);
        };
    }
    // Replacing window_ destroys the previous hidden window only now, after the new settings have
    // loaded.
    window_ = std::make_unique<SetupWindowController>(services_.paths, config, services_.onSave, std::move(window));
    presentWindowInForeground(window_.get(), true);
    return true;
}

void PreferencesWindowHost::openKeySetup(const std::string& credentialName) {
    // An open manager is refocused on the requested credential instead of being replaced.
    if (keySetup_ && keySetup_->isVisible()) {
        keySetup_->focusOrCreateCredential(credentialName);
        presentWindowInForeground(keySetup_.get(), true);
        return;
    }
    keySetup_ = std::make_unique<CredentialManagerWindowController>(
        services_.paths, credentialName, services_.credentials, services_.alerts,
        CredentialManagerWindowController::Callbacks{[onSave = services_.onSave](const std::string&) {
                                                         if (onSave)
                                                             onSave();
                                                     },
                                                     {}});
    presentWindowInForeground(keySetup_.get(), true);
}

} // namespace quillora
