#pragma once

#include "onboarding/onboarding_flow.h"
#include "os/window_system.h"
#include "permissions/settings_navigator.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillora {

class AlertPresenter;
class CredentialStore;
class OnboardingProviderControls;
class PermissionFlowController;
class OnboardingPillButton;
class OnboardingStepDots;
class OnboardingToggle;

// The first-run assistant's window: renders the flow's step as a page and forwards its buttons. Main thread only.
class OnboardingWindow final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        OnboardingFlowServices flow;
        WindowSystem* windows = nullptr;        // for the guidance panel; none: no panel
        SettingsNavigator* navigator = nullptr; // likewise
        std::filesystem::path ownDesktopEntry;  // shown on the guidance panel's card
        std::filesystem::path iconFolder;       // the bundled symbols and the application's icon
        std::function<void()> revealApplication;
        // The connection test over the saved settings: the transcript and the correction text; throws on failure
        // (ConnectionTestError names the half that failed). Runs on a worker thread.
        std::function<std::pair<std::string, std::string>(std::stop_token)> runConnectionTest;
        // The provider page: the stored keys and the key manager's questions, and the key a credential name
        // resolves to (for the missing-settings check before saving; never written).
        std::shared_ptr<const CredentialStore> credentials;
        std::shared_ptr<AlertPresenter> alerts;
        std::function<std::optional<std::string>(const std::string& credentialName)> resolveKey;
    };

    OnboardingWindow(Services services, OnboardingStep initialStep);
    ~OnboardingWindow() override;

    OnboardingFlow& flow() { return flow_; }
    void render();
    bool isWatchingPermission() const { return permissionWatch_.isActive(); }
    PermissionFlowController* permissionFlowController() const { return guidance_.get(); }
    // None until the provider page was first shown.
    OnboardingProviderControls* providerControls() const { return provider_; }
    bool isLoweredForSettings() const { return lowered_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Action {
        none,
        advance,
        saveLoginItem,
        skipLoginItem,
        openPermission,
        reveal,
        relaunch,
        saveProvider,
        testConnection,
        skipConnectionTest,
        close,
        finish
    };
    void perform(Action action);
    void setButtons(const QString& primary, Action primaryAction, const QString& secondary, Action secondaryAction);
    QWidget* card(const std::vector<QWidget*>& rows);
    QWidget* row(const QString& title, const QString& detail, QWidget* trailing, bool dimmed = false,
                 int minimumHeight = 68, const char* symbolName = nullptr, bool focused = false);
    QPixmap symbol(const char* name, const QColor& tint, int size) const;
    void addHint(const QString& text);
    void renderPermissions();
    void renderTryRecording();
    void renderConnectionTest();
    void renderProviderSettings();
    // Drops the window from staying on top, so that settings, the key manager or the sign-in come in front.
    void lowerForSettings();
    void restoreWindowLevel();
    void startConnectionTest();
    void openPermission();
    void startPermissionWatch();
    void stopPermissionWatch();
    void placeGuidancePanel();

    Services services_;
    OnboardingFlow flow_;
    QToolButton* back_ = nullptr;
    QWidget* hero_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* pageHost_ = nullptr;
    QWidget* page_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QLabel* message_ = nullptr;
    OnboardingStepDots* dots_ = nullptr;
    OnboardingPillButton* primary_ = nullptr;
    QPushButton* secondary_ = nullptr;
    OnboardingToggle* loginToggle_ = nullptr;
    Action primaryAction_ = Action::none;
    Action secondaryAction_ = Action::none;
    QTimer permissionWatch_;
    QTimer panelPlacement_;
    std::unique_ptr<PermissionFlowController> guidance_;
    OnboardingProviderControls* provider_ = nullptr;
    bool lowered_ = false;
    std::jthread connectionTest_; // declared last: joined first, while the window still exists
};

} // namespace quillora
