/*
 * Reads and writes the credential metadata file as JSON. Decode checks the root's Version and
 * Credentials and then each entry, and gives up on the whole file at the first malformed part.
 * Encode writes every entry with all six keys under the current version.
 */
#include "credentials/credential_metadata_file.h"

#include "util/json_reading.h"
#include "util/json_writer.h"

namespace quillora {
namespace {

// Absent and non-string values alike give none, so a number where text belongs fails the entry.
std::optional<std::string> requiredString(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<CredentialMetadata> decodeEntry(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto name = requiredString(entry, "Name");
    auto provider = requiredString(entry, "Provider");
    auto account = requiredString(entry, "Account");
    auto createdAt = requiredString(entry, "CreatedAt");
    auto updatedAt = requiredString(entry, "UpdatedAt");
    if (!name || !provider || !account || !createdAt || !updatedAt) return std::nullopt;
    // Aliases start empty and are filled below when present.
    CredentialMetadata metadata{std::move(*name), {}, std::move(*provider), std::move(*account), std::move(*createdAt),
                                std::move(*updatedAt)};
    // Aliases are optional: an absent or null value leaves the list empty, but a non-list value or
    // any non-text element rejects the entry, and with it the file.
    if (const auto aliases = entry.find("Aliases"); aliases != entry.end() && !aliases->is_null()) {
        if (!aliases->is_array()) return std::nullopt;
        for (const auto& alias : *aliases) {
            if (!alias.is_string()) return std::nullopt;
            metadata.aliases.push_back(alias.get<std::string>());
        }
    }
    return metadata;
}

} // namespace

std::optional<CredentialMetadataFile> CredentialMetadataFile::decode(std::string_view text) {
    const auto parsed = parseJsonIfValid(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& root = *parsed;
    const auto version = root.find("Version");
    const auto credentials = root.find("Credentials");
    // Any integer version is accepted; it is not compared with kVersion.
    if (version == root.end() || !version->is_number_integer()) return std::nullopt;
    if (credentials == root.end() || !credentials->is_array()) return std::nullopt;
    CredentialMetadataFile file;
    file.version = version->get<int>();
    for (const auto& entry : *credentials) {
        auto metadata = decodeEntry(entry);
        // One bad entry makes the whole file undecodable rather than dropping just that entry.
        if (!metadata) return std::nullopt;
        file.credentials.push_back(std::move(*metadata));
    }
    return file;
}

std::string CredentialMetadataFile::encode(const std::vector<CredentialMetadata>& credentials) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& credential : credentials) {
        entries.push_back({{"Name", credential.name},
                           {"Aliases", credential.aliases},
                           {"Provider", credential.provider},
                           {"Account", credential.account},
                           {"CreatedAt", credential.createdAt},
                           {"UpdatedAt", credential.updatedAt}});
    }
    // The version written is always kVersion, whatever a decoded file carried.
    const nlohmann::json root{{"Version", kVersion}, {"Credentials", std::move(entries)}};
    return toJsonText(root, kPrettyJson);
}

} // namespace quillora
