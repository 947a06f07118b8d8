/*
 * Shows the permission guidance panel for a chosen permission. The window system, launcher,
 * navigator and flow controller are built together on the first request and reused afterwards.
 */
#include "app/permission_panel_host.h"

#include "os/linux/ewmh_window_system.h"
#include "os/linux/xdg_desktop_launcher.h"
#include "permissions/window/permission_flow_controller.h"

namespace quillora {

struct PermissionPanelHost::Parts {
    // Member order matters because members are constructed in declaration order: navigator's
    // initializer uses launcher, and controller's uses windows and navigator.
    linux::EwmhWindowSystem windows;
    linux::XdgDesktopLauncher launcher;
    SettingsNavigator navigator;
    PermissionFlowController controller;

    Parts(const Environment& variables, const std::filesystem::path& entry)
        : launcher(linux::XdgDesktopLauncher::Options{variables}), navigator(launcher, variables),
          controller(PermissionFlowConfiguration{{entry}, false, std::string("zh-Hant")}, windows, navigator) {}
};

PermissionPanelHost::PermissionPanelHost(Environment variables, std::filesystem::path ownDesktopEntry)
    : variables_(std::move(variables)), ownDesktopEntry_(std::move(ownDesktopEntry)) {}

PermissionPanelHost::~PermissionPanelHost() {
    // Closes any open panel before the members are destroyed.
    if (parts_)
        parts_->controller.closePanel(false);
}

bool PermissionPanelHost::show(PermissionGuidanceKind kind) {
    try {
        if (!parts_)
            parts_ = std::make_unique<Parts>(variables_, ownDesktopEntry_);
    } catch (const std::exception&) {
        return false; // no X11 display: the plain alert says what to do
    }
    // Any kind other than accessibility or input monitoring maps to the microphone pane.
    const auto pane = kind == PermissionGuidanceKind::accessibility     ? PermissionFlowPane::accessibility
                      : kind == PermissionGuidanceKind::inputMonitoring ? PermissionFlowPane::inputMonitoring
                                                                        : PermissionFlowPane::microphone;
    parts_->controller.authorize(pane, {});
    return true;
}

} // namespace quillora
