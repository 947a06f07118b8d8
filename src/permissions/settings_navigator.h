#pragma once

#include "os/desktop_launcher.h"
#include "os/window_system.h"
#include "permissions/permission_flow_pane.h"
#include "util/environment.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// A settings program for a pane: its desktop entry and the window class its windows carry.
struct SettingsApplication {
    std::filesystem::path entryFile;
    std::string windowClass; // StartupWMClass, else the program's file name; compared without case

    bool owns(const WindowInfo& window) const;
    bool operator==(const SettingsApplication&) const = default;
};

// Opens the settings of a pane where this desktop has one: the sound settings for the microphone, chosen by the
// current desktop (the GNOME sound panel, the KDE audio module, then pavucontrol) and started from its desktop
// entry, never through a shell. Accessibility and input monitoring have no settings program.
class SettingsNavigator {
public:
    SettingsNavigator(DesktopLauncher& launcher, Environment environment)
        : launcher_(launcher), environment_(std::move(environment)) {}

    // The entry names tried for the sound settings on the current desktop, best first.
    static std::vector<std::string> soundSettingsEntryNames(const std::vector<std::string>& currentDesktops);

    std::optional<SettingsApplication> settingsApplication(PermissionFlowPane pane) const;
    // Starts the pane's settings; false when the pane has none here or the launch failed.
    bool openSettings(PermissionFlowPane pane);
    // Brings a shown window of the pane's settings forward, and starts the settings only when none is shown, so
    // repeated requests never stack up copies of the program.
    bool showSettings(PermissionFlowPane pane, WindowSystem& windows);
    // Raises a shown window of the pane's settings program; false when none is shown.
    bool activate(PermissionFlowPane pane, WindowSystem& windows) const;

private:
    DesktopLauncher& launcher_;
    Environment environment_;
};

} // namespace quillora
