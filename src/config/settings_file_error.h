#pragma once

#include "credentials/core/quillora_error.h"

#include <filesystem>
#include <string>

namespace quillora {

// A settings file that cannot be used: not JSON, not an object, or a value the settings model rejects.
// The message names the file, then the parser's or decoder's own description.
class SettingsFileError : public QuilloraError {
public:
    SettingsFileError(std::filesystem::path file, const std::string& reason)
        : QuilloraError(file.string() + ": " + reason), file_(std::move(file)), reason_(reason) {}

    const std::filesystem::path& file() const noexcept { return file_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::filesystem::path file_;
    std::string reason_;
};

} // namespace quillora
