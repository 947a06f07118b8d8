/*
 * Installs a downloaded Linux update into a per-user install laid out as <root>/versions/<version>
 * with a <root>/current link. locateInstall judges from the running executable's path whether that
 * layout applies and whether it can be written. stageUpdatePackage lists the tarball with tar,
 * refuses absolute or ".." member names, unpacks into a per-process staging folder, checks every
 * entry without following links, and renames the checked tree into versions. LinuxUpdateInstaller
 * runs the staging on a jthread and posts the outcome to the GUI thread through postToMain. There
 * finishInstall writes the installer script, launches it with /bin/sh and asks for a quit, or
 * falls back to showing the package for a manual install. installing_ keeps two installs from
 * overlapping, and the weak pointer to alive_ keeps a posted result from reaching a destroyed
 * installer.
 */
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

// Looks at the entry itself, not what it points to; a missing path or an error yields a status
// whose type is not symlink, so the answer is false.
bool isSymlink(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::symlink;
}

// Whether the link at `link` (inside `tree`) resolves to a place inside `tree`, following every link met on the
// way as the kernel would, so a chain whose spelling stays inside but whose links climb out is caught. A name
// that does not exist ends the following: what comes after it can only be taken by its spelling.
bool resolvesInside(const fs::path& tree, const fs::path& link) {
    constexpr int kMaxLinksFollowed = 40; // the kernel's own limit for one lookup
    // The components, relative to tree, of the folder the walk stands in; it starts at the link's
    // own folder, e.g. tree/a/b/link gives {a, b}.
    std::vector<fs::path> position;
    for (const auto& part : link.parent_path().lexically_relative(tree))
        if (part != ".")
            position.push_back(part);
    std::vector<fs::path> pending; // the components still to walk, the next one last
    // Pushes the target's components in reverse so its first component is popped first, e.g.
    // "../x/y" pushes y, x, "..".
    const auto queue = [&pending](const fs::path& target) {
        std::vector<fs::path> parts(target.begin(), target.end());
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    // Throws filesystem_error when `link` is not a link; checkTree only calls this for entries it
    // saw as links.
    const fs::path first = fs::read_symlink(link);
    // An absolute target is not resolved against tree at all, so it counts as leaving.
    if (first.is_absolute())
        return false;
    queue(first);
    int followed = 0;
    while (!pending.empty()) {
        const fs::path part = pending.back();
        pending.pop_back();
        // Empty parts come from a trailing slash, e.g. "a/" yields "a" and "".
        if (part.empty() || part == ".")
            continue;
        // Links are never pushed onto position, only replaced by their targets, so position holds
        // real names and popping it for ".." matches what the kernel does; a ".." from the tree's
        // top climbs out.
        if (part == "..") {
            if (position.empty())
                return false;
            position.pop_back();
            continue;
        }
        fs::path here = tree;
        for (const auto& step : position)
            here /= step;
        here /= part;
        std::error_code error;
        // A link component is not entered: its target is queued and resolved from the current
        // position, which is the link's own folder.
        if (fs::symlink_status(here, error).type() == fs::file_type::symlink) {
            // Counted over the whole walk, so a loop such as a -> b -> a ends as a refusal instead
            // of running forever.
            if (++followed > kMaxLinksFollowed)
                return false;
            const fs::path target = fs::read_symlink(here);
            if (target.is_absolute())
                return false;
            queue(target);
            continue;
        }
        // A file, folder or missing name is entered by its spelling.
        position.push_back(part);
    }
    return true;
}

// Works on the `tar --list` output, one member per line, before anything is unpacked; blank lines
// such as a trailing newline are skipped.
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

// recursive_directory_iterator does not follow directory links by default, so a linked folder is
// judged as a link and never entered; the first offending entry throws.
void checkTree(const fs::path& tree) {
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string shown = escapedForLog(path.lexically_relative(tree).string());
        const fs::file_type type = it->symlink_status().type();
        if (type == fs::file_type::directory || type == fs::file_type::regular)
            continue;
        if (type == fs::file_type::symlink) {
            // Read only for the message.
            const fs::path target = fs::read_symlink(path);
            if (!resolvesInside(tree, path)) {
                throw QuilloraError("Update package holds a link that leaves the install tree: " + shown + " -> " +
                                    escapedForLog(target.string()));
            }
            continue;
        }
        throw QuilloraError("Update package holds an entry that is neither a file, a folder nor a link: " + shown);
    }
    // lstat, so a bin/quillora that is a link does not pass; it must be a regular file with the
    // owner's execute bit set.
    struct stat info {};
    const fs::path program = tree / "bin" / "quillora";
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
        throw QuilloraError("Update package has no executable bin/quillora.");
    }
}

std::string tarFailure(const ChildProcessResult& result) {
    // Plain text: the alert shows it as it is, and the log line escapes the whole message.
    return "tar ended with status " + std::to_string(result.exitStatus) + ": " + trimmed(result.standardError);
}

} // namespace

// access checks with the real user and group ids of the process.
bool folderIsWritable(const fs::path& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

// Example: /home/u/q/versions/1.2.0/bin/quillora gives versionFolder /home/u/q/versions/1.2.0 and
// root /home/u/q. Any other shape, or a root whose current is not a link, returns notManaged with
// installFolder the folder above bin.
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
    // Both the root and versions must be writable; otherwise readOnlyRoot, which still carries
    // install and the root for the manual instructions.
    location.kind = writable(root) && writable(root / "versions") ? InstallLocation::Kind::managed
                                                                  : InstallLocation::Kind::readOnlyRoot;
    return location;
}

fs::path stageUpdatePackage(const fs::path& package, const ManagedInstall& install, const std::string& version,
                            std::stop_token stop) {
    // Empty, "." and ".." would name versions itself or its parent, so they are refused.
    const std::string name = sanitizedFileName(version);
    if (name.empty() || name == "." || name == "..")
        throw QuilloraError("Update version does not make a folder name.");
    const fs::path versions = install.root / "versions";
    const fs::path destination = versions / name;
    // The destination is removed further down, so the running version's own folder must never be
    // chosen.
    if (destination == install.runningVersion)
        throw QuilloraError("Update version " + name + " is the running version.");

    // Listing comes first so member names are checked before anything is written.
    const ChildProcessResult listing =
        runChildProcess(kTar, {"--list", "--gzip", "--file", package.string()}, "", stop);
    if (listing.exitStatus != 0)
        throw QuilloraError("The update package could not be read: " + tarFailure(listing));
    checkMemberNames(listing.standardOutput);

    // The name depends only on the process id, so a leftover from an earlier process with the same
    // id is removed first; create_directory throws when it fails.
    const fs::path staging = versions / (".staging-" + std::to_string(::getpid()));
    fs::remove_all(staging);
    fs::create_directory(staging);
    // Removes the staging folder on every exit by exception, including a tar failure or a
    // checkTree refusal; keep is set only once the rename has moved the folder away.
    struct Cleanup {
        fs::path folder;
        bool keep = false;
        ~Cleanup() {
            std::error_code ignored;
            if (!keep)
                fs::remove_all(folder, ignored);
        }
    } cleanup{staging};
    // --no-same-owner leaves the files owned by the user who unpacks them.
    const ChildProcessResult extracted = runChildProcess(
        kTar, {"--extract", "--gzip", "--file", package.string(), "--directory", staging.string(), "--no-same-owner"},
        "", stop);
    if (extracted.exitStatus != 0)
        throw QuilloraError("The update package could not be unpacked: " + tarFailure(extracted));
    checkTree(staging);

    // symlink_status does not follow, so a folder, a file or a dangling link at the destination is
    // removed alike, making way for the rename.
    if (fs::symlink_status(destination).type() != fs::file_type::not_found)
        fs::remove_all(destination);
    // Staging and destination both lie in versions, so this is a single rename within one folder.
    fs::rename(staging, destination);
    cleanup.keep = true;
    return destination;
}

// Example: running 1.3.0, current naming 1.4.0, entries 1.1.0, 1.2.0, 1.3.0, 1.4.0 and notes:
// 1.2.0, 1.3.0 and 1.4.0 stay, while 1.1.0 and notes are removed.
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
    // A missing or unreadable link gives an empty name, which matches no entry.
    const std::string currentName = error ? std::string() : current.lexically_normal().filename().string();

    std::optional<std::pair<ParsedAppVersion, std::string>> previous;
    // The entries are collected once, so both passes see the same list and nothing is removed
    // while the folder is being iterated; a folder that cannot be read leaves the list empty.
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(versions, error))
        entries.push_back(entry);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Only real folders whose names parse compete to be the previous version; the empty catch
        // skips the others.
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
        // Anything that is not a real folder, a link to a folder included, is removed with remove,
        // so no link target is touched.
        if (entry.symlink_status().type() == fs::file_type::directory) {
            fs::remove_all(entry.path(), ignored);
        } else {
            fs::remove(entry.path(), ignored);
        }
        // Only removals that succeeded are reported.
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
    // The mode is set again explicitly, so the script ends as 0755 whatever mode the write left.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return script;
}

LinuxUpdateInstaller::LinuxUpdateInstaller(LinuxUpdateInstallerServices services) : services_(std::move(services)) {}

LinuxUpdateInstaller::~LinuxUpdateInstaller() {
    cancel();
}

// Resetting the optional jthread asks it to stop and joins it, so this waits for the worker; the
// progress window is closed only if an install was under way.
void LinuxUpdateInstaller::cancel() {
    unpacking_.reset();
    if (installing_ && services_.closeUnpackProgress)
        services_.closeUnpackProgress();
    installing_ = false;
}

// Only a package of the Linux kind whose file name ends in .tar.gz, in any letter case, is tried
// automatically; otherwise, or when the start declines, the package is revealed.
void LinuxUpdateInstaller::openOrInstallUpdatePackage(const fs::path& package, const AvailableUpdate& update) {
    const bool tarball = endsWith(toLowerAscii(package.filename().string()), ".tar.gz");
    if (update.packageKind == kLinuxPackageKind && tarball && startLinuxUpdateInstaller(package, update))
        return;
    revealUpdatePackageForManualInstall(package, update);
}

bool LinuxUpdateInstaller::startLinuxUpdateInstaller(const fs::path& package, const AvailableUpdate& update) {
    QuilloraLogger& logger = *services_.logger;
    // True, so the caller reveals nothing while the first install goes on.
    if (installing_) {
        logger.info("Update install ignored because one is already running. version=" + escapedForLog(update.version));
        return true;
    }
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
    installing_ = true;
    if (services_.showUnpackProgress)
        services_.showUnpackProgress(update.version);
    // A large package takes seconds to unpack: the windows stay responsive meanwhile, and a quit stops tar.
    unpacking_.reset();
    // Everything is captured by value, since the worker outlives this call's arguments.
    unpacking_.emplace([this, package, update, location, alive = std::weak_ptr<bool>(alive_)](std::stop_token stop) {
        fs::path staged;
        std::string refusal;
        try {
            staged = stageUpdatePackage(package, location.install, update.version, stop);
        } catch (const std::exception& error) {
            refusal = error.what();
            if (refusal.empty())
                refusal = "The update package could not be installed.";
        }
        if (stop.stop_requested())
            return; // a quit: nothing more is started, and a stopped tar left no staging folder
        // finishInstall runs only on the GUI thread, and only while the installer that posted it
        // still exists.
        services_.postToMain([this, alive, package, update, location, staged, refusal] {
            if (!alive.expired())
                finishInstall(package, update, location, staged, refusal);
        });
    });
    return true;
}

void LinuxUpdateInstaller::finishInstall(const fs::path& package, const AvailableUpdate& update,
                                         const InstallLocation& location, const fs::path& staged, std::string refusal) {
    QuilloraLogger& logger = *services_.logger;
    // Cleared first, so any outcome below leaves the installer ready for another attempt.
    installing_ = false;
    if (services_.closeUnpackProgress)
        services_.closeUnpackProgress();
    const std::string version = escapedForLog(update.version);
    if (!refusal.empty()) {
        logger.error("Automatic Linux update install refused the package. version=" + version +
                     ", packagePath=" + package.string() + ", error=" + escapedForLog(refusal));
        services_.alert("Quillora 更新失敗", updateFailureText("無法安裝 Quillora 更新檔。", refusal));
        return;
    }
    fs::path script;
    try {
        if (!services_.scriptText)
            throw QuilloraError("The installer script is not available.");
        script = writeLinuxUpdateInstallerScript(services_.updatesDir, services_.scriptText());
        // The script gets the staged folder, the install root, this process's id and the log file,
        // in that order.
        services_.launch("/bin/sh", {script.string(), staged.string(), location.install.root.string(),
                                     std::to_string(services_.processId), services_.logFile.string()});
    } catch (const std::exception& error) {
        logger.error("Automatic Linux update install could not start. version=" + version +
                     ", packagePath=" + package.string() + ", error=" + escapedForLog(error.what()));
        // A failure to write or launch falls back to a manual install; the staged version folder
        // is left in versions.
        revealUpdatePackageForManualInstall(package, update);
        return;
    }
    logger.info("Automatic Linux update install started. version=" + version + ", packagePath=" + package.string() +
                ", versionPath=" + staged.string() + ", helperScript=" + script.string());
    // The quit is asked for only after the script has been launched.
    services_.noteTerminationReason("automatic update install " + version);
    services_.requestQuit();
}

void LinuxUpdateInstaller::revealUpdatePackageForManualInstall(const fs::path& package, const AvailableUpdate& update) {
    services_.reveal(package);
    services_.logger->info("Update package revealed for manual installation. version=" + escapedForLog(update.version) +
                           ", path=" + package.string());
    services_.alert("Quillora 更新檔已下載", "無法自動完成安裝，已在檔案管理員顯示下載好的更新檔。\n\n"
                                             "請手動解開更新檔（.tar.gz），並用其中的檔案覆蓋目前執行的位置。");
}

// Used when the root cannot be written; the text names `location` as the folder to overwrite.
void LinuxUpdateInstaller::showManualUpdateInstructions(const fs::path& package, const fs::path& location) {
    services_.reveal(package);
    services_.alert("Quillora 更新檔已下載",
                    "目前的安裝位置無法由 Quillora 自動覆蓋，已在檔案管理員顯示下載好的更新檔。\n\n"
                    "請手動解開更新檔（.tar.gz），並用其中的檔案覆蓋目前執行的位置：\n" +
                        location.string() + "\n\n覆蓋完成後，請結束並重新啟動 Quillora。");
}

} // namespace quillora
