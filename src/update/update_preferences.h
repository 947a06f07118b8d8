#pragma once

#include "config/app_config.h"

#include <functional>

namespace quillora {

// The local settings as the update windows read and write them; both throw on a file error.
struct LocalSettingsAccess {
    std::function<AppConfig()> load;
    std::function<void(const AppConfig&)> write;
};

// The two update preferences as the boxes of a window show them.
struct UpdatePreferences {
    bool checkOnStartup = true;
    bool autoDownloadAndInstall = false;
    bool operator==(const UpdatePreferences&) const = default;
};

// Saves what the update prompt's box changed against the value the window opened with. An unchanged box reads
// and writes nothing, so a window over an unreadable or unwritable settings file can always close. Throws the
// file error.
void persistAutoCheckIfChanged(bool opened, bool boxOn, const LocalSettingsAccess& settings);

// The same for the no-update window: checking on start-up is on whenever installing automatically is.
void persistUpdatePreferencesIfChanged(const UpdatePreferences& opened, const UpdatePreferences& boxes,
                                       const LocalSettingsAccess& settings);

// The boxes of the no-update window after one of them was toggled: turning the check off turns the automatic
// install off; turning the automatic install on turns the check on.
UpdatePreferences afterAutoCheckToggled(UpdatePreferences boxes);
UpdatePreferences afterAutoInstallToggled(UpdatePreferences boxes);

} // namespace quillora
