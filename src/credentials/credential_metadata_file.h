#pragma once

#include "credentials/core/credential_metadata.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// credentials.json: {"Credentials": [...], "Version": 2}.
struct CredentialMetadataFile {
    static constexpr int kVersion = 2;
    int version = kVersion;
    std::vector<CredentialMetadata> credentials;

    // None when the text is not JSON or lacks a required key of the file or of an entry.
    static std::optional<CredentialMetadataFile> decode(std::string_view text);
    // Pretty-printed with sorted keys; always version 2 and every key, "Aliases" as a list.
    static std::string encode(const std::vector<CredentialMetadata>& credentials);
};

} // namespace quillora
