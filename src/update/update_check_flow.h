#pragma once

#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "update/release_notes.h"
#include "update/update_manifest.h"
#include "util/time_format.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace quillora {

class HttpClient;

// The user's answer to the update prompt.
enum class UpdatePromptAction { installNow, remindLater, skipVersion };

// Where a check reads the manifest and the notes. Blocking; called on worker threads.
class UpdateSource {
public:
    virtual ~UpdateSource() = default;
    virtual UpdateManifest loadManifest(const std::string& manifestURL, std::stop_token stop) = 0;
    virtual UpdateReleaseNotesDisplay loadReleaseNotes(const AvailableUpdate& update, std::stop_token stop) = 0;
    virtual UpdateReleaseNotesDisplay loadCurrentVersionReleaseNotes(const std::string& manifestURL,
                                                                     std::stop_token stop) = 0;
};

// The maker's storage over HTTPS: this build's platform and package kind, 5 s for the notes.
class HttpUpdateSource final : public UpdateSource {
public:
    explicit HttpUpdateSource(std::shared_ptr<const HttpClient> client);
    UpdateManifest loadManifest(const std::string& manifestURL, std::stop_token stop) override;
    UpdateReleaseNotesDisplay loadReleaseNotes(const AvailableUpdate& update, std::stop_token stop) override;
    UpdateReleaseNotesDisplay loadCurrentVersionReleaseNotes(const std::string& manifestURL,
                                                             std::stop_token stop) override;

private:
    std::shared_ptr<const HttpClient> client_;
};

// What the flow shows; GUI thread. Each window calls its `done` once, on the GUI thread, after it closed.
class UpdateUserInterface {
public:
    virtual ~UpdateUserInterface() = default;
    virtual void showAlert(const std::string& title, const std::string& text) = 0;
    virtual void presentUpdatePrompt(const AvailableUpdate& update, const UpdateReleaseNotesDisplay& notes,
                                     std::function<void(UpdatePromptAction)> done) = 0;
    virtual void presentNoUpdate(const UpdateReleaseNotesDisplay& notes, std::function<void()> done) = 0;
};

struct UpdateCheckServices {
    QuilloraPaths paths;
    std::shared_ptr<QuilloraLogger> logger;
    // The text of QUILLORA_OFFLINE, empty when it is not set.
    std::function<std::string()> offlineSetting;
    // The settings with the environment layer, loaded afresh for every check; throws on a bad file.
    std::function<AppConfig()> loadConfig;
    std::string currentVersion;
    std::shared_ptr<UpdateSource> source;
    std::shared_ptr<UpdateUserInterface> ui;
    // Runs a function on the GUI thread later.
    std::function<void(std::function<void()>)> postToMain;
    // Downloads and verifies the package; blocking, on a worker thread.
    std::function<std::filesystem::path(const AvailableUpdate&, std::stop_token)> download;
    // Installs a verified package or shows it for a manual install; GUI thread.
    std::function<void(const std::filesystem::path& package, const AvailableUpdate&)> handlePackage;
    // Stops an install whose package is still being unpacked; GUI thread. May be empty.
    std::function<void()> cancelInstall;
    std::function<SystemTime()> now;
};

// One update check at a time and one download at a time. The flags and the windows belong to the GUI thread;
// the manifest, the notes and the package are fetched on worker threads that post their results back. A check
// counts as running until its window has closed.
class UpdateCheckFlow {
public:
    explicit UpdateCheckFlow(UpdateCheckServices services);
    ~UpdateCheckFlow();
    UpdateCheckFlow(const UpdateCheckFlow&) = delete;
    UpdateCheckFlow& operator=(const UpdateCheckFlow&) = delete;

    // manual: the menu's "檢查更新..."; automatic: the last step of the runtime's start.
    void startUpdateCheck(bool manual);
    void startUpdateDownload(const AvailableUpdate& update);
    void skipUpdateVersion(const std::string& version);
    // Termination cleanup: cancels the check, the download and an install still unpacking, and clears the flags.
    void cancelTasks();

    bool isCheckingUpdate() const { return isCheckingUpdate_; }
    bool isDownloadingUpdate() const { return isDownloadingUpdate_; }

private:
    void runCheck(bool manual, std::string manifestURL, AppConfig config, std::uint64_t generation,
                  std::stop_token stop);
    void runDownload(AvailableUpdate update, std::uint64_t generation, std::stop_token stop);
    void handleUpdateAvailable(const AvailableUpdate& update, std::optional<UpdateReleaseNotesDisplay> notes,
                               bool manual, bool autoDownloadAndInstall, std::uint64_t generation);
    void finishCheck(std::uint64_t generation);
    enum class Task { check, download };
    // Runs `work` on the GUI thread unless the flow is gone or the task was cancelled meanwhile.
    void post(Task task, std::uint64_t generation, std::function<void()> work);

    UpdateCheckServices services_;
    bool isCheckingUpdate_ = false;
    bool isDownloadingUpdate_ = false;
    std::uint64_t checkGeneration_ = 0;
    std::uint64_t downloadGeneration_ = 0;
    std::optional<std::jthread> checkTask_;
    std::optional<std::jthread> downloadTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillora
