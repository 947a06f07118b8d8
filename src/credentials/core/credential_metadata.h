#pragma once

#include <string>
#include <vector>

namespace quillora {

// One managed credential as listed in credentials.json. The secret itself lives only in the secret store,
// under `account`, which is chosen once and never changes (renames rewrite only the metadata).
struct CredentialMetadata {
    std::string name;                 // "Name", stored trimmed
    std::vector<std::string> aliases; // "Aliases", earlier names that still find the credential
    std::string provider;             // "Provider", as the saving caller named it
    std::string account;              // "Account", "credential-" + lower-case UUID
    std::string createdAt;            // "CreatedAt", ISO 8601 UTC with whole seconds
    std::string updatedAt;            // "UpdatedAt"
    bool operator==(const CredentialMetadata&) const = default;
};

} // namespace quillora
