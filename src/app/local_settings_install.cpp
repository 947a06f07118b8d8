/*
 * Settles an existing local settings file after an install. When no handled-install version is
 * recorded, it asks the user. On the second answer it backs the file up and replaces it with the
 * bundled defaults. writeInstalledVersionMarker separately records a version in the marker file.
 */
#include "app/local_settings_install.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"

#include <filesystem>

namespace quillora {

void promptForLocalSettingsInstallBehaviorIfNeeded(const QuilloraPaths& paths, std::string_view,
                                                   AlertPresenter& alerts) {
    if (!std::filesystem::exists(paths.localSettings)) return;
    if (paths.lastHandledLocalSettingsInstallVersion()) return;

    const AlertSpec question{
        "Quillora 偵測到既有設定",
        "已偵測到現有的 appsettings.Local.json。\n\n若你想延續目前設定，請選擇「保留現有設定」。\n"
        "若你想在升級後以新版預設重新開始，請選擇「覆蓋為新版預設」；Quillora 會先備份舊檔到：\n" +
            paths.localSettingsBackup.string(),
        {"保留現有設定", "覆蓋為新版預設"}};
    // Only the second button continues; the first button or any other response keeps the current
    // file.
    if (alerts.ask(question) != kFirstButtonResponse + 1) return;

    if (!std::filesystem::exists(paths.bundleSettings))
        throw QuilloraError("Bundled appsettings.json was not found for local settings overwrite.");
    const std::string defaults = readFile(paths.bundleSettings);
    // An earlier backup is removed first, because copy_file with default options fails when the
    // target already exists.
    std::filesystem::remove(paths.localSettingsBackup);
    std::filesystem::copy_file(paths.localSettings, paths.localSettingsBackup);
    // The backup is restricted with kOwnerOnlyFile before the original is replaced.
    std::filesystem::permissions(paths.localSettingsBackup, kOwnerOnlyFile);
    writeFileAtomically(paths.localSettings, defaults);
}

void writeInstalledVersionMarker(const QuilloraPaths& paths, std::string_view appVersion) {
    writeFileAtomically(paths.localSettingsInstallVersion, appVersion);
}

} // namespace quillora
