#pragma once

#include "app/alert_presenter.h"
#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "update/linux_update_install.h"
#include "update/update_check_flow.h"
#include "util/environment.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillora {

class FileRevealer;

// What the update checker needs of the application around it.
struct AppUpdateEnvironment {
    QuilloraPaths paths;
    std::shared_ptr<QuilloraLogger> logger;
    Environment variables;
    std::filesystem::path resourceDir;
    std::filesystem::path executable;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<FileRevealer> revealer;
    std::function<AppConfig()> loadConfig;
    std::function<AppConfig()> loadLocalSettings;
    std::function<void(const std::string& reason)> noteTerminationReason;
};

// The update check of this process with its windows (Qt dialogs), its installer for the per-user install, and
// its HTTPS client (the system's trust store, or the one SSL_CERT_FILE names, as OpenSSL programs read it).
std::unique_ptr<UpdateCheckFlow> makeAppUpdateCheckFlow(AppUpdateEnvironment environment);

// The program path that stays valid across updates: <root>/current/bin/quillora for a per-user install, the
// running program otherwise. The login item and the URL handlers name it.
std::filesystem::path stableProgramPath(const std::filesystem::path& executable);

// At start a per-user install removes version folders it no longer needs; each removal is logged.
void pruneOldVersionsIfManaged(const std::filesystem::path& executable, QuilloraLogger& logger);

} // namespace quillora
