#pragma once

#include "os/desktop_launcher.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

// Records what it is asked to open or start instead of doing it. Like the real launcher it refuses a URL that
// starts with "-", a missing file or entry, and an entry outside `applicationFolders`; `failure` makes every
// launch throw that message, as a desktop without a handler would.
class FakeDesktopLauncher final : public DesktopLauncher {
public:
    struct Launch {
        std::filesystem::path entryFile;
        std::vector<std::string> targets;
        bool operator==(const Launch&) const = default;
    };

    explicit FakeDesktopLauncher(std::vector<std::filesystem::path> applicationFolders = {});

    bool canOpenValue = true;
    std::optional<std::string> failure;

    bool canOpen() const override { return canOpenValue; }
    void openURL(const std::string& url) override;
    void openFile(const std::filesystem::path& file) override;
    void launchDesktopEntry(const std::filesystem::path& entryFile, const std::vector<std::string>& targets) override;

    std::vector<std::string> openedURLs() const;
    std::vector<std::filesystem::path> openedFiles() const;
    std::vector<Launch> launches() const;

private:
    std::vector<std::filesystem::path> applicationFolders_;
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::filesystem::path> files_;
    std::vector<Launch> launches_;
};

} // namespace quillora::test
