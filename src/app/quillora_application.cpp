#include "app/quillora_application.h"

#include "app/app_menu_title.h"
#include "app/hud_controller.h"
#include "app/core/app_version.h"
#include "app/core/build_identity.h"
#include "app/instance_forwarding.h"
#include "app/local_settings_install.h"
#include "app/placeholder_windows.h"
#include "app/qt_alert_presenter.h"
#include "app/quillora_url_action.h"
#include "app/termination_signals.h"
#include "credentials/core/quillora_error.h"
#include "credentials/default_secret_access.h"
#include "os/linux/file_instance_lock.h"
#include "os/linux/freedesktop_notifier.h"
#include "os/linux/libsecret_secret_store.h"
#include "os/linux/unix_socket_instance_channel.h"
#include "os/linux/xdg_autostart_login_item.h"
#include "util/text.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace quillora {
namespace {

constexpr const char* kLockFileName = ".quillora-instance.lock";
constexpr const char* kSocketFileName = ".quillora-instance.sock";
constexpr auto kReplacedProcessWait = std::chrono::seconds(10);

std::optional<pid_t> replacedProcess(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument.rfind(kReplacesProcessOption, 0) != 0) continue;
        try {
            return static_cast<pid_t>(std::stol(argument.substr(kReplacesProcessOption.size())));
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Takes the lock; a relaunch waits while the process it replaces is still ending.
std::unique_ptr<InstanceLock> takeInstanceLock(const QuilloraPaths& paths, std::optional<pid_t> replaced) {
    const auto deadline = std::chrono::steady_clock::now() + kReplacedProcessWait;
    for (;;) {
        try {
            auto lock = linux::acquireFileInstanceLock(paths.localDir / kLockFileName);
            if (lock || !replaced || std::chrono::steady_clock::now() >= deadline) return lock;
        } catch (const InstanceLockError& error) {
            throw QuilloraError(std::string(error.stage == InstanceLockStage::open
                                                ? "Unable to open Quillora single-instance lock: "
                                                : "Unable to acquire Quillora single-instance lock: ") +
                                error.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void refreshInstalledApplicationCatalog(const PromptStore& prompts, const QuilloraPaths& paths,
                                        QuilloraLogger& logger) {
    try {
        if (!prompts.anyPromptEnablesOpenApplication()) {
            logger.info("Installed application catalog refresh skipped; open_app is not enabled by any USER prompt.");
            return;
        }
        throw std::runtime_error("the application scanner is not part of this build");
    } catch (const std::exception& error) {
        logger.error("Unable to refresh installed application catalog. path=" +
                     paths.installedApplicationsCatalog.string() + ", error=" + error.what());
    }
}

} // namespace

void warnIfNoAudioInputDevice(AudioInputDeviceSource* devices, AlertPresenter& alerts) {
    if (!devices) return;
    const auto list = devices->devices();
    if (!list || !list->empty()) return;
    alerts.ask({"Quillora 找不到麥克風",
                "Quillora 找不到任何可用的音訊輸入裝置，因此目前無法錄音。\n\n"
                "請接上或啟用麥克風後再試一次。Quillora 會繼續常駐，不需要重新啟動。",
                {"OK"}});
}

QuilloraRuntime makeRuntime(const QuilloraPaths& paths, RuntimeEnvironment environment) {
    auto& alerts = *environment.alerts;
    warnIfNoAudioInputDevice(environment.audioDevices.get(), alerts);

    const std::string version = currentAppVersion();
    promptForLocalSettingsInstallBehaviorIfNeeded(paths, version, alerts);
    paths.ensureLocalSettingsTemplate();
    paths.ensureDefaultOutputConversionAssets();
    writeInstalledVersionMarker(paths, version);
    paths.ensureEnvironmentTemplate();

    QuilloraRuntime runtime;
    runtime.logger = std::make_shared<QuilloraLogger>(paths, currentAppVersion());
    auto& logger = *runtime.logger;
    logger.info("Application starting. configDirectory=" + paths.localDir.string() +
                ", logPath=" + paths.logFile.string());

    runtime.prompts = std::make_shared<PromptStore>(paths);
    runtime.prompts->ensureDefaults();
    refreshInstalledApplicationCatalog(*runtime.prompts, paths, logger);

    const SecretAccess secrets = makeDefaultSecretAccess(environment.secretStore, runtime.logger);
    const AppConfig config = AppConfig::load(paths, environment.variables, secrets);

    runtime.audioInputSelection = std::make_shared<AudioInputDeviceSelectionStore>(trimmed(config.input.audioInputDeviceID));
    // The recording pipeline is wired here once it is part of the build; until then the coordinator stays
    // idle and the tray reports the shell's own state.
    runtime.coordinator = std::make_shared<StandbyRecordingCoordinator>();

    StatusAppServices services;
    services.paths = paths;
    services.logger = runtime.logger;
    services.prompts = runtime.prompts;
    services.coordinator = runtime.coordinator;
    services.audioInputSelection = runtime.audioInputSelection;
    services.audioDevices = environment.audioDevices;
    services.windows = environment.windows ? environment.windows : std::make_shared<PlaceholderWindows>(environment.alerts);
    services.alerts = environment.alerts;
    services.loginItem = environment.loginItem;
    services.notifier = environment.notifier;
    services.instanceChannel = environment.instanceChannel;
    services.loadConfig = [paths, variables = environment.variables, secrets] {
        return AppConfig::load(paths, variables, secrets);
    };
    services.loadLocalSettings = [paths, variables = environment.variables, secrets] {
        return AppConfig::loadLocalSettings(paths, variables, secrets);
    };
    services.credentialResolves = [secrets](const std::string& name) {
        return resolveAPIKeySecret(name, processEnvironment(), secrets.lookups).has_value();
    };
    services.openFolder = [](const std::filesystem::path& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    services.startReplacementInstance = [executable = environment.executable] {
        const QStringList arguments{QString::fromStdString(std::string(kReplacesProcessOption) +
                                                           std::to_string(::getpid()))};
        if (!QProcess::startDetached(QString::fromStdString(executable.string()), arguments))
            throw std::runtime_error("unable to start " + executable.string());
    };
    services.iconFolder = environment.resourceDir / "icons";
    services.hud = std::make_shared<HudController>(nullptr, paths.localDir / "hud.ini");
    services.appTitle = appMenuTitle();
    runtime.app = std::make_unique<StatusApp>(std::move(services));
    return runtime;
}

int runQuillora(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    PathsEnvironment pathsEnvironment;
    QuilloraPaths paths;
    std::unique_ptr<InstanceLock> lock;
    try {
        pathsEnvironment = processPathsEnvironment();
        paths = QuilloraPaths::discover(pathsEnvironment);
        lock = takeInstanceLock(paths, replacedProcess(arguments));
    } catch (const std::exception& error) {
        std::cerr << "Quillora failed to start: " << error.what() << '\n';
        return 1;
    }

    auto channel = std::make_shared<linux::UnixSocketInstanceChannel>(paths.localDir / kSocketFileName);
    if (!lock) {
        QuilloraLogger logger(paths, currentAppVersion());
        logger.info("Another Quillora instance is already running; exiting this launch.");
        if (!channel->send(forwardedLaunchMessage(arguments)))
            logger.warn("The running Quillora instance could not be reached; its URL actions were not forwarded.");
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("Quillora");
    QApplication::setDesktopFileName("quillora");
    QApplication::setQuitOnLastWindowClosed(false);

    QuilloraRuntime runtime;
    try {
        RuntimeEnvironment environment;
        environment.variables = processEnvironment();
        environment.configBase = pathsEnvironment.configBase;
        environment.resourceDir = pathsEnvironment.resourceDir.value_or(std::filesystem::path(kSourceResourcesFolder));
        environment.executable = std::filesystem::read_symlink("/proc/self/exe");
        environment.alerts = std::make_shared<QtAlertPresenter>();
        environment.secretStore = std::make_shared<linux::LibsecretSecretStore>();
        environment.instanceChannel = channel;
        environment.notifier = std::make_shared<linux::FreedesktopNotifier>();
        environment.loginItem = std::make_shared<linux::XdgAutostartLoginItem>(
            linux::autostartFolder(pathsEnvironment.configBase), environment.executable);
        runtime = makeRuntime(paths, std::move(environment));
    } catch (const std::exception& error) {
        std::cerr << "Quillora failed to start: " << error.what() << '\n';
        return 1;
    }
    if (!pathsEnvironment.resourceDir) runtime.logger->warn(pathsEnvironment.resourceDirProblem);

    TerminationSignals terminationSignals;
    StatusApp& app = *runtime.app;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &app, [&app] { app.performTerminationCleanup(); });
    app.startRuntime();

    std::vector<std::string> urls;
    for (const auto& argument : arguments)
        if (hasQuilloraScheme(argument)) urls.push_back(argument);
    if (!urls.empty()) app.openURLs(urls);

    application.exec();
    app.performTerminationCleanup();
    return 0;
}

} // namespace quillora
