#pragma once

#include "os/window_system.h"
#include "permissions/permission_flow_pane.h"
#include "permissions/permission_panel_geometry.h"
#include "permissions/permission_status.h"
#include "permissions/settings_navigator.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

class FloatingDropPanel;
class SettingsWindowTracker;

struct PermissionFlowConfiguration {
    // Desktop entries always shown on the panel's card, in this order.
    std::vector<std::filesystem::path> requiredAppURLs;
    bool promptForAccessibilityTrust = false;    // nothing to prompt on this desktop; kept for callers
    std::optional<std::string> localeIdentifier; // none: the user's languages
};

// Drives one guided permission request: opens the pane's settings where the desktop has them, shows the floating
// panel beside the settings window and keeps it there, and when guidance ends closes the panel and can bring back
// the window that was active before. At most one controller in the process guides at a time. Main thread only.
class PermissionFlowController final : public QObject {
    Q_OBJECT
public:
    PermissionFlowController(PermissionFlowConfiguration configuration, WindowSystem& windows,
                             SettingsNavigator& navigator, QObject* parent = nullptr);
    ~PermissionFlowController() override;

    void authorize(PermissionFlowPane pane, const std::vector<std::filesystem::path>& suggestedAppURLs,
                   std::optional<PanelRect> sourceFrameInScreen = std::nullopt);
    void closePanel(bool returnToPreviousApp);
    void showPanel();
    void setLocaleIdentifier(const std::optional<std::string>& localeIdentifier);

    void registerDroppedApp(const std::filesystem::path& app);
    void mergeDroppedApps(const std::vector<std::filesystem::path>& apps);
    void resetDroppedApps();
    std::optional<std::filesystem::path> preferredAppURL() const;

    FloatingDropPanel* panel() const;
    const std::vector<std::filesystem::path>& droppedApps() const { return droppedApps_; }
    std::optional<PermissionFlowPane> currentPane() const { return currentPane_; }
    bool isSettingsFrontmost() const { return isSettingsFrontmost_; }
    const std::optional<std::string>& localeIdentifier() const { return localeIdentifier_; }
    // The current pane's status from the registry (unknown without a pane).
    PermissionStatus currentStatus() const;
    // Whether the current pane has a settings program here.
    bool currentPaneHasSettings() const;
    // Opens the current pane's settings again and raises the panel (the panel's settings button).
    void reopenSettings();
    // A click on the panel: raise the settings window, keep the panel in front.
    void activateSettings();

    std::function<void(const std::filesystem::path&)> onDrop;
    // The desktop entry of this program, shown when no application was given.
    std::optional<std::filesystem::path> ownApplicationEntry;

    static PermissionFlowController* activeController();

signals:
    void changed();

private:
    void rememberPreviousActiveWindow();
    void reactivatePreviousActiveWindow();
    void updateSettingsFrontmost(const std::vector<WindowInfo>& windows);

    PermissionFlowConfiguration configuration_;
    WindowSystem& windows_;
    SettingsNavigator& navigator_;
    SettingsWindowTracker* tracker_ = nullptr;
    std::unique_ptr<FloatingDropPanel> panel_;
    std::vector<std::filesystem::path> droppedApps_;
    std::optional<PermissionFlowPane> currentPane_;
    std::optional<SettingsApplication> currentSettings_; // the current pane's settings program, read once a request
    bool isSettingsFrontmost_ = false;
    std::optional<std::string> localeIdentifier_;
    std::optional<PanelRect> pendingLaunchSourceFrame_;
    std::optional<std::uint32_t> previousWindow_;
    std::string previousApplicationId_;
};

} // namespace quillora
