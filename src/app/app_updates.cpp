/*
 * Wires the update check of the Qt program together. One HTTPS client serves both the release
 * lookup and the package download. A Linux installer gets callbacks for launching, revealing,
 * alerts, quitting and an unpack progress window, and a Qt adapter shows the prompt windows. Work
 * from other threads reaches the GUI through queued calls on qApp, so it runs later on the main
 * thread's event loop. Two helpers outside the flow find the program path that survives updates
 * and prune old version folders of a managed install.
 */
#include "app/app_updates.h"

#include "ai/clients/http_client.h"
#include "app/core/app_version.h"
#include "config/settings_environment.h"
#include "os/file_revealer.h"
#include "os/linux/detached_launch.h"
#include "update/update_download.h"
#include "update/window/update_install_progress_window.h"
#include "update/window/update_windows.h"
#include "util/atomic_file.h"

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>

#include <unistd.h>

namespace quillora {

namespace {

// Turns the flow's requests into self-deleting Qt windows. It keeps only a copy of the
// environment, so it owns none of the windows it opens.
class QtUpdateUserInterface final : public UpdateUserInterface {
public:
    explicit QtUpdateUserInterface(AppUpdateEnvironment environment) : environment_(std::move(environment)) {}

    void showAlert(const std::string& title, const std::string& text) override {
        environment_.alerts->show({title, text});
    }

    void presentUpdatePrompt(const AvailableUpdate& update, const UpdateReleaseNotesDisplay& notes,
                             std::function<void(UpdatePromptAction)> done) override {
        // Stays true when the configuration cannot be loaded, so the prompt still opens with the
        // start-up check shown as on.
        bool checkOnStartup = true;
        try {
            checkOnStartup = environment_.loadConfig().update.checkOnStartup;
        } catch (const std::exception&) {
        }
        auto* window = new UpdatePromptWindow(currentAppVersion(), update, notes, checkOnStartup, settings(), alert(),
                                              icon(), std::move(done));
        // Qt deletes the window when it closes and nothing else holds it, so the done callback is
        // the only way back to the flow.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->present();
    }

    void presentNoUpdate(const UpdateReleaseNotesDisplay& notes, std::function<void()> done) override {
        // When loading fails these keep UpdatePreferences' defaults, and the window still opens.
        UpdatePreferences opened;
        try {
            const UpdateOptions options = environment_.loadConfig().update;
            opened = {options.checkOnStartup, options.autoDownloadAndInstall};
        } catch (const std::exception&) {
        }
        auto* window =
            new NoUpdateWindow(currentAppVersion(), notes, opened, settings(), alert(), icon(), std::move(done));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->present();
    }

private:
    // Reads through the environment's loader and writes the whole config to the local settings
    // file, which is captured by value, so the access stays usable after this object is gone.
    LocalSettingsAccess settings() const {
        return {environment_.loadLocalSettings,
                [file = environment_.paths.localSettings](const AppConfig& config) { config.write(file); }};
    }
    UpdateAlert alert() const {
        // Captures the shared presenter rather than this, so a window can still alert after the
        // interface is destroyed.
        return [alerts = environment_.alerts](const std::string& title, const std::string& text) {
            alerts->show({title, text});
        };
    }
    QIcon icon() const {
        return QIcon(QString::fromStdString((environment_.resourceDir / "icons" / "quillora.svg").string()));
    }

    AppUpdateEnvironment environment_;
};

// Uses the CA file that SSL_CERT_FILE names when it is set and non-empty; otherwise the client
// keeps its default options.
std::shared_ptr<const HttpClient> updateClient(const Environment& variables) {
    HttpClientOptions options;
    if (auto file = variables.find("SSL_CERT_FILE"); file != variables.end() && !file->second.empty())
        options.caFile = file->second;
    return std::make_shared<HttpClient>(std::move(options));
}

} // namespace

std::unique_ptr<UpdateCheckFlow> makeAppUpdateCheckFlow(AppUpdateEnvironment environment) {
    // One client, shared by the update source and the download callback below.
    auto client = updateClient(environment.variables);

    LinuxUpdateInstallerServices install;
    install.updatesDir = environment.paths.updatesDir;
    install.logFile = environment.paths.logFile;
    install.logger = environment.logger;
    install.executable = environment.executable;
    // Reads the installer script from the resource folder only when the installer asks for it.
    install.scriptText = [script = environment.resourceDir / kLinuxInstallerScriptName] { return readFile(script); };
    install.launch = [variables = environment.variables](const std::filesystem::path& program,
                                                         const std::vector<std::string>& arguments) {
        linux::launchDetached(program, arguments, variables, std::nullopt, std::chrono::milliseconds(0));
    };
    // Does nothing when no revealer was given; a failure is logged as a warning and does not reach
    // the installer.
    install.reveal = [revealer = environment.revealer, logger = environment.logger](const std::filesystem::path& file) {
        try {
            if (revealer)
                revealer->reveal(file);
        } catch (const std::exception& error) {
            logger->warn(std::string("The update package could not be shown in the file manager. error=") +
                         error.what());
        }
    };
    install.alert = [alerts = environment.alerts](const std::string& title, const std::string& text) {
        alerts->show({title, text});
    };
    install.noteTerminationReason = environment.noteTerminationReason;
    // Queued, so the quit runs from the event loop after the current call returns, whichever
    // thread asks.
    install.requestQuit = [] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    };
    install.processId = ::getpid();
    install.postToMain = [](std::function<void()> work) {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    };
    // Shared by the show and close callbacks. QPointer turns null once a window deletes itself on
    // close, so neither callback touches a freed window.
    auto progress = std::make_shared<QPointer<UpdateInstallProgressWindow>>();
    install.showUnpackProgress = [progress, resourceDir = environment.resourceDir](const std::string& version) {
        // A second unpack finishes the previous window first, so at most one window is tracked.
        if (*progress)
            (*progress)->finish();
        auto* window = new UpdateInstallProgressWindow(
            version, QIcon(QString::fromStdString((resourceDir / "icons" / "quillora.svg").string())));
        window->setAttribute(Qt::WA_DeleteOnClose);
        *progress = window;
        window->present();
    };
    install.closeUnpackProgress = [progress] {
        if (*progress)
            (*progress)->finish();
        *progress = nullptr;
    };
    // Shared, so handlePackage and cancelInstall act on the same installer.
    auto installer = std::make_shared<LinuxUpdateInstaller>(std::move(install));

    UpdateCheckServices services;
    services.paths = environment.paths;
    services.logger = environment.logger;
    // Reads the live process environment on each call, not the captured variables; an unset
    // variable gives empty text.
    services.offlineSetting = [] { return processEnvironmentValue("QUILLORA_OFFLINE").value_or(""); };
    services.loadConfig = environment.loadConfig;
    services.currentVersion = currentAppVersion();
    services.source = std::make_shared<HttpUpdateSource>(client);
    services.ui = std::make_shared<QtUpdateUserInterface>(environment);
    services.postToMain = [](std::function<void()> work) {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    };
    services.download = [client, updatesDir = environment.paths.updatesDir](const AvailableUpdate& update,
                                                                            std::stop_token stop) {
        return downloadUpdate(update, updatesDir, *client, std::move(stop));
    };
    services.handlePackage = [installer](const std::filesystem::path& package, const AvailableUpdate& update) {
        installer->openOrInstallUpdatePackage(package, update);
    };
    services.cancelInstall = [installer] { installer->cancel(); };
    return std::make_unique<UpdateCheckFlow>(std::move(services));
}

std::filesystem::path stableProgramPath(const std::filesystem::path& executable) {
    // The predicate accepts every folder, so the stable path does not depend on the folder's
    // permissions; pruning below uses folderIsWritable instead.
    const InstallLocation location = locateInstall(executable, [](const std::filesystem::path&) { return true; });
    // Every other kind gets the path under the install root, e.g. root R gives
    // R/current/bin/quillora.
    if (location.kind == InstallLocation::Kind::notManaged)
        return executable;
    return location.install.root / "current" / "bin" / "quillora";
}

void pruneOldVersionsIfManaged(const std::filesystem::path& executable, QuilloraLogger& logger) {
    const InstallLocation location = locateInstall(executable, folderIsWritable);
    // Only the managed kind, as judged with folderIsWritable, prunes; every other kind returns
    // without logging.
    if (location.kind != InstallLocation::Kind::managed)
        return;
    for (const auto& removed : pruneOldVersions(location.install))
        logger.info("Removed a version folder that is no longer needed. path=" + removed.string());
}

} // namespace quillora
