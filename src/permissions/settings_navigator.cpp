/*
 * Finds a settings program for a pane by searching desktop entry files. Candidate entry names,
 * ordered by the current desktops, are looked up in each XDG application folder, and the first
 * readable entry wins. That entry then drives launching, raising an already shown window, or
 * raising with a launch as fallback, with windows matched through the entry's window class. Only
 * the microphone pane yields a program.
 */
#include "permissions/settings_navigator.h"

#include "os/desktop_entry.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace quillora {

namespace {

// Lowers byte by byte; casting to unsigned char keeps bytes above 127 valid input for tolower.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// True when any desktop name equals any given name ignoring case, so a desktop listed as "kde"
// matches "KDE".
bool onDesktop(const std::vector<std::string>& desktops, std::initializer_list<const char*> names) {
    return std::any_of(desktops.begin(), desktops.end(), [&](const std::string& d) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return lower(d) == lower(n); });
    });
}

} // namespace

bool SettingsApplication::owns(const WindowInfo& window) const {
    const auto wanted = lower(windowClass);
    // An empty class matches nothing; otherwise every window with an empty application id or
    // instance name would match it.
    return !wanted.empty() && (lower(window.applicationId) == wanted || lower(window.instanceName) == wanted);
}

// Example: desktops {"KDE"} give kcm_pulseaudio.desktop then the two pavucontrol names; an
// unrecognised desktop gives only the two pavucontrol names, which come last in every case.
std::vector<std::string> SettingsNavigator::soundSettingsEntryNames(const std::vector<std::string>& desktops) {
    std::vector<std::string> names;
    if (onDesktop(desktops, {"GNOME", "Unity", "Budgie", "Pantheon"}))
        names.push_back("gnome-sound-panel.desktop");
    if (onDesktop(desktops, {"KDE"}))
        names.push_back("kcm_pulseaudio.desktop");
    names.push_back("org.pulseaudio.pavucontrol.desktop");
    names.push_back("pavucontrol.desktop");
    return names;
}

std::optional<SettingsApplication> SettingsNavigator::settingsApplication(PermissionFlowPane pane) const {
    if (pane != PermissionFlowPane::microphone)
        return std::nullopt;
    const auto folders = xdgApplicationFolders(environment_);
    // Names take priority over folders: every folder is searched for the best name before the next
    // name is tried.
    for (const auto& name : soundSettingsEntryNames(currentDesktops(environment_)))
        for (const auto& folder : folders) {
            std::error_code error;
            const auto file = folder / name;
            // The error_code overload keeps an unreadable path from throwing; it simply counts as
            // no file.
            if (!std::filesystem::is_regular_file(file, error))
                continue;
            try {
                const auto entry = DesktopEntry::read(file);
                std::string windowClass = entry.value("StartupWMClass").value_or("");
                if (windowClass.empty()) {
                    // Without StartupWMClass the class falls back to the file name of the
                    // command's first word, so "/usr/bin/pavucontrol" gives "pavucontrol".
                    const auto argv = entry.commandLine(file, {}, messagesLocale(environment_));
                    if (!argv.empty())
                        windowClass = std::filesystem::path(argv.front()).filename().string();
                }
                return SettingsApplication{file, windowClass};
            } catch (const DesktopEntryError&) {
                continue; // a broken entry: the next candidate
            }
        }
    return std::nullopt;
}

bool SettingsNavigator::openSettings(PermissionFlowPane pane) {
    const auto application = settingsApplication(pane);
    if (!application)
        return false;
    try {
        launcher_.launchDesktopEntry(application->entryFile, {});
        return true;
    } catch (const DesktopLaunchError&) {
        return false;
    }
}

bool SettingsNavigator::showSettings(PermissionFlowPane pane, WindowSystem& windows) {
    const auto application = settingsApplication(pane);
    if (!application)
        return false;
    // Only windows with known bounds count as shown; the first match in list order is the one
    // raised.
    for (const auto& window : windows.windows())
        if (application->owns(window) && window.bounds) {
            // Asked, not awaited: the window manager raises it in its own time.
            windows.activate(window.id, std::chrono::milliseconds(0));
            return true;
        }
    // No shown window belongs to the program, so it is started instead.
    return openSettings(pane);
}

bool SettingsNavigator::activate(PermissionFlowPane pane, WindowSystem& windows) const {
    const auto application = settingsApplication(pane);
    if (!application)
        return false;
    for (const auto& window : windows.windows())
        if (application->owns(window) && window.bounds)
            return windows.activate(window.id, std::chrono::milliseconds(0));
    return false;
}

} // namespace quillora
