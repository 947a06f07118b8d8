/*
 * Saves the update preferences chosen in the update windows and keeps the no-update window's two
 * boxes consistent. Each save compares against the value the window opened with, then reloads the
 * whole settings and writes them back, so the other settings are kept.
 */
#include "update/update_preferences.h"

namespace quillora {

void persistAutoCheckIfChanged(bool opened, bool boxOn, const LocalSettingsAccess& settings) {
    if (boxOn == opened)
        return;
    AppConfig local = settings.load();
    // When the file already holds the box's value, no write happens.
    if (local.update.checkOnStartup == boxOn)
        return;
    local.update.checkOnStartup = boxOn;
    settings.write(local);
}

void persistUpdatePreferencesIfChanged(const UpdatePreferences& opened, const UpdatePreferences& boxes,
                                       const LocalSettingsAccess& settings) {
    // Automatic install forces the check on in what is stored: boxes {false, true} are saved as
    // {true, true}.
    const UpdatePreferences saved{boxes.checkOnStartup || boxes.autoDownloadAndInstall, boxes.autoDownloadAndInstall};
    if (saved == opened)
        return;
    AppConfig local = settings.load();
    local.update.checkOnStartup = saved.checkOnStartup;
    local.update.autoDownloadAndInstall = saved.autoDownloadAndInstall;
    settings.write(local);
}

UpdatePreferences afterAutoCheckToggled(UpdatePreferences boxes) {
    if (!boxes.checkOnStartup)
        boxes.autoDownloadAndInstall = false;
    return boxes;
}

UpdatePreferences afterAutoInstallToggled(UpdatePreferences boxes) {
    if (boxes.autoDownloadAndInstall)
        boxes.checkOnStartup = true;
    return boxes;
}

} // namespace quillora
