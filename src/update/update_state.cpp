/*
 * Stores and reads the updater's remembered state as a small JSON object. saveUpdateState writes
 * only the fields that are set, so readUpdateState turns missing keys back into nullopt and a
 * saved state reads back equal. loadUpdateState wraps the read and turns any failure into the
 * empty state.
 */
#include "update/update_state.h"

#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/json_writer.h"

#include <nlohmann/json.hpp>

namespace quillora {

namespace {

// The size cap handed to readFile for the state file.
constexpr std::size_t kMaxStateBytes = 64 * 1024;

std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

void saveUpdateState(const UpdateState& state, const std::filesystem::path& file) {
    createOwnerOnlyDirectories(file.parent_path());
    nlohmann::json json = nlohmann::json::object();
    if (state.skippedVersion)
        json["skippedVersion"] = *state.skippedVersion;
    if (state.lastCheckedVersion)
        json["lastCheckedVersion"] = *state.lastCheckedVersion;
    if (state.lastCheckedAt)
        json["lastCheckedAt"] = *state.lastCheckedAt;
    writeFileAtomically(file, toJsonText(json, kPrettyJson));
}

UpdateState readUpdateState(const std::filesystem::path& file) {
    const nlohmann::json json = parseJson(readFile(file, kMaxStateBytes));
    // A JSON array, string or number becomes nlohmann's own type_error, so callers see one kind of
    // decoding failure.
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "the updater state is not a JSON object", &json);
    UpdateState state;
    state.skippedVersion = optionalText(json, "skippedVersion");
    state.lastCheckedVersion = optionalText(json, "lastCheckedVersion");
    state.lastCheckedAt = optionalText(json, "lastCheckedAt");
    return state;
}

UpdateState loadUpdateState(const std::filesystem::path& file) {
    try {
        return readUpdateState(file);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace quillora
