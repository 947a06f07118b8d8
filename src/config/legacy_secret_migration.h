#pragma once

#include "config/secret_access.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace quillora {

// What moving the plain API keys of a user's settings document into the credential store would do, decided
// without doing it: the document without its keys and the keys to save. A load carries it out only once
// the whole load has succeeded.
struct LegacySecretMigration {
    struct Secret {
        std::string name;
        std::string provider;
        std::string value;
    };
    nlohmann::json document; // the migrated document; unchanged when there is nothing to move
    std::vector<Secret> secrets;

    bool needed() const { return !secrets.empty(); }

    // Throws SettingsFileError naming `file` for a document the load refuses anyway, and QuilloraError when a
    // key must move but `secrets` cannot save one.
    static LegacySecretMigration plan(const nlohmann::json& document, const std::filesystem::path& file,
                                      const SecretAccess& secrets);

    // The lookups with the planned keys already in place, so the rest of the load sees what it will store.
    SecretLookups lookupsBefore(const SecretLookups& lookups) const;

    // Saves the keys; throws the saver's error.
    void saveSecrets(const SecretAccess& secrets) const;
};

} // namespace quillora
