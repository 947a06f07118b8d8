/*
 * Runs update checks and downloads for the GUI. startUpdateCheck checks the settings on the GUI
 * thread, then runCheck loads the manifest and the notes on a jthread and posts the outcome back
 * through post, where handleUpdateAvailable or the no-update window takes over.
 * startUpdateDownload runs runDownload on a second jthread the same way and posts the package to
 * handlePackage. Each posted closure carries the generation it started with and a weak_ptr to
 * alive_, so the result of a cancelled task, or of a flow already destroyed, is dropped.
 * isCheckingUpdate_ stays true until finishCheck runs for the current generation, which for a
 * shown window happens only in its done callback.
 */
#include "update/update_check_flow.h"

#include "config/diagnostic_text.h"
#include "config/settings_environment.h"
#include "update/app_version.h"
#include "update/core/update_manifest_url.h"
#include "update/update_state.h"
#include "update/update_texts.h"
#include "util/cancellation.h"
#include "util/exception_description.h"
#include "util/text.h"

#include <chrono>

namespace quillora {

namespace {

using namespace std::chrono_literals;

// One budget per notes request, given to both notes fetches as the timeout for the whole request.
constexpr auto kNotesTimeout = 5s;

// Puts the exception's description, escaped to fit on one log line, into the shared check-error
// format.
std::string checkErrorForLog(const std::exception_ptr& error) {
    UpdateCheckErrorDetails details;
    details.description = escapedForLog(exceptionDescription(error));
    return formatUpdateCheckErrorForLog(details);
}

// A remote load logs info. A failure with no source URL logs info, since the manifest named no
// notes. A failure with a URL logs a warning, unless its reason contains "cancelled"; that case is
// not logged at all. A result that neither loaded nor carries a reason logs nothing.
void logNotesOutcome(QuilloraLogger& logger, const std::string& version, const UpdateReleaseNotesDisplay& notes) {
    if (notes.loadedFromRemote) {
        logger.info("Update release notes loaded. version=" + escapedForLog(version) +
                    ", sourceUrl=" + escapedForLog(notes.sourceURL.value_or("")));
        return;
    }
    if (!notes.failureReason)
        return;
    const std::string line = "Update release notes unavailable. version=" + escapedForLog(version) +
                             ", reason=" + escapedForLog(*notes.failureReason);
    if (!notes.sourceURL) {
        logger.info(line);
    } else if (!contains(*notes.failureReason, "cancelled")) {
        logger.warn(line);
    }
}

} // namespace

HttpUpdateSource::HttpUpdateSource(std::shared_ptr<const HttpClient> client) : client_(std::move(client)) {}

// Passes the running build's platform and kLinuxPackageKind as the expected values for the
// manifest.
UpdateManifest HttpUpdateSource::loadManifest(const std::string& manifestURL, std::stop_token stop) {
    return loadUpdateManifest(manifestURL, currentUpdatePlatform(), kLinuxPackageKind, *client_, std::move(stop));
}

UpdateReleaseNotesDisplay HttpUpdateSource::loadReleaseNotes(const AvailableUpdate& update, std::stop_token stop) {
    return loadUpdateReleaseNotesDisplay(update, kNotesTimeout, *client_, std::move(stop));
}

UpdateReleaseNotesDisplay HttpUpdateSource::loadCurrentVersionReleaseNotes(const std::string& manifestURL,
                                                                           std::stop_token stop) {
    return loadCurrentVersionReleaseNotesDisplay(manifestURL, currentUpdatePlatform(), kLinuxPackageKind, kNotesTimeout,
                                                 *client_, std::move(stop));
}

// Falls back to the system clock when no clock is injected, so skipUpdateVersion can always call
// now.
UpdateCheckFlow::UpdateCheckFlow(UpdateCheckServices services) : services_(std::move(services)) {
    if (!services_.now)
        services_.now = [] { return std::chrono::system_clock::now(); };
}

// alive_ is reset first, so any closure already queued on the GUI thread, and any window's done
// callback, finds its weak_ptr expired and does nothing. cancelTasks then stops and joins both
// threads before the members they use are destroyed.
UpdateCheckFlow::~UpdateCheckFlow() {
    alive_.reset();
    cancelTasks();
}

// The generation is compared when the work runs on the GUI thread, not when it is posted. A later
// start or cancelTasks bumps the counter, so a check posted with generation 3 is dropped once
// checkGeneration_ is 4.
void UpdateCheckFlow::post(Task task, std::uint64_t generation, std::function<void()> work) {
    services_.postToMain([this, alive = std::weak_ptr<bool>(alive_), task, generation, work = std::move(work)] {
        if (alive.expired())
            return;
        if (generation != (task == Task::check ? checkGeneration_ : downloadGeneration_))
            return;
        work();
    });
}

void UpdateCheckFlow::startUpdateCheck(bool manual) {
    QuilloraLogger& logger = *services_.logger;
    // Early exits show an alert only for a manual check; the automatic startup check only logs
    // them.
    auto alert = [&](const std::string& title, const std::string& text) {
        if (manual)
            services_.ui->showAlert(title, text);
    };
    if (parseQuilloraOffline(services_.offlineSetting ? services_.offlineSetting() : std::string())) {
        logger.info("Update check skipped because QUILLORA_OFFLINE is enabled.");
        alert("Quillora 更新", "目前已啟用離線模式，因此不會檢查更新。");
        return;
    }
    // Tested before the config is read, so a second request while a check or its window is still
    // open changes nothing.
    if (isCheckingUpdate_) {
        logger.info("Update check ignored because one is already running.");
        alert("Quillora 更新", "Quillora 正在檢查更新，請稍候。");
        return;
    }
    AppConfig config;
    try {
        config = services_.loadConfig();
    } catch (const std::exception& error) {
        logger.warn(std::string("Update check skipped because config could not be loaded. error=") +
                    escapedForLog(error.what()));
        alert("Quillora 更新失敗", updateFailureText("無法讀取目前設定，因此無法檢查更新。", error.what()));
        return;
    }
    // CheckOnStartup gates only the automatic check; a manual check runs regardless.
    if (!manual && !config.update.checkOnStartup) {
        logger.info("Update check skipped because Update.CheckOnStartup is false.");
        return;
    }
    // A blank or whitespace-only configured URL falls back to the platform's default manifest.
    std::string manifestURL = trimmed(config.update.manifestURL);
    if (manifestURL.empty())
        manifestURL = defaultUpdateManifestURL(currentUpdatePlatform());
    // The flag is set and the generation bumped on the GUI thread before the worker starts, so
    // every post from this worker carries this run's number.
    isCheckingUpdate_ = true;
    const std::uint64_t generation = ++checkGeneration_;
    checkTask_.reset(); // the previous check has ended: its thread is gone or about to be
    // Everything is captured by value because the worker outlives this call. The jthread supplies
    // its stop token, which is requested when checkTask_ is reset.
    checkTask_.emplace([this, manual, manifestURL, config, generation](std::stop_token stop) {
        runCheck(manual, manifestURL, config, generation, stop);
    });
}

void UpdateCheckFlow::runCheck(bool manual, std::string manifestURL, AppConfig config, std::uint64_t generation,
                               std::stop_token stop) {
    QuilloraLogger& logger = *services_.logger;
    const std::filesystem::path& stateFile = services_.paths.updaterState;
    UpdateState state;
    std::error_code missing;
    // The error_code overload keeps exists from throwing. A missing or unreadable file leaves the
    // state default-constructed, and the check continues.
    if (std::filesystem::exists(stateFile, missing)) {
        try {
            state = readUpdateState(stateFile);
        } catch (const std::exception& error) {
            logger.warn("Updater state could not be loaded; using defaults. path=" + stateFile.string() +
                        ", error=" + escapedForLog(error.what()));
        }
    }
    const std::string& currentVersion = services_.currentVersion;
    logger.info("Update check started. manifestUrl=" + escapedForLog(manifestURL) +
                ", currentVersion=" + escapedForLog(currentVersion));
    try {
        const UpdateManifest manifest = services_.source->loadManifest(manifestURL, stop);
        const ParsedAppVersion offered(manifest.version);
        const ParsedAppVersion running(currentVersion);
        // Versions are compared in parsed form. An equal or older manifest version takes the
        // no-update path below.
        const bool newer = running < offered;
        // Only automatic checks honour a skipped version; a manual check offers it again.
        const bool stillSkipped =
            !manual && state.skippedVersion && appVersionsEqual(*state.skippedVersion, manifest.version);
        if (newer && !stillSkipped) {
            const AvailableUpdate update(manifest);
            logger.info("Update available. currentVersion=" + escapedForLog(currentVersion) + ", updateVersion=" +
                        escapedForLog(update.version) + ", platform=" + escapedForLog(update.platform) +
                        ", packageKind=" + escapedForLog(update.packageKind));
            const bool autoInstall = config.update.autoDownloadAndInstall;
            std::optional<UpdateReleaseNotesDisplay> notes;
            // Notes are fetched on the worker only when a prompt will follow. An automatic check
            // with auto-install skips the fetch, because handleUpdateAvailable starts the download
            // directly.
            if (manual || !autoInstall) {
                notes = services_.source->loadReleaseNotes(update, stop);
                logNotesOutcome(logger, update.version, *notes);
            }
            // update and notes are copied into the closure, since the worker's locals are gone by
            // the time it runs on the GUI thread.
            post(Task::check, generation, [this, update, notes, manual, autoInstall, generation] {
                handleUpdateAvailable(update, notes, manual, autoInstall, generation);
            });
            return;
        }
        logger.info("Update check finished; no newer version is available.");
        // An automatic check that finds nothing newer shows nothing and only clears the running
        // flag.
        if (!manual) {
            post(Task::check, generation, [this, generation] { finishCheck(generation); });
            return;
        }
        // A manual check shows the current version's notes instead. The check keeps running until
        // that window's done callback, which needs its own alive_ guard because it fires later
        // than the posted closure.
        UpdateReleaseNotesDisplay notes = services_.source->loadCurrentVersionReleaseNotes(manifestURL, stop);
        post(Task::check, generation, [this, notes, generation] {
            services_.ui->presentNoUpdate(notes, [this, generation, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.expired())
                    finishCheck(generation);
            });
        });
    } catch (const CancellationError&) {
        post(Task::check, generation, [this, generation] { finishCheck(generation); });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logger.warn("Update check failed. error=" + checkErrorForLog(error));
        const std::string description = updateErrorText(error);
        post(Task::check, generation, [this, manual, description, generation] {
            if (manual)
                services_.ui->showAlert("Quillora 更新失敗", updateFailureText("無法檢查更新。", description));
            finishCheck(generation);
        });
    }
}

void UpdateCheckFlow::handleUpdateAvailable(const AvailableUpdate& update,
                                            std::optional<UpdateReleaseNotesDisplay> notes, bool manual,
                                            bool autoDownloadAndInstall, std::uint64_t generation) {
    // An automatic check with auto-install downloads without a prompt and ends the check at once,
    // since no window will call back.
    if (!manual && autoDownloadAndInstall) {
        services_.logger->info(
            "Automatic update download/install enabled; starting unattended upgrade from startup check. version=" +
            escapedForLog(update.version));
        startUpdateDownload(update);
        finishCheck(generation);
        return;
    }
    if (!notes) {
        std::optional<std::string> source;
        if (update.releaseNotesURL)
            source = trimmed(*update.releaseNotesURL);
        notes = UpdateReleaseNotesDisplay{"目前尚未提供版本說明內容。", source, false,
                                          "Update release notes were not prefetched."};
    }
    // The check stays running until the user answers, and every answer then calls finishCheck.
    // remindLater leaves the state file alone, so the next automatic check prompts again.
    services_.ui->presentUpdatePrompt(
        update, *notes, [this, update, generation, alive = std::weak_ptr<bool>(alive_)](UpdatePromptAction action) {
            if (alive.expired())
                return;
            switch (action) {
            case UpdatePromptAction::installNow:
                startUpdateDownload(update);
                break;
            case UpdatePromptAction::remindLater:
                services_.logger->info("Update prompt postponed without changing skipped version. version=" +
                                       escapedForLog(update.version));
                break;
            case UpdatePromptAction::skipVersion:
                skipUpdateVersion(update.version);
                break;
            }
            finishCheck(generation);
        });
}

void UpdateCheckFlow::finishCheck(std::uint64_t generation) {
    // A superseded or cancelled generation must not clear the flag of a newer check.
    if (generation != checkGeneration_)
        return;
    isCheckingUpdate_ = false;
}

void UpdateCheckFlow::startUpdateDownload(const AvailableUpdate& update) {
    // A second request while a download is running is logged and ignored; the running download
    // keeps its generation.
    if (isDownloadingUpdate_) {
        services_.logger->info("Update download ignored because one is already running.");
        return;
    }
    isDownloadingUpdate_ = true;
    const std::uint64_t generation = ++downloadGeneration_;
    // reset joins the previous jthread before the new one is stored.
    downloadTask_.reset();
    downloadTask_.emplace([this, update, generation](std::stop_token stop) { runDownload(update, generation, stop); });
}

void UpdateCheckFlow::runDownload(AvailableUpdate update, std::uint64_t generation, std::stop_token stop) {
    QuilloraLogger& logger = *services_.logger;
    logger.info("Update download started. version=" + escapedForLog(update.version) +
                ", url=" + escapedForLog(update.downloadURL));
    try {
        const std::filesystem::path package = services_.download(update, stop);
        logger.info("Update package downloaded. version=" + escapedForLog(update.version) +
                    ", path=" + escapedForLog(package.string()));
        // The flag is cleared on the GUI thread only, so it is read and written on one thread. The
        // path is handed to handlePackage there.
        post(Task::download, generation, [this, package, update] {
            isDownloadingUpdate_ = false;
            services_.handlePackage(package, update);
        });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logger.error("Update download failed. version=" + escapedForLog(update.version) +
                     ", error=" + escapedForLog(exceptionDescription(error)));
        const std::string description = updateErrorText(error);
        post(Task::download, generation, [this, description] {
            isDownloadingUpdate_ = false;
            services_.ui->showAlert("Quillora 更新失敗",
                                    updateFailureText("無法下載或驗證 Quillora 更新檔。", description));
        });
    }
}

void UpdateCheckFlow::skipUpdateVersion(const std::string& version) {
    QuilloraLogger& logger = *services_.logger;
    const std::filesystem::path& stateFile = services_.paths.updaterState;
    std::error_code missing;
    if (std::filesystem::exists(stateFile, missing)) {
        try {
            readUpdateState(stateFile);
        } catch (const std::exception& error) {
            logger.warn("Updater state could not be loaded before saving skipped version; using defaults. path=" +
                        stateFile.string() + ", error=" + escapedForLog(error.what()));
        }
    }
    // A new state is built from the version, given twice, and from now() formatted as ISO 8601
    // UTC.
    const UpdateState state{version, version, formatIso8601Utc(services_.now())};
    try {
        saveUpdateState(state, stateFile);
        logger.info("Update version skipped. version=" + escapedForLog(version));
    } catch (const std::exception& error) {
        logger.error("Failed to save skipped update version. version=" + escapedForLog(version) +
                     ", path=" + stateFile.string() + ", error=" + escapedForLog(error.what()));
    }
}

void UpdateCheckFlow::cancelTasks() {
    // The generations are bumped before the threads are joined, so any result they post while
    // stopping is discarded by post.
    ++checkGeneration_;
    ++downloadGeneration_;
    // A stop ends a transfer at once; the threads never wait for the GUI thread, so joining is prompt.
    checkTask_.reset();
    isCheckingUpdate_ = false;
    downloadTask_.reset();
    isDownloadingUpdate_ = false;
    // cancelInstall is optional in the services, so it is called only when set.
    if (services_.cancelInstall)
        services_.cancelInstall();
}

} // namespace quillora
