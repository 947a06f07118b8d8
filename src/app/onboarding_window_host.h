#pragma once

#include "app/app_windows.h"
#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "os/login_item.h"
#include "util/environment.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace quillora {

class AlertPresenter;
class CredentialStore;
class OnboardingWindow;

// The one first-run assistant of the process: opened at start-up when a step is due, from the tray, and by the
// permission guidance. Main thread only.
class OnboardingWindowHost {
public:
    struct Services {
        QuilloraPaths paths;
        std::shared_ptr<QuilloraLogger> logger;
        std::function<AppConfig()> loadConfig;
        std::function<AppConfig()> loadLocalSettings;
        std::shared_ptr<LoginItem> loginItem;
        Environment variables;
        std::filesystem::path ownDesktopEntry;
        std::filesystem::path iconFolder;
        std::function<void()> revealApplication;
        std::function<void()> onSave;
        std::function<void()> onPermissionsReady;
        std::function<void()> onComplete;
        std::function<void()> onRequestRelaunch;
        // The connection test over the saved settings (worker thread); none leaves the page without a test.
        std::function<std::pair<std::string, std::string>(std::stop_token)> runConnectionTest;
        // The provider page's stored keys, the key manager's questions, and key resolution for saving.
        std::shared_ptr<const CredentialStore> credentials;
        std::shared_ptr<AlertPresenter> alerts;
        std::function<std::optional<std::string>(const std::string&)> resolveKey;
    };

    explicit OnboardingWindowHost(Services services);
    ~OnboardingWindowHost();

    // Brings a visible assistant forward; otherwise opens one at `step` (empty: the resolved step, else the trial).
    bool show(const std::string& step);
    // The step due at start-up; empty for none.
    std::string dueStep();
    AppWindows::OnboardingAccountView accountView() const;
    void studentAccountSettingsDidChange();
    // Ends the assistant, joining a running connection test, while the clients it uses still exist.
    void shutDown();

private:
    struct Parts;
    Services services_;
    std::unique_ptr<Parts> parts_;
};

} // namespace quillora
