#pragma once

#include "config/quillora_logger.h"
#include "update/update_manifest.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillora {

// A per-user install that updates itself: <root>/versions/<version>/bin/quillora runs, <root>/current is a
// symbolic link naming the version to start, and the root is writable.
struct ManagedInstall {
    std::filesystem::path root;
    std::filesystem::path runningVersion; // <root>/versions/<version>
};

// Where the running program lies, as far as updating it is concerned.
struct InstallLocation {
    enum class Kind { managed, notManaged, readOnlyRoot };
    Kind kind = Kind::notManaged;
    ManagedInstall install;              // set for managed and readOnlyRoot
    std::filesystem::path installFolder; // what a manual install replaces: the root, or the folder above bin/
};

// `executable` is the resolved path of the running program; `writable` tells whether a folder can be written.
InstallLocation locateInstall(const std::filesystem::path& executable,
                              const std::function<bool(const std::filesystem::path&)>& writable);
bool folderIsWritable(const std::filesystem::path& folder);

// Unpacks the package with the system tar into <root>/versions/.staging-<pid> and checks every entry without
// following links: only regular files, folders and links that stay inside the tree, and an executable
// bin/quillora. The checked tree becomes <root>/versions/<sanitised version>, which is returned. Throws
// QuilloraError with the reason; nothing of a refused package stays.
std::filesystem::path stageUpdatePackage(const std::filesystem::path& package, const ManagedInstall& install,
                                         const std::string& version, std::stop_token stop = {});

// Removes every version folder but the running one, the one current names and the newest one older than the
// running one. Links are removed as links, never followed. Returns what was removed.
std::vector<std::filesystem::path> pruneOldVersions(const ManagedInstall& install);

inline constexpr const char* kLinuxInstallerScriptName = "install-linux-update.sh";

// Writes the installer script into the updates folder atomically with mode 0755; returns its path.
std::filesystem::path writeLinuxUpdateInstallerScript(const std::filesystem::path& updatesDir,
                                                      std::string_view scriptText);

struct LinuxUpdateInstallerServices {
    std::filesystem::path updatesDir;
    std::filesystem::path logFile;
    std::shared_ptr<QuilloraLogger> logger;
    std::filesystem::path executable;
    std::function<bool(const std::filesystem::path&)> writable = folderIsWritable;
    // The installer script's text (a resource); none when it cannot be read.
    std::function<std::string()> scriptText;
    // Starts a program detached from this process (its own session, no standard input); throws when it cannot.
    std::function<void(const std::filesystem::path& program, const std::vector<std::string>& arguments)> launch;
    // Shows a file selected in the file manager.
    std::function<void(const std::filesystem::path&)> reveal;
    std::function<void(const std::string& title, const std::string& text)> alert;
    std::function<void(const std::string& reason)> noteTerminationReason;
    std::function<void()> requestQuit;
    long processId = 0;
    // Runs a function on the GUI thread later.
    std::function<void(std::function<void()>)> postToMain;
    // The window that shows the package being unpacked: opened when unpacking starts, closed when it ends.
    std::function<void(const std::string& version)> showUnpackProgress;
    std::function<void()> closeUnpackProgress;
};

// Installs a verified package, or shows it for a manual install. Called on the GUI thread; the package is
// unpacked and checked on a thread of its own while the progress window shows, and the rest happens back on
// the GUI thread.
class LinuxUpdateInstaller {
public:
    explicit LinuxUpdateInstaller(LinuxUpdateInstallerServices services);
    // Stops an unpacking that still runs (its tar ends) and waits for it; nothing of it stays.
    ~LinuxUpdateInstaller();
    LinuxUpdateInstaller(const LinuxUpdateInstaller&) = delete;
    LinuxUpdateInstaller& operator=(const LinuxUpdateInstaller&) = delete;

    void openOrInstallUpdatePackage(const std::filesystem::path& package, const AvailableUpdate& update);
    // True when the package is handled here: it is being unpacked (then the installer starts and the quit is
    // asked for, or the package is refused with an alert, or shown for a manual install when the installer
    // cannot start), or another install is already running.
    bool startLinuxUpdateInstaller(const std::filesystem::path& package, const AvailableUpdate& update);
    bool isInstalling() const { return installing_; }
    // Stops an unpacking that still runs (its tar ends, nothing of it stays) and closes the progress window.
    void cancel();
    void revealUpdatePackageForManualInstall(const std::filesystem::path& package, const AvailableUpdate& update);
    void showManualUpdateInstructions(const std::filesystem::path& package, const std::filesystem::path& location);

private:
    void finishInstall(const std::filesystem::path& package, const AvailableUpdate& update,
                       const InstallLocation& location, const std::filesystem::path& staged, std::string refusal);

    LinuxUpdateInstallerServices services_;
    bool installing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so it is stopped and joined before anything it uses goes.
    std::optional<std::jthread> unpacking_;
};

} // namespace quillora
