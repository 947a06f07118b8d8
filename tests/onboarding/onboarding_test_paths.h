#pragma once

#include "config/app_config.h"
#include "config/quillora_paths.h"

#include <filesystem>

namespace quillora::test {

// The files the assistant reads and writes, all in one temporary folder.
inline QuilloraPaths onboardingTestPaths(const std::filesystem::path& folder) {
    QuilloraPaths paths;
    paths.localDir = folder;
    paths.logFile = folder / "quillora.log";
    paths.setupReminderMarker = folder / ".setup-complete";
    paths.localSettings = folder / "appsettings.Local.json";
    return paths;
}

// The local settings file alone, as the assistant reads it; throws naming the file when it does not parse.
inline AppConfig readLocalSettings(const QuilloraPaths& paths) {
    AppConfig local;
    local.mergeJSONFile(paths.localSettings);
    return local;
}

} // namespace quillora::test
