/*
 * Implements a launcher that checks each request the way the launcher contract expects and records
 * the accepted ones instead of starting programs. When failure is set, every call throws it before
 * any other check. Otherwise invalid input throws DesktopLaunchError, and valid requests are
 * appended under the mutex for the accessors to copy out.
 */
#include "support/fake_desktop_launcher.h"

namespace quillora::test {

FakeDesktopLauncher::FakeDesktopLauncher(std::vector<std::filesystem::path> applicationFolders)
    : applicationFolders_(std::move(applicationFolders)) {}

void FakeDesktopLauncher::openURL(const std::string& url) {
    if (failure)
        throw DesktopLaunchError(*failure);
    // An empty URL or one starting with a dash, such as "--help", is refused; no other URL syntax
    // is checked.
    if (url.empty() || url.front() == '-')
        throw DesktopLaunchError("Not a URL: " + url);
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
}

void FakeDesktopLauncher::openFile(const std::filesystem::path& file) {
    if (failure)
        throw DesktopLaunchError(*failure);
    if (!std::filesystem::exists(file))
        throw DesktopLaunchError("No such file: " + file.string());
    std::lock_guard lock(mutex_);
    // Stored as an absolute path, so a relative path is recorded joined to the current working
    // directory.
    files_.push_back(std::filesystem::absolute(file));
}

void FakeDesktopLauncher::launchDesktopEntry(const std::filesystem::path& entryFile,
                                             const std::vector<std::string>& targets) {
    if (failure)
        throw DesktopLaunchError(*failure);
    if (entryFile.extension() != ".desktop" || !std::filesystem::is_regular_file(entryFile))
        throw DesktopLaunchError("Not a desktop entry file: " + entryFile.string());
    // weakly_canonical resolves symlinks and dot segments on both sides, so an entry reached
    // through a link or ".." is judged by where it really lies.
    const auto canonical = std::filesystem::weakly_canonical(entryFile);
    bool listed = false;
    for (const auto& folder : applicationFolders_) {
        const auto relative = canonical.lexically_relative(std::filesystem::weakly_canonical(folder));
        // An entry is listed when its path relative to some folder is not empty and does not start
        // with "..". For example, /apps/x.desktop against /apps gives x.desktop (listed), and
        // against /other gives ../apps/x.desktop (not listed).
        listed = listed || (!relative.empty() && *relative.begin() != "..");
    }
    if (!listed)
        throw DesktopLaunchError("Desktop entry is outside the application folders: " + entryFile.string());
    std::lock_guard lock(mutex_);
    // Records the entry path as given, not its canonical form.
    launches_.push_back({entryFile, targets});
}

std::vector<std::string> FakeDesktopLauncher::openedURLs() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::vector<std::filesystem::path> FakeDesktopLauncher::openedFiles() const {
    std::lock_guard lock(mutex_);
    return files_;
}

std::vector<FakeDesktopLauncher::Launch> FakeDesktopLauncher::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

} // namespace quillora::test
