#include "os/linux/xdg_desktop_launcher.h"

#include "os/desktop_entry.h"
#include "os/linux/detached_launch.h"
#include "util/text.h"

#include <system_error>

namespace quillora::linux {

namespace {

bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const auto relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

std::string statusText(int status) {
    return "exit status " + std::to_string(status);
}

} // namespace

XdgDesktopLauncher::XdgDesktopLauncher(Options options) : options_(std::move(options)) {}

bool XdgDesktopLauncher::canOpen() const {
    return findProgram("xdg-open", options_.environment).has_value();
}

void XdgDesktopLauncher::openURL(const std::string& url) {
    // xdg-open reads a leading "-" as an option; no URL starts with one.
    if (url.empty() || url.front() == '-')
        throw DesktopLaunchError("Not a URL: " + url);
    runXdgOpen(url);
}

void XdgDesktopLauncher::openFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error);
    if (error || !std::filesystem::exists(absolute, error))
        throw DesktopLaunchError("No such file: " + file.string());
    runXdgOpen(absolute.string());
}

void XdgDesktopLauncher::runXdgOpen(const std::string& argument) {
    const auto program = findProgram("xdg-open", options_.environment);
    if (!program)
        throw DesktopLaunchError("xdg-open is not installed");
    DetachedLaunchOutcome outcome;
    try {
        outcome =
            launchDetached(*program, {argument}, options_.environment, std::nullopt, options_.exitWatch, options_.stop);
    } catch (const std::system_error& error) {
        throw DesktopLaunchError(std::string("xdg-open could not be started: ") + error.what());
    }
    if (outcome.exitStatus && *outcome.exitStatus != 0)
        throw DesktopLaunchError("xdg-open could not open " + argument + ": " + statusText(*outcome.exitStatus));
}

void XdgDesktopLauncher::launchDesktopEntry(const std::filesystem::path& entryFile,
                                            const std::vector<std::string>& targets) {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(entryFile, error);
    if (error || entryFile.extension() != ".desktop" || !std::filesystem::is_regular_file(canonical, error))
        throw DesktopLaunchError("Not a desktop entry file: " + entryFile.string());
    // A target comes from a catalogue file; only what the desktop itself lists may be started.
    bool listed = false;
    for (const auto& folder : xdgApplicationFolders(options_.environment)) {
        const auto canonicalFolder = std::filesystem::weakly_canonical(folder, error);
        if (!error && isInside(canonical, canonicalFolder)) {
            listed = true;
            break;
        }
    }
    if (!listed)
        throw DesktopLaunchError("Desktop entry is outside the application folders: " + entryFile.string());

    std::vector<std::string> command;
    std::optional<std::filesystem::path> workingDirectory;
    try {
        const auto entry = DesktopEntry::read(canonical);
        if (entry.value("Type") != std::optional<std::string>("Application"))
            throw DesktopLaunchError("Desktop entry is not an application: " + entryFile.string());
        command = entry.commandLine(canonical, targets, messagesLocale(options_.environment));
        if (const auto path = entry.value("Path"); path && !path->empty())
            workingDirectory = *path;
    } catch (const DesktopEntryError& failure) {
        throw DesktopLaunchError(failure.what());
    } catch (const std::filesystem::filesystem_error& failure) {
        throw DesktopLaunchError("Cannot read desktop entry " + entryFile.string() + ": " + failure.code().message());
    }
    const auto program = findProgram(command.front(), options_.environment);
    if (!program)
        throw DesktopLaunchError("Program not found: " + command.front());
    DetachedLaunchOutcome outcome;
    try {
        outcome = launchDetached(*program, std::vector<std::string>(command.begin() + 1, command.end()),
                                 options_.environment, workingDirectory, options_.exitWatch, options_.stop);
    } catch (const std::system_error& failure) {
        throw DesktopLaunchError("Cannot start " + command.front() + ": " + failure.code().message());
    }
    if (outcome.exitStatus && *outcome.exitStatus != 0)
        throw DesktopLaunchError(command.front() + " ended with " + statusText(*outcome.exitStatus));
}

} // namespace quillora::linux
