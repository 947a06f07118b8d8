#pragma once

#include "config/decoding_error.h"

#include <string>

namespace quillora {

// A settings document that does not fit the settings model: a value of the wrong JSON kind, or a text that
// is none of the values its field accepts. The description starts with the key path of the offending value
// ("OpenAI.RequestTimeoutSeconds: expected an integer, found a string").
class SettingsDecodeError : public DecodingError {
public:
    enum class Kind { typeMismatch, dataCorrupted };

    SettingsDecodeError(Kind kind, std::string keyPath, const std::string& problem)
        : DecodingError((keyPath.empty() ? std::string("settings document") : keyPath) + ": " + problem),
          kind_(kind), keyPath_(std::move(keyPath)) {}

    Kind kind() const noexcept { return kind_; }
    // Empty for the document itself.
    const std::string& keyPath() const noexcept { return keyPath_; }

private:
    Kind kind_;
    std::string keyPath_;
};

} // namespace quillora
