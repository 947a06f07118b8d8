#pragma once

#include "app/alert_presenter.h"
#include "config/app_config.h"
#include "config/quillora_paths.h"
#include "preferences/window/setup_window_controller.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

namespace quillora {

class CredentialStore;
class CredentialManagerWindowController;
class DesktopLauncher;
class FileRevealer;

// The preferences window of the running program: a new window from freshly loaded local settings whenever none
// is on screen, the open one brought forward otherwise. The last window is kept until the next opening.
class PreferencesWindowHost {
public:
    struct Services {
        QuilloraPaths paths;
        std::shared_ptr<AlertPresenter> alerts;
        std::shared_ptr<const CredentialStore> credentials;
        std::function<AppConfig()> loadLocalSettings;
        std::function<std::string(const std::string&)> resolveSecret;
        std::function<std::vector<AudioInputDevice>()> audioDevices;
        std::function<void()> onSave; // the shell reloads the settings, the microphone, hotkeys and menu
        std::function<void()> openStudentAccount;
        std::shared_ptr<FileRevealer> revealer;
        std::shared_ptr<DesktopLauncher> launcher;
        std::function<std::pair<std::string, std::string>(const AppConfig&, std::stop_token)> connectionTest;
        std::function<std::pair<std::string, std::string>(std::exception_ptr)> describeConnectionTestFailure;
        std::function<PermissionStates()> probePermissions;
        std::function<void(PermissionKind)> showPermissionGuidance;
        std::function<void()> revealApplication;
        std::function<std::optional<std::int64_t>(std::uint32_t)> macKeyCodeForScanCode;
        std::function<void(int field, bool capturing)> onHotkeyCaptureChanged;
    };
    explicit PreferencesWindowHost(Services services);
    ~PreferencesWindowHost();
    PreferencesWindowHost(const PreferencesWindowHost&) = delete;
    PreferencesWindowHost& operator=(const PreferencesWindowHost&) = delete;

    bool show();
    bool isVisible() const;
    SetupWindowController* window() const { return window_.get(); }
    // The credential manager on its own, focused on a credential whose key is missing.
    void openKeySetup(const std::string& credentialName);

private:
    Services services_;
    std::unique_ptr<SetupWindowController> window_;
    std::unique_ptr<CredentialManagerWindowController> keySetup_;
    std::shared_ptr<QSettings> frames_;
};

} // namespace quillora
