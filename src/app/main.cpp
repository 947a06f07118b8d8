// Start-up: seeds the configuration folder, opens the log, loads the settings and the prompts.
// The recording runtime (capture, hotkeys, tray) is not in this build yet, so the program reports
// where its files are and ends.
#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "credentials/default_secret_access.h"
#include "os/linux/libsecret_secret_store.h"
#include "prompts/prompt_store.h"
#include "util/environment.h"
#include "util/process_heap.h"

#include <exception>
#include <iostream>
#include <memory>

int main() {
    using namespace quillora;
    keepFreedHeapResident();

    PathsEnvironment environment;
    QuilloraPaths paths;
    try {
        environment = processPathsEnvironment();
        paths = QuilloraPaths::discover(environment);
    } catch (const std::exception& error) {
        std::cerr << "Quillora failed to start: " << error.what() << '\n';
        return 1;
    }

    auto logger = std::make_shared<QuilloraLogger>(paths);
    if (!environment.resourceDir) logger->warn(environment.resourceDirProblem);

    try {
        paths.ensureLocalSettingsTemplate();
        paths.ensureDefaultOutputConversionAssets();
        paths.ensureEnvironmentTemplate();
        PromptStore(paths).ensureDefaults();

        const SecretAccess secrets = makeDefaultSecretAccess(std::make_shared<linux::LibsecretSecretStore>(), logger);
        const AppConfig config = AppConfig::load(paths, processEnvironment(), secrets);
        (void)config;
        logger->info("Quillora settings loaded. localDir=" + paths.localDir.string());
    } catch (const std::exception& error) {
        logger->error(std::string("Quillora start-up failed: ") + error.what());
        std::cerr << "Quillora failed to start: " << error.what() << '\n';
        return 1;
    }

    std::cout << "Quillora: settings, prompts and replacement rules are ready in " << paths.localDir.string() << '\n'
              << "Recording, hotkeys and text delivery are not part of this build yet.\n";
    return 0;
}
