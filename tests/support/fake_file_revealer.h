#pragma once

#include "os/file_revealer.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

// Records what it is asked to reveal; `failure` makes every reveal throw that message, as a desktop without a
// file manager or folder handler would.
class FakeFileRevealer final : public FileRevealer {
public:
    std::optional<std::string> failure;

    void reveal(const std::filesystem::path& item) override {
        if (failure)
            throw DesktopLaunchError(*failure);
        std::lock_guard lock(mutex_);
        revealed_.push_back(item);
    }
    std::vector<std::filesystem::path> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> revealed_;
};

} // namespace quillora::test
