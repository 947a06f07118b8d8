#include "update/linux_update_install.h"

#include "credentials/core/quillora_error.h"
#include "update/app_version.h"
#include "update/update_download.h"
#include "update/update_texts.h"
#include "util/atomic_file.h"
#include "util/child_process.h"
#include "util/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quillora {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTar = "/bin/tar";

bool isSymlink(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::symlink;
}

// Whether `path`, made lexically normal, lies inside `root` (or is it).
bool staysInside(const fs::path& path, const fs::path& root) {
    const fs::path normal = path.lexically_normal();
    auto relative = normal.lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

void checkMemberNames(const std::string& listing) {
    for (const std::string& name : split(listing, '\n')) {
        if (name.empty())
            continue;
        if (name.starts_with("/"))
            throw QuilloraError("Update package holds an absolute member: " + escapedForLog(name));
        for (const auto& part : fs::path(name)) {
            if (part == "..") {
                throw QuilloraError("Update package holds a member outside the install tree: " + escapedForLog(name));
            }
        }
    }
}

void checkTree(const fs::path& tree) {
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string shown = escapedForLog(path.lexically_relative(tree).string());
        const fs::file_type type = it->symlink_status().type();
        if (type == fs::file_type::directory || type == fs::file_type::regular)
            continue;
        if (type == fs::file_type::symlink) {
            const fs::path target = fs::read_symlink(path);
            if (target.is_absolute() || !staysInside(path.parent_path() / target, tree)) {
                throw QuilloraError("Update package holds a link that leaves the install tree: " + shown + " -> " +
                                    escapedForLog(target.string()));
            }
            continue;
        }
        throw QuilloraError("Update package holds an entry that is neither a file, a folder nor a link: " + shown);
    }
    struct stat info {};
    const fs::path program = tree / "bin" / "quillora";
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
        throw QuilloraError("Update package has no executable bin/quillora.");
    }
}

std::string tarFailure(const ChildProcessResult& result) {
    return "tar ended with status " + std::to_string(result.exitStatus) + ": " +
           escapedForLog(trimmed(result.standardError));
}

} // namespace

bool folderIsWritable(const fs::path& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

InstallLocation locateInstall(const fs::path& executable, const std::function<bool(const fs::path&)>& writable) {
    InstallLocation location;
    const fs::path versionFolder = executable.parent_path().parent_path();
    location.installFolder = versionFolder;
    if (executable.filename() != "quillora" || executable.parent_path().filename() != "bin" ||
        versionFolder.parent_path().filename() != "versions") {
        return location;
    }
    const fs::path root = versionFolder.parent_path().parent_path();
    if (!isSymlink(root / "current"))
        return location;
    location.install = {root, versionFolder};
    location.installFolder = root;
    location.kind = writable(root) && writable(root / "versions") ? InstallLocation::Kind::managed
                                                                  : InstallLocation::Kind::readOnlyRoot;
    return location;
}

fs::path stageUpdatePackage(const fs::path& package, const ManagedInstall& install, const std::string& version,
                            std::stop_token stop) {
    const std::string name = sanitizedFileName(version);
    if (name.empty() || name == "." || name == "..")
        throw QuilloraError("Update version does not make a folder name.");
    const fs::path versions = install.root / "versions";
    const fs::path destination = versions / name;
    if (destination == install.runningVersion)
        throw QuilloraError("Update version " + name + " is the running version.");

    const ChildProcessResult listing =
        runChildProcess(kTar, {"--list", "--gzip", "--file", package.string()}, "", stop);
    if (listing.exitStatus != 0)
        throw QuilloraError("The update package could not be read: " + tarFailure(listing));
    checkMemberNames(listing.standardOutput);

    const fs::path staging = versions / (".staging-" + std::to_string(::getpid()));
    fs::remove_all(staging);
    fs::create_directory(staging);
    struct Cleanup {
        fs::path folder;
        bool keep = false;
        ~Cleanup() {
            std::error_code ignored;
            if (!keep)
                fs::remove_all(folder, ignored);
        }
    } cleanup{staging};
    const ChildProcessResult extracted = runChildProcess(
        kTar, {"--extract", "--gzip", "--file", package.string(), "--directory", staging.string(), "--no-same-owner"},
        "", stop);
    if (extracted.exitStatus != 0)
        throw QuilloraError("The update package could not be unpacked: " + tarFailure(extracted));
    checkTree(staging);

    if (fs::symlink_status(destination).type() != fs::file_type::not_found)
        fs::remove_all(destination);
    fs::rename(staging, destination);
    cleanup.keep = true;
    return destination;
}

std::vector<fs::path> pruneOldVersions(const ManagedInstall& install) {
    std::vector<fs::path> removed;
    const fs::path versions = install.root / "versions";
    const std::string running = install.runningVersion.filename().string();
    std::optional<ParsedAppVersion> runningVersion;
    try {
        runningVersion.emplace(running);
    } catch (const std::exception&) {
        return removed; // without an order nothing can be told apart safely
    }
    std::error_code error;
    const fs::path current = fs::read_symlink(install.root / "current", error);
    const std::string currentName = error ? std::string() : current.lexically_normal().filename().string();

    std::optional<std::pair<ParsedAppVersion, std::string>> previous;
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(versions, error))
        entries.push_back(entry);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name == running || entry.symlink_status().type() != fs::file_type::directory)
            continue;
        try {
            ParsedAppVersion version(name);
            if (version < *runningVersion && (!previous || previous->first < version))
                previous.emplace(version, name);
        } catch (const std::exception&) {
        }
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name == running || name == currentName || (previous && name == previous->second))
            continue;
        std::error_code ignored;
        if (entry.symlink_status().type() == fs::file_type::directory) {
            fs::remove_all(entry.path(), ignored);
        } else {
            fs::remove(entry.path(), ignored);
        }
        if (!ignored)
            removed.push_back(entry.path());
    }
    return removed;
}

fs::path writeLinuxUpdateInstallerScript(const fs::path& updatesDir, std::string_view scriptText) {
    createOwnerOnlyDirectories(updatesDir);
    const fs::path script = updatesDir / kLinuxInstallerScriptName;
    writeFileAtomically(script, scriptText,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return script;
}

LinuxUpdateInstaller::LinuxUpdateInstaller(LinuxUpdateInstallerServices services) : services_(std::move(services)) {}

void LinuxUpdateInstaller::openOrInstallUpdatePackage(const fs::path& package, const AvailableUpdate& update) {
    const bool tarball = endsWith(toLowerAscii(package.filename().string()), ".tar.gz");
    if (update.packageKind == kLinuxPackageKind && tarball && startLinuxUpdateInstaller(package, update))
        return;
    revealUpdatePackageForManualInstall(package, update);
}

bool LinuxUpdateInstaller::startLinuxUpdateInstaller(const fs::path& package, const AvailableUpdate& update) {
    QuilloraLogger& logger = *services_.logger;
    const InstallLocation location = locateInstall(services_.executable, services_.writable);
    if (location.kind == InstallLocation::Kind::notManaged) {
        logger.warn("Automatic Linux update install skipped because the running program is not a managed install. "
                    "executable=" +
                    services_.executable.string());
        return false;
    }
    if (location.kind == InstallLocation::Kind::readOnlyRoot) {
        logger.warn("Automatic Linux update install skipped because the install root is not writable. executable=" +
                    services_.executable.string() + ", root=" + location.install.root.string());
        showManualUpdateInstructions(package, location.installFolder);
        return false;
    }
    const std::string version = escapedForLog(update.version);
    fs::path staged;
    try {
        staged = stageUpdatePackage(package, location.install, update.version);
    } catch (const std::exception& error) {
        logger.error("Automatic Linux update install refused the package. version=" + version +
                     ", packagePath=" + package.string() + ", error=" + escapedForLog(error.what()));
        services_.alert("Quillora 更新失敗", updateFailureText("無法安裝 Quillora 更新檔。", error.what()));
        return true;
    }
    fs::path script;
    try {
        if (!services_.scriptText)
            throw QuilloraError("The installer script is not available.");
        script = writeLinuxUpdateInstallerScript(services_.updatesDir, services_.scriptText());
        services_.launch("/bin/sh", {script.string(), staged.string(), location.install.root.string(),
                                     std::to_string(services_.processId), services_.logFile.string()});
    } catch (const std::exception& error) {
        logger.error("Automatic Linux update install could not start. version=" + version +
                     ", packagePath=" + package.string() + ", error=" + escapedForLog(error.what()));
        return false;
    }
    logger.info("Automatic Linux update install started. version=" + version + ", packagePath=" + package.string() +
                ", versionPath=" + staged.string() + ", helperScript=" + script.string());
    services_.noteTerminationReason("automatic update install " + version);
    services_.requestQuit();
    return true;
}

void LinuxUpdateInstaller::revealUpdatePackageForManualInstall(const fs::path& package, const AvailableUpdate& update) {
    services_.reveal(package);
    services_.logger->info("Update package revealed for manual installation. version=" + escapedForLog(update.version) +
                           ", path=" + package.string());
    services_.alert("Quillora 更新檔已下載", "無法自動完成安裝，已在檔案管理員顯示下載好的更新檔。\n\n"
                                             "請手動解開更新檔（.tar.gz），並用其中的檔案覆蓋目前執行的位置。");
}

void LinuxUpdateInstaller::showManualUpdateInstructions(const fs::path& package, const fs::path& location) {
    services_.reveal(package);
    services_.alert("Quillora 更新檔已下載",
                    "目前的安裝位置無法由 Quillora 自動覆蓋，已在檔案管理員顯示下載好的更新檔。\n\n"
                    "請手動解開更新檔（.tar.gz），並用其中的檔案覆蓋目前執行的位置：\n" +
                        location.string() + "\n\n覆蓋完成後，請結束並重新啟動 Quillora。");
}

} // namespace quillora
